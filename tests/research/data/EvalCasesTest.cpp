/*
 * Pins the byte form of an EvalCases list and the behaviour around it: sizes, damaged input, other
 * versions, copies and null entries. One hand-built case and its expected bytes serve most of the
 * list tests, which either write the case and compare, or read the bytes, altered or cut, and look
 * at the result and the captured trace. Byte offsets in the tests count from that hex string, so a
 * layout change shifts them.
 */
#include "research/data/EvalCases.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using IS = EvalCaseParameter::InputState;

// Builds a new object on each call, so a test can change its case without touching another's.
// Strategy and field number differ from the values a read case gets, which shows that the bytes
// leave them out.
boost::shared_ptr<EvalCaseParameter> sampleCase()
{
    auto c = boost::make_shared<EvalCaseParameter>();
    c->setVersionNumber(0x01020304);
    c->setCaseNumber(5);
    c->setStrategy(EvalCaseParameter::CONTOUR);
    c->setResultNegation(true);
    c->setResponseTime(100000);
    c->setResponseTimeExtended(7);
    c->setOutputNumber(3);
    c->setHardwareInputs({IS(1), IS(2)});
    c->setLogicalInputs({IS(3)});
    c->setDistDependent(true);
    c->setMaxRadialCorridor(1.5);
    c->setSensivity(EvalCaseParameter::Sensivity(2));
    c->setBlankingSize(0.25);
    c->setMinFieldExp(2.0);
    c->setFieldNumber(9);
    c->setFilterType(EvalCaseParameter::FilterType(9));
    c->setCaseName("A");
    return c;
}

// Big-endian: version word 1, case count 1, then the case. Counted from the start of the case at
// byte 4: version number 0, case number 4, negation 6, response times 10 and 14, output number 18,
// hardware inputs 20 (a count, then 4 bytes each), logical inputs 32, distance flag 40, three more
// settings from 44, setMinFieldExp() value 64, filter type 72, name 76, comment 78. Both texts end
// in a zero byte.
const std::string kEvalCasesSampleHex = "00 01 00 01"
                               " 01 02 03 04 00 05 00 00 00 01 00 01 86 A0 00 00 00 07 00 03"
                               " 00 00 00 02 00 00 00 01 00 00 00 02"
                               " 00 00 00 01 00 00 00 03"
                               " 00 00 00 01 3F F8 00 00 00 00 00 00 00 00 00 02"
                               " 3F D0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 09"
                               " 41 00 00";

} // namespace

TEST(EvalCasesTest, EmptyListIsFourBytes)
{
    const EvalCases empty;
    EXPECT_EQ(empty.getSerializedSize(), 4u);
    EXPECT_EQ(toHex(streamBody(empty)), "00 01 00 00");
    EXPECT_EQ(empty.getDataType(), 0x7030);
}

TEST(EvalCasesTest, OneCaseGoldenBytesAndRoundTrip)
{
    EvalCases cases;
    cases.add(sampleCase());
    // 4 bytes of list head, 66 fixed bytes per case including the two text terminators, three
    // inputs of 4 bytes and the one letter of the name: 83.
    EXPECT_EQ(cases.getSerializedSize(), 4u + 66u + 12u + 1u);
    EXPECT_EQ(toHex(streamBody(cases)), kEvalCasesSampleHex);

    EvalCases back;
    ASSERT_TRUE(streamRead(back, fromHex(kEvalCasesSampleHex), 0x7030));
    ASSERT_EQ(back.getEvalCases().size(), 1u);
    const auto& c = *back.getEvalCases()[0];
    // Strategy and field number do not travel.
    EXPECT_EQ(c.getStrategy(), EvalCaseParameter::BLANKING);
    EXPECT_EQ(c.getFieldNumber(), 0);
    EvalCaseParameter expected = *sampleCase();
    expected.setStrategy(EvalCaseParameter::BLANKING);
    expected.setFieldNumber(0);
    EXPECT_EQ(c, expected);
}

TEST(EvalCasesTest, SizeCountsInputsAndTexts)
{
    auto c = boost::make_shared<EvalCaseParameter>();
    c->setHardwareInputs({IS(0), IS(3)});
    c->setCaseName("x");
    EvalCases cases;
    cases.add(c);
    EXPECT_EQ(cases.getSerializedSize(), 79u);
    EXPECT_EQ(streamBody(cases).size(), 79u);
}

TEST(EvalCasesTest, NonZeroFlagsReadAsSet)
{
    auto bytes = fromHex(kEvalCasesSampleHex);
    bytes[4 + 6 + 3] = 0x07;             // result negation
    bytes[4 + 40 + 3] = 0x00;            // distance dependent off
    // This is the highest of the flag's four bytes. A reader that looked only at the lowest,
    // cleared just above, would report false.
    bytes[4 + 40] = 0x80;                // ... then any bit set
    EvalCases back;
    ASSERT_TRUE(streamRead(back, bytes, 0x7030));
    EXPECT_TRUE(back.getEvalCases()[0]->isResultNegation());
    EXPECT_TRUE(back.getEvalCases()[0]->isDistDependent());
}

TEST(EvalCasesTest, OtherVersionReadsAsEmptyList)
{
    EvalCases cases;
    cases.add(sampleCase());
    auto bytes = fromHex(kEvalCasesSampleHex);
    bytes[1] = 0x02;
    TraceCapture trace;
    std::size_t consumed = 0;
    EXPECT_TRUE(streamRead(cases, bytes, 0x7030, &consumed));
    EXPECT_TRUE(cases.getEvalCases().empty());
    EXPECT_EQ(consumed, 2u) << "only the version word is taken";
    EXPECT_EQ(trace.text(), "");

    // Version 1 still takes its whole body.
    ASSERT_TRUE(streamRead(cases, fromHex(kEvalCasesSampleHex), 0x7030, &consumed));
    EXPECT_EQ(consumed, fromHex(kEvalCasesSampleHex).size());
    EXPECT_EQ(cases.getEvalCases().size(), 1u);
}

TEST(EvalCasesTest, DamagedBodiesFailWithErrorTrace)
{
    const auto good = fromHex(kEvalCasesSampleHex);
    struct Case {
        const char* name;
        std::vector<UINT8> body;
    };
    std::vector<Case> cases;
    // The whole body has 83 bytes. The cuts fall inside the version, the case count, the case
    // head, the hardware inputs and the distance flag, then just before the name, after its letter
    // and before the final zero.
    for (std::size_t cut : {0u, 1u, 3u, 10u, 30u, 45u, 80u, 81u, 82u}) {
        cases.push_back({"truncated", std::vector<UINT8>(good.begin(), good.begin() + cut)});
    }
    auto huge = good;
    huge[2] = 0xFF; // case count 0xFF01
    cases.push_back({"case count", huge});
    auto hugeInputs = good;
    for (int i = 0; i < 4; ++i) {
        hugeInputs.at(4 + 20 + i) = 0xFF; // hardware input count 0xFFFFFFFF
    }
    cases.push_back({"input count", hugeInputs});
    auto noZero = good;
    // Overwrites the terminators of both texts, so the name runs on as Abc to the end of the body.
    noZero.at(noZero.size() - 1) = 'c';
    noZero.at(noZero.size() - 2) = 'b';
    cases.push_back({"unterminated text", noZero});

    for (const auto& c : cases) {
        TraceCapture trace;
        EvalCases back;
        EXPECT_FALSE(streamRead(back, c.body, 0x7030)) << c.name << " " << c.body.size();
        EXPECT_TRUE(trace.contains("Error\tCannot decode EvalCases")) << c.name << " " << trace.text();
    }
}

// A body cut inside its second case keeps the first; the stream fails.
TEST(EvalCasesTest, BodyCutInTheSecondCaseKeepsTheFirst)
{
    EvalCases two;
    two.add(sampleCase());
    two.add(sampleCase());
    std::vector<UINT8> body = testsupport::streamBody(two);
    // Two cases take 4 + 2 x 79 = 162 bytes. The 157 left end inside the filter type of the second
    // case.
    body.resize(body.size() - 5);
    TraceCapture trace;
    EvalCases back;
    EXPECT_FALSE(streamRead(back, body, 0x7030));
    ASSERT_EQ(back.getEvalCases().size(), 1u);
    EXPECT_EQ(back.getEvalCases()[0]->getCaseName(), sampleCase()->getCaseName());
    EXPECT_TRUE(trace.contains("Error\tCannot decode EvalCases")) << trace.text();
}

TEST(EvalCasesTest, CopiesShareNoCase)
{
    EvalCases source;
    source.add(sampleCase());
    EvalCases copy(source);
    EvalCases assigned;
    assigned = source;
    source.getEvalCases()[0]->setCaseName("changed");
    EXPECT_EQ(copy.getEvalCases()[0]->getCaseName(), "A");
    EXPECT_EQ(assigned.getEvalCases()[0]->getCaseName(), "A");
    EXPECT_FALSE(copy == source);
}

TEST(EvalCasesTest, NullCaseIsRefused)
{
    TraceCapture trace;
    EvalCases cases;
    cases.add(nullptr);
    EXPECT_TRUE(cases.getEvalCases().empty());
    EXPECT_TRUE(trace.contains("Error\t"));
}

TEST(EvalCasesTest, TextWithZeroByteTravelsUpToIt)
{
    auto c = boost::make_shared<EvalCaseParameter>();
    c->setCaseName(std::string("ab\0cd", 5));
    c->setComment("z");
    EvalCases cases;
    cases.add(c);
    const auto body = streamBody(cases);
    // Size and writer must stop at the same zero: 4 + 66 + 2 + 1 = 73 bytes. If the rest of the
    // name were written too, cd would be read as the comment in place of z.
    EXPECT_EQ(body.size(), cases.getSerializedSize());
    EvalCases back;
    ASSERT_TRUE(streamRead(back, body, 0x7030));
    EXPECT_EQ(back.getEvalCases()[0]->getCaseName(), "ab");
    EXPECT_EQ(back.getEvalCases()[0]->getComment(), "z");
}

TEST(EvalCaseParameterTest, InputStatesFromBits)
{
    TraceCapture trace;
    // Two bits per input, lowest pair first, where the lower bit of a pair counts 2 and the upper
    // counts 1: 0xE4 is 11 10 01 00, read from the right as 0, 2, 1, 3. A byte holds four inputs,
    // so a count of 9 yields 4.
    EXPECT_EQ(EvalCaseParameter::inputState_from_UINT8(0xE4, 4), (std::vector<IS>{IS(0), IS(2), IS(1), IS(3)}));
    EXPECT_TRUE(trace.contains("Debug\tEvalCaseParameter::from_UINT8:11100100"));
    EXPECT_EQ(EvalCaseParameter::inputState_from_UINT8(0xE4, 2), (std::vector<IS>{IS(0), IS(2)}));
    EXPECT_TRUE(EvalCaseParameter::inputState_from_UINT8(0xFF, 0).empty());
    EXPECT_EQ(EvalCaseParameter::inputState_from_UINT8(0xFF, 9).size(), 4u);
}

TEST(EvalCaseParameterTest, StrategyTexts)
{
    // The position in the list is the enumerator's value; 5 lies past the last strategy and gives
    // an empty text.
    const std::vector<std::string> names{"BLANKING", "PIXEL", "CONTOUR", "IO_MAPPING", "FOCALPOSITION", ""};
    for (UINT32 i = 0; i < names.size(); ++i) {
        EXPECT_EQ(EvalCaseParameter::strategyToString(EvalCaseParameter::EvaluationStrategy(i)), names[i]);
    }
}

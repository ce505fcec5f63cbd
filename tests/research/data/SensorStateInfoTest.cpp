/*
 * Checks SensorStateInfo, which bundles a measurement list, fields, eval cases, input and output
 * states and a map of named flags into one body. Small builders make the linked objects: a result
 * names a case by its number, and the case names a field by its number, so an update can travel
 * from a result to the state stored in the field. Fields and cases are held through pointers,
 * which is why the copy test looks for separate objects behind them. The other tests compare bytes
 * and text, and cut or overwrite good bodies to provoke an error.
 */
#include "research/data/SensorStateInfo.hpp"

#include "research/data/FieldRectangle.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using IO = SensorStateInfo::IOState;

// Lets the list produce its own bytes, so the expected strings in the tests pin down only what
// SensorStateInfo writes around it. The buffer size and the write must use the same data type,
// because the buffer is allocated to exactly that size.
std::string listHex(const MeasurementList& list)
{
    std::vector<UINT8> bytes(list.getSerializedSize(DataTypeMeasurementList));
    UINT8* p = bytes.data();
    list.write(p, DataTypeMeasurementList);
    return toHex(bytes);
}

// fieldNumber is the link to a field: a case made with field number 5 watches the field built by
// rectField(5).
boost::shared_ptr<EvalCaseParameter> evalCase(UINT16 number, UINT16 fieldNumber)
{
    auto c = boost::make_shared<EvalCaseParameter>();
    c->setCaseNumber(number);
    c->setFieldNumber(fieldNumber);
    return c;
}

// Builds a field with a 1 x 2 rectangle. computePolygon runs after the dimensions are set, since
// the tests compare the resulting polygon and expect it in the text form.
boost::shared_ptr<FieldParameter> rectField(UINT16 number)
{
    auto r = boost::make_shared<FieldRectangle>();
    r->setRefPointDist(1.0);
    r->setWidth(1.0);
    r->setLength(2.0);
    r->computePolygon();
    auto f = boost::make_shared<FieldParameter>();
    f->setFieldNumber(number);
    f->setFieldName("R");
    f->setField(r);
    return f;
}

// The code serves both as the case result and as the x coordinate of the single infringement
// point. result(2, 3) therefore leaves state 3 and point (3, 0) in a field, which shows which
// result reached it.
EvalCaseResult result(UINT8 number, UINT8 code)
{
    EvalCaseResult r;
    r.usiNumber = number;
    r.eCaseResult = code;
    r.aFieldInfringements.push_back({code, {Point2D(code, 0)}});
    return r;
}

} // namespace

TEST(SensorStateInfoTest, DefaultMessageBytes)
{
    const SensorStateInfo info;
    const std::string list = listHex(MeasurementList());
    // Version 1 and device ID 0 take 8 bytes ahead of the list. Behind it come 8 bytes for the
    // empty fields and eval cases, then three 4-byte counts of zero for inputs, outputs and state
    // map: 8 + 20 bytes around the list.
    EXPECT_EQ(toHex(streamBody(info)), "00 00 00 01 00 00 00 00 " + list +
                                           " 00 02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(info.getSerializedSize(), 20u + MeasurementList().getSerializedSize(DataTypeMeasurementList) + 8u);
    EXPECT_EQ(info.getTotalObjectSize(), 2 * info.getSerializedSize());
    EXPECT_EQ(info.getDataType(), 0x7040);
}

TEST(SensorStateInfoTest, GoldenBytesAndRoundTrip)
{
    SensorStateInfo info;
    info.setDeviceID(0x01020304);
    info.getMeasurementList().setListName("SensorStates");
    info.getMeasurementList().add(Measurement::Temperature, 21.5);
    Fields fields;
    fields.add(rectField(5));
    info.setFields(fields);
    EvalCases cases;
    cases.add(evalCase(1, 5));
    info.setEvalCases(cases);
    info.setInputStates({IO::ON, IO::OFF});
    info.setOutputStates({IO::PASSIVE, IO::ON, IO::OFF});
    // The keys are given out of order on purpose. They are written sorted by character code, so
    // the capital D of DeviceError precedes a and b; each key ends with a zero byte and is
    // followed by one state byte.
    info.setStateMap({{"b", false}, {"DeviceError", true}, {"a", true}});

    const std::string expected = "00 00 00 01 01 02 03 04 " + listHex(info.getMeasurementList()) + " " +
                                 toHex(streamBody(fields)) + " " + toHex(streamBody(cases)) +
                                 " 00 00 00 02 00 00 00 01 00 00 00 00"
                                 " 00 00 00 03 00 00 00 02 00 00 00 01 00 00 00 00"
                                 " 00 00 00 03"
                                 " 44 65 76 69 63 65 45 72 72 6F 72 00 01 61 00 01 62 00 00";
    const auto body = streamBody(info);
    EXPECT_EQ(toHex(body), expected);
    EXPECT_EQ(body.size(), info.getSerializedSize());

    SensorStateInfo back;
    // Four inputs are preset so that a read which appended to the old states, or kept some of
    // them, would not end up with the two that were sent.
    back.setInputStates({IO::ON, IO::ON, IO::ON, IO::ON});
    ASSERT_TRUE(streamRead(back, body, 0x7040));
    EXPECT_EQ(back.getDeviceID(), 0x01020304u);
    EXPECT_EQ(back.getMeasurementList(), info.getMeasurementList());
    EXPECT_EQ(back.getInputStates(), info.getInputStates());
    EXPECT_EQ(back.getOutputStates(), info.getOutputStates());
    EXPECT_EQ(back.getStateMap(), info.getStateMap());
    ASSERT_EQ(back.getFields().getFields().size(), 1u);
    EXPECT_EQ(back.getFields().getFields()[0]->getPolygon(), fields.getFields()[0]->getPolygon());
    ASSERT_EQ(back.getEvalCases().getEvalCases().size(), 1u);
    // Writing the read message again also covers what is not compared singly above, such as the
    // contents of the eval case.
    EXPECT_EQ(streamBody(back), body);
}

TEST(SensorStateInfoTest, NonZeroStateByteReadsTrueAndRepeatedKeyKeepsLast)
{
    // A default message up to the state map: the last eight zero bytes are the input and output
    // counts.
    const std::string head = "00 00 00 01 00 00 00 00 " + listHex(MeasurementList()) +
                             " 00 02 00 00 00 01 00 00 00 00 00 00 00 00 00 00";
    SensorStateInfo back;
    // Three entries follow: a = 07, a = 00 and b = FF. The second a replaces the first, leaving
    // false, and FF reads as true just as 01 would.
    ASSERT_TRUE(streamRead(back, fromHex(head + " 00 00 00 03 61 00 07 61 00 00 62 00 FF"), 0x7040));
    EXPECT_EQ(back.getStateMap(), (SensorStateInfo::StateMap{{"a", false}, {"b", true}}));
}

TEST(SensorStateInfoTest, OtherVersionKeepsTheMessage)
{
    SensorStateInfo info;
    info.setDeviceID(9);
    info.setInputStates({IO::ON});
    auto body = streamBody(SensorStateInfo());
    // Byte 3 is the low byte of the big-endian version, which turns from 1 into 2.
    body[3] = 2;
    TraceCapture trace;
    streamRead(info, body, 0x7040);
    EXPECT_EQ(trace.text(), "Error\tCould not deserialize SensorStateInfo\n");
    // The body carries device ID 0 and no inputs, so the 9 and the single input prove that nothing
    // was taken over from it.
    EXPECT_EQ(info.getDeviceID(), 9u);
    EXPECT_EQ(info.getInputStates().size(), 1u);
}

TEST(SensorStateInfoTest, DamagedBodiesFailWithErrorTrace)
{
    SensorStateInfo info;
    info.setInputStates({IO::ON, IO::OFF});
    info.setStateMap({{"abc", true}});
    const auto good = streamBody(info);
    std::vector<std::pair<std::string, std::vector<UINT8>>> cases;
    // The cuts fall, in order, in the version, the device ID, the measurement list, the fields and
    // eval cases, the first input state, the state map's count, the key abc, and just before that
    // key's state byte. The last one leaves a complete, terminated key without a value.
    for (std::size_t cut : std::vector<std::size_t>{2, 6, 9, good.size() - 30, good.size() - 20, good.size() - 8,
                                                    good.size() - 3, good.size() - 1}) {
        cases.push_back({"cut " + std::to_string(cut), std::vector<UINT8>(good.begin(), good.begin() + cut)});
    }
    const std::size_t inputCount = good.size() - 4 - 5 - 4 - 4 - 8 - 4;
    // Counted from the end, the map entry takes 5 bytes (abc, its zero byte and the state), its
    // count the 4 before that, and the output count the 4 before those, as there are no outputs.
    for (std::size_t at : {inputCount, good.size() - 4 - 5 - 4, good.size() - 4 - 5}) {
        auto huge = good;
        for (std::size_t i = 0; i < 4; ++i) {
            // Four FF bytes turn a count into 4294967295, so a reader has to fail on it with only
            // a few bytes left.
            huge[at + i] = 0xFF;
        }
        cases.push_back({"count at " + std::to_string(at), huge});
    }
    for (const auto& [name, body] : cases) {
        TraceCapture trace;
        SensorStateInfo back;
        EXPECT_FALSE(streamRead(back, body, 0x7040)) << name;
        EXPECT_TRUE(trace.contains("Error\t")) << name << trace.text();
    }
}

TEST(SensorStateInfoTest, LaterCaseWinsAndUnwatchedFieldKeepsItsState)
{
    SensorStateInfo info;
    Fields fields;
    fields.add(rectField(5));
    auto six = rectField(6);
    // No case watches field 6, so this preset state has to survive the update below.
    six->setLastKnownInfringementState(FieldParameter::CaseResult(4));
    fields.add(six);
    info.setFields(fields);
    EvalCases cases;
    cases.add(evalCase(1, 5));
    cases.add(evalCase(2, 5));
    info.setEvalCases(cases);
    EvalCaseResults results;
    // The results go in with case 2 first, so finding case 2 below cannot come from simply taking
    // the last result in the list.
    results.add(result(2, 3));
    results.add(result(1, 1));

    const EvalCaseResult* match = getMatchingEvalCase(info, *info.getFields().getFields()[0], results);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->usiNumber, 2);
    // A field without a watching case yields null, which callers have to test before they use the
    // match.
    EXPECT_EQ(getMatchingEvalCase(info, *info.getFields().getFields()[1], results), nullptr);

    // The same matching now changes the fields: field 5 takes state 3 and the point (3, 0) from
    // case 2, while the result of case 1 is not used.
    info.setLastKnownEvalCaseResults(results);
    const auto& f = info.getFields().getFields();
    EXPECT_EQ(f[0]->getLastKnownInfringementState(), 3);
    EXPECT_EQ(f[0]->getLastKnownInfringementPosition(), result(2, 3).aFieldInfringements);
    EXPECT_EQ(f[1]->getLastKnownInfringementState(), 4);
    EXPECT_TRUE(f[1]->getLastKnownInfringementPosition().empty());
}

TEST(SensorStateInfoTest, CopyIsNotChangedByLaterUpdatesOfTheSource)
{
    SensorStateInfo source;
    Fields fields;
    fields.add(rectField(5));
    source.setFields(fields);
    EvalCases cases;
    cases.add(evalCase(1, 5));
    source.setEvalCases(cases);
    // Both ways of copying are taken before the source is updated; a copy sharing its field
    // objects with the source would show the new state.
    const SensorStateInfo copy(source);
    SensorStateInfo assigned;
    assigned = source;

    EvalCaseResults results;
    results.add(result(1, 2));
    source.setLastKnownEvalCaseResults(results);
    source.getMeasurementList().add(Measurement::Temperature, 1.0);

    EXPECT_EQ(source.getFields().getFields()[0]->getLastKnownInfringementState(), 2);
    for (const SensorStateInfo* other : std::vector<const SensorStateInfo*>{&copy, &assigned}) {
        EXPECT_EQ(other->getFields().getFields()[0]->getLastKnownInfringementState(), 0);
        EXPECT_TRUE(other->getFields().getFields()[0]->getLastKnownInfringementPosition().empty());
        // Comparing pointers proves that the objects themselves were duplicated, and not just that
        // their values happen to agree.
        EXPECT_NE(other->getFields().getFields()[0], source.getFields().getFields()[0]);
        EXPECT_NE(other->getEvalCases().getEvalCases()[0], source.getEvalCases().getEvalCases()[0]);
        EXPECT_EQ(other->getMeasurementList().size(), 0u);
    }
    // The fields handed in stay the caller's own.
    EXPECT_EQ(fields.getFields()[0]->getLastKnownInfringementState(), 0);
}

TEST(SensorStateInfoTest, TextForm)
{
    SensorStateInfo info;
    info.getMeasurementList().add(Measurement::DeviceName, "KRT");
    info.setStateMap({{"b", false}, {"a", true}});
    info.setInputStates({IO::ON, IO::PASSIVE});
    // 7 is not a named state; its index is still printed, with nothing after the equals sign.
    info.setOutputStates({IO::OFF, IO(7)});
    Fields fields;
    fields.add(rectField(5));
    // This field gets no shape, which leads to the texts "undefined" and "no geometry".
    auto bare = boost::make_shared<FieldParameter>();
    bare->setFieldNumber(8);
    bare->setFieldName("N");
    fields.add(bare);
    info.setFields(fields);
    EvalCases cases;
    auto slow = evalCase(1, 5);
    slow->setCaseName("one");
    slow->setStrategy(EvalCaseParameter::PIXEL);
    slow->setBlankingSize(0.07);
    slow->setDistDependent(true);
    // Response times are given in microseconds: 100000 is printed as 100 ms, while the 99999 of
    // the second case stays in us.
    slow->setResponseTime(100000);
    slow->setOutputNumber(2);
    cases.add(slow);
    auto fast = evalCase(2, 6);
    fast->setResponseTime(99999);
    fast->setResultNegation(true);
    cases.add(fast);
    info.setEvalCases(cases);

    TraceCapture trace;
    const std::string text = info.toString();
    EXPECT_EQ(text, "DeviceName=" + info.getMeasurementList().getList()[0].valueToString() +
                        " \n"
                        "a=true b=false \n"
                        "Inputs:\n"
                        "  0=ON 1=PASSIVE\n"
                        "Outputs:\n"
                        "  0=OFF 1=\n"
                        "Fields: \n"
                        "  5: R: Rectangle\n"
                        "  " + fields.getFields()[0]->getPolygon().toString(2) + "\n"
                        "  8: N: undefined\n"
                        "  no geometry\n"
                        "Evalcases: \n"
                        "1=one: Strat.: PIXEL; Blnk. size: 0.07m; Dist. dep.: true; FieldNumber: 5; "
                        "Resp. time: 100 ms; Output nr: 2; Res. neg.: false\n"
                        "2=: Strat.: BLANKING; Blnk. size: 0m; Dist. dep.: false; FieldNumber: 6; "
                        "Resp. time: 99999 us; Output nr: 0; Res. neg.: true\n");
    // Neither the unnamed output state nor the field without a shape may cause a trace line.
    EXPECT_EQ(trace.text(), "");
}

TEST(SensorStateInfoTest, IOStateTexts)
{
    EXPECT_EQ(SensorStateInfo::ioStateToString(IO::OFF), "OFF");
    EXPECT_EQ(SensorStateInfo::ioStateToString(IO::ON), "ON");
    EXPECT_EQ(SensorStateInfo::ioStateToString(IO::PASSIVE), "PASSIVE");
    // 3 is the first value after PASSIVE, which is 2.
    EXPECT_EQ(SensorStateInfo::ioStateToString(IO(3)), "");
}

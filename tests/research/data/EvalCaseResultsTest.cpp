/*
 * Pins down the byte layout, text form and equality of EvalCaseResult and of the list
 * EvalCaseResults. The tests write a body, compare it with fixed hex and read it back under type
 * 0x7011 for one result or 0x7010 for the list. Numbers are big-endian. Cut bodies and inflated
 * counts have to fail the stream with an error trace, while an unknown newer version is read
 * despite one.
 */
#include "research/data/EvalCaseResults.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// The floating-point values are ones that binary holds exactly, so their bytes in kSampleHex can
// be checked by hand.
EvalCaseResult sampleResult()
{
    EvalCaseResult r;
    r.usiNumber = 2;
    r.udiSysCount = 0x0A0B0C0D;
    r.dDistScaleFactor = 1.0;
    r.dDistScaleOffset = -0.5;
    r.uiAngleScaleFactor = 10000;
    r.iAngleScaleOffset = -1;
    r.eCaseResult = 3;
    r.aFieldInfringements.push_back({1, {Point2D(1.0f, 2.0f), Point2D(-1.0f, 0.5f)}});
    r.aTimeBlock = {2026, 12, 15, 10, 6, 30, 123456};
    return r;
}

// The first 32 bytes run from the version to the case result 03. Then come the infringements:
// count 1, type 1, and 2 points of two 4-byte floats. The last 11 bytes are the time: 07 EA is
// 2026, 0C 0F is 12 and 15, and 00 01 E2 40 is 123456.
const std::string kSampleHex = "00 01 02 0A 0B 0C 0D 3F F0 00 00 00 00 00 00 BF E0 00 00 00 00 00 00"
                               " 00 00 27 10 FF FF FF FF 03"
                               " 00 01 00 01 00 02 3F 80 00 00 40 00 00 00 BF 80 00 00 3F 00 00 00"
                               " 07 EA 0C 0F 0A 06 1E 00 01 E2 40";

// Joins n zero bytes without a blank at either end, so callers add the separators themselves.
std::string zeros(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += i == 0 ? "00" : " 00";
    }
    return s;
}

} // namespace

TEST(EvalCaseResultTest, DefaultIs45Bytes)
{
    const EvalCaseResult r;
    // 32 bytes up to the case result, 2 for the infringement count and 11 for the time. The case
    // name and comment are not written.
    EXPECT_EQ(r.getSerializedSize(), 45u);
    EXPECT_EQ(toHex(streamBody(r)), "00 01 " + zeros(30) + " 00 00 " + zeros(11));
    EXPECT_EQ(r.getDataType(), 0x7011);
    EXPECT_EQ(r.sCaseName, "no name");
    EXPECT_EQ(r.sComment, "no comment");
}

TEST(EvalCaseResultTest, GoldenBytesAndRoundTrip)
{
    const EvalCaseResult r = sampleResult();
    EXPECT_EQ(r.getSerializedSize(), 45u + 4u + 16u);
    EXPECT_EQ(toHex(streamBody(r)), kSampleHex);
    EvalCaseResult back;
    ASSERT_TRUE(streamRead(back, fromHex(kSampleHex), 0x7011));
    EXPECT_EQ(back, r);
}

TEST(EvalCaseResultTest, VersionZeroHasNoBlockAndKeepsInfringements)
{
    EvalCaseResult r = sampleResult();
    r.uiVersionNo = 0;
    const auto body = streamBody(r);
    // The 65 bytes of the sample less 22: version 0 leaves out the infringement count (2) as well
    // as the entry (4 + 16). The time block stays.
    EXPECT_EQ(body.size(), 43u);
    EXPECT_EQ(r.getSerializedSize(), 43u);

    EvalCaseResult target = sampleResult();
    // Differs from the value in r, so that an unchanged 2 shows that reading left the old
    // infringements in place.
    target.aFieldInfringements[0].typeCode = 2;
    ASSERT_TRUE(streamRead(target, body, 0x7011));
    EXPECT_EQ(target.uiVersionNo, 0);
    ASSERT_EQ(target.aFieldInfringements.size(), 1u);
    EXPECT_EQ(target.aFieldInfringements[0].typeCode, 2);
    EXPECT_EQ(target.aTimeBlock, r.aTimeBlock);
}

TEST(EvalCaseResultTest, NewerVersionIsReadWithErrorTrace)
{
    auto bytes = fromHex(kSampleHex);
    // Low byte of the version, turning 1 into 2.
    bytes[1] = 0x02;
    TraceCapture trace;
    EvalCaseResult back;
    ASSERT_TRUE(streamRead(back, bytes, 0x7011));
    EXPECT_EQ(trace.text(), "Error\tEvalCaseResult::read: The data structure has a new version that is unknown "
                            "here. Please update the software to read this data! Read version: 2\n");
    EXPECT_EQ(back.uiVersionNo, 2);
    EXPECT_EQ(back.aFieldInfringements, sampleResult().aFieldInfringements);
    // The version read is kept in the object, so writing it again gives the same bytes.
    EXPECT_EQ(streamBody(back), bytes);
}

TEST(EvalCaseResultTest, InfringementAddsHeadAndPoints)
{
    EvalCaseResult r;
    r.aFieldInfringements.push_back({0, {Point2D(), Point2D(), Point2D()}});
    // Three points of 8 bytes and a head of 4 for type and point count.
    EXPECT_EQ(r.getSerializedSize(), 45u + 28u);
}

TEST(EvalCaseResultTest, EqualityCoversTextsThatDoNotTravel)
{
    EvalCaseResult a = sampleResult();
    EvalCaseResult b = a;
    EXPECT_EQ(a, b);
    b.sComment = "other";
    EXPECT_NE(a, b);
    EXPECT_EQ(streamBody(a), streamBody(b));
    b = a;
    b.aTimeBlock.usiSec = 31;
    EXPECT_NE(a, b);
    b = a;
    b.aFieldInfringements[0].points[1] = Point2D(-1.0f, 0.6f);
    EXPECT_NE(a, b);
}

TEST(EvalCaseResultTest, TextForm)
{
    // The system count 168496141 is 0x0A0B0C0D in decimal.
    const std::string expected = "EvalCaseResult members\n"
                                 "uiVersionNo:           1\n"
                                 "CaseHdr: usiNumber:    2\n"
                                 "   udiSysCount:        168496141\n"
                                 "   dDistScaleFactor:   1\n"
                                 "   dDistScaleOffset:   -0.5\n"
                                 "   uiAngleScaleFactor: 10000\n"
                                 "   iAngleScaleOffset:  -1\n"
                                 "eCaseResult:           3\n"
                                 "aFieldInfringements:   1\n"
                                 "sCaseName:             >no name<\n"
                                 "sComment:              >no comment<\n"
                                 "aTimeBlock:            2026:12:15:10:6:30:123456\n";
    EXPECT_EQ(sampleResult().toString(), expected);
    std::ostringstream os;
    os << sampleResult();
    EXPECT_EQ(os.str(), expected);
}

TEST(EvalCaseResultsTest, EmptyListWithDevice)
{
    const EvalCaseResults list(3);
    // Device id, the reserved byte written as FF, and a 2-byte count.
    EXPECT_EQ(toHex(streamBody(list)), "03 FF 00 00");
    EXPECT_EQ(list.getSerializedSize(), 4u);
    EXPECT_EQ(list.getDataType(), 0x7010);
    EXPECT_EQ(list.toString(), "There are 0 EvalCaseResults:\n\n");
    EXPECT_EQ(EvalCaseResults().getDeviceID(), 0);
}

TEST(EvalCaseResultsTest, RoundTripAndReservedByteIgnored)
{
    EvalCaseResults list(7);
    list.add(sampleResult());
    EvalCaseResult second;
    second.uiVersionNo = 0;
    second.usiNumber = 9;
    list.add(second);
    auto body = streamBody(list);
    EXPECT_EQ(toHex(body), "07 FF 00 02 " + kSampleHex + " 00 00 09 " + zeros(29) + " " + zeros(11));
    EXPECT_EQ(body.size(), list.getSerializedSize());
    body[1] = 0x12;
    EvalCaseResults back;
    ASSERT_TRUE(streamRead(back, body, 0x7010));
    EXPECT_EQ(back, list);
    EXPECT_EQ(back.toString(), "There are 2 EvalCaseResults:\n\n" + sampleResult().toString() + "\n" +
                                   back[1].toString() + "\n");
}

TEST(EvalCaseResultsTest, EqualityAndIndexing)
{
    EvalCaseResults a(1);
    a.add(sampleResult());
    EvalCaseResults b = a;
    EXPECT_EQ(a, b);
    b.setDeviceID(2);
    EXPECT_NE(a, b);
    b = a;
    b.add(EvalCaseResult());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.at(0), sampleResult());
    EXPECT_THROW(a.at(1), std::out_of_range);
    EXPECT_EQ(a[0].usiNumber, 2);
}

// A body cut inside its second result keeps the first; the stream fails.
TEST(EvalCaseResultsTest, BodyCutInTheSecondResultKeepsTheFirst)
{
    EvalCaseResults two(4);
    two.add(sampleResult());
    two.add(sampleResult());
    std::vector<UINT8> body = testsupport::streamBody(two);
    // Removes three of the last four bytes, so the second result breaks off in the final field of
    // its time.
    body.resize(body.size() - 3);
    TraceCapture trace;
    EvalCaseResults back;
    EXPECT_FALSE(streamRead(back, body, 0x7010));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0] == sampleResult());
    EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
}

TEST(EvalCaseResultsTest, DamagedBodiesFailWithErrorTrace)
{
    EvalCaseResults list(7);
    list.add(sampleResult());
    const auto good = streamBody(list);
    std::vector<std::pair<std::string, std::vector<UINT8>>> cases;
    // Offsets include the 4-byte list head. 3 cuts the result count, 4 leaves no result, 36 ends
    // before the infringement count, 39 falls inside the type code and 50 leaves one of two
    // points.
    for (std::size_t cut : std::vector<std::size_t>{0, 3, 4, 20, 36, 39, 50, good.size() - 1}) {
        cases.push_back({"cut " + std::to_string(cut), std::vector<UINT8>(good.begin(), good.begin() + cut)});
    }
    auto count = good;
    count[2] = 0xFF;
    count[3] = 0xFF;
    cases.push_back({"result count", count});
    auto infringements = good;
    // High byte of the infringement count, at 32 within the result: 1 becomes 0xFF01, far more
    // than the body holds.
    infringements[4 + 32] = 0xFF;
    cases.push_back({"infringement count", infringements});
    auto points = good;
    // Point count at 36 and 37 within the result, now 65535 instead of 2.
    points[4 + 36] = 0xFF;
    points[4 + 37] = 0xFF;
    cases.push_back({"point count", points});

    for (const auto& [name, body] : cases) {
        TraceCapture trace;
        EvalCaseResults back;
        EXPECT_FALSE(streamRead(back, body, 0x7010)) << name;
        EXPECT_TRUE(trace.contains("Error\tCannot decode EvalCaseResults")) << name << trace.text();
    }
}

TEST(EvalCaseResultsTest, UnwritableResultFailsTheStream)
{
    EvalCaseResult r;
    // 0x10000 is one more than a 2-byte count can hold. The list has to fail before writing its
    // own head, since the output must stay empty.
    r.aFieldInfringements.push_back({0, std::vector<Point2D>(0x10000)});
    EvalCaseResults list;
    list.add(r);
    TraceCapture trace;
    std::ostringstream os;
    list.write(os);
    EXPECT_TRUE(os.fail());
    EXPECT_TRUE(os.str().empty());
    EXPECT_TRUE(trace.contains("Error\t"));
}

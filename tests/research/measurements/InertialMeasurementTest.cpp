/*
 * Pins the byte layout, the text form and the failure behaviour of a single inertial measurement
 * and of a list of them. The fixture exists twice, as an object from sample() and as hand-written
 * bytes in kSample, so writing is compared with the bytes and reading with the object. Field
 * comparison goes through expectSame, which suits only measurements whose doubles are set. Change
 * sample() and kSample together, since the golden, list and short-body tests draw on them.
 */
#include "research/measurements/InertialMeasurement.hpp"

#include "research/runtime/Exception.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// One quiet NaN as a big-endian double. The space at the end lets copies be joined directly; the
// last one has to be removed before comparing with toHex output.
const std::string kImuNaN = "7F F8 00 00 00 00 00 00 ";

// Device 7, 2000-01-01 00:00:00 UTC, mounted with yaw 0.5 at (1, 2, -1);
// gyro increments 0.5, 1, 2 over 0.25; acceleration increments 4, 8, 16 over 2.
const char* const kSample =
    "07 BC 17 C2 00 00 00 00 00 "
    "3F 00 00 00 00 00 00 00 00 00 00 00 3F 80 00 00 40 00 00 00 BF 80 00 00 "
    "3F E0 00 00 00 00 00 00 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 3F D0 00 00 00 00 00 00 "
    "40 10 00 00 00 00 00 00 40 20 00 00 00 00 00 00 40 30 00 00 00 00 00 00 40 00 00 00 00 00 00 00";

// The numbers are exact in binary and differ within each group of fields, so swapped fields show
// up and EXPECT_EQ needs no tolerance.
InertialMeasurement sample()
{
    InertialMeasurement m;
    m.setDeviceID(7);
    m.setTimestamp(ptime(boost::gregorian::date(2000, 1, 1)));
    m.setMountingPosition(MountingPosition(0.5f, 0, 0, 1, 2, -1));
    m.setGyroIncrementX(0.5);
    m.setGyroIncrementY(1);
    m.setGyroIncrementZ(2);
    m.setGyroIntegrationTime(0.25);
    m.setAccelIncrementX(4);
    m.setAccelIncrementY(8);
    m.setAccelIncrementZ(16);
    m.setAccelIntegrationTime(2);
    return m;
}

// NaN never equals itself, so two default measurements would fail here although their bytes agree.
// Tests with unset values use std::isnan instead.
void expectSame(const InertialMeasurement& a, const InertialMeasurement& b)
{
    EXPECT_EQ(a.getDeviceID(), b.getDeviceID());
    EXPECT_EQ(a.getTimestamp(), b.getTimestamp());
    EXPECT_EQ(a.getMountingPosition(), b.getMountingPosition());
    EXPECT_EQ(a.getGyroIncrementX(), b.getGyroIncrementX());
    EXPECT_EQ(a.getGyroIncrementY(), b.getGyroIncrementY());
    EXPECT_EQ(a.getGyroIncrementZ(), b.getGyroIncrementZ());
    EXPECT_EQ(a.getGyroIntegrationTime(), b.getGyroIntegrationTime());
    EXPECT_EQ(a.getAccelIncrementX(), b.getAccelIncrementX());
    EXPECT_EQ(a.getAccelIncrementY(), b.getAccelIncrementY());
    EXPECT_EQ(a.getAccelIncrementZ(), b.getAccelIncrementZ());
    EXPECT_EQ(a.getAccelIntegrationTime(), b.getAccelIntegrationTime());
}

// The 97 bytes are 1 for the device, 8 for the timestamp, 24 for six mounting floats and 8 * 8 =
// 64 for the doubles. A missing time is written as eight FF bytes.
TEST(InertialMeasurementTest, DefaultMeasurementIs97BytesOfNaNAndNoTime)
{
    const InertialMeasurement m;
    std::string expected = "00 FF FF FF FF FF FF FF FF " + toHex(std::vector<UINT8>(24, 0)) + " ";
    for (int i = 0; i < 8; ++i) {
        expected += kImuNaN;
    }
    expected.pop_back();
    EXPECT_EQ(toHex(testsupport::streamBody(m)), expected);
    EXPECT_EQ(m.getSerializedSize(), 97u);
    EXPECT_EQ(m.getDataType(), 0x3000);

    // Starting from a filled object proves that the read overwrites old values with "no time", 0
    // and NaN; a fresh object would hold them already.
    InertialMeasurement back = sample();
    ASSERT_TRUE(testsupport::streamRead(back, fromHex(expected), 0x3000));
    EXPECT_TRUE(back.getTimestamp().is_not_a_date_time());
    EXPECT_EQ(back.getDeviceID(), 0);
    for (double v : {back.getGyroIncrementX(), back.getGyroIncrementY(), back.getGyroIncrementZ(),
                     back.getGyroIntegrationTime(), back.getAccelIncrementX(), back.getAccelIncrementY(),
                     back.getAccelIncrementZ(), back.getAccelIntegrationTime()}) {
        EXPECT_TRUE(std::isnan(v));
    }
}

TEST(InertialMeasurementTest, SampleHasItsGoldenBytesAndReadsBack)
{
    const InertialMeasurement m = sample();
    // Passing kSample through fromHex and toHex gives both sides the same spacing.
    EXPECT_EQ(toHex(testsupport::streamBody(m)), toHex(fromHex(kSample)));
    InertialMeasurement back;
    std::size_t consumed = 0;
    ASSERT_TRUE(testsupport::streamRead(back, fromHex(kSample), 0x3000, &consumed));
    EXPECT_EQ(consumed, 97u);
    expectSame(back, m);

    const InertialMeasurement copy(m);
    expectSame(copy, m);
}

TEST(InertialMeasurementTest, TextShowsRatesWithSixSignificantDigits)
{
    InertialMeasurement m;
    m.setDeviceID(7);
    m.setGyroIncrementX(0.001);
    m.setGyroIncrementY(0.002);
    m.setGyroIncrementZ(0.003);
    m.setGyroIntegrationTime(0.01);
    m.setAccelIncrementX(0.1);
    m.setAccelIncrementY(0.2);
    m.setAccelIncrementZ(0.3);
    m.setAccelIntegrationTime(0.1);
    EXPECT_EQ(m.toString(), "InertialMeasurement ID=7 [Gyro: x=0.1 y=0.2 z=0.3] [Accel: x=1 y=2 z=3]");
}

// A two-byte count comes first, then a four-byte size before each entry: 2 + 3 * (4 + 97) = 305.
TEST(InertialMeasurementTest, ListOfThreeIs305BytesAndReadsBack)
{
    InertialMeasurementList list;
    list.push_back(sample());
    list.push_back(InertialMeasurement());
    list.push_back(sample());
    // A different ID in the last entry makes a mix-up with the otherwise equal first entry
    // visible.
    list[2].setDeviceID(9);
    const std::vector<UINT8> body = testsupport::streamBody(list);
    EXPECT_EQ(body.size(), 305u);
    EXPECT_EQ(list.getSerializedSize(), 305u);
    // Count 3, followed by the first entry's size, 0x61 = 97.
    EXPECT_EQ(toHex(std::vector<UINT8>(body.begin(), body.begin() + 6)), "00 03 00 00 00 61");
    EXPECT_EQ(list.getDataType(), 0x3010);

    InertialMeasurementList back;
    ASSERT_TRUE(testsupport::streamRead(back, body, 0x3010));
    ASSERT_EQ(back.size(), 3u);
    expectSame(back[0], sample());
    EXPECT_EQ(back[2].getDeviceID(), 9);
    EXPECT_TRUE(std::isnan(back[1].getGyroIncrementX()));
}

// Short bodies are refused without reading past them.
TEST(InertialMeasurementTest, ShortBodiesFailCleanly)
{
    const std::vector<UINT8> full = fromHex(kSample);
    {
        TraceCapture trace;
        InertialMeasurement m;
        EXPECT_FALSE(testsupport::streamRead(m, std::vector<UINT8>(full.begin(), full.begin() + 96), 0x3000));
        EXPECT_TRUE(trace.contains("Error\t"));
        // The body starts with device 7, so an ID of 0 shows that the failed read did not leave
        // that value in the object.
        EXPECT_EQ(m.getDeviceID(), 0);
    }
    {
        // The pointer form is bounded by the header's size as well.
        InertialMeasurement m;
        const UINT8* p = full.data();
        // All 97 bytes are in memory, but the header announces 40, and that smaller figure must
        // stop the read. The pointer is advanced by successful reads only, so it still has to be
        // at the start after the throw.
        EXPECT_THROW(m.read(p, UmboDataHeader(0, 40, 0, 0x3000)), exception::TruncatedDataException);
        EXPECT_EQ(p, full.data());
    }
    // Each body begins with a count and an entry size. 0x60 = 96 is one byte less than a
    // measurement needs, 0x61 is right but only 50 bytes follow, and the last body claims 65535
    // entries without holding one.
    const struct
    {
        const char* name;
        std::string body;
    } listCases[] = {
        {"entry size below 97", "00 01 00 00 00 60 " + toHex(std::vector<UINT8>(full.begin(), full.begin() + 96))},
        {"entry size beyond the body", "00 01 00 00 00 61 " + toHex(std::vector<UINT8>(full.begin(), full.begin() + 50))},
        {"count beyond the body", "FF FF 00 00 00 61"},
    };
    for (const auto& c : listCases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        InertialMeasurementList list;
        EXPECT_FALSE(testsupport::streamRead(list, fromHex(c.body), 0x3010));
        EXPECT_TRUE(trace.contains("Error\t"));
    }
}

} // namespace

/*
 * Checks a single cloud point as it is filled from a scan point, handed back, printed, and turned
 * into 23 bytes and back. The same sample feeds the conversion and the byte tests, so the values
 * that arrive from the scan point are also the ones expected in the bytes. The fourth component w
 * stays outside: it is neither written, read nor printed.
 */
#include "research/data/PointXYZIf.hpp"

#include "support/FakeScan.hpp"
#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace vard::research;
using testsupport::FakeScanPoint;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Device 3, channel 2 and subchannel 1 are neighbouring single bytes in the byte form, so their
// distinct values expose a swapped order.
FakeScanPoint sampleScanPoint()
{
    FakeScanPoint sp(1.5f, 2.0f, -0.5f, 7);
    sp.echoWidth = 0.75f;
    sp.flags = 0x1234;
    sp.deviceId = 3;
    sp.channel = 2;
    sp.subchannel = 1;
    return sp;
}

TEST(PointXYZIfTest, DefaultsAndText)
{
    const PointXYZIf p;
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.w, 1.0f);
    EXPECT_EQ(p.getSegmentId(), 0);

    PointXYZIf q;
    q.setXYZ(1.5f, 2, 0);
    q.setSegmentId(7);
    q.setEchoWidth(33.7f);
    // The segment identifier follows the colon; the echo width is not shown.
    EXPECT_EQ(q.toString(), "[1.5,2,0:7]");
    // Coordinates are printed with six significant digits, so 1e7 turns into 1e+07. 65535 is the
    // largest segment identifier that two bytes can hold.
    q.setXYZ(-0.125f, 1e7f, std::numeric_limits<float>::quiet_NaN());
    q.setSegmentId(65535);
    EXPECT_EQ(q.toString(), "[-0.125,1e+07,nan:65535]");
}

TEST(PointXYZIfTest, TakesEveryAttributeFromTheScanPointAndGivesItBack)
{
    const PointXYZIf p(sampleScanPoint());
    EXPECT_EQ(p.getX(), 1.5f);
    EXPECT_EQ(p.getY(), 2.0f);
    EXPECT_EQ(p.getZ(), -0.5f);
    EXPECT_EQ(p.getEchoWidth(), 0.75f);
    EXPECT_EQ(p.getFlags(), 0x1234);
    EXPECT_EQ(p.getDeviceID(), 3);
    EXPECT_EQ(p.getChannel(), 2);
    EXPECT_EQ(p.getSubchannel(), 1);
    EXPECT_EQ(p.getSegmentId(), 7);

    FakeScanPoint target;
    target.measurementQuality = 9;
    p.toScanPoint(target, true);
    // One call passes x, y and z together; the second argument of toScanPoint decides whether the
    // polar view counts as valid afterwards.
    EXPECT_EQ(target.setCartesianCalls, 1);
    EXPECT_TRUE(target.polarValid);
    EXPECT_EQ(target.x, 1.5f);
    EXPECT_EQ(target.z, -0.5f);
    EXPECT_EQ(target.echoWidth, 0.75f);
    EXPECT_EQ(target.flags, 0x1234);
    EXPECT_EQ(target.deviceId, 3);
    EXPECT_EQ(target.channel, 2);
    EXPECT_EQ(target.subchannel, 1);
    EXPECT_EQ(target.segmentId, 7);
    EXPECT_EQ(target.measurementQuality, 9);
    p.toScanPoint(target, false);
    EXPECT_FALSE(target.polarValid);
}

TEST(PointXYZIfTest, ByteFormIgnoresVersionAndFourthComponent)
{
    // Big-endian: four floats for x, y, z and the echo width, the u16 flags, three single bytes
    // and the u16 segment, which is 16 + 2 + 3 + 2 = 23 bytes.
    const char* hex = "3F C0 00 00 40 00 00 00 BF 00 00 00 3F 40 00 00 12 34 03 02 01 00 07";
    PointXYZIf p(sampleScanPoint());
    p.w = 5.0f;
    for (UINT32 version : {0u, 1u, 7u}) {
        ASSERT_EQ(PointXYZIf::getSerializedSize(version), 23u);
        std::vector<UINT8> buf(23);
        BYTE* w = buf.data();
        p.write(w, version);
        EXPECT_EQ(w, buf.data() + 23);
        EXPECT_EQ(toHex(buf), hex);

        PointXYZIf r;
        r.w = 2.0f;
        const BYTE* rp = buf.data();
        r.read(rp, version);
        EXPECT_EQ(rp, buf.data() + 23);
        EXPECT_EQ(r.w, 2.0f);
        EXPECT_EQ(r.toString(), p.toString());
        EXPECT_EQ(r.getEchoWidth(), 0.75f);
        EXPECT_EQ(r.getFlags(), 0x1234);
        EXPECT_EQ(r.getDeviceID(), 3);
        EXPECT_EQ(r.getChannel(), 2);
        EXPECT_EQ(r.getSubchannel(), 1);
    }
}

TEST(PointXYZIfTest, BoundedReadRefusesAShortRecord)
{
    // These are 22 bytes, so just the low byte of the segment is absent. The flags 12 34 are there
    // in full, yet the point must still report 0 after the refusal.
    const std::vector<UINT8> bytes = fromHex("3F C0 00 00 40 00 00 00 BF 00 00 00 3F 40 00 00 12 34 03 02 01 00");
    BodyReader in(bytes);
    PointXYZIf p;
    EXPECT_THROW(p.read(in), exception::TruncatedDataException);
    EXPECT_EQ(p.getFlags(), 0);
}

} // namespace

/*
 * Checks how a ZEL3Scan reads and writes its byte form, converts ticks and flags, and passes its
 * contents on to the generic Scan. The tests on bytes start from one header of 44 bytes and one
 * point of 10 bytes, kept as hex text in which some of them patch the point count. The
 * UmboDataHeader states a body size of its own, so the count field, the announced size and the
 * real stream length can be made to disagree. Failures show in the stream's fail state and, where
 * it is captured, in the trace.
 */
#include "research/device/Laserscanner.hpp"
#include "research/data/ZEL3Scan.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/data/Scan.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

constexpr float kPi = 3.14159265f;
constexpr UINT16 kType = DataTypeScanPointsZEL3;

// Scan 0x0102, status 0x0304, third word 0x0506, start 2000-01-01 00:00:00,
// end half a second later, 11520 ticks, angles 2880 and -2880, one point,
// mounting angles 0, offsets 150, -20 and 50 cm, flags 0x0505.
const std::string kHeaderBytes =
    "02 01 04 03 06 05 00 00 00 00 00 C2 17 BC 00 00 00 80 00 C2 17 BC 00 2D 40 0B C0 F4 01 00 "
    "00 00 00 00 00 00 96 00 EC FF 32 00 05 05";
// Layer 1 echo 2, flags 0x1F, angle 2880, 12.34 m, 0.56 m, segment 7, spare 9.
const std::string kPointBytes = "21 1F 40 0B D2 04 38 00 07 09";

ZEL3Scan withTicks(UINT16 ticks)
{
    ZEL3Scan scan;
    scan.setAngleTicksPerRotation(ticks);
    return scan;
}

} // namespace

TEST(ZEL3ScanTest, GoldenBytesRoundTripAndSizes)
{
    ZEL3Scan scan;
    // Without points the size is that of the header alone; each point adds 10 bytes.
    EXPECT_EQ(scan.getSerializedSize(), 44u);
    EXPECT_EQ(scan.getDataType(), DataTypeScanPointsZEL3);

    const std::vector<UINT8> body = fromHex(kHeaderBytes + " " + kPointBytes);
    ASSERT_TRUE(streamRead(scan, body, kType));
    EXPECT_EQ(scan.getScanNumber(), 0x0102);
    EXPECT_EQ(scan.getScannerStatus(), 0x0304);
    EXPECT_EQ(scan.getThirdHeaderWord(), 0x0506);
    // The fraction comes first in the bytes, then the seconds, which count from 1900: 0xBC17C200
    // is 3155673600, or 36524 days of 86400 s, and that is 2000-01-01.
    EXPECT_EQ(scan.getStartTime().getSeconds(), 0xBC17C200u);
    EXPECT_EQ(scan.getEndTime().getFraction(), 0x80000000u);
    // 2880 of 11520 ticks is a quarter turn. The end angle C0 F4 is 0xF4C0, which as a signed
    // 16-bit value is -2880.
    EXPECT_NEAR(scan.getStartAngle(), kPi / 2, 1e-6);
    EXPECT_NEAR(scan.getEndAngle(), -kPi / 2, 1e-6);
    EXPECT_FLOAT_EQ(scan.getXOffset(), 1.5f);
    EXPECT_FLOAT_EQ(scan.getYOffset(), -0.2f);
    // 0x0505 contains bit 0x0400, the one setRearMirrorSide() switches in FlagMappings.
    EXPECT_TRUE(scan.isRearMirrorSide());
    ASSERT_EQ(scan.getNumberOfPoints(), 1);
    const ZEL3ScanPoint& p = scan.getPoint(0);
    // The byte 0x21 carries the layer in its low nibble and the echo in its high nibble.
    EXPECT_EQ(p.getLayerNum(), 1);
    EXPECT_EQ(p.getEchoNum(), 2);
    EXPECT_FLOAT_EQ(p.getRadialDist(), 12.34f);
    EXPECT_FLOAT_EQ(p.getPulseWidth(), 0.56f);
    EXPECT_EQ(p.getSegmentId(), 7);
    EXPECT_EQ(p.getSpare(), 9);

    // Writing must reproduce the input byte for byte, so the third header word and the spare byte
    // have to survive the round trip too.
    EXPECT_EQ(toHex(streamBody(scan)), kHeaderBytes + " " + kPointBytes);
    ZEL3Scan copy(scan);
    EXPECT_EQ(copy, scan);
    copy.addPoint(ZEL3ScanPoint());
    copy.addPoint(ZEL3ScanPoint());
    // 44 + 3 * 10 = 74. The computed size and the bytes really written are checked apart, as a
    // change to one can miss the other.
    EXPECT_EQ(copy.getSerializedSize(), 74u);
    EXPECT_EQ(streamBody(copy).size(), 74u);
}

TEST(ZEL3ScanTest, TickConversions)
{
    const ZEL3Scan scan = withTicks(11520);
    EXPECT_NEAR(scan.angleTicks2rad(2880), kPi / 2, 1e-6);
    EXPECT_NEAR(scan.angleTicks2rad(-2880), -kPi / 2, 1e-6);
    // Half a turn could be pi or -pi. The result range includes -pi and excludes pi, so 5760 and
    // -5760 ticks give the same angle.
    EXPECT_FLOAT_EQ(scan.angleTicks2rad(5760), -kPi);
    EXPECT_FLOAT_EQ(scan.angleTicks2rad(-5760), -kPi);
    EXPECT_EQ(scan.rad2angleTicks(kPi / 2), 2880);
    EXPECT_EQ(scan.rad2angleTicks(-kPi / 2), -2880);
    // The way back folds alike: pi would be 5760 ticks and is brought to -5760.
    EXPECT_EQ(scan.rad2angleTicks(kPi), -5760);
    EXPECT_EQ(scan.rad2angleTicks(0.0f), 0);

    const ZEL3Scan none = withTicks(0);
    // Zero ticks per rotation leave no scale. The angle can express that as NaN; the integer tick
    // count can't and becomes 0.
    EXPECT_TRUE(std::isnan(none.angleTicks2rad(100)));
    EXPECT_EQ(none.rad2angleTicks(1.0f), 0);
    EXPECT_FLOAT_EQ(ZEL3Scan::cm2Meter(INT16(-250)), -2.5f);
    // The unsigned overload must not go through INT16, where 65535 would turn into -1 and give
    // -0.01 m.
    EXPECT_FLOAT_EQ(ZEL3Scan::cm2Meter(UINT16(65535)), 655.35f);
}

// The conversion takes no division where the whole turns are known; every
// tick of every scan must still give the bits of the modulo formula.
TEST(ZEL3ScanTest, TicksToRadiansMatchTheModuloFormulaForEveryTick)
{
    const float twoPi = 2.0f * PI;
    // The odd and tiny values make the tick range span many turns, up to 32768 at one tick per
    // rotation, and 0 covers the NaN result.
    for (const UINT16 perRotation : {UINT16(11520), UINT16(5760), UINT16(23040), UINT16(4096), UINT16(1000),
                                     UINT16(7), UINT16(3), UINT16(2), UINT16(1), UINT16(65535), UINT16(0)}) {
        SCOPED_TRACE(::testing::Message() << perRotation << " ticks per rotation");
        const ZEL3Scan scan = withTicks(perRotation);
        std::size_t mismatches = 0;
        // The counter is an int because an INT16 can't exceed 32767, so the loop condition would
        // stay true.
        for (int t = -32768; t <= 32767; ++t) {
            const INT16 ticks = static_cast<INT16>(t);
            const float a = modulo(2.0f * static_cast<float>(ticks) * PI / static_cast<float>(perRotation), twoPi);
            // Angles from PI upwards move down one full turn, which puts PI itself at -PI.
            const float want = a >= PI ? a - twoPi : a;
            const float got = scan.angleTicks2rad(ticks);
            // Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal. NaN needs its
            // own test, since it has many bit patterns and is unequal even to itself.
            const bool same = std::isnan(want) ? std::isnan(got)
                                               : std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want);
            // Matches never reach the increment. The first five mismatches are printed and later
            // ones only counted, so a broken formula doesn't fill the log with up to 65536 lines
            // per resolution.
            if (!same && mismatches++ < 5) {
                ADD_FAILURE() << ticks << " ticks give " << got << " instead of " << want;
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(ZEL3ScanTest, FlagMappings)
{
    struct PointCase {
        UINT8 native;
        UINT16 generic;
    };
    // The single bits show where each one goes: 0x01 to 0x1000, 0x04 to 0x0001, 0x08 to 0x0002. In
    // 0x1F the bits 0x02 and 0x10 together supply the remaining 0x0014. The upper three bits,
    // 0xE0, have no generic counterpart and are dropped.
    for (const PointCase& c : {PointCase{0x1F, 0x1017}, PointCase{0xE0, 0}, PointCase{0x01, 0x1000},
                               PointCase{0x04, 0x0001}, PointCase{0x08, 0x0002}}) {
        ZEL3ScanPoint p;
        p.setFlags(c.native);
        EXPECT_EQ(p.getGenericPointFlags(), c.generic) << int(c.native);
    }
    struct ScanCase {
        UINT16 native;
        UINT32 generic;
    };
    // Native bit 0x0004 sets two generic bits, 0x0004 and 0x0002, which is why 0x0505 becomes
    // 0x507. Bit 0x0002 alone sets no other, and 0x0800 is dropped.
    for (const ScanCase& c : {ScanCase{0x0004, 0x006}, ScanCase{0x0505, 0x507}, ScanCase{0x0800, 0},
                              ScanCase{0x0102, 0x102}}) {
        ZEL3Scan scan;
        scan.setFlags(c.native);
        EXPECT_EQ(scan.getGenericScanFlags(), c.generic) << c.native;
    }
    ZEL3Scan scan;
    scan.setFlags(0x0101);
    // Setting and clearing may touch only bit 0x0400; the bits 0x0101 set before have to stay.
    scan.setRearMirrorSide(true);
    EXPECT_EQ(scan.getFlags(), 0x0501);
    scan.setRearMirrorSide(false);
    EXPECT_EQ(scan.getFlags(), 0x0101);
}

TEST(ZEL3ScanTest, LayerAndEchoNibbles)
{
    ZEL3ScanPoint p;
    p.setLayerAndEcho(0x21);
    EXPECT_EQ(p.getLayerNum(), 1);
    EXPECT_EQ(p.getEchoNum(), 2);
    // Only the low nibble of the argument counts: 0x13 stores echo 3 and leaves layer 1, giving
    // 0x31. Likewise 0xFE below stores layer 14 and leaves echo 3.
    p.setEchoNum(0x13);
    EXPECT_EQ(p.getLayerAndEcho(), 0x31);
    p.setLayerNum(0xFE);
    EXPECT_EQ(p.getLayerAndEcho(), 0x3E);
}

TEST(ZEL3ScanTest, DamagedBodiesFailCleanly)
{
    // 4500 points (0x1194) in the count field.
    std::string tooMany = kHeaderBytes;
    // The search text is the count 1 followed by the zero mounting angles, so it hits the count
    // field. Five characters are two hex bytes and the space between them.
    tooMany.replace(tooMany.find("01 00 00 00 00 00"), 5, "94 11");
    // Two points announced, one there.
    std::string cut = kHeaderBytes;
    cut.replace(cut.find("01 00 00 00 00 00"), 5, "02 00");

    struct Case {
        const char* what;
        std::string body;
        UINT32 headerSize;
    };
    // Each number is the body size announced to read(). Twenty characters of hex are 7 bytes; 54
    // is the header plus one point. In the last case the count sits at byte 28, hence at character
    // 28 * 3 = 84.
    const std::vector<Case> cases = {
        {"body shorter than the scan header", kHeaderBytes.substr(0, 20), 7},
        {"4500 points", tooMany + " " + kPointBytes, 54},
        {"points beyond the header's size", cut + " " + kPointBytes, 54},
        {"count 0xFFFF", kHeaderBytes.substr(0, 84) + "FF FF" + kHeaderBytes.substr(89), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        const std::vector<UINT8> bytes = fromHex(c.body);
        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        ZEL3Scan scan;
        scan.read(is, UmboDataHeader(0, c.headerSize, 0, kType));
        EXPECT_TRUE(is.fail());
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
        // A body refused on its sizes must not leave the announced number of points behind.
        EXPECT_EQ(scan.getNumberOfPoints(), 0);
    }

    // A stream that ends inside the points stops the loop; the rest stay zero.
    const std::vector<UINT8> bytes = fromHex(cut + " " + kPointBytes);
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    ZEL3Scan scan;
    // The same 54 bytes as in the third case, but now 64 are announced, which agrees with two
    // points. The size check therefore passes and the shortage only shows while the points are
    // read.
    scan.read(is, UmboDataHeader(0, 64, 0, kType));
    EXPECT_TRUE(is.fail());
    ASSERT_EQ(scan.getNumberOfPoints(), 2);
    EXPECT_EQ(scan.getPoint(0).getSegmentId(), 7);
    EXPECT_EQ(scan.getPoint(1), ZEL3ScanPoint());

    // A scan too large for the format is not written.
    TraceCapture trace;
    ZEL3Scan big;
    big.setNumberOfPoints(4500);
    std::ostringstream os;
    big.write(os);
    EXPECT_TRUE(os.fail());
    // The refusal has to come before the first byte goes out, or a reader would find a header
    // without its points.
    EXPECT_TRUE(os.str().empty());
    EXPECT_TRUE(trace.contains("Error\t"));
}

// A stream that ends after some points, or inside a point, keeps every
// whole point before its end, and the rest are zero.
TEST(ZEL3ScanTest, AStreamEndingInsideThePointsKeepsEveryWholePoint)
{
    constexpr UINT16 kAnnounced = 300;
    std::string header = kHeaderBytes;
    header.replace(header.find("01 00 00 00 00 00"), 5, "2C 01");
    std::vector<UINT8> body = fromHex(header);
    for (UINT16 i = 0; i < kAnnounced; ++i) {
        const std::vector<UINT8> point = fromHex(kPointBytes);
        body.insert(body.end(), point.begin(), point.end());
        // The number wraps after 255, so point 256 carries 0 again.
        body.back() = static_cast<UINT8>(i); // the spare byte numbers the points
    }
    const UINT32 bodySize = static_cast<UINT32>(body.size());
    struct Case {
        std::size_t pointBytes;
        UINT16 wholePoints;
    };
    // The cuts fall both between points and inside one: 1285 bytes are 128 whole points and 5
    // bytes over, 2567 are 256 and 7 over.
    for (const Case& c : {Case{0, 0}, Case{5, 0}, Case{1280, 128}, Case{1285, 128}, Case{2567, 256},
                          Case{2990, 299}}) {
        SCOPED_TRACE(::testing::Message() << c.pointBytes << " bytes of points");
        const std::string bytes(body.begin(), body.begin() + 44 + static_cast<std::ptrdiff_t>(c.pointBytes));
        // A fresh scan, and one that holds every point of a whole body read
        // before: none of those may show through.
        ZEL3Scan reused;
        std::istringstream whole(std::string(body.begin(), body.end()));
        reused.read(whole, UmboDataHeader(0, bodySize, 0, kType));
        ASSERT_FALSE(whole.fail());
        // The loop variable is a copy, since read() changes the scan and the elements of the list
        // are const.
        for (ZEL3Scan scan : {ZEL3Scan(), reused}) {
            std::istringstream is(bytes);
            scan.read(is, UmboDataHeader(0, bodySize, 0, kType));
            EXPECT_TRUE(is.fail());
            // The count stays at the announced 300 even when the stream ends early, so callers
            // must look at the stream state to notice the loss.
            ASSERT_EQ(scan.getNumberOfPoints(), kAnnounced);
            for (UINT16 i = 0; i < kAnnounced; ++i) {
                if (i < c.wholePoints) {
                    ASSERT_EQ(scan.getPoint(i).getSpare(), static_cast<UINT8>(i)) << i;
                    ASSERT_EQ(scan.getPoint(i).getSegmentId(), 7) << i;
                } else {
                    ASSERT_EQ(scan.getPoint(i), ZEL3ScanPoint()) << i;
                }
            }
        }
    }
    // All of them.
    ZEL3Scan scan;
    ASSERT_TRUE(streamRead(scan, body, kType));
    EXPECT_EQ(scan.getPoint(kAnnounced - 1).getSpare(), static_cast<UINT8>(kAnnounced - 1));
}

TEST(ZEL3ScanTest, ConvertsIntoAScan)
{
    ZEL3Scan raw;
    ASSERT_TRUE(streamRead(raw, fromHex(kHeaderBytes + " " + kPointBytes), kType));
    ZEL3ScanPoint second;
    second.setLayerNum(3);
    second.setEchoNum(0);
    second.setFlags(0x04);
    // -5760 of 11520 ticks is -pi, so this point lies on the negative x axis, 5 m out.
    second.setHAngleTicks(-5760);
    second.setRadialDistCm(500);
    second.setSegmentId(0xFF);
    raw.addPoint(second);

    Scan scan;
    raw.toScan(scan, 4, Laserscanner::TypeUmboZEL3);
    EXPECT_EQ(scan.getScanNumber(), 0x0102);
    EXPECT_EQ(scan.getFlags(), 0x507u);
    const ptime start(boost::gregorian::date(2000, 1, 1));
    EXPECT_EQ(scan.getStartTimestamp().equivalentUTC(), start);
    EXPECT_EQ(scan.getEndTimestamp().equivalentUTC(), start + boost::posix_time::milliseconds(500));

    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos().front();
    EXPECT_EQ(info.getDeviceID(), 4);
    EXPECT_EQ(info.getScannerType(), Laserscanner::TypeUmboZEL3);
    EXPECT_EQ(info.getScanNumber(), 0x0102);
    // The third header word 0x0506 fills the upper 16 bits and the status word 0x0304 the lower
    // ones.
    EXPECT_EQ(info.getScannerStatus(), 0x05060304u);
    EXPECT_EQ(info.getScanFlags(), 0x507u);
    EXPECT_NEAR(info.getStartAngle(), kPi / 2, 1e-6);
    EXPECT_NEAR(info.getEndAngle(), -kPi / 2, 1e-6);
    EXPECT_EQ(info.getStartTimestamp(), start);
    EXPECT_FLOAT_EQ(info.getMountingPosition().getX(), 1.5f);
    EXPECT_FLOAT_EQ(info.getMountingPosition().getY(), -0.2f);
    EXPECT_FLOAT_EQ(info.getMountingPosition().getZ(), 0.5f);

    ASSERT_EQ(scan.getNumPoints(), 2u);
    const ScanPoint& p = scan[0];
    EXPECT_EQ(p.getChannel(), 1);
    EXPECT_EQ(p.getSubchannel(), 2);
    EXPECT_EQ(p.getDeviceID(), 4);
    EXPECT_EQ(p.getFlags(), 0x1017);
    EXPECT_EQ(p.getSegmentId(), 7);
    EXPECT_FLOAT_EQ(p.getEchoWidth(), 0.56f);
    EXPECT_FLOAT_EQ(p.getDist(), 12.34f);
    EXPECT_NEAR(p.getHAngle(), kPi / 2, 1e-6);
    // At a quarter turn the whole distance falls on y. The mounting offset of -0.2 m is not added:
    // it is only recorded in the ScannerInfo, and the points stay relative to the scanner.
    EXPECT_NEAR(p.getY(), 12.34f, 1e-4);
    const ScanPoint& q = scan[1];
    EXPECT_EQ(q.getChannel(), 3);
    EXPECT_EQ(q.getSubchannel(), 0);
    EXPECT_EQ(q.getFlags(), ScanPoint::FlagGround);
    EXPECT_FLOAT_EQ(q.getHAngle(), -kPi);
    EXPECT_NEAR(q.getX(), -5.0f, 1e-4);
    EXPECT_EQ(q.getSegmentId(), 0xFF);
}

/*
 * Checks the scan point: its two views of a position, its byte forms, its flags, equality and
 * text. The point holds x, y, z next to distance and angles, with a mark that tells whether the
 * polar side still fits; its polar getters throw while it does not. Versions 1 to 3 are read and
 * written through a buffer or a stream and can also be read from a BodyReader, whereas version 31
 * is an export that can only be written, and only to a stream. samplePoint and kGolden belong
 * together: the golden bytes are that one point in the three readable versions.
 */
#include "research/data/ScanPoint.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const char* const kStaleDist = "ScanPoint::getDist(): Polar coordinates are not valid. Scan was stored or "
                               "transformed without update of polar coordinates.";
const char* const kStaleHAngle = "ScanPoint::getHAngle(): Polar coordinates are not valid. Scan was stored or "
                                 "transformed without update of polar coordinates.";
// Compared letter for letter when a read is given version 0, 4 or 31.
const char* const kBadVersion = "Invalid version field (!= 0x01) of ScanPointList.";

// x 1.5, y -2, z 0.25, echo width 0.5, device 3, channel 2, subchannel 1,
// 12 ms 345 us, flags 0x0421, segment 7, quality 9.
ScanPoint samplePoint()
{
    // The comments and bytes of kGolden are worked out from these values, so a change here needs
    // new golden bytes. 12345 us splits into 12 ms (0C) and 345 us (01 59).
    ScanPoint p;
    p.setCartesian(1.5f, -2.0f, 0.25f, true);
    p.setEchoWidth(0.5f);
    p.setDeviceID(3);
    p.setChannel(2);
    p.setSubchannel(1);
    p.setTimeOffset(boost::posix_time::microseconds(12345));
    p.setFlags(0x0421);
    p.setSegmentId(7);
    p.setMeasurementQuality(9);
    return p;
}

// The 0xEE filling makes a byte that write skips stand out in the comparison, and the pointer
// check proves that write advances by exactly getSerializedSize.
std::vector<UINT8> writeBuffer(const ScanPoint& p, UINT32 version)
{
    std::vector<UINT8> bytes(ScanPoint::getSerializedSize(version), 0xEE);
    UINT8* out = bytes.data();
    p.write(out, version);
    EXPECT_EQ(out, bytes.data() + bytes.size());
    return bytes;
}

// Also serves the export tests, since version 31 is refused by the buffer form of write.
std::string writeStream(const ScanPoint& p, UINT32 version)
{
    std::ostringstream os;
    p.write(os, version);
    return os.str();
}

struct GoldenCase
{
    UINT32 version;
    const char* hex;
};

// The entries are 16, 26 and 28 bytes long. Their order matters: other tests pick version 1, 2 and
// 3 by index 0, 1 and 2.
const GoldenCase kGolden[] = {
    // compressed centimetres: 150, -200, 25, 50
    {1, "00 96 FF 38 00 19 00 32 03 02 01 0C 01 59 04 21"},
    {2, "3F C0 00 00 C0 00 00 00 3E 80 00 00 3F 00 00 00 03 02 01 0C 01 59 04 21 00 07"},
    // quality 09, offset 12345 us as one u32
    {3, "3F C0 00 00 C0 00 00 00 3E 80 00 00 3F 00 00 00 03 02 01 09 00 00 30 39 04 21 00 07"},
};

} // namespace

TEST(ScanPointTest, DefaultPointHasNaNCoordinatesAndAValidPolarView)
{
    ScanPoint p;
    EXPECT_TRUE(std::isnan(p.getX()) && std::isnan(p.getY()) && std::isnan(p.getZ()));
    // Valid here means in step with x, y, z. The angle and distance are NaN like the coordinates,
    // so the getters return NaN and do not throw.
    EXPECT_TRUE(p.isPolarValid());
    EXPECT_TRUE(std::isnan(p.getHAngle()));
    EXPECT_TRUE(std::isnan(p.getDist()));
    EXPECT_EQ(p.getEchoWidth(), 0.0f);
    EXPECT_EQ(p.getSegmentId(), 0xFFFF);
    EXPECT_EQ(p.getImageColumn(), -1);
    EXPECT_EQ(p.getImageRow(), 0);
    EXPECT_FALSE(p.isColorSet());
    EXPECT_EQ(p.getColor(), RGBColor(0, 0, 0));

    ScanPoint used = samplePoint();
    used.setColor(RGBColor(1, 2, 3));
    used.setImagePosition(4, 5);
    // Leaves the polar view stale on purpose, so that clear also has to restore its validity.
    used.setCartesian(1, 2, 3, false);
    used.clear();
    EXPECT_TRUE(std::isnan(used.getX()));
    EXPECT_TRUE(used.isPolarValid());
    EXPECT_FALSE(used.isColorSet());
    EXPECT_EQ(used.getSegmentId(), 0xFFFF);
    EXPECT_EQ(used.getImageColumn(), -1);
    EXPECT_EQ(used.getFlags(), 0);
    EXPECT_EQ(used.getTimeOffsetTotalMicroseconds(), 0u);
}

TEST(ScanPointTest, StalePolarViewThrowsWithItsText)
{
    ScanPoint p;
    p.setCartesian(1, 1, 0, false);
    EXPECT_FALSE(p.isPolarValid());
    try {
        p.getDist();
        // Reached only if getDist returns; without it a missing exception would pass unnoticed.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kStaleDist);
    }
    try {
        p.getHAngle();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kStaleHAngle);
    }
    EXPECT_THROW(p.getVAngle(), std::runtime_error);
    EXPECT_EQ(p.getX(), 1.0f);
    // Geometry works on x, y, z alone.
    ScanPoint q;
    q.setCartesian(4, 5, 0, false);
    // The overloads that take a second point do not need the polar view. From (1, 1, 0) to (4, 5,
    // 0) the differences are 3 and 4, so the distance is 5, and with equal z it is the same in 2D.
    EXPECT_FLOAT_EQ(p.getDist(q), 5.0f);
    EXPECT_FLOAT_EQ(p.getDist2D(q), 5.0f);
    EXPECT_FLOAT_EQ(ScanPoint::getDistanceBetweenScanpoints(p, q), 5.0f);
}

TEST(ScanPointTest, PolarAndCartesianViewsFollowEachOther)
{
    ScanPoint p;
    p.setCartesian(3, 4, 0, true);
    EXPECT_FLOAT_EQ(p.getDist(), 5.0f);
    EXPECT_FLOAT_EQ(p.getHAngle(), std::atan2(4.0f, 3.0f));
    EXPECT_FLOAT_EQ(p.getVAngle(), 0.0f);

    p.setCartesian(0, 0, -1, true);
    EXPECT_FLOAT_EQ(p.getVAngle(), PI / 2); // below the plane is positive

    // Horizontal angles are kept from -pi up to but not including pi, so an input of exactly pi is
    // stored as -pi, the same direction.
    p.setPolar(2, PI, 0);
    EXPECT_EQ(p.getHAngle(), -PI);
    EXPECT_NEAR(p.getX(), -2.0f, 1e-6);
    EXPECT_NEAR(p.getY(), 0.0f, 1e-6);

    p.setPolar(10, 0.5f, 0.1f);
    // The minus sign follows from positive vertical angles pointing down: 0.1 rad at 10 m gives z
    // of about -1.0 and about 9.95 m in the plane.
    EXPECT_NEAR(p.getZ(), -10 * std::sin(0.1f), 1e-5);
    EXPECT_NEAR(std::hypot(p.getX(), p.getY()), 10 * std::cos(0.1f), 1e-5);

    // A Cartesian offset always brings the polar view up to date ...
    p.setCartesian(1, 0, 0, false);
    // The point moves from (1, 0, 0) to (3, 4, 0), hence the distance of 5 below.
    p.addCartesianOffset(2, 4, 0);
    EXPECT_TRUE(p.isPolarValid());
    EXPECT_FLOAT_EQ(p.getDist(), 5.0f);
    // ... a polar offset leaves its validity as it was.
    p.addPolarOffset(1, PI, 0);
    EXPECT_FLOAT_EQ(p.getDist(), 6.0f);
    EXPECT_NEAR(p.getX(), -3.6f, 1e-5);
    EXPECT_NEAR(p.getY(), -4.8f, 1e-5);
    p.setCartesian(1, 0, 0, false);
    // The view was stale before the offset, so it has to be stale afterwards as well.
    p.addPolarOffset(1, 0, 0);
    EXPECT_FALSE(p.isPolarValid());
}

// The scanners' fast path sets points of known directions without their
// trigonometry again: every field must match setPolar to the bit, also the
// sign of z and angles on or beyond +-pi.
TEST(ScanPointTest, PointsInThePlaneMatchSetPolarToTheBit)
{
    // Compares representations, because == takes 0.0f and -0.0f as equal and would miss a wrong
    // sign of zero.
    const auto bits = [](float f) {
        std::uint32_t u = 0;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    const auto expectSame = [&](const ScanPoint& fast, const ScanPoint& slow) {
        EXPECT_EQ(bits(fast.getX()), bits(slow.getX()));
        EXPECT_EQ(bits(fast.getY()), bits(slow.getY()));
        EXPECT_EQ(bits(fast.getZ()), bits(slow.getZ()));
        EXPECT_EQ(bits(fast.getDist()), bits(slow.getDist()));
        EXPECT_EQ(bits(fast.getHAngle()), bits(slow.getHAngle()));
        EXPECT_EQ(bits(fast.getVAngle()), bits(slow.getVAngle()));
        EXPECT_TRUE(fast.isPolarValid());
    };
    // 3.5 and -7 lie beyond half a turn, so Direction::of has to bring them into range exactly as
    // setPolar does. The negative and the huge distance check that neither path treats such
    // lengths differently.
    const float angles[] = {0.0f, -0.0f, 0.25f, -2.3561945f, PI, -PI, 3.5f, -7.0f, 1e-30f};
    const float distances[] = {0.0f, 0.016f, 12.345f, 65.519f, -1.0f, 1e30f};
    for (const float angle : angles) {
        for (const float distance : distances) {
            SCOPED_TRACE(::testing::Message() << "angle " << angle << ", distance " << distance);
            ScanPoint slow;
            slow.setPolar(distance, angle, 0.0f);
            ScanPoint fast;
            // The direction holds the angle's share of the work; the distance is all that changes
            // from point to point.
            fast.setPolarInPlane(distance, ScanPoint::Direction::of(angle));
            expectSame(fast, slow);
        }
    }
}

// Points that share their directions take them made once: every field
// must match setPolar to the bit, out of the plane too, for vertical angles
// of either zero and on or beyond +-pi.
TEST(ScanPointTest, PointsOfKnownDirectionsMatchSetPolarToTheBit)
{
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    const float hAngles[] = {0.0f, -0.0f, 0.25f, -2.3561945f, PI, -PI, 3.5f, -7.0f, 1e-30f};
    const float vAngles[] = {0.0f, -0.0f, 0.0139626f, -0.0279253f, -6.4e-5f, PI, -PI, 4.0f, 1e-30f};
    const float distances[] = {0.0f, 0.016f, 12.345f, 655.35f, -1.0f, 1e30f};
    std::size_t mismatches = 0;
    for (const float h : hAngles) {
        // Each direction is made once and used for many points, so this also shows that setPolar
        // leaves it unchanged.
        const ScanPoint::Direction hd = ScanPoint::Direction::of(h);
        for (const float v : vAngles) {
            const ScanPoint::Direction vd = ScanPoint::Direction::of(v);
            for (const float distance : distances) {
                ScanPoint slow;
                slow.setPolar(distance, h, v);
                ScanPoint fast;
                fast.setPolar(distance, hd, vd);
                // One combined result for each of the 9 x 9 x 6 = 486 combinations; a mismatch is
                // reported with its three inputs, and the run goes on to show the others.
                const bool same = fast.isPolarValid() && bits(fast.getX()) == bits(slow.getX()) &&
                                  bits(fast.getY()) == bits(slow.getY()) && bits(fast.getZ()) == bits(slow.getZ()) &&
                                  bits(fast.getDist()) == bits(slow.getDist()) &&
                                  bits(fast.getHAngle()) == bits(slow.getHAngle()) &&
                                  bits(fast.getVAngle()) == bits(slow.getVAngle());
                if (!same) {
                    ++mismatches;
                    ADD_FAILURE() << "h " << h << ", v " << v << ", distance " << distance << ": " << fast
                                  << " instead of " << slow;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(ScanPointTest, TimeOffsetIsSplitAndClamped)
{
    ScanPoint p;
    // The offset is kept as whole milliseconds up to 255 plus the remaining microseconds, so
    // 255500 us becomes 255 and 500.
    p.setTimeOffset(boost::posix_time::microseconds(255500));
    EXPECT_EQ(p.getTimeOffsetMilliseconds(), 255);
    EXPECT_EQ(p.getTimeOffsetMicroseconds(), 500);

    p.setTimeOffset(boost::posix_time::milliseconds(300));
    // 300 ms do not fit, and both parts go to their maximum: 255 ms and 999 us, together 255999
    // us. Clamping the milliseconds alone would give 255000.
    EXPECT_EQ(p.getTimeOffsetMilliseconds(), 255);
    EXPECT_EQ(p.getTimeOffsetMicroseconds(), 999);
    EXPECT_EQ(p.getTimeOffset(), boost::posix_time::microseconds(255999));
    // The current form carries the offset as one u32 at offset 20.
    const std::vector<UINT8> bytes = writeBuffer(p, 3);
    EXPECT_EQ(toHex(std::vector<UINT8>(bytes.begin() + 20, bytes.begin() + 24)), "00 03 E7 FF");

    // Negative and unset offsets are caller errors and change nothing.
    testsupport::TraceCapture trace;
    EXPECT_THROW(p.setTimeOffset(boost::posix_time::microseconds(-1)), std::invalid_argument);
    EXPECT_THROW(p.setTimeOffset(boost::posix_time::time_duration(boost::posix_time::not_a_date_time)),
                 std::invalid_argument);
    // Still the clamped value from above, so neither refused call has touched the offset.
    EXPECT_EQ(p.getTimeOffsetTotalMicroseconds(), 255999u);
}

TEST(ScanPointTest, GoldenBytesOfEachFormWriteAndReadBack)
{
    const ScanPoint source = samplePoint();
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.version);
        const std::vector<UINT8> golden = fromHex(c.hex);
        ASSERT_EQ(golden.size(), ScanPoint::getSerializedSize(c.version));
        EXPECT_EQ(toHex(writeBuffer(source, c.version)), toHex(golden));
        EXPECT_EQ(toHex(writeStream(source, c.version)), toHex(golden));

        // The three readers get the same bytes and must end up with the same point. Each one also
        // has to use up the record and no more, as records follow one another without a separator.
        ScanPoint fromBuffer;
        const UINT8* p = golden.data();
        fromBuffer.read(p, c.version);
        EXPECT_EQ(p, golden.data() + golden.size());

        ScanPoint fromReader;
        BodyReader in(golden);
        fromReader.read(in, c.version);
        EXPECT_TRUE(in.atEnd());

        ScanPoint fromStream;
        std::istringstream is(std::string(golden.begin(), golden.end()));
        fromStream.read(is, c.version);
        // The stream holds exactly one record, so a read past its end would set the fail bit.
        EXPECT_TRUE(is.good());

        for (const ScanPoint* r : {&fromBuffer, &fromReader, &fromStream}) {
            // Equality is exact for the coordinates, so the 150 cm of version 1 must decode to
            // 1.5f itself. It leaves out echo width, flags and time offset, which is why these are
            // compared one by one.
            EXPECT_EQ(*r, source);
            EXPECT_FLOAT_EQ(r->getX(), 1.5f);
            EXPECT_FLOAT_EQ(r->getY(), -2.0f);
            EXPECT_FLOAT_EQ(r->getZ(), 0.25f);
            EXPECT_FLOAT_EQ(r->getEchoWidth(), 0.5f);
            EXPECT_EQ(r->getFlags(), 0x0421);
            EXPECT_EQ(r->getTimeOffsetTotalMicroseconds(), 12345u);
            // Every point from the wire has a valid polar view.
            EXPECT_TRUE(r->isPolarValid());
            EXPECT_FLOAT_EQ(r->getDist(), std::sqrt(1.5f * 1.5f + 4.0f + 0.0625f));
            // A field that a version lacks stays at the default of the fresh point: version 1 has
            // no segment, and only version 3 has the quality.
            EXPECT_EQ(r->getSegmentId(), c.version == 1 ? 0xFFFF : 7);
            EXPECT_EQ(r->getMeasurementQuality(), c.version == 3 ? 9 : 0);
        }
    }
}

TEST(ScanPointTest, ReadingKeepsTheFieldsAFormDoesNotCarry)
{
    ScanPoint target;
    target.setSegmentId(42);
    target.setMeasurementQuality(77);
    target.setColor(RGBColor(9, 8, 7));
    const std::vector<UINT8> v1 = fromHex(kGolden[0].hex);
    const UINT8* p = v1.data();
    // The same point is read into repeatedly, so a field that the version does not carry keeps its
    // earlier value. Version 1 must leave segment, quality and colour alone.
    target.read(p, 1);
    EXPECT_EQ(target.getSegmentId(), 42);
    EXPECT_EQ(target.getMeasurementQuality(), 77);
    EXPECT_TRUE(target.isColorSet());

    const std::vector<UINT8> v2 = fromHex(kGolden[1].hex);
    p = v2.data();
    // Version 2 brings the segment 7 but still no quality, so the 77 stays.
    target.read(p, 2);
    EXPECT_EQ(target.getSegmentId(), 7);
    EXPECT_EQ(target.getMeasurementQuality(), 77);

    // A version-3 offset beyond the two fields is clamped like setTimeOffset.
    std::vector<UINT8> v3 = fromHex(kGolden[2].hex);
    v3[20] = 0x00, v3[21] = 0x0F, v3[22] = 0x42, v3[23] = 0x40; // 1,000,000 us
    p = v3.data();
    target.read(p, 3);
    EXPECT_EQ(target.getTimeOffsetMilliseconds(), 255);
    EXPECT_EQ(target.getTimeOffsetMicroseconds(), 999);
}

TEST(ScanPointTest, CompressedFormCodesForInfinityNaNAndFarDistances)
{
    struct Case
    {
        const char* code;
        float meters;
    };
    // Values are signed 16-bit, in centimetres when near: FF FF is -1, or -0.01 m. 150 m is coded
    // as (150 + 900) x 10 = 10500 = 0x2904 and not as 15000. Three codes at the ends of the range
    // are reserved for the infinities and NaN.
    const Case cases[] = {
        {"7F FF", kInf},
        {"80 01", -kInf},
        {"80 00", NaN},
        {"29 04", 150.0f},  // (150 + 900) x 10
        {"D6 FC", -150.0f}, // (-150 - 900) x 10
        {"FF FF", -0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The code becomes x, and 14 zero bytes fill up the 16-byte record.
        std::vector<UINT8> bytes = fromHex(std::string(c.code) + " 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
        ScanPoint p;
        const UINT8* in = bytes.data();
        p.read(in, 1);
        // NaN is not equal to itself, and the difference of two infinities is NaN, so neither can
        // go through EXPECT_NEAR.
        if (std::isnan(c.meters)) {
            EXPECT_TRUE(std::isnan(p.getX()));
        } else if (std::isinf(c.meters)) {
            EXPECT_EQ(p.getX(), c.meters);
        } else {
            EXPECT_NEAR(p.getX(), c.meters, 1e-4);
        }
        ScanPoint w;
        w.setCartesian(c.meters, 0, 0, true);
        // The first five characters are the two bytes of x, so each code is checked in both
        // directions.
        EXPECT_EQ(toHex(writeBuffer(w, 1)).substr(0, 5), c.code);
    }
}

TEST(ScanPointTest, ExportFormGoldenBytes)
{
    struct Case
    {
        float hAngle;
        const char* ticks;
    };
    // The export turns the angle into a = pi/2 - hAngle and scales it by k = 5760/pi ticks per
    // radian. For -3 rad, a is 4.5708 and gives 8380. If a is zero or negative, 11519 is added:
    // for 3 rad, a is -1.4292, and -2620.3 + 11519 rounds to 8899.
    const Case cases[] = {
        {0.0f, "0B 40"},      // a = pi/2: 2880
        {PI / 2, "2C FF"},    // a = 0: the 11519 branch
        {-PI / 2, "16 80"},   // a = pi: 5760
        {3.0f, "22 C3"},      // a < 0: round(a k + 11519) = 8899
        {-3.0f, "20 BC"},     // 8380
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hAngle);
        ScanPoint p;
        p.setPolar(12.34f, c.hAngle, 0);
        p.setEchoWidth(0.5f);
        p.setDeviceID(3);
        p.setChannel(2);
        p.setSubchannel(1);
        // Distance and echo width are centimetres here: 12.34 m is 1234 = 0x04D2 and 0.5 m is 50 =
        // 0x32. Fourteen zero bytes end the 24-byte record.
        EXPECT_EQ(toHex(writeStream(p, 31)), "03 00 02 01 " + std::string(c.ticks) +
                                                  " 04 D2 00 32 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    }
}

TEST(ScanPointTest, ExportClampsLengthsTheFieldCannotHold)
{
    struct Case
    {
        float distance;
        float echoWidth;
        const char* bytes; // distance, echo width
        bool traced;
    };
    // Lengths are unsigned 16-bit centimetres, so 65535 is the limit. 700 m would be 70000 and is
    // clamped with a warning, whereas 655.349 m rounds to 65535 and passes without one. NaN and
    // negative lengths become 0.
    const Case cases[] = {
        {NaN, 0.0f, "00 00 00 00", true},
        {700.0f, 0.1f, "FF FF 00 0A", true},
        {655.35f, -1.0f, "FF FF 00 00", true}, // only the echo width is out of range
        {kInf, NaN, "FF FF 00 00", true},
        {655.349f, 0.0f, "FF FF 00 00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        testsupport::TraceCapture trace;
        ScanPoint p;
        p.setPolar(c.distance, 0.0f, 0.0f);
        p.setEchoWidth(c.echoWidth);
        const std::string bytes = toHex(writeStream(p, 31));
        // Three characters per byte put byte 6 at position 18, and 11 characters cover the four
        // bytes of both lengths.
        EXPECT_EQ(bytes.substr(18, 11), c.bytes);
        EXPECT_EQ(trace.contains("Warning\t"), c.traced) << trace.text();
    }
}

TEST(ScanPointTest, InvalidVersionsAreRefusedBeforeAnyByteMoves)
{
    // 32 bytes are more than the longest readable form needs, so a refusal cannot come from a lack
    // of input.
    const std::vector<UINT8> bytes(32, 0);
    // 31 is among them because the export form can be written to a stream but not read back.
    for (UINT32 version : {0u, 4u, 31u}) {
        SCOPED_TRACE(version);
        ScanPoint p;
        const UINT8* ptr = bytes.data();
        try {
            p.read(ptr, version);
            FAIL() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), kBadVersion);
        }
        EXPECT_EQ(ptr, bytes.data());
        BodyReader in(bytes);
        EXPECT_THROW(p.read(in, version), std::out_of_range);
        EXPECT_EQ(in.consumed(), 0u);
        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        EXPECT_THROW(p.read(is, version), std::out_of_range);
        EXPECT_EQ(is.tellg(), 0);
    }

    testsupport::TraceCapture trace;
    const ScanPoint p = samplePoint();
    for (UINT32 version : {0u, 4u, 31u}) {
        UINT8 buffer[32] = {};
        UINT8* out = buffer;
        // A wrong version is std::out_of_range when reading but std::invalid_argument when
        // writing.
        EXPECT_THROW(p.write(out, version), std::invalid_argument);
        EXPECT_EQ(out, buffer);
    }
    std::ostringstream os;
    EXPECT_THROW(p.write(os, 4), std::invalid_argument);
    EXPECT_TRUE(os.str().empty());
    // The export of a point without a horizontal angle is refused whole.
    ScanPoint noAngle;
    // Version 31 is valid for a stream, but the default point's angle is NaN and has no tick
    // value. The check must come before the output, or a partial record would be left in the
    // stream.
    EXPECT_THROW(noAngle.write(os, 31), std::invalid_argument);
    EXPECT_TRUE(os.str().empty());
}

TEST(ScanPointTest, ShortInputLeavesThePointUnchanged)
{
    const ScanPoint before = samplePoint();
    for (const GoldenCase& c : kGolden) {
        const std::vector<UINT8> golden = fromHex(c.hex);
        // Tries every length short of a full record, from nothing to one byte less, so a reader
        // that stores fields as they arrive is caught at whichever field it starts to change.
        for (std::size_t n = 0; n < golden.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "version " << c.version << ", " << n << " bytes");
            // Bytes that would decode to something else if read.
            std::string data(n, '\x7F');
            ScanPoint p = before;
            std::istringstream is(data);
            // A short stream is reported by its fail bit, while the BodyReader below throws; the
            // point must be intact in both cases.
            p.read(is, c.version);
            EXPECT_TRUE(is.fail());
            // Compares the version 3 bytes because == would overlook a change in flags, segment,
            // quality or time offset.
            EXPECT_EQ(toHex(writeBuffer(p, 3)), toHex(writeBuffer(before, 3)));

            BodyReader in(golden.data(), n);
            EXPECT_THROW(p.read(in, c.version), exception::TruncatedDataException);
            EXPECT_EQ(toHex(writeBuffer(p, 3)), toHex(writeBuffer(before, 3)));
        }
    }
}

TEST(ScanPointTest, EqualityComparesIdentityAndPositionOnly)
{
    const ScanPoint base = samplePoint();
    ScanPoint other = base;
    // None of the fields set here counts for equality, not even the flags.
    other.setFlags(0xFFFF);
    other.setSegmentId(1);
    other.setEchoWidth(9);
    other.setMeasurementQuality(1);
    other.setColor(RGBColor(1, 1, 1));
    other.setTimeOffset(boost::posix_time::milliseconds(1));
    EXPECT_EQ(other, base);

    ScanPoint nanA, nanB;
    // NaN in the same coordinate of both points counts as equal, unlike with a plain float
    // comparison, and the validity of the polar view is ignored.
    nanA.setCartesian(NaN, 1, 2, true);
    nanB.setCartesian(NaN, 1, 2, false);
    EXPECT_EQ(nanA, nanB);

    struct Change
    {
        const char* what;
        void (*apply)(ScanPoint&);
    };
    // Each change alone must make the points differ. The step to the next float above 1.5 shows
    // that there is no tolerance, and the last case that NaN does not equal a number.
    const Change changes[] = {
        {"device", [](ScanPoint& p) { p.setDeviceID(4); }},
        {"channel", [](ScanPoint& p) { p.setChannel(3); }},
        {"subchannel", [](ScanPoint& p) { p.setSubchannel(0); }},
        {"x by 1e-7", [](ScanPoint& p) { p.setCartesian(std::nextafter(1.5f, 2.0f), -2, 0.25f, true); }},
        {"z NaN", [](ScanPoint& p) { p.setCartesian(1.5f, -2, NaN, true); }},
    };
    for (const Change& c : changes) {
        ScanPoint changed = base;
        c.apply(changed);
        // Both operators are called, so one that does not mirror the other is noticed.
        EXPECT_NE(changed, base) << c.what;
        EXPECT_FALSE(changed == base) << c.what;
    }
}

TEST(ScanPointTest, FlagsAndValidity)
{
    ScanPoint p;
    p.setFlags(0xFFFF);
    EXPECT_FALSE(p.isValid());
    p.setValid();
    // setValid clears 0x0407 and leaves the other bits: 0xFFFF without 0x0407 is 0xFBF8. A point
    // can therefore be valid and still carry flags.
    EXPECT_EQ(p.getFlags(), 0xFBF8);
    EXPECT_TRUE(p.isValid());

    p.setFlags(0);
    p.setDirt(true);
    p.setReflector(true);
    p.setLeftCovered(true);
    p.setRightCovered(true);
    // Of these four flags only 0x0002 lies within the 0x0407 that setValid clears, and it is
    // enough to make the point invalid.
    EXPECT_EQ(p.getFlags(), 0x0322);
    EXPECT_TRUE(p.isDirt() && p.isReflector() && !p.isValid());
    p.setDirt(false);
    p.setRightCovered(false);
    // Clearing dirt and the right cover removes 0x0202 and must not disturb the other two flags.
    EXPECT_EQ(p.getFlags(), 0x0120);
    // Five bits are set, one for each of the five getters below.
    p.setFlags(0x1415);
    EXPECT_TRUE(p.isGround() && p.isRain() && p.isThresholdSwitching() && p.isBackground() && p.isTransparent());
}

TEST(ScanPointTest, TextForm)
{
    ScanPoint p;
    p.setCartesian(1.5f, -2.0f, 0.0f, true);
    p.setChannel(2);
    p.setSubchannel(0);
    p.setDeviceID(3);
    EXPECT_EQ(p.toString(), "[(1.5, -2, 0) channel 2 subch 0 devID 3]");
    // 65 is the character code of A, so a channel streamed as a raw byte would print a letter
    // instead of the number.
    p.setChannel(65);
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(), "[(1.5, -2, 0) channel 65 subch 0 devID 3]");
}

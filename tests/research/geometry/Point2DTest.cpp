/*
 * Checks a 2D point of two floats: tolerant equality, angles, rotation, polar forms, arithmetic,
 * conversions, and the two versions of its byte form. Version 2 stores plain floats and version 1
 * packs each coordinate into 16 bits, so the byte tests carry a separate value for what comes
 * back. Many checks rely on operator== and its tolerance; where that would hide a difference, the
 * coordinates are compared one by one. Failed reads must leave the point as it was.
 */
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"

#include "support/FakeScan.hpp"
#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(Point2DTest, EqualityHasToleranceAndTreatsNaNAsEqual)
{
    struct Case
    {
        Point2D a, b;
        bool equal;
    };
    // The tolerance lies just under 1e-6: a difference of 5e-7 is equal, 1e-6 is not. NaN matches
    // NaN only, not a number.
    const Case cases[] = {
        {{0, 0}, {5e-7f, 0}, true},
        {{1, kNaN}, {1, kNaN}, true},
        {{1, 2}, {1, 2.00001f}, false},
        {{kNaN, 0}, {0, 0}, false},
        {{0, 0}, {0, 1e-6f}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
        // Both orders are tried because a comparison with special NaN handling could easily turn
        // out one-sided.
        EXPECT_EQ(c.b == c.a, c.equal) << c.a << " vs " << c.b;
    }
}

TEST(Point2DTest, AnglesComeFromAtan2)
{
    EXPECT_EQ(Point2D(0, 0).angle(), 0.0f);
    EXPECT_FLOAT_EQ(Point2D(-1, 0).angle(), PI);
    EXPECT_FLOAT_EQ(Point2D(0, -1).angle(), -PI / 2);
    // angleTo is signed, with counterclockwise turns positive, so swapping the two points flips
    // the sign.
    EXPECT_FLOAT_EQ(Point2D(1, 0).angleTo(Point2D(0, 1)), PI / 2);
    EXPECT_FLOAT_EQ(Point2D(0, 1).angleTo(Point2D(1, 0)), -PI / 2);
    EXPECT_FLOAT_EQ(Point2D(2, 0).angleTo(Point2D(-1, -1)), -3 * PI / 4);
}

TEST(Point2DTest, RotationUsesSinglePrecisionSineAndCosine)
{
    const Point2D r = Point2D(1, 0).rotated(PI / 2);
    // float(pi/2) lies just above pi/2, so x is not exactly 0.
    EXPECT_NEAR(r.getX(), -4.37e-8f, 1e-10f);
    // operator== would accept this x as 0, so the tiny remainder is checked directly.
    EXPECT_NE(r.getX(), 0.0f);
    EXPECT_EQ(r.getY(), 1.0f);

    Point2D p(3, 4);
    p.rotate(PI);
    EXPECT_TRUE(p == Point2D(-3, -4)) << p;
}

TEST(Point2DTest, NormalizeLeavesZeroPointsAlone)
{
    Point2D zero(0, 0);
    zero.normalize();
    EXPECT_EQ(zero.getX(), 0.0f);
    EXPECT_EQ(zero.getY(), 0.0f);

    // Both coordinates are within the tolerance of 0, so the point counts as zero. Dividing by its
    // length would blow it up to about (0.71, -0.71).
    Point2D tiny(5e-7f, -5e-7f);
    tiny.normalize();
    EXPECT_EQ(tiny.getX(), 5e-7f);
    EXPECT_EQ(tiny.getY(), -5e-7f);

    const Point2D n = Point2D(3, 4).normalized();
    EXPECT_FLOAT_EQ(n.getX(), 0.6f);
    EXPECT_FLOAT_EQ(n.getY(), 0.8f);
}

TEST(Point2DTest, PolarFormsAndDistances)
{
    const Point2D p = Point2D::fromPolar(2, PI / 2);
    EXPECT_NEAR(p.getX(), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(p.getY(), 2.0f);
    float d = 0;
    float a = 0;
    // The results come back through the arguments, distance first and then angle.
    Point2D(-3, 4).toPolar(d, a);
    EXPECT_FLOAT_EQ(d, 5.0f);
    EXPECT_FLOAT_EQ(a, std::atan2(4.0f, -3.0f));

    EXPECT_FLOAT_EQ(Point2D(3, 4).dist(), 5.0f);
    EXPECT_FLOAT_EQ(Point2D(3, 4).getDist(), 5.0f);
    EXPECT_FLOAT_EQ(Point2D(1, 1).dist(Point2D(4, 5)), 5.0f);
    EXPECT_FLOAT_EQ(Point2D(1, 1).distSquare(Point2D(4, 5)), 25.0f);
}

TEST(Point2DTest, ConvertsFromScanPointsAnd3DPoints)
{
    const testsupport::FakeScanPoint sp(1.5f, -2.0f, 7.0f);
    const Point2D p(sp);
    EXPECT_EQ(p.getX(), 1.5f);
    EXPECT_EQ(p.getY(), -2.0f);
    // The differences are 3 and 4, so the distance is 5; the scan point's z of 7 plays no part.
    EXPECT_FLOAT_EQ(Point2D(4.5f, 2.0f).dist(sp), 5.0f);

    const Point3D p3 = Point2D(1, 2).toPoint3D();
    EXPECT_TRUE(p3 == Point3D(1, 2, 0));
    EXPECT_TRUE(Point2D(Point3D(0.1, 2, 3)) == Point2D(0.1f, 2));
}

TEST(Point2DTest, Operators)
{
    Point2D p(1, 2);
    // The value goes from (1, 2) to (2, 3), (1.5, 3) and (3, 6), and the division by 3 brings it
    // back to (1, 2).
    p += Point2D(1, 1);
    p -= Point2D(0.5f, 0);
    p *= 2;
    EXPECT_TRUE(p == Point2D(3, 6));
    p /= 3;
    EXPECT_TRUE(p == Point2D(1, 2));
    EXPECT_TRUE(Point2D(1, 2) + Point2D(3, 4) == Point2D(4, 6));
    EXPECT_TRUE(Point2D(1, 2) - Point2D(3, 4) == Point2D(-2, -2));
    EXPECT_TRUE(2.0f * Point2D(1, 2) == Point2D(2, 4));
    EXPECT_TRUE(Point2D(1, 2) * 0.0f == Point2D(0, 0));
    EXPECT_TRUE(Point2D(1, 2) / 2.0f == Point2D(0.5f, 1));
}

TEST(Point2DDeathTest, DivisionByZeroIsAProgrammingError)
{
    Point2D p(1, 2);
    // 1e-7 is not 0 but lies within the tolerance and is refused as well. The assertion exists in
    // debug builds only; with NDEBUG the macro just runs the statement.
    EXPECT_DEBUG_DEATH(p /= 1e-7f, "divisor != 0");
    EXPECT_DEBUG_DEATH((void)(p / 0.0f), "divisor != 0");
}

TEST(Point2DTest, TextForm)
{
    EXPECT_EQ(Point2D(1.5f, -2).toString(), "(1.5, -2)");
    std::ostringstream os;
    os.precision(2);
    // The operator keeps the precision set on the stream, so 1.234 is printed as 1.2.
    os << Point2D(1.234f, 5);
    EXPECT_EQ(os.str(), "(1.2, 5)");
}

struct ByteCase
{
    UINT32 version;
    Point2D point;
    const char* hex;
    // Differs from point where version 1 loses detail or range.
    Point2D readBack;
};

TEST(Point2DTest, ByteFormsOfBothVersions)
{
    // Version 1 counts centimetres up to 100 m: 1.5 m is 150, hex 0096, and -2 m is -200, hex
    // FF38. Above that come steps of 0.1 m: 1000 m is 10000 + 9000 = 19000, hex 4A38. 1.234 m is
    // cut to 123 cm and returns as 1.23. The end values 7FFF and 8001 stand for out of range and
    // are read back as infinities.
    const ByteCase cases[] = {
        {2, {1.5f, -2}, "3F C0 00 00 C0 00 00 00", {1.5f, -2}},
        {1, {1.5f, -2}, "00 96 FF 38", {1.5f, -2}},
        // decimetre steps above 100 m, saturated beyond 2376.6 m
        {1, {1000, 1.234f}, "4A 38 00 7B", {1000, 1.23f}},
        {1, {3000, -3000}, "7F FF 80 01", {kInf, -kInf}},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::vector<UINT8> golden = fromHex(c.hex);
        ASSERT_EQ(Point2D::getSerializedSize(c.version), golden.size());

        std::vector<UINT8> buf(golden.size());
        BYTE* w = buf.data();
        c.point.write(w, c.version);
        EXPECT_EQ(w, buf.data() + buf.size());
        EXPECT_EQ(toHex(buf), c.hex);

        Point2D r;
        const BYTE* p = golden.data();
        r.read(p, c.version);
        EXPECT_EQ(p, golden.data() + golden.size());
        // Exact comparison also works for infinity, where a difference would be NaN.
        EXPECT_EQ(r.getX(), c.readBack.getX());
        EXPECT_FLOAT_EQ(r.getY(), c.readBack.getY());

        std::stringstream ss;
        c.point.write(ss, c.version);
        EXPECT_EQ(toHex(ss.str()), c.hex);
        Point2D s;
        EXPECT_TRUE(s.read(ss, c.version));
        EXPECT_EQ(s.getX(), c.readBack.getX());
    }
}

TEST(Point2DTest, ShortReadsFailWithoutChangingThePoint)
{
    // The length is passed explicitly because the bytes contain zeros, which would end a C string
    // early. Seven bytes hold all of x but not y, and x must not be stored alone.
    std::istringstream is(std::string("\x3F\xC0\x00\x00\xC0\x00\x00", 7));
    Point2D p(7, 8);
    EXPECT_FALSE(p.read(is, 2));
    EXPECT_TRUE(p == Point2D(7, 8));

    const std::vector<UINT8> bytes = fromHex("00 96 FF");
    BodyReader in(bytes);
    EXPECT_THROW(p.read(in, 1), exception::TruncatedDataException);
    EXPECT_TRUE(p == Point2D(7, 8));
}

TEST(Point2DTest, UnknownVersionIsRefused)
{
    EXPECT_THROW(Point2D::getSerializedSize(3), exception::InvalidArgumentException);
    BYTE buf[8] = {};
    BYTE* w = buf;
    EXPECT_THROW(Point2D(1, 2).write(w, 0), exception::InvalidArgumentException);
    // The version is checked before anything is written, so the pointer has not moved.
    EXPECT_EQ(w, buf);
}

} // namespace

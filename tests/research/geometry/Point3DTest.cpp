/*
 * Checks the double and float forms of a 3D point: equality, vector arithmetic, rotations, the
 * intersection of a line with a plane, conversions and byte forms. The two differ in tolerance and
 * in their record: the double form starts with a version byte, the float form is just three
 * floats. Byte tests write once and read the result back through a pointer, a stream and a body
 * reader. Pointer and body reader report bad input by throwing, a stream read by returning false,
 * and the point keeps its old value.
 */
#include "research/geometry/Point3D.hpp"

#include "support/FakeScan.hpp"
#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kPointNaN = std::numeric_limits<double>::quiet_NaN();

// Stricter than operator==: the default tolerance is smaller, and a NaN coordinate fails here
// although operator== accepts two NaNs as equal.
void expectNear(const Point3D& actual, const Point3D& expected, double tol = 1e-12)
{
    EXPECT_NEAR(actual.getX(), expected.getX(), tol) << actual;
    EXPECT_NEAR(actual.getY(), expected.getY(), tol) << actual;
    EXPECT_NEAR(actual.getZ(), expected.getZ(), tol) << actual;
}

TEST(Point3DTest, EqualityUsesTheDoubleTolerance)
{
    // The tolerance lies between 5e-12 and 1e-10, far finer than that of the float types.
    EXPECT_TRUE(Point3D(1, 2, 3) == Point3D(1 + 5e-12, 2, 3));
    EXPECT_FALSE(Point3D(1, 2, 3) == Point3D(1 + 1e-10, 2, 3));
    EXPECT_TRUE(Point3D(kPointNaN, 2, 3) == Point3D(kPointNaN, 2, 3));
    EXPECT_FALSE(Point3D(kPointNaN, 2, 3) == Point3D(0, 2, 3));
}

TEST(Point3DTest, AngleBetweenVectors)
{
    const Point3D v(1, 2, 3);
    // For parallel vectors rounding can carry a computed cosine just past 1, where acos returns
    // NaN; such a result would fail this check and the next.
    EXPECT_NEAR(v.angle(v), 0.0, 1e-12);
    EXPECT_NEAR(v.angle(-1.0 * v), kPi, 1e-12);
    EXPECT_NEAR(Point3D(1, 0, 0).angle(Point3D(0, 0, 5)), kPi / 2, 1e-12);
    // The coordinate along the named axis is ignored: z = 1 does not change the angle around Z.
    EXPECT_DOUBLE_EQ(Point3D(0, 1, 1).getAngleAroundZ(), kPi / 2);
    EXPECT_DOUBLE_EQ(Point3D(1, 0, 1).getAngleAroundY(), kPi / 4);
    EXPECT_DOUBLE_EQ(Point3D(0, -1, 0).getAngleAroundX(), kPi);
}

TEST(Point3DTest, ProductsAndDistances)
{
    expectNear(Point3D::vectorProduct(Point3D(1, 0, 0), Point3D(0, 1, 0)), Point3D(0, 0, 1));
    // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
    expectNear(Point3D::vectorProduct(Point3D(1, 2, 3), Point3D(4, 5, 6)), Point3D(-3, 6, -3));
    EXPECT_DOUBLE_EQ(Point3D(1, 2, 3) * Point3D(4, 5, 6), 32.0);
    EXPECT_DOUBLE_EQ(Point3D(1, 2, 3).scalarProduct(Point3D(4, 5, 6)), 32.0);
    EXPECT_DOUBLE_EQ(Point3D(1, 2, 2).length(), 3.0);
    EXPECT_DOUBLE_EQ(Point3D::getDistanceBetweenPoints(Point3D(1, 1, 1), Point3D(2, 3, 3)), 3.0);
}

TEST(Point3DTest, RightHandedRotations)
{
    // Positive quarter turns go in a cycle: around Z from x to y, around X from y to z, around Y
    // from z to x. The coordinate on the axis, here 5, stays.
    Point3D z(1, 0, 5);
    z.rotateAroundZ(kPi / 2);
    expectNear(z, Point3D(0, 1, 5));
    Point3D x(0, 1, 0);
    x.rotateAroundX(kPi / 2);
    expectNear(x, Point3D(0, 0, 1));
    Point3D y(0, 0, 1);
    y.rotateAroundY(kPi / 2);
    expectNear(y, Point3D(1, 0, 0));
}

TEST(Point3DTest, NormalizeAndScaling)
{
    Point3D zero;
    zero.normalize();
    EXPECT_TRUE(zero.isZero());
    // Below the tolerance the point counts as zero and is left alone; scaling it would give (1, 0,
    // 0).
    Point3D tiny(5e-12, 0, 0);
    tiny.normalize();
    EXPECT_EQ(tiny.getX(), 5e-12);
    Point3D p(0, 3, 4);
    p.normalize();
    expectNear(p, Point3D(0, 0.6, 0.8));

    Point3D q(1, 2, 3);
    q *= 2;
    q /= 4;
    expectNear(q, Point3D(0.5, 1, 1.5));
    // The free product accepts a factor of 0, unlike operator*=, which asserts against it.
    EXPECT_TRUE(0.0 * Point3D(1, 2, 3) == Point3D(0, 0, 0));
}

TEST(Point3DDeathTest, ZeroFactorsAreProgrammingErrors)
{
    Point3D p(1, 2, 3);
    EXPECT_DEBUG_DEATH(p *= 0.0, "factor != 0");
    // 1e-12 is within the double tolerance, so it is refused like 0. These deaths are expected in
    // debug builds only.
    EXPECT_DEBUG_DEATH(p /= 1e-12, "divisor != 0");
    Point3DFloat f(1, 2, 3);
    EXPECT_DEBUG_DEATH(f /= 0.0f, "divisor != 0");
}

TEST(Point3DTest, LineMeetsPlane)
{
    // The arguments are a point of the plane, its normal, the start of the line and its direction.
    // The first line reaches z = 0 after 5 steps of -2. The second needs t = -1, so the line is
    // followed backwards too: (1, 1, -1) - (1, 0, -1) = (0, 1, 0).
    const Point3D origin(0, 0, 0);
    const Point3D up(0, 0, 1);
    // Straight down onto the ground plane.
    expectNear(Point3D::calcIntersectionPointOfVectorWithPlane(origin, up, Point3D(1, 2, 10), Point3D(0, 0, -2)),
               Point3D(1, 2, 0));
    // Starting below the plane and pointing away from it: t is negative.
    expectNear(Point3D::calcIntersectionPointOfVectorWithPlane(origin, up, Point3D(1, 1, -1), Point3D(1, 0, -1)),
               Point3D(0, 1, 0));
    const Point3D parallel =
        Point3D::calcIntersectionPointOfVectorWithPlane(origin, up, Point3D(0, 0, 1), Point3D(1, 1, 0));
    // A direction within the plane has no single intersection, which is reported as NaN in all
    // three coordinates. Callers have to test for it, since nothing is thrown.
    EXPECT_TRUE(std::isnan(parallel.getX()) && std::isnan(parallel.getY()) && std::isnan(parallel.getZ()));
}

TEST(Point3DTest, ConversionsAndText)
{
    const testsupport::FakeScanPoint sp(1.5f, -2.0f, 0.25f);
    EXPECT_TRUE(Point3D(sp) == Point3D(1.5, -2, 0.25));
    EXPECT_TRUE(Point3DFloat(sp) == Point3DFloat(1.5f, -2, 0.25f));
    EXPECT_TRUE(Point3D(Point2D(1, 2)) == Point3D(1, 2, 0));
    EXPECT_TRUE(Point3D(1, 2, 3).toPoint2D() == Point2D(1, 2));
    EXPECT_EQ(Point3D(1.5, -2, 0).toString(), "(1.5, -2, 0)");
    EXPECT_EQ(Point3DFloat(1.5f, -2, 0).toString(), "(1.5, -2, 0)");
}

// Version byte 1, then x = 1, y = -2 and z = 0.5 as big-endian doubles: 1 + 3 * 8 = 25 bytes.
const char* const kPoint3DHex = "01 3F F0 00 00 00 00 00 00 C0 00 00 00 00 00 00 00 3F E0 00 00 00 00 00 00";

TEST(Point3DTest, ByteForms)
{
    const Point3D p(1, -2, 0.5);
    std::vector<UINT8> buf(Point3D::getSerializedSize());
    BYTE* w = buf.data();
    p.write(w);
    EXPECT_EQ(w, buf.data() + 25);
    EXPECT_EQ(toHex(buf), kPoint3DHex);

    Point3D r;
    const BYTE* rp = buf.data();
    r.read(rp);
    EXPECT_EQ(rp, buf.data() + 25);
    EXPECT_TRUE(r == p);

    std::stringstream ss;
    p.write(ss);
    EXPECT_EQ(toHex(ss.str()), kPoint3DHex);
    Point3D s;
    EXPECT_TRUE(s.read(ss));
    EXPECT_TRUE(s == p);

    BodyReader in(buf);
    Point3D b;
    b.read(in);
    EXPECT_TRUE(in.atEnd());
    EXPECT_TRUE(b == p);
}

TEST(Point3DTest, RecordOfAnotherVersionIsRejectedBeforeItsCoordinates)
{
    TraceCapture trace;
    std::vector<UINT8> bytes = fromHex(kPoint3DHex);
    // Only the version byte changes; the coordinates behind it stay valid, so the rejection can
    // come from the version alone.
    bytes[0] = 2;
    Point3D p(7, 8, 9);

    const BYTE* rp = bytes.data();
    EXPECT_THROW(p.read(rp), exception::FormatException);
    // Pointer and reader stay in front of the record, so the caller's position is unchanged after
    // the exception.
    EXPECT_EQ(rp, bytes.data());
    EXPECT_TRUE(p == Point3D(7, 8, 9));

    BodyReader in(bytes);
    EXPECT_THROW(p.read(in), exception::FormatException);
    EXPECT_EQ(in.consumed(), 0u);

    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(p.read(is));
    // The stream differs: its version byte is used up, and 24 of the 25 bytes remain. The reason
    // for the failure goes to the trace instead of an exception.
    EXPECT_EQ(is.rdbuf()->in_avail(), 24); // the coordinates were not taken
    EXPECT_TRUE(p == Point3D(7, 8, 9));
    EXPECT_TRUE(trace.contains("unknown record version 2"));
}

TEST(Point3DTest, ShortBodiesFail)
{
    // A byte takes three characters, two digits and a space, so this keeps 20 bytes: the version,
    // x, y and the first three bytes of z.
    const std::vector<UINT8> bytes = fromHex(std::string(kPoint3DHex).substr(0, 3 * 20));
    Point3D p(7, 8, 9);
    BodyReader in(bytes);
    EXPECT_THROW(p.read(in), exception::TruncatedDataException);
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(p.read(is));
    EXPECT_TRUE(p == Point3D(7, 8, 9));
}

TEST(Point3DFloatTest, ToleranceNormalizeAndScaling)
{
    EXPECT_TRUE(Point3DFloat(0, 0, 0) == Point3DFloat(5e-7f, 0, -5e-7f));
    // The float tolerance is wider than the double one, yet a difference of about 1e-5 is still
    // seen.
    EXPECT_FALSE(Point3DFloat(1, 2, 3) == Point3DFloat(1, 2, 3.00001f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(Point3DFloat(nan, 1, 1) == Point3DFloat(nan, 1, 1));

    Point3DFloat tiny(5e-7f, 0, 0);
    tiny.normalize();
    EXPECT_EQ(tiny.getX(), 5e-7f);
    Point3DFloat p(0, 3, 4);
    p.normalize();
    EXPECT_TRUE(p == Point3DFloat(0, 0.6f, 0.8f));
    EXPECT_FLOAT_EQ(Point3DFloat(1, 2, 2).length(), 3.0f);
    EXPECT_FLOAT_EQ(Point3DFloat(1, 2, 2).dist(Point3DFloat(0, 0, 0)), 3.0f);
    EXPECT_TRUE(0.0f * Point3DFloat(1, 2, 3) == Point3DFloat());
    EXPECT_TRUE(Point3DFloat(2, 4, 6) / 2.0f == Point3DFloat(1, 2, 3));
    EXPECT_TRUE(Point3DFloat(Point3D(1, 2, 3)).toPoint3D() == Point3D(1, 2, 3));
}

TEST(Point3DFloatTest, ByteFormsShareOneFieldList)
{
    // Three big-endian floats, 1.5, -2 and 0, without a version byte: 12 bytes.
    const char* hex = "3F C0 00 00 C0 00 00 00 00 00 00 00";
    const Point3DFloat p(1.5f, -2, 0);
    std::vector<UINT8> buf(Point3DFloat::getSerializedSize());
    BYTE* w = buf.data();
    p.write(w);
    EXPECT_EQ(w, buf.data() + 12);
    EXPECT_EQ(toHex(buf), hex);

    Point3DFloat r;
    const BYTE* rp = buf.data();
    r.read(rp);
    EXPECT_EQ(rp, buf.data() + 12);
    EXPECT_TRUE(r == p);

    std::stringstream ss;
    p.write(ss);
    EXPECT_EQ(toHex(ss.str()), hex);
    Point3DFloat s;
    EXPECT_TRUE(s.read(ss));
    EXPECT_TRUE(s == p);

    BodyReader in(buf);
    Point3DFloat b;
    b.read(in);
    EXPECT_TRUE(b == p);
}

TEST(Point3DFloatTest, ShortReadsLeaveThePointUnchanged)
{
    // Ten of twelve bytes: x and y are complete and z is cut in half. The point must not take over
    // the two that arrived.
    const std::vector<UINT8> bytes = fromHex("3F C0 00 00 C0 00 00 00 00 00");
    Point3DFloat p(7, 8, 9);
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(p.read(is));
    EXPECT_TRUE(p == Point3DFloat(7, 8, 9));
    BodyReader in(bytes);
    EXPECT_THROW(p.read(in), exception::TruncatedDataException);
    EXPECT_TRUE(p == Point3DFloat(7, 8, 9));
}

} // namespace

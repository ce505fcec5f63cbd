/*
 * Checks a rectangle given by centre, size and rotation against values worked out by hand: its
 * corners, containment, distances and bounding shapes, the fit around a set of points, the repair
 * of bad numbers and the two byte forms. The repair is the thread between the later tests. Some
 * setters store numbers as given, while other setters, the constructors, reading and writing
 * correct them and log a warning. A TraceCapture therefore has to exist before the call whose
 * warnings are counted.
 */
#include "research/geometry/Box2D.hpp"
#include "research/geometry/Polygon2D.hpp"

#include "support/FakeScan.hpp"
#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace vard::research;
using testsupport::FakeScanPoint;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// NaN is unequal to itself, so the tables use it only as input and never as an expected value.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rotation goes through a float sine and cosine, and the cosine of PI / 2 is not exactly 0, so
// turned corners are compared with a tolerance.
void expectNear(const Point2D& actual, const Point2D& expected, float tol = 1e-5f)
{
    EXPECT_NEAR(actual.getX(), expected.getX(), tol) << actual;
    EXPECT_NEAR(actual.getY(), expected.getY(), tol) << actual;
}

TEST(Box2DTest, Corners)
{
    // The first size value lies along the heading. The corners start at front left and run
    // clockwise, and the first is repeated to close the polygon, which gives five points.
    EXPECT_EQ(Box2D(0, 0, 4, 2, 0).toPolygon().toString(), "[ (2, 1), (2, -1), (-2, -1), (-2, 1), (2, 1) ]");
    const Polygon2D turned = Box2D(0, 0, 4, 2, PI / 2).toPolygon();
    ASSERT_EQ(turned.size(), 5u);
    // The corner (2, 1) turned by a quarter becomes (-1, 2).
    expectNear(turned[0], Point2D(-1, 2));
    expectNear(turned[1], Point2D(1, 2));
    expectNear(turned[2], Point2D(1, -2));
    EXPECT_TRUE(turned.isClosed());
    expectNear(Box2D(10, 5, 4, 2, 0).toPolygon()[2], Point2D(8, 4));
}

TEST(Box2DTest, ContainmentIncludesTheBoundary)
{
    struct Case
    {
        float rotation;
        Point2D p;
        bool inside;
    };
    // The turned box reaches 2 along y but only 1 along x, so (0, 2) is inside and (2, 0) is not.
    // At PI / 4 the point (3.1, 0) lies 3.1 x 0.707 = 2.19 along the heading, beyond the half
    // length of 2. A NaN coordinate counts as outside.
    const Case cases[] = {{0, {2, 1}, true},          {0, {-2, 0}, true},     {0, {2.01f, 0}, false},
                          {0, {0, 1.01f}, false},     {PI / 2, {0, 2}, true}, {PI / 2, {2, 0}, false},
                          {PI / 4, {1, 1}, true}, {PI / 4, {3.1f, 0}, false}, {0, {kNaN, 0}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(Box2D(0, 0, 4, 2, c.rotation).containsPoint(c.p), c.inside) << c.rotation << " " << c.p;
    }
    EXPECT_TRUE(Box2D(10, 10, 4, 2, 0).containsPoint(Point2D(12, 11)));
}

TEST(Box2DTest, DistanceFromOutline)
{
    const Box2D box(0, 0, 4, 2, 0);
    struct Case
    {
        Point2D p;
        float distance;
    };
    // The distance is positive inside as well: (0, 0) is 1 from the long sides and (1.5, 0) is 0.5
    // from the front. (3, 2) lies beyond a corner by 1 in each direction, hence the root of 2.
    const Case cases[] = {{{3, 0}, 1}, {{3, 2}, std::sqrt(2.0f)}, {{0, 0}, 1}, {{2, 1}, 0}, {{1.5f, 0}, 0.5f},
                          {{0, -4}, 3}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(box.distanceFromOutline(c.p), c.distance) << c.p;
        // The same box turned by pi/2 with the point turned along.
        EXPECT_NEAR(Box2D(0, 0, 4, 2, PI / 2).distanceFromOutline(c.p.rotated(PI / 2)), c.distance, 1e-5f) << c.p;
    }

    const std::vector<Point2D> points = {{3, 0}, {0, 0}, {2, 1}};
    // Several points give the mean: (1 + 1 + 0) / 3, and without the first one (1 + 0) / 2. An
    // empty list gives 0 and no division by zero.
    EXPECT_FLOAT_EQ(box.distanceFromOutline(points), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(box.distanceFromOutline(points.begin() + 1, points.end()), 0.5f);
    EXPECT_EQ(box.distanceFromOutline(std::vector<Point2D>()), 0.0f);

    const std::vector<FakeScanPoint> scanPoints = {{3, 0, 9}, {3, 2, 9}};
    EXPECT_FLOAT_EQ(box.distanceFromOutline(scanPoints[0]), 1.0f);
    EXPECT_FLOAT_EQ(box.distanceFromOutline(scanPoints.begin(), scanPoints.end()), (1.0f + std::sqrt(2.0f)) / 2);
}

TEST(Box2DTest, AxisParallelBoundingBox)
{
    const Box2D upright = Box2D(1, 2, 4, 2, PI / 2).toBoundingBox();
    expectNear(upright.getCenter(), Point2D(1, 2));
    expectNear(upright.getSize(), Point2D(2, 4));
    EXPECT_EQ(upright.getRotation(), 0.0f);
    const Box2D diagonal = Box2D(0, 0, 4, 2, PI / 4).toBoundingBox();
    // Each side is 4 x cos 45 + 2 x sin 45 = 6 / root 2 = 3 x root 2, about 4.24.
    expectNear(diagonal.getSize(), Point2D(3 * std::sqrt(2.0f), 3 * std::sqrt(2.0f)));
}

TEST(Box2DTest, BoundingAngles)
{
    // The origin lies inside this box, so it is seen in every direction and the full circle is
    // returned.
    auto angles = Box2D(0, 0, 4, 2, 0.3f).getBoundingAngles();
    EXPECT_EQ(angles.first, -PI);
    EXPECT_EQ(angles.second, PI);
    angles = Box2D(5, 0, 2, 2, 0).getBoundingAngles();
    EXPECT_FLOAT_EQ(angles.first, std::atan2(-1.0f, 4.0f));
    EXPECT_FLOAT_EQ(angles.second, std::atan2(1.0f, 4.0f));
    // Straddling the negative x axis: the extreme corner angles, no wrap.
    angles = Box2D(-5, 0, 2, 2, 0).getBoundingAngles();
    // The far corners at x = -6 have angles of about -2.976 and 2.976, the near ones at x = -4
    // about -2.897 and 2.897. The smallest and largest are taken, so the box lies outside the
    // interval between them, around pi.
    EXPECT_FLOAT_EQ(angles.first, std::atan2(-1.0f, -6.0f));
    EXPECT_FLOAT_EQ(angles.second, std::atan2(1.0f, -6.0f));
}

TEST(Box2DTest, OrientatedBoxAroundPoints)
{
    const std::vector<Point2D> points = {{0, 0}, {2, 1}};
    const Box2D straight = Box2D::orientatedBox(0, points);
    expectNear(straight.getCenter(), Point2D(1, 0.5f));
    expectNear(straight.getSize(), Point2D(2, 1));
    EXPECT_EQ(straight.getRotation(), 0.0f);

    const Box2D turned = Box2D::orientatedBox(PI / 2, Polygon2D(Point2D(0, 0), Point2D(2, 1)));
    expectNear(turned.getCenter(), Point2D(1, 0.5f));
    // Along the heading, now the y axis, the points spread by 1 and across it by 2, so the size is
    // swapped against the straight box.
    expectNear(turned.getSize(), Point2D(1, 2));
    EXPECT_EQ(turned.getRotation(), PI / 2);

    // The requested rotation is kept as given, even outside [-pi, pi].
    EXPECT_EQ(Box2D::orientatedBox(7, points).getRotation(), 7.0f);
    // Without points the requested rotation of 1 is dropped too, and an empty box with rotation 0
    // comes back.
    const Box2D none = Box2D::orientatedBox(1, std::vector<Point2D>());
    EXPECT_TRUE(none.getSize() == Point2D(0, 0));
    EXPECT_EQ(none.getRotation(), 0.0f);

    // Every point lies in the box; the box of a rotated square is the square.
    const Polygon2D square = Box2D(3, -1, 2, 1, 0.4f).toPolygon();
    const Box2D fit = Box2D::orientatedBox(0.4f, square.begin(), square.end());
    expectNear(fit.getCenter(), Point2D(3, -1));
    expectNear(fit.getSize(), Point2D(2, 1));

    const std::vector<FakeScanPoint> scanPoints = {{0, 0, 5}, {2, 1, 5}};
    const Box2D fromScan = Box2D::orientatedBox(0, scanPoints.begin(), scanPoints.end());
    expectNear(fromScan.getSize(), Point2D(2, 1));
}

TEST(Box2DTest, RangeRepair)
{
    struct Case
    {
        const char* what;
        Point2D size;
        float rotation;
        Point2D expectSize;
        float expectRotation;
        std::vector<std::string> warnings;
    };
    // A negative size is reported before a NaN one, and with the values as they were before the
    // repair. The upper limit is exclusive in effect: pi becomes -pi with a warning, while -pi
    // stays without one.
    const Case cases[] = {
        {"negative size", {-2, 3}, 0, {2, 3}, 0,
         {"Warning\tSize of Box2D was given as negative value (-2,3) - silently using the absolute value instead."}},
        {"NaN and negative", {kNaN, -1}, 0, {0, 1}, 0,
         {"Warning\tSize of Box2D was given as negative value (nan,-1) - silently using the absolute value instead.",
          "Warning\tSize.getX() of Box2D was given as NaN value - silently using Zero instead."}},
        {"NaN y", {1, kNaN}, 0, {1, 0}, 0,
         {"Warning\tSize.getY() of Box2D was given as NaN value - silently using Zero instead."}},
        {"NaN rotation", {1, 1}, kNaN, {1, 1}, 0,
         {"Warning\tRotation of Box2D was given as NaN value - silently using Zero instead."}},
        {"rotation 4", {1, 1}, 4, {1, 1}, 4 - 2 * PI,
         {"Warning\tRotation of Box2D (4) was outside of its [-pi,pi] definition range - silently normalizing it "
          "back into that range (-2.28319)."}},
        {"rotation pi", {1, 1}, PI, {1, 1}, -PI,
         {"Warning\tRotation of Box2D (3.14159) was outside of its [-pi,pi] definition range - silently "
          "normalizing it back into that range (-3.14159)."}},
        {"rotation -pi", {1, 1}, -PI, {1, 1}, -PI, {}},
        {"valid", {4, 2}, 0.5f, {4, 2}, 0.5f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Box2D box;
        // These two setters store the numbers unrepaired, so the warnings captured from here on
        // come from verifyNumericRanges alone.
        box.setSize(c.size.getX(), c.size.getY());
        box.setRotation(c.rotation);
        TraceCapture trace;
        box.verifyNumericRanges();
        EXPECT_TRUE(box.getSize() == c.expectSize) << box;
        EXPECT_FLOAT_EQ(box.getRotation(), c.expectRotation);
        EXPECT_EQ(trace.lines(), c.warnings);
    }
}

TEST(Box2DTest, SettersAndConstructorsRepairOnlyWhatTheySay)
{
    TraceCapture trace;
    Box2D box;
    box.setSize(-1, kNaN);
    box.setRotation(9);
    EXPECT_EQ(box.getSize().getX(), -1.0f);
    EXPECT_EQ(box.getRotation(), 9.0f);
    EXPECT_EQ(trace.text(), "");
    // The setter taking a point repairs the whole box, so the rotation of 9 left from above
    // becomes 9 - 2 x pi, about 2.72.
    box.setSize(Point2D(-1, 2));
    EXPECT_TRUE(box.getSize() == Point2D(1, 2));
    EXPECT_FLOAT_EQ(box.getRotation(), 9 - 2 * PI);

    trace.clear();
    const Box2D fromDevice(Point2D(0, 0), Point2D(-3, 1), 5);
    EXPECT_TRUE(fromDevice.getSize() == Point2D(3, 1));
    // The constructors correct the size but leave the rotation as it is, hence a single warning.
    EXPECT_EQ(fromDevice.getRotation(), 5.0f);
    EXPECT_EQ(trace.lines().size(), 1u);
    EXPECT_TRUE(Box2D(1, 2, -4, -2, 0).getSize() == Point2D(4, 2));

    const Box2D moved = Box2D(1, 2, 4, 2, 0).movedBy(Point2D(1, -1));
    EXPECT_TRUE(moved.getCenter() == Point2D(2, 1));
}

TEST(Box2DTest, ByteForms)
{
    // Version 1 uses five values of 2 bytes; version 2 has four floats of 4 bytes and keeps the
    // 2-byte rotation.
    EXPECT_EQ(Box2D::getSerializedSize(1), 10u);
    EXPECT_EQ(Box2D::getSerializedSize(2), 18u);
    const Box2D box(1, 2, 4, 1.5f, 0.5f);
    struct Case
    {
        UINT32 version;
        const char* hex;
    };
    // Version 1 holds hundredths: 1.5 becomes 150 = 0x0096. Both versions store the rotation in
    // steps of 1/10000 rad, so 0.5 becomes 5000 = 0x1388. The highest byte comes first.
    const Case cases[] = {{1, "00 64 00 C8 01 90 00 96 13 88"},
                          {2, "3F 80 00 00 40 00 00 00 40 80 00 00 3F C0 00 00 13 88"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::vector<UINT8> buf(Box2D::getSerializedSize(c.version));
        BYTE* w = buf.data();
        box.write(w, c.version);
        // write moves the pointer on by what it wrote, so it must end exactly behind the announced
        // size.
        EXPECT_EQ(w, buf.data() + buf.size());
        EXPECT_EQ(toHex(buf), c.hex);

        Box2D fromPointer;
        const BYTE* p = buf.data();
        fromPointer.read(p, c.version);
        EXPECT_EQ(p, buf.data() + buf.size());
        EXPECT_EQ(fromPointer.toString(), box.toString());

        BodyReader in(buf);
        Box2D fromBody;
        fromBody.read(in, c.version);
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(fromBody.toString(), box.toString());

        std::stringstream ss;
        box.write(ss, c.version);
        EXPECT_EQ(toHex(ss.str()), c.hex);
        Box2D fromStream;
        EXPECT_TRUE(fromStream.read(ss, c.version));
        EXPECT_EQ(fromStream.toString(), box.toString());
    }
    EXPECT_EQ(box.toString(), "[ Center=(1, 2) Size=(4, 1.5) Rotation=0.5]");
}

TEST(Box2DTest, WritingRepairsTheBoxItself)
{
    Box2D box(0, 0, 1, 1, 4);
    TraceCapture trace;
    std::vector<UINT8> buf(18);
    BYTE* w = buf.data();
    box.write(w, 2);
    EXPECT_FLOAT_EQ(box.getRotation(), 4 - 2 * PI);
    EXPECT_EQ(trace.lines().size(), 1u);
    const Box2D& constBox = box;
    box.setSize(-1, 2);
    std::ostringstream os;
    // Writing through a const reference repairs the box as well, so a const box may change its
    // values when it is written.
    constBox.write(os, 2);
    EXPECT_TRUE(constBox.getSize() == Point2D(1, 2));
}

TEST(Box2DTest, ReadingRepairsAndRefusesShortRecords)
{
    // A size of (-2, 1) and a rotation code of 32000 (3.2 rad).
    const std::vector<UINT8> bytes = fromHex("00 00 00 00 FF 38 00 64 7D 00");
    TraceCapture trace;
    Box2D box;
    const BYTE* p = bytes.data();
    box.read(p, 1);
    EXPECT_TRUE(box.getSize() == Point2D(2, 1)) << box;
    // One warning is for the size, 0xFF38 = -200 or -2, and one for the rotation of 3.2, which is
    // above pi.
    EXPECT_EQ(trace.lines().size(), 2u);
    EXPECT_NEAR(box.getRotation(), 3.2f - 2 * PI, 1e-5f);

    Box2D untouched(1, 1, 1, 1, 0);
    // One byte short of the ten. The stream form reports this with false and the BodyReader form
    // by throwing; after the failed stream read the box has its old values.
    std::istringstream is(std::string(bytes.begin(), bytes.end() - 1));
    EXPECT_FALSE(untouched.read(is, 1));
    EXPECT_EQ(untouched.toString(), Box2D(1, 1, 1, 1, 0).toString());
    BodyReader in(bytes.data(), 9);
    EXPECT_THROW(untouched.read(in, 1), exception::TruncatedDataException);

    float radians = 0;
    // The rotation starts behind four values of 2 bytes. Read by itself it stays at 3.2, since
    // only the box brings it back into range.
    const BYTE* rp = bytes.data() + 8;
    readCompressedRadians(rp, radians);
    EXPECT_EQ(rp, bytes.data() + 10);
    EXPECT_FLOAT_EQ(radians, 3.2f);
}

} // namespace

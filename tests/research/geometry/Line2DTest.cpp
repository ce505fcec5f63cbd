/*
 * Checks 2D segments given by two end points: their distances, direction, projection,
 * intersection, the line fitted through a polygon and the sampling into one. Expected values come
 * from small figures that can be worked out by hand, and degenerate inputs, such as a segment of
 * length 0 or points that share one x, have expectations of their own. Points are compared with
 * operator==, which allows a small tolerance, while text forms and some inclinations must match
 * exactly. The tests share no state.
 */
#include "research/geometry/Line2D.hpp"
#include "research/geometry/Polygon2D.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

using namespace vard::research;

namespace {

TEST(Line2DTest, DistancesAndInclination)
{
    const Line2D l(Point2D(0, 0), Point2D(2, 0));
    EXPECT_FLOAT_EQ(l.distanceFromLineSegment(Point2D(1, 1)), 1.0f);
    // The foot of the perpendicular, (3, 0), lies past the end, so the nearest point is the end
    // (2, 0) and the distance is sqrt(1 + 1). distanceToPoint below takes the same point but
    // measures to the endless line, which gives 1.
    EXPECT_FLOAT_EQ(l.distanceFromLineSegment(Point2D(3, 1)), std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(l.distanceFromLineSegment(Point2D(-1, 0)), 1.0f);
    EXPECT_FLOAT_EQ(l.distanceToPoint(Point2D(3, 1)), 1.0f);
    EXPECT_EQ(l.getInclination(), 0.0f);
    EXPECT_EQ(Line2D(Point2D(0, 0), Point2D(0, 2)).getInclination(), 1.5707964f);
    // Inclination follows the direction from P1 to P2, so swapping the ends turns pi/2 into -pi/2.
    EXPECT_EQ(Line2D(Point2D(0, 2), Point2D(0, 0)).getInclination(), -1.5707964f);
    EXPECT_FLOAT_EQ(Line2D(Point2D(0, 0), Point2D(-1, -1)).getInclination(), -3 * PI / 4);
    // A segment of length 0 measures from its point.
    EXPECT_FLOAT_EQ(Line2D(Point2D(1, 1), Point2D(1, 1)).distanceFromLineSegment(Point2D(4, 5)), 5.0f);

    EXPECT_TRUE(l.containsPoint(Point2D(1.5f, 0)));
    EXPECT_FALSE(l.containsPoint(Point2D(2.5f, 0)));
    EXPECT_FLOAT_EQ(l.getLength(), 2.0f);
    EXPECT_TRUE(l.getCenterPoint() == Point2D(1, 0));
}

TEST(Line2DTest, ProjectionAndUnitVector)
{
    const Line2D l(Point2D(1, 1), Point2D(3, 3));
    EXPECT_TRUE(l.projectOntoLine(Point2D(0, 2)) == Point2D(1, 1));
    // The foot (5, 5) lies beyond P2 at (3, 3): the projection is not clamped to the segment.
    EXPECT_TRUE(l.projectOntoLine(Point2D(6, 4)) == Point2D(5, 5));
    const Line2D u = l.getUnitVector();
    EXPECT_TRUE(u.getP1() == Point2D(1, 1));
    EXPECT_FLOAT_EQ(u.getLength(), 1.0f);
    EXPECT_FLOAT_EQ(u.getInclination(), PI / 4);

    // A segment without length has no direction: both stay as they are.
    const Line2D point(Point2D(2, 2), Point2D(2, 2));
    EXPECT_TRUE(point.projectOntoLine(Point2D(5, 7)) == Point2D(5, 7));
    const Line2D pu = point.getUnitVector();
    EXPECT_TRUE(pu.getP1() == Point2D(2, 2) && pu.getP2() == Point2D(2, 2));
}

TEST(Line2DTest, IntersectionResults)
{
    // Result 1 means that the segments meet, 2 that only their extended lines do, and 0 that there
    // is no crossing. In the second row y = x and y = 3 - x cross at (1.5, 1.5), outside both
    // segments. Two vertical lines give 0 yet still write (0, 0), so pointSet is kept apart from
    // result.
    struct Case
    {
        Line2D a, b;
        int result;
        bool pointSet;
        Point2D point;
    };
    // A value that no row expects, so a point left alone can be told from one set to (0, 0).
    const Point2D untouched(-99, -99);
    const Case cases[] = {
        {{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}, 1, true, {1, 1}},
        {{{0, 0}, {1, 1}}, {{3, 0}, {2, 1}}, 2, true, {1.5f, 1.5f}},
        {{{0, 0}, {1, 1}}, {{0, 1}, {1, 2}}, 0, false, {}},
        {{{1, 0}, {1, 2}}, {{3, 0}, {3, 2}}, 0, true, {0, 0}},
        {{{1, -1}, {1, 1}}, {{0, 0}, {2, 0}}, 1, true, {1, 0}},
        {{{0, 0}, {2, 0}}, {{1, 5}, {1, 3}}, 2, true, {1, 0}},
        // touching at an end point counts as intersecting
        {{{0, 1}, {1, 1}}, {{1, 1}, {2, 3}}, 1, true, {1, 1}},
        {{{0, 0}, {0, 0}}, {{0, 2}, {2, 0}}, 0, false, {}},
    };
    for (const Case& c : cases) {
        Point2D p = untouched;
        EXPECT_EQ(c.a.isIntersecting(c.b, &p), c.result) << c.a << " " << c.b;
        if (c.pointSet) {
            EXPECT_TRUE(p == c.point) << c.a << " " << c.b << " gave " << p;
        } else {
            EXPECT_TRUE(p == untouched) << c.a << " " << c.b;
        }
        // The output point is optional and leaving it out must not change the result.
        EXPECT_EQ(c.a.isIntersecting(c.b), c.result);
    }
}

TEST(Line2DTest, RegressionLine)
{
    // All four points satisfy y = 2x + 1 but are not in x order. The fitted segment runs from the
    // smallest x, 0, to the largest, 3.
    const Polygon2D onLine(Point2D(0, 1), Point2D(1, 3), Point2D(3, 7), Point2D(2, 5));
    const Line2D l = Line2D::fromLinearRegression(onLine);
    EXPECT_TRUE(l.getP1() == Point2D(0, 1)) << l;
    EXPECT_TRUE(l.getP2() == Point2D(3, 7)) << l;

    EXPECT_TRUE(Line2D::fromLinearRegression(Polygon2D(Point2D(1, 1))).isZero());
    // All x equal: the points lie on a vertical line, which is what comes back.
    const Line2D vertical = Line2D::fromLinearRegression(Polygon2D(Point2D(2, 5), Point2D(2, -1), Point2D(2, 3)));
    // The ends are ordered by y, from -1 to 5, whatever order the points came in.
    EXPECT_TRUE(vertical.getP1() == Point2D(2, -1)) << vertical;
    EXPECT_TRUE(vertical.getP2() == Point2D(2, 5)) << vertical;
}

TEST(Line2DTest, Sampling)
{
    const Line2D l(Point2D(0, 0), Point2D(2, 2));
    EXPECT_EQ(l.toPolygon2D(3).toString(), "[ (0, 0), (1, 1), (2, 2) ]");
    EXPECT_EQ(l.toPolygon2D(2).toString(), "[ (0, 0), (2, 2) ]");
    // Sampling includes both ends, so fewer than two points cannot describe the segment and the
    // polygon stays empty.
    EXPECT_TRUE(l.toPolygon2D(1).empty());
    EXPECT_TRUE(l.toPolygon2D(0).empty());
    EXPECT_EQ(l.toPolygon2D().toString(), "[ (0, 0), (2, 2) ]");
    // 65535 is the largest count accepted, the top of an unsigned 16 bit number; one more throws.
    EXPECT_EQ(l.toPolygon2D(65535).size(), 65535u);
    EXPECT_THROW(l.toPolygon2D(65536), std::length_error);
}

TEST(Line2DTest, TextAndDotProduct)
{
    std::ostringstream os;
    os << Line2D(Point2D(0, 0.5f), Point2D(2, -2));
    EXPECT_EQ(os.str(), "[(0, 0.5) -> (2, -2)]");
    EXPECT_FLOAT_EQ(dot_product(Point2D(1, 2), Point2D(3, -4)), -5.0f);
}

} // namespace

/*
 * Checks the 2D polygon: its geometry queries, the factories that build outlines, the text parser
 * and the two binary layouts. Most tests build a small polygon by hand, call one method and
 * compare with a value worked out on paper. Several run the same shape open and closed, because
 * some queries treat the chain of points as a closed area while others see just the edges between
 * stored points. The byte tests push one polygon through the raw pointer, the bounded reader and
 * the stream, and expect the same bytes and points from each.
 */
#include "research/geometry/Box2D.hpp"
#include "research/geometry/Polygon2D.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <boost/lexical_cast.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Left open on purpose: the fourth corner is not joined to the first, so tests can set it against
// its closed copy.
const Polygon2D kUnitSquare(Point2D(0, 0), Point2D(1, 0), Point2D(1, 1), Point2D(0, 1));

// Takes its argument by value, so the caller's polygon stays open. The argument needs at least one
// point, because the first one is read and repeated at the end.
Polygon2D closed(Polygon2D p)
{
    p.push_back(p.front());
    return p;
}

// Compares point by point within a tolerance, since arc points come out of float sine and cosine.
// The size assertion comes first because the loop indexes both polygons by the size of one; when
// it fails it leaves this helper, while the calling test runs on.
void expectPoints(const Polygon2D& actual, const Polygon2D& expected, float tol = 1e-5f)
{
    ASSERT_EQ(actual.size(), expected.size()) << actual;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].getX(), expected[i].getX(), tol) << i << " in " << actual;
        EXPECT_NEAR(actual[i].getY(), expected[i].getY(), tol) << i << " in " << actual;
    }
}

TEST(Polygon2DTest, AreaIgnoresOrientationAndTheRepeatedPoint)
{
    const Polygon2D rect(Point2D(0, 0), Point2D(2, 0), Point2D(2, 1), Point2D(0, 1));
    // The same corners in the opposite order. A signed area sum would give -2 here, so the
    // expected 2 fixes that the sign is dropped.
    const Polygon2D clockwise(Point2D(0, 0), Point2D(0, 1), Point2D(2, 1), Point2D(2, 0));
    EXPECT_DOUBLE_EQ(rect.getArea(), 2.0);
    EXPECT_DOUBLE_EQ(clockwise.getArea(), 2.0);
    // The repeated corner adds an edge of zero length, and the implied closing edge already
    // counted, so the area stays 2.
    EXPECT_DOUBLE_EQ(closed(rect).getArea(), 2.0);
    // None, one or two points enclose nothing and give exactly zero.
    EXPECT_DOUBLE_EQ(Polygon2D().getArea(), 0.0);
    EXPECT_DOUBLE_EQ(Polygon2D(Point2D(1, 1)).getArea(), 0.0);
    EXPECT_DOUBLE_EQ(Polygon2D(Point2D(1, 1), Point2D(3, 2)).getArea(), 0.0);
}

TEST(Polygon2DTest, CenterOfGravityIsThePointMean)
{
    const Polygon2D square(Point2D(0, 0), Point2D(2, 0), Point2D(2, 2), Point2D(0, 2));
    // The mean runs over stored points, so the repeated origin counts twice: x is (0 + 2 + 2 + 0 +
    // 0) / 5 = 0.8. The open square below divides by 4 and gives 1.
    EXPECT_TRUE(closed(square).getCenterOfGravity() == Point2D(0.8f, 0.8f));
    EXPECT_TRUE(square.getCenterOfGravity() == Point2D(1, 1));
    // With no points there is nothing to divide by, and the origin is returned.
    EXPECT_TRUE(Polygon2D().getCenterOfGravity() == Point2D(0, 0));
}

TEST(Polygon2DTest, ClosedWhenLastEqualsFirst)
{
    EXPECT_FALSE(Polygon2D().isClosed());
    // A single point is its own first and last point and therefore counts as closed, while an
    // empty polygon does not.
    EXPECT_TRUE(Polygon2D(Point2D(1, 1)).isClosed());
    EXPECT_FALSE(kUnitSquare.isClosed());
    EXPECT_TRUE(closed(kUnitSquare).isClosed());
}

TEST(Polygon2DTest, ContainmentFollowsTheEvenOddRule)
{
    struct Case
    {
        Point2D p;
        bool inside;
    };
    // Border points are split: those on the left and bottom edges count as inside, those on the
    // right and top edges as outside. A changed comparison in the crossing test would show up here
    // first.
    const Case cases[] = {{{0.5f, 0.5f}, true}, {{0, 0.5f}, true},   {{0.5f, 0}, true},
                          {{1, 0.5f}, false},   {{0.5f, 1}, false},  {{1.5f, 0.5f}, false},
                          {{-0.1f, 0.5f}, false}};
    for (const Case& c : cases) {
        // Open and closed forms must agree: the closing edge is implied for the first, and the
        // repeated point must not add a crossing to the second.
        EXPECT_EQ(kUnitSquare.containsPoint(c.p), c.inside) << c.p;
        EXPECT_EQ(closed(kUnitSquare).containsPoint(c.p), c.inside) << c.p;
    }
    EXPECT_FALSE(Polygon2D().containsPoint(Point2D(0, 0)));
    // A concave outline: the notch of a U is outside.
    const Polygon2D u = Polygon2D(Point2D(0, 0), Point2D(3, 0), Point2D(3, 3), Point2D(2, 3))
                            .append(2, 1)
                            .append(1, 1)
                            .append(1, 3)
                            .append(0, 3);
    // A ray to the right from (1.5, 2) crosses the edges at x = 2 and x = 3, an even count, so the
    // point is outside. From (0.5, 2) it also crosses x = 1, which makes three and puts that point
    // inside.
    EXPECT_FALSE(u.containsPoint(Point2D(1.5f, 2)));
    EXPECT_TRUE(u.containsPoint(Point2D(0.5f, 2)));
}

TEST(Polygon2DTest, BoundingAngles)
{
    // The pair holds the lowest angle first and the highest second, as seen from the origin:
    // atan2(-1, 1) is -pi/4 and atan2(1, 1) is pi/4.
    auto angles = Polygon2D(Point2D(1, -1), Point2D(1, 1)).getBoundingAngles();
    EXPECT_FLOAT_EQ(angles.first, -PI / 4);
    EXPECT_FLOAT_EQ(angles.second, PI / 4);

    // A point on the negative x axis, the others above it.
    angles = Polygon2D(Point2D(-1, 0), Point2D(-1, 1), Point2D(-2, 1)).getBoundingAngles();
    // The negative x axis can be read as pi or -pi. With the other points above it, pi gives the
    // narrow range from 3pi/4 to pi; -pi would stretch the range across nearly the full circle.
    EXPECT_FLOAT_EQ(angles.first, std::atan2(1.0f, -1.0f));
    EXPECT_FLOAT_EQ(angles.second, PI);
    // ... and below it.
    angles = Polygon2D(Point2D(-1, -1), Point2D(-1, 0)).getBoundingAngles();
    // With the neighbour below the axis the same direction has to be read as -pi, giving -pi to
    // -3pi/4.
    EXPECT_FLOAT_EQ(angles.first, -PI);
    EXPECT_FLOAT_EQ(angles.second, std::atan2(-1.0f, -1.0f));

    // The outline surrounds the origin, so the result is the full circle. The corner angles alone
    // would reach just from -3pi/4 to 3pi/4.
    angles = Polygon2D(Point2D(-1, -1), Point2D(1, -1), Point2D(1, 1), Point2D(-1, 1)).getBoundingAngles();
    EXPECT_EQ(angles.first, -PI);
    EXPECT_EQ(angles.second, PI);
    angles = Polygon2D().getBoundingAngles();
    // An empty polygon yields the pair (0, 0), which a caller cannot tell from a single direction
    // along the positive x axis.
    EXPECT_EQ(angles.first, 0.0f);
    EXPECT_EQ(angles.second, 0.0f);
}

TEST(Polygon2DTest, Collision)
{
    // The squares are closed so that all four sides exist as edges for the crossing test.
    const Polygon2D big = closed(Polygon2D(Point2D(0, 0), Point2D(10, 0), Point2D(10, 10), Point2D(0, 10)));
    const Polygon2D small = closed(Polygon2D(Point2D(4, 4), Point2D(5, 4), Point2D(5, 5), Point2D(4, 5)));
    const Polygon2D farAway = closed(Polygon2D(Point2D(20, 0), Point2D(21, 0), Point2D(21, 1), Point2D(20, 1)));
    struct Case
    {
        const char* what;
        Polygon2D a, b;
        bool colliding;
    };
    // Crossing edges are not enough to decide a collision: in "square inside" and "square around"
    // no edges meet, so containment has to be tried in both directions. Single points have no edge
    // at all and collide when they are equal or lie inside the other polygon.
    const Case cases[] = {
        {"crossing segments", {Point2D(0, 0), Point2D(2, 2)}, {Point2D(0, 2), Point2D(2, 0)}, true},
        {"disjoint squares", closed(kUnitSquare), farAway, false},
        {"square inside", big, small, true},
        {"square around", small, big, true},
        {"edges crossing", big, closed(Polygon2D(Point2D(9, 9), Point2D(12, 9), Point2D(12, 12), Point2D(9, 12))),
         true},
        {"equal single points", Polygon2D(Point2D(1, 1)), Polygon2D(Point2D(1, 1)), true},
        {"different single points", Polygon2D(Point2D(1, 1)), Polygon2D(Point2D(1, 2)), false},
        {"point inside", big, Polygon2D(Point2D(3, 3)), true},
        {"point outside", Polygon2D(Point2D(30, 3)), big, false},
        {"segment end inside", big, Polygon2D(Point2D(5, 5), Point2D(50, 50)), true},
        {"empty", Polygon2D(), big, false},
    };
    for (const Case& c : cases) {
        // The call is made in one direction per row, which is why the nested squares appear twice
        // with their roles swapped.
        EXPECT_EQ(c.a.isColliding(c.b), c.colliding) << c.what;
    }
}

TEST(Polygon2DTest, LineCrossingsAndDistance)
{
    const Polygon2D square = closed(kUnitSquare);
    // The vertical line at x = 0.5 meets the bottom edge at y = 0 and the top edge at y = 1, and
    // the crossings are expected in that order.
    const auto crossings = square.isIntersecting(Line2D(Point2D(0.5f, -1), Point2D(0.5f, 2)));
    ASSERT_EQ(crossings.size(), 2u);
    EXPECT_TRUE(crossings[0] == Point2D(0.5f, 0));
    EXPECT_TRUE(crossings[1] == Point2D(0.5f, 1));
    // The open chain has no closing edge.
    EXPECT_EQ(kUnitSquare.isIntersecting(Line2D(Point2D(-1, 0.5f), Point2D(0.5f, 0.5f))).size(), 0u);
    EXPECT_TRUE(square.isIntersecting(Line2D()).empty());

    EXPECT_FLOAT_EQ(square.distanceToPoint(Point2D(0.5f, 3)), 2.0f);
    // An inside point gets its distance to the outline, not zero: the bottom edge is 0.25 away,
    // nearer than the sides at 0.5.
    EXPECT_FLOAT_EQ(square.distanceToPoint(Point2D(0.5f, 0.25f)), 0.25f);
    EXPECT_FLOAT_EQ(Polygon2D(Point2D(1, 1)).distanceToPoint(Point2D(4, 5)), 5.0f);
    // An empty polygon also reports 0, so a zero distance does not prove that the point lies on an
    // outline.
    EXPECT_FLOAT_EQ(Polygon2D().distanceToPoint(Point2D(4, 5)), 0.0f);
}

TEST(Polygon2DTest, SimplificationDropsOnlyExactlyCollinearPoints)
{
    EXPECT_EQ(Polygon2D(Point2D(0, 0), Point2D(1, 0), Point2D(2, 0), Point2D(2, 1)).getSimplified().toString(),
              "[ (0, 0), (2, 0), (2, 1) ]");
    // The middle point is off the straight line by a thousandth and must survive, so no tolerance
    // is applied.
    const Polygon2D bent(Point2D(0, 0), Point2D(1, 1e-3f), Point2D(2, 0));
    EXPECT_EQ(bent.getSimplified().size(), 3u);
    // Both end points are kept even when they coincide.
    EXPECT_EQ(Polygon2D(Point2D(0, 0), Point2D(0, 0)).getSimplified().size(), 2u);
    // A run of collinear points collapses to its ends.
    EXPECT_EQ(Polygon2D(Point2D(0, 0), Point2D(1, 1), Point2D(2, 2), Point2D(3, 3)).getSimplified().toString(),
              "[ (0, 0), (3, 3) ]");
}

TEST(Polygon2DTest, ArcsAndEllipses)
{
    const Circle2D unit(Point2D(0, 0), 1);
    // The last of the four points repeats the first, which leaves three steps of 120 degrees: cos
    // 120 = -0.5 and sin 120 = 0.8660254.
    expectPoints(Polygon2D::fromEllipse(unit, 4),
                 Polygon2D(Point2D(1, 0), Point2D(-0.5f, 0.8660254f), Point2D(-0.5f, -0.8660254f), Point2D(1, 0)));
    const Polygon2D outline = Polygon2D::fromEllipse(unit, 17);
    EXPECT_EQ(outline.size(), 17u);
    // Compared exactly, not within a tolerance: rounding at the full turn must not leave a gap
    // between the last and the first point.
    EXPECT_EQ(outline.back().getX(), outline.front().getX());
    EXPECT_EQ(outline.back().getY(), outline.front().getY());

    // A single point cannot span a start and an end angle, and the result is empty.
    EXPECT_TRUE(Polygon2D::fromArc(unit, 0, 1, 1).empty());
    // Centre (1, 2), radii 2 and 1, turned by a quarter. At angle 0 the offset (2, 0) turns into
    // (0, 2) and gives (1, 4); at pi/2 the offset (0, 1) turns into (-1, 0) and gives (0, 2).
    const Ellipse2D e(Point2D(1, 2), Point2D(2, 1), PI / 2);
    const Polygon2D two = Polygon2D::fromArc(e, 0, PI / 2, 2);
    expectPoints(two, Polygon2D(Point2D(1, 4), Point2D(0, 2)));

    // Clockwise from 0 to pi/2 runs the long way round, through -pi/2.
    const Polygon2D cw = Polygon2D::fromArc(unit, 0, PI / 2, 4, true);
    expectPoints(cw, Polygon2D(Point2D(1, 0), Point2D(0, -1), Point2D(-1, 0), Point2D(0, 1)));
    // The mirrored case: running counter-clockwise to -pi/2 means going on to 3pi/2, in three
    // steps of pi/2.
    const Polygon2D ccw = Polygon2D::fromArc(unit, 0, -PI / 2, 4, false);
    expectPoints(ccw, Polygon2D(Point2D(1, 0), Point2D(0, 1), Point2D(-1, 0), Point2D(0, -1)));
    // An end angle far beyond float resolution ends the adjustment instead of looping.
    EXPECT_EQ(Polygon2D::fromArc(unit, 0, 1e30f, 3, true).size(), 3u);

    expectPoints(Polygon2D::fromEllipse(Point2D(1, 1), 2, 1, 0, 3), Polygon2D(Point2D(3, 1), Point2D(-1, 1), Point2D(3, 1)));
    expectPoints(Polygon2D::fromCircle(Point2D(1, 1), 2, 3), Polygon2D(Point2D(3, 1), Point2D(-1, 1), Point2D(3, 1)));
    // One point more than the 65535 a polygon may hold.
    EXPECT_THROW(Polygon2D::fromEllipse(unit, 65536), std::length_error);
}

TEST(Polygon2DTest, ShapeFactories)
{
    // The rhombus comes back closed, with its first corner repeated, while the rectangle below has
    // four points and stays open.
    EXPECT_EQ(Polygon2D::rhombus(Point2D(1, 1), 1).toString(), "[ (0, 1), (1, 0), (2, 1), (1, 2), (0, 1) ]");
    EXPECT_EQ(Polygon2D::createRectangle(Point2D(0, 0), Point2D(2, 1)).toString(),
              "[ (0, 0), (0, 1), (2, 1), (2, 0) ]");
    // No line break is in this set, and the parser error test further down depends on that.
    EXPECT_EQ(std::string(Polygon2D::getSeparatorCharacters()), "()[],; \t\"'");
    EXPECT_EQ(Polygon2D(Line2D(Point2D(1, 2), Point2D(3, 4))).toString(), "[ (1, 2), (3, 4) ]");
}

TEST(Polygon2DTest, BoundingBox)
{
    // The points span x from -1 to 3 and y from -1 to 2, hence the size (4, 3) and the centre (1,
    // 0.5). The box is parallel to the axes.
    const Box2D box = Polygon2D(Point2D(1, -1), Point2D(3, 2), Point2D(-1, 0)).getBoundingBox();
    EXPECT_TRUE(box.getCenter() == Point2D(1, 0.5f));
    EXPECT_TRUE(box.getSize() == Point2D(4, 3));
    EXPECT_EQ(box.getRotation(), 0.0f);
    const Box2D none = Polygon2D().getBoundingBox();
    EXPECT_TRUE(none.getCenter() == Point2D(0, 0) && none.getSize() == Point2D(0, 0));
}

TEST(Polygon2DTest, TextFormAndParser)
{
    const Polygon2D two(Point2D(1, 2), Point2D(3.5f, -4));
    EXPECT_EQ(two.toString(), "[ (1, 2), (3.5, -4) ]");
    EXPECT_EQ(Polygon2D().toString(), "[  ]");
    // The argument counts significant digits, not decimals: 1.23456 becomes 1.23 and 2 stays 2.
    EXPECT_EQ(Polygon2D(Point2D(1.23456f, 2)).toString(3), "[ (1.23, 2) ]");

    // All spellings carry the same four numbers. Brackets need not match, and a run of separators
    // counts as one.
    const char* spellings[] = {"[ (1, 2), (3.5, -4) ]", "1 2 3.5 -4", "(1;2) (3.5;-4)", "'1','2','3.5','-4'",
                               "\t[1,2]\"3.5\" ;; -4 )"};
    for (const char* text : spellings) {
        // Starts with a point of its own to show that parsing replaces the content instead of
        // adding to it.
        Polygon2D p(Point2D(9, 9));
        p.fromString(text);
        EXPECT_EQ(p.toString(), two.toString()) << text;
    }
    EXPECT_EQ(Polygon2D(two.toString()).toString(), two.toString());
    EXPECT_TRUE(Polygon2D(std::string("")).empty());
}

TEST(Polygon2DTest, ParserErrorsKeepThePointsBeforeThem)
{
    Polygon2D p;
    try {
        // The 1 and 2 form a full point that is kept; the 3 has no partner and raises the error.
        p.fromString("1 2 3");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "When parsing a Polygon2D string, the last point only has a x component.");
    }
    EXPECT_EQ(p.toString(), "[ (1, 2) ]");

    // Line breaks are no separators: "2\n3" is one token and not a number.
    EXPECT_THROW(p.fromString("1 2\n3 4"), boost::bad_lexical_cast);
    // The point (1, 2) from the call before is gone as well: the old content is dropped before the
    // first token is converted.
    EXPECT_TRUE(p.empty());
    EXPECT_THROW(p.fromString("1 2 3 x"), boost::bad_lexical_cast);
    EXPECT_EQ(p.toString(), "[ (1, 2) ]");
}

TEST(Polygon2DTest, NeverHoldsMoreThan65535Points)
{
    Polygon2D full;
    // Filled right up to the bound, so that one more point of any kind has to fail.
    full.resize(Polygon2D::kMaxPoints, Point2D(1, 1));
    EXPECT_THROW(full.append(Point2D(2, 2)), std::length_error);
    EXPECT_THROW(full.append(3, 3), std::length_error);
    EXPECT_THROW(full.append(Polygon2D(Point2D(1, 2))), std::length_error);
    EXPECT_THROW(full.append(full), std::length_error);
    // A refused append leaves size and last point as they were.
    EXPECT_EQ(full.size(), Polygon2D::kMaxPoints);
    EXPECT_TRUE(full.back() == Point2D(1, 1));

    const std::vector<Point2D> tooMany(Polygon2D::kMaxPoints + 1);
    // The braces matter: with round brackets the statement would declare a new, empty polygon
    // named tooMany and nothing would throw.
    EXPECT_THROW(Polygon2D{tooMany}, std::length_error);

    // Parsing past the bound keeps the points read before.
    std::string text;
    // The loop includes the bound and so writes 65536 pairs, one too many; the error comes with
    // the last pair.
    for (std::size_t i = 0; i <= Polygon2D::kMaxPoints; ++i) {
        text += "1 2 ";
    }
    Polygon2D parsed;
    EXPECT_THROW(parsed.fromString(text), std::length_error);
    EXPECT_EQ(parsed.size(), Polygon2D::kMaxPoints);
}

TEST(Polygon2DTest, AppendingItselfDoublesThePoints)
{
    Polygon2D p(Point2D(1, 2), Point2D(3, 4));
    // Source and target are the same object, so growing it may move the points being copied. Just
    // the two points present at the start may be added.
    p.append(p);
    EXPECT_EQ(p.toString(), "[ (1, 2), (3, 4), (1, 2), (3, 4) ]");
}

TEST(Polygon2DTest, ByteFormsOfBothVersions)
{
    const Polygon2D three(Point2D(1, 2), Point2D(-1, 0.5f), Point2D(0, 0));
    struct Case
    {
        UINT32 version;
        const char* hex;
    };
    // Both layouts start with a 16-bit count, high byte first. Version 1 stores signed 16-bit
    // hundredths: 1 is 00 64, -1 is FF 9C and 0.5 is 00 32, in 2 + 3 * 4 = 14 bytes. Version 2
    // stores 32-bit floats, in 2 + 3 * 8 = 26 bytes. The sample points are whole hundredths, so
    // version 1 loses nothing.
    const Case cases[] = {
        {1, "00 03 00 64 00 C8 FF 9C 00 32 00 00 00 00"},
        {2, "00 03 3F 80 00 00 40 00 00 00 BF 80 00 00 3F 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Must hold before the write below, which gets a bare pointer and cannot know where the
        // buffer ends.
        ASSERT_EQ(three.getSerializedSize(c.version), fromHex(c.hex).size());
        std::vector<UINT8> buf(three.getSerializedSize(c.version));
        BYTE* w = buf.data();
        three.write(w, c.version);
        // Writing moves the caller's pointer past the last byte written, and reading does the same
        // further down.
        EXPECT_EQ(w, buf.data() + buf.size());
        EXPECT_EQ(toHex(buf), c.hex);

        Polygon2D fromPointer;
        const BYTE* p = buf.data();
        fromPointer.read(p, c.version);
        EXPECT_EQ(p, buf.data() + buf.size());
        EXPECT_EQ(fromPointer.toString(), three.toString());

        BodyReader in(buf);
        Polygon2D fromBody;
        fromBody.read(in, c.version);
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(fromBody.toString(), three.toString());

        std::stringstream ss;
        three.write(ss, c.version);
        EXPECT_EQ(toHex(ss.str()), c.hex);
        Polygon2D fromStream;
        EXPECT_TRUE(fromStream.read(ss, c.version));
        EXPECT_EQ(fromStream.toString(), three.toString());
    }
}

TEST(Polygon2DTest, DamagedBodiesAreRefused)
{
    // The count claims 3 points, the body holds two.
    const std::vector<UINT8> bytes = fromHex("00 03 3F 80 00 00 40 00 00 00 BF 80 00 00 3F 00 00 00");
    const Polygon2D before(Point2D(7, 7));

    Polygon2D fromBody = before;
    BodyReader in(bytes);
    EXPECT_THROW(fromBody.read(in, 2), exception::FormatException);
    EXPECT_EQ(fromBody.toString(), before.toString());

    Polygon2D fromStream = before;
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    // The stream form reports the failure by its return value, where the reader form throws.
    EXPECT_FALSE(fromStream.read(is, 2));
    EXPECT_EQ(fromStream.toString(), before.toString());

    // A count of 65535 followed by two bytes; version 1 would need 262140.
    const std::vector<UINT8> huge = fromHex("FF FF 00 00");
    BodyReader hugeIn(huge);
    EXPECT_THROW(fromBody.read(hugeIn, 1), exception::FormatException);
}

} // namespace

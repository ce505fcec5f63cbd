/*
 * Checks the 3D polygon: shifting a path sideways, sorting points by angle, the text form and the
 * binary form. Expected paths and bytes are written out by hand. The failure tests cover two
 * different contracts: a text error keeps the complete points read before it, whereas a damaged
 * binary body leaves the polygon exactly as it was. The binary form is run through the raw
 * pointer, the bounded reader and the stream, which signal errors in different ways.
 */
#include "research/geometry/Polygon2D.hpp"
#include "research/geometry/Polygon3D.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// The size is asserted before the loop indexes both polygons. Coordinates are doubles here, which
// allows a much tighter tolerance than in 2D.
void expectPoints(const Polygon3D& actual, const Polygon3D& expected)
{
    ASSERT_EQ(actual.size(), expected.size()) << actual;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].getX(), expected[i].getX(), 1e-9) << i << " in " << actual;
        EXPECT_NEAR(actual[i].getY(), expected[i].getY(), 1e-9) << i << " in " << actual;
        EXPECT_NEAR(actual[i].getZ(), expected[i].getZ(), 1e-9) << i << " in " << actual;
    }
}

TEST(Polygon3DTest, MovedPath)
{
    struct Case
    {
        const char* what;
        Polygon3D path;
        double distance;
        Polygon3D expected;
    };
    // A positive distance moves the path to the left of its heading, a negative one to the right,
    // and z is kept. At the left corner the shifted lines y = 1 and x = 9 meet in (9, 1), an
    // offset of (-1, 1). The end point reuses that offset, so (10, 10) becomes (9, 11) and not (9,
    // 10). A single point has no heading and moves along +y.
    const Case cases[] = {
        {"straight", Polygon3D(Point3D(0, 0, 0), Point3D(10, 0, 0)), 1,
         Polygon3D(Point3D(0, 1, 0), Point3D(10, 1, 0))},
        {"left corner", Polygon3D(Point3D(0, 0, 0), Point3D(10, 0, 0), Point3D(10, 10, 0)), 1,
         Polygon3D(Point3D(0, 1, 0), Point3D(9, 1, 0), Point3D(9, 11, 0))},
        {"heading along +y, z kept", Polygon3D(Point3D(0, 0, 2), Point3D(0, 5, 3)), 1,
         Polygon3D(Point3D(-1, 0, 2), Point3D(-1, 5, 3))},
        {"negative distance", Polygon3D(Point3D(0, 0, 0), Point3D(10, 0, 0)), -2,
         Polygon3D(Point3D(0, -2, 0), Point3D(10, -2, 0))},
        // The reversal vertex is left out; the end reuses the last offset.
        {"reversal", Polygon3D(Point3D(0, 0, 0), Point3D(10, 0, 0), Point3D(0, 0, 0)), 1,
         Polygon3D(Point3D(0, 1, 0), Point3D(0, 1, 0))},
        {"single point", Polygon3D(Point3D(1, 2, 3)), 1, Polygon3D(Point3D(1, 3, 3))},
        {"empty", Polygon3D(), 1, Polygon3D()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectPoints(c.path.getMovedPath(c.distance), c.expected);
    }
}

TEST(Polygon3DTest, SortByAngleKeepsNaNPointsLast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Polygon3D p;
    p.push_back(Point3D(0, 1, 0));
    // Comparisons with NaN are false, so a plain angle comparison would break the strict ordering
    // that standard sorting requires. Such points have to be ranked explicitly.
    p.push_back(Point3D(nan, 0, 0));
    p.push_back(Point3D(-1, -0.1, 0));
    p.push_back(Point3D(1, 0, 0));
    p.push_back(Point3D(-1, 0.1, 0));
    p.sortForAngleXYPlane();
    // The angles rise from about -3.04 through 0 and pi/2 to about 3.04, so the two points left of
    // the origin end up at opposite ends of the sorted range.
    EXPECT_EQ(p[0].getY(), -0.1);
    EXPECT_EQ(p[1].getX(), 1.0);
    EXPECT_EQ(p[2].getY(), 1.0);
    EXPECT_EQ(p[3].getY(), 0.1);
    EXPECT_TRUE(std::isnan(p[4].getX()));
}

TEST(Polygon3DTest, ConstructionAndText)
{
    const Polygon2D flat(Point2D(1, 2), Point2D(3.5f, -4));
    // The 2D points carry no height; the second argument becomes the z of each of them.
    const Polygon3D lifted(flat, 1.5);
    EXPECT_EQ(lifted.toString(), "[ (1, 2, 1.5), (3.5, -4, 1.5) ]");
    EXPECT_EQ(Polygon3D().toString(), "[  ]");
    EXPECT_EQ(Polygon3D(lifted.toString()).toString(), lifted.toString());
    EXPECT_EQ(Polygon3D(std::string("(1;2;3) '4' '5' '6'")).toString(), "[ (1, 2, 3), (4, 5, 6) ]");
}

TEST(Polygon3DTest, ParserErrors)
{
    {
        TraceCapture trace;
        // Constructing from text does not throw on a bad number: it traces the error and keeps the
        // points completed so far. The 4 before the x belongs to an unfinished point and is
        // dropped.
        Polygon3D p(std::string("1 2 3 4 x 6"));
        EXPECT_EQ(p.toString(), "[ (1, 2, 3) ]");
        ASSERT_EQ(trace.lines().size(), 1u);
        EXPECT_TRUE(trace.contains("Error\tParser error at Polygon3D::fromString when trying to parse the string "
                                   "\"x\":"));
        EXPECT_TRUE(trace.contains(". Stopping reading of the Polygon3D."));
    }
    struct Case
    {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"1 2 3 4", "When parsing a Polygon3D string, the last point only has a x component."},
        {"1 2 3 4 5", "When parsing a Polygon3D string, the last point only has a x and y component."},
    };
    for (const Case& c : cases) {
        Polygon3D p;
        try {
            p.fromString(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The error comes after the first full point was stored, and that point stays.
        EXPECT_EQ(p.toString(), "[ (1, 2, 3) ]");
    }
}

// A 32-bit count, then for each point a version byte 01 and three 64-bit doubles, high byte first.
// That is 25 bytes per point and 4 + 2 * 25 = 54 in all.
const char* const kTwoPointsHex = "00 00 00 02 "
                                  "01 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00 40 08 00 00 00 00 00 00 "
                                  "01 C0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 3F E0 00 00 00 00 00 00";

TEST(Polygon3DTest, ByteForms)
{
    const Polygon3D p(Point3D(1, 2, 3), Point3D(-2, 0, 0.5));
    ASSERT_EQ(p.getSerializedSize(1), 54u);
    std::vector<UINT8> buf(54);
    BYTE* w = buf.data();
    p.write(w, 1);
    EXPECT_EQ(w, buf.data() + 54);
    EXPECT_EQ(toHex(buf), kTwoPointsHex);

    Polygon3D fromPointer;
    const BYTE* rp = buf.data();
    fromPointer.read(rp, 1);
    EXPECT_EQ(rp, buf.data() + 54);
    EXPECT_EQ(fromPointer.toString(), p.toString());

    BodyReader in(buf);
    Polygon3D fromBody;
    fromBody.read(in, 1);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(fromBody.toString(), p.toString());

    std::stringstream ss;
    p.write(ss, 1);
    EXPECT_EQ(toHex(ss.str()), kTwoPointsHex);
    Polygon3D fromStream;
    EXPECT_TRUE(fromStream.read(ss, 1));
    EXPECT_EQ(fromStream.toString(), p.toString());

    // Size queries for a version other than the one written here are refused by an exception.
    EXPECT_THROW(p.getSerializedSize(2), exception::InvalidArgumentException);
}

TEST(Polygon3DTest, DamagedBodiesFailWithoutChangingThePolygon)
{
    TraceCapture trace;
    const Polygon3D before(Point3D(7, 7, 7));
    // A count of four billion points over a body of two.
    std::vector<UINT8> huge = fromHex(kTwoPointsHex);
    // Turns the count into 0xFF000002, so a reader must compare it with the bytes present before
    // reserving memory for it.
    huge[0] = 0xFF;
    std::vector<UINT8> badVersion = fromHex(kTwoPointsHex);
    // Skips the count and the first point and hits the version byte of the second. The first point
    // decodes well, which shows that a partial result is not handed over.
    badVersion[4 + 25] = 3;
    std::vector<UINT8> truncated = fromHex(kTwoPointsHex);
    // Drops the last byte of the final z value.
    truncated.pop_back();

    for (const auto* bytes : {&huge, &badVersion, &truncated}) {
        Polygon3D fromBody = before;
        BodyReader in(*bytes);
        EXPECT_THROW(fromBody.read(in, 1), exception::FormatException);
        EXPECT_EQ(fromBody.toString(), before.toString());

        Polygon3D fromStream = before;
        std::istringstream is(std::string(bytes->begin(), bytes->end()));
        // The reader form throws for the same bytes; here false is the signal.
        EXPECT_FALSE(fromStream.read(is, 1));
        EXPECT_EQ(fromStream.toString(), before.toString());
    }
}

} // namespace

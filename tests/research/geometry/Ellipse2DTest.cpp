/*
 * Checks the 2D ellipse and its circle variant: correction of bad radii and rotations, the strict
 * containment test, the text form and the byte form. Setters, value constructors and reading share
 * the same corrections, which replace bad values and log a warning instead of failing.
 * TraceCapture collects those warnings, so the tests check the wording along with the corrected
 * value.
 */
#include "research/geometry/Ellipse2D.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

const float kEllipseNaN = std::numeric_limits<float>::quiet_NaN();

// A negative component is replaced by its absolute value and a NaN component by zero, while the
// other component stays as given. Comparing the complete trace also proves that a single warning
// is logged per call.
TEST(Ellipse2DTest, RadiusCorrections)
{
    struct Case
    {
        float x, y;
        float expectX, expectY;
        const char* warning;
    };
    const Case cases[] = {
        {-2, 3, 2, 3, "Radius of Ellipse2D was given as negative value - silently using the absolute value instead."},
        {kEllipseNaN, 1, 0, 1, "Radius.getX() of Ellipse2D was given as NaN value - silently using Zero instead."},
        {1, kEllipseNaN, 1, 0, "Radius.getY() of Ellipse2D was given as NaN value - silently using Zero instead."},
    };
    for (const Case& c : cases) {
        Ellipse2D e;
        TraceCapture trace;
        e.setRadius(c.x, c.y);
        EXPECT_EQ(e.getRadius().getX(), c.expectX);
        EXPECT_EQ(e.getRadius().getY(), c.expectY);
        EXPECT_EQ(trace.text(), std::string("Warning\t") + c.warning + "\n");
    }
}

// Out-of-range rotations are shifted by a full turn: 4 - 2 pi is about -2.28319. The warning
// quotes both the given and the normalised angle.
TEST(Ellipse2DTest, RotationIsNormalisedWithAWarning)
{
    Ellipse2D e;
    {
        TraceCapture trace;
        e.setRotation(4.0f);
        EXPECT_FLOAT_EQ(e.getRotation(), 4.0f - 2 * PI);
        EXPECT_TRUE(trace.contains("Rotation of Ellipse2D (4) was outside of its [-pi,pi] definition range - "
                                   "silently normalizing it back into that range (-2.28319)."));
        EXPECT_EQ(trace.lines().size(), 1u);
    }
    {
        TraceCapture trace;
        // The upper end is excluded although the warning text writes the range as closed: pi
        // becomes -pi with a warning, while -pi itself is accepted silently further below.
        e.setRotation(PI);
        EXPECT_EQ(e.getRotation(), -PI);
        EXPECT_TRUE(trace.contains("Rotation of Ellipse2D (3.14159) was outside"));
    }
    {
        TraceCapture trace;
        e.setRotation(kEllipseNaN);
        EXPECT_EQ(e.getRotation(), 0.0f);
        EXPECT_EQ(trace.text(),
                  "Warning\tRotation of Ellipse2D was given as NaN value - silently using Zero instead.\n");
    }
    {
        TraceCapture trace;
        const Ellipse2D valid(Point2D(1, 2), Point2D(3, 4), -PI);
        EXPECT_EQ(trace.text(), "");
        // The value constructors correct as the setters do.
        const Ellipse2D corrected(0, 0, -1, 2, 0);
        EXPECT_EQ(corrected.getRadius().getX(), 1.0f);
        EXPECT_EQ(trace.lines().size(), 1u);
    }
}

// Points on the rim count as outside, and so does a point with a NaN coordinate. A rotation of pi
// / 2 turns the long axis onto y: (0, 1.9) is then inside, but (1.9, 0) lies beyond the short
// radius of 1. The point (3.1, 0) is farther out than the larger radius, so no rotation could
// bring it inside.
TEST(Ellipse2DTest, ContainmentIsStrict)
{
    struct Case
    {
        float rotation;
        Point2D p;
        bool inside;
    };
    const Case cases[] = {
        {0, {1.9f, 0}, true},     {0, {2, 0}, false},          {0, {0, 1}, false},
        {PI / 2, {0, 1.9f}, true}, {PI / 2, {1.9f, 0}, false}, {0.3f, {3.1f, 0}, false},
        {0.3f, {0, 0}, true},     {0, {kEllipseNaN, 0}, false},
    };
    for (const Case& c : cases) {
        const Ellipse2D e(Point2D(0, 0), Point2D(2, 1), c.rotation);
        EXPECT_EQ(e.containsPoint(c.p), c.inside) << c.rotation << " " << c.p;
    }
    const Ellipse2D shifted(Point2D(10, 10), Point2D(2, 1), 0);
    EXPECT_TRUE(shifted.containsPoint(Point2D(11.9f, 10)));
    // With both radii zero not even the centre is contained.
    const Ellipse2D degenerate(Point2D(0, 0), Point2D(0, 0), 0);
    EXPECT_FALSE(degenerate.containsPoint(Point2D(0, 0)));
}

// For the unit circle, (0.7, 0.7) gives 0.98 for the squared distance and is inside, while (0.8,
// 0.8) gives 1.28 and is outside. A circle keeps both radius components equal, which setRadius has
// to preserve.
TEST(Circle2DTest, ContainmentAndRadius)
{
    const Circle2D c(Point2D(0, 0), 1);
    EXPECT_TRUE(c.containsPoint(Point2D(0.7f, 0.7f)));
    EXPECT_FALSE(c.containsPoint(Point2D(0.8f, 0.8f)));
    EXPECT_FALSE(c.containsPoint(Point2D(1, 0)));
    EXPECT_FALSE(c.containsPoint(Point2D(0, kEllipseNaN)));

    Circle2D d(1, 2, 3);
    EXPECT_TRUE(d.getRadius() == Point2D(3, 3));
    d.setRadius(0.5f);
    EXPECT_TRUE(d.getRadius() == Point2D(0.5f, 0.5f));
    EXPECT_EQ(d.getRotation(), 0.0f);
    EXPECT_TRUE(d.containsPoint(Point2D(1.4f, 2)));
}

// Version 2 takes 18 bytes: centre and radius as four big-endian floats, then the rotation as a
// 16-bit integer in steps of 1e-4 rad. The rotation 1.0 is stored as 10000, or 27 10 in hex.
// Reading back is therefore compared with a tolerance for the rotation but exactly for the floats.
TEST(Ellipse2DTest, ByteFormRoundTrip)
{
    EXPECT_EQ(Ellipse2D::getSerializedSize(2), 18u);
    EXPECT_EQ(Ellipse2D::getSerializedSize(1), 10u);

    Ellipse2D e(Point2D(1.5f, -2), Point2D(3, 0.5f), 1.0f);
    std::vector<UINT8> buf(18);
    BYTE* w = buf.data();
    // Writing and reading move the pointer past the record, so consecutive fields can be handled
    // without separate offset bookkeeping.
    e.write(w, 2);
    EXPECT_EQ(w, buf.data() + 18);
    EXPECT_EQ(toHex(buf), "3F C0 00 00 C0 00 00 00 40 40 00 00 3F 00 00 00 27 10");

    Ellipse2D r;
    const BYTE* p = buf.data();
    r.read(p, 2);
    EXPECT_EQ(p, buf.data() + 18);
    EXPECT_TRUE(r.getCenter() == e.getCenter());
    EXPECT_TRUE(r.getRadius() == e.getRadius());
    EXPECT_NEAR(r.getRotation(), 1.0f, 1e-4f);

    BodyReader in(buf);
    Ellipse2D b;
    b.read(in, 2);
    EXPECT_TRUE(in.atEnd());
    EXPECT_TRUE(b.getRadius() == e.getRadius());
}

// Stored values go through the same corrections as the setters. The rotation 3.2 becomes about
// -3.083, the radius x of -1 becomes 1, and both warnings appear.
TEST(Ellipse2DTest, ReadingCorrectsTheRecord)
{
    // Rotation code 32000 decodes to 3.2 rad, beyond pi; the radius x is negative.
    const std::vector<UINT8> bytes = fromHex("00 00 00 00 00 00 00 00 BF 80 00 00 3F 80 00 00 7D 00");
    TraceCapture trace;
    Ellipse2D e;
    const BYTE* p = bytes.data();
    e.read(p, 2);
    EXPECT_NEAR(e.getRotation(), 3.2f - 2 * PI, 1e-5f);
    EXPECT_TRUE(e.getRadius() == Point2D(1, 1));
    EXPECT_TRUE(trace.contains("Radius of Ellipse2D was given as negative value"));
    EXPECT_TRUE(trace.contains("Rotation of Ellipse2D (3.2) was outside"));

    // One byte short of the 18 needed, so the reader runs out within the rotation and throws.
    BodyReader shortBody(bytes.data(), 17);
    EXPECT_THROW(e.read(shortBody, 2), exception::TruncatedDataException);
}

TEST(Ellipse2DTest, TextForm)
{
    const Ellipse2D e(Point2D(1, 2), Point2D(3, 0.5f), 0.25f);
    EXPECT_EQ(e.toString(), "[ Center=(1, 2) Radius=(3, 0.5) Rotation=0.25]");
}

// Version 1 is refused by write although getSerializedSize answers for it. Debug builds stop on an
// assertion and builds with NDEBUG throw, hence the two expectations. GoogleTest runs suites whose
// names end in DeathTest ahead of the others.
TEST(Ellipse2DDeathTest, OnlyVersion2IsReadAndWritten)
{
    Ellipse2D e;
    BYTE buf[18] = {};
    BYTE* w = buf;
#ifdef NDEBUG
    EXPECT_THROW(e.write(w, 1), exception::InvalidArgumentException);
#else
    EXPECT_DEATH(e.write(w, 1), "version == kEllipseVersion");
#endif
}

} // namespace

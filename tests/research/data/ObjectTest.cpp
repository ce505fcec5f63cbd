/*
 * Exercises Object through its public interface: range-checked setters, class names, box geometry,
 * ego motion, equality, the serialized forms of versions 1 to 5 and the text form. The wire tests
 * compare writeBuffer() and writeStream() output with golden hex strings, then pass the same bytes
 * to readAllForms(), which demands one result from pointer, BodyReader and stream input. Most
 * expected values come from testsupport::sampleObject(), so a change there moves many tests at
 * once. The list serialization version is process-wide state that steers operator==, so a test
 * that changes it affects each later comparison until it is set back. TraceCapture objects hold
 * the trace text written while they live, which lets tests check warnings and errors as well as
 * results.
 */
#include "research/data/Object.hpp"
#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "research/data/ObjectList.hpp"

#include "support/Hex.hpp"
#include "support/ObjectFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// NaN compares false with every number, so a check written as "less than zero" lets it pass while
// one written as "not at least zero" stops it. The setter tests use it to pin which of the two
// each setter does.
const float kObjectNaN = std::numeric_limits<float>::quiet_NaN();

// Object equality depends on the process-wide list version; every test starts
// and ends with the default.
class ObjectTest : public ::testing::Test
{
protected:
    void SetUp() override { ObjectList::internal_setSerializationVersion(5); }
    void TearDown() override
    {
        // Declared before the call so that anything traced while the version is reset lands in the
        // capture.
        TraceCapture quiet;
        ObjectList::internal_setSerializationVersion(5);
    }
};

// The raw-pointer write gets no length, so getSerializedSize() must give the exact size before the
// call. The write advances p, and comparing p with the end afterwards proves that size and write
// agree for this version.
std::vector<UINT8> writeBuffer(const Object& o, UINT32 version)
{
    std::vector<UINT8> bytes(o.getSerializedSize(version));
    UINT8* p = bytes.data();
    o.write(p, version);
    EXPECT_EQ(p, bytes.data() + bytes.size());
    return bytes;
}

std::string writeStream(const Object& o, UINT32 version)
{
    std::ostringstream os;
    o.write(os, version);
    // The content alone would not show a stream that went bad on the last write, so the state is
    // checked as well.
    EXPECT_TRUE(os.good());
    return os.str();
}

// Reads the bytes in all three forms and checks that they agree and consume
// exactly the bytes.
Object readAllForms(const std::vector<UINT8>& bytes, UINT32 version)
{
    // The pointer form has no idea where the input ends; the bytes must hold a complete object. It
    // moves p past what it read, which the check below uses.
    Object fromBuffer;
    const UINT8* p = bytes.data();
    fromBuffer.read(p, version);
    EXPECT_EQ(p, bytes.data() + bytes.size());

    Object fromReader;
    BodyReader in(bytes);
    fromReader.read(in, version);
    EXPECT_TRUE(in.atEnd());

    Object fromStream;
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    fromStream.read(is, version);
    // Must hold before the position check means anything, because tellg() gives -1 on a failed
    // stream.
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(is.tellg(), static_cast<std::streamoff>(bytes.size()));

    // operator== works at the list version in force, not at the version argument. Under the
    // default of 5 the track statistics are compared too, even when an older form was read.
    EXPECT_EQ(fromBuffer, fromReader);
    EXPECT_EQ(fromBuffer, fromStream);
    return fromBuffer;
}

// The tolerance is absolute and applies to each coordinate on its own. A NaN coordinate fails the
// check, since no difference to NaN is within a tolerance.
void expectNear(const Point2D& actual, float x, float y, float tol = 1e-5f)
{
    EXPECT_NEAR(actual.getX(), x, tol) << actual;
    EXPECT_NEAR(actual.getY(), y, tol) << actual;
}

// --- setters --------------------------------------------------------------------------

TEST_F(ObjectTest, DefaultsAreTheDocumentedOnes)
{
    const Object o;
    EXPECT_EQ(o.getObjectId(), 0);
    EXPECT_EQ(o.getClassification(), Object::Unclassified);
    EXPECT_FALSE(o.getTimestamp().isSet());
    // NaN stands for "no maximum yet", unlike the other track statistics, which start at zero.
    // Code that compares with this value has to handle NaN first.
    EXPECT_TRUE(std::isnan(o.getMaxAbsoluteVelocity()));
    EXPECT_EQ(o.getNormalizedMeanPointDist(), 0.0f);
    EXPECT_TRUE(o.getContourPoints().empty());
    EXPECT_EQ(o.getSegment(), nullptr);
    EXPECT_TRUE(o.isValid());
    // With no tracking time there is nothing to divide by; the mean is defined as 0 here instead
    // of the NaN that 0/0 would give.
    EXPECT_EQ(o.getMeanAbsoluteVelocity(), 0.0f);
}

TEST_F(ObjectTest, CourseAngleIsNormalisedWithAWarning)
{
    struct Case
    {
        float in;
        float stored;
        bool warns;
    };
    // The stored range is half open: -pi stays as it is, while pi is moved to -pi and warns.
    // 3*pi/2 loses one full turn and becomes -pi/2.
    const Case cases[] = {{PI, -PI, true}, {3 * PI / 2, -PI / 2, true}, {1.0f, 1.0f, false}, {-PI, -PI, false}};
    for (const Case& c : cases) {
        // A new capture for each case, so that a warning from an earlier angle can't satisfy a
        // later one.
        TraceCapture trace;
        Object o;
        o.setCourseAngle(c.in);
        EXPECT_NEAR(o.getCourseAngle(), c.stored, 1e-6f) << c.in;
        EXPECT_EQ(trace.contains("Warning\tObject::setCourseAngle was called with angle "), c.warns) << c.in;
    }
    TraceCapture trace;
    Object o;
    // NaN counts as out of range and warns, but it is stored and nothing is thrown. The whole
    // trace is compared, so a second message would fail the test too.
    o.setCourseAngle(kObjectNaN);
    EXPECT_TRUE(std::isnan(o.getCourseAngle()));
    EXPECT_EQ(trace.text(), "Warning\tObject::setCourseAngle was called with angle nan which is outside of its "
                            "[-pi,pi] definition range (but the calling function should have ensured to normalize "
                            "into that interval) - normalizing it back into that range now (nan).\n");
}

TEST_F(ObjectTest, AbsoluteVelocityRaisesTheMaximumOnly)
{
    Object o;
    // The length of (3, 4) is 5, which replaces the initial NaN maximum. The next velocity has
    // length 1 and must leave the maximum at 5 while the velocity itself is still replaced.
    o.setAbsoluteVelocity(Point2D(3, 4));
    EXPECT_FLOAT_EQ(o.getMaxAbsoluteVelocity(), 5.0f);
    o.setAbsoluteVelocity(Point2D(0, 1));
    EXPECT_FLOAT_EQ(o.getMaxAbsoluteVelocity(), 5.0f);
    expectNear(o.getAbsoluteVelocity(), 0, 1);
    // The mean comes from path length over duration, 10 / 4 = 2.5, and takes no account of the
    // velocities set above.
    o.setTotalTrackedPathLength(10);
    o.setTotalTrackingDuration(4);
    EXPECT_FLOAT_EQ(o.getMeanAbsoluteVelocity(), 2.5f);
}

TEST_F(ObjectTest, CheckedSettersRefuseAndKeepTheOldValue)
{
    // One object runs through all cases, so their order matters: "quality NaN" has an empty
    // accepted step and relies on the 1.0 that the "quality" case stored.
    Object o;
    // One negative component is enough for a refusal, even when the other is fine.
    const Point2D bad(-1, 0);
    // The two-dimensional sizes and sigmas accept a NaN component, whereas the scalar course angle
    // sigma and the quality refuse NaN. The comparisons with nanOk further down also need a
    // Point2D equality that treats NaN as equal to NaN.
    const Point2D nanOk(kObjectNaN, 2);
    struct Case
    {
        const char* name;
        std::function<void(Object&)> refused;
        std::function<void(Object&)> accepted;
        std::function<bool(const Object&)> unchanged;
    };
    const Case cases[] = {
        {"quality", [](Object& x) { x.setClassificationQuality(1.01f); },
         [](Object& x) { x.setClassificationQuality(1.0f); },
         [](const Object& x) { return x.getClassificationQuality() == 1.0f; }},
        {"quality NaN", [](Object& x) { x.setClassificationQuality(kObjectNaN); }, [](Object&) {},
         [](const Object& x) { return x.getClassificationQuality() == 1.0f; }},
        {"center sigma", [&](Object& x) { x.setCenterPointSigma(bad); },
         [&](Object& x) { x.setCenterPointSigma(nanOk); },
         [&](const Object& x) { return x.getCenterPointSigma() == nanOk; }},
        {"abs velocity sigma", [&](Object& x) { x.setAbsoluteVelocitySigma(Point2D(0, -0.5f)); },
         [&](Object& x) { x.setAbsoluteVelocitySigma(nanOk); },
         [&](const Object& x) { return x.getAbsoluteVelocitySigma() == nanOk; }},
        {"object box", [&](Object& x) { x.setObjectBox(bad); }, [&](Object& x) { x.setObjectBox(nanOk); },
         [&](const Object& x) { return x.getObjectBox() == nanOk; }},
        {"object box sigma", [&](Object& x) { x.setObjectBoxSigma(bad); },
         [&](Object& x) { x.setObjectBoxSigma(nanOk); },
         [&](const Object& x) { return x.getObjectBoxSigma() == nanOk; }},
        {"bounding box", [&](Object& x) { x.setBoundingBox(bad); }, [&](Object& x) { x.setBoundingBox(nanOk); },
         [&](const Object& x) { return x.getBoundingBox() == nanOk; }},
        {"course sigma", [](Object& x) { x.setCourseAngleSigma(kObjectNaN); },
         [](Object& x) { x.setCourseAngleSigma(0.5f); },
         [](const Object& x) { return x.getCourseAngleSigma() == 0.5f; }},
        {"height sigma", [](Object& x) { x.setObjectHeightSigma(-0.1f); },
         [](Object& x) { x.setObjectHeightSigma(0.5f); },
         [](const Object& x) { return x.getObjectHeightSigma() == 0.5f; }},
        {"mass", [](Object& x) { x.setObjectMass(-1); }, [](Object& x) { x.setObjectMass(3); },
         [](const Object& x) { return x.getObjectMass() == 3.0f; }},
        {"max velocity", [](Object& x) { x.setMaxAbsoluteVelocity(-2); },
         [](Object& x) { x.setMaxAbsoluteVelocity(kObjectNaN); },
         [](const Object& x) { return std::isnan(x.getMaxAbsoluteVelocity()); }},
        {"mean point dist", [](Object& x) { x.setNormalizedMeanPointDist(-2); },
         [](Object& x) { x.setNormalizedMeanPointDist(0.5f); },
         [](const Object& x) { return x.getNormalizedMeanPointDist() == 0.5f; }},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        // The accepted value goes in first, so the refused call has something other than the
        // default to preserve. A setter that stored before checking would fail the unchanged test.
        c.accepted(o);
        EXPECT_THROW(c.refused(o), exception::InvalidArgumentException) << c.name;
        EXPECT_TRUE(c.unchanged(o)) << c.name;
        EXPECT_TRUE(trace.contains("Error\t")) << c.name;
    }
}

TEST_F(ObjectTest, NegativeTrackStatisticsGiveTheDocumentedTexts)
{
    TraceCapture trace;
    Object o;
    try {
        o.setMaxAbsoluteVelocity(-1.5f);
        FAIL();
    } catch (const exception::InvalidArgumentException& e) {
        // Only the end of what() is compared, because the exception puts further text in front of
        // the message. The trace below carries the message without that prefix.
        EXPECT_TRUE(std::string(e.what()).ends_with(
            ": setMaxAbsoluteVelocity called with negative argument -1.5, but must be non-negative."));
    }
    EXPECT_THROW(o.setNormalizedMeanPointDist(-0.25f), exception::InvalidArgumentException);
    // Comparing the full text shows that each refusal traces exactly one error, in call order.
    EXPECT_EQ(trace.text(), "Error\tsetMaxAbsoluteVelocity called with negative argument -1.5, but must be "
                            "non-negative.\nError\tsetNormalizedMeanPointDist called with negative argument -0.25, "
                            "but must be non-negative.\n");
}

TEST_F(ObjectTest, ContourHoldsAtMost255Points)
{
    Object o;
    // Fills the contour to its limit. The version 5 form keeps the number of points in a single
    // byte, so 255 is the largest count it can express.
    for (int i = 0; i < 255; ++i) {
        o.addContourPoint(Point2D(static_cast<float>(i), 0));
    }
    TraceCapture trace;
    EXPECT_THROW(o.addContourPoint(Point2D(1, 1)), exception::InvalidArgumentException);
    EXPECT_EQ(o.getContourPoints().size(), 255u);

    // One point too many refuses the whole polygon; it is not cut to 255 and the old contour
    // stays. After pop_back() the same polygon fits.
    Polygon2D many(256, Point2D(1, 2));
    EXPECT_THROW(o.setContourPoints(many), exception::InvalidArgumentException);
    EXPECT_EQ(o.getContourPoints().size(), 255u);
    many.pop_back();
    o.setContourPoints(many);
    // Index 254 held (254, 0) from the loop above, so (1, 2) here shows that the contour was
    // replaced and not merely left at the same size.
    EXPECT_EQ(o.getContourPoints()[254], Point2D(1, 2));
}

// --- names -----------------------------------------------------------------------------

TEST_F(ObjectTest, ClassificationNames)
{
    struct Case
    {
        UINT32 value;
        const char* name;
        const char* shortName;
    };
    // Includes the gaps in the numbering: 13, 14 and 16 have no name, whereas 15 is the real class
    // "Unknown". "<unknown>" in brackets and "Unknown" are therefore different results.
    const Case cases[] = {{0, "Unclassified", "Unclass"},
                          {1, "UnknownSmall", "us"},
                          {2, "UnknownBig", "UB"},
                          {3, "Pedestrian", "Ped"},
                          {6, "Truck", "Truck"},
                          {8, "Structure_Beacon", "Bcn"},
                          {11, "Structure_Beacon_Flat", "Bcnf"},
                          {12, "NumClasses", "#Classes"},
                          {13, "<unknown>", "<unknown>"},
                          {14, "<unknown>", "<unknown>"},
                          {15, "Unknown", "Unknown"},
                          {16, "<unknown>", "<unknown>"},
                          {20, "AGV", "AGV"},
                          {21, "Manual Forklift", "MForkl"},
                          {200, "<unknown>", "<unknown>"}};
    for (const Case& c : cases) {
        const auto v = static_cast<Object::ObjectClassification>(c.value);
        EXPECT_STREQ(Object::objectClassificationToString(v), c.name) << c.value;
        EXPECT_STREQ(Object::objectClassificationToShortString(v), c.shortName) << c.value;
        EXPECT_EQ(Object::objectClassificationToStringWithNum(v),
                  std::string(c.name) + " (" + std::to_string(c.value) + ")");
        // "<unknown>" is shared by several values, so it can't be turned back into one. Long and
        // short names go through the same lookup, which means that a short name must not collide
        // with the name of another class.
        if (std::string(c.name) != "<unknown>") {
            EXPECT_EQ(Object::stringToObjectClassification(c.name), v);
            EXPECT_EQ(Object::stringToObjectClassification(c.shortName), v);
        }
    }
    // The lookup is case sensitive. A text that matches no name gives Unknown (15), not
    // Unclassified (0).
    EXPECT_EQ(Object::stringToObjectClassification("car"), Object::Unknown);
    EXPECT_EQ(Object::stringToObjectClassification("MForkl"), Object::ManualForklift);
    EXPECT_EQ(Object::stringToObjectClassification(""), Object::Unknown);
}

// --- geometry ---------------------------------------------------------------------------

TEST_F(ObjectTest, BoxAndCovariance)
{
    // The box combines three fields: the center point, the object box as size and the course angle
    // as rotation.
    Object o = testsupport::sampleObject();
    const Box2D box = o.getBox();
    expectNear(box.getCenter(), 10, -5);
    expectNear(box.getSize(), 4, 2);
    EXPECT_FLOAT_EQ(box.getRotation(), 1.5f);

    o.setObjectBoxSigma(Point2D(1, 2));
    struct Case
    {
        float course, varX, varY, cov;
    };
    // The sigmas (1, 2) give variances 1 and 4 along the object's own axes. Course 0 keeps them
    // and a quarter turn swaps them. At 45 degrees cos² and sin² are both 0.5, so each variance
    // becomes 0.5 * 1 + 0.5 * 4 = 2.5.
    const Case cases[] = {{0, 1, 4, 0}, {PI / 2, 4, 1, 0}, {PI / 4, 2.5f, 2.5f, 1.5f}, {-PI / 4, 2.5f, 2.5f, -1.5f}};
    for (const Case& c : cases) {
        o.setCourseAngle(c.course);
        float varX = 0, varY = 0, cov = 0;
        o.getObjectBoxVarCovar(varX, varY, cov);
        EXPECT_NEAR(varX, c.varX, 1e-5f) << c.course;
        EXPECT_NEAR(varY, c.varY, 1e-5f) << c.course;
        EXPECT_NEAR(cov, c.cov, 1e-5f) << c.course;
    }
}

TEST_F(ObjectTest, EgoMotionCompensation)
{
    const Object original = testsupport::sampleObject();
    Object same = original;
    same.compensateEgoMovement(Point2D(0, 0), 0);
    EXPECT_EQ(same, original);

    // Moved 1 m forward: the positions move back, the velocities and boxes stay.
    Object moved = original;
    moved.compensateEgoMovement(Point2D(1, 0), 0);
    expectNear(moved.getCenterPoint(), 9, -5);
    expectNear(moved.getBoundingBoxCenter(), 0, 2);
    expectNear(moved.getClosestPoint(), 10, -6);
    // Asserted, not expected, because the lines below index into the contour.
    ASSERT_EQ(moved.getContourPoints().size(), 2u);
    expectNear(moved.getContourPoints()[0], 8, -4);
    expectNear(moved.getContourPoints()[1], 10, -6);
    EXPECT_EQ(moved.getAbsoluteVelocity(), original.getAbsoluteVelocity());
    EXPECT_EQ(moved.getRelativeVelocity(), original.getRelativeVelocity());
    EXPECT_EQ(moved.getObjectBox(), original.getObjectBox());
    EXPECT_EQ(moved.getBoundingBox(), original.getBoundingBox());
    EXPECT_EQ(moved.getCourseAngle(), original.getCourseAngle());

    // Turned a quarter to the left: everything is seen a quarter to the right.
    Object turned = original;
    // The translation comes off first, then the rest is turned by -pi/2, which maps (x, y) to (y,
    // -x). The center (10, -5) becomes (9, -5) and then (-5, -9); turning before shifting would
    // give another point.
    turned.compensateEgoMovement(Point2D(1, 0), PI / 2);
    expectNear(turned.getCenterPoint(), -5, -9);
    expectNear(turned.getCenterPointSigma(), 0.25f, -0.5f);
    EXPECT_NEAR(turned.getCourseAngle(), 1.5f - PI / 2, 1e-6f);
    EXPECT_EQ(turned.getCourseAngleSigma(), original.getCourseAngleSigma());
    // Velocities are turned but not shifted: (-1, 0) becomes (0, 1), and (3, 4) becomes (4, -3).
    // Their lengths stay the same, so the stored maximum can stay too.
    expectNear(turned.getRelativeVelocity(), 0, 1);
    expectNear(turned.getAbsoluteVelocity(), 4, -3);
    expectNear(turned.getAbsoluteVelocitySigma(), 0.25f, -0.25f);
    expectNear(turned.getBoundingBoxCenter(), 2, 0);
    expectNear(turned.getClosestPoint(), -6, -10);
    expectNear(turned.getContourPoints()[0], -4, -8);
    // The object box is measured along the object's own axes, and getBox() applies the course
    // angle to it. Turning the size as well would count the rotation twice.
    EXPECT_EQ(turned.getObjectBox(), original.getObjectBox());
    EXPECT_EQ(turned.getObjectBoxSigma(), original.getObjectBoxSigma());
    EXPECT_EQ(turned.getTimestamp(), original.getTimestamp());
    EXPECT_EQ(turned.getObjectMass(), original.getObjectMass());
    EXPECT_EQ(turned.getMaxAbsoluteVelocity(), original.getMaxAbsoluteVelocity());
}

// --- equality ---------------------------------------------------------------------------

TEST_F(ObjectTest, EqualityComparesTheCarriedFields)
{
    TraceCapture trace;
    const Object a = testsupport::sampleObject();
    struct Case
    {
        const char* name;
        std::function<void(Object&)> change;
        bool equalAtVersion5;
        bool equalAtVersion4;
    };
    // The last two columns are the expected results at list versions 5 and 4. They differ only for
    // track statistics, which version 4 does not carry. The WLAN id is left out of the comparison
    // at both. Near -5 a float step is about 4.8e-7, so adding 4e-7 moves the center by one step,
    // which is still within the 1e-6 tolerance.
    const Case cases[] = {
        {"nothing", [](Object&) {}, true, true},
        {"WLAN id", [](Object& o) { o.setVehicleWLANid(1); }, true, true},
        {"id", [](Object& o) { o.setObjectId(9); }, false, false},
        {"age", [](Object& o) { o.incrementObjectAge(); }, false, false},
        {"device time", [](Object& o) {
             // Keeps the UTC half and changes only the device half, showing that operator== looks
             // at both.
             o.setTimestamp(DeviceSpecificTime(boost::posix_time::microseconds(1), o.getTimestamp().equivalentUTC()));
         }, false, false},
        {"center within 1e-6", [](Object& o) { o.setCenterPoint(o.getCenterPoint() + Point2D(0, 4e-7f)); }, true, true},
        {"center", [](Object& o) { o.setCenterPoint(Point2D(10, -4)); }, false, false},
        {"height", [](Object& o) { o.setObjectHeight(1.6f); }, false, false},
        {"height NaN", [](Object& o) { o.setObjectHeight(kObjectNaN); }, false, false},
        {"contour point", [](Object& o) {
             // Works on a copy and keeps the size at two, so only the comparison of the points
             // themselves can notice the change.
             Polygon2D c = o.getContourPoints();
             c[1] = Point2D(0, 0);
             o.setContourPoints(c);
         }, false, false},
        {"contour size", [](Object& o) { o.addContourPoint(Point2D(1, 1)); }, false, false},
        {"max velocity", [](Object& o) { o.setMaxAbsoluteVelocity(7); }, false, true},
        {"max velocity NaN", [](Object& o) { o.setMaxAbsoluteVelocity(kObjectNaN); }, false, true},
        {"tracking duration", [](Object& o) { o.setTotalTrackingDuration(3); }, false, true},
    };
    for (const Case& c : cases) {
        Object b = a;
        c.change(b);
        // Needed in every pass, as the previous one ends with version 4 in force.
        ObjectList::internal_setSerializationVersion(5);
        EXPECT_EQ(a == b, c.equalAtVersion5) << c.name;
        ObjectList::internal_setSerializationVersion(4);
        EXPECT_EQ(a == b, c.equalAtVersion4) << c.name;
    }
    ObjectList::internal_setSerializationVersion(5);
    // Both maxima are NaN, which plain float comparison would call different. Two new objects have
    // to be equal, otherwise the checks against Object() in ShortInputChangesNothing could not
    // work.
    Object nanMax1, nanMax2;
    EXPECT_EQ(nanMax1, nanMax2);
}

// --- wire forms -------------------------------------------------------------------------

TEST_F(ObjectTest, Version5GoldenBytesReadAndWrittenBack)
{
    const Object o = testsupport::sampleObject();
    const std::string golden = testsupport::kSampleObjectV5;
    // 148 bytes for an object without contour plus 8 for each of the two points.
    EXPECT_EQ(o.getSerializedSize(5), 164u);
    EXPECT_EQ(toHex(writeBuffer(o, 5)), golden);
    EXPECT_EQ(toHex(writeStream(o, 5)), golden);

    const Object back = readAllForms(fromHex(golden), 5);
    // Only the device half of the timestamp is lost.
    Object expected = o;
    // Version 5 carries only the UTC half of the timestamp. Since operator== compares the device
    // half too, the expected object must lose it before the comparison.
    expected.setTimestamp(DeviceSpecificTime(boost::posix_time::time_duration(boost::posix_time::not_a_date_time),
                                             o.getTimestamp().equivalentUTC()));
    EXPECT_EQ(back, expected);
    EXPECT_TRUE(back.getTimestamp().deviceSpecificTime().is_not_a_date_time());
    EXPECT_EQ(back.getBoundingBoxCenter(), Point2D(1, 2));
    EXPECT_FLOAT_EQ(back.getTotalTrackedPathLength(), 10.0f);
    // All 64 bits survive in this version, while version 2 brings back only the lower 32.
    EXPECT_EQ(back.getVehicleWLANid(), 0x1122334455667788u);
}

TEST_F(ObjectTest, Version4GoldenBytesKeepTheTrackStatistics)
{
    const Object o = testsupport::sampleObject();
    const std::string golden = testsupport::kSampleObjectV4;
    // 16 bytes less than version 5, because the track statistics are absent. The contour count and
    // the closest point index behind them move forward by the same 16 bytes.
    EXPECT_EQ(o.getSerializedSize(4), 148u);
    EXPECT_EQ(toHex(writeBuffer(o, 4)), golden);
    EXPECT_EQ(toHex(writeStream(o, 4)), golden);
    const Object back = readAllForms(fromHex(golden), 4);
    // A field that the form lacks keeps the value of the new object: NaN for the maximum, 0 for
    // the duration.
    EXPECT_TRUE(std::isnan(back.getMaxAbsoluteVelocity()));
    EXPECT_EQ(back.getTotalTrackingDuration(), 0.0f);
    EXPECT_EQ(back.getBoundingBoxCenter(), Point2D(1, 2));
    EXPECT_EQ(back.getClosestPoint(), Point2D(11, -6));
    EXPECT_EQ(back.getContourPoints(), o.getContourPoints());
}

TEST_F(ObjectTest, Version3GoldenBytesCarryTheWholeTimestamp)
{
    const Object o = testsupport::sampleObject();
    const std::string golden = testsupport::kSampleObjectV3;
    EXPECT_EQ(o.getSerializedSize(3), 152u);
    EXPECT_EQ(toHex(writeBuffer(o, 3)), golden);
    EXPECT_EQ(toHex(writeStream(o, 3)), golden);
    const Object back = readAllForms(fromHex(golden), 3);
    TraceCapture trace;
    EXPECT_EQ(back.getTimestamp(), o.getTimestamp());
    EXPECT_EQ(back.getBoundingBoxCenter(), Point2D(0, 0));
    EXPECT_EQ(back.getClosestPoint(), Point2D(11, -6));
    // The sample has a maximum velocity of 5 and the object read back has NaN, as version 3
    // carries no track statistics. At list version 5 the two would differ; version 4 leaves these
    // fields out of the comparison.
    ObjectList::internal_setSerializationVersion(4);
    Object expected = o;
    // The bounding box center is not on the version 3 form either, but it is set to its default by
    // hand here to match what was read.
    expected.setBoundingBoxCenter(Point2D(0, 0));
    EXPECT_EQ(back, expected);
}

TEST_F(ObjectTest, Versions1And2GoldenBytesAreRead)
{
    // These two versions can be read but not written, so there is no round trip and the golden
    // bytes are the only input.
    for (UINT32 version : {1u, 2u}) {
        const std::string golden = version == 1 ? testsupport::kSampleObjectV1 : testsupport::kSampleObjectV2;
        EXPECT_EQ(Object::getMinSerializedSize(version), version == 1 ? 74u : 84u);
        const Object o = readAllForms(fromHex(golden), version);
        EXPECT_EQ(o.getObjectId(), 0x0102);
        EXPECT_EQ(o.getFlags(), 0x0304);
        EXPECT_EQ(o.getObjectAge(), 0x05060708u);
        EXPECT_EQ(o.getHiddenStatusAge(), 0x090A);
        EXPECT_EQ(o.getTimestamp(), testsupport::sampleObject().getTimestamp());
        EXPECT_EQ(o.getClassification(), Object::Car);
        EXPECT_EQ(o.getClassificationAge(), 0x11u);
        EXPECT_FLOAT_EQ(o.getClassificationQuality(), 0.5f);
        expectNear(o.getCenterPoint(), 10, -5);
        expectNear(o.getCenterPointSigma(), 0.5f, 0.25f);
        EXPECT_NEAR(o.getCourseAngle(), 1.5f, 1e-6f);
        EXPECT_NEAR(o.getCourseAngleSigma(), 0.25f, 1e-6f);
        expectNear(o.getRelativeVelocity(), -1, 0);
        expectNear(o.getAbsoluteVelocity(), 3, 4);
        expectNear(o.getObjectBox(), 4, 2);
        // The expected values are written out because these bytes differ from sampleObject() in
        // places: here the first component is 0.25, there it is 0.125.
        expectNear(o.getObjectBoxSigma(), 0.25f, 0.5f);
        expectNear(o.getBoundingBox(), 2, 1);
        expectNear(o.getClosestPoint(), 11, -6);
        ASSERT_EQ(o.getContourPoints().size(), 2u);
        expectNear(o.getContourPoints()[0], 9, -4);
        // Not on these forms: defaults of a new object.
        EXPECT_EQ(o.getBoundingBoxCenter(), Point2D(0, 0));
        EXPECT_TRUE(std::isnan(o.getMaxAbsoluteVelocity()));
        if (version == 1) {
            EXPECT_EQ(o.getVehicleWLANid(), 0u);
            EXPECT_EQ(o.getObjectHeight(), 0.0f);
            EXPECT_EQ(o.getObjectMass(), 0.0f);
        } else {
            // Version 2 holds a 32-bit WLAN id, the lower half of the sample's 0x1122334455667788.
            EXPECT_EQ(o.getVehicleWLANid(), 0x55667788u);
            EXPECT_NEAR(o.getObjectHeight(), 1.5f, 1e-6f);
            EXPECT_NEAR(o.getObjectHeightSigma(), 0.25f, 1e-6f);
            EXPECT_EQ(o.getObjectMass(), 1200.0f);
        }
    }
}

TEST_F(ObjectTest, OnlyVersions3To5AreWritten)
{
    TraceCapture trace;
    const Object o;
    // Versions 1 and 2 are refused for writing although reading them works; 0 and 6 lie outside
    // the known range.
    for (UINT32 version : {0u, 1u, 2u, 6u}) {
        EXPECT_THROW(o.getSerializedSize(version), exception::InvalidArgumentException) << version;
        std::ostringstream os;
        EXPECT_THROW(o.write(os, version), exception::InvalidArgumentException) << version;
        // The version has to be checked before the first byte goes out, so a refused write leaves
        // no partial object in the stream.
        EXPECT_TRUE(os.str().empty());
    }
    Object r;
    // 200 bytes are more than an empty version 5 object needs, so that the refusal comes from the
    // version number and not from short input.
    const std::vector<UINT8> bytes(200, 0);
    BodyReader in(bytes);
    EXPECT_THROW(r.read(in, 6), exception::InvalidArgumentException);
    EXPECT_EQ(in.consumed(), 0u);
}

TEST_F(ObjectTest, QualityAndMassRounding)
{
    Object o;
    o.setClassificationQuality(0.555f);
    o.setObjectMass(2.5f);
    const std::vector<UINT8> bytes = writeBuffer(o, 5);
    // Byte 19 holds the quality in percent: 0.555 gives 55.5, which rounds to 56.
    EXPECT_EQ(bytes[19], 56);
    // The mass is a two-byte whole number with the high byte first. 2.5 is rounded up to 3, so the
    // fraction is lost on the wire.
    EXPECT_EQ(bytes[128], 0x00);
    EXPECT_EQ(bytes[129], 0x03);

    std::vector<UINT8> high = bytes;
    // Reading doesn't apply the setter's upper limit of 1: a byte of 255 comes back as 2.55, a
    // value that setClassificationQuality() would refuse.
    high[19] = 255;
    const UINT8* p = high.data();
    Object back;
    back.read(p, 5);
    EXPECT_FLOAT_EQ(back.getClassificationQuality(), 2.55f);
    EXPECT_EQ(back.getObjectMass(), 3.0f);
}

TEST_F(ObjectTest, ClosestPointIndex)
{
    // Not a contour point: index 0, so the first contour point comes back.
    Object o = testsupport::sampleObject();
    o.setClosestPoint(Point2D(50, 50));
    std::vector<UINT8> bytes = writeBuffer(o, 5);
    // The form stores no coordinates for the closest point, only its index in the contour, at byte
    // 147 in version 5.
    EXPECT_EQ(bytes[147], 0);
    EXPECT_EQ(readAllForms(bytes, 5).getClosestPoint(), Point2D(9, -4));

    // Two equal points: the later index.
    Polygon2D contour;
    contour.push_back(Point2D(11, -6));
    contour.push_back(Point2D(1, 1));
    contour.push_back(Point2D(11, -6));
    o.setContourPoints(contour);
    o.setClosestPoint(Point2D(11, -6));
    EXPECT_EQ(writeBuffer(o, 5)[147], 2);
    // The same index sits 16 bytes earlier in version 4, where the track statistics in front of it
    // are absent.
    EXPECT_EQ(writeBuffer(o, 4)[131], 2);

    // An empty contour gives (0, 0) whatever the index says.
    Object empty;
    empty.setClosestPoint(Point2D(3, 3));
    bytes = writeBuffer(empty, 5);
    // Any index is out of range for an empty contour, yet none of the three forms may throw here.
    // The case below, with points present, is treated differently.
    bytes[147] = 7;
    EXPECT_EQ(readAllForms(bytes, 5).getClosestPoint(), Point2D(0, 0));
}

TEST_F(ObjectTest, ClosestPointIndexBeyondTheContour)
{
    std::vector<UINT8> bytes = fromHex(testsupport::kSampleObjectV5);
    // Valid indices are 0 and 1. readAllForms() can't be used for these bytes because the reader
    // and the stream form respond differently.
    bytes[147] = 2; // two contour points
    {
        TraceCapture trace;
        Object o;
        BodyReader in(bytes);
        o.read(in, 5);
        // The BodyReader form goes on: it warns, sets the closest point to (0, 0) and keeps the
        // other fields. Object 258 in the warning is the id 0x0102.
        EXPECT_EQ(o.getClosestPoint(), Point2D(0, 0));
        EXPECT_EQ(o.getObjectId(), 0x0102);
        EXPECT_TRUE(trace.contains("Warning\tClosest point index 2 of object 258"));
    }
    {
        // Starts from the sample and not from a new object, so a partial assignment would show:
        // the bytes lack the device half of the timestamp, and overwriting it would break the
        // equality.
        Object o = testsupport::sampleObject();
        const Object before = o;
        std::istringstream is(std::string(bytes.begin(), bytes.end()));
        EXPECT_THROW(o.read(is, 5), std::out_of_range);
        EXPECT_EQ(o, before);
    }
}

TEST_F(ObjectTest, OldFormsKeepAtMost255ContourPoints)
{
    // A version-3 object with 300 contour points.
    Object o;
    // An empty version 3 object ends right after its two-byte contour count at bytes 134 and 135,
    // so points can simply be appended. 0x012C is 300, a count that the single byte of version 5
    // could not hold.
    std::vector<UINT8> bytes = writeBuffer(o, 3);
    bytes[134] = 0x01;
    bytes[135] = 0x2C;
    for (int i = 0; i < 300; ++i) {
        Point2D p(static_cast<float>(i), 1);
        std::vector<UINT8> point(8);
        // A separate pointer, since the write advances it. Each point takes 8 bytes, matching the
        // size of the buffer.
        UINT8* q = point.data();
        p.write(q, 2);
        bytes.insert(bytes.end(), point.begin(), point.end());
    }
    TraceCapture trace;
    // All 300 points must be consumed although only the first 255 are kept; otherwise the
    // end-of-input checks in readAllForms() would fail and whatever follows the object would be
    // read from the wrong place.
    const Object back = readAllForms(bytes, 3);
    ASSERT_EQ(back.getContourPoints().size(), 255u);
    EXPECT_EQ(back.getContourPoints()[254], Point2D(254, 1));
    EXPECT_TRUE(trace.contains("Warning\tObject 0 has 300 contour points, but an object holds at most 255"));
    // What is written again is consistent.
    const std::vector<UINT8> again = writeBuffer(back, 5);
    // The count byte and the number of points written must agree, or a reader would stop too early
    // or run past the object.
    EXPECT_EQ(again[146], 255);
    EXPECT_EQ(again.size(), 148u + 8u * 255u);
}

TEST_F(ObjectTest, ShortInputChangesNothing)
{
    for (UINT32 version : {1u, 2u, 3u, 4u, 5u}) {
        const std::string golden = version == 1   ? testsupport::kSampleObjectV1
                                   : version == 2 ? testsupport::kSampleObjectV2
                                   : version == 3 ? testsupport::kSampleObjectV3
                                   : version == 4 ? testsupport::kSampleObjectV4
                                                  : testsupport::kSampleObjectV5;
        const std::vector<UINT8> bytes = fromHex(golden);
        // Tries every proper prefix, from no bytes to one byte short, so each field boundary and
        // each position inside a field is cut once.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            // Exactly the short bytes on the heap, so a read past them is caught.
            const std::vector<UINT8> shortBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            Object o;
            BodyReader in(shortBytes);
            EXPECT_THROW(o.read(in, version), exception::TruncatedDataException) << version << " " << cut;
            // The reader form throws on short input, and the object must still equal a new one:
            // nothing may be assigned until all of it has been read.
            EXPECT_EQ(o, Object()) << version << " " << cut;

            // Created after the reader part, so the text compared below comes from the stream form
            // alone.
            TraceCapture trace;
            std::istringstream is(std::string(shortBytes.begin(), shortBytes.end()));
            // On short input the stream form does not throw. It sets the fail state and traces one
            // error, so callers have to check the stream after reading.
            o.read(is, version);
            EXPECT_TRUE(is.fail()) << version << " " << cut;
            EXPECT_EQ(trace.text(), "Error\tObject of version " + std::to_string(version) +
                                        " ends early in the stream.\n");
            EXPECT_EQ(o, Object()) << version << " " << cut;
        }
    }
}

// --- text forms -------------------------------------------------------------------------

TEST_F(ObjectTest, ConfigValuesHoldEveryFieldButTheBoundingBoxCenter)
{
    const ConfigValues values = testsupport::sampleObject().toConfigValues();
    EXPECT_EQ(values.getType(), "");
    EXPECT_EQ(values.getName(), "");
    // A field added to the text form must raise this count. The table below lists 28 entries;
    // absoluteVelocitySigma is among those left out and shows up in the toString() check instead.
    EXPECT_EQ(values.size(), 30u);
    EXPECT_EQ(values.count("boundingBoxCenter"), 0u);
    // The integers are decimal here while the wire tests give them in hex: 772 is 0x0304, 84281096
    // is 0x05060708 and 2314 is 0x090A.
    const std::pair<const char*, const char*> expected[] = {
        {"objectId", "258"},
        {"flags", "772"},
        {"objectAge", "84281096"},
        {"hiddenStatusAge", "2314"},
        {"timestamp", "2000-01-01T00:00:00.500000 (3 ms)"},
        {"classification", "Car"},
        {"classificationAge", "17"},
        {"classificationQuality", "0.5"},
        {"centerPoint", "(10, -5)"},
        {"centerPointSigma", "(0.5, 0.25)"},
        {"courseAngle", "1.5"},
        {"courseAngleSigma", "0.25"},
        {"relativeVelocity", "(-1, 0)"},
        {"absoluteVelocity", "(3, 4)"},
        {"objectBox", "(4, 2)"},
        {"objectBoxSigma", "(0.125, 0.5)"},
        {"boundingBox", "(2, 1)"},
        {"closestPoint", "(11, -6)"},
        {"contourPointsNum", "2"},
        {"contourPoints", "[ (9, -4), (11, -6) ]"},
        {"vehicleWLANid", "1234605616436508552"},
        {"objectHeight", "1.5"},
        {"objectHeightSigma", "0.125"},
        {"objectMass", "1200"},
        {"maxAbsoluteVelocity", "5"},
        {"normalizedMeanPointDist", "0.5"},
        {"totalTrackingDuration", "2"},
        {"totalTrackedPathLength", "10"},
    };
    for (const auto& [name, value] : expected) {
        // Stops before at() is called with a missing name, which would end the test with an
        // exception instead of a message naming the entry.
        ASSERT_EQ(values.count(name), 1u) << name;
        EXPECT_EQ(values.at(name), value) << name;
    }

    const std::string text = testsupport::sampleObject().toString();
    EXPECT_EQ(text, values.toString());
    // The first and last lines follow the alphabetical order of the names, not the order of the
    // fields on the wire.
    EXPECT_TRUE(text.starts_with("BEGIN  \"\"\n  absoluteVelocity = (3, 4)\n  absoluteVelocitySigma = (0.25, 0.25)\n"))
        << text;
    EXPECT_TRUE(text.ends_with("  vehicleWLANid = 1234605616436508552\nEND\n")) << text;

    Object o;
    o.setCenterPoint(Point2D(1.0f / 3.0f, 2));
    const ConfigValues plain = o.toConfigValues();
    // Numbers are printed with six significant digits, so the text form can't restore a value such
    // as 1/3 exactly.
    EXPECT_EQ(plain.at("centerPoint"), "(0.333333, 2)");
    EXPECT_EQ(plain.at("maxAbsoluteVelocity"), "nan");
    EXPECT_EQ(plain.at("timestamp"), "not_a_date_time (not_a_date_time ms)");
    // An empty contour keeps both inner spaces of the list format, one after the opening and one
    // before the closing bracket.
    EXPECT_EQ(plain.at("contourPoints"), "[  ]");
}

} // namespace

/*
 * Checks TrackedObject3D and its list in wire form, setters, equality, conversion to and from
 * Object, and text form. One sample record with a hand-written 192-byte image serves most tests,
 * which compare with it, patch single bytes at known offsets or cut it short. The setters refuse
 * or adjust values out of range, but reading stores what the bytes say, so later steps such as
 * getClosestPoint and toObject have to cope with odd values themselves. Record equality does not
 * look at contour coordinates, so tests that care about them check points or bytes as well.
 */
#include "research/data/TrackedObject3D.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/ObjectFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

Polygon2D polygon(std::initializer_list<Point2D> points)
{
    Polygon2D p;
    for (const Point2D& point : points) {
        p.push_back(point);
    }
    return p;
}

// 2000-01-01 00:00:00 UTC: NTP BC17C200 00000000.
ptime sampleTime()
{
    // NTP counts seconds from 1900. 100 years with 24 leap days are 36524 days, and 36524 x 86400
    // = 3155673600 = 0xBC17C200.
    return ptime(boost::gregorian::date(2000, 1, 1));
}

// Gives nearly every field a value of its own, so that swapped fields show up in the bytes. The
// object box sigma is left alone and accounts for the twelve zero bytes in the middle of the
// image.
TrackedObject3D sampleRecord()
{
    TrackedObject3D r;
    r.setObjectId(0x0102);
    r.setFlags(0x0304);
    r.setObjectAge(0x05060708);
    r.setTimestamp(sampleTime());
    r.setHiddenStatusAge(9);
    r.setClassification(Object::Car);
    // Stored in one byte: 0.5 x 255 = 127.5 is cut to 127, the 7F of the image.
    r.setClassificationQuality(0.5f);
    r.setClassificationAge(10);
    r.setBoundingBoxCenter(Point3DFloat(1, 2, 3));
    r.setBoundingBox(Point3DFloat(4, 5, 6));
    r.setCenterPoint(Point3DFloat(-1, -2, 0.5f));
    r.setCenterPointSigma(Point3DFloat(0.25f, 0.5f, 1));
    r.setObjectBox(Point3DFloat(2, 1, 1.5f));
    r.setCourseAngle(1.5f);
    r.setCourseAngleSigma(0.125f);
    r.setRelativeVelocity(Point2D(3, -4));
    r.setRelativeVelocitySigma(Point2D(0.5f, 0.5f));
    r.setAbsoluteVelocity(Point2D(3, 4)); // raises the maximum to 5
    r.setAbsoluteVelocitySigma(Point2D(1, 1));
    r.setVehicleWLANid(0x1122334455667788ull);
    r.setObjectHeight(1.75f);
    r.setObjectHeightSigma(0.25f);
    r.setObjectMass(1200);
    r.setNormalizedMeanPointDist(0.5f);
    r.setTotalTrackingDuration(10);
    r.setTotalTrackedPathLength(20);
    r.setContourPoints(polygon({Point2D(1, 2), Point2D(3, 4)}));
    // Has to follow setContourPoints, because the setter refuses an index that the current contour
    // does not have.
    r.setClosestPointIndex(1);
    return r;
}

// 192 bytes, in wire order: ids and age, NTP time, hidden age, class 5,
// quality 127, class age; bounding box center and size, center and sigma,
// box and sigma; course and sigma; velocities and sigmas; WLAN id; height,
// its sigma, reserved; mass 1200; the four track statistics; closest index 1,
// count 2, the two points.
const char* const kSampleRecord =
    "01 02 03 04 05 06 07 08 BC 17 C2 00 00 00 00 00 00 09 05 7F 00 00 00 0A "
    "3F 80 00 00 40 00 00 00 40 40 00 00 "
    "40 80 00 00 40 A0 00 00 40 C0 00 00 "
    "BF 80 00 00 C0 00 00 00 3F 00 00 00 "
    "3E 80 00 00 3F 00 00 00 3F 80 00 00 "
    "40 00 00 00 3F 80 00 00 3F C0 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 "
    "3F C0 00 00 3E 00 00 00 "
    "40 40 00 00 C0 80 00 00 3F 00 00 00 3F 00 00 00 "
    "40 40 00 00 40 80 00 00 3F 80 00 00 3F 80 00 00 "
    "11 22 33 44 55 66 77 88 "
    "3F E0 00 00 3E 80 00 00 00 00 00 00 04 B0 "
    "40 A0 00 00 3F 00 00 00 41 20 00 00 41 A0 00 00 "
    "01 02 3F 80 00 00 40 00 00 00 40 40 00 00 40 80 00 00";

// Also checks on each call that the announced size equals the number of bytes written, so a test
// comparing records by their hex covers getSerializedSize too.
std::string recordHex(const TrackedObject3D& r)
{
    std::ostringstream os;
    r.write(os, 0);
    EXPECT_EQ(os.str().size(), r.getSerializedSize(0));
    return toHex(os.str());
}

// Expects the reader to stand at the end afterwards: a record that consumed too few bytes would
// shift the ones after it in a list.
TrackedObject3D recordFromHex(const std::string& hex)
{
    const std::vector<UINT8> bytes = fromHex(hex);
    BodyReader in(bytes);
    TrackedObject3D r;
    r.read(in, 0);
    EXPECT_TRUE(in.atEnd());
    return r;
}

// Pairs a full record of 192 bytes with a default one of 176, so the second is only found if the
// first one's contour is counted in.
TrackedObject3DList sampleList()
{
    TrackedObject3DList list;
    list.setTimestamp(sampleTime());
    list.setDeviceID(7);
    list.push_back(sampleRecord());
    list.push_back(TrackedObject3D());
    return list;
}

// --- wire form ----------------------------------------------------------------------------

TEST(TrackedObject3DTest, DefaultRecordAndListHaveTheirGoldenBytes)
{
    const TrackedObject3D r;
    // 176 bytes is the fixed part, ending with the closest point index and the contour count; a
    // contour point adds 8 bytes.
    EXPECT_EQ(r.getSerializedSize(0), 176u);
    EXPECT_EQ(recordHex(r), toHex(std::vector<UINT8>(176, 0)));

    const TrackedObject3DList list;
    EXPECT_EQ(list.getSerializedSize(), 11u);
    // An unset list time is written as eight FF bytes, whereas the unset time of a default record
    // is written as zeros. The last three bytes are device ID and record count.
    EXPECT_EQ(toHex(testsupport::streamBody(list)), "FF FF FF FF FF FF FF FF 00 00 00");
    EXPECT_EQ(list.getDataType(), 0x2340);
}

TEST(TrackedObject3DTest, RecordWritesEveryFieldInWireOrderAndReadsBack)
{
    const TrackedObject3D r = sampleRecord();
    // The constant passes through fromHex and toHex so that both sides have the same spacing.
    EXPECT_EQ(recordHex(r), toHex(fromHex(kSampleRecord)));

    const TrackedObject3D back = recordFromHex(kSampleRecord);
    EXPECT_EQ(back, r);
    // The contour is checked apart from the equality above, which would accept other coordinates.
    // Index 1 selects the second point, (3, 4).
    EXPECT_EQ(back.getContourPoints().size(), 2u);
    EXPECT_EQ(back.getClosestPoint(), Point2D(3, 4));
    EXPECT_EQ(back.getTimestamp(), sampleTime());

    // The stream form reads the same bytes.
    const std::vector<UINT8> bytes = fromHex(kSampleRecord);
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    TrackedObject3D fromStream;
    fromStream.read(is, 0);
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(fromStream, r);
}

TEST(TrackedObject3DTest, ThreePointContourMakesA200ByteRecord)
{
    TrackedObject3D r;
    r.setContourPoints(polygon({Point2D(1, 1), Point2D(2, 2), Point2D(-3, 0.5f)}));
    // 176 + 3 x 8 = 200.
    EXPECT_EQ(r.getSerializedSize(0), 200u);
    const TrackedObject3D back = recordFromHex(recordHex(r));
    EXPECT_EQ(back, r);
    ASSERT_EQ(back.getContourPoints().size(), 3u);
    // The last point has unlike coordinates and a negative one, so an exchange of x and y or a
    // lost sign would be noticed.
    EXPECT_EQ(back.getContourPoints()[2], Point2D(-3, 0.5f));
}

TEST(TrackedObject3DTest, ListWritesHeadAndRecordsAndReadsBack)
{
    const TrackedObject3DList list = sampleList();
    const std::vector<UINT8> body = testsupport::streamBody(list);
    // 11 bytes of head, 192 for the sample and 176 for the default record make 379 in all.
    EXPECT_EQ(toHex(body), "BC 17 C2 00 00 00 00 00 07 00 02 " + toHex(fromHex(kSampleRecord)) + " " +
                               toHex(std::vector<UINT8>(176, 0)));
    EXPECT_EQ(body.size(), list.getSerializedSize());

    TrackedObject3DList back;
    std::size_t consumed = 0;
    // consumed reports how far the read went, so stopping early would show even if the lists
    // compared equal.
    ASSERT_TRUE(testsupport::streamRead(back, body, 0x2340, &consumed));
    EXPECT_EQ(consumed, body.size());
    EXPECT_EQ(back, list);
    EXPECT_EQ(back.getDeviceID(), 7);
    EXPECT_EQ(back.getTimestamp(), sampleTime());
}

TEST(TrackedObject3DTest, ListReadReplacesTheRecordsItHeld)
{
    // Starts with two records, a time and a device ID, so that anything left from before the read
    // can be seen.
    TrackedObject3DList target = sampleList();
    const TrackedObject3DList empty;
    ASSERT_TRUE(testsupport::streamRead(target, testsupport::streamBody(empty), 0x2340));
    EXPECT_TRUE(target.empty());
    // Eight FF bytes read back as an unset time, which also replaces the one the list had.
    EXPECT_TRUE(target.getTimestamp().is_not_a_date_time());
    EXPECT_EQ(target.getDeviceID(), 0);
}

// Bodies whose counts and lengths do not fit: each fails the stream with an
// Error line and leaves the list as it was, without reading past the body.
TEST(TrackedObject3DTest, DamagedListBodiesFailCleanly)
{
    // Time and device ID only, 9 bytes; each case appends its own record count.
    const std::string head = "BC 17 C2 00 00 00 00 00 07 ";
    const std::string record = toHex(fromHex(kSampleRecord));
    struct Case
    {
        const char* name;
        std::string body;
    };
    // A byte takes three characters in the hex text, so 3 x 80 keeps 80 of the 192 bytes. 3 x 175
    // keeps everything before the contour count at offset 175; the FF put there announces 255
    // points, or 2040 bytes, with 4 bytes following.
    const Case cases[] = {
        {"count far beyond the body", head + "FF FF" + " 00 00 00 00"},
        {"one record announced, half of it there", head + "00 01 " + record.substr(0, 3 * 80)},
        {"contour count beyond the record", head + "00 01 " + record.substr(0, 3 * 175) + " FF 00 00 00 00"},
        {"bytes after the last record", head + "00 01 " + record + " 00"},
        {"head cut short", "BC 17 C2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        // The list is filled before the read, because an empty one could not show that a failed
        // read leaves the old content untouched.
        TrackedObject3DList list = sampleList();
        EXPECT_FALSE(testsupport::streamRead(list, fromHex(c.body), 0x2340));
        EXPECT_TRUE(trace.contains("Error\t")) << trace.text();
        EXPECT_EQ(list, sampleList());
    }
}

TEST(TrackedObject3DTest, HeaderAnnouncingMoreThanTheStreamHoldsFails)
{
    const std::vector<UINT8> body = testsupport::streamBody(sampleList());
    std::istringstream is(std::string(body.begin(), body.end()));
    // 0x00F00000 announces 15728640 bytes, while the stream holds 379.
    const UmboDataHeader header(0, 0x00F00000, 0, 0x2340);
    TraceCapture trace;
    TrackedObject3DList list;
    list.read(is, header);
    EXPECT_TRUE(is.fail());
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(trace.contains("Error\t"));
}

// --- setters ----------------------------------------------------------------------------------

TEST(TrackedObject3DTest, ContourResetsAClosestIndexBeyondIt)
{
    TrackedObject3D r;
    r.setContourPoints(polygon({Point2D(0, 0), Point2D(1, 0), Point2D(2, 0), Point2D(3, 0), Point2D(4, 0)}));
    // Index 4 is the last of the five points, so it still fits the next contour of the same length
    // but not the shorter one after that.
    r.setClosestPointIndex(4);
    r.setContourPoints(polygon({Point2D(0, 1), Point2D(1, 1), Point2D(2, 1), Point2D(3, 1), Point2D(9, 9)}));
    // The index is kept as a number and not as a position, so it now selects (9, 9) from the new
    // contour.
    EXPECT_EQ(r.getClosestPointIndex(), 4);
    EXPECT_EQ(r.getClosestPoint(), Point2D(9, 9));
    r.setContourPoints(polygon({Point2D(5, 5), Point2D(6, 6)}));
    // With two points an index of 4 has no target; it falls back to 0 and not to the last point.
    EXPECT_EQ(r.getClosestPointIndex(), 0);
    EXPECT_EQ(r.getClosestPoint(), Point2D(5, 5));
    r.setContourPoints(Polygon2D());
    // Without points even index 0 selects nothing, and the origin is returned.
    EXPECT_EQ(r.getClosestPoint(), Point2D(0, 0));
}

TEST(TrackedObject3DTest, ClosestIndexReadBeyondTheContourGivesTheOrigin)
{
    std::vector<UINT8> bytes = fromHex(kSampleRecord);
    // Offset 174 is the byte before the contour count. Reading does not apply the setter's check,
    // so the getter has to deal with the index.
    bytes[174] = 7; // closest index 7 of 2 points
    BodyReader in(bytes);
    TrackedObject3D r;
    r.read(in, 0);
    EXPECT_EQ(r.getClosestPoint(), Point2D(0, 0));
}

TEST(TrackedObject3DTest, StoredValuesOfTheConvertingSetters)
{
    TrackedObject3D r;
    r.setClassificationQuality(0.5f);
    // The stored byte is 127, so the getter returns about 0.498 and not 0.5.
    EXPECT_FLOAT_EQ(r.getClassificationQuality(), 127.0f / 255.0f);
    r.setObjectMass(12.9f);
    // The mass is kept as a whole number and the fraction is cut off, not rounded.
    EXPECT_EQ(r.getObjectMass(), 12.0f);

    r.setCenterPoint(Point3DFloat(1, 2, 3));
    r.setCenterPointSigma(Point3DFloat(0.5f, 0.5f, 0.5f));
    // Point and sigma are read only after both were set, which shows that setting the sigma leaves
    // the point alone.
    EXPECT_EQ(r.getCenterPoint(), Point3DFloat(1, 2, 3));
    EXPECT_EQ(r.getCenterPointSigma(), Point3DFloat(0.5f, 0.5f, 0.5f));
}

// The vector (3, 4) has length 5: it lifts a maximum of 2, leaves 7 as it is and replaces NaN. NaN
// needs care because every ordered comparison with it is false, so a plain "maximum < 5" would
// keep it.
TEST(TrackedObject3DTest, AbsoluteVelocityRaisesTheMaximumOnly)
{
    const struct
    {
        float maximum;
        float expected;
    } cases[] = {{2, 5}, {7, 7}, {NaN, 5}};
    for (const auto& c : cases) {
        TrackedObject3D r;
        // The maximum has to be set first, since the velocity setter is what raises it.
        r.setMaxAbsoluteVelocity(c.maximum);
        r.setAbsoluteVelocity(Point2D(3, 4));
        EXPECT_EQ(r.getMaxAbsoluteVelocity(), c.expected) << c.maximum;
        EXPECT_EQ(r.getAbsoluteVelocity(), Point2D(3, 4));
    }
}

TEST(TrackedObject3DTest, CourseAngleOutsideItsRangeIsNormalisedWithAWarning)
{
    // 4.0 becomes 4.0 - 2 pi, about -2.283. The upper end counts as outside: pi is turned into -pi
    // with a warning, while -pi is stored as it is and without one.
    const struct
    {
        float angle;
        float stored;
        bool warned;
    } cases[] = {
        {4.0f, 4.0f - 2.0f * PI, true},
        {3.0f, 3.0f, false},
        {PI, -PI, true},
        {-PI, -PI, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        TraceCapture trace;
        TrackedObject3D r;
        r.setCourseAngle(c.angle);
        // The tolerance allows for rounding when 2 pi is taken off in float.
        EXPECT_NEAR(r.getCourseAngle(), c.stored, 1e-6f);
        EXPECT_EQ(trace.contains("Warning\tTrackedObject3D::setCourseAngle was called with angle "), c.warned)
            << trace.text();
    }
    TraceCapture trace;
    TrackedObject3D r;
    r.setCourseAngle(4.0f);
    EXPECT_TRUE(trace.contains("which is outside of its [-pi,pi] definition range (but the calling function should "
                               "have ensured to normalize into that interval) - normalizing it back into that "
                               "range now ("));
}

TEST(TrackedObject3DTest, CheckedSettersRefuseValuesOutsideTheirRange)
{
    TraceCapture trace;
    TrackedObject3D r = sampleRecord();
    // Kept to show that a refusing setter changes nothing, not even the components that were
    // valid.
    const TrackedObject3D before = r;
    EXPECT_THROW(r.setClassificationQuality(1.5f), exception::InvalidArgumentException);
    // NaN is outside [0, 1] here, and the course angle sigma refuses it as well, unlike the center
    // point sigma at the end of this test.
    EXPECT_THROW(r.setClassificationQuality(NaN), exception::InvalidArgumentException);
    EXPECT_THROW(r.setCenterPointSigma(Point3DFloat(0, -1, 0)), exception::InvalidArgumentException);
    EXPECT_THROW(r.setObjectBox(Point3DFloat(0, 0, -1)), exception::InvalidArgumentException);
    EXPECT_THROW(r.setObjectBoxSigma(Point3DFloat(-1, 0, 0)), exception::InvalidArgumentException);
    EXPECT_THROW(r.setBoundingBox(Point3DFloat(-1, 0, 0)), exception::InvalidArgumentException);
    EXPECT_THROW(r.setAbsoluteVelocitySigma(Point2D(0, -1)), exception::InvalidArgumentException);
    EXPECT_THROW(r.setCourseAngleSigma(NaN), exception::InvalidArgumentException);
    EXPECT_THROW(r.setObjectHeightSigma(-0.5f), exception::InvalidArgumentException);
    EXPECT_THROW(r.setObjectMass(-1), exception::InvalidArgumentException);
    // The mass has two bytes on the wire, so 65535 is the largest that fits.
    EXPECT_THROW(r.setObjectMass(70000), exception::InvalidArgumentException);
    // The sample has two points, so 0 and 1 are the valid indices.
    EXPECT_THROW(r.setClosestPointIndex(2), exception::InvalidArgumentException);
    // The contour count is a single byte: 255 points can be stored, 256 cannot.
    EXPECT_THROW(r.setContourPoints(Polygon2D(256, Point2D())), exception::InvalidArgumentException);
    EXPECT_EQ(r, before);
    // The bytes also cover the contour coordinates, which the comparison above leaves out.
    EXPECT_EQ(recordHex(r), recordHex(before));

    // NaN is a valid "unknown" for the point sigmas.
    r.setCenterPointSigma(Point3DFloat(NaN, 0, 0));
    EXPECT_TRUE(std::isnan(r.getCenterPointSigma().getX()));
}

// --- equality -------------------------------------------------------------------------------

TEST(TrackedObject3DTest, EqualityIsTolerantForPointsOnly)
{
    const TrackedObject3D a = sampleRecord();

    TrackedObject3D otherContour = a;
    otherContour.setContourPoints(polygon({Point2D(7, 7), Point2D(8, 8)}));
    // Both contours have two points and the same closest index; their coordinates do not count.
    EXPECT_EQ(otherContour, a);

    TrackedObject3D nearCenter = a;
    // A shift of about 1e-7 is lost in the tolerance used for points.
    nearCenter.setCenterPoint(Point3DFloat(-1 + 1e-7f, -2, 0.5f));
    EXPECT_EQ(nearCenter, a);

    TrackedObject3D nearCourse = a;
    // Floats near 1.5 lie about 1.19e-7 apart, so this reaches the next one. The ASSERT_NE makes
    // sure the difference survived rounding before the records are compared; plain numbers get no
    // tolerance.
    nearCourse.setCourseAngle(1.5f + 1.2e-7f);
    ASSERT_NE(nearCourse.getCourseAngle(), a.getCourseAngle());
    EXPECT_NE(nearCourse, a);

    TrackedObject3D shorterContour = a;
    // Going down to one point also resets the closest index from 1 to 0.
    shorterContour.setContourPoints(polygon({Point2D(1, 2)}));
    EXPECT_NE(shorterContour, a);

    TrackedObject3DList l1 = sampleList();
    TrackedObject3DList l2 = sampleList();
    EXPECT_EQ(l1, l2);
    l2.setDeviceID(8);
    EXPECT_NE(l1, l2);
    // Takes over the device ID again, so that the removed record is the only difference left.
    l2 = l1;
    l2.pop_back();
    EXPECT_NE(l1, l2);
}

// --- conversion -------------------------------------------------------------------------------

TEST(TrackedObject3DTest, ObjectConvertsToARecordAndBack)
{
    Object o = testsupport::sampleObject();
    // The fraction is there to be lost: a record keeps 1200, and that is also what returns to the
    // object.
    o.setObjectMass(1200.75f);
    o.setMaxAbsoluteVelocity(6);

    const TrackedObject3D r(o);
    EXPECT_EQ(r.getObjectId(), 0x0102);
    EXPECT_EQ(r.getCenterPoint(), Point3DFloat(10, -5, 0));
    EXPECT_EQ(r.getTimestamp(), testsupport::sampleObjectTime());
    EXPECT_EQ(r.getClassificationQuality(), 127.0f / 255.0f);
    EXPECT_TRUE(r.getContourPoints().empty());
    // The record holds whole masses only, so .75 is gone from here on.
    EXPECT_EQ(r.getObjectMass(), 1200.0f);

    TraceCapture trace;
    const Object back = r.toObject();
    // Values within their ranges have to convert silently; warnings are for the ones that cannot
    // be carried over.
    EXPECT_FALSE(trace.contains("Warning")) << trace.text();
    EXPECT_EQ(back.getObjectId(), o.getObjectId());
    EXPECT_EQ(back.getFlags(), o.getFlags());
    EXPECT_EQ(back.getObjectAge(), o.getObjectAge());
    EXPECT_EQ(back.getHiddenStatusAge(), o.getHiddenStatusAge());
    EXPECT_EQ(back.getClassification(), o.getClassification());
    EXPECT_EQ(back.getClassificationAge(), o.getClassificationAge());
    EXPECT_EQ(back.getTimestamp().getEquivalentUTC(), o.getTimestamp().getEquivalentUTC());
    // A record has a single timestamp, so only the UTC time comes back and the device's own time
    // stays unset.
    EXPECT_TRUE(back.getTimestamp().deviceSpecificTime().is_not_a_date_time());
    EXPECT_EQ(back.getCenterPoint(), o.getCenterPoint());
    EXPECT_EQ(back.getCenterPointSigma(), o.getCenterPointSigma());
    EXPECT_EQ(back.getBoundingBoxCenter(), o.getBoundingBoxCenter());
    EXPECT_EQ(back.getBoundingBox(), o.getBoundingBox());
    EXPECT_EQ(back.getObjectBox(), o.getObjectBox());
    EXPECT_EQ(back.getObjectBoxSigma(), o.getObjectBoxSigma());
    EXPECT_EQ(back.getCourseAngle(), o.getCourseAngle());
    EXPECT_EQ(back.getCourseAngleSigma(), o.getCourseAngleSigma());
    EXPECT_EQ(back.getRelativeVelocity(), o.getRelativeVelocity());
    EXPECT_EQ(back.getAbsoluteVelocity(), o.getAbsoluteVelocity());
    EXPECT_EQ(back.getAbsoluteVelocitySigma(), o.getAbsoluteVelocitySigma());
    EXPECT_EQ(back.getVehicleWLANid(), o.getVehicleWLANid());
    EXPECT_EQ(back.getObjectHeightSigma(), o.getObjectHeightSigma());
    // The maximum that was set has to return unchanged, whatever the conversion does with the
    // absolute velocity.
    EXPECT_EQ(back.getMaxAbsoluteVelocity(), 6.0f);
    EXPECT_EQ(back.getTotalTrackedPathLength(), o.getTotalTrackedPathLength());
    EXPECT_EQ(back.getObjectMass(), 1200.0f);
    EXPECT_TRUE(back.getContourPoints().empty());
    // Not exact because of the one-byte form: 127 / 255 is about 0.498, well within 0.01 of 0.5.
    EXPECT_NEAR(back.getClassificationQuality(), 0.5f, 0.01f);
}

TEST(TrackedObject3DTest, ListsConvertRecordByRecord)
{
    ObjectList objects;
    objects.setDeviceID(4);
    objects.setTimestamp(sampleTime());
    objects.push_back(testsupport::sampleObject());
    Object second;
    second.setObjectId(77);
    objects.push_back(second);

    const TrackedObject3DList tracks(objects);
    EXPECT_EQ(tracks.getDeviceID(), 4);
    EXPECT_EQ(tracks.getTimestamp(), sampleTime());
    ASSERT_EQ(tracks.size(), 2u);
    // The second object has nothing but an ID, which is enough to show that the order is kept.
    EXPECT_EQ(tracks[1].getObjectId(), 77);

    const ObjectList back = tracks.toObjectList();
    // The timestamp goes back to the object list but the device ID does not: 4 in the tracks, 0
    // here.
    EXPECT_EQ(back.getDeviceID(), 0);
    EXPECT_EQ(back.getTimestamp(), sampleTime());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].getCenterPoint(), Point2D(10, -5));
    EXPECT_EQ(back[1].getObjectId(), 77);
}

// A record from a damaged file: what the object's setters would refuse
// becomes NaN (or stays at the object's default) with a Warning, and the
// conversion never throws.
TEST(TrackedObject3DTest, OutOfRangeValuesReadFromAFileConvertWithoutThrowing)
{
    std::vector<UINT8> bytes = fromHex(kSampleRecord);
    // Overwrites one float of the record image. Offsets count from the record's start and points
    // are stored as x, y, z: the object box sigma begins at 84, so its y is at 88.
    const auto put = [&bytes](std::size_t offset, float v) {
        UINT8* p = bytes.data() + offset;
        memwrite<float>(p, v);
    };
    put(36, -4.0f);  // bounding box x
    put(64, -0.5f);  // center point sigma y
    put(72, -2.0f);  // object box x
    put(88, -1.0f);  // object box sigma y
    put(100, -0.125f); // course angle sigma
    put(128, -1.0f); // absolute velocity sigma x
    put(148, NaN);   // object height sigma
    put(158, -5.0f); // maximum absolute velocity
    put(162, -0.5f); // normalized mean point distance
    TrackedObject3DList list;
    {
        // List head with time, device ID 7 and a count of 1; the patched record follows directly.
        std::vector<UINT8> body = fromHex("BC 17 C2 00 00 00 00 00 07 00 01");
        body.insert(body.end(), bytes.begin(), bytes.end());
        // The read has to succeed, because range checks belong to the conversion and not to
        // reading.
        ASSERT_TRUE(testsupport::streamRead(list, body, 0x2340));
    }

    TraceCapture trace;
    ObjectList objects;
    ASSERT_NO_THROW(objects = list.toObjectList());
    ASSERT_EQ(objects.size(), 1u);
    const Object& o = objects[0];
    EXPECT_TRUE(std::isnan(o.getBoundingBox().getX()));
    // Only the damaged component turns into NaN; its neighbours keep their values, here 5 as in
    // the sample.
    EXPECT_EQ(o.getBoundingBox().getY(), 5.0f);
    EXPECT_TRUE(std::isnan(o.getCenterPointSigma().getY()));
    EXPECT_EQ(o.getCenterPointSigma().getX(), 0.25f);
    EXPECT_TRUE(std::isnan(o.getObjectBox().getX()));
    EXPECT_TRUE(std::isnan(o.getObjectBoxSigma().getY()));
    EXPECT_TRUE(std::isnan(o.getAbsoluteVelocitySigma().getX()));
    EXPECT_TRUE(std::isnan(o.getMaxAbsoluteVelocity()));
    EXPECT_TRUE(std::isnan(o.getNormalizedMeanPointDist()));
    // These two sigmas do not become NaN: the object keeps its default of 0 for the course angle
    // and height sigmas.
    EXPECT_EQ(o.getCourseAngleSigma(), 0.0f);
    EXPECT_EQ(o.getObjectHeightSigma(), 0.0f);
    // One line for each of the nine values patched above.
    EXPECT_EQ(trace.lines().size(), 9u) << trace.text();
    // 258 is the sample's object ID, 0x0102, which tells the reader of a trace which record was
    // affected.
    EXPECT_TRUE(trace.contains("Warning\tTrackedObject3D 258: maximum absolute velocity -5 is negative; converted as NaN."))
        << trace.text();
    EXPECT_FALSE(trace.contains("Error"));
}

TEST(TrackedObject3DTest, ObjectReadWithAQualityAboveOneConvertsWithAWarning)
{
    // An object form keeps hundredths: 0xC8 reads as quality 2.
    std::vector<UINT8> bytes = fromHex(testsupport::kSampleObjectV5);
    bytes[19] = 0xC8;
    BodyReader in(bytes);
    Object o;
    o.read(in, 5);
    // Makes sure the object really holds 2, since otherwise the conversion would have nothing to
    // limit.
    ASSERT_EQ(o.getClassificationQuality(), 2.0f);

    TraceCapture trace;
    const TrackedObject3D r(o);
    // The record's setter would throw for 2, so the conversion lowers the value to 1 and warns.
    EXPECT_EQ(r.getClassificationQuality(), 1.0f);
    EXPECT_TRUE(trace.contains("Warning\tTrackedObject3D 258: classification quality 2 is outside [0, 1]"))
        << trace.text();
}

// --- text forms ----------------------------------------------------------------------------------

TEST(TrackedObject3DTest, ConfigValuesHoldTheTwentyEightNamedFields)
{
    const ConfigValues values = sampleRecord().toConfigValues();
    EXPECT_EQ(values.size(), 28u);
    EXPECT_TRUE(values.getType().empty());
    EXPECT_TRUE(values.getName().empty());
    EXPECT_EQ(values.at("objectId"), "258");
    EXPECT_EQ(values.at("timestamp"), "2000-01-01T00:00:00");
    EXPECT_EQ(values.at("classification"), "Car");
    EXPECT_EQ(values.at("classificationQuality"), toS(127.0f / 255.0f));
    EXPECT_EQ(values.at("centerPoint"), Point3DFloat(-1, -2, 0.5f).toString());
    EXPECT_EQ(values.at("relativeVelocity"), Point2D(3, -4).toString());
    // The decimal form of 0x1122334455667788, so all 64 bits have to reach the text.
    EXPECT_EQ(values.at("vehicleWLANid"), "1234605616436508552");
    EXPECT_EQ(values.at("objectMass"), "1200");
    // The sample does not set this maximum itself; it comes from the absolute velocity (3, 4).
    EXPECT_EQ(values.at("maxAbsoluteVelocity"), "5");
    EXPECT_EQ(values.at("courseAngle"), "1.5");
    for (const char* absent : {"reserved", "closestPoint", "contourPoints", "contourPointsNum"}) {
        EXPECT_EQ(values.count(absent), 0u) << absent;
    }
    // toString has to give the same text as the config values, so both forms must change together.
    EXPECT_EQ(sampleRecord().toString(), values.toString());
}

} // namespace

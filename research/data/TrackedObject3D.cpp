/*
 * Holds one tracked object as a record of fixed wire size, and a list of such records as a message
 * body, and converts both to and from the Object form. Values reach a record by two paths: the
 * checking setters throw on bad input, while the conversions repair it and write a Warning line.
 * Reading, writing and sizing of a record all go through one serialize() template, which keeps
 * them in step. The list decodes into a temporary and takes it over only when the whole body was
 * good, and it reports errors through the stream state instead of exceptions.
 */
#include "research/data/TrackedObject3D.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <utility>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.0.0";

// Bytes ahead of the records: 8 for the NTP64 timestamp, 1 for the device id and 2 for the record
// count.
constexpr std::size_t kListHeadSize = 11;

// Callers hand in their own __LINE__, so the trace points at the setter that was called and not at
// this helper.
[[noreturn]] void refuse(int line, const std::string& message)
{
    exception::traceErrorAndThrow<exception::InvalidArgumentException>(__FILE__, line, message);
}

bool nonNegativeOrNaN(float v)
{
    return v >= 0.0f || isNaN(v);
}

// Each coordinate is judged by itself: (1, NaN, 0) passes, (1, -0.5, 0) throws. The setter name
// and line serve only the message.
void requireNonNegativeOrNaN(const Point3DFloat& p, const char* setter, int line)
{
    if (!nonNegativeOrNaN(p.getX()) || !nonNegativeOrNaN(p.getY()) || !nonNegativeOrNaN(p.getZ())) {
        refuse(line, std::string(setter) + " called with " + p.toString() +
                         ", but each coordinate must be non-negative or NaN.");
    }
}

void requireNonNegative(float v, const char* setter, int line)
{
    // Written as a negated >= so that NaN is refused too; v < 0 would let it through.
    if (!(v >= 0.0f)) {
        refuse(line, std::string(setter) + " called with " + toS(v) + ", but must be non-negative.");
    }
}

// --- conversion of values that came from outside -----------------------------------
// A record read from a file may hold anything; the object's setters would
// refuse some of it. Such a value becomes NaN, with a Warning line.

float nanIfNegative(float v, UINT16 objectId, const char* field)
{
    // NaN passes unchanged and without a warning, since it is already what a bad value would
    // become.
    if (nonNegativeOrNaN(v)) {
        return v;
    }
    VARD_TRACE(TLWarning) << "TrackedObject3D " << objectId << ": " << field << " " << v
                          << " is negative; converted as NaN." << std::endl;
    return NaN;
}

// Only x and y are looked at, as z is dropped by the step to two dimensions. A bad coordinate does
// not spoil the other one: (2, -1, 5) becomes (2, NaN).
Point2D nanIfNegative(const Point3DFloat& p, UINT16 objectId, const char* field)
{
    if (nonNegativeOrNaN(p.getX()) && nonNegativeOrNaN(p.getY())) {
        return p.toPoint2D();
    }
    VARD_TRACE(TLWarning) << "TrackedObject3D " << objectId << ": " << field << " " << p.toString()
                          << " has a negative coordinate; converted as NaN." << std::endl;
    return Point2D(nonNegativeOrNaN(p.getX()) ? p.getX() : NaN, nonNegativeOrNaN(p.getY()) ? p.getY() : NaN);
}

// Goes through the three-dimensional form to share its check and warning; the z that this adds is
// ignored there.
Point2D nanIfNegative(const Point2D& p, UINT16 objectId, const char* field)
{
    return nanIfNegative(Point3DFloat(p), objectId, field);
}

// trunc(mass) in 16 bits; what does not fit is cut to the range, with a Warning line.
UINT16 massWord(float mass, UINT16 objectId)
{
    // The range is tested before the cast because converting a float that does not fit the integer
    // type is undefined. A mass of 1500.7 becomes 1500 with no warning.
    if (mass >= 0.0f && mass < 65536.0f) {
        return static_cast<UINT16>(mass);
    }
    // 70000 becomes 65535. Negative values and NaN fail the comparison and become 0.
    const UINT16 repaired = mass >= 65536.0f ? 65535 : 0;
    VARD_TRACE(TLWarning) << "TrackedObject3D " << objectId << ": object mass " << mass
                          << " does not fit into 16 bits; converted as " << repaired << "." << std::endl;
    return repaired;
}


} // namespace

// --- TrackedObject3D -------------------------------------------------------------------

TrackedObject3D::TrackedObject3D() = default;

// Copies the values straight into the members instead of using the setters, so nothing here throws
// for a negative sigma, and the maximum velocity is taken over rather than derived again. Mass and
// classification quality are the two values that are repaired. The contour is not taken over; its
// members start at their defaults.
TrackedObject3D::TrackedObject3D(const Object& o)
    : m_objectId(o.getObjectId()),
      m_flags(o.getFlags()),
      m_objectAge(o.getObjectAge()),
      m_timestamp(o.getTimestamp().getEquivalentUTC()),
      m_hiddenStatusAge(o.getHiddenStatusAge()),
      m_classification(static_cast<UINT8>(o.getClassification())),
      m_classificationAge(o.getClassificationAge()),
      m_boundingBoxCenter(o.getBoundingBoxCenter()),
      m_boundingBox(o.getBoundingBox()),
      m_centerPoint(o.getCenterPoint()),
      m_centerPointSigma(o.getCenterPointSigma()),
      m_objectBox(o.getObjectBox()),
      m_objectBoxSigma(o.getObjectBoxSigma()),
      m_courseAngle(o.getCourseAngle()),
      m_courseAngleSigma(o.getCourseAngleSigma()),
      m_relativeVelocity(o.getRelativeVelocity()),
      m_relativeVelocitySigma(o.getRelativeVelocitySigma()),
      m_absoluteVelocity(o.getAbsoluteVelocity()),
      m_absoluteVelocitySigma(o.getAbsoluteVelocitySigma()),
      m_vehicleWLANid(o.getVehicleWLANid()),
      m_objectHeight(o.getObjectHeight()),
      m_objectHeightSigma(o.getObjectHeightSigma()),
      m_objectMass(massWord(o.getObjectMass(), o.getObjectId())),
      m_maxAbsoluteVelocity(o.getMaxAbsoluteVelocity()),
      m_normalizedMeanPointDist(o.getNormalizedMeanPointDist()),
      m_totalTrackingDuration(o.getTotalTrackingDuration()),
      m_totalTrackedPathLength(o.getTotalTrackedPathLength())
{
    // An object read from an old form can carry a quality above 1 (its wire
    // keeps hundredths in a byte); the byte here holds 0 to 1 only.
    float quality = o.getClassificationQuality();
    // The negated test catches NaN as well, which then becomes 0; a quality of 1.27 becomes 1. The
    // repair has to come before setClassificationQuality(), which throws outside this range.
    if (!(quality >= 0.0f && quality <= 1.0f)) {
        const float repaired = quality > 1.0f ? 1.0f : 0.0f;
        VARD_TRACE(TLWarning) << "TrackedObject3D " << m_objectId << ": classification quality " << quality
                              << " is outside [0, 1]; converted as " << repaired << "." << std::endl;
        quality = repaired;
    }
    setClassificationQuality(quality);
}

// Builds a fresh object and replaces values its setters would refuse, so a record with odd
// contents still converts. The contour and the closest point index are not passed on.
Object TrackedObject3D::toObject() const
{
    const UINT16 id = m_objectId;
    Object o;
    o.setObjectId(m_objectId);
    o.setFlags(m_flags);
    o.setObjectAge(m_objectAge);
    // The record holds a single time, so the other part of the device time is given as
    // not_a_date_time.
    o.setTimestamp(DeviceSpecificTime(time_duration(boost::date_time::not_a_date_time), m_timestamp.toPtime()));
    o.setHiddenStatusAge(m_hiddenStatusAge);
    o.setClassification(static_cast<Object::ObjectClassification>(m_classification));
    o.setClassificationQuality(getClassificationQuality());
    o.setClassificationAge(m_classificationAge);
    // The object takes flat points: z is lost here and for the center point, its sigma and the
    // boxes.
    o.setBoundingBoxCenter(m_boundingBoxCenter.toPoint2D());
    o.setBoundingBox(nanIfNegative(m_boundingBox, id, "bounding box"));
    o.setCenterPoint(m_centerPoint.toPoint2D());
    o.setCenterPointSigma(nanIfNegative(m_centerPointSigma, id, "center point sigma"));
    o.setObjectBox(nanIfNegative(m_objectBox, id, "object box"));
    o.setObjectBoxSigma(nanIfNegative(m_objectBoxSigma, id, "object box sigma"));
    o.setCourseAngle(m_courseAngle);
    // The object holds these two as numbers >= 0 only, NaN not included.
    if (m_courseAngleSigma >= 0.0f) {
        o.setCourseAngleSigma(m_courseAngleSigma);
    } else {
        // The setter is not called on this path, so the object stays with the value it was
        // constructed with, which the message prints.
        VARD_TRACE(TLWarning) << "TrackedObject3D " << id << ": course angle sigma " << m_courseAngleSigma
                              << " is not a sigma; the object keeps " << o.getCourseAngleSigma() << "."
                              << std::endl;
    }
    o.setRelativeVelocity(m_relativeVelocity);
    o.setRelativeVelocitySigma(m_relativeVelocitySigma);
    o.setAbsoluteVelocity(m_absoluteVelocity);
    o.setAbsoluteVelocitySigma(nanIfNegative(m_absoluteVelocitySigma, id, "absolute velocity sigma"));
    o.setVehicleWLANid(m_vehicleWLANid);
    o.setObjectHeight(m_objectHeight);
    if (m_objectHeightSigma >= 0.0f) {
        o.setObjectHeightSigma(m_objectHeightSigma);
    } else {
        VARD_TRACE(TLWarning) << "TrackedObject3D " << id << ": object height sigma " << m_objectHeightSigma
                              << " is not a sigma; the object keeps " << o.getObjectHeightSigma() << "."
                              << std::endl;
    }
    o.setObjectMass(getObjectMass());
    // Set after the absolute velocity, so the recorded maximum has the last word over one derived
    // from that velocity.
    o.setMaxAbsoluteVelocity(nanIfNegative(m_maxAbsoluteVelocity, id, "maximum absolute velocity"));
    o.setNormalizedMeanPointDist(nanIfNegative(m_normalizedMeanPointDist, id, "normalized mean point distance"));
    o.setTotalTrackingDuration(m_totalTrackingDuration);
    o.setTotalTrackedPathLength(m_totalTrackedPathLength);
    return o;
}

// Undoes the scaling of the setter: byte 255 gives 1, byte 127 gives about 0.498.
float TrackedObject3D::getClassificationQuality() const
{
    return static_cast<float>(m_classificationQuality) / 255.0f;
}

void TrackedObject3D::setCourseAngle(float angle)
{
    m_courseAngle = detail::normalizedCourseAngle(angle, "TrackedObject3D");
}

// Also keeps the maximum as a running peak, so the order of calls matters. After (3, 4) the
// maximum is at least 5, and a later (1, 0) does not lower it.
void TrackedObject3D::setAbsoluteVelocity(const Point2D& v)
{
    m_absoluteVelocity = v;
    const float speed = v.dist();
    // A NaN maximum counts as not yet known and is replaced by the speed. A NaN speed compares
    // false, so it leaves a known maximum alone.
    if (isNaN(m_maxAbsoluteVelocity) || m_maxAbsoluteVelocity < speed) {
        m_maxAbsoluteVelocity = speed;
    }
}

// Keeps three members in step: the points, their count and the index of the closest one. The size
// is checked first, so the count fits its byte and a refused call changes nothing.
void TrackedObject3D::setContourPoints(const Polygon2D& contour)
{
    if (contour.size() > kMaxContourPoints) {
        refuse(__LINE__, "setContourPoints called with " + std::to_string(contour.size()) +
                             " points, but a tracked object holds at most 255.");
    }
    m_contourPoints = contour;
    m_contourPointCount = static_cast<UINT8>(contour.size());
    // The index survives a new contour as long as it still names a point: index 9 stays with 10
    // points and falls back to 0 with 9. An empty contour always ends with index 0.
    if (m_indexOfClosestContourPoint >= contour.size()) {
        m_indexOfClosestContourPoint = 0;
    }
}

// Checks the index against the points actually held, not against m_contourPointCount. Without a
// matching point it returns (0, 0), which a caller cannot tell from a real point at the origin.
Point2D TrackedObject3D::getClosestPoint() const
{
    if (m_indexOfClosestContourPoint >= m_contourPoints.size()) {
        return Point2D(0.0f, 0.0f);
    }
    return m_contourPoints[m_indexOfClosestContourPoint];
}

void TrackedObject3D::setClassificationQuality(float quality)
{
    // NaN fails both comparisons and is refused as well.
    if (!(quality >= 0.0f && quality <= 1.0f)) {
        refuse(__LINE__, "setClassificationQuality called with " + toS(quality) + ", but must be between 0 and 1.");
    }
    // Scales 0 to 1 onto the whole byte and cuts off the fraction: 1 becomes 255, and 0.5 becomes
    // 127.5 and then 127. A value read back can therefore be up to about 1/255 lower than the one
    // set.
    m_classificationQuality = static_cast<UINT8>(quality * 255.0f);
}

// As in the setters below, the check comes before the assignment, so a refused call leaves the old
// value in place. NaN is accepted for single coordinates.
void TrackedObject3D::setCenterPointSigma(const Point3DFloat& sigma)
{
    requireNonNegativeOrNaN(sigma, "setCenterPointSigma", __LINE__);
    m_centerPointSigma = sigma;
}

void TrackedObject3D::setObjectBox(const Point3DFloat& size)
{
    requireNonNegativeOrNaN(size, "setObjectBox", __LINE__);
    m_objectBox = size;
}

void TrackedObject3D::setObjectBoxSigma(const Point3DFloat& sigma)
{
    requireNonNegativeOrNaN(sigma, "setObjectBoxSigma", __LINE__);
    m_objectBoxSigma = sigma;
}

void TrackedObject3D::setBoundingBox(const Point3DFloat& size)
{
    requireNonNegativeOrNaN(size, "setBoundingBox", __LINE__);
    m_boundingBox = size;
}

void TrackedObject3D::setAbsoluteVelocitySigma(const Point2D& sigma)
{
    // Widened to three dimensions only to use the shared check, which relies on the added z being
    // one that passes.
    requireNonNegativeOrNaN(Point3DFloat(sigma), "setAbsoluteVelocitySigma", __LINE__);
    m_absoluteVelocitySigma = sigma;
}

// Unlike the point sigmas, this one refuses NaN. A NaN can still arrive by a conversion from
// Object, which is why toObject() tests the member again.
void TrackedObject3D::setCourseAngleSigma(float sigma)
{
    requireNonNegative(sigma, "setCourseAngleSigma", __LINE__);
    m_courseAngleSigma = sigma;
}

// Follows the same rule as the course angle sigma: zero or more, and no NaN.
void TrackedObject3D::setObjectHeightSigma(float sigma)
{
    requireNonNegative(sigma, "setObjectHeightSigma", __LINE__);
    m_objectHeightSigma = sigma;
}

// Refuses what massWord() would cut to the range, because here the caller can correct the value.
void TrackedObject3D::setObjectMass(float mass)
{
    requireNonNegative(mass, "setObjectMass", __LINE__);
    // The first check has already stopped NaN and negative values, so this one is left with large
    // values and infinity. 65535.9 still passes and is stored as 65535.
    if (!(mass < 65536.0f)) {
        refuse(__LINE__, "setObjectMass called with " + toS(mass) + ", but must be below 65536.");
    }
    m_objectMass = static_cast<UINT16>(mass);
}

// The contour has to be set before the index, since the index is checked against the points held
// now. Index 0 is also accepted for an empty contour, where it is the resting value.
void TrackedObject3D::setClosestPointIndex(UINT8 index)
{
    if (index >= m_contourPoints.size() && !(index == 0 && m_contourPoints.empty())) {
        refuse(__LINE__, "setClosestPointIndex called with " + std::to_string(index) + ", but the contour has " +
                             std::to_string(m_contourPoints.size()) + " points.");
    }
    m_indexOfClosestContourPoint = index;
}

// --- wire form ---------------------------------------------------------------------------

std::istream& TrackedObject3D::read(std::istream& is, UINT32 /*version*/)
{
    // The record layout does not depend on a version: the argument is ignored and 0 is passed on.
    serialize(is, 0);
    return is;
}

void TrackedObject3D::read(BodyReader& in, UINT32 /*version*/)
{
    // One check for the whole record up front, so a body that is too short is refused before any
    // member is changed.
    in.require(kFixedSize);
    serialize(in, 0);
}

std::ostream& TrackedObject3D::write(std::ostream& os, UINT32 /*version*/) const
{
    // serialize() also serves reading and is therefore not const. The cast relies on it leaving
    // the members alone when the archive is an output.
    const_cast<TrackedObject3D*>(this)->serialize(os, 0);
    return os;
}

// The caller provides the room. p has to end up behind the record, because the list writes its
// records one after another through the same pointer.
void TrackedObject3D::write(UINT8*& p, UINT32 /*version*/) const
{
    MembufWrapper ar(p);
    const_cast<TrackedObject3D*>(this)->serialize(ar, 0);
}

std::size_t TrackedObject3D::getSerializedSize(UINT32 /*version*/) const
{
    // Runs the same serialize() over a counter that adds up bytes, so the size follows the layout
    // without a second list of members.
    MembufCounter counter;
    const_cast<TrackedObject3D*>(this)->serialize(counter, 0);
    return counter.totalBytes();
}

// --- text and comparison ----------------------------------------------------------------

ConfigValues TrackedObject3D::toConfigValues() const
{
    // Meant for text output and not a full copy of the record: the contour, the closest point
    // index and the reserved bytes are left out. Quality appears as a fraction of 1 and mass as
    // the stored whole number.
    ConfigValues values;
    values["objectId"] = toS(m_objectId);
    values["flags"] = toS(m_flags);
    values["objectAge"] = toS(m_objectAge);
    values["hiddenStatusAge"] = toS(m_hiddenStatusAge);
    values["timestamp"] = vard::research::to_iso_extended_string(getTimestamp());
    values["classification"] =
        Object::objectClassificationToString(static_cast<Object::ObjectClassification>(m_classification));
    values["classificationAge"] = toS(m_classificationAge);
    values["classificationQuality"] = toS(getClassificationQuality());
    values["centerPoint"] = m_centerPoint.toString();
    values["centerPointSigma"] = m_centerPointSigma.toString();
    values["courseAngle"] = toS(m_courseAngle);
    values["courseAngleSigma"] = toS(m_courseAngleSigma);
    values["relativeVelocity"] = m_relativeVelocity.toString();
    values["relativeVelocitySigma"] = m_relativeVelocitySigma.toString();
    values["absoluteVelocity"] = m_absoluteVelocity.toString();
    values["absoluteVelocitySigma"] = m_absoluteVelocitySigma.toString();
    values["objectBox"] = m_objectBox.toString();
    values["objectBoxSigma"] = m_objectBoxSigma.toString();
    values["boundingBox"] = m_boundingBox.toString();
    values["boundingBoxCenter"] = m_boundingBoxCenter.toString();
    values["vehicleWLANid"] = toS(m_vehicleWLANid);
    values["objectHeight"] = toS(m_objectHeight);
    values["objectHeightSigma"] = toS(m_objectHeightSigma);
    values["objectMass"] = toS(m_objectMass);
    values["maxAbsoluteVelocity"] = toS(m_maxAbsoluteVelocity);
    values["normalizedMeanPointDist"] = toS(m_normalizedMeanPointDist);
    values["totalTrackingDuration"] = toS(m_totalTrackingDuration);
    values["totalTrackedPathLength"] = toS(m_totalTrackedPathLength);
    return values;
}

std::string TrackedObject3D::toString() const
{
    return toConfigValues().toString();
}

bool TrackedObject3D::operator==(const TrackedObject3D& other) const
{
    // The contour takes part through its count and closest index; the points themselves are not
    // compared. Plain float members follow the rules of floating point, so a record whose maximum
    // velocity is NaN does not equal its own copy.
    return m_objectId == other.m_objectId && m_flags == other.m_flags && m_objectAge == other.m_objectAge &&
           m_timestamp == other.m_timestamp && m_hiddenStatusAge == other.m_hiddenStatusAge &&
           m_classification == other.m_classification &&
           m_classificationQuality == other.m_classificationQuality &&
           m_classificationAge == other.m_classificationAge && m_boundingBoxCenter == other.m_boundingBoxCenter &&
           m_boundingBox == other.m_boundingBox && m_centerPoint == other.m_centerPoint &&
           m_centerPointSigma == other.m_centerPointSigma && m_objectBox == other.m_objectBox &&
           m_objectBoxSigma == other.m_objectBoxSigma && m_courseAngle == other.m_courseAngle &&
           m_courseAngleSigma == other.m_courseAngleSigma && m_relativeVelocity == other.m_relativeVelocity &&
           m_relativeVelocitySigma == other.m_relativeVelocitySigma &&
           m_absoluteVelocity == other.m_absoluteVelocity &&
           m_absoluteVelocitySigma == other.m_absoluteVelocitySigma && m_vehicleWLANid == other.m_vehicleWLANid &&
           m_objectHeight == other.m_objectHeight && m_objectHeightSigma == other.m_objectHeightSigma &&
           m_reserved == other.m_reserved && m_objectMass == other.m_objectMass &&
           m_maxAbsoluteVelocity == other.m_maxAbsoluteVelocity &&
           m_normalizedMeanPointDist == other.m_normalizedMeanPointDist &&
           m_totalTrackingDuration == other.m_totalTrackingDuration &&
           m_totalTrackedPathLength == other.m_totalTrackedPathLength &&
           m_indexOfClosestContourPoint == other.m_indexOfClosestContourPoint &&
           m_contourPointCount == other.m_contourPointCount;
}

// --- TrackedObject3DList -------------------------------------------------------------------

TrackedObject3DList::TrackedObject3DList() = default;

TrackedObject3DList::TrackedObject3DList(const ObjectList& objects) : m_deviceId(objects.getDeviceID())
{
    setTimestamp(objects.getTimestamp());
    reserve(objects.size());
    for (const Object& o : objects) {
        // Builds the record in place with the converting constructor, including its repairs and
        // warnings.
        emplace_back(o);
    }
}

// Each record goes through toObject(), so an odd value costs a Warning line and not the whole
// list.
ObjectList TrackedObject3DList::toObjectList() const
{
    ObjectList objects;
    objects.setTimestamp(getTimestamp());
    objects.reserve(size());
    for (const TrackedObject3D& record : *this) {
        objects.push_back(record.toObject());
    }
    return objects;
}

std::istream& TrackedObject3DList::read(std::istream& is, const UmboDataHeader& header)
{
    // A stream that has already failed is handed back untouched, and the list keeps its contents.
    if (is.fail()) {
        return is;
    }
    const UINT32 n = header.getSizeOfThisMsg();
    // The size comes from the header and is checked before any memory is taken for the body.
    if (n > UmboDataHeader::MaxBodySize) {
        VARD_TRACE(TLError) << "TrackedObject3DList: body of " << n << " bytes exceeds the limit of "
                            << UmboDataHeader::MaxBodySize << " bytes; refusing to read it." << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    std::vector<UINT8> body;
    // This branch sets no state bit itself; it relies on the failed read having marked the stream.
    if (!readGrowing(is, body, n)) {
        VARD_TRACE(TLError) << "TrackedObject3DList: the stream ended within the body of " << n << " bytes."
                            << std::endl;
        return is;
    }
    // The whole body has left the stream by now, so an error in decoding leaves the read position
    // behind this message and not somewhere inside it.
    BodyReader in(body.data(), body.size());
    // Turns decoding exceptions into a failed stream. The list is unchanged in that case, since
    // readBody() assigns to it as its last step.
    try {
        readBody(in);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Cannot decode " << dataTypeToString(getDataType()) << " ("
                            << hex(header.getDataType(), 4, true) << "): " << e.what() << std::endl;
        is.setstate(std::ios::failbit);
    }
    return is;
}

// Fills a local list and moves it into this one at the end, so an exception at any step leaves the
// old records, timestamp and device id as they were.
void TrackedObject3DList::readBody(BodyReader& in)
{
    TrackedObject3DList decoded;
    decoded.setTimestamp(NTPTime::readNTP64(in));
    decoded.m_deviceId = in.read<UINT8>();
    const UINT16 count = in.read<UINT16>();
    // Has to come before resize(): a count word can claim up to 65535 records, and memory for them
    // is taken only if the body can hold that many.
    in.requireCount(count, TrackedObject3D::kFixedSize, "tracked objects");
    decoded.resize(count);
    for (TrackedObject3D& record : decoded) {
        record.read(in, 0);
    }
    // Bytes left over mean that the count and the body size disagree, so the whole body is refused
    // rather than accepted in part.
    if (!in.atEnd()) {
        throw exception::FormatException("TrackedObject3DList: " + std::to_string(in.remaining()) +
                                         " bytes left after " + std::to_string(count) + " records");
    }
    *this = std::move(decoded);
}

std::ostream& TrackedObject3DList::write(std::ostream& os) const
{
    if (os.fail()) {
        return os;
    }
    // The count travels in 16 bits and would be cut by the cast below, so a list that is too long
    // is refused before anything is written.
    if (size() > kMaxRecords) {
        VARD_TRACE(TLError) << "TrackedObject3DList: " << size() << " records do not fit the count of at most "
                            << kMaxRecords << "; nothing written." << std::endl;
        os.setstate(std::ios::failbit);
        return os;
    }
    // One stream write for the whole body.
    std::vector<UINT8> body(getSerializedSize());
    // p moves through the buffer with each write and is never checked, so getSerializedSize() must
    // match the writes below exactly: the head first, then the records.
    UINT8* p = body.data();
    NTPTime::writeNTP64(p, getTimestamp());
    memwrite<UINT8>(p, m_deviceId);
    memwrite<UINT16>(p, static_cast<UINT16>(size()));
    for (const TrackedObject3D& record : *this) {
        record.write(p, 0);
    }
    // Writes to the stream buffer directly, which does not touch the stream state, so a short
    // write has to be reported by hand.
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size())) !=
        static_cast<std::streamsize>(body.size())) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

// An empty list still has its head, so the result is 11 at least. The sum uses the size each
// record reports for itself.
UINT32 TrackedObject3DList::getSerializedSize() const
{
    std::size_t total = kListHeadSize;
    for (const TrackedObject3D& record : *this) {
        total += record.getSerializedSize(0);
    }
    return static_cast<UINT32>(total);
}

bool TrackedObject3DList::operator==(const TrackedObject3DList& other) const
{
    // The casts select the comparison of the vector base, record by record and in order. Without
    // them, == on two lists would call this operator again without end.
    return getTimestamp() == other.getTimestamp() && m_deviceId == other.m_deviceId &&
           static_cast<const std::vector<TrackedObject3D>&>(*this) ==
               static_cast<const std::vector<TrackedObject3D>&>(other);
}

} // namespace vard::research

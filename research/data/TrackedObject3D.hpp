// One object of a tracking unit with three-dimensional extents, and the
// message that carries a list of them with one timestamp and the producing
// device. Both convert to and from the two-dimensional Object and ObjectList.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/geometry/MembufWrapper.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timestamped.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class BodyReader;

// Wire form, big-endian, 176 + 8n bytes for n contour points: the fields in
// declaration order, the NTP timestamp, points as their floats, then the
// closest-point index, the contour point count and the contour points.
class TrackedObject3D
{
public:
    // Bytes of a record without contour points.
    static constexpr std::size_t kFixedSize = 176;
    // The contour count travels in one byte.
    static constexpr std::size_t kMaxContourPoints = 255;

    TrackedObject3D();
    // The object's values; its contour is not carried over. Values that the
    // record cannot hold are repaired with a Warning line, never refused.
    explicit TrackedObject3D(const Object& object);
    // An Object with the record's values, set through the object's setters.
    // Values those setters would refuse (a record read from a damaged file)
    // become NaN with a Warning line; the object keeps its default where it
    // cannot hold NaN (course angle sigma, object height sigma).
    Object toObject() const;

    UINT16 getObjectId() const { return m_objectId; }
    void setObjectId(UINT16 id) { m_objectId = id; }
    UINT16 getFlags() const { return m_flags; }
    void setFlags(UINT16 flags) { m_flags = flags; }
    UINT32 getObjectAge() const { return m_objectAge; }
    void setObjectAge(UINT32 age) { m_objectAge = age; }
    ptime getTimestamp() const { return m_timestamp.toPtime(); }
    void setTimestamp(const ptime& t) { m_timestamp = NTPTime(t); }
    UINT16 getHiddenStatusAge() const { return m_hiddenStatusAge; }
    void setHiddenStatusAge(UINT16 age) { m_hiddenStatusAge = age; }
    // An object class of Object, kept as its byte.
    UINT8 getClassification() const { return m_classification; }
    void setClassification(UINT8 classification) { m_classification = classification; }
    // The stored byte / 255.
    float getClassificationQuality() const;
    UINT32 getClassificationAge() const { return m_classificationAge; }
    void setClassificationAge(UINT32 age) { m_classificationAge = age; }

    const Point3DFloat& getBoundingBoxCenter() const { return m_boundingBoxCenter; }
    void setBoundingBoxCenter(const Point3DFloat& p) { m_boundingBoxCenter = p; }
    const Point3DFloat& getBoundingBox() const { return m_boundingBox; }
    const Point3DFloat& getCenterPoint() const { return m_centerPoint; }
    void setCenterPoint(const Point3DFloat& p) { m_centerPoint = p; }
    const Point3DFloat& getCenterPointSigma() const { return m_centerPointSigma; }
    const Point3DFloat& getObjectBox() const { return m_objectBox; }
    const Point3DFloat& getObjectBoxSigma() const { return m_objectBoxSigma; }

    float getCourseAngle() const { return m_courseAngle; }
    // Normalised into [-pi, pi), with a Warning line when that changes it.
    void setCourseAngle(float angle);
    float getCourseAngleSigma() const { return m_courseAngleSigma; }

    const Point2D& getRelativeVelocity() const { return m_relativeVelocity; }
    void setRelativeVelocity(const Point2D& v) { m_relativeVelocity = v; }
    const Point2D& getRelativeVelocitySigma() const { return m_relativeVelocitySigma; }
    void setRelativeVelocitySigma(const Point2D& v) { m_relativeVelocitySigma = v; }
    const Point2D& getAbsoluteVelocity() const { return m_absoluteVelocity; }
    // Also raises the maximum absolute velocity to this speed when the
    // maximum is NaN or smaller.
    void setAbsoluteVelocity(const Point2D& v);
    const Point2D& getAbsoluteVelocitySigma() const { return m_absoluteVelocitySigma; }

    UINT64 getVehicleWLANid() const { return m_vehicleWLANid; }
    void setVehicleWLANid(UINT64 id) { m_vehicleWLANid = id; }
    float getObjectHeight() const { return m_objectHeight; }
    void setObjectHeight(float h) { m_objectHeight = h; }
    float getObjectHeightSigma() const { return m_objectHeightSigma; }
    float getObjectMass() const { return static_cast<float>(m_objectMass); }
    float getMaxAbsoluteVelocity() const { return m_maxAbsoluteVelocity; }
    void setMaxAbsoluteVelocity(float v) { m_maxAbsoluteVelocity = v; }
    float getNormalizedMeanPointDist() const { return m_normalizedMeanPointDist; }
    void setNormalizedMeanPointDist(float d) { m_normalizedMeanPointDist = d; }
    float getTotalTrackingDuration() const { return m_totalTrackingDuration; }
    void setTotalTrackingDuration(float seconds) { m_totalTrackingDuration = seconds; }
    float getTotalTrackedPathLength() const { return m_totalTrackedPathLength; }
    void setTotalTrackedPathLength(float meters) { m_totalTrackedPathLength = meters; }

    const Polygon2D& getContourPoints() const { return m_contourPoints; }
    // At most kMaxContourPoints points. Resets the closest-point index to 0
    // when it is not below the new number of points.
    void setContourPoints(const Polygon2D& contour);
    // The contour point at the closest-point index; (0, 0) for an empty
    // contour and for an index (read from a body) beyond the contour.
    Point2D getClosestPoint() const;
    UINT8 getClosestPointIndex() const { return m_indexOfClosestContourPoint; }

    // The checked setters refuse a value outside their range: it is not
    // stored, and an Error line and exception::InvalidArgumentException
    // report the caller's mistake.
    // 0 to 1; stores trunc(quality * 255).
    void setClassificationQuality(float quality);
    // Each coordinate >= 0 or NaN.
    void setCenterPointSigma(const Point3DFloat& sigma);
    void setObjectBox(const Point3DFloat& size);
    void setObjectBoxSigma(const Point3DFloat& sigma);
    void setBoundingBox(const Point3DFloat& size);
    void setAbsoluteVelocitySigma(const Point2D& sigma);
    // >= 0, not NaN.
    void setCourseAngleSigma(float sigma);
    void setObjectHeightSigma(float sigma);
    // >= 0, not NaN, below 65536; stores trunc(mass).
    void setObjectMass(float mass);
    // Below the number of contour points (0 is also taken for an empty contour).
    void setClosestPointIndex(UINT8 index);

    // One field list for reading, writing and counting, in wire order.
    template <class Archive>
    void serialize(Archive& ar, unsigned int /*version*/)
    {
        ar & m_objectId;
        ar & m_flags;
        ar & m_objectAge;
        ar & m_timestamp;
        ar & m_hiddenStatusAge;
        ar & m_classification;
        ar & m_classificationQuality;
        ar & m_classificationAge;
        ar & m_boundingBoxCenter;
        ar & m_boundingBox;
        ar & m_centerPoint;
        ar & m_centerPointSigma;
        ar & m_objectBox;
        ar & m_objectBoxSigma;
        ar & m_courseAngle;
        ar & m_courseAngleSigma;
        ar & m_relativeVelocity;
        ar & m_relativeVelocitySigma;
        ar & m_absoluteVelocity;
        ar & m_absoluteVelocitySigma;
        ar & m_vehicleWLANid;
        ar & m_objectHeight;
        ar & m_objectHeightSigma;
        ar & m_reserved;
        ar & m_objectMass;
        ar & m_maxAbsoluteVelocity;
        ar & m_normalizedMeanPointDist;
        ar & m_totalTrackingDuration;
        ar & m_totalTrackedPathLength;
        ar & m_indexOfClosestContourPoint;
        ar & CountedPolygon2D(&m_contourPointCount, &m_contourPoints);
    }

    // One record; the version does not change the form (lists pass 0). A
    // short stream fails it, with the fields read so far kept.
    std::istream& read(std::istream& is, UINT32 version);
    // Bounded form, for bytes from outside: throws TruncatedDataException or
    // FormatException when the record does not fit into the bytes left.
    void read(BodyReader& in, UINT32 version);
    std::ostream& write(std::ostream& os, UINT32 version) const;
    void write(UINT8*& p, UINT32 version) const;
    // 176 + 8 per contour point.
    std::size_t getSerializedSize(UINT32 version) const;

    // The 28 named fields as texts; no reserved value, closest-point index
    // or contour.
    ConfigValues toConfigValues() const;
    // The text form of toConfigValues().
    std::string toString() const;

    // Points within 1e-6 (or NaN on both sides), the other floats exactly;
    // the contour points themselves are not compared, their count is.
    bool operator==(const TrackedObject3D& other) const;
    bool operator!=(const TrackedObject3D& other) const { return !(*this == other); }

private:
    UINT16 m_objectId = 0;
    UINT16 m_flags = 0;
    UINT32 m_objectAge = 0;
    NTPTime m_timestamp;
    UINT16 m_hiddenStatusAge = 0;
    UINT8 m_classification = 0;
    UINT8 m_classificationQuality = 0;
    UINT32 m_classificationAge = 0;
    Point3DFloat m_boundingBoxCenter;
    Point3DFloat m_boundingBox;
    Point3DFloat m_centerPoint;
    Point3DFloat m_centerPointSigma;
    Point3DFloat m_objectBox;
    Point3DFloat m_objectBoxSigma;
    float m_courseAngle = 0.0f;
    float m_courseAngleSigma = 0.0f;
    Point2D m_relativeVelocity;
    Point2D m_relativeVelocitySigma;
    Point2D m_absoluteVelocity;
    Point2D m_absoluteVelocitySigma;
    UINT64 m_vehicleWLANid = 0;
    float m_objectHeight = 0.0f;
    float m_objectHeightSigma = 0.0f;
    float m_reserved = 0.0f;
    UINT16 m_objectMass = 0;
    float m_maxAbsoluteVelocity = 0.0f;
    float m_normalizedMeanPointDist = 0.0f;
    float m_totalTrackingDuration = 0.0f;
    float m_totalTrackedPathLength = 0.0f;
    UINT8 m_indexOfClosestContourPoint = 0;
    UINT8 m_contourPointCount = 0;
    Polygon2D m_contourPoints;
};

// Body, big-endian: the NTP list timestamp (all ones when unset), the UINT8
// device identifier, a UINT16 record count, then the records.
class TrackedObject3DList : public Timestamped<std::vector<TrackedObject3D>>, public Serializable
{
public:
    // The count travels in 16 bits.
    static constexpr std::size_t kMaxRecords = 65535;

    TrackedObject3DList();
    // Device identifier, timestamp and one record per object, in order.
    explicit TrackedObject3DList(const ObjectList& objects);
    TrackedObject3DList(const TrackedObject3DList&) = default;
    TrackedObject3DList& operator=(const TrackedObject3DList&) = default;
    ~TrackedObject3DList() override = default;

    // The list's timestamp and one Object per record; the device identifier
    // of the object list keeps its default.
    ObjectList toObjectList() const;

    // Replaces the list from the body the header announces. A body whose
    // counts do not fit into its size, or that the records do not fill
    // exactly, writes an Error line and fails the stream; the list is then
    // unchanged. The stream is left after the announced body either way.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // A list with more records than its count can hold writes nothing,
    // writes an Error line and fails the stream.
    std::ostream& write(std::ostream& os) const override;
    // 11 plus the sizes of the records.
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeTrackedObject3DList; }

    // Decodes a complete body; throws FormatException or
    // TruncatedDataException, leaving the list unchanged, when it is damaged
    // or not consumed exactly.
    void readBody(BodyReader& in);

    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }

    bool operator==(const TrackedObject3DList& other) const;
    bool operator!=(const TrackedObject3DList& other) const { return !(*this == other); }

private:
    UINT8 m_deviceId = 0;
};

} // namespace vard::research

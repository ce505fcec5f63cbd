// One tracked object as a tracker reports it in one cycle: identity and ages,
// classification, position, course, velocities, boxes, contour, height and
// mass with their standard deviations, and a few track statistics. Objects
// travel inside an ObjectList, which chooses the wire version.
#pragma once

#include "research/geometry/Box2D.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace vard::research {

class BodyReader;
class Segment;

class Object
{
public:
    // Stored as its number; the wire forms carry the low 8 bits, and a value
    // read from a body is kept as it is even without a name.
    enum ObjectClassification : UINT32 {
        Unclassified = 0,
        UnknownSmall = 1,
        UnknownBig = 2,
        Pedestrian = 3,
        Bike = 4,
        Car = 5,
        Truck = 6,
        Structure_Pylon = 7,
        Structure_Beacon = 8,
        Structure_GuardRail = 9,
        Structure_ConcreteBarrier = 10,
        Structure_Beacon_Flat = 11,
        NumClasses = 12,
        Unknown = 15,
        AGV = 20,
        ManualForklift = 21
    };

    // An object never holds more contour points than this.
    static constexpr std::size_t kMaxContourPoints = 255;

    Object();

    UINT16 getObjectId() const { return m_objectId; }
    void setObjectId(UINT16 id) { m_objectId = id; }
    UINT16 getFlags() const { return m_flags; }
    void setFlags(UINT16 flags) { m_flags = flags; }
    UINT32 getObjectAge() const { return m_objectAge; }
    void setObjectAge(UINT32 age) { m_objectAge = age; }
    // Modulo 2^32.
    void incrementObjectAge() { ++m_objectAge; }
    UINT16 getHiddenStatusAge() const { return m_hiddenStatusAge; }
    void setHiddenStatusAge(UINT16 age) { m_hiddenStatusAge = age; }
    const DeviceSpecificTime& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const DeviceSpecificTime& t) { m_timestamp = t; }

    ObjectClassification getClassification() const { return m_classification; }
    void setClassification(ObjectClassification c) { m_classification = c; }
    UINT32 getClassificationAge() const { return m_classificationAge; }
    void setClassificationAge(UINT32 age) { m_classificationAge = age; }
    float getClassificationQuality() const { return m_classificationQuality; }

    const Point2D& getCenterPoint() const { return m_centerPoint; }
    void setCenterPoint(const Point2D& p) { m_centerPoint = p; }
    const Point2D& getCenterPointSigma() const { return m_centerPointSigma; }
    float getCourseAngle() const { return m_courseAngle; }
    // Normalised into [-pi, pi), with a Warning line when that changes it.
    void setCourseAngle(float angle);
    float getCourseAngleSigma() const { return m_courseAngleSigma; }

    const Point2D& getRelativeVelocity() const { return m_relativeVelocity; }
    void setRelativeVelocity(const Point2D& v) { m_relativeVelocity = v; }
    const Point2D& getRelativeVelocitySigma() const { return m_relativeVelocitySigma; }
    void setRelativeVelocitySigma(const Point2D& v) { m_relativeVelocitySigma = v; }
    const Point2D& getAbsoluteVelocity() const { return m_absoluteVelocity; }
    // Also raises the maximum absolute velocity when this speed exceeds it.
    void setAbsoluteVelocity(const Point2D& v);
    const Point2D& getAbsoluteVelocitySigma() const { return m_absoluteVelocitySigma; }

    // x: length along the course direction, y: width across it.
    const Point2D& getObjectBox() const { return m_objectBox; }
    const Point2D& getObjectBoxSigma() const { return m_objectBoxSigma; }
    const Point2D& getBoundingBoxCenter() const { return m_boundingBoxCenter; }
    void setBoundingBoxCenter(const Point2D& p) { m_boundingBoxCenter = p; }
    // Size in x and in y of the axis-parallel box.
    const Point2D& getBoundingBox() const { return m_boundingBox; }
    const Point2D& getClosestPoint() const { return m_closestPoint; }
    void setClosestPoint(const Point2D& p) { m_closestPoint = p; }

    const Polygon2D& getContourPoints() const { return m_contourPoints; }

    UINT64 getVehicleWLANid() const { return m_vehicleWLANid; }
    void setVehicleWLANid(UINT64 id) { m_vehicleWLANid = id; }
    float getObjectHeight() const { return m_objectHeight; }
    void setObjectHeight(float h) { m_objectHeight = h; }
    float getObjectHeightSigma() const { return m_objectHeightSigma; }
    float getObjectMass() const { return m_objectMass; }

    float getMaxAbsoluteVelocity() const { return m_maxAbsoluteVelocity; }
    float getNormalizedMeanPointDist() const { return m_normalizedMeanPointDist; }
    float getTotalTrackingDuration() const { return m_totalTrackingDuration; }
    void setTotalTrackingDuration(float seconds) { m_totalTrackingDuration = seconds; }
    float getTotalTrackedPathLength() const { return m_totalTrackedPathLength; }
    void setTotalTrackedPathLength(float meters) { m_totalTrackedPathLength = meters; }
    // Path length over tracking duration; 0 while the duration is not above 0.
    float getMeanAbsoluteVelocity() const;

    // Never set here; kept so that copies carry the link of their producer.
    const Segment* getSegment() const { return m_segment; }
    // Objects that are not valid are left out when a list is written.
    bool isValid() const { return m_valid; }

    // The checked setters refuse a value outside their range: it is not stored,
    // and an Error line and exception::InvalidArgumentException report the
    // caller's mistake.
    // 0 to 1.
    void setClassificationQuality(float quality);
    // Each coordinate >= 0 or NaN.
    void setCenterPointSigma(const Point2D& sigma);
    void setAbsoluteVelocitySigma(const Point2D& sigma);
    void setObjectBox(const Point2D& size);
    void setObjectBoxSigma(const Point2D& sigma);
    void setBoundingBox(const Point2D& size);
    // >= 0, not NaN.
    void setCourseAngleSigma(float sigma);
    void setObjectHeightSigma(float sigma);
    void setObjectMass(float mass);
    // At most kMaxContourPoints points.
    void setContourPoints(const Polygon2D& contour);
    // Only while fewer than kMaxContourPoints points are held.
    void addContourPoint(const Point2D& p);
    // >= 0 or NaN.
    void setMaxAbsoluteVelocity(float v);
    void setNormalizedMeanPointDist(float d);

    // The oriented box: center point, object box as size, course angle.
    Box2D getBox() const;
    // The object box sigma as a covariance in the producer's axes.
    void getObjectBoxVarCovar(float& varX, float& varY, float& covXY) const;

    // Expresses the object in the frame of a producer that has moved by
    // `translation` and turned by `rotation` since the values were taken.
    void compensateEgoMovement(const Point2D& translation, float rotation);

    // Wire forms, big-endian. Versions 1 to 5 are read, 3 to 5 written; any
    // other version throws exception::InvalidArgumentException. Fields the
    // version does not carry keep their values.
    //
    // Bounded form, for bytes from outside: a form that does not fit into the
    // bytes left throws exception::TruncatedDataException and changes nothing.
    // A closest-point index beyond the contour is repaired to (0, 0) with a
    // Warning line.
    void read(BodyReader& in, UINT32 version);
    // The caller guarantees that the whole form is at `buffer`; the pointer
    // advances past it. A bad closest-point index gives (0, 0) as above.
    void read(const UINT8*& buffer, UINT32 version);
    // One stream read for the fixed part and one for the contour. A short
    // stream writes an Error line and leaves the stream failed and the object
    // unchanged; a closest-point
    // index beyond a non-empty contour throws std::out_of_range, the object
    // unchanged.
    std::istream& read(std::istream& is, UINT32 version);
    void write(UINT8*& buffer, UINT32 version) const;
    // One stream write of a buffer of exactly getSerializedSize(version).
    std::ostream& write(std::ostream& os, UINT32 version) const;
    // 136 + 8n (version 3), 132 + 8n (4), 148 + 8n (5).
    std::size_t getSerializedSize(UINT32 version) const;
    // Size of the form with an empty contour (84 for version 2, which ends
    // with 10 bytes after the contour); versions 1 to 5.
    static std::size_t getMinSerializedSize(UINT32 version);

    // Compares what the wire carries; the track statistics only while the
    // object-list serialization version is 5 or more. The vehicle WLAN id,
    // the segment link and the validity flag are not compared.
    bool operator==(const Object& other) const;
    bool operator!=(const Object& other) const { return !(*this == other); }

    ConfigValues toConfigValues() const;
    // The text form of toConfigValues().
    std::string toString() const;

    static const char* objectClassificationToString(ObjectClassification c);
    static const char* objectClassificationToShortString(ObjectClassification c);
    // "<name> (<number>)"
    static std::string objectClassificationToStringWithNum(ObjectClassification c);
    // Long or short name, case-sensitive; Unknown for any other text.
    static ObjectClassification stringToObjectClassification(const std::string& text);

private:
    // Decodes a complete form: `fixed` holds the fixed part, `rest` the
    // contour points (and the tail of version 2). Nothing is changed when
    // `strictClosestIndex` makes the closest-point index throw.
    void decode(const UINT8* fixed, const UINT8* rest, UINT32 version, bool strictClosestIndex);
    // Bytes before the contour points; versions 1 to 5.
    static std::size_t fixedSize(UINT32 version);
    // The contour point count at the fixed part.
    static std::size_t contourCountAt(const UINT8* fixed, UINT32 version);
    // Bytes that follow the fixed part for n contour points.
    static std::size_t restSize(std::size_t n, UINT32 version);
    UINT8 closestPointIndex() const;

    UINT16 m_objectId = 0;
    UINT16 m_flags = 0;
    UINT32 m_objectAge = 0;
    UINT16 m_hiddenStatusAge = 0;
    DeviceSpecificTime m_timestamp;
    ObjectClassification m_classification = Unclassified;
    UINT32 m_classificationAge = 0;
    float m_classificationQuality = 0.0f;
    Point2D m_centerPoint;
    Point2D m_centerPointSigma;
    float m_courseAngle = 0.0f;
    float m_courseAngleSigma = 0.0f;
    Point2D m_relativeVelocity;
    Point2D m_relativeVelocitySigma;
    Point2D m_absoluteVelocity;
    Point2D m_absoluteVelocitySigma;
    Point2D m_objectBox;
    Point2D m_objectBoxSigma;
    Point2D m_boundingBoxCenter;
    Point2D m_boundingBox;
    Point2D m_closestPoint;
    Polygon2D m_contourPoints;
    UINT64 m_vehicleWLANid = 0;
    float m_objectHeight = 0.0f;
    float m_objectHeightSigma = 0.0f;
    float m_objectMass = 0.0f;
    float m_maxAbsoluteVelocity = NaN;
    float m_normalizedMeanPointDist = 0.0f;
    float m_totalTrackingDuration = 0.0f;
    float m_totalTrackedPathLength = 0.0f;
    const Segment* m_segment = nullptr;
    bool m_valid = true;
};

namespace detail {
// The course angle normalised into [-pi, pi); an angle outside it is traced
// as a Warning naming `owner` (the class whose setter got it).
float normalizedCourseAngle(float angle, const char* owner);
} // namespace detail

} // namespace vard::research

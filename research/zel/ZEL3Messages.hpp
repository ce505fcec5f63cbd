// The second-generation multi-layer scanner's own messages: object lists,
// error and warning registers, vehicle states and noise maps. Bodies are
// little-endian behind the big-endian data header; a timestamp is one
// little-endian 64-bit NTP time.
//
// Every reader takes exactly the body the header announces into a buffer and
// decodes it there, so a damaged body can neither read into the next message
// nor make the reader size anything from a count the body cannot hold. A body
// that does not decode fails the stream and leaves the message empty (object
// lists, noise maps) or as it was (registers, vehicle states).
#pragma once

#include "research/runtime/NTPTime.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research::zel {

// One point of an object's contour, centimetres.
struct ZEL3ContourPoint {
    static constexpr std::size_t kSerializedSize = 4;

    INT16 x = 0;
    INT16 y = 0;

    void read(BodyReader& in);
    void write(std::ostream& os) const;
};

// One tracked object: 58 bytes, then 4 per contour point.
struct ZEL3Object {
    static constexpr std::size_t kFixedSize = 58;
    static constexpr UINT16 kMaxContourPoints = 128;
    // The contour count of a point object, which carries exactly one point.
    static constexpr UINT16 kPointObjectMarker = 0xFFFF;

    UINT16 objectId = 0;
    UINT16 objectAge = 0;
    UINT16 predictionAge = 0;
    // Milliseconds after the list's timestamp.
    UINT16 relativeTimestamp = 0;
    INT16 centerPointX = 0;
    INT16 centerPointY = 0;
    UINT16 centerPointSigmaX = 0;
    UINT16 centerPointSigmaY = 0;
    INT16 closestPointX = 0;
    INT16 closestPointY = 0;
    INT16 boundingBoxCenterX = 0;
    INT16 boundingBoxCenterY = 0;
    // The wire carries the y extent first.
    UINT16 boundingBoxSizeX = 0;
    UINT16 boundingBoxSizeY = 0;
    INT16 reserved0 = 0;
    INT16 reserved1 = 0;
    UINT16 objectBoxSizeX = 0;
    UINT16 objectBoxSizeY = 0;
    // 0.01 degree.
    INT16 objectBoxOrientation = 0;
    // cm/s; -32768 in x: no absolute velocity.
    INT16 absVelocityX = 0;
    INT16 absVelocityY = 0;
    UINT16 absVelocitySigmaX = 0;
    UINT16 absVelocitySigmaY = 0;
    INT16 relVelocityX = 0;
    INT16 relVelocityY = 0;
    UINT16 classification = 0;
    UINT16 classificationAge = 0;
    // Percent.
    UINT16 classificationQuality = 0;
    // 1 for a point object.
    UINT16 numContourPoints = 0;
    bool pointObject = false;
    std::vector<ZEL3ContourPoint> contourPoints;

    // False, with a Warning line, for a contour count above 128; the object
    // then holds no contour points. Reads past the end of `in` throw.
    bool read(BodyReader& in);
    // The fields in wire order, the count (0xFFFF for a point object), then
    // the points.
    void write(std::ostream& os) const;
    UINT32 getSerializedSize() const;

    // Radians.
    float getObjectBoxOrientation() const;
};

class ZEL3ObjectList : public Serializable
{
public:
    static constexpr UINT16 kMaxObjects = 128;
    static constexpr UINT32 kHeaderSize = 10;
    // The longest body that can hold a list within the limits.
    static constexpr UINT32 kMaxBodySize =
        kHeaderSize + kMaxObjects * (ZEL3Object::kFixedSize +
                                     ZEL3Object::kMaxContourPoints * ZEL3ContourPoint::kSerializedSize);

    // Fails the stream and holds no objects when the body is refused: an
    // object or contour count above 128, or counts the body cannot hold.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeObjectListZEL3; }

    const NTPTime& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const NTPTime& t) { m_timestamp = t; }
    UINT16 getNumObjects() const { return m_numObjects; }
    const std::vector<ZEL3Object>& getObjects() const { return m_objects; }
    void setObjects(const std::vector<ZEL3Object>& objects);

private:
    NTPTime m_timestamp;
    UINT16 m_numObjects = 0;
    std::vector<ZEL3Object> m_objects;
};

// The scanner's four error and warning bit registers.
class ZEL3Notification : public Serializable
{
public:
    enum LogType { FPGAError = 0, DSPError = 1, FPGAWarning = 2, DSPWarning = 3, NumLogTypes = 4 };
    static constexpr UINT32 kSerializedSize = 16;

    ZEL3Notification() = default;

    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return kSerializedSize; }
    DataType getDataType() const override { return DataTypeNotification; }

    // The register of a kind 0 to 3 (others are a programming error).
    UINT16 getCode(LogType kind) const;
    void setCode(LogType kind, UINT16 code);

    // Error for the error kinds, Warning for the warning kinds.
    static TraceLevel getLogMsgLevel(LogType kind);
    // The prefix of the kind, the text of every listed bit that is set, and
    // " (code=0x....)".
    static std::string getMessageString(int kind, UINT16 code);

private:
    UINT16 m_codes[NumLogTypes] = {0, 0, 0, 0};
    UINT16 m_reserved[4] = {0, 0, 0, 0};
};

// The vehicle state the scanner computed; only ever read.
class ZEL3VehicleState : public Serializable
{
public:
    static constexpr UINT32 kSerializedSize = 46;
    // Status bits: computed without the steering wheel angle; anything else invalid.
    static constexpr UINT16 kNoSteeringWheelAngle = 0x0300;
    static constexpr UINT16 kInvalidBits = 0xFCFF;

    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Not supported: fails the stream.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override { return kSerializedSize; }
    DataType getDataType() const override { return DataTypeVehicleStateBasicZEL3; }

    NTPTime timestamp;
    UINT16 reserved0 = 0;
    UINT16 statusFlags = 0;
    // cm/s.
    INT16 velocity = 0;
    // 0.001 rad.
    INT16 steeringWheelAngle = 0;
    // 0.0001 rad.
    INT16 steeringAngle = 0;
    // 0.001 m/s^2.
    INT16 crossAcceleration = 0;
    // cm.
    INT32 xPosition = 0;
    INT32 yPosition = 0;
    // 0.0001 rad.
    INT16 courseAngle = 0;
    // ms.
    UINT16 timeDifference = 0;
    INT16 reserved1 = 0;
    INT16 reserved2 = 0;
    // 0.0001 rad over the time difference.
    INT16 courseAngleDifference = 0;
    UINT16 reserved3[4] = {0, 0, 0, 0};
};

struct ZEL3NoiseMapItem {
    static constexpr UINT32 kSerializedSize = 8;

    // Angle ticks.
    INT16 horizontalAngle = 0;
    UINT16 noiseFactorA = 0;
    UINT16 noiseFactorB = 0;
    UINT8 noiseFloorLayerA = 0;
    UINT8 noiseFloorLayerB = 0;

    void read(BodyReader& in);
    UINT32 getSerializedSize() const { return kSerializedSize; }
};

// The scanner's noise map; only ever read.
class ZEL3NoiseMap : public Serializable
{
public:
    static constexpr UINT32 kHeaderSize = 10;

    // Fails the stream and holds no items when the item count does not fit
    // the body.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Not supported: fails the stream.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override
    {
        return kHeaderSize + ZEL3NoiseMapItem::kSerializedSize * static_cast<UINT32>(items.size());
    }
    DataType getDataType() const override { return DataTypeSensorNoiseMapZEL3; }

    UINT16 scanNumber = 0;
    // 0.001 units.
    UINT16 thresholdDefault = 0;
    UINT16 thresholdNearRange = 0;
    UINT16 reserved = 0;
    UINT16 numItems = 0;
    std::vector<ZEL3NoiseMapItem> items;
};

} // namespace vard::research::zel

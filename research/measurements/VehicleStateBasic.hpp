// Where the vehicle is and how it moves at one instant: time, world position,
// orientation, speed, yaw rate, steering and lateral acceleration, with the
// vehicle's fixed geometry and the steering-wheel-to-steer-angle polynomial.
// Message DataTypeVehicleStateBasic (0x2809, 143 bytes); the older bodies
// 0x2801, 0x2803, 0x2804, 0x2806, 0x2807 and 0x2808 are still read.
//
// Current body, big-endian: DeviceSpecificTime (12), UINT8 device ID, x, y,
// z and the fourth position component, qw, qx, qy, qz (FLOAT64 each),
// velocity, yaw rate, steering-wheel angle, cross acceleration, steer angle
// (FLOAT32 each), UINT16 blind prediction age, vehicle width, minimum turning
// circle, front to front axle, front axle to rear axle, rear axle to rear,
// rear axle to origin, steer ratio coefficients 0..3 (FLOAT32 each), UINT32
// corresponding scan number.
#pragma once

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/geometry/transformation/PositionVector.hpp"
#include "research/geometry/transformation/Quaternion.hpp"

#include <cstddef>
#include <string>

namespace vard::research {

class VehicleStateBasic : public SerializableMembuf
{
public:
    // The motion between two states in world coordinates, with the time
    // between them.
    class RelativeWorld
    {
    public:
        RelativeWorld(const VehicleStateBasic& current, const VehicleStateBasic& reference);

        // Seconds; 0 when the time difference is undefined.
        float getDeltaT() const;
        // Whether both states had a valid timestamp.
        bool isValid() const;
        const Point2D& getDeltaPos() const { return m_deltaPos; }
        double getDeltaZ() const { return m_deltaZ; }
        float getDeltaCourseAngle() const { return m_deltaCourse; }
        float getDeltaPitchAngle() const { return m_deltaPitch; }
        float getDeltaRollAngle() const { return m_deltaRoll; }

    protected:
        time_duration m_deltaT;
        Point2D m_deltaPos;
        double m_deltaZ;
        float m_deltaCourse;
        float m_deltaPitch;
        float m_deltaRoll;
    };

    // The same, with the position difference in the frame of the reference
    // vehicle (x forward).
    class RelativeVehicle : public RelativeWorld
    {
    public:
        RelativeVehicle(const VehicleStateBasic& current, const VehicleStateBasic& reference);
    };

    static constexpr UINT32 kSerializedSize = 143;

    VehicleStateBasic();
    VehicleStateBasic(UINT8 deviceId, UINT32 correspondingScanNumber);
    VehicleStateBasic(const VehicleStateBasic&) = default;
    VehicleStateBasic& operator=(const VehicleStateBasic&) = default;
    ~VehicleStateBasic() override = default;

    // set(t, x, y, 0, ...).
    void set(const ptime& t, double x, double y, float courseAngle, float velocity, float yawRate,
             float steeringWheelAngle, float crossAcceleration);
    // Timestamp, position, course and the four motion values; everything else
    // keeps its value.
    void set(const ptime& t, double x, double y, double z, float courseAngle, float velocity, float yawRate,
             float steeringWheelAngle, float crossAcceleration);

    // The UTC part of the timestamp.
    ptime getTimestamp() const { return m_timestamp.getEquivalentUTC(); }
    // A timestamp without device time.
    void setTimestamp(const ptime& t);
    bool hasValidTimestamp() const { return !getTimestamp().is_not_a_date_time(); }
    const DeviceSpecificTime& getDeviceSpecificTimestamp() const { return m_timestamp; }

    double getX() const { return m_position.getX(); }
    double getY() const { return m_position.getY(); }
    double getZ() const { return m_position.getZ(); }
    void setX(double x) { m_position.setX(x); }
    void setY(double y) { m_position.setY(y); }
    void setZ(double z) { m_position.setZ(z); }
    const transformation::PositionVector<double>& getPosition() const { return m_position; }

    const transformation::Quaternion<double>& getOrientation() const { return m_orientation; }
    void setOrientation(float roll, float pitch, float yaw);
    float getRollAngle() const { return static_cast<float>(m_orientation.getRollAngle()); }
    float getPitchAngle() const { return static_cast<float>(m_orientation.getPitchAngle()); }
    float getYawAngle() const { return static_cast<float>(m_orientation.getYawAngle()); }
    // The course is the yaw of the orientation.
    float getCourseAngle() const { return getYawAngle(); }
    // Keeps roll and pitch.
    void setCourseAngle(float courseAngle);

    float getVelocity() const { return m_velocity; }
    void setVelocity(float v) { m_velocity = v; }
    // After reading the compressed 0x2801 form these two warn on every call:
    // that form carries them too coarsely.
    float getYawRate() const;
    void setYawRate(float v) { m_yawRate = v; }
    float getSteeringWheelAngle() const;
    void setSteeringWheelAngle(float v) { m_steeringWheelAngle = v; }
    float getSteerAngle() const { return m_steerAngle; }
    void setSteerAngle(float v) { m_steerAngle = v; }
    void setSteeringAngle(float v) { setSteerAngle(v); }
    float getCrossAcceleration() const { return m_crossAcceleration; }
    void setCrossAcceleration(float v) { m_crossAcceleration = v; }
    UINT16 getBlindPredictionAge() const { return m_blindPredictionAge; }
    void setBlindPredictionAge(UINT16 age) { m_blindPredictionAge = age; }

    float getVehicleWidth() const { return m_vehicleWidth; }
    void setVehicleWidth(float v) { m_vehicleWidth = v; }
    float getMinTurningCircle() const { return m_minTurningCircle; }
    void setMinTurningCircle(float v) { m_minTurningCircle = v; }
    float getVehicleFrontToFrontAxle() const { return m_vehicleFrontToFrontAxle; }
    void setVehicleFrontToFrontAxle(float v) { m_vehicleFrontToFrontAxle = v; }
    float getFrontAxleToRearAxle() const { return m_frontAxleToRearAxle; }
    void setFrontAxleToRearAxle(float v) { m_frontAxleToRearAxle = v; }
    float getWheelbase() const { return m_frontAxleToRearAxle; }
    float getRearAxleToVehicleRear() const { return m_rearAxleToVehicleRear; }
    void setRearAxleToVehicleRear(float v) { m_rearAxleToVehicleRear = v; }
    float getRearAxleToOrigin() const { return m_rearAxleToOrigin; }
    void setRearAxleToOrigin(float v) { m_rearAxleToOrigin = v; }
    // Derived from the lengths above; the origin lies on the longitudinal
    // axis, rear-axle-to-origin ahead of the rear axle.
    float getVehicleLength() const;
    float getOriginToVehicleFront() const;
    float getOriginToVehicleRear() const;

    float getSteerRatioCoeff0() const { return m_steerRatioCoeff[0]; }
    float getSteerRatioCoeff1() const { return m_steerRatioCoeff[1]; }
    float getSteerRatioCoeff2() const { return m_steerRatioCoeff[2]; }
    float getSteerRatioCoeff3() const { return m_steerRatioCoeff[3]; }
    void setSteerRatioCoeff(float c0, float c1, float c2, float c3);
    // c0 + w (c1 + w (c2 + w c3)), evaluated in double.
    float calcSteerAngleFromSteeringWheelAngle(float steeringWheelAngle) const;

    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    UINT32 getCorrespondingScanNumber() const { return m_correspondingScanNumber; }
    void setCorrespondingScanNumber(UINT32 n) { m_correspondingScanNumber = n; }

    DataType getDataType() const override { return DataTypeVehicleStateBasic; }
    UINT32 getSerializedSize() const override { return kSerializedSize; }
    std::string getInfo() const override;
    std::string toString() const;

    using SerializableMembuf::read;
    using SerializableMembuf::write;
    // Reads the form that the header's data type names and advances p past
    // it. The header's size must hold the whole form: a trajectory hands its
    // states the size of its own body, so a larger size is accepted here, and
    // only the form's bytes are taken. The stream form requires the exact
    // size. A short body throws before anything is read or changed.
    void read(const UINT8*& p, const UmboDataHeader& header);

    // Exact comparison, NaN unequal to everything; device ID, scan number and
    // the fourth position component are not compared.
    bool operator==(const VehicleStateBasic& other) const;
    bool operator!=(const VehicleStateBasic& other) const { return !(*this == other); }

    // The body size of a form this type reads; 0 for any other identifier.
    static std::size_t getFormSize(UINT16 dataType);

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    void readMotion(BodyReader& in);
    void readGeometry(BodyReader& in);

    DeviceSpecificTime m_timestamp;
    transformation::PositionVector<double> m_position;
    transformation::Quaternion<double> m_orientation;
    float m_velocity;
    float m_yawRate;
    float m_steeringWheelAngle;
    float m_steerAngle;
    float m_crossAcceleration;
    UINT16 m_blindPredictionAge;
    float m_vehicleWidth;
    float m_minTurningCircle;
    float m_vehicleFrontToFrontAxle;
    float m_frontAxleToRearAxle;
    float m_rearAxleToVehicleRear;
    float m_rearAxleToOrigin;
    float m_steerRatioCoeff[4];
    bool m_obsoleteForm;
    UINT8 m_deviceId;
    UINT32 m_correspondingScanNumber;
};

} // namespace vard::research

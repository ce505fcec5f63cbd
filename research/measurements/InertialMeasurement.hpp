// One sample of an inertial measurement unit: the angle increments of the
// three gyro axes over the gyro integration time and the velocity increments
// of the three accelerometer axes over the acceleration integration time,
// with the unit's device, the sample time and its mounting position. Units
// are those of the producing driver.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/messages/Serializable.hpp"
#include "research/messages/SerializableVector.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

// Body, big-endian, 97 bytes: UINT8 device identifier, NTP64 timestamp, the
// mounting position (version 1, 24 bytes), then the gyro increments x, y, z,
// the gyro integration time, the acceleration increments x, y, z and the
// acceleration integration time as doubles.
class InertialMeasurement : public SerializableMembuf
{
public:
    static constexpr UINT32 kSerializedSize = 97;

    // Device 0, no time, mounting position all zero, every double NaN.
    InertialMeasurement() = default;
    InertialMeasurement(const InertialMeasurement&) = default;
    InertialMeasurement& operator=(const InertialMeasurement&) = default;
    ~InertialMeasurement() override = default;

    UINT32 getSerializedSize() const override { return kSerializedSize; }
    DataType getDataType() const override { return DataTypeInertialMeasurement; }

    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    const ptime& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const ptime& t) { m_timestamp = t; }
    const MountingPosition& getMountingPosition() const { return m_mountingPosition; }
    void setMountingPosition(const MountingPosition& pose) { m_mountingPosition = pose; }

    double getGyroIncrementX() const { return m_gyroIncrementX; }
    void setGyroIncrementX(double v) { m_gyroIncrementX = v; }
    double getGyroIncrementY() const { return m_gyroIncrementY; }
    void setGyroIncrementY(double v) { m_gyroIncrementY = v; }
    double getGyroIncrementZ() const { return m_gyroIncrementZ; }
    void setGyroIncrementZ(double v) { m_gyroIncrementZ = v; }
    double getGyroIntegrationTime() const { return m_gyroIntegrationTime; }
    void setGyroIntegrationTime(double t) { m_gyroIntegrationTime = t; }

    double getAccelIncrementX() const { return m_accelIncrementX; }
    void setAccelIncrementX(double v) { m_accelIncrementX = v; }
    double getAccelIncrementY() const { return m_accelIncrementY; }
    void setAccelIncrementY(double v) { m_accelIncrementY = v; }
    double getAccelIncrementZ() const { return m_accelIncrementZ; }
    void setAccelIncrementZ(double v) { m_accelIncrementZ = v; }
    double getAccelIntegrationTime() const { return m_accelIntegrationTime; }
    void setAccelIntegrationTime(double t) { m_accelIntegrationTime = t; }

    // "InertialMeasurement ID=<id> [Gyro: x=.. y=.. z=..] [Accel: x=.. y=.. z=..]",
    // each value the increment over its integration time.
    std::string toString() const;

protected:
    // The header is not consulted beyond the body size: a body shorter than
    // 97 bytes is refused by the bounded reader.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    UINT8 m_deviceId = 0;
    ptime m_timestamp;
    MountingPosition m_mountingPosition;
    double m_gyroIncrementX = NaN_double;
    double m_gyroIncrementY = NaN_double;
    double m_gyroIncrementZ = NaN_double;
    double m_gyroIntegrationTime = NaN_double;
    double m_accelIncrementX = NaN_double;
    double m_accelIncrementY = NaN_double;
    double m_accelIncrementZ = NaN_double;
    double m_accelIntegrationTime = NaN_double;
};

// The measurements that a navigation layer collects into one message; each
// entry is its 97-byte body behind a UINT32 size.
using InertialMeasurementList = SerializableVector<InertialMeasurement, DataTypeInertialMeasurementList>;

} // namespace vard::research

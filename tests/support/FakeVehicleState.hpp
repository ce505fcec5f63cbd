// A stand-in for the vehicle state, for testing the trajectory that is a
// template over the state type. Fixed-size byte form of 57 bytes: NTP64 time,
// UINT8 device ID, x, y, z (double), roll, pitch, yaw, velocity, yaw rate
// (float), UINT32 corresponding scan number. It keeps the header of its last
// read.
#pragma once

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/runtime/Time.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <sstream>
#include <stdexcept>
#include <string>

namespace testsupport {

// A plain value holder whose write and read go through the same fields in the same order. A change
// to one must be made in the other and in kSize, or the fields after it shift.
class FakeVehicleState
{
public:
    using UINT8 = vard::research::UINT8;
    using UINT32 = vard::research::UINT32;

    // 8 for the time, 1 for the device ID, 3 * 8 for the position, 5 * 4 for the floats and 4 for
    // the scan number: 57.
    static constexpr UINT32 kSize = 57;

    const vard::research::ptime& getTimestamp() const { return m_time; }
    void setTimestamp(const vard::research::ptime& t) { m_time = t; }
    double getX() const { return m_x; }
    double getY() const { return m_y; }
    double getZ() const { return m_z; }
    void setX(double v) { m_x = v; }
    void setY(double v) { m_y = v; }
    void setZ(double v) { m_z = v; }
    void setOrientation(float roll, float pitch, float yaw)
    {
        m_roll = roll;
        m_pitch = pitch;
        m_yaw = yaw;
    }
    float getRollAngle() const { return m_roll; }
    float getPitchAngle() const { return m_pitch; }
    float getYawAngle() const { return m_yaw; }
    float getVelocity() const { return m_velocity; }
    void setVelocity(float v) { m_velocity = v; }
    float getYawRate() const { return m_yawRate; }
    void setYawRate(float v) { m_yawRate = v; }
    UINT32 getCorrespondingScanNumber() const { return m_scanNumber; }
    void setCorrespondingScanNumber(UINT32 n) { m_scanNumber = n; }
    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    const vard::research::UmboDataHeader& lastHeader() const { return m_lastHeader; }

    UINT32 getSerializedSize() const { return kSize; }
    // Moves the caller's pointer past the bytes written, so states can be written back to back.
    // The caller must provide kSize bytes, as nothing here checks the room left.
    void write(UINT8*& p) const
    {
        using namespace vard::research;
        NTPTime::writeNTP64(p, m_time);
        memwrite<UINT8>(p, m_deviceId);
        memwrite<double>(p, m_x);
        memwrite<double>(p, m_y);
        memwrite<double>(p, m_z);
        memwrite<float>(p, m_roll);
        memwrite<float>(p, m_pitch);
        memwrite<float>(p, m_yaw);
        memwrite<float>(p, m_velocity);
        memwrite<float>(p, m_yawRate);
        memwrite<UINT32>(p, m_scanNumber);
    }
    void read(const UINT8*& p, const vard::research::UmboDataHeader& header)
    {
        using namespace vard::research;
        // Tested before anything is read, so on a wrong type the exception leaves both this state
        // and the caller's pointer as they were.
        if (header.getDataType() != DataTypeVehicleStateBasic) {
            throw std::runtime_error("Unknown data type version for VehicleStateBasic");
        }
        // Kept so that a test can see through lastHeader() which header the reading code passed
        // in.
        m_lastHeader = header;
        m_time = NTPTime::readNTP64(p);
        m_deviceId = memread<UINT8>(p);
        m_x = memread<double>(p);
        m_y = memread<double>(p);
        m_z = memread<double>(p);
        m_roll = memread<float>(p);
        m_pitch = memread<float>(p);
        m_yaw = memread<float>(p);
        m_velocity = memread<float>(p);
        m_yawRate = memread<float>(p);
        m_scanNumber = memread<UINT32>(p);
    }

    std::string toString() const
    {
        std::ostringstream os;
        // Only the position appears, with a trailing space: "x: 1 y: 2 z: 3 " for 1, 2, 3.
        os << "x: " << m_x << " y: " << m_y << " z: " << m_z << " ";
        return os.str();
    }

    // Exact, like the state it stands for; the device ID is not compared.
    bool operator==(const FakeVehicleState& o) const
    {
        // The last header is left out as well, so a state that was read back can equal one filled
        // by setters. A NaN in any compared number makes a state unequal even to itself.
        return m_time == o.m_time && m_x == o.m_x && m_y == o.m_y && m_z == o.m_z && m_roll == o.m_roll &&
               m_pitch == o.m_pitch && m_yaw == o.m_yaw && m_velocity == o.m_velocity &&
               m_yawRate == o.m_yawRate && m_scanNumber == o.m_scanNumber;
    }

private:
    vard::research::ptime m_time;
    UINT8 m_deviceId = 0;
    double m_x = 0.0;
    double m_y = 0.0;
    double m_z = 0.0;
    float m_roll = 0.0f;
    float m_pitch = 0.0f;
    float m_yaw = 0.0f;
    float m_velocity = 0.0f;
    float m_yawRate = 0.0f;
    UINT32 m_scanNumber = 0;
    // Set by read() alone; write() does not use it.
    vard::research::UmboDataHeader m_lastHeader;
};

} // namespace testsupport

// The vehicle's motion as the multi-layer scanner takes it (data type 0x2850):
// five little-endian 16-bit fields, sent to the scanner and never received.
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

namespace vard::research::zel {

class UmboZelEgoMotion : public SerializableMembuf
{
public:
    static constexpr DataType kDataType = static_cast<DataType>(0x2850);
    static constexpr UINT32 kSerializedSize = 10;

    // Version 1, every value 0.
    UmboZelEgoMotion() = default;

    UINT32 getSerializedSize() const override { return kSerializedSize; }
    DataType getDataType() const override { return kDataType; }

    // 0.01 m/s.
    void setVelocity(INT16 v) { m_velocity = v; }
    // 0.001 m/s^2.
    void setCrossAcceleration(INT16 v) { m_crossAcceleration = v; }
    // 0.001 rad.
    void setSteeringWheelAngle(INT16 v) { m_steeringWheelAngle = v; }
    // 0.0001 rad/s.
    void setYawRate(INT16 v) { m_yawRate = v; }

    UINT16 getVersion() const { return m_version; }
    INT16 getVelocity() const { return m_velocity; }
    INT16 getCrossAcceleration() const { return m_crossAcceleration; }
    INT16 getSteeringWheelAngle() const { return m_steeringWheelAngle; }
    INT16 getYawRate() const { return m_yawRate; }

protected:
    // The record is only sent: a body handed to it is passed over and the
    // record stays as it was.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    UINT16 m_version = 1;
    INT16 m_velocity = 0;
    INT16 m_crossAcceleration = 0;
    INT16 m_steeringWheelAngle = 0;
    INT16 m_yawRate = 0;
};

} // namespace vard::research::zel

/*
 * Converts one inertial sample to and from its fixed-size body and formats it as text with the
 * increments turned into rates. Reading and writing visit the fields in the same order, so a new
 * or moved field has to change in both and in kSerializedSize.
 */
#include "research/measurements/InertialMeasurement.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/NTPTime.hpp"

#include <sstream>

namespace vard::research {

namespace {
// Used for reading and writing alike, so both directions agree on the 24-byte form counted in
// kSerializedSize.
constexpr UINT32 kMountingPositionVersion = 1;
} // namespace

// The body takes 1 + 8 + 24 + 8 * 8 = 97 bytes, which is checked before the first field is read.
void InertialMeasurement::readBody(BodyReader& in, const UmboDataHeader& /*header*/)
{
    // Decoded into a copy, so a short body changes nothing.
    in.require(kSerializedSize);
    InertialMeasurement m;
    m.m_deviceId = in.read<UINT8>();
    m.m_timestamp = NTPTime::readNTP64(in);
    m.m_mountingPosition.read(in, kMountingPositionVersion);
    m.m_gyroIncrementX = in.read<double>();
    m.m_gyroIncrementY = in.read<double>();
    m.m_gyroIncrementZ = in.read<double>();
    m.m_gyroIntegrationTime = in.read<double>();
    m.m_accelIncrementX = in.read<double>();
    m.m_accelIncrementY = in.read<double>();
    m.m_accelIncrementZ = in.read<double>();
    m.m_accelIntegrationTime = in.read<double>();
    *this = m;
}

void InertialMeasurement::writeBody(UINT8*& p) const
{
    memwrite<UINT8>(p, m_deviceId);
    NTPTime::writeNTP64(p, m_timestamp);
    m_mountingPosition.write(p, kMountingPositionVersion);
    memwrite<double>(p, m_gyroIncrementX);
    memwrite<double>(p, m_gyroIncrementY);
    memwrite<double>(p, m_gyroIncrementZ);
    memwrite<double>(p, m_gyroIntegrationTime);
    memwrite<double>(p, m_accelIncrementX);
    memwrite<double>(p, m_accelIncrementY);
    memwrite<double>(p, m_accelIncrementZ);
    memwrite<double>(p, m_accelIntegrationTime);
}

std::string InertialMeasurement::toString() const
{
    std::ostringstream os;
    // The cast makes the identifier print as a number and not as a character. A default sample
    // prints nan for its rates.
    os << "InertialMeasurement ID=" << static_cast<unsigned>(m_deviceId)
       << " [Gyro: x=" << m_gyroIncrementX / m_gyroIntegrationTime
       << " y=" << m_gyroIncrementY / m_gyroIntegrationTime
       << " z=" << m_gyroIncrementZ / m_gyroIntegrationTime
       << "] [Accel: x=" << m_accelIncrementX / m_accelIntegrationTime
       << " y=" << m_accelIncrementY / m_accelIntegrationTime
       << " z=" << m_accelIncrementZ / m_accelIntegrationTime << "]";
    return os.str();
}

} // namespace vard::research

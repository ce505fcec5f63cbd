/*
 * Feeds G1 datagrams to the shared decoder and turns the unit's navigation message into a
 * published position. The message carries seconds on the unit's own time scale, so it can be dated
 * once a GNSS input message has set the navigation epoch in the base class.
 */
#include "research/devices/LITEF_G1.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"

#include <boost/math/constants/constants.hpp>

namespace vard::research::devices {

LITEF_G1::LITEF_G1(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                   const ConfigValues& values)
    : LITEF_Receiver(typeName, objectName, context, "LITEF_G1")
{
    // The configuration comes first because applyDeviceIds() copies the device identifier into the
    // messages.
    fillValuesValidateOrExcept(values);
    applyDeviceIds();
}

// The reception thread calls into this part: it ends first.
LITEF_G1::~LITEF_G1() { shutdown(); }

void LITEF_G1::decodeDatagram(const UINT8* data, std::size_t length)
{
    decodeMessage(data, length, kNavigationMessage);
}

bool LITEF_G1::parseLLNNavigationMessage(const UINT8* body, std::size_t bodyLength)
{
    // The last field read is the 8-byte angle at offset 84, which ends at byte 92.
    if (bodyLength < kNavigationBodySize) {
        return false;
    }
    // Bits 1 to 4 and 8 to 10 must all be set; further bits are ignored. 0x71F passes, 0x71C is
    // dropped.
    if ((detail::memreadc<UINT32>(body) & 0x71EU) != 0x71EU) {
        return false;
    }
    const double t = detail::memreadc<double>(body + 12);
    const ptime utc = getUTCTime(t);
    if (utc.is_special()) {
        return false; // no GNSS input message yet
    }
    m_navigationPosition.setDeviceSpecificTime(DeviceSpecificTime(secondsToDuration(t), utc));
    m_navigationPosition.setLatitudeInRad(detail::memreadc<double>(body + 20));
    m_navigationPosition.setLongitudeInRad(detail::memreadc<double>(body + 28));
    m_navigationPosition.setAltitudeInMeterMSL(detail::memreadc<double>(body + 36));
    m_navigationPosition.setPitchAngleInRad(-detail::memreadc<double>(body + 68));
    m_navigationPosition.setRollAngleInRad(-detail::memreadc<double>(body + 76));
    // The angle is mirrored and turned by a quarter: 0 becomes pi/2 and pi/2 becomes 0. No
    // wrapping is done here, so 3*pi/2 gives -pi.
    m_navigationPosition.setYawAngleInRad(boost::math::constants::half_pi<double>() -
                                          detail::memreadc<double>(body + 84));
    publish(m_navigationPosition, m_navigationPosition.getDeviceID());
    return true;
}

} // namespace vard::research::devices

/*
 * Decodes LCR-100 datagrams through the shared decoder and then publishes the raw bytes of each
 * one, whether or not a parser accepted it. The raw list is dated by the counter and needs the
 * epoch from a GNSS input message, while the navigation message brings its own absolute time and
 * needs none.
 */
#include "research/devices/LITEF_LCR100.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <cmath>
#include <string>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "";
// Seconds since 1900 that a time can hold (up to about the year 9000).
constexpr double kLcr100MaxSeconds = 2.2e11;

// The epoch is built once, on the first call, and shared by later calls.
const ptime& lcr100Epoch()
{
    static const ptime epoch(boost::gregorian::date(1900, 1, 1));
    return epoch;
}
} // namespace

LITEF_LCR100::LITEF_LCR100(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                           const ConfigValues& values)
    : LITEF_Receiver(typeName, objectName, context, "LITEF_LCR100")
{
    fillValuesValidateOrExcept(values);
    applyDeviceIds();
    m_rawList.setGroupName("LCR-100");
}

// The reception thread calls into this part: it ends first.
LITEF_LCR100::~LITEF_LCR100() { shutdown(); }

// Does not consult m_errorTraced as the base handler does, so each call writes a line.
void LITEF_LCR100::onReceiveError(const boost::system::error_code& error)
{
    VARD_TRACE(TLError) << "Boost ASIO error code: " << error.category().name() << ":" << error.value()
                        << std::endl;
}

void LITEF_LCR100::decodeDatagram(const UINT8* data, std::size_t length)
{
    m_rawList.clear();
    // The list is reused between datagrams, hence the clear before. Passing the length keeps zero
    // bytes in the blob, and the string holds its own copy of the buffer.
    m_rawList.add(Measurement::BLOB, std::string(reinterpret_cast<const char*>(data), length));
    // Decoding must precede the dating below: it stores the counter, and a GNSS input message sets
    // the epoch that already dates its own raw list. It also means that the decoded message is
    // published ahead of the raw one.
    const bool withHeader = decodeMessage(data, length, kNavigationMessage);
    const ptime utc = withHeader ? getUTCTime(m_deviceCounter) : ptime(boost::posix_time::not_a_date_time);
    const time_duration deviceTime =
        withHeader ? boost::posix_time::microseconds(static_cast<INT64>(m_deviceCounter) * 1000000 / 512)
                   : time_duration(boost::posix_time::not_a_date_time);
    m_rawList.setTimestamp(DeviceSpecificTime(deviceTime, utc));
    m_rawList.setDeviceID(getDeviceID());
    // Happens for a datagram shorter than the header or before the first epoch; the list is
    // published all the same.
    if (utc.is_special()) {
        VARD_TRACE(TLWarning) << "The measurement list for offline processing didn´t have a timestamp."
                              << std::endl;
    }
    publish(m_rawList, getDeviceID());
}

bool LITEF_LCR100::parseLLNNavigationMessage(const UINT8* body, std::size_t bodyLength)
{
    // The last field read starts at offset 268 and takes 8 bytes, which makes 276.
    if (bodyLength < kNavigationBodySize) {
        return false;
    }
    const double seconds = detail::memreadc<double>(body + 4);
    // Negative (or no) seconds date nothing.
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > kLcr100MaxSeconds) {
        return false;
    }
    // The fraction of the double is cut off and replaced by the separate microsecond field: 10.9 s
    // with 250000 us gives 10.25 s. The range check above keeps the cast to INT64 defined.
    const time_duration deviceTime = boost::posix_time::seconds(static_cast<INT64>(seconds)) +
                                     boost::posix_time::microseconds(detail::memreadc<UINT32>(body + 12));
    m_navigationPosition.setDeviceSpecificTime(DeviceSpecificTime(deviceTime, lcr100Epoch() + deviceTime));
    m_navigationPosition.setLatitudeInRad(detail::memreadc<double>(body + 204));
    m_navigationPosition.setLongitudeInRad(detail::memreadc<double>(body + 212));
    m_navigationPosition.setAltitudeInMeterMSL(detail::memreadc<double>(body + 220));
    // The signs differ from those of the G1: pitch and yaw are negated, roll is taken as it is.
    m_navigationPosition.setPitchAngleInRad(-detail::memreadc<double>(body + 252));
    m_navigationPosition.setRollAngleInRad(detail::memreadc<double>(body + 260));
    m_navigationPosition.setYawAngleInRad(-detail::memreadc<double>(body + 268));
    publish(m_navigationPosition, m_navigationPosition.getDeviceID());
    return true;
}

} // namespace vard::research::devices

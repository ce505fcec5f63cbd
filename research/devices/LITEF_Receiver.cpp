/*
 * Receives datagrams on a UDP socket, decodes them on the reception thread and publishes the
 * results to the message handlers. init() opens the socket, run() starts the thread, and stop()
 * ends the thread but leaves the socket open for another run(). Each datagram enters through the
 * twin's decodeDatagram(), which calls decodeMessage() to store the counter and choose a parser. A
 * GNSS input message sets both epochs; until then raw IMU messages are dropped for want of a time.
 */
#include "research/devices/LITEF_Receiver.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <cmath>
#include <exception>

// The twins trace under their own source names.
#define LITEF_TRACE(level) ::vard::research::TraceBuf((level), m_traceName.c_str(), "1.0.0", __LINE__)

namespace vard::research::devices {

namespace {
// Raw integers are multiplied by these factors: a gyro count of 2000000 becomes 0.002, and an
// integration time of 20000 becomes 0.01.
constexpr double kLitefAccelIncrementFactor = 2e-8;
constexpr double kLitefGyroIncrementFactor = 1e-9;
constexpr double kLitefIntegrationTimeFactor = 5e-7;
// About 3000 years: every sum of an epoch and such a duration stays a time.
constexpr double kLitefMaxSeconds = 9.4e10;
} // namespace

// The receiver's callbacks capture `this` and end in virtual calls, so reception must not start
// before the twin is fully constructed; run() starts it.
LITEF_Receiver::LITEF_Receiver(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                               const std::string& traceName)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::GPS, this),
      m_traceName(traceName),
      m_clock([] { return universalTime(); }),
      m_receiver(
          kBufferSize, [this](const UINT8* data, std::size_t length) { decodeDatagram(data, length); },
          [this](const boost::system::error_code& error) { onReceiveError(error); })
{
    m_navigationPosition.setSource(PositionWGS84::IMU);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
}

// When a twin's constructor throws, its own destructor does not run, and this call does the
// clean-up.
LITEF_Receiver::~LITEF_Receiver() { shutdown(); }

bool LITEF_Receiver::init()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    // A repeated init first ends a running reception, so that the port is not reopened under a
    // live thread. stop() locks the same mutex again, which is why it is recursive.
    stop();
    std::string error;
    if (!m_receiver.open(m_listenPort, error)) {
        LITEF_TRACE(TLError) << m_traceName << "::init(): cannot listen on UDP port " << m_listenPort << ": " << error
                             << "." << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool LITEF_Receiver::run()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    if (!m_receiver.isOpen()) {
        LITEF_TRACE(TLError) << m_traceName << "::run(): the UDP socket is not open; call init() first." << std::endl;
        return false;
    }
    // Repeated here so that the messages carry the identifier valid at the start of the run.
    applyDeviceIds();
    // A second run() leaves a live thread alone, whereas a thread that has ended by itself is
    // started anew.
    if (!m_receiver.isStarted() || m_receiver.hasEnded()) {
        // Cleared before the thread starts, so that the first error of the new run is traced
        // again.
        m_errorTraced = false;
        const bool started = m_receiver.start(
            [this] {
                LITEF_TRACE(TLDebug) << "Starting " << m_traceName << " reception thread." << std::endl;
                setRunning();
            },
            [this] {
                setNotConnected();
                LITEF_TRACE(TLDebug) << m_traceName << " reception thread terminated." << std::endl;
            });
        if (!started) {
            LITEF_TRACE(TLError) << m_traceName << "::run(): the reception thread could not be started." << std::endl;
            return false;
        }
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

bool LITEF_Receiver::stop()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    // Without a started reception the status stays as it is, and the call still succeeds.
    if (m_receiver.isStarted()) {
        m_receiver.stop();
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    return true;
}

void LITEF_Receiver::shutdown()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    // Reception ends before its socket is closed. The status is set last because stop() may have
    // just set DEVICE_INITIALIZED.
    stop();
    m_receiver.close();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

void LITEF_Receiver::applyDeviceIds()
{
    const UINT8 id = getDeviceID();
    m_inertialMeasurement.setDeviceID(id);
    m_navigationPosition.setDeviceID(id);
    // The sum is cut to 8 bits: identifier 255 gives the GNSS positions 0.
    m_gnssPosition.setDeviceID(static_cast<UINT8>(id + 1));
}

void LITEF_Receiver::onReceiveError(const boost::system::error_code& error)
{
    // Limits the trace to one error per run; run() clears the flag.
    if (!m_errorTraced) {
        m_errorTraced = true;
        LITEF_TRACE(TLError) << m_traceName << ": receiving failed (" << error.category().name() << ":"
                             << error.value() << ", " << error.message() << "); reception ends." << std::endl;
    }
}

time_duration LITEF_Receiver::secondsToDuration(double seconds)
{
    // The check must precede the cast, since converting NaN or a value beyond INT64 is undefined.
    // At the limit the product is 9.4e16, well inside the range. The cast truncates towards zero:
    // 1.2345678 s becomes 1234567 us.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLitefMaxSeconds) {
        return time_duration(boost::posix_time::not_a_date_time);
    }
    return boost::posix_time::microseconds(static_cast<INT64>(seconds * 1e6));
}

ptime LITEF_Receiver::getUTCTime(UINT32 counter) const
{
    if (m_counterEpoch.is_special()) {
        return ptime(boost::posix_time::not_a_date_time);
    }
    // Widening to 64 bits before the multiplication prevents overflow. 512 ticks give exactly 1 s,
    // while a single tick of 1953.125 us is cut to 1953. The 32-bit counter spans 8388608 s, about
    // 97 days.
    return m_counterEpoch + boost::posix_time::microseconds(static_cast<INT64>(counter) * 1000000 / 512);
}

// The argument type selects the time scale: UINT32 means the counter, double the navigation
// seconds. A plain int would be ambiguous between the two overloads.
ptime LITEF_Receiver::getUTCTime(double seconds) const
{
    const time_duration d = secondsToDuration(seconds);
    if (m_navigationEpoch.is_special() || d.is_special()) {
        return ptime(boost::posix_time::not_a_date_time);
    }
    return m_navigationEpoch + d;
}

ptime LITEF_Receiver::nearestFixTime(const ptime& now, const time_duration& timeOfDay)
{
    const boost::gregorian::date today = now.date();
    ptime best(today, timeOfDay);
    for (const int days : {-1, 1}) {
        const ptime candidate(today + boost::gregorian::days(days), timeOfDay);
        // With `now` at 00:00:10 and a time of day of 23:59:58, today's candidate lies almost a
        // day ahead and yesterday's 12 s back, so yesterday wins. The strict comparison keeps
        // today on a tie.
        if (abs(candidate - now) < abs(best - now)) {
            best = candidate;
        }
    }
    return best;
}

void LITEF_Receiver::publish(const Serializable& message, UINT8 deviceId)
{
    // An exception from a handler is caught here, so that it does not unwind through the decoder
    // into the reception thread.
    try {
        getSerializer().notifyMessageHandlers(message, deviceId);
    } catch (const std::exception& e) {
        LITEF_TRACE(TLError) << m_traceName << ": publishing a message failed: " << e.what() << std::endl;
    }
}

// True means only that the header was whole and the counter was stored. Unknown messages and
// bodies that a parser drops also return true, as the parsers' results are not passed on.
bool LITEF_Receiver::decodeMessage(const UINT8* data, std::size_t length, UINT8 navigationMessage)
{
    if (length < kHeaderSize) {
        return false;
    }
    // Stored before the dispatch because the raw IMU and GNSS parsers take the time of their
    // datagram from it.
    m_deviceCounter = detail::memreadc<UINT32>(data + 8);
    const UINT8* body = data + kHeaderSize;
    const std::size_t bodyLength = length - kHeaderSize;
    const UINT8 message = data[1];
    if (message == navigationMessage) {
        parseLLNNavigationMessage(body, bodyLength);
    } else if (message == kGnssInputMessage) {
        parseLLNGNSSInputMessage(body, bodyLength);
    } else if (message == kRawImuMessage) {
        parseRawIMUOperationalMessage(body, bodyLength);
    }
    return true;
}

bool LITEF_Receiver::parseRawIMUOperationalMessage(const UINT8* body, std::size_t bodyLength)
{
    // The last field is the 2-byte value at offset 40, so 42 bytes are needed.
    if (bodyLength < kRawImuBodySize) {
        return false;
    }
    const ptime t = getUTCTime(m_deviceCounter);
    if (t.is_special()) {
        return false; // no GNSS input message yet
    }
    // The low byte of the first word must be zero. In the second, bits 1 to 7 must be zero and bit
    // 0 is ignored: 0x01 passes, 0x02 drops the message.
    if ((detail::memreadc<UINT32>(body + 16) & 0xFFU) != 0 || (detail::memreadc<UINT32>(body + 32) & 0xFEU) != 0) {
        return false;
    }
    m_inertialMeasurement.setTimestamp(t);
    m_inertialMeasurement.setGyroIncrementX(detail::memreadc<INT32>(body + 4) * kLitefGyroIncrementFactor);
    m_inertialMeasurement.setGyroIncrementY(detail::memreadc<INT32>(body + 8) * kLitefGyroIncrementFactor);
    m_inertialMeasurement.setGyroIncrementZ(detail::memreadc<INT32>(body + 12) * kLitefGyroIncrementFactor);
    m_inertialMeasurement.setAccelIncrementX(detail::memreadc<INT32>(body + 20) * kLitefAccelIncrementFactor);
    m_inertialMeasurement.setAccelIncrementY(detail::memreadc<INT32>(body + 24) * kLitefAccelIncrementFactor);
    m_inertialMeasurement.setAccelIncrementZ(detail::memreadc<INT32>(body + 28) * kLitefAccelIncrementFactor);
    m_inertialMeasurement.setGyroIntegrationTime(detail::memreadc<UINT16>(body + 38) * kLitefIntegrationTimeFactor);
    m_inertialMeasurement.setAccelIntegrationTime(detail::memreadc<UINT16>(body + 40) *
                                                  kLitefIntegrationTimeFactor);
    publish(m_inertialMeasurement, m_inertialMeasurement.getDeviceID());
    return true;
}

bool LITEF_Receiver::parseLLNGNSSInputMessage(const UINT8* body, std::size_t bodyLength)
{
    if (bodyLength < kGnssInputBodySize) {
        return false;
    }
    // Bits 2 and 4 must both be set: 0x14 and 0x15 pass, 0x10 does not.
    if ((detail::memreadc<UINT32>(body) & 0x14U) != 0x14U) {
        return false;
    }
    const double fixTime = detail::memreadc<double>(body + 20);
    const double timeOfDay = detail::memreadc<double>(body + 28);
    const time_duration fixDuration = secondsToDuration(fixTime);
    // A time of day beyond the day (a leap second at most) is no time.
    if (fixDuration.is_special() || !std::isfinite(timeOfDay) || timeOfDay < 0.0 || timeOfDay >= 86401.0) {
        return false;
    }
    // The message gives a time of day without a date, so the host clock only chooses the day. A
    // host clock wrong by less than twelve hours still leads to the right date.
    const ptime fixUtc = nearestFixTime(m_clock(), secondsToDuration(timeOfDay));
    // Counting back from the fix makes the epoch plus the counter give the fix time again: counter
    // 5120 at 12:00:00 puts the epoch at 11:59:50, and counter 5632 then reads 12:00:01. Each
    // accepted message sets both epochs afresh.
    m_counterEpoch = fixUtc - boost::posix_time::microseconds(static_cast<INT64>(m_deviceCounter) * 1000000 / 512);
    // The same step for the navigation scale: a fix time of 100 s at 12:00:00 gives 11:58:20.
    m_navigationEpoch = fixUtc - fixDuration;
    m_gnssPosition.setDeviceSpecificTime(DeviceSpecificTime(fixDuration, fixUtc));
    m_gnssPosition.setLatitudeInRad(detail::memreadc<double>(body + 36));
    m_gnssPosition.setLongitudeInRad(detail::memreadc<double>(body + 44));
    m_gnssPosition.setAltitudeInMeterMSL(detail::memreadc<double>(body + 52));
    // Only the low three bits count: 0 and 1 give GPS_SPS, 2 to 7 give GPS_SBAS. Byte 157 is the
    // last one that the length check covers.
    m_gnssPosition.setSource((body[157] & 0x07) > 1 ? PositionWGS84::GPS_SBAS : PositionWGS84::GPS_SPS);
    publish(m_gnssPosition, m_gnssPosition.getDeviceID());
    return true;
}

} // namespace vard::research::devices

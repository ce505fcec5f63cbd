/*
 * Receives NCOM datagrams over UDP and turns them into WGS84 positions with a UTC time stamp. init
 * opens the socket, run starts the reception thread, and each datagram then passes through
 * decodeDatagram to decodePacket. A packet carries position and angles plus one status channel, so
 * accuracies, minute count and UTC offset are gathered in members across packets. Publishing
 * starts only when the time is fully known. A recursive mutex serialises the control methods,
 * which call one another while holding it.
 */
#include "research/devices/RT3000.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <exception>
#include <limits>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
constexpr UINT8 kNcomSync = 0xE7;
constexpr UINT8 kNcomLocked = 4;
constexpr UINT8 kNcomMaxAge = 149;

// GPS time counts from 6 January 1980; the packet's minutes and milliseconds are added to this
// date.
const ptime& gpsEpoch()
{
    static const ptime epoch(boost::gregorian::date(1980, 1, 6));
    return epoch;
}
} // namespace

RT3000::RT3000(const std::string& typeName, const std::string& objectName, DeviceContext& context,
               const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::GPS, this),
      m_receiver(
          kPacketSize, [this](const UINT8* data, std::size_t length) { decodeDatagram(data, length); },
          [this](const boost::system::error_code& error) { onReceiveError(error); })
{
    m_position.setSource(PositionWGS84::IMU);
    fillValuesValidateOrExcept(values);
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
}

RT3000::~RT3000()
{
    // Reception has to end before the members its callbacks use are destroyed. The final status
    // comes after shutdown, which sets one of its own.
    shutdown();
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

bool RT3000::init()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    VARD_TRACE(TLDebug) << "Start of RT3000::init()" << std::endl;
    // Ends a reception still running from an earlier init before the socket is opened anew.
    stop();
    std::string error;
    if (!m_receiver.open(m_listenPort, error)) {
        VARD_TRACE(TLError) << "RT3000::init(): cannot listen on UDP port " << m_listenPort << ": " << error << "."
                            << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    VARD_TRACE(TLDebug) << "End of RT3000::init()" << std::endl;
    return true;
}

bool RT3000::run()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    VARD_TRACE(TLDebug) << "Start of RT3000::run()" << std::endl;
    if (!m_receiver.isOpen()) {
        VARD_TRACE(TLDebug) << "RT3000::run(): the UDP socket is not open; call init() first." << std::endl;
        return false;
    }
    m_position.setDeviceID(getDeviceID());
    // The receiver keeps one receive armed (a pending one survives a stop).
    VARD_TRACE(TLDebug) << "RT3000::run() calls RT3000::receive()" << std::endl;
    traceReceive();
    // A second run during reception skips the start and still succeeds. A thread that has ended by
    // itself, for instance after a receive error, is started again.
    if (!m_receiver.isStarted() || m_receiver.hasEnded()) {
        VARD_TRACE(TLDebug) << "RT3000::run(): receptionThread does not exist yet" << std::endl;
        // Lets the new reception trace its first error again.
        m_errorTraced = false;
        const bool started = m_receiver.start(
            [this] {
                VARD_TRACE(TLDebug) << "Starting RT3000 reception thread." << std::endl;
                setRunning();
                VARD_TRACE(TLDebug) << "RT3000::receptionThread() calls m_ioService.run()" << std::endl;
            },
            [this] {
                VARD_TRACE(TLDebug) << "RT3000::receptionThread() completed m_ioService.run()" << std::endl;
                setNotConnected();
                VARD_TRACE(TLDebug) << "RT3000 reception thread terminated." << std::endl;
            });
        if (!started) {
            VARD_TRACE(TLDebug) << "RT3000::run(): the reception thread could not be started." << std::endl;
            return false;
        }
    }
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    VARD_TRACE(TLDebug) << "End of RT3000::run()" << std::endl;
    return true;
}

bool RT3000::stop()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    // Without a started receiver the status is left alone, so a stop before init does not report
    // the device as initialised.
    if (m_receiver.isStarted()) {
        m_receiver.stop();
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    return true;
}

void RT3000::shutdown()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    stop();
    m_receiver.close();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

// Reads a signed 24-bit little-endian number. Bit 7 of the third byte is the sign and is extended
// into the top byte: FF FF FF becomes 0xFFFFFFFF, which is -1, and 00 00 80 becomes -8388608.
INT32 RT3000::getINT24LE(const UINT8* p)
{
    UINT32 value = static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16);
    if ((p[2] & 0x80) != 0) {
        value |= 0xFF000000U;
    }
    return static_cast<INT32>(value);
}

void RT3000::onReceiveError(const boost::system::error_code& error)
{
    if (!m_errorTraced) {
        m_errorTraced = true;
        VARD_TRACE(TLDebug) << "RT3000: receiving failed (" << error.category().name() << ":" << error.value()
                            << ", " << error.message() << "); reception ends." << std::endl;
    }
}

void RT3000::traceReceive()
{
    VARD_TRACE(TLDebug) << "Start of RT3000::receive()" << std::endl;
    VARD_TRACE(TLDebug) << "End of RT3000::receive()" << std::endl;
}

// Wraps the decoder so that the closing trace follows on every path, including its early returns
// for rejected packets.
void RT3000::decodeDatagram(const UINT8* data, std::size_t length)
{
    decodePacket(data, length);
    // The receiver arms the next receive once this returns.
    traceReceive();
}

void RT3000::decodePacket(const UINT8* data, std::size_t length)
{
    VARD_TRACE(TLDebug) << "Start of RT3000::handleReceiveCompletion()" << std::endl;
    // The fixed offsets below reach up to data[70], the last status byte, so the length must be
    // checked before anything is read.
    if (length < kDecodedSize) {
        VARD_TRACE(TLDebug) << "RT3000::handleReceiveCompletion(): datagram of " << length
                            << " bytes is shorter than an NCOM packet, dropped." << std::endl;
        return;
    }
    if (data[0] != kNcomSync) {
        VARD_TRACE(TLDebug) << "RT3000::handleReceiveCompletion(): sync mismatch. Calling RT3000::receive()"
                            << std::endl;
        return;
    }
    if (data[21] != kNcomLocked) {
        VARD_TRACE(TLDebug)
            << "RT3000::handleReceiveCompletion(): NavStatus not locked yet. Calling RT3000::receive()" << std::endl;
        return;
    }
    VARD_TRACE(TLDebug) << "RT3000::handleReceiveCompletion(): start of data parsing" << std::endl;

    const UINT16 milliseconds = detail::memreadcLE<UINT16>(data + 1);
    // The milliseconds count within the minute, so a smaller value than before means a new minute:
    // 59990 followed by 10 makes the stored minute count outdated until it is renewed below.
    if (milliseconds < m_lastMilliseconds) {
        m_minutesCurrent = false; // a new minute has begun
    }
    m_lastMilliseconds = milliseconds;

    m_position.setLatitudeInRad(detail::memreadcLE<double>(data + 23));
    m_position.setLongitudeInRad(detail::memreadcLE<double>(data + 31));
    m_position.setAltitudeInMeterMSL(detail::memreadcLE<float>(data + 39));
    // Angles arrive in steps of 1e-6 rad, and yaw and pitch change sign on the way to the
    // position: a raw yaw of 1570796 is stored as -1.570796 rad.
    m_position.setYawAngleInRad(-getINT24LE(data + 52) * 1e-6);
    m_position.setPitchAngleInRad(-getINT24LE(data + 55) * 1e-6);
    m_position.setRollAngleInRad(getINT24LE(data + 58) * 1e-6);

    VARD_TRACE(TLDebug) << "RT3000::handleReceiveCompletion(): switching NCOMMessage cases" << std::endl;
    const UINT8* status = data + 63;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Byte 62 tells which channel the status bytes hold. Whatever the other channels delivered
    // earlier stays in the members, so a published position can carry accuracies from previous
    // packets.
    switch (data[62]) {
    case 0: {
        m_gpsMinutes = detail::memreadcLE<INT32>(status);
        m_minutesKnown = true;
        m_minutesCurrent = m_gpsMinutes > 999;
        break;
    }
    case 3:
        // Accuracies past the age limit become NaN, so that an old value is not published as
        // current. Otherwise the raw number is in millimetres: 25 gives 0.025 m.
        if (status[6] > kNcomMaxAge) {
            m_position.setLatitudeSigmaInMeter(nan);
            m_position.setLongitudeSigmaInMeter(nan);
            m_position.setAltitudeSigmaInMeterMSL(nan);
        } else {
            m_position.setLatitudeSigmaInMeter(detail::memreadcLE<INT16>(status) * 0.001);
            m_position.setLongitudeSigmaInMeter(detail::memreadcLE<INT16>(status + 2) * 0.001);
            m_position.setAltitudeSigmaInMeterMSL(detail::memreadcLE<INT16>(status + 4) * 0.001);
        }
        break;
    case 5:
        if (status[6] > kNcomMaxAge) {
            m_position.setYawAngleSigmaInRad(nan);
            m_position.setPitchAngleSigmaInRad(nan);
            m_position.setRollAngleSigmaInRad(nan);
        } else {
            m_position.setYawAngleSigmaInRad(detail::memreadcLE<INT16>(status) * 1e-5);
            m_position.setPitchAngleSigmaInRad(detail::memreadcLE<INT16>(status + 2) * 1e-5);
            m_position.setRollAngleSigmaInRad(detail::memreadcLE<INT16>(status + 4) * 1e-5);
        }
        break;
    case 16:
        m_utcOffsetValid = (status[7] & 0x01) != 0;
        // Bit 0 is the valid flag and the upper seven bits are the offset in seconds. Setting the
        // top bit after the shift restores the sign: 0xDD gives 0x6E, then 0xEE, which is -18.
        m_utcOffset = static_cast<INT8>(static_cast<UINT8>((status[7] >> 1) | 0x80));
        break;
    default:
        break;
    }
    VARD_TRACE(TLDebug) << "RT3000::handleReceiveCompletion(): switching NCOMMessage cases completed" << std::endl;

    // Only a count that channel 0 has given is advanced; before it the time
    // of the packet is unknown and nothing is published.
    if (!m_minutesCurrent && m_minutesKnown) {
        // Carries the count over a minute change when this packet did not bring a new one: after
        // minute 1000, the packet at 10 ms belongs to minute 1001. A count from channel 0 in the
        // same packet that is marked current is not advanced.
        ++m_gpsMinutes;
        m_minutesCurrent = true;
    }
    const bool publish = m_minutesKnown && m_minutesCurrent && m_utcOffsetValid;
    if (publish) {
        // The offset is negative and thus takes the leap seconds off GPS time. Minute 1001, offset
        // -18 and 10 ms give 60060 - 18 + 0.010 = 60042.010 s after the epoch.
        const ptime utc = gpsEpoch() + boost::posix_time::minutes(m_gpsMinutes) +
                          boost::posix_time::seconds(m_utcOffset) + boost::posix_time::milliseconds(milliseconds);
        m_position.setDeviceSpecificTime(DeviceSpecificTime(utc - startTime(), utc));
    }
    VARD_TRACE(TLDebug) << "RT3000::handleReceiveCompletion(): end of data parsing" << std::endl;
    if (publish) {
        // An exception from a message handler is caught here, so it costs one position and does
        // not travel on into the receiver that called the decoder.
        try {
            getSerializer().notifyMessageHandlers(m_position, getDeviceID());
        } catch (const std::exception& e) {
            VARD_TRACE(TLDebug) << "RT3000: publishing the position failed: " << e.what() << std::endl;
        }
    }
    VARD_TRACE(TLDebug) << "RT3000::handleReceiveCompletion(): calling RT3000::receive()!" << std::endl;
}

} // namespace vard::research::devices

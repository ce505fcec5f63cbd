// What the two LITEF receivers (LITEF_G1, LITEF_LCR100) share: the UDP
// socket on port 5555 and its reception thread, the big-endian datagram
// layout (message identifier in byte 1, a free-running 1/512 s counter in
// bytes 8 to 11, the body from byte 12), the raw IMU operational message
// (0x10) and the GNSS input message (0x3A), which sets the epochs that map
// the counter and the navigation time scale to UTC. The twins add their own
// navigation message and what they do with each datagram.
//
// Delete a receiver through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/measurements/InertialMeasurement.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/UdpDatagramReceiver.hpp"

#include <cstddef>
#include <mutex>
#include <string>

namespace vard::research {

class ConfigValues;

namespace devices {

class LITEF_Receiver : public Device, public DeviceStateWatchdog
{
public:
    static constexpr UINT16 kPort = 5555;
    static constexpr std::size_t kBufferSize = 1024;
    static constexpr std::size_t kHeaderSize = 12;
    static constexpr UINT8 kRawImuMessage = 0x10;
    static constexpr UINT8 kGnssInputMessage = 0x3A;
    // Body bytes that each message's fields cover.
    static constexpr std::size_t kRawImuBodySize = 42;
    static constexpr std::size_t kGnssInputBodySize = 158;

    // Binds the UDP port; a port in use fails with an Error trace.
    bool init() override;
    void shutdown() override;
    // False when init has not opened the socket.
    bool run() override;
    bool stop() override;
    bool isReceiving() const { return m_receiver.isStarted(); }

    // What the reception thread does with each datagram; public for tests,
    // fuzzing and measurements. Not to be called while the driver receives.
    virtual void decodeDatagram(const UINT8* data, std::size_t length) = 0;

    // Tests listen elsewhere than on the unit's fixed port (0: a free one).
    void setListenPortForTesting(UINT16 port) { m_listenPort = port; }
    UINT16 getLocalPort() const { return m_receiver.getLocalPort(); }
    // Datagrams the reception has decoded so far.
    UINT64 getReceivedDatagramCount() const { return m_receiver.getDeliveredCount(); }
    // The host's UTC clock that dates GNSS fixes (tests: a manual clock).
    void setClock(UtcClock clock) { m_clock = std::move(clock); }

    // counter epoch + counter / 512 s; not-a-date-time before the first GNSS
    // input message.
    ptime getUTCTime(UINT32 counter) const;
    // navigation epoch + seconds; not-a-date-time before the first GNSS input
    // message or for seconds that no time can hold.
    ptime getUTCTime(double seconds) const;

    // The date (yesterday, today or tomorrow of `now`) at which `timeOfDay`
    // lies nearest to `now`.
    static ptime nearestFixTime(const ptime& now, const time_duration& timeOfDay);
    // Seconds as a duration truncated to microseconds; not-a-date-time when
    // not finite or beyond about 3000 years.
    static time_duration secondsToDuration(double seconds);

protected:
    LITEF_Receiver(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                   const std::string& traceName);
    ~LITEF_Receiver() override;

    // Takes the counter of a datagram of a whole header and hands its body to
    // the parser of its message: the raw IMU and GNSS input messages, or the
    // twin's navigation message `navigationMessage`. False for a datagram
    // shorter than the header.
    bool decodeMessage(const UINT8* data, std::size_t length, UINT8 navigationMessage);

    // The receiver's own steps, each given the message body; false when it
    // was dropped.
    bool parseRawIMUOperationalMessage(const UINT8* body, std::size_t bodyLength);
    bool parseLLNGNSSInputMessage(const UINT8* body, std::size_t bodyLength);
    virtual bool parseLLNNavigationMessage(const UINT8* body, std::size_t bodyLength) = 0;
    // After a receive error: LITEF_LCR100 traces its own text.
    virtual void onReceiveError(const boost::system::error_code& error);

    void publish(const Serializable& message, UINT8 deviceId);
    // The device identifier into the messages; the GNSS positions get it
    // plus 1 (modulo 256).
    void applyDeviceIds();

    UINT32 m_deviceCounter = 0;
    InertialMeasurement m_inertialMeasurement;
    PositionWGS84 m_navigationPosition;
    PositionWGS84 m_gnssPosition;
    ptime m_counterEpoch;
    ptime m_navigationEpoch;
    bool m_errorTraced = false;

private:
    std::string m_traceName;
    UINT16 m_listenPort = kPort;
    UtcClock m_clock;
    // Serialises init, run, stop and shutdown (manager and restart watchdog).
    std::recursive_mutex m_controlMutex;
    UdpDatagramReceiver m_receiver;
};

} // namespace devices
} // namespace vard::research

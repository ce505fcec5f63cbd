// The RT3000 inertial and GNSS navigation unit (type name "RT3000"): NCOM
// packets arrive as UDP datagrams on port 3000; each packet with a locked
// navigation status updates one WGS84 position, which is published once the
// unit has given the GPS minute count (status channel 0) and a valid UTC
// offset (status channel 16). The driver only listens.
//
// Its trace lines are at level Debug, but for a port that init cannot bind
// (an Error: init fails then rather than throwing, so that a busy port does
// not take down the other devices).
//
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/UdpDatagramReceiver.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace vard::research {

class ConfigValues;

namespace devices {

class RT3000 : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<RT3000, Device::Deleter>;

    static constexpr UINT16 kPort = 3000;
    static constexpr std::size_t kPacketSize = 72;
    // The last byte read is the UTC offset of status channel 16 (offset 70).
    static constexpr std::size_t kDecodedSize = 71;

    RT3000(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values);

    static std::string getDefaultTypeName() { return "RT3000"; }

    // Binds the UDP port; a port in use fails with an Error trace.
    bool init() override;
    void shutdown() override;
    // False when init has not opened the socket.
    bool run() override;
    bool stop() override;
    // Whether a reception thread runs.
    bool isReceiving() const { return m_receiver.isStarted(); }

    // What the reception thread does with each datagram; public for tests,
    // fuzzing and measurements. Not to be called while the driver receives.
    void decodeDatagram(const UINT8* data, std::size_t length);

    // Tests listen elsewhere than on the unit's fixed port (0: a free one).
    void setListenPortForTesting(UINT16 port) { m_listenPort = port; }
    UINT16 getLocalPort() const { return m_receiver.getLocalPort(); }
    // Datagrams the reception has decoded so far.
    UINT64 getReceivedDatagramCount() const { return m_receiver.getDeliveredCount(); }

    static INT32 getINT24LE(const UINT8* p);

protected:
    ~RT3000() override;

private:
    void onReceiveError(const boost::system::error_code& error);
    void decodePacket(const UINT8* data, std::size_t length);
    // The trace lines of arming a receive (the receiver does the arming).
    void traceReceive();

    UINT16 m_listenPort = kPort;
    PositionWGS84 m_position;
    INT32 m_gpsMinutes = 0;
    // Channel 0 has given the minute count since the driver was made.
    bool m_minutesKnown = false;
    bool m_minutesCurrent = false;
    INT8 m_utcOffset = 0;
    bool m_utcOffsetValid = false;
    UINT16 m_lastMilliseconds = 0;
    bool m_errorTraced = false;
    // Serialises init, run, stop and shutdown (manager and restart watchdog).
    std::recursive_mutex m_controlMutex;
    UdpDatagramReceiver m_receiver;
};

} // namespace devices
} // namespace vard::research

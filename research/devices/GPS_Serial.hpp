// The driver of a GPS receiver that sends NMEA 0183 sentences (type name
// "GPS_Serial"), on a local serial port ("SerialPort") or through a 7188E
// serial-to-Ethernet converter ("IPAddress" with its command and data ports)
// when no port is given. A reception thread hands every line to an
// NMEAParser and publishes one PositionWGS84 and one MeasurementList per
// epoch. The device only listens.
//
// run fails while no init has succeeded. shutdown and the destructor stop
// and join the thread before the connection closes. Delete it through
// Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/comm/Serial.hpp"
#include "research/comm/SerialToEthernet.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/NMEAParser.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class ConfigValues;

namespace devices {

class GPS_Serial : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<GPS_Serial, Device::Deleter>;

    // The measurements kept for the next epoch's list. Sentences that open
    // no epoch (GSV, GSA ...) add to it; a receiver that sends no RMC or GGA
    // would make it grow without end, so at this size it is emptied, with one
    // Warning until the next epoch.
    static constexpr std::size_t kMaxPendingMeasurements = 1024;

    GPS_Serial(const std::string& typeName, const std::string& objectName, DeviceContext& context,
               const ConfigValues& values);

    static std::string getDefaultTypeName() { return "GPS_Serial"; }

    bool init() override;
    bool run() override;
    bool stop() override;
    void shutdown() override;
    bool isConverterMode() const { return m_converterMode; }

    // Converter mode: the converter's serial rate; local mode: reopens the
    // open port at `baudRate`. False when nothing is open.
    bool setBaudrate(UINT32 baudRate);

    // The parser of this device (its state lasts as long as the device).
    NMEAParser& getParser() { return m_parser; }

protected:
    ~GPS_Serial() override;

private:
    void receptionThread();
    void stopThread();
    std::string readLine();

    std::string m_serialPort;
    UINT32 m_baudRate = 0;
    boost::asio::ip::address m_ipAddress;
    UINT16 m_tcpPortSerial = 10001;
    UINT16 m_tcpPortCommand = 10000;
    bool m_verbose = false;

    bool m_converterMode = false;
    std::atomic<bool> m_connected{false};
    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_running{false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    NMEAParser m_parser{false};
    Serial m_serial;
    SerialToEthernet m_converter;
};

} // namespace devices
} // namespace vard::research

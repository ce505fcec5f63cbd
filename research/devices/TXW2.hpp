// Driver of the TX-W2 long-range scanner (type name "TXW2") over MaVo-B
// binary telegrams. init connects the command layer and reads the scanner's
// name and version; run reads the protective fields and evaluation cases and
// subscribes to the evaluation-case results ("FieldData") and the scans
// ("ScanData"; without it and not read-only, the scan event is ended); stop
// ends the subscriptions. The layer publishes the results, and per scan a
// Scan and a SensorStateInfo. Nothing is written to the scanner.
//
// Device status: 1 constructed or not connected, 3 connected and idle, 4
// running. A lost connection reports NOT_CONNECTED to the watchdog, which
// restarts the device when automatic restart is on.
#pragma once

#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/runtime/TimeOffsetFilter.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/MountingParameters.hpp"
#include "research/devices/tavir/TXW2TavirLayer.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace vard::research::devices {

class TXW2 : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<TXW2, Device::Deleter>;

    TXW2(const std::string& typeName, const std::string& objectName, DeviceContext& context,
         const ConfigValues& values);

    bool init() override;
    bool run() override;
    bool stop() override;
    void shutdown() override;
    // The layer's disconnect callback (reader thread of the connection).
    void disconnectFunction();

    TXW2TavirLayer& getTavirLayer() { return *m_tavirLayer; }
    TimeOffsetFilter& getTimeOffsetFilter() { return m_timeOffsetFilter; }
    // The host clock of the scan time stamps (empty: the system clock).
    void setClock(UtcClock clock) { m_clock = std::move(clock); }
    ptime now() const;

    bool isReadOnlyMode() const { return m_readOnlyMode; }
    bool isScanDataEnabled() const { return m_scanData; }
    bool isFieldDataEnabled() const { return m_fieldData; }
    bool isDriverRunning() const { return m_isRunning.load(); }
    double getScanStartAngle() const { return m_scanStartAngle; }
    double getScanEndAngle() const { return m_scanEndAngle; }
    float getScanFrequency() const { return m_scanFrequency; }
    bool isScanAreaWarningPrinted() const { return m_scanAreaWarningPrinted; }
    void setScanAreaWarningPrinted(bool printed) { m_scanAreaWarningPrinted = printed; }
    bool isEnableCoordTransformation() const { return m_enableCoordTransformation; }
    double getOffsetX() const { return m_mounting.x; }
    double getOffsetY() const { return m_mounting.y; }
    double getOffsetZ() const { return m_mounting.z; }
    double getYawAngle() const { return m_mounting.yaw; }
    double getPitchAngle() const { return m_mounting.pitch; }
    double getRollAngle() const { return m_mounting.roll; }

protected:
    // Only Device::destroy deletes a device. Stops a running driver.
    ~TXW2() override;

private:
    // The reads and subscriptions of run.
    bool startSequence();
    // After a failed start: the connection closes, the device is status 1.
    void endFailedStart();
    bool m_scanData = true;
    bool m_fieldData = false;
    boost::asio::ip::address m_ipAddress;
    UINT16 m_portNumber = 2111;
    float m_scanFrequency = 12.5f;
    float m_scanStartAngle = 0.0f;
    float m_scanEndAngle = 0.0f;
    bool m_readOnlyMode = false;
    MountingParameters m_mounting;

    std::unique_ptr<TXW2TavirLayer> m_tavirLayer;
    TimeOffsetFilter m_timeOffsetFilter;
    UtcClock m_clock;
    std::atomic<bool> m_isRunning{false};
    // Set while a failed start closes the connection.
    std::atomic<bool> m_closingOnPurpose{false};
    bool m_scanAreaWarningPrinted = false;
    bool m_enableCoordTransformation = false;
};

} // namespace vard::research::devices

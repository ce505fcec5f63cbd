// Abstract base of every device driver: a configurable object with a device
// identifier, the six standard parameters, the data bus it publishes on, a
// last error, a device status, firmware and serial-number texts, optional
// power cycling and pulse time stamping, and the restart sequence that the
// restart watchdog runs.
//
// Publishing: everything a device publishes goes out through its publisher
// (getSerializer), the device's start gate. It is closed until the first
// run; callRun opens it before run() begins, so that what the device sends
// from its subscriptions on is published, also while run() still waits for
// the rest of its start. A failed init and a shutdown close it; so does a
// failed run, unless the device delivers all the same
// (keepsPublishingAfterFailedRun); a successful stop closes it unless the
// driver keeps sending events after a stop (keepsPublishingAfterStop); a
// stop that fails leaves a device that is still running open. The status
// does not move the gate. A closing gate
// waits (boundedly) for publications under way, so nothing of a device
// reaches the bus once its closing stop has returned.
//
// Destruction: a device is deleted only through Device::destroy (or a
// Device::Ptr). It first stops a restart watchdog the driver derives from and
// waits for a restart in progress, so the watchdog thread never calls into a
// driver part that is being destroyed; drivers need do nothing for it in
// their own destructors.
#pragma once

#include "research/config/Configurable.hpp"
#include "research/device/DevicePublisher.hpp"
#include "research/measurements/DeviceInfo.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/LinuxPPS.hpp"
#include "research/runtime/PowerCycle.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Types.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace vard::research {

class Device : public Configurable
{
public:
    // Deletes through destroy().
    struct Deleter
    {
        void operator()(Device* device) const { Device::destroy(device); }
    };
    using Ptr = std::unique_ptr<Device, Deleter>;

    // Defines the standard parameters; reads no configuration (the driver's
    // constructor defines its own parameters and then calls
    // fillValuesValidateOrExcept).
    Device(const std::string& typeName, const std::string& objectName, Serializer& serializer);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Stops the restart watchdog of the device (when it has one) and waits
    // for a restart in progress, then deletes it. Null is ignored.
    static void destroy(Device* device);

    // The base check, then a negative Timeout throws
    // exception::ParameterException.
    bool hasValidConfiguration() const override;

    // Checks the configuration (last error OKZ_IF_BADCONFIG when invalid),
    // tells the state adapter the device identifier and sets up power cycling
    // when PowerCyclePort is given. Drivers call it first in their own init.
    virtual bool init();
    virtual void shutdown() = 0;
    virtual bool run() = 0;
    virtual bool stop() = 0;

    // What the manager and the restart sequence drive devices through.
    // callStop marks the device stopped on purpose (after waiting for a
    // restart in progress), so its watchdog does not start it again; callRun
    // clears the mark; a run waits for a restart in progress, and no restart
    // starts while it runs. They open and close the device's publishing as
    // described above.
    bool callInit();
    void callShutdown();
    bool callRun();
    bool callStop();

    // The device's publisher: the way to the bus for everything the device
    // publishes (see above).
    DevicePublisher& getSerializer() { return m_publisher; }
    DevicePublisher& getPublisher() { return m_publisher; }
    // Opens the gate outside a run, for a driver whose messages flow before
    // it runs (until the next failed init or run, closing stop or shutdown).
    void startPublishing() { m_publisher.startPublishing(); }
    // Closes the gate and waits for publications under way (see
    // DevicePublisher::stopPublishing).
    void stopPublishing() { m_publisher.stopPublishing(); }
    bool isPublishing() const { return m_publisher.isPublishing(); }
    // Whether the driver opens and closes its publishing itself
    // (setPublishingByDriver); otherwise it follows run, stop and shutdown as
    // above.
    bool isPublishingByDriver() const { return m_publishingByDriver.load(); }

    UINT8 getDeviceID() const;
    bool isOptionalAtStartup() const;
    bool getWithAutomaticRestart() const;
    // True while stopped by callStop and not run again since.
    bool isStoppedOnPurpose() const { return m_stoppedOnPurpose.load(); }

    // Timeout is a real duration of more than 0 microseconds.
    bool hasArrivalTimeout() const;
    // In seconds.
    float getArrivalTimeout() const;
    void setArrivalTimeout(float seconds);
    boost::posix_time::time_duration getArrivalTimeoutDuration() const;

    UINT8 getSyncPulsePort() const;
    std::string getPowerCyclePort() const;
    LinuxPPS& getLinuxPPS() { return *m_pps; }

    // A new record of identifier, names, firmware, serial number, status and
    // spare value; no measurements.
    DeviceInfo getDeviceInfo() const;

    // False without a power-cycle object.
    bool cyclePower();
    // Replaces the power-cycle object (null removes it); init replaces it
    // again when PowerCyclePort is given.
    void setPowerCycle(std::unique_ptr<PowerCycle> powerCycle);
    bool hasPowerCycle() const;

    // Shutdown, power cycle, init and run; true when the device runs again.
    // An exception of the driver is traced and counts as a failure. Runs on
    // the restart watchdog's thread.
    bool restartDevice();

    Error getLastError() const;
    void setLastError(ErrorCode code);
    void setLastError(const Error& error);
    void clearLastError();

    void setDeviceFirmware(const std::string& firmware);
    void setDeviceSerialNumber(const std::string& serialNumber);
    std::string getDeviceFirmware() const;
    std::string getDeviceSerialNumber() const;

    // Stores the status; the publishing does not follow it (see above).
    void setDeviceStatus(DeviceInfo::DeviceStatus status);
    DeviceInfo::DeviceStatus getDeviceStatus() const { return m_deviceStatus.load(); }
    // Exactly when the status is DEVICE_RUNNING.
    bool isRunning() const { return getDeviceStatus() == DeviceInfo::DEVICE_RUNNING; }

    // The spare value every record carries.
    static constexpr UINT32 SpareValue = 0xFFFF;

protected:
    // Only destroy() deletes a device, see above.
    ~Device() override;

    // For a driver whose messages are meant to flow independently of its
    // run and stop (a connection that is decoded from init until shutdown):
    // from here on neither a run, a stop, an init nor a shutdown touches the
    // gate, which the driver opens and closes itself.
    void setPublishingByDriver() { m_publishingByDriver.store(true); }

    // Whether the device goes on sending events after a successful stop
    // (what stays subscribed then), so that the stop leaves the gate open.
    virtual bool keepsPublishingAfterStop() const { return false; }
    // Whether the device delivers data although its run failed (a scanner
    // that measures while a later start step was refused), so that the
    // failed run leaves the gate open.
    virtual bool keepsPublishingAfterFailedRun() const { return false; }

private:
    // Shutdown after a failed step of the restart, exceptions traced.
    void shutdownAfterFailedRestart();

    std::unique_ptr<LinuxPPS> m_pps;
    UINT8 m_syncPulsePort;
    std::string m_powerCyclePort;
    DevicePublisher m_publisher;
    UINT8 m_deviceId;
    boost::posix_time::time_duration m_arrivalTimeout;
    Error m_lastError;
    bool m_optionalAtStartup;
    bool m_withAutomaticRestart;
    std::string m_deviceFirmware;
    std::string m_deviceSerialNumber;
    std::atomic<DeviceInfo::DeviceStatus> m_deviceStatus;
    const UINT32 m_spareValue;
    std::unique_ptr<PowerCycle> m_powerCycle;

    std::atomic<bool> m_stoppedOnPurpose{false};
    std::atomic<bool> m_publishingByDriver{false};
    // Guards the last error and the firmware and serial-number texts.
    mutable std::mutex m_deviceMutex;
    // Guards the power-cycle object, also while it cycles.
    mutable std::mutex m_powerCycleMutex;
};

} // namespace vard::research

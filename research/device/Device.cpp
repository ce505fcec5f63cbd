/*
 * Wraps a driver's init, run, stop and shutdown in the steps that devices share. The call methods
 * run the driver's part and move the publishing gate around it, and restartDevice chains them into
 * shutdown, power cycle, init and run. Where the driver also derives from DeviceStateWatchdog,
 * callRun and callStop go through its excludeRestart to keep clear of a restart. Parameters are
 * accessed under the configuration mutex, the last error and the texts under m_deviceMutex and the
 * power-cycle object under its own mutex, while the status and the flags are atomic.
 */
#include "research/device/Device.hpp"

#include "research/measurements/DeviceStateAdapter.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/runtime/Exception.hpp"
#include "research/config/ParamTime.hpp"
#include "research/runtime/Trace.hpp"

#include <exception>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.3.0";

using ConfigLock = std::lock_guard<std::recursive_mutex>;

constexpr const char* kDeviceIdDescription =
    "This numerical ID must be system-wide unique and is used for internal identification.";
constexpr const char* kOptionalDescription =
    "Whether this device is optional at start-up and will be tried to be started every few seconds subsequently.";
constexpr const char* kRestartDescription =
    "Whether the device's status should be watched and automatic re-starting should be triggered";
constexpr const char* kTimeoutDescription =
    "If non-zero, this is the user-specified timeout duration between data arrival.  If data arrives within this "
    "timeout duration, this device is working properly.  If no data arrives before this timeout interval expires, "
    "this device should be considered erroneous and should be restarted.  If this value is zero, no timeout check "
    "should be performed.";
constexpr const char* kSyncPulseDescription =
    "PPS port where the sync pulse from the device arrives. Usually this is a RS232-port where COM1 equals to PPS "
    "port 0 and COM2 equals to PPS port 1 etc. The device is expected to generate one pulse per data unit.";
constexpr const char* kPowerCycleDescription =
    "Only for Linux: RS232 port name where a power toggle box is connected to. Port 0 is COM1, port 1 is COM2 etc. "
    "The power toggle box listens to activity on the RS232 DTR line. When DTR is set, the power is switched off.";
} // namespace

Device::Device(const std::string& typeName, const std::string& objectName, Serializer& serializer)
    : Configurable(typeName, objectName),
      m_pps(std::make_unique<LinuxPPS>()),
      m_syncPulsePort(0),
      m_publisher(serializer),
      m_deviceId(0),
      m_arrivalTimeout(0, 0, 0),
      m_lastError(OKZ_SUCCESS),
      m_optionalAtStartup(false),
      m_withAutomaticRestart(true),
      m_deviceStatus(DeviceInfo::DEVICE_NONE),
      m_spareValue(SpareValue)
{
    defineParam<UINT8>("DeviceID", m_deviceId, kDeviceIdDescription, "").setConstFlag();
    defineParam<bool>("OptionalAtStartup", m_optionalAtStartup, kOptionalDescription, "false");
    defineParam<bool>("WithAutomaticRestart", m_withAutomaticRestart, kRestartDescription, "true");
    defineParam<boost::posix_time::time_duration>("Timeout", m_arrivalTimeout, kTimeoutDescription, "0s");
    defineParam<UINT8>("SyncPulsePort", m_syncPulsePort, kSyncPulseDescription, "1");
    defineParam<std::string>("PowerCyclePort", m_powerCyclePort, kPowerCycleDescription, "1");
}

Device::~Device() = default;

void Device::destroy(Device* device)
{
    if (device == nullptr) {
        return;
    }
    // The watchdog is a later base than the driver part: stop it while the
    // whole object still stands.
    if (auto* watchdog = dynamic_cast<DeviceStateWatchdog*>(device)) {
        watchdog->shutdownWatchdog();
    }
    delete device;
}

bool Device::hasValidConfiguration() const
{
    ConfigLock lock(getConfigMutex());
    const bool valid = Configurable::hasValidConfiguration();
    // Also when the base check failed, so that a negative time-out is always
    // reported as such.
    if (!m_arrivalTimeout.is_special() && m_arrivalTimeout.is_negative()) {
        // Only an ordinary duration can fail: -1 s throws, 0 s passes, and special values such as
        // not_a_date_time or an infinity are let through.
        exception::traceErrorAndThrow<exception::ParameterException>(
            __FILE__, __LINE__, "Parameter \"Timeout\" is negative, but must be non-negative.");
    }
    return valid;
}

bool Device::init()
{
    // A negative Timeout leaves as an exception from here, so callers of init have to expect one
    // besides a false result.
    const bool valid = hasValidConfiguration();
    if (!valid) {
        setLastError(OKZ_IF_BADCONFIG);
        return false;
    }
    if (auto* adapter = dynamic_cast<DeviceStateAdapter*>(this)) {
        adapter->setStateDeviceID(getDeviceID());
    }
    bool powerCycleGiven = false;
    std::string port;
    {
        // Copies are taken and the configuration lock is released before the power-cycle object is
        // built, so that setPowerCycle does not take its mutex inside this one.
        ConfigLock lock(getConfigMutex());
        // The decision rests on the parameter being given, not on the port text, which has a
        // default.
        powerCycleGiven = param("PowerCyclePort").isGiven();
        port = m_powerCyclePort;
    }
    if (powerCycleGiven) {
        setPowerCycle(std::make_unique<LinuxPowerCycle>(port, getName()));
    }
    return true;
}

bool Device::callInit()
{
    const bool ok = init();
    if (!ok && !isPublishingByDriver()) {
        stopPublishing();
    }
    return ok;
}

void Device::callShutdown()
{
    // The driver shuts down first, so what it sends on the way out can still pass an open gate.
    shutdown();
    if (!isPublishingByDriver()) {
        stopPublishing();
    }
}

bool Device::callRun()
{
    // Stays cleared when the run fails, so a failed start does not count as a stop on purpose.
    m_stoppedOnPurpose.store(false);
    // Open before the driver subscribes or starts a thread: whatever the
    // device sends from its subscription on belongs to the run, also while
    // run() is still waiting for the rest of its start.
    if (!isPublishingByDriver()) {
        m_publisher.startPublishing();
    }
    // While no restart runs: a restart in progress finishes first, and none
    // starts on the watchdog's thread while this run is under way.
    bool ok = false;
    if (auto* watchdog = dynamic_cast<DeviceStateWatchdog*>(this)) {
        // The result returns through the captured ok, which relies on excludeRestart having run
        // the function before it returns. restartDevice also comes through here on the watchdog's
        // thread, so excludeRestart must not wait for the very restart that is calling it.
        watchdog->excludeRestart([this, &ok] { ok = run(); });
    } else {
        ok = run();
    }
    if (!ok && !keepsPublishingAfterFailedRun() && !isPublishingByDriver()) {
        stopPublishing();
    }
    return ok;
}

void Device::setDeviceStatus(DeviceInfo::DeviceStatus status)
{
    // After a failed stop callStop judges by this value whether the device still runs, so it has
    // to be up to date by the time the driver's stop returns.
    m_deviceStatus.store(status);
}

bool Device::callStop()
{
    // Marked while no restart runs, so a restart in progress finishes first
    // and none starts afterwards.
    if (auto* watchdog = dynamic_cast<DeviceStateWatchdog*>(this)) {
        watchdog->excludeRestart([this] { m_stoppedOnPurpose.store(true); });
    } else {
        m_stoppedOnPurpose.store(true);
    }
    const bool ok = stop();
    // A stop that failed leaves a device that still runs publishing; a
    // successful one closes the gate unless the device keeps sending events
    // after a stop by its protocol.
    const bool close = ok ? !keepsPublishingAfterStop() : !isRunning();
    if (close && !isPublishingByDriver()) {
        stopPublishing();
    }
    return ok;
}

UINT8 Device::getDeviceID() const
{
    // The value is copied out under the lock, as in the other parameter getters, and can be
    // outdated as soon as the getter returns.
    ConfigLock lock(getConfigMutex());
    return m_deviceId;
}

bool Device::isOptionalAtStartup() const
{
    ConfigLock lock(getConfigMutex());
    return m_optionalAtStartup;
}

bool Device::getWithAutomaticRestart() const
{
    ConfigLock lock(getConfigMutex());
    return m_withAutomaticRestart;
}

bool Device::hasArrivalTimeout() const
{
    ConfigLock lock(getConfigMutex());
    // The special test comes first because the tick count of an infinite or undefined duration is
    // no real length. 0 s gives false, 1 microsecond gives true.
    return !m_arrivalTimeout.is_special() && m_arrivalTimeout.total_microseconds() > 0;
}

float Device::getArrivalTimeout() const
{
    ConfigLock lock(getConfigMutex());
    return ParamTime::time_duration_to_float(m_arrivalTimeout);
}

void Device::setArrivalTimeout(float seconds)
{
    ConfigLock lock(getConfigMutex());
    // The sign is not checked here but in hasValidConfiguration, which init calls.
    m_arrivalTimeout = ParamTime::float_to_time_duration(seconds);
}

boost::posix_time::time_duration Device::getArrivalTimeoutDuration() const
{
    ConfigLock lock(getConfigMutex());
    return m_arrivalTimeout;
}

UINT8 Device::getSyncPulsePort() const
{
    ConfigLock lock(getConfigMutex());
    return m_syncPulsePort;
}

std::string Device::getPowerCyclePort() const
{
    ConfigLock lock(getConfigMutex());
    return m_powerCyclePort;
}

DeviceInfo Device::getDeviceInfo() const
{
    // Fetched before m_deviceMutex is taken, so that this call does not take the configuration
    // mutex inside it.
    const UINT8 id = getDeviceID();
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return DeviceInfo(id, getType(), getName(), m_deviceFirmware, m_deviceSerialNumber, getDeviceStatus(),
                      m_spareValue);
}

bool Device::cyclePower()
{
    // Held through the whole cycle, so setPowerCycle waits and cannot destroy the object in use.
    std::lock_guard<std::mutex> lock(m_powerCycleMutex);
    if (!m_powerCycle) {
        return false;
    }
    return m_powerCycle->cyclePower();
}

void Device::setPowerCycle(std::unique_ptr<PowerCycle> powerCycle)
{
    // Declared outside the inner block so that the replaced object is destroyed after the mutex is
    // released and its destructor does not run under the lock.
    std::unique_ptr<PowerCycle> old;
    {
        std::lock_guard<std::mutex> lock(m_powerCycleMutex);
        old = std::move(m_powerCycle);
        m_powerCycle = std::move(powerCycle);
    }
}

bool Device::hasPowerCycle() const
{
    std::lock_guard<std::mutex> lock(m_powerCycleMutex);
    return m_powerCycle != nullptr;
}

void Device::shutdownAfterFailedRestart()
{
    try {
        // No exception may get out, since restartDevice calls this outside its own try block and
        // has to return a plain false.
        callShutdown();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Exception while shutting down device " << getLongName()
                            << " after a failed restart: " << e.what() << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << "Unknown exception while shutting down device " << getLongName()
                            << " after a failed restart" << std::endl;
    }
}

bool Device::restartDevice()
{
    try {
        callShutdown();
        // The result does not matter: without a power-cycle object this returns false and the
        // restart goes on with init.
        cyclePower();
        if (!callInit()) {
            VARD_TRACE(TLWarning) << "Restarting failed: Could not init() device " << getLongName() << std::endl;
        } else if (callRun()) {
            return true;
        } else {
            VARD_TRACE(TLWarning) << "Restarting failed: Could not run() device " << getLongName() << std::endl;
        }
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Restarting failed: exception while restarting device " << getLongName() << ": "
                            << e.what() << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << "Restarting failed: unknown exception while restarting device " << getLongName()
                            << std::endl;
    }
    // Each failed path ends here, even one where the first callShutdown threw, so a driver's
    // shutdown has to cope with a second call and with a device that was initialised only in part.
    shutdownAfterFailedRestart();
    return false;
}

Error Device::getLastError() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_lastError;
}

void Device::setLastError(ErrorCode code)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_lastError.set(code);
}

void Device::setLastError(const Error& error)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_lastError.set(error);
}

void Device::clearLastError()
{
    // Success is the cleared state, the same one the constructor sets. setLastError locks
    // m_deviceMutex, which is not recursive, so this must not be called with it held.
    setLastError(OKZ_SUCCESS);
}

void Device::setDeviceFirmware(const std::string& firmware)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_deviceFirmware = firmware;
}

void Device::setDeviceSerialNumber(const std::string& serialNumber)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_deviceSerialNumber = serialNumber;
}

std::string Device::getDeviceFirmware() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    // The copy is made before the lock goes, so a later setDeviceFirmware cannot change the text
    // the caller holds.
    return m_deviceFirmware;
}

std::string Device::getDeviceSerialNumber() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_deviceSerialNumber;
}

} // namespace vard::research

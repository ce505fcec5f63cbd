/*
 * Provides a GPS device type that cannot be created in this build: the constructor defines its one
 * parameter and then throws on every path. No finished object therefore exists on which init, run,
 * stop or shutdown could be called, and the two static callbacks ignore their arguments and do
 * nothing.
 */
#include "research/devices/GPS_Daemon.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/config/ParamString.hpp"
#include "research/runtime/Trace.hpp"

#include <stdexcept>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.2";
constexpr const char* kGpsDaemonNoLibrary =
    "This version of UmboAPI has been compiled without LIBGPS support (GPS-Daemon)! "
    "Please build it again with its gpsd client support switched on.";
constexpr const char* kGpsDaemonNotImplemented = "Not yet implemented on this OS, only on Linux.";
} // namespace

const std::string GPS_Daemon::VERSION = "1.0.2";
const std::string GPS_Daemon::DEVICE_TYPE = "GPS";

GPS_Daemon::GPS_Daemon(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                       const ConfigValues& /*values*/)
    : Device(typeName, objectName, context.getSerializer()), DeviceStateWatchdog(SystemState::GPS, this)
{
    VARD_TRACE(TLDebug) << "Creating GPS receiver..." << std::endl;
    define<ParamString>("Type", m_deviceType,
                        "The device type from where the GPS data is being received (FIXME: Is this correct?)", "GPSD")
        .setAccessLevel(Param::Maintainer);
    // Throwing here means that ~GPS_Daemon is not run; the language destroys just the members and
    // base classes already built, so anything acquired before this line must clean up through its
    // own destructor.
    throw std::runtime_error(kGpsDaemonNoLibrary);
}

GPS_Daemon::~GPS_Daemon() = default;

bool GPS_Daemon::init()
{
    VARD_TRACE(TLDebug) << "Initializing GPS receiver..." << std::endl;
    if (!Device::init()) {
        return false;
    }
    throw std::runtime_error(kGpsDaemonNotImplemented);
}

bool GPS_Daemon::run()
{
    // No method sets m_running, so it keeps its initial false: run would go on to its throw, while
    // stop would return true before reaching its own.
    if (m_running) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    throw std::runtime_error(kGpsDaemonNotImplemented);
}

bool GPS_Daemon::stop()
{
    if (!m_running) {
        return true;
    }
    throw std::runtime_error(kGpsDaemonNotImplemented);
}

void GPS_Daemon::shutdown() {}

void GPS_Daemon::callback(gps_data_t*, char*, unsigned int, int) {}

void GPS_Daemon::setGPSData(gps_data_t*, char*, unsigned int, int) {}

} // namespace vard::research::devices

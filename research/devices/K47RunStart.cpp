/*
 * Settles the cases in which run() ends early: an uninitialised device is put through init()
 * first, and only then is it asked whether it is running.
 */
#include "research/devices/K47RunStart.hpp"

#include "research/device/Device.hpp"
#include "research/runtime/Trace.hpp"

namespace vard::research::devices::k47 {

// Needs a variable called traceFile in the enclosing scope and prints an empty version.
#define K47_TRACE(level) ::vard::research::TraceBuf((level), traceFile, "", __LINE__)

std::optional<bool> beginRun(Device& device, const std::string& traceFile)
{
    K47_TRACE(TLNote) << "Reached run()" << std::endl;
    if (device.getDeviceStatus() == DeviceInfo::DEVICE_NOT_INITIALIZED) {
        K47_TRACE(TLDebug) << "run() is called, but we are not connected. Calling init() now." << std::endl;
        if (!device.init()) {
            K47_TRACE(TLDebug) << "run(): Call to init() was not successful, aborting." << std::endl;
            return false;
        }
        K47_TRACE(TLDebug) << "run(): Call to init() was successful, we are connected." << std::endl;
    }
    // Tested after init(), so a device that is running by then is not started again.
    if (device.isRunning()) {
        K47_TRACE(TLDebug) << "Duplicate RUN command: " << device.getLongName()
                           << " is running already. Ignoring command." << std::endl;
        return true;
    }
    return std::nullopt;
}

#undef K47_TRACE

} // namespace vard::research::devices::k47

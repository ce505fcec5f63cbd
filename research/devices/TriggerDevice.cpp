/*
 * Publishes numbered Trigger messages at a configured interval from a thread of its own. run()
 * reads the interval, starts the timeout and then the thread, whose function checks the timeout in
 * short steps until stop() or the destructor ends it. m_controlMutex keeps run() and stop() from
 * overlapping.
 */
#include "research/devices/TriggerDevice.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/config/Param.hpp"
#include "research/config/ParamTime.hpp"
#include "research/runtime/Trace.hpp"
#include "research/measurements/Trigger.hpp"

#include <exception>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
// The pause between two checks of the timeout: with a WaitTime of 1 s there are about 100 checks
// per trigger, and a trigger may come some 10 ms late.
constexpr UINT16 kTriggerStepMilliseconds = 10;
} // namespace

TriggerDevice::TriggerDevice(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                             const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer())
{
    define(Param::newProxy(Param::Time, "WaitTime", "The waiting time to wait between trigger signals, e.g. 1 s",
                           "1 s", Param::Maintainer, ""));
    // The pointer cast gives null for another parameter type, and run() dereferences the result
    // unchecked, so WaitTime must stay a Param::Time.
    m_paramTriggerTime = dynamic_cast<ParamTime*>(&param("WaitTime"));
    // Set only here: the numbering goes on across stop() and a new run().
    m_triggerCounter = 0;
    fillValuesValidateOrExcept(values);
    m_triggerThread.setFunctionWithSpecialArguments(
        [this](bool& end, UINT16& sleepMilliseconds) { triggerThreadFunction(end, sleepMilliseconds); });
}

TriggerDevice::~TriggerDevice()
{
    m_triggerThread.stop();
}

bool TriggerDevice::init()
{
    return Device::init();
}

void TriggerDevice::shutdown() {}

bool TriggerDevice::run()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (m_triggerThread.isRunning()) {
        VARD_TRACE(TLDebug) << "Duplicate RUN command: " << getLongName() << " is running already. Ignoring command."
                            << std::endl;
        return true;
    }
    // Read once per run, so a WaitTime changed while the thread runs counts from the next start.
    const boost::posix_time::time_duration wait =
        takeSnapshot([this] { return static_cast<boost::posix_time::time_duration>(*m_paramTriggerTime); });
    // The thread is not running: its members are free to set.
    m_timeout.start(wait);
    return m_triggerThread.start();
}

bool TriggerDevice::stop()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (!m_triggerThread.isRunning()) {
        return true;
    }
    VARD_TRACE(TLDebug) << "TriggerDevice is signaling the thread to terminate." << std::endl;
    m_triggerThread.stop();
    VARD_TRACE(TLDebug) << "TriggerDevice read thread terminated." << std::endl;
    return true;
}

bool TriggerDevice::isTriggering() const
{
    return m_triggerThread.isRunning();
}

void TriggerDevice::triggerThreadFunction(bool& end, UINT16& sleepMilliseconds)
{
    // run() started the timeout, so the first trigger comes after one full wait and not at once.
    if (m_timeout.isElapsed()) {
        sendTriggerMsg();
        m_timeout.reset();
    }
    sleepMilliseconds = kTriggerStepMilliseconds;
    end = false;
}

void TriggerDevice::sendTriggerMsg()
{
    const UINT8 id = getDeviceID();
    const Trigger trigger(m_triggerCounter, id);
    // Counted before publishing: if number 5 fails, the next trigger still carries 6.
    ++m_triggerCounter;
    try {
        getSerializer().notifyMessageHandlers(trigger, id);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "TriggerDevice: Publishing the trigger failed: " << e.what() << std::endl;
    }
}

} // namespace vard::research::devices

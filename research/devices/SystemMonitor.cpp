/*
 * Wraps a SystemMonitorCore as a Device. The constructor reads the parameters and builds the core
 * with a slot that publishes each finished list on the device's bus. init, run, stop and shutdown
 * then pass the call to the core and set the device status. The core does the polling on its own
 * thread, and run depends on an earlier init having given the core its processor count.
 */
#include "research/devices/SystemMonitor.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/runtime/Trace.hpp"

namespace vard::research::devices {

namespace {
using MonitorParamUInt32 = ParamInteger<UINT32, Param::IntegerUINT32>;
} // namespace

// The device's trace lines carry its object name where the version goes.
#define VARD_MONITOR_TRACE(level) ::vard::research::TraceBuf((level), __FILE__, getName(), __LINE__)

SystemMonitor::SystemMonitor(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                             const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer())
{
    define<ParamString>("MLListName", m_listName, "List name of the generated MeasurementList.",
                        "SystemMonitorMLList");
    define<ParamString>("MLGroupName", m_groupName, "Group name of the generated MeasurementList.",
                        "SystemMonitorMLGroup");
    define<MonitorParamUInt32>("TimeInterval", m_timeInterval, "Polling Time Interval in Milliseconds.", "1000");
    define<ParamBool>("VerboseMode", m_verbose, "Print extra trace messages.", "false");
    // Must come before the core is built: the core receives the list names, interval and verbose
    // flag through its constructor, so the members need their configured values by then.
    fillValuesValidateOrExcept(values);
    const UINT8 id = getDeviceID();
    DevicePublisher& bus = getSerializer();
    // The slot runs on the polling thread. It holds the identifier by value and the bus by
    // reference, so the bus has to outlive the core.
    m_core = std::make_unique<SystemMonitorCore>(id, m_listName, m_groupName, m_timeInterval, m_verbose,
                                                 [&bus, id](const MeasurementList& list) {
                                                     bus.notifyMessageHandlers(list, id);
                                                 });
}

SystemMonitor::~SystemMonitor()
{
    // Destroying the core stops its polling thread, so no list is published while the rest of the
    // device is torn down.
    m_core.reset();
}

bool SystemMonitor::init()
{
    VARD_MONITOR_TRACE(TLDebug) << "init() reached!" << std::endl;
    const bool base = Device::init();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    const bool core = m_core->init();
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return base && core;
}

bool SystemMonitor::run()
{
    VARD_MONITOR_TRACE(TLDebug) << "run() reached!" << std::endl;
    // The count is 0 until a core init has passed its checks, which makes it the sign that there
    // are processor entries to poll.
    if (m_core->getNumCPUs() == 0) {
        VARD_MONITOR_TRACE(TLError) << "Cannot run " << getLongName() << ": init() has not succeeded." << std::endl;
        return false;
    }
    m_core->run();
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

bool SystemMonitor::stop()
{
    VARD_MONITOR_TRACE(TLDebug) << "stop() reached!" << std::endl;
    // The polling thread is stopped before the status changes, so DEVICE_INITIALIZED is not
    // reported while a poll is still running.
    m_core->stop();
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

void SystemMonitor::shutdown()
{
    VARD_MONITOR_TRACE(TLDebug) << "shutdown() reached!" << std::endl;
    m_core->shutdown();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

#undef VARD_MONITOR_TRACE

} // namespace vard::research::devices

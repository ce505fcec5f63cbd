#include "research/device/ArrivalWatchdog.hpp"

#include "research/device/Device.hpp"
#include "research/measurements/DeviceStateAdapter.hpp"
#include "research/device/Manager.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.1.0";
} // namespace

ArrivalWatchdog::ArrivalWatchdog(Manager* manager) : m_manager(manager)
{
    assert(m_manager && "m_manager");
    m_thread.setFunctionSimple([this] { return threadFunction(); });
    m_thread.setSleepTimeMilliseconds(DefaultPeriodMilliseconds);
}

ArrivalWatchdog::~ArrivalWatchdog()
{
    stop();
}

bool ArrivalWatchdog::start()
{
    float minimum = 1.0f;
    bool any = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_manager->getDeviceListMutex());
        for (const Device* devPtr : m_manager->getDeviceList()) {
            assert(devPtr && "devPtr");
            if (devPtr->hasArrivalTimeout()) {
                any = true;
                minimum = std::min(minimum, devPtr->getArrivalTimeout());
            }
        }
    }
    if (!any) {
        VARD_TRACE(TLDebug)
            << "None of the devices has activated the ArrivalWatchdog - no separate watchdog thread started."
            << std::endl;
        return true;
    }
    const float seconds = std::max(0.1f, minimum + 0.01f);
    const UINT32 period = static_cast<UINT32>(std::lround(seconds * 1000.0f));
    m_thread.setSleepTimeMilliseconds(period);
    VARD_TRACE(TLDebug) << "Setting the sleep time of the ArrivalWatchdog to " << period << " ms" << std::endl;
    return m_thread.start();
}

void ArrivalWatchdog::stop()
{
    m_thread.stop();
}

void ArrivalWatchdog::setEventMonitor(EventMonitor* monitor, UINT32 event)
{
    m_thread.setEventMonitor(monitor, event);
}

bool ArrivalWatchdog::threadFunction()
{
    const ptime now = m_clock ? m_clock() : universalTime();
    SystemStateMutexed* state = m_manager->getSystemState();
    std::lock_guard<std::recursive_mutex> lock(m_manager->getDeviceListMutex());
    for (Device* devPtr : m_manager->getDeviceList()) {
        assert(devPtr && "devPtr");
        if (!devPtr->hasArrivalTimeout()) {
            continue;
        }
        const UINT8 id = devPtr->getDeviceID();
        if (state->getByDeviceID(id) != SystemState::RUNNING) {
            continue;
        }
        const time_duration timeout = devPtr->getArrivalTimeoutDuration();
        time_duration elapsed;
        // Checked and removed in one step, so the device is reported once per
        // silence and an arrival in between is never lost.
        if (!state->takeTimedOutArrival(id, now, timeout, elapsed)) {
            continue;
        }
        VARD_TRACE(TLWarning) << "Timeout of device #" << static_cast<unsigned>(id) << ": No arrivals within "
                              << elapsed.total_milliseconds()
                              << "ms, which is more than the device's timeout of " << timeout.total_milliseconds()
                              << " - will set the device to the NOT_CONNECTED error state!" << std::endl;
        if (auto* adapter = dynamic_cast<DeviceStateAdapter*>(devPtr)) {
            adapter->setNotConnected();
        } else {
            state->setByDeviceID(id, SystemState::NOT_CONNECTED);
        }
    }
    return true;
}

} // namespace vard::research

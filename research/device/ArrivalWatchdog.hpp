// The manager's arrival watchdog: for every device with a non-zero Timeout it
// watches the time since the device's last message and declares a device
// that stays silent longer NOT_CONNECTED (which wakes its restart watchdog).
#pragma once

#include "research/runtime/EventMonitor.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"
#include "research/runtime/VardThread.hpp"

#include <utility>

namespace vard::research {

class Manager;

class ArrivalWatchdog
{
public:
    static constexpr UINT32 DefaultPeriodMilliseconds = 1000;

    // `manager` is never null; the thread is prepared, not started.
    explicit ArrivalWatchdog(Manager* manager);
    ArrivalWatchdog(const ArrivalWatchdog&) = delete;
    ArrivalWatchdog& operator=(const ArrivalWatchdog&) = delete;
    ~ArrivalWatchdog();

    // Sets the period from the smallest time-out of the devices and starts
    // the thread; starts nothing when no device has a time-out (true).
    bool start();
    void stop();
    void setEventMonitor(EventMonitor* monitor, UINT32 event);

    // One check of all devices; always true.
    bool threadFunction();

    UINT32 getSleepTimeMilliseconds() const { return m_thread.getSleepTimeMilliseconds(); }
    bool isRunning() const { return m_thread.isRunning(); }
    // The clock of "now" (empty: the host's UTC); set before start.
    void setClock(UtcClock clock) { m_clock = std::move(clock); }

private:
    Manager* m_manager;
    VardThread m_thread;
    UtcClock m_clock;
};

} // namespace vard::research

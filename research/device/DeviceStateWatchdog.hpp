// The restart watchdog of a device: a state adapter that, when the device
// falls into NOT_CONNECTED, starts a thread of its own that restarts the
// device (shutdown, power cycle, init, run) once per period until the device
// reports itself running again, provided the device's WithAutomaticRestart is
// set. A device stopped on purpose (Device::callStop) is not restarted. No
// thread starts before start-up has completed (signalStartupCompleted), and
// none ever for a device whose WithAutomaticRestart is false.
//
// A driver derives from Device and from this class. Device::destroy stops
// the watchdog before any driver part is destroyed.
#pragma once

#include "research/measurements/DeviceStateAdapter.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/runtime/Types.hpp"
#include "research/runtime/VardThread.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace vard::research {

class Device;

class DeviceStateWatchdog : public DeviceStateAdapter
{
public:
    // The period of a new watchdog, before its random addition.
    static constexpr UINT32 DefaultPeriodMilliseconds = 5000;

    // `devPtr` is the device to restart (in a driver: the driver itself),
    // never null. The thread is prepared, not started; its period is 5000 ms
    // plus 0 to 255 ms drawn once.
    DeviceStateWatchdog(SystemState::DeviceCategory category, Device* devPtr);
    // Stops the thread. Device::destroy has done so already before the driver
    // part went; reaching this with a running thread is traced as an Error.
    ~DeviceStateWatchdog() override;

    // Starts restarting when the state recorded so far is not NOT_CONNECTED,
    // the watchdog is enabled and not shutting down. Each report changes the
    // request and the recorded state in one step.
    void setUnused() override;
    void setNotConnected() override;
    void setTemporaryMissingData() override;
    void setRunning() override;

    // Requests restarts and starts the thread when needed (not for a device
    // without automatic restart, not before start-up has completed, not
    // after shutdown). A request made while the thread is deciding to end is
    // never lost: the thread goes on or is started again.
    void startRestarting();
    // Clears the request; the thread ends by itself after three fine runs.
    void stopRestarting();
    // No more restarts from this watchdog; its thread ends at its next run.
    void disableWatchdog();
    // The manager has finished the device's first initialisation, so the
    // device's configuration is read: a restart requested before starts the
    // thread now, when the device has automatic restart.
    void signalStartupCompleted();
    // No restart starts or continues afterwards; returns once a restart in
    // progress has finished.
    void signalShutdown();
    // signalShutdown, then stops and joins the thread. Called by
    // Device::destroy before the driver part is destroyed.
    void shutdownWatchdog();

    // The random addition to a period, 0 to 255 ms: from a generator of the
    // watchdog's own (seeded once per process, safe on every thread), or from
    // the source installed with setJitterSource, whose values are taken
    // modulo 256. A null source restores the generator.
    using JitterSource = std::function<UINT32()>;
    static UINT32 drawJitterMilliseconds();
    static void setJitterSource(JitterSource source);

    // Above 1000 ms a random 0 to 255 ms is added. A shorter period than the
    // current one takes effect at once (the thread is restarted and its next
    // run skipped).
    void setSleepTimeMilliseconds(UINT32 ms);
    UINT32 getSleepTimeMilliseconds() const;

    // One run of the thread; false ends it.
    bool watchdogFunction();

    // Observers, mainly for tests and status displays.
    bool isRestartRequested() const { return m_restartRequested.load(); }
    bool isShuttingDown() const { return m_shuttingDown.load(); }
    bool isEnabled() const { return m_enabled.load(); }
    bool isStartupPending() const { return m_startupPending.load(); }
    // Whether the watchdog thread is active (started and not yet ended by
    // its own decision or a stop).
    bool isWatchdogThreadActive() const;

    // Runs `action` while no restart runs: a restart in progress finishes
    // first, and none starts until `action` has returned. On the watchdog's
    // own thread it runs at once.
    void excludeRestart(const std::function<void()>& action);

protected:
    Device* m_devPtr;

private:
    // Starts the thread (stopping a winding-down one first); serialised by
    // m_controlMutex.
    void launchThread();
    // The thread's decision to end: false when a request came in meanwhile.
    bool endThread(bool evenIfRequested);
    bool runOnce();
    bool onWorkerThread() const { return m_workerId.load() == std::this_thread::get_id(); }

    VardThread m_thread;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_restartRequested{false};
    std::atomic<bool> m_startupPending{true};
    std::atomic<bool> m_firstCall{true};
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<UINT32> m_fineCount{0};
    // The thread inside watchdogFunction at the moment, if any.
    std::atomic<std::thread::id> m_workerId{};

    // Guards the thread's end decision against new requests, and m_threadActive.
    mutable std::mutex m_stateMutex;
    bool m_threadActive = false;
    // Serialises starting and stopping the thread.
    std::recursive_mutex m_controlMutex;
    // Held by each report around its request change and its state write, so
    // that the recorded state and the pending request always agree when
    // reports from several threads cross.
    std::recursive_mutex m_reportMutex;
    // Held by the thread while it runs a restart.
    std::recursive_mutex m_restartMutex;
};

} // namespace vard::research

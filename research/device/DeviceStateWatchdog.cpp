#include "research/device/DeviceStateWatchdog.hpp"

#include "research/device/Device.hpp"
#include "research/runtime/Trace.hpp"

#include <cassert>
#include <mutex>
#include <random>
#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.2.0";

// The generator of the random additions, seeded once per process, and the
// source a test may install instead; both under one mutex.
struct WatchdogJitter
{
    std::mutex mutex;
    std::minstd_rand generator{std::random_device{}()};
    DeviceStateWatchdog::JitterSource source;
};

WatchdogJitter& watchdogJitter()
{
    static WatchdogJitter jitter;
    return jitter;
}
} // namespace

UINT32 DeviceStateWatchdog::drawJitterMilliseconds()
{
    WatchdogJitter& jitter = watchdogJitter();
    JitterSource source;
    {
        std::lock_guard<std::mutex> lock(jitter.mutex);
        if (!jitter.source) {
            return static_cast<UINT32>(jitter.generator() & 0xFFu);
        }
        source = jitter.source;
    }
    // Called outside the lock; whatever it gives is kept in range.
    return source() & 0xFFu;
}

void DeviceStateWatchdog::setJitterSource(JitterSource source)
{
    WatchdogJitter& jitter = watchdogJitter();
    std::lock_guard<std::mutex> lock(jitter.mutex);
    jitter.source = std::move(source);
}

DeviceStateWatchdog::DeviceStateWatchdog(SystemState::DeviceCategory category, Device* devPtr)
    : DeviceStateAdapter(nullptr, category), m_devPtr(devPtr)
{
    assert(devPtr && "devPtr");
    m_thread.setFunctionSimple([this] { return watchdogFunction(); });
    setSleepTimeMilliseconds(DefaultPeriodMilliseconds);
}

DeviceStateWatchdog::~DeviceStateWatchdog()
{
    m_shuttingDown.store(true);
    m_restartRequested.store(false);
    if (m_thread.isRunning()) {
        // The driver part is gone already; the thread must not touch it again.
        VARD_TRACE(TLError) << "Restart watchdog destroyed while its thread was still running - devices must be "
                               "deleted through Device::destroy"
                            << std::endl;
        std::lock_guard<std::recursive_mutex> control(m_controlMutex);
        m_thread.stop();
    }
}

void DeviceStateWatchdog::setUnused()
{
    std::lock_guard<std::recursive_mutex> report(m_reportMutex);
    stopRestarting();
    DeviceStateAdapter::setUnused();
}

void DeviceStateWatchdog::setNotConnected()
{
    std::lock_guard<std::recursive_mutex> report(m_reportMutex);
    if (get() != SystemState::NOT_CONNECTED && !m_shuttingDown.load() && m_enabled.load()) {
        startRestarting();
    }
    DeviceStateAdapter::setNotConnected();
}

void DeviceStateWatchdog::setTemporaryMissingData()
{
    std::lock_guard<std::recursive_mutex> report(m_reportMutex);
    DeviceStateAdapter::setTemporaryMissingData();
}

void DeviceStateWatchdog::setRunning()
{
    std::lock_guard<std::recursive_mutex> report(m_reportMutex);
    stopRestarting();
    DeviceStateAdapter::setRunning();
}

void DeviceStateWatchdog::startRestarting()
{
    if (m_shuttingDown.load()) {
        return;
    }
    if (m_devPtr->isStoppedOnPurpose()) {
        // Stopped by its owner: losing the connection then is expected.
        VARD_TRACE(TLDebug) << "Device " << m_devPtr->getLongName()
                            << " has been stopped on purpose - no restarting is triggered." << std::endl;
        return;
    }
    // Before start-up has completed the device's configuration may not be
    // read yet (a driver's base reports NOT_CONNECTED while the setting still
    // holds its default): the request is kept, and the thread starts, if at
    // all, once start-up has completed.
    const bool automatic = m_devPtr->getWithAutomaticRestart();
    bool needStart = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_restartRequested.store(true);
        m_firstCall.store(true);
        if (automatic && !m_startupPending.load() && !m_threadActive) {
            m_threadActive = true;
            needStart = true;
        }
    }
    if (needStart) {
        launchThread();
    }
}

void DeviceStateWatchdog::launchThread()
{
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    bool started = false;
    if (!m_shuttingDown.load()) {
        // A thread that has decided to end may not have left yet.
        if (m_thread.isRunning()) {
            m_thread.stop();
        }
        started = m_thread.start();
    }
    if (!started) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_threadActive = false;
    }
}

void DeviceStateWatchdog::stopRestarting()
{
    m_restartRequested.store(false);
}

void DeviceStateWatchdog::disableWatchdog()
{
    m_enabled.store(false);
    stopRestarting();
}

void DeviceStateWatchdog::signalStartupCompleted()
{
    VARD_TRACE(TLDebug) << "Ok, startup completed of device " << m_devPtr->getLongName() << std::endl;
    // The configuration is read now: a loss reported before is restarted
    // only when the device has automatic restart.
    const bool automatic = m_devPtr->getWithAutomaticRestart() && !m_devPtr->isStoppedOnPurpose();
    bool needStart = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_startupPending.store(false);
        if (automatic && m_restartRequested.load() && !m_shuttingDown.load() && m_enabled.load() &&
            !m_threadActive) {
            m_threadActive = true;
            needStart = true;
        }
    }
    if (needStart) {
        launchThread();
    }
}

void DeviceStateWatchdog::signalShutdown()
{
    VARD_TRACE(TLDebug) << "Ok, we're shutting down device " << m_devPtr->getLongName() << std::endl;
    m_shuttingDown.store(true);
    m_restartRequested.store(false);
    // Waits for a restart that the thread is carrying out.
    std::lock_guard<std::recursive_mutex> restart(m_restartMutex);
}

void DeviceStateWatchdog::shutdownWatchdog()
{
    signalShutdown();
    if (onWorkerThread()) {
        return; // the thread ends at its next run
    }
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    m_thread.stop();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_threadActive = false;
}

void DeviceStateWatchdog::excludeRestart(const std::function<void()>& action)
{
    std::lock_guard<std::recursive_mutex> restart(m_restartMutex);
    if (action) {
        action();
    }
}

void DeviceStateWatchdog::setSleepTimeMilliseconds(UINT32 ms)
{
    if (ms > 1000) {
        ms += drawJitterMilliseconds();
    }
    const UINT32 old = m_thread.getSleepTimeMilliseconds();
    m_thread.setSleepTimeMilliseconds(ms);
    // A new watchdog has the period 0 and so never gets here while its
    // device is still being built.
    if (ms >= old || !m_devPtr->getWithAutomaticRestart()) {
        return;
    }
    m_firstCall.store(true);
    if (onWorkerThread()) {
        return; // the next wait already uses the new period
    }
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_threadActive) {
            return;
        }
    }
    m_thread.stop();
    bool active = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        active = m_threadActive;
    }
    if (active && !m_shuttingDown.load() && !m_thread.start()) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_threadActive = false;
    }
}

UINT32 DeviceStateWatchdog::getSleepTimeMilliseconds() const
{
    return m_thread.getSleepTimeMilliseconds();
}

bool DeviceStateWatchdog::isWatchdogThreadActive() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_threadActive;
}

bool DeviceStateWatchdog::endThread(bool evenIfRequested)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!evenIfRequested && m_restartRequested.load()) {
        return false;
    }
    m_threadActive = false;
    return true;
}

bool DeviceStateWatchdog::watchdogFunction()
{
    // Marks the calls made from inside this run (a driver's init may report
    // states or change the period).
    m_workerId.store(std::this_thread::get_id());
    struct ResetWorker
    {
        std::atomic<std::thread::id>& id;
        ~ResetWorker() { id.store(std::thread::id()); }
    } reset{m_workerId};
    return runOnce();
}

bool DeviceStateWatchdog::runOnce()
{
    const std::string& longName = m_devPtr->getLongName();
    if (m_startupPending.load()) {
        VARD_TRACE(TLDebug) << "Device " << longName
                            << " is not yet completely started. Ignored watchdog run function." << std::endl;
        return true;
    }
    if (m_shuttingDown.load()) {
        VARD_TRACE(TLDebug) << "Device " << longName << " is being shut down already. Terminating watchdog."
                            << std::endl;
        m_restartRequested.store(false);
        endThread(true);
        return false;
    }
    if (m_firstCall.exchange(false)) {
        VARD_TRACE(TLDebug) << "First call of watchdog for device " << longName << " - first call is ignored."
                            << std::endl;
        return true;
    }
    if (!m_enabled.load()) {
        VARD_TRACE(TLDebug) << "Watchdog for device " << longName
                            << " has been disabled - separate watchdog thread will terminate now." << std::endl;
        endThread(true);
        return false;
    }
    VARD_TRACE(TLDebug) << "Watchdog thread for device " << longName
                        << " is checking whether to do any restarting..." << std::endl;
    if (m_restartRequested.load()) {
        std::lock_guard<std::recursive_mutex> restart(m_restartMutex);
        if (m_shuttingDown.load()) {
            m_restartRequested.store(false);
            endThread(true);
            return false;
        }
        if (m_devPtr->isStoppedOnPurpose()) {
            // Stopped after the request was made: the stop wins.
            m_restartRequested.store(false);
        } else if (m_restartRequested.load()) {
            VARD_TRACE(TLNote) << "Trying to restart device " << longName << std::endl;
            m_fineCount.store(0);
            m_devPtr->restartDevice();
            return true;
        }
    }
    const UINT32 fine = m_fineCount.fetch_add(1) + 1;
    if (fine > 2) {
        VARD_TRACE(TLDebug) << "Device " << longName
                            << " has been fine long enough - separate watchdog thread will terminate now."
                            << std::endl;
        m_fineCount.store(0);
        if (!endThread(false)) {
            // Requested while we were deciding to end: nobody else would
            // start the thread again, so it goes on.
            VARD_TRACE(TLDebug) << "A restart of device " << longName
                                << " was requested meanwhile - the watchdog thread goes on." << std::endl;
            return true;
        }
        return false;
    }
    VARD_TRACE(TLDebug) << "Device " << longName
                        << " is working fine - no restarting is triggered from watchdog thread." << std::endl;
    return true;
}

} // namespace vard::research

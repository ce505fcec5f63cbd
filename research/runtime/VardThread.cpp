/*
 * Runs one worker function over and over in a thread of its own until it asks to end, throws or is
 * stopped. start() copies the function and the monitor, launches thread() and waits until the
 * worker has announced itself; the worker then alternates between a guarded call and a wait on the
 * monitor, from which stop() wakes it. m_controlMutex keeps start(), stop() and destruction apart
 * and is taken before m_mutex, which guards the flags for short moments. The worker takes only
 * m_mutex, so it can finish while a stopping thread holds the control lock and joins it.
 */
#include "research/runtime/VardThread.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <stdexcept>
#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.6.0";

constexpr const char* kAlreadyRunning = "Thread is already running - use stop()! Aborting...";
constexpr const char* kFunctionWhileRunning =
    "Thread function being set while the thread is already running - this is not allowed";
constexpr const char* kTwoFunctions =
    "Two thread functions set in VardThread; this is not allowed and you must set only one!";
} // namespace

// m_ownMonitor is declared ahead of the other two members, so it exists when its address and a new
// bit are taken; that order in the class must stay.
VardThread::VardThread() : m_monitor(&m_ownMonitor), m_eventMask(m_ownMonitor.newEvent()) {}

// Must not run on the worker itself: stop() would only signal there, and destroying a thread
// object that is still joinable ends the program.
VardThread::~VardThread()
{
    if (isVerbose()) {
        VARD_TRACE(TLNote) << "Destructor called. Stopping thread (if running)." << std::endl;
    }
    {
        std::lock_guard<std::recursive_mutex> control(m_controlMutex);
        if (isRunning()) {
            // Takes the control lock a second time, which the recursive mutex allows.
            stop();
        } else if (m_thread.joinable()) {
            m_thread.join(); // a worker that ended by itself
        }
    }
    if (isVerbose()) {
        VARD_TRACE(TLNote) << "Destructor is done - object is dead." << std::endl;
    }
}

namespace {
// Installs `function` into `target` unless the thread runs or the other kind
// of function is already set; the refusal is traced and thrown outside the lock.
template <class Function, class Other>
void installFunction(std::mutex& mutex, const bool& running, const bool& runRequest,
                     Function& target, const Other& other, Function function)
{
    const char* refusal = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flags come in as references, so they are read under the lock and not when the caller
        // passes them. Both count: only runRequest is set until a new worker announces itself, and
        // only running while a worker asked to stop is still in its function. An empty function
        // passes too and clears its kind, after which the other kind can be set.
        if (running || runRequest) {
            refusal = kFunctionWhileRunning;
        } else if (other) {
            refusal = kTwoFunctions;
        } else {
            target = std::move(function);
        }
    }
    if (refusal != nullptr) {
        exception::traceErrorAndThrow<std::runtime_error>(__FILE__, __LINE__, refusal);
    }
}
} // namespace

void VardThread::setFunctionSimple(SimpleFunction function)
{
    installFunction(m_mutex, m_running, m_runRequest, m_functionSimple, m_functionSpecial, std::move(function));
}

void VardThread::setFunctionWithSpecialArguments(SpecialArgumentsFunction function)
{
    installFunction(m_mutex, m_running, m_runRequest, m_functionSpecial, m_functionSimple, std::move(function));
}

void VardThread::setSleepTimeMilliseconds(UINT32 ms)
{
    m_sleepTimeMs.store(ms);
}

UINT32 VardThread::getSleepTimeMilliseconds() const
{
    return m_sleepTimeMs.load();
}

void VardThread::setVerboseDebugOutput(bool verbose)
{
    m_verbose.store(verbose);
}

void VardThread::setEventMonitor(EventMonitor* monitor, EventMonitor::Mask eventMask)
{
    if (monitor == nullptr || eventMask == 0) {
        // Without a monitor or a bit the worker could neither sleep nor be stopped.
        exception::traceErrorAndThrow<std::runtime_error>(
            __FILE__, __LINE__, "Event monitor missing or event mask empty in VardThread::setEventMonitor");
    }
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tested and changed under one lock, so start() cannot pick up a new monitor with the old
        // mask.
        refused = m_running || m_runRequest;
        if (!refused) {
            m_monitor = monitor;
            m_eventMask = eventMask;
        }
    }
    if (refused) {
        exception::traceErrorAndThrow<std::runtime_error>(
            __FILE__, __LINE__, "Event monitor changed while the thread is already running - this is not allowed");
    }
}

// Turns false shortly before the worker thread leaves, so a false result does not mean that it has
// been joined.
bool VardThread::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

bool VardThread::isRunRequested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runRequest;
}

void VardThread::clearRunRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runRequest = false;
}

// Between runs m_workerId is the empty id, which no running thread has, so the answer is then
// false for every caller.
bool VardThread::isWorkerThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workerId == std::this_thread::get_id();
}

bool VardThread::start()
{
    // The worker itself runs, by definition; it must not wait for the control
    // lock that a stopping thread holds while joining it.
    if (isWorkerThread()) {
        VARD_TRACE(TLError) << kAlreadyRunning << std::endl;
        return false;
    }
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    if (isRunning()) {
        VARD_TRACE(TLError) << kAlreadyRunning << std::endl;
        return false;
    }
    if (isVerbose()) {
        VARD_TRACE(TLNote) << "Starting thread..." << std::endl;
    }

    SimpleFunction simple;
    SpecialArgumentsFunction special;
    EventMonitor* monitor = nullptr;
    EventMonitor::Mask eventMask = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        simple = m_functionSimple;
        special = m_functionSpecial;
        monitor = m_monitor;
        eventMask = m_eventMask;
    }
    if (!simple && !special) {
        exception::traceErrorAndThrow<std::runtime_error>(__FILE__, __LINE__,
                                                          "No thread function set in VardThread::start!");
    }
    // Can come about through start(function), which stores its function without looking at the
    // simple one.
    if (simple && special) {
        exception::traceErrorAndThrow<std::runtime_error>(
            __FILE__, __LINE__,
            "Two thread functions set in VardThread::start; this is not allowed and you must set only one!");
    }

    if (m_thread.joinable()) {
        m_thread.join(); // an earlier worker that ended by itself
    }
    // A stop bit still pending from a stop() inside the worker must not end this run.
    m_ownMonitor.reset();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Set before the launch, because the worker's loops test it first. m_mutex stays held
        // until the wait below, so the worker cannot announce itself before this thread is waiting
        // for it.
        m_runRequest = true;
        m_running = false;
        try {
            m_thread = std::thread(&VardThread::thread, this, std::move(simple), std::move(special), monitor,
                                   eventMask);
        } catch (...) {
            // With no worker to clear the request, the setters would go on refusing.
            m_runRequest = false;
            throw;
        }
        // The test of m_runRequest is for a short run: a function that returns false at once may
        // have ended the worker, m_running included, before this thread wakes. Waiting for
        // m_running alone would then hang.
        m_condition.wait(lock, [this] { return !m_runRequest || m_running; });
    }
    if (isVerbose()) {
        VARD_TRACE(TLNote) << "Thread has been started and is running." << std::endl;
    }
    return true;
}

bool VardThread::start(SpecialArgumentsFunction function)
{
    if (isWorkerThread()) {
        VARD_TRACE(TLError) << kAlreadyRunning << std::endl;
        return false;
    }
    // Held from storing the function until the nested start() is done, so no other start() or
    // stop() comes between.
    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The function of a running worker is never replaced under it.
        running = m_running || m_runRequest;
        if (!running) {
            m_functionSpecial = std::move(function);
        }
    }
    if (running) {
        VARD_TRACE(TLError) << kAlreadyRunning << std::endl;
        return false;
    }
    return start();
}

bool VardThread::start(SpecialArgumentsFunction function, bool verbose)
{
    setVerboseDebugOutput(verbose);
    return start(std::move(function));
}

void VardThread::stop()
{
    if (isVerbose()) {
        VARD_TRACE(TLNote) << "Stop(): Signalling thread to terminate..." << std::endl;
    }
    if (isWorkerThread()) {
        // From inside the worker function: ask it to end; the thread is joined
        // by the next start(), stop() or the destructor.
        EventMonitor* monitor = nullptr;
        EventMonitor::Mask eventMask = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_runRequest = false;
            monitor = m_monitor;
            eventMask = m_eventMask;
        }
        monitor->signal(eventMask);
        return;
    }

    std::lock_guard<std::recursive_mutex> control(m_controlMutex);
    EventMonitor* monitor = nullptr;
    EventMonitor::Mask eventMask = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the signal, so the worker finds it false whether the signal wakes it or
        // it is just between two calls.
        m_runRequest = false;
        monitor = m_monitor;
        eventMask = m_eventMask;
    }
    monitor->signal(eventMask);
    if (m_thread.joinable()) {
        if (isVerbose()) {
            VARD_TRACE(TLNote) << "Waiting for thread to terminate..." << std::endl;
        }
        // m_mutex is free here, as the worker needs it to clear its flags before it can end. The
        // wait lasts at least until the current call of the function returns.
        m_thread.join();
        m_thread = std::thread();
    }
    if (isVerbose()) {
        VARD_TRACE(TLNote) << "Stop(): All done, exiting." << std::endl;
    }
    // The stop bit left pending on the own monitor must not end the next run.
    m_ownMonitor.reset();
}

// Keeps exceptions inside the thread, since one that left thread() would end the program. Both
// loops take false as a reason to end.
template <class Call>
bool VardThread::callGuarded(Call&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Exception in thread function, stopping the thread: " << e.what() << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << "Unknown exception in thread function, stopping the thread." << std::endl;
    }
    return false;
}

void VardThread::thread(SimpleFunction simple, SpecialArgumentsFunction special, EventMonitor* monitor,
                        EventMonitor::Mask eventMask)
{
    if (isVerbose()) {
        VARD_TRACE(TLDebug) << "Thread is running - we are inside thread()." << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_workerId = std::this_thread::get_id();
        m_condition.notify_all();
    }

    if (special) {
        UINT16 sleepMs = 10; // kept from one call to the next
        while (isRunRequested()) {
            // Fresh for each call, unlike sleepMs: a function that sets sleepMs to 50 once is
            // called with 50 ms pauses from then on.
            bool end = false;
            if (!callGuarded([&] { special(end, sleepMs); }) || end) {
                clearRunRequest();
                break;
            }
            // After a timeout the stop bit is missing from the result and the loop goes on; with
            // the bit present the request is cleared and the loop test ends the run.
            const EventMonitor::Mask result = monitor->wait(boost::posix_time::milliseconds(sleepMs), eventMask);
            if ((result & eventMask) != 0) {
                clearRunRequest();
            }
        }
    } else {
        while (isRunRequested()) {
            bool again = false;
            if (!callGuarded([&] { again = simple(); })) {
                clearRunRequest();
                break;
            }
            // With a sleep time of 50 ms, a quick function and the results true, true, false, the
            // calls come at about 0, 50 and 100 ms, and the last one ends the run without a pause.
            if (again) {
                const EventMonitor::Mask result = monitor->wait(
                    boost::posix_time::milliseconds(static_cast<INT64>(m_sleepTimeMs.load())), eventMask);
                if ((result & eventMask) != 0) {
                    clearRunRequest();
                    if (isVerbose()) {
                        VARD_TRACE(TLDebug)
                            << "We stopped because the waiting was interrupted by a signal other than the "
                               "TimeOutEvent:"
                            << static_cast<INT32>(result) << std::endl;
                    }
                }
            } else {
                clearRunRequest();
                if (isVerbose()) {
                    VARD_TRACE(TLDebug) << "We stop because the run function returned false." << std::endl;
                }
            }
        }
    }

    if (isVerbose()) {
        VARD_TRACE(TLDebug) << "Thread is stopping." << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // From here isRunning() is false, though the thread still uses the monitor and the verbose
        // flag. The object has to outlive that, hence the joins even for a worker that ended by
        // itself.
        m_running = false;
        m_workerId = std::thread::id();
        m_condition.notify_all();
    }
    if (monitor != &m_ownMonitor) {
        // Tells other waiters on the caller's monitor that the worker has ended.
        monitor->signal(eventMask);
    }
    if (isVerbose()) {
        VARD_TRACE(TLDebug) << "Thread is stopped, done." << std::endl;
    }
}

} // namespace vard::research

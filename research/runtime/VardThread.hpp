// A worker thread that runs one function repeatedly, sleeping between calls on
// an EventMonitor, started and stopped from outside.
#pragma once

#include "research/runtime/EventMonitor.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vard::research {

// Exactly one of two kinds of worker function is set:
// - simple: bool(); called at once, then after each true result again once
//   the sleep time has passed; false ends the thread.
// - special arguments: void(bool& end, UINT16& sleepMs); sleepMs starts at 10
//   and keeps what the function leaves in it; setting `end` ends the thread.
// The sleep is a timed wait on the monitor in use, so the stop event ends it
// at once. The function runs without any lock held and never concurrently
// with itself. An exception that leaves it is traced as an Error and ends the
// thread like a false result; it never leaves the thread.
//
// The wrapper owns its thread and joins it in stop() and in its destructor;
// nothing detaches. start() and stop() may be called from different threads;
// they are serialised. Called from inside the worker function, stop() only
// asks the worker to end (it cannot wait for its own thread).
class VardThread
{
public:
    using SimpleFunction = std::function<bool()>;
    using SpecialArgumentsFunction = std::function<void(bool& end, UINT16& sleepMilliseconds)>;

    VardThread();
    VardThread(const VardThread&) = delete;
    VardThread& operator=(const VardThread&) = delete;
    ~VardThread();

    // Both refused (std::runtime_error) while the worker runs and when the
    // other kind is already set.
    void setFunctionSimple(SimpleFunction function);
    void setFunctionWithSpecialArguments(SpecialArgumentsFunction function);

    // Pause between calls of the simple function; may be changed at any time.
    void setSleepTimeMilliseconds(UINT32 ms);
    UINT32 getSleepTimeMilliseconds() const;

    void setVerboseDebugOutput(bool verbose);

    // The worker sleeps on `monitor` and ends on `eventMask` instead of its own
    // monitor and bit, and signals `eventMask` there when it ends. The monitor
    // belongs to the caller and must outlive this object. Refused while the
    // worker runs, and for a null monitor or an empty mask.
    void setEventMonitor(EventMonitor* monitor, EventMonitor::Mask eventMask);

    // True when the worker was started and has announced itself running;
    // false (with an Error line) when it was already running. Throws
    // std::runtime_error when no function or both kinds are set.
    bool start();
    // Set the special-arguments function (the second form first sets the
    // verbose flag), then start().
    bool start(SpecialArgumentsFunction function);
    bool start(SpecialArgumentsFunction function, bool verbose);

    // Asks the worker to end, wakes it and waits for it to leave.
    void stop();

    bool isRunning() const;

private:
    // The worker body, run by the new thread with what start() fixed for this run.
    void thread(SimpleFunction simple, SpecialArgumentsFunction special, EventMonitor* monitor,
                EventMonitor::Mask eventMask);
    // Calls the worker function; false when it threw (traced).
    template <class Call>
    bool callGuarded(Call&& call);
    bool isRunRequested() const;
    void clearRunRequest();
    bool isWorkerThread() const;
    bool isVerbose() const { return m_verbose.load(); }

    mutable std::mutex m_mutex; // guards the flags, the functions and the monitor in use
    std::condition_variable m_condition;
    SpecialArgumentsFunction m_functionSpecial;
    SimpleFunction m_functionSimple;
    std::thread m_thread;
    bool m_runRequest = false;
    bool m_running = false;
    std::thread::id m_workerId;
    std::atomic<bool> m_verbose{false};
    std::atomic<UINT32> m_sleepTimeMs{0};
    EventMonitor m_ownMonitor;
    EventMonitor* m_monitor;
    EventMonitor::Mask m_eventMask;
    // Serialises start(), stop() and destruction; recursive because they
    // trace while holding it.
    std::recursive_mutex m_controlMutex;
};

} // namespace vard::research

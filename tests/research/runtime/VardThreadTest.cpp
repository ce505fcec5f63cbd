/*
 * Drives VardThread through its public calls: a worker function is set or handed to start(),
 * called in a loop with a sleep between calls, and ended by its own result, an exception, stop()
 * or the destructor. Workers report their calls to a CallLog, and the test body blocks on that log
 * instead of guessing at delays. The fixture owns log and trace, so both outlive the threads local
 * to a test body. Prompt stopping is shown by setting a sleep of 60000 ms against a limit of 10 s.
 */
#include "research/runtime/VardThread.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vard::research;
using boost::posix_time::seconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Upper bound that turns a hang into a failed check. The waits return as soon as their condition
// holds, so a passing test does not spend this time.
constexpr auto kGenerous = std::chrono::seconds(10);

// Records the calls of a worker function and lets the test wait for them.
class CallLog
{
public:
    // Counts one call; returns its number (1 for the first).
    int record()
    {
        // Counted before the mutex is taken, since the mutex lets in one thread at a time and
        // would hide an overlap. Two threads inside record() at once bring the count to 2, and the
        // flag then stays set.
        const int inFlight = ++m_inFlight;
        if (inFlight > 1) {
            m_overlapped = true;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.push_back(SteadyClock::now());
        const int n = static_cast<int>(m_times.size());
        --m_inFlight;
        m_changed.notify_all();
        return n;
    }
    // Waits for the total since construction, so n has to include the calls of earlier runs. Calls
    // already made satisfy it at once; false means that n was not reached within kGenerous.
    bool waitForCalls(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kGenerous, [&] { return static_cast<int>(m_times.size()) >= n; });
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_times.size());
    }
    // Needs call >= 2 and that many recorded calls, or at() throws std::out_of_range. With calls
    // at 0, 60 and 115 ms, gap(3) is 55 ms.
    SteadyClock::duration gap(int call) const // between call-1 and call (1-based)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times.at(call - 1) - m_times.at(call - 2);
    }
    bool overlapped() const { return m_overlapped; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SteadyClock::time_point> m_times;
    std::atomic<int> m_inFlight{0};
    std::atomic<bool> m_overlapped{false};
};

// Waits, with a generous bound, until the worker has left its loop.
bool waitUntilStopped(const VardThread& thread)
{
    const auto giveUp = SteadyClock::now() + kGenerous;
    // Polls the flag and does not join, so the worker may still be writing its last trace lines on
    // return. A test that needs those calls stop() first.
    while (thread.isRunning()) {
        if (SteadyClock::now() > giveUp) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Turns a throw into a text to search. Only std::runtime_error is caught; another type leaves the
// helper and fails the test. When nothing is thrown, the fallback text contains none of the
// expected messages, so the caller's find() yields npos and its check fails.
template <class F>
std::string thrownText(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

class VardThreadTest : public testing::Test
{
protected:
    testsupport::TraceCapture m_trace;
    CallLog m_log;
};

TEST_F(VardThreadTest, SimpleFunctionReturningFalseRunsOnce)
{
    VardThread thread;
    thread.setFunctionSimple([this] {
        m_log.record();
        return false;
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntilStopped(thread));
    EXPECT_EQ(m_log.count(), 1);
    const auto begin = SteadyClock::now();
    thread.stop();
    // An ended worker is only joined; nothing is waited for.
    EXPECT_LT(SteadyClock::now() - begin, std::chrono::seconds(10));
    EXPECT_FALSE(thread.isRunning());
}

TEST_F(VardThreadTest, StopEndsALongSleepPromptly)
{
    VardThread thread;
    thread.setSleepTimeMilliseconds(60000);
    EXPECT_EQ(thread.getSleepTimeMilliseconds(), 60000u);
    thread.setFunctionSimple([this] {
        m_log.record();
        return true;
    });
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.isRunning());
    // Makes sure that stop() meets a worker past its first call, with the long sleep ahead, and
    // not one that has yet to begin.
    ASSERT_TRUE(m_log.waitForCalls(1));

    const auto begin = SteadyClock::now();
    thread.stop();
    // The worker sleeps a minute: a stop that waited the sleep out lies far above.
    EXPECT_LT(SteadyClock::now() - begin, std::chrono::seconds(10));
    EXPECT_FALSE(thread.isRunning());
    // A second call would mean that the interrupted sleep was taken for one that had run out.
    EXPECT_EQ(m_log.count(), 1);
}

TEST_F(VardThreadTest, DestructorStopsARunningWorker)
{
    auto thread = std::make_unique<VardThread>();
    thread->setSleepTimeMilliseconds(60000);
    thread->setFunctionSimple([this] {
        m_log.record();
        return true;
    });
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(m_log.waitForCalls(1));
    const auto begin = SteadyClock::now();
    // Nobody has called stop() here, so the destructor has to end the worker itself; otherwise the
    // thread would go on using a destroyed object.
    thread.reset();
    // The worker sleeps a minute: a stop that waited the sleep out lies far above.
    EXPECT_LT(SteadyClock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(m_log.count(), 1);
}

TEST_F(VardThreadTest, SpecialFunctionKeepsItsSleepTime)
{
    std::vector<UINT16> seen;
    VardThread thread;
    // Both arguments are references: a value written to sleepMs is the sleep after this call and
    // is handed to the next call again.
    thread.setFunctionWithSpecialArguments([&](bool& end, UINT16& sleepMs) {
        EXPECT_FALSE(end);
        seen.push_back(sleepMs);
        const int call = m_log.record();
        if (call == 1) {
            sleepMs = 50;
        }
        end = (call == 3);
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_log.waitForCalls(3));
    ASSERT_TRUE(waitUntilStopped(thread));
    thread.stop();

    // Call 1 sees the default of 10 and writes 50, calls 2 and 3 see 50. Both sleeps come after
    // that write, so each gap is at least 50 ms.
    EXPECT_EQ(seen, (std::vector<UINT16>{10, 50, 50}));
    EXPECT_GE(m_log.gap(2), std::chrono::milliseconds(50));
    EXPECT_GE(m_log.gap(3), std::chrono::milliseconds(50));
    EXPECT_LT(m_log.gap(3), kGenerous);
    EXPECT_EQ(m_log.count(), 3); // the end flag ended it
}

TEST_F(VardThreadTest, SecondStartIsRefused)
{
    VardThread thread;
    thread.setSleepTimeMilliseconds(1);
    thread.setFunctionSimple([this] {
        m_log.record();
        return true;
    });
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start());
    EXPECT_TRUE(m_trace.contains("Error\tThread is already running - use stop()! Aborting...\n"));
    // On an idle thread a second function next to the simple one throws, as RefusalsAndTheirTexts
    // shows. Here the running state decides first, so the answer is false.
    EXPECT_FALSE(thread.start([](bool&, UINT16&) {}));
    // Twenty calls give a wrongly started second worker time to meet the first one inside
    // record().
    ASSERT_TRUE(m_log.waitForCalls(20));
    thread.stop();
    EXPECT_FALSE(m_log.overlapped());
}

TEST_F(VardThreadTest, RestartsAfterStop)
{
    VardThread thread;
    thread.setSleepTimeMilliseconds(0);
    thread.setFunctionSimple([this] {
        m_log.record();
        return true;
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_log.waitForCalls(1));
    thread.stop();
    // Read after stop(), when the count no longer grows. With a sleep of 0 the first run may have
    // made several calls, so the second is measured from here.
    const int firstRun = m_log.count();

    // The stop bit of the first run must not end the second at once.
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_log.waitForCalls(firstRun + 5));
    EXPECT_TRUE(thread.isRunning());
    thread.stop();

    // Also after a worker that ended by itself.
    VardThread once;
    once.setFunctionSimple([this] {
        m_log.record();
        return false;
    });
    const int before = m_log.count();
    ASSERT_TRUE(once.start());
    ASSERT_TRUE(waitUntilStopped(once));
    // No stop() lies between the two starts, so start() itself has to deal with the ended worker.
    // Each run makes one call, hence before + 2 below.
    ASSERT_TRUE(once.start());
    ASSERT_TRUE(m_log.waitForCalls(before + 2));
}

TEST_F(VardThreadTest, CallerMonitorLearnsTheEnd)
{
    EventMonitor monitor;
    // This bit is not given to the thread; it shows at the end whether stopping disturbs foreign
    // events.
    const EventMonitor::Mask other = monitor.newEvent();
    const EventMonitor::Mask bit = monitor.newEvent();

    VardThread thread;
    thread.setEventMonitor(&monitor, bit);
    thread.setFunctionSimple([this] { return m_log.record() < 3; });
    ASSERT_TRUE(thread.start());
    EXPECT_EQ(monitor.wait(seconds(10), bit), bit);
    EXPECT_EQ(m_log.count(), 3);
    thread.stop();

    // Stopped from outside during a long sleep: ends at once; its bit stays
    // pending on the caller's monitor, other bits are not touched.
    thread.setSleepTimeMilliseconds(60000);
    thread.setFunctionSimple([this] {
        m_log.record();
        return true;
    });
    monitor.reset();
    monitor.signal(other);
    ASSERT_TRUE(thread.start());
    // The log still holds the 3 calls of the first run, so number 4 is the first of this run.
    ASSERT_TRUE(m_log.waitForCalls(4));
    const auto begin = SteadyClock::now();
    thread.stop();
    // The worker sleeps a minute: a stop that waited the sleep out lies far above.
    EXPECT_LT(SteadyClock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(monitor.wait(boost::posix_time::milliseconds(0), 0xFFFFFFFF), bit | other);
}

TEST_F(VardThreadTest, RefusalsAndTheirTexts)
{
    VardThread thread;
    EXPECT_NE(thrownText([&] { thread.start(); }).find(": No thread function set in VardThread::start!"),
              std::string::npos);

    thread.setSleepTimeMilliseconds(1);
    thread.setFunctionSimple([] { return true; });
    EXPECT_NE(thrownText([&] { thread.setFunctionWithSpecialArguments([](bool&, UINT16&) {}); })
                  .find("Two thread functions set in VardThread; this is not allowed and you must set only one!"),
              std::string::npos);
    // The refused setter has left the simple function in place, so a function handed to start() is
    // again one too many.
    EXPECT_NE(thrownText([&] { thread.start([](bool&, UINT16&) {}); })
                  .find("Two thread functions set in VardThread::start; this is not allowed and you must set "
                        "only one!"),
              std::string::npos);

    VardThread running;
    running.setFunctionSimple([this] {
        m_log.record();
        return true;
    });
    running.setSleepTimeMilliseconds(1000);
    ASSERT_TRUE(running.start());
    EventMonitor monitor;
    EXPECT_NE(thrownText([&] { running.setFunctionSimple([] { return false; }); })
                  .find("Thread function being set while the thread is already running - this is not allowed"),
              std::string::npos);
    EXPECT_NE(thrownText([&] { running.setEventMonitor(&monitor, 0x1); })
                  .find("Event monitor changed while the thread is already running - this is not allowed"),
              std::string::npos);
    // Stopped first, because a running thread refuses any change of monitor with the same
    // exception type, and the checks below could not tell the two reasons apart.
    running.stop();

    // Without a monitor or a bit the worker could not be stopped.
    EXPECT_THROW(running.setEventMonitor(nullptr, 0x1), std::runtime_error);
    EXPECT_THROW(running.setEventMonitor(&monitor, 0), std::runtime_error);
    EXPECT_TRUE(m_trace.contains("Error\t"));
}

TEST_F(VardThreadTest, ExceptionInTheWorkerEndsOnlyTheWorker)
{
    VardThread thread;
    thread.setFunctionWithSpecialArguments([this](bool&, UINT16&) {
        // Only the first call throws. The restart at the end makes call 2, which returns normally,
        // and that worker runs until the destructor stops it.
        if (m_log.record() == 1) {
            throw std::runtime_error("sensor gone");
        }
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntilStopped(thread));
    EXPECT_EQ(m_log.count(), 1);
    EXPECT_TRUE(m_trace.contains("Error\tException in thread function, stopping the thread: sensor gone"));

    // Starts again; non-standard exceptions are caught as well.
    VardThread other;
    // An int is no std::exception, so it needs a catch-all handler; an exception that leaves a
    // thread's function terminates the process.
    other.setFunctionSimple([]() -> bool { throw 42; });
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(waitUntilStopped(other));
    EXPECT_TRUE(m_trace.contains("Error\tUnknown exception in thread function"));
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_log.waitForCalls(2));
}

TEST_F(VardThreadTest, StopFromInsideTheWorkerDoesNotDeadlock)
{
    VardThread thread;
    thread.setSleepTimeMilliseconds(1000);
    thread.setFunctionSimple([&] {
        m_log.record();
        // A thread cannot join itself, so this call may only leave the request and return. The
        // request then ends the loop before a second call.
        thread.stop();
        EXPECT_FALSE(thread.start()); // it is running: refused, not blocked
        return true;
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntilStopped(thread));
    EXPECT_EQ(m_log.count(), 1);
    thread.stop();
}

TEST_F(VardThreadTest, VerboseLinesTellTheLifecycle)
{
    {
        // The inner scope ends the object's life before the trace is read, since the last two
        // expected lines come from its destructor.
        VardThread thread;
        ASSERT_TRUE(thread.start(
            [this](bool& end, UINT16&) {
                m_log.record();
                end = false;
            },
            true));
        ASSERT_TRUE(m_log.waitForCalls(1));
        thread.stop();
    }
    const std::vector<std::string> expected = {
        "Note\tStarting thread...",
        "Debug\tThread is running - we are inside thread().",
        "Note\tThread has been started and is running.",
        "Note\tStop(): Signalling thread to terminate...",
        "Note\tWaiting for thread to terminate...",
        "Debug\tThread is stopping.",
        "Debug\tThread is stopped, done.",
        "Note\tStop(): All done, exiting.",
        "Note\tDestructor called. Stopping thread (if running).",
        "Note\tDestructor is done - object is dead.",
    };
    const std::vector<std::string> lines = m_trace.lines();
    // Starter and worker write concurrently, so their lines may interleave. Each line is checked
    // for presence, and only the first and the last for position.
    for (const auto& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_EQ(lines.front(), "Note\tStarting thread...");
    EXPECT_EQ(lines.back(), "Note\tDestructor is done - object is dead.");

    // The simple kind's reasons for ending.
    m_trace.clear();
    // With a fresh log, call 3 returns false and ends the first run, and call 4 is the first of
    // the second run.
    CallLog log;
    VardThread thread;
    thread.setVerboseDebugOutput(true);
    thread.setFunctionSimple([&log] { return log.record() < 3; });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(waitUntilStopped(thread));
    thread.stop(); // joins: the worker's last lines come after it stopped running
    EXPECT_TRUE(m_trace.contains("Debug\tWe stop because the run function returned false.\n"));
    thread.setSleepTimeMilliseconds(1000);
    thread.setFunctionSimple([&log] {
        log.record();
        return true;
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(log.waitForCalls(4));
    thread.stop();
    EXPECT_TRUE(m_trace.contains(
        "Debug\tWe stopped because the waiting was interrupted by a signal other than the TimeOutEvent:1\n"));
}

} // namespace

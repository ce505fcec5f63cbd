/*
 * Checks a monitor that hands out single-bit events from a 32-bit mask and lets threads wait for
 * signalled bits. A signal stays pending until a wait with a matching mask takes it or reset()
 * drops it, so it may come before the wait. Reserving bits with newEvent() and signalling them are
 * independent: most tests signal bits that were never reserved. The later tests use several
 * threads and measure time with the steady clock, which changes of the system time do not affect.
 */
#include "research/runtime/EventMonitor.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vard::research;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;
using Mask = EventMonitor::Mask;
using SteadyClock = std::chrono::steady_clock;

namespace {

TEST(EventMonitorTest, HandsOutAllThirtyTwoBitsInOrder)
{
    EventMonitor monitor;
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(monitor.newEvent(), Mask{1} << i);
    }
    try {
        // All 32 bits are taken, so there is nothing to return and the call must throw rather than
        // give 0 or a bit already in use.
        monitor.newEvent();
        FAIL() << "33rd event handed out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Number of events exceeded!");
    }
    monitor.releaseEvent(0x4);
    EXPECT_EQ(monitor.newEvent(), 0x4u); // the search wraps from bit 31 to bit 2
    EXPECT_THROW(monitor.newEvent(), std::runtime_error);
}

TEST(EventMonitorTest, SearchStartsAtTheLastHandedOutBit)
{
    EventMonitor monitor;
    EXPECT_EQ(monitor.newEvent(), 0x1u);
    EXPECT_EQ(monitor.newEvent(), 0x2u);
    EXPECT_EQ(monitor.newEvent(), 0x4u);
    // Bit 0 is free again, but the search goes on upwards from 0x4, which is still taken, and
    // finds 0x8. A released bit is therefore not reused at once unless it was the last one handed
    // out.
    monitor.releaseEvent(0x1);
    EXPECT_EQ(monitor.newEvent(), 0x8u);
    monitor.releaseEvent(0x8);
    EXPECT_EQ(monitor.newEvent(), 0x8u); // the last handed-out bit itself is the first candidate
}

TEST(EventMonitorTest, ReleasingAFreeBitIsReportedAndKeepsItFree)
{
    testsupport::TraceCapture trace;
    EventMonitor monitor;
    // The bit was never reserved. The call only warns, and the next request still gets the first
    // bit.
    monitor.releaseEvent(0x10);
    EXPECT_TRUE(trace.contains("Warning\treleaseEvent: event bits 0x00000010 were not reserved."));
    EXPECT_EQ(monitor.newEvent(), 0x1u);
}

TEST(EventMonitorTest, WaitConsumesOnlyItsOwnBits)
{
    EventMonitor monitor;
    monitor.signal(0x1);
    EXPECT_EQ(monitor.wait(0x3), 0x1u);
    // A zero time-out with all bits in the mask polls for what is left and empties it; 0 means
    // that nothing was pending.
    EXPECT_EQ(monitor.wait(milliseconds(0), 0xFFFFFFFF), 0u);

    monitor.signal(0x3);
    // Both bits are pending but only 0x2 is asked for, so 0x1 must remain for the next call.
    EXPECT_EQ(monitor.wait(0x2), 0x2u);
    EXPECT_EQ(monitor.wait(milliseconds(0), 0xFFFFFFFF), 0x1u);

    monitor.signal(0x5);
    EXPECT_EQ(monitor.wait(seconds(10), 0xF), 0x5u); // signalled already: no sleep
    monitor.signal(0x6);
    monitor.reset();
    EXPECT_EQ(monitor.wait(milliseconds(0), 0xFFFFFFFF), 0u);
}

TEST(EventMonitorTest, WaitsThatDoNotSleep)
{
    testsupport::TraceCapture trace;
    EventMonitor monitor;
    const auto begin = SteadyClock::now();
    EXPECT_EQ(monitor.wait(milliseconds(0), 0x1), 0u);
    EXPECT_EQ(monitor.wait(milliseconds(-5), 0x1), 0u);
    EXPECT_EQ(monitor.wait(time_duration(boost::date_time::not_a_date_time), 0x1), 0u);
    EXPECT_EQ(monitor.wait(time_duration(boost::date_time::neg_infin), 0x1), 0u);
    // A bit is pending from here on, so the empty-mask waits return 0 because of their mask and
    // not for lack of a signal.
    monitor.signal(0x1);
    // An empty mask is answered at once, also by the untimed wait.
    EXPECT_EQ(monitor.wait(0), 0u);
    EXPECT_EQ(monitor.wait(seconds(10), 0), 0u);
    // The limit is well below the 10 s time-out of the last wait, so it fails if that call slept.
    EXPECT_LT(SteadyClock::now() - begin, std::chrono::seconds(5));
    EXPECT_TRUE(trace.contains("Warning\twait: empty event mask"));
    EXPECT_EQ(monitor.wait(milliseconds(0), 0x1), 0x1u); // still pending
}

TEST(EventMonitorTest, TimedWaitTimesOut)
{
    EventMonitor monitor;
    const auto begin = SteadyClock::now();
    EXPECT_EQ(monitor.wait(milliseconds(50), 0x1), 0u);
    EXPECT_GE(SteadyClock::now() - begin, std::chrono::milliseconds(50));
}

TEST(EventMonitorTest, SignalWakesWaitersOnOtherThreads)
{
    EventMonitor monitor;
    std::atomic<Mask> first{0};
    std::atomic<Mask> second{0};
    // Whether the thread waits before or after the signal is left open on purpose: a pending bit
    // must not be lost in either order.
    std::thread untimed([&] { first = monitor.wait(0x1); });
    std::thread timed([&] { second = monitor.wait(seconds(30), 0x2); });

    const auto begin = SteadyClock::now();
    monitor.signal(0x2);
    monitor.signal(0x1);
    untimed.join();
    timed.join();
    EXPECT_EQ(first.load(), 0x1u);
    EXPECT_EQ(second.load(), 0x2u);
    // The limit is below the 30 s time-out, which shows that the timed waiter was woken and did
    // not just run out.
    EXPECT_LT(SteadyClock::now() - begin, std::chrono::seconds(10));
}

TEST(EventMonitorTest, OtherBitsDoNotStretchTheTimeOut)
{
    EventMonitor monitor;
    std::atomic<bool> done{false};
    // Signals a bit the main thread does not wait for, about every 5 ms. If each wake-up restarted
    // the 200 ms time-out, the wait below would last until this thread gives up after 20 s and
    // miss the 10 s limit.
    std::thread noise([&] {
        const auto giveUp = SteadyClock::now() + std::chrono::seconds(20);
        while (!done && SteadyClock::now() < giveUp) {
            monitor.signal(0x2);
            monitor.wait(milliseconds(5), 0x4); // pace the noise
        }
    });
    const auto begin = SteadyClock::now();
    const Mask result = monitor.wait(milliseconds(200), 0x1);
    const auto took = SteadyClock::now() - begin;
    // The flag must be set before the join, or the join would last until the noise thread gives up
    // by itself.
    done = true;
    noise.join();
    EXPECT_EQ(result, 0u);
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(10));
}

// The callback gets nothing but the mask, so it reaches the test through these globals.
Mask g_again = 0;
int g_callbackCalls = 0;
EventMonitor* g_monitor = nullptr;

void recordAgain(Mask again)
{
    ++g_callbackCalls;
    g_again = again;
    // Runs outside the monitor's lock, so it may use the monitor.
    g_monitor->reset();
}

TEST(EventMonitorTest, CallbackReceivesBitsSignalledAgain)
{
    EventMonitor monitor;
    g_monitor = &monitor;
    g_callbackCalls = 0;
    monitor.signal(0x1, recordAgain);
    EXPECT_EQ(g_callbackCalls, 0);
    // Bit 0x1 is still pending from the first call and 0x2 is new, so the callback runs once and
    // gets only 0x1.
    monitor.signal(0x3, recordAgain);
    EXPECT_EQ(g_callbackCalls, 1);
    EXPECT_EQ(g_again, 0x1u);
    EXPECT_EQ(monitor.wait(milliseconds(0), 0xFFFFFFFF), 0u); // the callback's reset
    // The monitor is local to this test, so the global pointer must not outlive it.
    g_monitor = nullptr;
}

} // namespace

// A set of 32 event bits under one mutex and one condition variable, through
// which the library's threads wake each other.
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <condition_variable>
#include <mutex>

namespace vard::research {

// A thread reserves a bit with newEvent(), other threads set bits with
// signal(), and a waiter sleeps in wait() until one of the bits it names is
// set, then consumes those bits. Several threads can wait on one monitor for
// different bits. Waits measure their time-outs on a steady clock, so setting
// the host clock does not stretch or cut them. The monitor must outlive every
// thread that waits on it.
class EventMonitor
{
public:
    using Mask = UINT32;
    // Receives the bits of a signal that were still pending from before.
    using Callback = void (*)(Mask);

    EventMonitor();
    EventMonitor(const EventMonitor&) = delete;
    EventMonitor& operator=(const EventMonitor&) = delete;
    ~EventMonitor();

    // Reserves one free bit, searching cyclically from the bit handed out
    // last. Throws std::runtime_error "Number of events exceeded!" when all 32
    // bits are reserved.
    Mask newEvent();
    // Returns bits to the free set.
    void releaseEvent(Mask event);

    // Sets `events` and wakes all waiters. A callback, when given, is called
    // with the bits that were signalled again before anybody consumed them;
    // it runs after the monitor's lock is released, so it may use the monitor.
    void signal(Mask events, Callback callback = nullptr);

    // Blocks until a bit of `eventMask` is signalled; returns those bits and
    // consumes them. Bits outside the mask stay signalled. An empty mask
    // returns 0 at once.
    Mask wait(Mask eventMask);
    // As above, but returns 0 when `timeout` passes first, counted from the
    // call: wake-ups for other bits do not extend it. A time-out of zero or
    // less (or unset) only takes what is signalled already; +infinity waits
    // without limit.
    Mask wait(const time_duration& timeout, Mask eventMask);

    // Clears all signalled bits; reservations stay.
    void reset();

private:
    Mask consume(Mask eventMask);

    std::mutex m_mutex;
    std::condition_variable m_condition;
    Mask m_signalled = 0;
    Mask m_lastEvent = 0;
    Mask m_availableEvents = 0xFFFFFFFFu;
};

} // namespace vard::research

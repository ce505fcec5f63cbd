/*
 * Lets threads reserve event bits, set them and sleep until one they name is set. newEvent() and
 * releaseEvent() change the free set, signal() and the waits the signalled set; m_mutex guards
 * both, and neither set is checked against the other. A wait ends by taking its bits through
 * consume(), so when several threads wait for the same bit, one signal satisfies one of them.
 */
#include "research/runtime/EventMonitor.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <chrono>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.3.0";

// Longer time-outs are waits without limit; keeps the deadline arithmetic of
// the steady clock (nanoseconds in 64 bits) from overflowing.
const time_duration kLongestTimedWait = boost::posix_time::hours(24 * 365 * 100);
} // namespace

EventMonitor::EventMonitor() = default;

EventMonitor::~EventMonitor() = default;

EventMonitor::Mask EventMonitor::newEvent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_availableEvents == 0) {
        throw std::runtime_error("Number of events exceeded!");
    }
    // The search starts at the last bit itself, so one released right after it was handed out is
    // handed out again. The initial 0 shifts to 0 and wraps to 1, the first event; 0x80000000
    // wraps the same way.
    Mask candidate = m_lastEvent;
    while ((candidate & m_availableEvents) == 0) {
        candidate <<= 1;
        if (candidate == 0) {
            candidate = 1;
        }
    }
    m_availableEvents &= ~candidate;
    m_lastEvent = candidate;
    return candidate;
}

void EventMonitor::releaseEvent(Mask event)
{
    Mask alreadyFree = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        alreadyFree = event & m_availableEvents;
        m_availableEvents |= event;
    }
    if (alreadyFree != 0) {
        VARD_TRACE(TLWarning) << "releaseEvent: event bits " << hex(alreadyFree, 8, true)
                              << " were not reserved." << std::endl;
    }
}

void EventMonitor::signal(Mask events, Callback callback)
{
    Mask again = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Must be read before the OR: with 0x2 pending, signal(0x6) gives again = 0x2.
        again = events & m_signalled;
        m_signalled |= events;
        if (m_signalled != 0) {
            // Under the lock: a woken waiter may destroy the monitor as soon as
            // it has the lock again.
            m_condition.notify_all();
        }
    }
    if (callback != nullptr && again != 0) {
        callback(again);
    }
}

// The caller must hold m_mutex; std::mutex is not recursive, so locking it here would deadlock.
EventMonitor::Mask EventMonitor::consume(Mask eventMask)
{
    const Mask result = m_signalled & eventMask;
    m_signalled &= ~eventMask;
    return result;
}

EventMonitor::Mask EventMonitor::wait(Mask eventMask)
{
    if (eventMask == 0) {
        VARD_TRACE(TLWarning) << "wait: empty event mask, returning at once." << std::endl;
        return 0;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [&] { return (m_signalled & eventMask) != 0; });
    return consume(eventMask);
}

EventMonitor::Mask EventMonitor::wait(const time_duration& timeout, Mask eventMask)
{
    if (eventMask == 0) {
        VARD_TRACE(TLWarning) << "wait: empty event mask, returning at once." << std::endl;
        return 0;
    }
    // Comes before the lock because wait(eventMask) takes the mutex itself.
    if (timeout.is_pos_infinity() || (!timeout.is_special() && timeout > kLongestTimedWait)) {
        return wait(eventMask);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if ((m_signalled & eventMask) != 0) {
        return consume(eventMask);
    }
    if (timeout.is_special() || timeout <= time_duration(0, 0, 0)) {
        return 0;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(timeout.total_microseconds());
    // Yields the predicate's final value, so a bit set just as the deadline passes is still
    // consumed.
    if (!m_condition.wait_until(lock, deadline, [&] { return (m_signalled & eventMask) != 0; })) {
        return 0;
    }
    return consume(eventMask);
}

void EventMonitor::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = 0;
}

} // namespace vard::research

/*
 * Compares the elapsed time of the base stop-watch with m_timeout. That starts at 0, so before
 * start() the timer normally reads as elapsed.
 */
#include "research/runtime/TimerTimeout.hpp"

namespace vard::research {

void TimerTimeout::start(UINT32 seconds)
{
    start(boost::posix_time::seconds(static_cast<long>(seconds)));
}

void TimerTimeout::start(const time_duration& timeout)
{
    m_timeout = timeout;
    restart();
}

void TimerTimeout::reset()
{
    restart();
}

bool TimerTimeout::isElapsed() const
{
    return elapsedDuration() >= m_timeout;
}

time_duration TimerTimeout::remainingDuration() const
{
    const time_duration left = m_timeout - elapsedDuration();
    // Clamped, so an overdue timer does not report a negative wait.
    return left.is_negative() ? boost::posix_time::seconds(0) : left;
}

INT64 TimerTimeout::remainingMilliseconds() const
{
    return remainingDuration().total_milliseconds();
}

double TimerTimeout::progress() const
{
    // One reading of the clock, so the check and the ratio agree.
    const time_duration elapsed = elapsedDuration();
    // The 1 ms floor also keeps a zero time-out out of the divisor. At 3 s of 4 s the ratio is
    // 0.75.
    if (elapsed >= m_timeout || m_timeout <= boost::posix_time::milliseconds(1)) {
        return 1.0;
    }
    return static_cast<double>(elapsed.total_microseconds()) / static_cast<double>(m_timeout.total_microseconds());
}

} // namespace vard::research

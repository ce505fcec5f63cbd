/*
 * Measures the time from m_start to the present reading of now(). The const readings all go
 * through elapsedDuration(), while the two SinceLastCall methods also move m_start and so shorten
 * every later reading.
 */
#include "research/runtime/Timer.hpp"

#include <utility>

namespace vard::research {

Timer::Timer() : Timer(UtcClock{}) {}

Timer::Timer(UtcClock clock) : m_clock(std::move(clock))
{
    // Set in the body because m_start is declared before m_clock, which now() needs constructed.
    m_start = now();
}

Timer::~Timer() = default;

ptime Timer::now() const
{
    return m_clock ? m_clock() : universalTime();
}

void Timer::restart()
{
    m_start = now();
}

double Timer::elapsed() const
{
    return static_cast<double>(elapsedMicroseconds()) / 1000000.0;
}

time_duration Timer::elapsedDuration() const
{
    return now() - m_start;
}

INT64 Timer::elapsedMilliseconds() const
{
    return elapsedDuration().total_milliseconds();
}

INT64 Timer::elapsedMicroseconds() const
{
    return elapsedDuration().total_microseconds();
}

INT32 Timer::elapsedMillisecondsSinceLastCall()
{
    const ptime t = now();
    const INT64 ms = (t - m_start).total_milliseconds();
    m_start = t;
    return static_cast<INT32>(ms);
}

INT32 Timer::elapsedMicrosecondsSinceLastCall()
{
    const ptime t = now();
    const INT64 us = (t - m_start).total_microseconds();
    m_start = t;
    // A signed 32-bit count of microseconds lasts about 35 minutes.
    return static_cast<INT32>(us);
}

} // namespace vard::research

// A stop-watch on the host's UTC clock.
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <functional>

namespace vard::research {

// A source of UTC time. Library code that measures time takes one so that
// tests can drive the time by hand; an empty function stands for
// universalTime().
using UtcClock = std::function<ptime()>;

// Started at construction; follows the clock it reads, so readings jump (and
// can turn negative) when the host clock is set.
class Timer
{
public:
    Timer();
    explicit Timer(UtcClock clock);
    Timer(const Timer&) = default;
    Timer& operator=(const Timer&) = default;
    virtual ~Timer();

    void restart();

    // Seconds since the start: whole microseconds / 1e6.
    double elapsed() const;
    time_duration elapsedDuration() const;
    // Whole milliseconds, truncated toward zero.
    INT64 elapsedMilliseconds() const;
    INT64 elapsedMicroseconds() const;

    // The elapsed time (low 32 bits), then a restart. The clock is read once,
    // so consecutive calls lose no time between them.
    INT32 elapsedMillisecondsSinceLastCall();
    INT32 elapsedMicrosecondsSinceLastCall();

    const ptime& getStartTime() const { return m_start; }

protected:
    // The current time of this timer's clock.
    ptime now() const;

private:
    ptime m_start;
    UtcClock m_clock;
};

} // namespace vard::research

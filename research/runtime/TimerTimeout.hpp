// A stop-watch with a time-out: how long is left and how far it has come.
#pragma once

#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"

namespace vard::research {

class TimerTimeout : public Timer
{
public:
    TimerTimeout() = default;
    explicit TimerTimeout(UtcClock clock) : Timer(std::move(clock)) {}
    ~TimerTimeout() override = default;

    void start(UINT32 seconds);
    // Sets the time-out and restarts the stop-watch.
    void start(const time_duration& timeout);
    // Restarts the stop-watch, keeping the time-out.
    void reset();

    bool isElapsed() const;
    // Time-out minus elapsed time; 0 once it has elapsed.
    time_duration remainingDuration() const;
    INT64 remainingMilliseconds() const;
    // Elapsed over time-out while running with a time-out above 1 ms;
    // 1.0 otherwise.
    double progress() const;

    const time_duration& getTimeout() const { return m_timeout; }

private:
    time_duration m_timeout = boost::posix_time::seconds(0);
};

} // namespace vard::research

// Averages how long a repeated piece of work takes, over a fixed window of
// runs: begin() before the work, end() after it. The average is a block
// average: it changes once per completed window, whose samples the next
// window then overwrites. Used on one thread at a time.
#pragma once

#include "research/runtime/Timer.hpp"

#include <QString>

#include <cstdint>
#include <vector>

namespace vard::research {

class AvgTimer
{
public:
    AvgTimer();
    // A window of `windowSize` samples; with 0 or less there is no window to
    // complete: end() is then always false and the average stays 0.
    AvgTimer(const QString& name, int windowSize, UtcClock clock = {});

    void begin();
    // True when this run completed a window and a new average is available.
    bool end();
    // Microseconds; 0 before the first complete window.
    unsigned int getLastAverage() const { return m_lastAverage; }
    const QString& getName() const { return m_name; }

private:
    Timer m_timer;
    std::vector<std::uint32_t> m_samples;
    unsigned int m_next = 0;
    unsigned int m_lastAverage = 0;
    QString m_name;
};

} // namespace vard::research

/*
 * Collects elapsed times in a buffer of fixed size and turns each full buffer into one average, so
 * begin() has to restart the timer before end() reads it.
 */
#include "common/AvgTimer.hpp"

namespace vard::research {

AvgTimer::AvgTimer() : AvgTimer(QStringLiteral("Unnamed timer"), 10) {}

AvgTimer::AvgTimer(const QString& name, int windowSize, UtcClock clock)
    : m_timer(std::move(clock)),
      m_samples(windowSize > 0 ? static_cast<std::size_t>(windowSize) : 0U, 0U),
      m_name(name)
{
}

void AvgTimer::begin()
{
    m_timer.restart();
}

bool AvgTimer::end()
{
    const auto elapsed = static_cast<std::uint32_t>(m_timer.elapsedMicroseconds());
    if (m_samples.empty()) {
        return false;
    }
    m_samples[m_next] = elapsed;
    ++m_next;
    if (m_next < m_samples.size()) {
        return false;
    }
    std::uint32_t sum = 0;
    for (std::uint32_t sample : m_samples) {
        sum += sample;
    }
    // Integer division drops the fraction: samples 10, 11 and 11 sum to 32 and give 10.
    m_lastAverage = sum / static_cast<std::uint32_t>(m_samples.size());
    m_next = 0;
    return true;
}

} // namespace vard::research

// Maps the readings of a device's own clock onto the host's UTC time line.
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Timer.hpp"
#include "research/runtime/Types.hpp"

#include <string>

namespace vard::research {

// Keeps one estimate of the host UTC time at which the device clock read zero
// (the offset). Each sample moves the estimate by the fraction `gain` of its
// deviation, so network and scheduling jitter do not move the time stamps; a
// sample that deviates by more than the maximum deviation (a device clock that
// wrapped or restarted, a host clock that was set) re-seeds the estimate.
// Not locked: a filter belongs to the one thread that feeds and reads it.
class TimeOffsetFilter
{
public:
    explicit TimeOffsetFilter(double gain, UINT16 maximumDeviationMs = 1000);
    // As above, reading the host time from `clock` (empty: universalTime()).
    TimeOffsetFilter(double gain, UINT16 maximumDeviationMs, UtcClock clock);

    // Feeds one sample: `deviceTime` read at the moment of the call. `name`
    // prefixes the trace lines. A device time that is not a finite duration
    // (unset, infinite) carries no offset and is ignored.
    void update(const time_duration& deviceTime, const std::string& name);

    // The host UTC time of a device clock reading; initialises the filter from
    // the current host time when no sample came yet. An unset device time
    // gives an unset time and initialises nothing.
    ptime getEquivalentUTC(const time_duration& deviceTime);

    double getGain() const { return m_gain; }
    UINT16 getMaximumDeviationMs() const { return m_maximumDeviationMs; }
    // Unset until the first sample.
    const ptime& getOffset() const { return m_offset; }
    bool isInitialized() const { return !m_offset.is_not_a_date_time(); }

private:
    ptime now() const;

    double m_gain;
    UINT16 m_maximumDeviationMs;
    ptime m_offset; // host UTC at device time zero
    UtcClock m_clock;
};

} // namespace vard::research

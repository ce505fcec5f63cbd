#include "research/runtime/TimeOffsetFilter.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.4.0";

// Bound of one correction step. Reached only with a nonsensical gain from a
// configuration; keeps the offset arithmetic inside the range of ptime.
constexpr INT64 kMaxCorrectionUs = INT64{1} << 40; // about 12.7 days
} // namespace

TimeOffsetFilter::TimeOffsetFilter(double gain, UINT16 maximumDeviationMs)
    : TimeOffsetFilter(gain, maximumDeviationMs, UtcClock{})
{
}

TimeOffsetFilter::TimeOffsetFilter(double gain, UINT16 maximumDeviationMs, UtcClock clock)
    : m_gain(gain), m_maximumDeviationMs(maximumDeviationMs), m_clock(std::move(clock))
{
}

ptime TimeOffsetFilter::now() const
{
    return m_clock ? m_clock() : universalTime();
}

void TimeOffsetFilter::update(const time_duration& deviceTime, const std::string& name)
{
    if (deviceTime.is_special()) {
        VARD_TRACE(TLDebug) << name << ": Ignoring a device time that is not set." << std::endl;
        return;
    }
    const ptime sample = now() - deviceTime;

    if (m_offset.is_not_a_date_time()) {
        VARD_TRACE(TLDebug) << name << ": Initializing time offset filter." << std::endl;
        m_offset = sample;
        return;
    }

    const time_duration difference = sample - m_offset;
    const INT64 differenceMs = difference.total_milliseconds(); // truncated toward zero
    if ((differenceMs < 0 ? -differenceMs : differenceMs) <= m_maximumDeviationMs) {
        // Truncated toward zero: a correction below one microsecond changes nothing.
        INT64 correction =
            detail::truncateInto<INT64>(static_cast<double>(difference.total_microseconds()) * m_gain);
        correction = std::clamp(correction, -kMaxCorrectionUs, kMaxCorrectionUs);
        m_offset += boost::posix_time::microseconds(correction);
    } else {
        VARD_TRACE(TLWarning) << name << ": Offset filter deviation too high: " << differenceMs
                              << " ms. Resetting filter. (Timer overflow or NTP time set?)" << std::endl;
        m_offset = sample;
    }
}

ptime TimeOffsetFilter::getEquivalentUTC(const time_duration& deviceTime)
{
    if (deviceTime.is_special()) {
        return m_offset + deviceTime; // unset in, unset out; no offset to learn from it
    }
    if (m_offset.is_not_a_date_time()) {
        VARD_TRACE(TLDebug) << "Trying to calculate equivalent UTC time stamp while filter is not "
                               "initialized yet. Initializing filter now."
                            << std::endl;
        m_offset = now() - deviceTime;
    }
    return m_offset + deviceTime;
}

} // namespace vard::research

/*
 * Converts between seconds in a float and boost time durations, and lets a duration act as a time
 * parameter. ParamTimeDuration keeps a float copy of its duration for the ParamTime base to read,
 * check and print. After a successful read the float is carried into the duration; before checking
 * or printing the float is refreshed from it, so the duration is the value that counts.
 */
#include "research/config/ParamTime.hpp"

#include "research/runtime/MathUtil.hpp"

#include <cmath>
#include <istream>
#include <ostream>

namespace vard::research {

namespace pt = boost::posix_time;

// --- ParamTime ----------------------------------------------------------------

ParamTime::ParamTime(unsigned int flags, const std::string& name, float& value, float min, float max)
    : ParamFloatT(flags, name, value, min, max)
{
}

ParamTime::ParamTime(const std::string& name, float& value, const std::string& description,
                     const std::string& defaultValue, int accessLevel, const std::string& groupName, float min,
                     float max)
    : ParamFloatT(name, value, description, defaultValue, accessLevel, groupName, min, max)
{
}

ParamTime::ParamTime(float& value, float min, float max) : ParamFloatT(value, min, max) {}

ParamTime::~ParamTime() = default;

ParamTime::operator pt::time_duration() const
{
    return float_to_time_duration(getValue());
}

pt::time_duration ParamTime::float_to_time_duration(float x)
{
    if (isNaN(x)) {
        return pt::time_duration(pt::not_a_date_time);
    }
    // Far inside the microsecond count's 64 bits; beyond it is "for ever".
    constexpr float kLimit = 9.0e12f;
    // 9.0e12 seconds are 9.0e18 microseconds, while a signed 64-bit count ends near 9.22e18.
    // Infinity passes this test as well, so the cast to INT64 below sees finite values within
    // range.
    if (x >= kLimit) {
        return pt::time_duration(pt::pos_infin);
    }
    if (x <= -kLimit) {
        return pt::time_duration(pt::neg_infin);
    }
    // Whole seconds are split off first because a float has 24 significant bits: 1000.5 splits
    // exactly into 1000 s and 500000 us, but 1000.5 times a million would round to 1000499968.
    // floor() keeps the fraction from being negative: -1.25 becomes -2 s plus 750000 us.
    const INT64 s = static_cast<INT64>(std::floor(x));
    const float f = x - static_cast<float>(s);
    const float micro = f * 1000000.0f;
    const long u = round<long>(micro);
    return pt::seconds(s) + pt::microseconds(u);
}

float ParamTime::time_duration_to_float(const pt::time_duration& d)
{
    if (d.is_not_a_date_time()) {
        return NaN;
    }
    if (d.is_pos_infinity()) {
        return std::numeric_limits<float>::infinity();
    }
    if (d.is_neg_infinity()) {
        return -std::numeric_limits<float>::infinity();
    }
    // The special values are handled above because they have no meaningful microsecond count. The
    // float holds each whole count exactly up to 16777216, about 16.8 s; longer durations lose
    // their last digits.
    const INT64 micro = d.total_microseconds();
    return static_cast<float>(micro) * 1e-6f;
}

// --- ParamTimeDuration --------------------------------------------------------

ParamTimeDuration::ParamTimeDuration(const std::string& name, pt::time_duration& value,
                                     const std::string& description, const std::string& defaultValue,
                                     int accessLevel, const std::string& groupName)
    : DurationSeconds(),
      ParamTime(name, m_seconds, description, defaultValue, accessLevel, groupName, 0.0f,
                std::numeric_limits<float>::infinity()),
      m_duration(value)
{
    // While the base constructors run, virtual calls reach ParamTime's versions and not the
    // overrides here, so the duration has to be brought in line with the seconds at this point.
    if (defaultValue.empty()) {
        refreshSeconds();
    } else {
        m_duration = float_to_time_duration(m_seconds);
    }
}

ParamTimeDuration::~ParamTimeDuration() = default;

void ParamTimeDuration::refreshSeconds() const
{
    m_seconds = time_duration_to_float(m_duration);
}

bool ParamTimeDuration::setByString(const std::string& text)
{
    if (!ParamTime::setByString(text)) {
        return false;
    }
    // m_seconds is the float the base has just written; a refused text returns above and leaves
    // the duration alone.
    m_duration = float_to_time_duration(m_seconds);
    return true;
}

bool ParamTimeDuration::validate() const
{
    refreshSeconds();
    return ParamTime::validate();
}

std::istream& ParamTimeDuration::operator>>(std::istream& is)
{
    // A failed read leaves the duration as it is, also when it was changed
    // directly since the seconds were last taken from it.
    if (!ParamTime::operator>>(is).fail()) {
        m_duration = float_to_time_duration(m_seconds);
    }
    return is;
}

std::ostream& ParamTimeDuration::operator<<(std::ostream& os) const
{
    refreshSeconds();
    return ParamTime::operator<<(os);
}

std::string ParamTimeDuration::get(int width, int precision) const
{
    refreshSeconds();
    return ParamFloat::get(width, precision);
}

} // namespace vard::research

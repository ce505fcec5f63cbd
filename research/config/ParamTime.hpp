// Times as parameters: ParamTime is a float of seconds read and written with
// the time units ("50 ms", "1.5s"), never negative; ParamTimeDuration is the
// same bound to a time duration. The conversions between float seconds and
// durations are also used directly by devices.
#pragma once

#include "research/config/ParamFloat.hpp"
#include "research/runtime/UnitMap.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <limits>
#include <string>

namespace vard::research {

class ParamTime : public ParamFloatT<Param::Time, units::TimeUnitMap>
{
public:
    ParamTime(unsigned int flags, const std::string& name, float& value, float min = 0.0f,
              float max = std::numeric_limits<float>::infinity());
    ParamTime(const std::string& name, float& value, const std::string& description, const std::string& defaultValue,
              int accessLevel = Maintainer, const std::string& groupName = "", float min = 0.0f,
              float max = std::numeric_limits<float>::infinity());
    explicit ParamTime(float& value, float min = 0.0f, float max = std::numeric_limits<float>::infinity());
    ~ParamTime() override;

    operator boost::posix_time::time_duration() const;

    // Whole seconds plus the fraction rounded to microseconds; NaN gives
    // not_a_date_time, a value beyond the duration's range +/- infinity.
    static boost::posix_time::time_duration float_to_time_duration(float seconds);
    // The duration's microseconds in single precision; the special values
    // give NaN and +/- infinity.
    static float time_duration_to_float(const boost::posix_time::time_duration& duration);
};

namespace detail {
// The seconds a ParamTimeDuration's float part is bound to; a base of its
// own so that it exists before that part is built.
struct DurationSeconds
{
    mutable float m_seconds = 0.0f;
};
} // namespace detail

class ParamTimeDuration : private detail::DurationSeconds, public ParamTime
{
public:
    using value_type = boost::posix_time::time_duration;

    // Bounds 0 to infinity. With an empty default the duration is left as it is.
    ParamTimeDuration(const std::string& name, boost::posix_time::time_duration& value,
                      const std::string& description, const std::string& defaultValue, int accessLevel = Maintainer,
                      const std::string& groupName = "");
    ~ParamTimeDuration() override;

    bool setByString(const std::string& text) override;
    // Of the duration as it is now (it may have been changed directly).
    bool validate() const override;
    std::istream& operator>>(std::istream& is) override;
    std::ostream& operator<<(std::ostream& os) const override;

    using ParamFloat::get;
    std::string get(int width, int precision) const;

    boost::posix_time::time_duration getValue() const { return m_duration; }

private:
    void refreshSeconds() const;

    boost::posix_time::time_duration& m_duration;
};

} // namespace vard::research

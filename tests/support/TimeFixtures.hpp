// Time values for tests: a UTC time point from its fields, and the unset values.
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>

namespace testsupport {

inline const boost::posix_time::ptime kUnset(boost::posix_time::not_a_date_time);
inline const boost::posix_time::time_duration kUnsetDuration(boost::posix_time::not_a_date_time);

inline boost::posix_time::ptime at(int y, int mo, int d, int h, int mi, int s, long us = 0)
{
    namespace pt = boost::posix_time;
    return pt::ptime(boost::gregorian::date(static_cast<unsigned short>(y),
                                            static_cast<unsigned short>(mo),
                                            static_cast<unsigned short>(d)),
                     pt::hours(h) + pt::minutes(mi) + pt::seconds(s) + pt::microseconds(us));
}

} // namespace testsupport

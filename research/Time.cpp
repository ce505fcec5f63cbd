/*
 * Reads the clock through Boost, as UTC or local time, and keeps one UTC start stamp.
 */
#include "research/Time.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace vard::research {

namespace {
// Taken during static initialisation, not at the first startTime() call.
const ptime s_startTime = boost::posix_time::microsec_clock::universal_time();
}

ptime universalTime()
{
    return boost::posix_time::microsec_clock::universal_time();
}

ptime localTime()
{
    return boost::posix_time::microsec_clock::local_time();
}

ptime startTime()
{
    return s_startTime;
}

} // namespace vard::research

// A UTC clock that moves only when the test moves it, for code that takes a
// vard::research::UtcClock. Safe to read from other threads.
#pragma once

#include "research/runtime/Timer.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <mutex>

namespace testsupport {

class ManualClock
{
public:
    explicit ManualClock(boost::posix_time::ptime start = boost::posix_time::ptime(
                             boost::gregorian::date(2020, 1, 1), boost::posix_time::hours(12)))
        : m_now(start)
    {
    }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    boost::posix_time::ptime now() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void set(boost::posix_time::ptime t)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = t;
    }
    void advance(boost::posix_time::time_duration d)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += d;
    }
    // The clock function to hand to the code under test; this object must
    // outlive it.
    vard::research::UtcClock function() const
    {
        return [this] { return now(); };
    }

private:
    mutable std::mutex m_mutex;
    boost::posix_time::ptime m_now;
};

} // namespace testsupport

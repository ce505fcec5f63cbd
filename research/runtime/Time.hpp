// Host clock, waits, deadlines and the text forms of times and durations.
//
// Boost's own to_iso_string/to_iso_extended_string are found by argument-
// dependent lookup for ptime, date and time_duration arguments, so calls of the
// functions below are written qualified: vard::research::to_iso_string(t).
#pragma once

#include "research/runtime/Types.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <string>

namespace vard::research {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

class TraceOStream;

// The host clock's current UTC time, microsecond resolution.
ptime universalTime();
// The host clock's current local time, microsecond resolution.
ptime localTime();
// The process start time: taken during static initialisation and fixed from
// then on (also when another static initialiser asks for it first).
ptime startTime();

// An absolute deadline on the host's UTC clock: whole seconds and nanoseconds
// since 1970-01-01 00:00:00. Kept in place of the thread library's deprecated
// xtime; convert it for the wait that uses it.
struct Deadline
{
    INT64 sec = 0;
    INT32 nsec = 0;

    // Deadlines beyond a clock's range are clamped to that range, so a far
    // deadline waits "for ever" instead of wrapping into the past.
    std::chrono::system_clock::time_point toTimePoint() const;
    ptime toSystemTime() const; // the form of boost::system_time

    bool operator==(const Deadline&) const = default;
};

// Advance a deadline. A negative duration moves it back with a proper borrow;
// +infinity gives the farthest deadline, -infinity the earliest, and an unset
// duration leaves it unchanged.
Deadline& operator+=(Deadline& x, const time_duration& d);
// `duration` is in seconds and must not be negative.
Deadline& operator+=(Deadline& x, float duration);

// The current UTC time as a deadline, plus `d`.
Deadline timeOut(const time_duration& d);

// Blocks until universalTime() + d; a deadline in the past (or an unset or
// negative-infinite duration) returns at once.
void sleep(const time_duration& d);

time_duration abs(const time_duration& d);

// a - b for device clocks that count microseconds in 32 bits: a result of less
// than a second across the wrap is taken forward. Unset in, unset out.
time_duration diff_unwrap(const time_duration& a, const time_duration& b);

// YYYYMMDD, "<not_a_date>" for an unset date.
std::string to_iso_string(const boost::gregorian::date& d);
// YYYYMMDDTHHMMSS[.ffffff], "<not_a_date_time>" for an unset time.
std::string to_iso_string(const ptime& t);
// [-]HHMMSS[.ffffff]; "not-a-date-time", "+infinity", "-infinity".
std::string to_iso_string(const time_duration& d);
// YYYY-MM-DD, "<not_a_date>" for an unset date.
std::string to_iso_extended_string(const boost::gregorian::date& d);
// YYYY-MM-DDTHH:MM:SS[.ffffff], "<not_a_date_time>" for an unset time.
std::string to_iso_extended_string(const ptime& t);
// HH:MM:SS.ffffff with at most `precision` fraction digits (cut, not rounded)
// and, unless `separator` is 0 or ':', `separator` between the fields.
std::string to_custom_string(const time_duration& d, UINT16 precision, char separator);

// Parses YYYYMMDDTHHMMSS.fff (fraction to whole milliseconds). A text of 16
// characters or fewer gives 1999-01-01 00:00:00; a field out of range traces an
// Error and gives an unset time; a day the month does not have throws the date
// library's bad_day_of_month.
ptime from_iso_string(std::string text);

// The date-time library's default stream form of `t`.
TraceOStream& operator<<(TraceOStream& os, const ptime& t);

} // namespace vard::research

/*
 * Reads the host clock, does arithmetic on deadlines, and turns times into text and back. Deadline
 * changes by finite amounts go through advance(), which keeps nsec in [0, 1e9) and saturates the
 * seconds; timeOut() adds a duration to the current time this way, and sleep() waits for the
 * result. The ISO forms of dates and time points share dateText() and timeText(), which deal with
 * special values before they touch calendar fields. The only shared state is a few constants, set
 * once and then only read.
 */
#include "research/runtime/Time.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <thread>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "";

constexpr INT64 kNanosecondsPerSecond = 1000000000;

// A function-local static, so a static initialiser of another file that asks
// for the start time before this file's statics are set still gets it.
const ptime& processStartTime()
{
    static const ptime s_startTime = boost::posix_time::microsec_clock::universal_time();
    return s_startTime;
}

// Takes the start time during static initialisation even when nobody asks for
// it before main runs.
[[maybe_unused]] const bool s_startTimeTaken = (processStartTime(), true);

const ptime& unixEpoch()
{
    static const ptime s_epoch(boost::gregorian::date(1970, 1, 1));
    return s_epoch;
}

INT64 saturatingAdd(INT64 a, INT64 b)
{
    INT64 sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        // A sum can only overflow when both operands have the same sign, so the sign of b alone
        // tells which limit was passed.
        return b > 0 ? std::numeric_limits<INT64>::max() : std::numeric_limits<INT64>::min();
    }
    return sum;
}

// Adds whole seconds and nanoseconds (either sign) and brings the nanoseconds
// back into [0, 1e9).
void advance(Deadline& x, INT64 sec, INT64 nsec)
{
    const INT64 total = static_cast<INT64>(x.nsec) + nsec;
    // Floor division makes a negative total borrow a second: nsec 200000000 plus -500000000 gives
    // a total of -300000000, a carry of -1 and an nsec of 700000000.
    const INT64 carry = floorDiv(total, kNanosecondsPerSecond);
    x.nsec = static_cast<INT32>(total - carry * kNanosecondsPerSecond);
    x.sec = saturatingAdd(saturatingAdd(x.sec, sec), carry);
}

// `format` must take exactly three ints, in the order year, month, day.
std::string dateText(const boost::gregorian::date& d, const char* format)
{
    // Tested before is_special(), which is true for an unset date as well.
    if (d.is_not_a_date()) {
        return "<not_a_date>";
    }
    if (d.is_special()) {
        return d.is_pos_infinity() ? "+infinity" : "-infinity";
    }
    const boost::gregorian::date::ymd_type ymd = d.year_month_day();
    char buf[32];
    std::snprintf(buf, sizeof(buf), format, static_cast<int>(ymd.year), static_cast<int>(ymd.month),
                  static_cast<int>(ymd.day));
    return buf;
}

// The shared frame of both ISO forms of a time point: special values, the
// date extraction and its failures.
template <class DateForm, class TimeForm>
std::string timeText(const ptime& t, DateForm dateForm, TimeForm timeForm)
{
    if (t.is_not_a_date_time()) {
        return "<not_a_date_time>";
    }
    if (t.is_special()) {
        return t.is_pos_infinity() ? "+infinity" : "-infinity";
    }
    try {
        const boost::gregorian::date d = t.date();
        // A special date has no time of day, so its text stands alone without the 'T'.
        if (d.is_special()) {
            return dateForm(d);
        }
        std::string text = dateForm(d);
        text += 'T';
        text += timeForm(t.time_of_day());
        return text;
    } catch (const boost::gregorian::bad_year& e) {
        VARD_TRACE(TLWarning) << "Caught bad_year exception while converting a ptime: " << e.what()
                              << std::endl;
        return e.what();
    } catch (const std::out_of_range& e) {
        VARD_TRACE(TLWarning) << "Caught std::out_of_range exception while converting a ptime: "
                              << e.what() << std::endl;
        return e.what();
    }
}

INT16 decimalField(const std::string& text, std::size_t pos, std::size_t len)
{
    // substr throws when pos lies beyond the end, so the caller checks the length first. A field
    // that does not start with a number reads as 0.
    const std::string field = text.substr(pos, len);
    // At most four characters, so the value always fits.
    return static_cast<INT16>(std::strtol(field.c_str(), nullptr, 10));
}

} // namespace

ptime universalTime()
{
    // One clock read and no calendar conversion: the same time as the
    // clock's universal_time(), at a fraction of its cost on hot paths that
    // stamp every message.
    static const ptime kUnixEpoch(boost::gregorian::date(1970, 1, 1));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut to whole microseconds: 5 s and 1999 ns give 5000001.
    return kUnixEpoch + boost::posix_time::microseconds(static_cast<INT64>(now.tv_sec) * 1000000 +
                                                        static_cast<INT64>(now.tv_nsec) / 1000);
}

ptime localTime()
{
    return boost::posix_time::microsec_clock::local_time();
}

ptime startTime()
{
    return processStartTime();
}

std::chrono::system_clock::time_point Deadline::toTimePoint() const
{
    using Clock = std::chrono::system_clock;
    // One second of margin, so the nanoseconds cannot overflow the clock's
    // duration at the edge.
    constexpr INT64 maxSec =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
    constexpr INT64 minSec =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count() + 1;
    // With a clock that counts nanoseconds in 64 bits, maxSec is 9223372035. The test comes before
    // the conversion below because multiplying a larger sec up to nanoseconds would overflow.
    if (sec > maxSec) {
        return Clock::time_point::max();
    }
    if (sec < minSec) {
        return Clock::time_point::min();
    }
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

ptime Deadline::toSystemTime() const
{
    static const ptime s_max(boost::posix_time::max_date_time);
    static const ptime s_min(boost::posix_time::min_date_time);
    // The second of margin at either end leaves room for the sub-second part added below, so the
    // sum stays inside the range of ptime.
    static const INT64 s_maxSec = (s_max - unixEpoch()).total_seconds() - 1;
    static const INT64 s_minSec = (s_min - unixEpoch()).total_seconds() + 1;
    if (sec > s_maxSec) {
        return s_max;
    }
    if (sec < s_minSec) {
        return s_min;
    }
    return unixEpoch() + boost::posix_time::seconds(sec) + boost::posix_time::microseconds(nsec / 1000);
}

Deadline& operator+=(Deadline& x, const time_duration& d)
{
    if (d.is_special()) {
        if (d.is_pos_infinity()) {
            x.sec = std::numeric_limits<INT64>::max();
            x.nsec = 0;
        } else if (d.is_neg_infinity()) {
            x.sec = std::numeric_limits<INT64>::min();
            x.nsec = 0;
        }
        return x;
    }
    const INT64 us = d.total_microseconds();
    // Division and remainder both truncate toward zero, so the two parts share a sign and
    // advance() does the borrowing. Taking 1.5 s from a deadline of 10 s passes -1 and -500000000,
    // which gives 8 s and 500000000 ns.
    advance(x, us / 1000000, (us % 1000000) * 1000);
    return x;
}

Deadline& operator+=(Deadline& x, float duration)
{
    assert(duration >= 0);
    if (!(duration >= 0)) {
        // Without assertions a negative (or NaN) duration leaves the deadline
        // where it is rather than moving it by an undefined amount.
        return x;
    }
    // The bound lies just below 2^63 (about 9.22e18), so the cast to INT64 further down is always
    // defined. An infinite duration ends here too.
    if (duration >= 9.0e18f) {
        x.sec = std::numeric_limits<INT64>::max();
        x.nsec = 0;
        return x;
    }
    const INT64 whole = static_cast<INT64>(duration);
    const float frac = duration - static_cast<float>(whole);
    // Rounded to the nearest nanosecond: 2.25 s passes 2 and 250000000. A float of 2^23 s (about
    // 97 days) or more has no fraction left, so such a duration moves the deadline by whole
    // seconds.
    advance(x, whole, static_cast<INT32>(frac * 1000000000 + 0.5));
    return x;
}

Deadline timeOut(const time_duration& d)
{
    const INT64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    Deadline x;
    // Floor division keeps nsec non-negative even for a clock set before 1970.
    x.sec = floorDiv(ns, kNanosecondsPerSecond);
    x.nsec = static_cast<INT32>(ns - x.sec * kNanosecondsPerSecond);
    x += d;
    return x;
}

void sleep(const time_duration& d)
{
    // +infinity is let through: timeOut() turns it into the farthest deadline, which toTimePoint()
    // clamps to the clock's maximum.
    if (d.is_not_a_date_time() || d.is_neg_infinity()) {
        return;
    }
    std::this_thread::sleep_until(timeOut(d).toTimePoint());
}

time_duration abs(const time_duration& d)
{
    return d.is_negative() ? d.invert_sign() : d;
}

time_duration diff_unwrap(const time_duration& a, const time_duration& b)
{
    if (a.is_not_a_date_time() || b.is_not_a_date_time()) {
        return time_duration(boost::posix_time::not_a_date_time);
    }
    // Infinite values have no microsecond count to wrap, so the library's own arithmetic decides.
    if (a.is_special() || b.is_special()) {
        return a - b;
    }
    if (a < b) {
        // Unsigned subtraction works modulo 2^32. With a = 100 and b = 4294967000 microseconds, d
        // is 396, a short step across the wrap. With a = 5 and b = 10, d is 4294967291, so the
        // reading really went back and the plain difference of -5 is returned.
        const UINT32 d =
            static_cast<UINT32>(a.total_microseconds()) - static_cast<UINT32>(b.total_microseconds());
        if (d <= 999999) {
            return boost::posix_time::microseconds(d);
        }
    }
    return a - b;
}

std::string to_iso_string(const boost::gregorian::date& d)
{
    return dateText(d, "%d%02d%02d");
}

std::string to_iso_extended_string(const boost::gregorian::date& d)
{
    return dateText(d, "%d-%02d-%02d");
}

std::string to_iso_string(const time_duration& d)
{
    return boost::posix_time::to_iso_string(d);
}

std::string to_iso_string(const ptime& t)
{
    return timeText(
        t, [](const boost::gregorian::date& d) { return vard::research::to_iso_string(d); },
        [](const time_duration& tod) { return boost::posix_time::to_iso_string(tod); });
}

std::string to_iso_extended_string(const ptime& t)
{
    return timeText(
        t, [](const boost::gregorian::date& d) { return vard::research::to_iso_extended_string(d); },
        [](const time_duration& tod) { return boost::posix_time::to_simple_string(tod); });
}

std::string to_custom_string(const time_duration& d, UINT16 precision, char separator)
{
    if (d.is_not_a_date_time()) {
        return "<not_a_date_time>";
    }
    std::string text = boost::posix_time::to_simple_string(d);
    // The library leaves the fraction out when it is zero, so there may be no point; nothing is
    // padded in that case.
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
        const std::size_t digits = text.size() - point - 1;
        if (precision < digits) {
            // With precision 3, "01:02:03.456789" has its point at 8 and is cut from 12 on,
            // leaving "01:02:03.456". Precision 0 removes the point as well.
            text.erase(precision == 0 ? point : point + 1 + precision);
        }
    }
    if (separator != 0 && separator != ':') {
        std::size_t pos = 0;
        for (int i = 0; i < 2; ++i) {
            // The search can resume at the same position, since the colon there has just been
            // replaced by another character. Infinite durations have no colon and end the loop at
            // once.
            pos = text.find(':', pos);
            if (pos == std::string::npos) {
                break;
            }
            text[pos] = separator;
        }
    }
    return text;
}

ptime from_iso_string(std::string text)
{
    const ptime fallback(boost::gregorian::date(1999, 1, 1));
    if (text.size() <= 16) {
        return fallback;
    }
    // Fixed columns: the date fills 0 to 7 and the time 9 to 14. The character at 8 is skipped
    // without a check. The length test above keeps all these positions inside the text.
    const INT16 year = decimalField(text, 0, 4);
    const INT16 month = decimalField(text, 4, 2);
    const INT16 day = decimalField(text, 6, 2);
    const INT16 hour = decimalField(text, 9, 2);
    const INT16 minute = decimalField(text, 11, 2);
    const INT16 second = decimalField(text, 13, 2);

    INT32 millis = 0;
    // The fraction is read only with a point at 15 and at least three characters after it;
    // otherwise the milliseconds stay 0.
    if (text.size() > 18 && text[15] == '.') {
        const std::string secondsText = text.substr(13, 2) + "." + text.substr(16);
        float value = 0;
        if (std::sscanf(secondsText.c_str(), "%f", &value) == 1) {
            // The text was rebuilt with its seconds in front, so they are taken off again:
            // "07.250" reads as 7.25, less 7 leaves 0.25, hence 250 ms.
            const float ms = (value - second) * 1000;
            // An exponent in the fraction can push the value beyond any
            // integer; such a text counts as not converted.
            if (std::isfinite(ms) && ms > -2147483648.0f && ms < 2147483648.0f) {
                millis = static_cast<INT32>(ms);
            }
        }
    }

    struct Check
    {
        INT16 value;
        INT16 low;
        INT16 high;
        const char* message;
    };
    // Checked in this order, and only the first bad field is traced. The day limit does not look
    // at the month, so 20240230 passes here and fails in the date constructor below.
    const Check checks[] = {
        {year, 1400, 2100, "Year out of range: Allowed is 1400..2100, but decoded "},
        {month, 1, 12, "Month out of range: Allowed is 1..12, but decoded "},
        {day, 1, 31, "Day out of range: Allowed is 1..31, but decoded "},
        {hour, 0, 23, "Hour out of range: Allowed is 0..23, but decoded "},
        {minute, 0, 59, "Minute out of range: Allowed is 0..59, but decoded "},
        {second, 0, 59, "Second out of range: Allowed is 0..59, but decoded "},
    };
    for (const Check& c : checks) {
        if (c.value < c.low || c.value > c.high) {
            VARD_TRACE(TLError) << c.message << c.value << std::endl;
            return ptime(boost::posix_time::not_a_date_time);
        }
    }

    const boost::gregorian::date d(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                   static_cast<unsigned short>(day));
    return ptime(d, boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) +
                        boost::posix_time::seconds(second) + boost::posix_time::milliseconds(millis));
}

TraceOStream& operator<<(TraceOStream& os, const ptime& t)
{
    // Through the text, not the stream's time facet: the trace stream may carry
    // the facet of its own time field.
    os << boost::posix_time::to_simple_string(t);
    return os;
}

} // namespace vard::research

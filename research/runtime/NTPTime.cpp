/*
 * Converts between the two-word NTP stamp, Boost time points, .NET ticks and the eight-byte wire
 * form. Time points and ticks are both reduced to microseconds since 1900 and split into words by
 * one shared step, while the way back adds a duration to the 1900 epoch. An all-ones seconds word
 * marks an unset time and is tested before converting back. The static NTP64 helpers go through a
 * temporary NTPTime, so they follow the same rules.
 */
#include "research/runtime/NTPTime.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {

constexpr INT64 kMicrosecondsPerSecond = 1000000;

} // namespace

NTPTime::NTPTime(UINT64 value)
    : m_seconds(static_cast<UINT32>(value >> 32)), m_fraction(static_cast<UINT32>(value))
{
}

// The remainder is at most 999999999, which scales to about 4294967291.7, so the fraction fits its
// 32 bits and cannot carry.
NTPTime::NTPTime(UINT32 seconds, UINT32 nanoseconds)
    : m_seconds(seconds + nanoseconds / 1000000000u),
      m_fraction(static_cast<UINT32>((nanoseconds % 1000000000u) * m_nanosecondsToSecondFractionNTP))
{
}

NTPTime::NTPTime(const ptime& t)
{
    setFromPTime(t);
}

void NTPTime::setFromPTime(const ptime& t)
{
    // Infinite times have no NTP form either; they travel as unset.
    if (t.is_special()) {
        m_seconds = NOT_A_DATE_TIME;
        m_fraction = NOT_A_DATE_TIME;
        return;
    }
    setFromMicrosecondsSinceEpoch((t - epoch()).total_microseconds());
}

void NTPTime::setFromMicrosecondsSinceEpoch(INT64 us)
{
    // Whole seconds rounded down, so times before 1900 wrap modulo 2^32 like
    // those after 2036 and the fraction never turns negative.
    const INT64 sec = floorDiv(us, kMicrosecondsPerSecond);
    // For us = -1500000 the floor is -2 and fracUs is 500000, giving seconds 0xFFFFFFFE and a
    // fraction of half a second.
    const INT64 fracUs = us - sec * kMicrosecondsPerSecond;
    m_seconds = static_cast<UINT32>(static_cast<UINT64>(sec));
    // Scaling by 1000 turns microseconds into nanoseconds; the largest input, 999999, gives about
    // 4294963001, so rounding cannot overflow the word.
    m_fraction = static_cast<UINT32>(
        std::round((static_cast<double>(fracUs) * m_nanosecondsToSecondFractionNTP) * 1000));
}

time_duration NTPTime::toTimeDurationSinceEpoch() const
{
    if (is_not_a_date_time()) {
        return time_duration(boost::posix_time::not_a_date_time);
    }
    const UINT32 s = m_seconds;
    // Fractions near the top can round to a full 1000000 microseconds; adding the durations below
    // carries that into the next second.
    const auto us = static_cast<INT64>(
        std::round(static_cast<double>(m_fraction) * m_secondFractionNTPtoNanoseconds * 0.001));
    return boost::posix_time::hours(s / 3600) + boost::posix_time::minutes((s % 3600) / 60) +
           boost::posix_time::seconds(s % 60) + boost::posix_time::microseconds(us);
}

ptime NTPTime::toPtime() const
{
    if (is_not_a_date_time()) {
        return ptime(boost::posix_time::not_a_date_time);
    }
    // The stamp holds no era, so a time set from 2040 comes back in 1903.
    return epoch() + toTimeDurationSinceEpoch();
}

std::istream& NTPTime::read(std::istream& is)
{
    UINT32 seconds = 0;
    UINT32 fraction = 0;
    vard::research::read(is, seconds);
    vard::research::read(is, fraction);
    if (!is.fail()) {
        m_seconds = seconds;
        m_fraction = fraction;
    }
    return is;
}

void NTPTime::read(const UINT8*& p)
{
    // There is no length to check here, so the caller must guarantee eight readable bytes.
    m_seconds = memread<UINT32>(p);
    m_fraction = memread<UINT32>(p);
}

void NTPTime::read(BodyReader& reader)
{
    // Asking for both words up front means a short body throws before either member changes.
    reader.require(getSerializedSize());
    m_seconds = reader.read<UINT32>();
    m_fraction = reader.read<UINT32>();
}

std::ostream& NTPTime::write(std::ostream& os) const
{
    vard::research::write(os, m_seconds);
    vard::research::write(os, m_fraction);
    return os;
}

void NTPTime::write(UINT8*& p) const
{
    memwrite(p, m_seconds);
    memwrite(p, m_fraction);
}

ptime NTPTime::readNTP64(const UINT8*& p)
{
    NTPTime n;
    n.read(p);
    return n.toPtime();
}

void NTPTime::readNTP64(const UINT8*& p, ptime& t)
{
    t = readNTP64(p);
}

ptime NTPTime::readNTP64(BodyReader& reader)
{
    NTPTime n;
    n.read(reader);
    return n.toPtime();
}

ptime NTPTime::readNTP64(std::istream& is)
{
    NTPTime n;
    n.read(is);
    // n would still be 0/0 here, which converts to 1900-01-01 instead of an unset time.
    if (is.fail()) {
        return ptime(boost::posix_time::not_a_date_time);
    }
    return n.toPtime();
}

void NTPTime::readNTP64(std::istream& is, ptime& t)
{
    NTPTime n;
    n.read(is);
    if (!is.fail()) {
        t = n.toPtime();
    }
}

void NTPTime::writeNTP64(UINT8*& p, const ptime& t)
{
    NTPTime(t).write(p);
}

void NTPTime::writeNTP64(std::ostream& os, const ptime& t)
{
    NTPTime(t).write(os);
}

INT64 NTPTime::toDotNetTicks() const
{
    if (is_not_a_date_time()) {
        return 0;
    }
    // One microsecond is ten ticks, so the result is a multiple of ten; a 0/0 stamp gives
    // 599266080000000000.
    return (toPtime() - ptimeEpoch()).total_microseconds() * 10 + m_dotNetEpochToPtimeOffset;
}

NTPTime NTPTime::fromDotNetTics(INT64 ticks)
{
    // (ticks - offset) / 10, truncated toward zero, without the subtraction
    // that overflows for tick counts near the 64-bit minimum. The offset is a
    // multiple of ten.
    const INT64 q = ticks / 10 - m_dotNetEpochToPtimeOffset / 10;
    const INT64 r = ticks % 10;
    INT64 usSince1400 = q;
    if (q > 0 && r < 0) {
        usSince1400 = q - 1;
    } else if (q < 0 && r > 0) {
        // Ticks of 441481535999999995 give q = -1 and r = 5; the exact value is -0.5, so stepping
        // up yields the truncated 0.
        usSince1400 = q + 1;
    }
    // Straight on the microseconds: m_ptimeEpoch + µs would leave the time
    // point's range for far tick counts, and the NTP form wraps anyway.
    static const INT64 s_ptimeToNtpEpochUs = (epoch() - ptimeEpoch()).total_microseconds();
    NTPTime n;
    n.setFromMicrosecondsSinceEpoch(usSince1400 - s_ptimeToNtpEpochUs);
    return n;
}

const ptime& NTPTime::epoch()
{
    static const ptime s_ntpEpoch(boost::gregorian::date(1900, 1, 1));
    return s_ntpEpoch;
}

const ptime& NTPTime::ptimeEpoch()
{
    static const ptime s_ptimeEpoch(boost::gregorian::date(1400, 1, 1));
    return s_ptimeEpoch;
}

} // namespace vard::research

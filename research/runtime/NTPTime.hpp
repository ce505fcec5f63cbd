// The 64-bit NTP time stamp in which message headers and bodies carry absolute
// times: 32-bit seconds since 1900-01-01 00:00:00 and a 32-bit fraction of a
// second in units of 2^-32 s.
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>

namespace vard::research {

class BodyReader;

class NTPTime
{
public:
    // Fraction units per nanosecond (2^32 / 10^9).
    static constexpr double m_nanosecondsToSecondFractionNTP = 4.294967296;
    // Nanoseconds per fraction unit; this literal, not the exact quotient,
    // fixes the rounding of every conversion to microseconds.
    static constexpr double m_secondFractionNTPtoNanoseconds = 0.2328306436538696;
    // The seconds word of an unset time.
    static constexpr UINT32 NOT_A_DATE_TIME = 0xFFFFFFFF;
    // .NET ticks (100 ns since 0001-01-01 00:00:00) at 1400-01-01 00:00:00.
    static constexpr INT64 m_dotNetEpochToPtimeOffset = 441481536000000000LL;

    // 0/0: the epoch itself, not an unset time.
    NTPTime() = default;
    // Seconds from the high 32 bits, fraction from the low 32 bits.
    NTPTime(UINT64 value);
    // The whole seconds of `nanoseconds` carry into the seconds (32-bit wrap);
    // the rest becomes the fraction, truncated.
    NTPTime(UINT32 seconds, UINT32 nanoseconds);
    NTPTime(const ptime& t);

    // Unset times give 0xFFFFFFFF in both words. The seconds wrap modulo 2^32,
    // as in NTP: for times from 2036-02-07 06:28:16 on and before 1900.
    void setFromPTime(const ptime& t);

    UINT32 getSeconds() const { return m_seconds; }
    UINT32 getFraction() const { return m_fraction; }

    bool is_not_a_date_time() const { return m_seconds == NOT_A_DATE_TIME; }
    time_duration toTimeDurationSinceEpoch() const;
    ptime toPtime() const;
    operator ptime() const { return toPtime(); }
    UINT64 toUINT64() const { return (static_cast<UINT64>(m_seconds) << 32) | m_fraction; }
    operator UINT64() const { return toUINT64(); }

    // Equal as time points: two unset values are equal, and values less than
    // half a microsecond apart can be.
    bool operator==(const NTPTime& other) const { return toPtime() == other.toPtime(); }

    // Wire form: seconds, then fraction, each a big-endian UINT32.
    // A failed stream read leaves the value unchanged.
    std::istream& read(std::istream& is);
    void read(const UINT8*& p);
    // Throws exception::TruncatedDataException when fewer than 8 bytes are left.
    void read(BodyReader& reader);
    std::ostream& write(std::ostream& os) const;
    void write(UINT8*& p) const;
    static constexpr std::size_t getSerializedSize() { return 8; }

    static ptime readNTP64(const UINT8*& p);
    static void readNTP64(const UINT8*& p, ptime& t);
    static ptime readNTP64(BodyReader& reader);
    // A failed read gives an unset time; the out-parameter form leaves `t`
    // unchanged.
    static ptime readNTP64(std::istream& is);
    static void readNTP64(std::istream& is, ptime& t);
    static void writeNTP64(UINT8*& p, const ptime& t);
    static void writeNTP64(std::ostream& os, const ptime& t);

    // .NET ticks of the time; an unset time gives 0 (DateTime.MinValue).
    INT64 toDotNetTicks() const;
    static NTPTime fromDotNetTics(INT64 ticks);

    // 1900-01-01 00:00:00.
    static const ptime& epoch();

private:
    // Step of setFromPTime on the microseconds since the epoch; also used for
    // tick counts far outside the time point's range.
    void setFromMicrosecondsSinceEpoch(INT64 us);
    // 1400-01-01 00:00:00, the base of the .NET tick conversion.
    static const ptime& ptimeEpoch();

    UINT32 m_seconds = 0;
    UINT32 m_fraction = 0;
};

} // namespace vard::research

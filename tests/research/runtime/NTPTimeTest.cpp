/*
 * Checks the conversions between a 64-bit NTP value, with seconds since 1900 in the high half and
 * a binary fraction in the low half, and time points, nanoseconds, .NET ticks and big-endian
 * bytes. Most tests run a table of exact values, then compare the different routes to the same
 * result. Two rules recur: seconds of 0xFFFFFFFF mean an unset time whatever the fraction, and
 * seconds wrap at 32 bits. Time points are rounded to the nearest unit, whereas nanoseconds are
 * truncated.
 */
#include "research/runtime/NTPTime.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "support/Hex.hpp"

#include "support/TimeFixtures.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <limits>
#include <sstream>

using namespace vard::research;
using testsupport::at;
using testsupport::kUnset;
using testsupport::fromHex;
using testsupport::toHex;
namespace pt = boost::posix_time;
namespace greg = boost::gregorian;

namespace {

const ptime kNtpEpoch(greg::date(1900, 1, 1));
const ptime kUnixEpoch(greg::date(1970, 1, 1));
// From 1900 to 1970 there are 70 years with 17 leap days, which is 25567 days of 86400 seconds.
constexpr UINT32 kUnixEpochSeconds = 2208988800u;


} // namespace

// One microsecond is 4294.967 fraction units and becomes 4295. Times before 1900 keep a positive
// fraction: minus 1.5 seconds is stored as minus 2 seconds plus one half, giving 0xFFFFFFFE and
// 2147483648. An infinite time point is stored like an unset one.
TEST(NTPTimeTest, FromTimePointRoundsFractionHalfAway)
{
    struct Case {
        const char* what;
        ptime t;
        UINT32 seconds;
        UINT32 fraction;
    };
    const Case cases[] = {
        {"epoch", kNtpEpoch, 0, 0},
        {"half second", kNtpEpoch + pt::microseconds(500000), 0, 2147483648u},
        {"one microsecond", kNtpEpoch + pt::microseconds(1), 0, 4295},
        {"last microsecond", kNtpEpoch + pt::microseconds(999999), 0, 4294963001u},
        {"1970", kUnixEpoch, kUnixEpochSeconds, 0},
        {"2012", at(2012, 3, 4, 12, 13, 14, 500000), 3539851994u, 2147483648u},
        // The seconds wrap as in NTP era 1, and before 1900 as in era -1.
        {"2036 wrap", at(2036, 2, 7, 6, 28, 16), 0, 0},
        {"before 1900", kNtpEpoch - pt::microseconds(1500000), 0xFFFFFFFEu, 2147483648u},
        {"unset", kUnset, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"infinite", ptime(pt::pos_infin), 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        const NTPTime n(c.t);
        EXPECT_EQ(n.getSeconds(), c.seconds) << c.what;
        EXPECT_EQ(n.getFraction(), c.fraction) << c.what;
        // Starts from a value with both halves non-zero, so the setter has to replace both, even
        // for the epoch, where the result is zero.
        NTPTime set(UINT64{0x0102030405060708});
        set.setFromPTime(c.t);
        EXPECT_EQ(set.toUINT64(), n.toUINT64()) << c.what;
    }
}

// The fraction is rounded to the nearest microsecond: 2147 units are 0.4999 microseconds and give
// none, 2148 are 0.5001 and give one. The largest fraction rounds up to a full second, so the
// carry has to reach the seconds.
TEST(NTPTimeTest, ToTimePointRoundsToMicroseconds)
{
    struct Case {
        UINT32 seconds;
        UINT32 fraction;
        ptime expected;
    };
    const Case cases[] = {
        {0, 0, kNtpEpoch},
        {0, 0xFFFFFFFFu, kNtpEpoch + pt::seconds(1)},
        {0, 2147483648u, kNtpEpoch + pt::microseconds(500000)},
        {0, 4295, kNtpEpoch + pt::microseconds(1)},
        {0, 2147, kNtpEpoch},
        {0, 2148, kNtpEpoch + pt::microseconds(1)},
        {kUnixEpochSeconds, 0, kUnixEpoch},
        {0xFFFFFFFEu, 0, at(2036, 2, 7, 6, 28, 14)},
        {0xFFFFFFFFu, 0, kUnset},
        {0xFFFFFFFFu, 12345, kUnset},
    };
    for (const Case& c : cases) {
        // The seconds are widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        const NTPTime n((static_cast<UINT64>(c.seconds) << 32) | c.fraction);
        const ptime t = n.toPtime();
        // An unset time is tested by its state, and the duration since the epoch has to be unset
        // along with it.
        if (c.expected.is_not_a_date_time()) {
            EXPECT_TRUE(n.is_not_a_date_time());
            EXPECT_TRUE(t.is_not_a_date_time());
            EXPECT_TRUE(n.toTimeDurationSinceEpoch().is_not_a_date_time());
        } else {
            EXPECT_FALSE(n.is_not_a_date_time());
            EXPECT_EQ(t, c.expected) << c.seconds << "/" << c.fraction;
            EXPECT_EQ(static_cast<ptime>(n), c.expected);
            EXPECT_EQ(n.toTimeDurationSinceEpoch(), c.expected - kNtpEpoch);
        }
    }
    EXPECT_EQ(NTPTime().toPtime(), kNtpEpoch);
    EXPECT_EQ(NTPTime().toTimeDurationSinceEpoch(), pt::seconds(0));
    EXPECT_EQ(NTPTime::epoch(), kNtpEpoch);
}

// A microsecond spans about 4295 fraction units, so the half unit lost when storing is far too
// small to change the result when rounding back.
TEST(NTPTimeTest, EveryMicrosecondSurvivesTheRoundTrip)
{
    const ptime base = at(2012, 3, 4, 12, 13, 14);
    for (long us = 0; us < 1000000; us += 997) {
        const ptime t = base + pt::microseconds(us);
        EXPECT_EQ(NTPTime(t).toPtime(), t) << us;
    }
    // The loop's last step is 999991, so the final microsecond of the second needs its own check.
    EXPECT_EQ(NTPTime(base + pt::microseconds(999999)).toPtime(), base + pt::microseconds(999999));
}

// Nanoseconds of a second or more carry into the seconds: 5 s and 1500000000 ns become 6 s and one
// half. That carry can itself wrap the seconds to 0.
TEST(NTPTimeTest, FromSecondsAndNanoseconds)
{
    struct Case {
        UINT32 seconds;
        UINT32 nanoseconds;
        UINT32 expectedSeconds;
        UINT32 expectedFraction;
    };
    const Case cases[] = {
        {5, 1500000000u, 6, 2147483648u},
        {0, 1, 0, 4},                    // 4.29 truncated
        {0, 999999999u, 0, 4294967291u}, // truncated, not carried
        {7, 0, 7, 0},
        {0xFFFFFFFFu, 1000000000u, 0, 0}, // 32-bit wrap
    };
    for (const Case& c : cases) {
        const NTPTime n(c.seconds, c.nanoseconds);
        EXPECT_EQ(n.getSeconds(), c.expectedSeconds) << c.seconds << "/" << c.nanoseconds;
        EXPECT_EQ(n.getFraction(), c.expectedFraction) << c.seconds << "/" << c.nanoseconds;
    }
}

TEST(NTPTimeTest, SixtyFourBitForm)
{
    const NTPTime n(UINT64{0x0000000100000002});
    EXPECT_EQ(n.getSeconds(), 1u);
    EXPECT_EQ(n.getFraction(), 2u);
    EXPECT_EQ(n.toUINT64(), (UINT64{1} << 32) + 2);
    const UINT64 asInteger = n;
    EXPECT_EQ(NTPTime(asInteger).toUINT64(), asInteger);
}

// Two values are equal when they convert to the same time point, even if their bits differ.
// Fractions 0 and 1 therefore match, and so do two unset values with different fractions.
TEST(NTPTimeTest, EqualityComparesTimePoints)
{
    EXPECT_TRUE(NTPTime(UINT64{0xFFFFFFFF00000000}) == NTPTime(UINT64{0xFFFFFFFF00001234}));
    EXPECT_TRUE(NTPTime(UINT64{0}) == NTPTime(UINT64{1}));     // both round to the epoch
    EXPECT_FALSE(NTPTime(UINT64{0}) == NTPTime(UINT64{4295})); // one microsecond apart
    EXPECT_FALSE(NTPTime(kUnset) == NTPTime());
}

TEST(NTPTimeTest, WireFormIsBigEndianSecondsThenFraction)
{
    struct Case {
        ptime t;
        const char* hex;
    };
    const Case cases[] = {
        {at(2012, 3, 4, 12, 13, 14, 500000), "D2 FD DA DA 80 00 00 00"},
        {kNtpEpoch + pt::microseconds(1), "00 00 00 00 00 00 10 C7"},
        {kUnset, "FF FF FF FF FF FF FF FF"},
    };
    for (const Case& c : cases) {
        // The spare ninth byte holds a marker that shows a write past the eight bytes; it is cut
        // off before the hex comparison.
        std::vector<UINT8> buf(NTPTime::getSerializedSize() + 1, 0xAA);
        UINT8* w = buf.data();
        NTPTime::writeNTP64(w, c.t);
        // Writing and reading move the caller's pointer on by eight, so that fields can be handled
        // one after another.
        EXPECT_EQ(w, buf.data() + 8);
        EXPECT_EQ(buf[8], 0xAA);
        buf.resize(8);
        EXPECT_EQ(toHex(buf), c.hex);

        std::ostringstream os;
        NTPTime(c.t).write(os);
        EXPECT_EQ(toHex(os.str()), c.hex);

        const UINT8* r = buf.data();
        const ptime back = NTPTime::readNTP64(r);
        EXPECT_EQ(r, buf.data() + 8);
        // Begins at an unrelated date, so a read that left the target alone would show, in the
        // unset case too.
        ptime viaStream = at(2000, 1, 1, 0, 0, 0);
        std::istringstream is(os.str());
        NTPTime::readNTP64(is, viaStream);
        BodyReader reader(buf);
        const ptime viaBody = NTPTime::readNTP64(reader);
        EXPECT_TRUE(reader.atEnd());
        if (c.t.is_not_a_date_time()) {
            EXPECT_TRUE(back.is_not_a_date_time());
            EXPECT_TRUE(viaStream.is_not_a_date_time());
            EXPECT_TRUE(viaBody.is_not_a_date_time());
        } else {
            EXPECT_EQ(back, c.t);
            EXPECT_EQ(viaStream, c.t);
            EXPECT_EQ(viaBody, c.t);
        }
    }
}

// Seven bytes are one short of a value. The body reader throws and consumes nothing, while the
// stream read only sets the fail state. Of the static stream forms, the one returning a value
// gives an unset time and the one with a target leaves it as it was.
TEST(NTPTimeTest, ShortInputFailsWithoutChangingTheValue)
{
    const auto bytes = fromHex("D2 FD DA DA 80 00 00");
    const NTPTime original(UINT64{0x0102030405060708});

    NTPTime fromBody = original;
    BodyReader reader(bytes);
    EXPECT_THROW(fromBody.read(reader), exception::TruncatedDataException);
    EXPECT_EQ(fromBody.toUINT64(), original.toUINT64());
    EXPECT_EQ(reader.consumed(), 0u);

    NTPTime fromStream = original;
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    fromStream.read(is);
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(fromStream.toUINT64(), original.toUINT64());

    std::istringstream is2(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(NTPTime::readNTP64(is2).is_not_a_date_time());
    std::istringstream is3(std::string(bytes.begin(), bytes.end()));
    ptime kept = kUnixEpoch;
    NTPTime::readNTP64(is3, kept);
    EXPECT_EQ(kept, kUnixEpoch);
}

TEST(NTPTimeTest, DotNetTicks)
{
    // DateTime(1970, 1, 1).Ticks in .NET.
    constexpr INT64 unixEpochTicks = 621355968000000000LL;
    // Ticks are 100 ns steps counted from year 1, so the 1900 figure below is this one less
    // 2208988800 times 10000000.
    EXPECT_EQ(NTPTime(kUnixEpoch).toDotNetTicks(), unixEpochTicks);
    EXPECT_EQ(NTPTime::fromDotNetTics(unixEpochTicks).toPtime(), kUnixEpoch);
    EXPECT_EQ(NTPTime(kNtpEpoch).toDotNetTicks(), 599266080000000000LL);

    const ptime t = at(2012, 3, 4, 12, 13, 14, 123457);
    const INT64 ticks = NTPTime(t).toDotNetTicks();
    // A microsecond is ten ticks, so a time point with microsecond resolution always gives a
    // multiple of ten.
    EXPECT_EQ(ticks % 10, 0);
    EXPECT_EQ(NTPTime::fromDotNetTics(ticks).toPtime(), t);
    // Sub-microsecond ticks are cut toward zero.
    EXPECT_EQ(NTPTime::fromDotNetTics(ticks + 9).toPtime(), t);

    EXPECT_EQ(NTPTime(kUnset).toDotNetTicks(), 0);
    // Tick counts far outside the time point's range still give a value.
    (void)NTPTime::fromDotNetTics(std::numeric_limits<INT64>::min());
    (void)NTPTime::fromDotNetTics(std::numeric_limits<INT64>::max());
    (void)NTPTime::fromDotNetTics(0);
}

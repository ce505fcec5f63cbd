/*
 * Checks a filter that estimates the host time at device time zero and uses it to turn device
 * times into UTC stamps. The fixture drives it with a manual clock: seed() supplies the first
 * sample and records the expected estimate, then feed() supplies samples at a chosen distance from
 * it, so seed() has to come first. Results are read from the filter's offset and from the captured
 * trace. The last two tests do without the fixture and look at the constructor defaults.
 */
#include "research/runtime/TimeOffsetFilter.hpp"

#include "research/runtime/MathUtil.hpp"
#include "support/ManualClock.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace vard::research;
using boost::posix_time::milliseconds;
using boost::posix_time::microseconds;
using boost::posix_time::seconds;

namespace {

// Member order matters: the filter is built from m_clock.function(), so the clock must be
// declared, and thereby constructed, before it. Each test gets a new fixture and starts with a
// filter that has seen no sample.
class TimeOffsetFilterTest : public testing::Test
{
protected:
    // A filter of the drivers' kind whose estimate is T = host time at device
    // time zero, after one sample taken with the device clock at 10 s.
    void seed()
    {
        m_filter.update(kDeviceTime, "scanner");
        // The manual clock does not move by itself, so now() is still the time the update saw.
        m_estimate = m_clock.now() - kDeviceTime;
        // A failed ASSERT leaves seed() only; the calling test goes on.
        ASSERT_EQ(m_filter.getOffset(), m_estimate);
    }
    // Feeds a sample whose offset is the estimate T plus `shift`.
    void feed(const time_duration& shift)
    {
        m_clock.advance(seconds(1));
        // Solves offset = now - deviceTime for the device time. With the clock at T + 11 s and a
        // shift of 200 ms the device time is 10.8 s, so the sample's offset is T + 200 ms. The
        // shift counts from m_estimate, not from the filter's current offset.
        const time_duration deviceTime = (m_clock.now() - m_estimate) - shift;
        m_filter.update(deviceTime, "scanner");
    }

    const time_duration kDeviceTime = seconds(10);
    testsupport::ManualClock m_clock;
    testsupport::TraceCapture m_trace;
    // Gain 0.005 means that a sample moves the estimate by 1/200 of its deviation; 3000 is the
    // largest deviation in milliseconds that is still filtered.
    TimeOffsetFilter m_filter{0.005, 3000, m_clock.function()};
    ptime m_estimate;
};

TEST_F(TimeOffsetFilterTest, FirstUpdateSeedsTheEstimate)
{
    EXPECT_FALSE(m_filter.isInitialized());
    EXPECT_TRUE(m_filter.getOffset().is_not_a_date_time());
    seed();
    EXPECT_TRUE(m_filter.isInitialized());
    EXPECT_EQ(m_trace.text(), "Debug\tscanner: Initializing time offset filter.\n");
    // The stamp is the estimate plus the device time. The clock still stands at T + 10 s here and
    // does not enter the result.
    EXPECT_EQ(m_filter.getEquivalentUTC(seconds(12)), m_estimate + seconds(12));
}

struct StepCase
{
    const char* what;
    time_duration shift;       // sample offset minus estimate
    time_duration newEstimate; // relative to the old estimate
    bool resets;
};

TEST_F(TimeOffsetFilterTest, StepsAndResets)
{
    // Within the limit the estimate moves by shift x 0.005: 1000 ms gives 5 ms, 3000 ms gives 15
    // ms. Above it the estimate jumps the full shift. The limit is compared in whole milliseconds,
    // so 3000.9 ms passes, and its correction of 15004.5 us is cut to 15004. Likewise 199 us gives
    // 0.995 us, cut to 0, and -399 us gives -1.995 us, cut to -1.
    const StepCase cases[] = {
        {"ahead 1000 ms", milliseconds(1000), milliseconds(5), false},
        {"behind 3000 ms: still filtered", milliseconds(-3000), milliseconds(-15), false},
        {"ahead 3000 ms: still filtered", milliseconds(3000), milliseconds(15), false},
        {"3000.9 ms counts as 3000", microseconds(3000900), microseconds(15004), false},
        {"ahead 3001 ms", milliseconds(3001), milliseconds(3001), true},
        {"behind 3001 ms", milliseconds(-3001), milliseconds(-3001), true},
        {"below one microsecond of correction", microseconds(199), microseconds(0), false},
        {"correction truncated toward zero", microseconds(-399), microseconds(-1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new filter per case keeps one case's correction out of the next. The clock runs on,
        // but seed() computes m_estimate anew.
        m_filter = TimeOffsetFilter(0.005, 3000, m_clock.function());
        seed();
        // Drops the initialisation line, so that only the output of feed() is compared.
        m_trace.clear();

        feed(c.shift);
        EXPECT_EQ(m_filter.getOffset() - m_estimate, c.newEstimate);
        if (c.resets) {
            const std::string line = "Warning\tscanner: Offset filter deviation too high: " +
                                     std::to_string(c.shift.total_milliseconds()) +
                                     " ms. Resetting filter. (Timer overflow or NTP time set?)\n";
            EXPECT_EQ(m_trace.text(), line);
        } else {
            EXPECT_EQ(m_trace.text(), "");
        }
    }
}

TEST_F(TimeOffsetFilterTest, StampsAfterAResetUseTheNewEstimate)
{
    seed();
    // Far beyond the 3000 ms limit, so the estimate takes on the sample's offset at once.
    feed(seconds(-60)); // host clock set back by a minute
    const ptime reseeded = m_estimate - seconds(60);
    EXPECT_EQ(m_filter.getOffset(), reseeded);
    EXPECT_EQ(m_filter.getEquivalentUTC(milliseconds(250)), reseeded + milliseconds(250));

    // Tracking goes on from the new estimate.
    m_estimate = reseeded;
    m_trace.clear();
    // feed() builds on m_estimate, which therefore had to move first: against the old value this
    // sample would lie 60.2 s off and reset the filter again. Now the step is 200 ms x 0.005 = 1
    // ms.
    feed(milliseconds(200));
    EXPECT_EQ(m_filter.getOffset(), reseeded + milliseconds(1));
    EXPECT_FALSE(m_trace.contains("Warning"));
}

TEST_F(TimeOffsetFilterTest, FollowsAConstantShiftSlowly)
{
    seed();
    const ptime start = m_estimate;
    for (int i = 0; i < 200; ++i) {
        // m_estimate stays put, so the target is fixed while the gap to it shrinks by the factor
        // 0.995 per sample: steps of 5 ms, then 4.975 ms, and so on.
        feed(milliseconds(1000)); // every sample says start + 1 s
    }
    // 1 - 0.995^200 of the shift, give or take the truncated microseconds.
    const INT64 moved = (m_filter.getOffset() - start).total_microseconds();
    // 0.995^200 is about 0.367, leaving 0.633 s covered. Truncation loses less than 1 us per step,
    // under 200 us in all, well within the tolerance.
    EXPECT_NEAR(static_cast<double>(moved), 633000.0, 1000.0);
}

TEST_F(TimeOffsetFilterTest, EquivalentUTCInitialisesAnUnsetFilter)
{
    const ptime now = m_clock.now();
    // An unset filter takes the queried device time as its first sample, so the stamp equals the
    // current host time.
    EXPECT_EQ(m_filter.getEquivalentUTC(seconds(5)), now);
    EXPECT_EQ(m_trace.text(), "Debug\tTrying to calculate equivalent UTC time stamp while filter is not "
                              "initialized yet. Initializing filter now.\n");
    EXPECT_EQ(m_filter.getOffset(), now - seconds(5));

    // A consistent device time with 2 ms of jitter moves the estimate by gain x jitter.
    m_trace.clear();
    m_clock.advance(seconds(1));
    // One second later the matching device time would be 6 s. Reporting 2 ms less raises the
    // sample's offset by 2 ms, and 2 ms x 0.005 = 10 us.
    m_filter.update(seconds(6) - milliseconds(2), "scanner");
    EXPECT_EQ(m_filter.getOffset(), now - seconds(5) + microseconds(10));
    EXPECT_EQ(m_trace.text(), "");
}

TEST_F(TimeOffsetFilterTest, UnsetDeviceTimesAreNoSamples)
{
    EXPECT_TRUE(m_filter.getEquivalentUTC(time_duration(boost::date_time::not_a_date_time)).is_not_a_date_time());
    EXPECT_FALSE(m_filter.isInitialized());
    // Special durations must neither seed the filter nor, further down, move an estimate that
    // exists; arithmetic with them would make the offset special too.
    m_filter.update(time_duration(boost::date_time::not_a_date_time), "scanner");
    m_filter.update(time_duration(boost::date_time::pos_infin), "scanner");
    EXPECT_FALSE(m_filter.isInitialized());

    seed();
    m_filter.update(time_duration(boost::date_time::neg_infin), "scanner");
    EXPECT_EQ(m_filter.getOffset(), m_estimate);
    EXPECT_TRUE(m_filter.getEquivalentUTC(time_duration(boost::date_time::not_a_date_time)).is_not_a_date_time());
    EXPECT_FALSE(m_trace.contains("Warning"));
}

TEST_F(TimeOffsetFilterTest, NonsensicalGainsKeepTheEstimateAValidTime)
{
    for (double gain : {std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300}) {
        SCOPED_TRACE(gain);
        m_filter = TimeOffsetFilter(gain, 3000, m_clock.function());
        seed();
        // 100 ms is inside the limit, so the gain is really applied instead of a reset. What is
        // asked for is a valid time within a bound, not a particular value.
        feed(milliseconds(100));
        EXPECT_FALSE(m_filter.getOffset().is_special());
        EXPECT_LE(abs(m_filter.getOffset() - m_estimate), boost::posix_time::hours(24 * 13));
    }
}

TEST(TimeOffsetFilterDefaultsTest, SingleArgumentFormAllowsOneSecond)
{
    testsupport::TraceCapture trace;
    testsupport::ManualClock clock;
    TimeOffsetFilter filter(0.01);
    EXPECT_EQ(filter.getMaximumDeviationMs(), 1000);
    EXPECT_DOUBLE_EQ(filter.getGain(), 0.01);

    // Spells out the limit of the short form, because the clock can only be passed along with it
    // here.
    TimeOffsetFilter manual(0.01, 1000, clock.function());
    manual.update(seconds(0), "cam");
    // Exactly at the limit, so it is filtered: the estimate moves by 1000 ms x 0.01 = 10 ms.
    clock.advance(milliseconds(1000)); // device clock stands still: 1000 ms deviation
    manual.update(seconds(0), "cam");
    EXPECT_FALSE(trace.contains("Warning"));
    // The sample now lies 2002 ms from the first one and the estimate has followed by 10 ms, which
    // leaves the 1992 ms in the message.
    clock.advance(milliseconds(1002));
    manual.update(seconds(0), "cam");
    EXPECT_TRUE(trace.contains("Warning\tcam: Offset filter deviation too high: 1992 ms."));
}

TEST(TimeOffsetFilterDefaultsTest, DefaultClockIsTheHostClock)
{
    testsupport::TraceCapture trace;
    TimeOffsetFilter filter(0.005, 3000);
    const ptime before = universalTime();
    // The first query returns the filter's own reading of the clock, so two host readings around
    // it must enclose the stamp.
    const ptime stamped = filter.getEquivalentUTC(seconds(1));
    const ptime after = universalTime();
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

} // namespace

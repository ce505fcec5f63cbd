/*
 * Drives a time-out timer with a hand-moved clock, so that every expected value is exact and no
 * test waits. The timer reads time through the function that the clock hands out, and between
 * calls to advance() its elapsed time stands still.
 */
#include "research/runtime/TimerTimeout.hpp"

#include "support/ManualClock.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

namespace {

TEST(TimerTimeoutTest, CountsDownToTheTimeout)
{
    testsupport::ManualClock clock;
    TimerTimeout timer(clock.function());
    EXPECT_EQ(timer.getTimeout(), seconds(0));
    EXPECT_TRUE(timer.isElapsed()) << "a time-out of 0 has elapsed at once";

    // A plain number counts as seconds: 2500 ms of 10 s gives progress 0.25 and leaves 7500 ms.
    timer.start(10u);
    EXPECT_FALSE(timer.isElapsed());
    clock.advance(milliseconds(2500));
    EXPECT_DOUBLE_EQ(timer.progress(), 0.25);
    EXPECT_EQ(timer.remainingMilliseconds(), 7500);
    EXPECT_EQ(timer.remainingDuration(), milliseconds(7500));

    clock.advance(milliseconds(7500));
    EXPECT_TRUE(timer.isElapsed());
    EXPECT_DOUBLE_EQ(timer.progress(), 1.0);
    clock.advance(seconds(3));
    EXPECT_EQ(timer.remainingMilliseconds(), 0) << "never negative after the time-out";
    EXPECT_EQ(timer.remainingDuration(), seconds(0));

    timer.reset();
    EXPECT_FALSE(timer.isElapsed()) << "reset keeps the time-out and restarts";
    EXPECT_EQ(timer.remainingMilliseconds(), 10000);
}

TEST(TimerTimeoutTest, ShortTimeoutsShowFullProgress)
{
    testsupport::ManualClock clock;
    TimerTimeout timer(clock.function());
    // The clock does not move in this loop, so even 1 ms reports full progress at once, while 2 ms
    // below is divided normally: 1 / 2 = 0.5.
    for (long ms : {0L, 1L}) {
        timer.start(milliseconds(ms));
        EXPECT_DOUBLE_EQ(timer.progress(), 1.0) << ms << " ms";
    }
    timer.start(milliseconds(2));
    clock.advance(milliseconds(1));
    EXPECT_DOUBLE_EQ(timer.progress(), 0.5);
}

} // namespace

/*
 * Checks a timer that averages run lengths over a window of fixed size. A manual clock supplies
 * the time, so each expected average is exact. Each timed run goes through begin(), a clock
 * advance and end(), whose result says whether that run filled the window.
 */
#include "common/AvgTimer.hpp"

#include "support/ManualClock.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using vard::research::AvgTimer;

// One run of the given length on the manual clock; end()'s answer.
bool timedRun(AvgTimer& timer, testsupport::ManualClock& clock, long micros)
{
    timer.begin();
    clock.advance(boost::posix_time::microseconds(micros));
    return timer.end();
}

TEST(AvgTimerTest, ABlockAverageOnceAWindowIsFull)
{
    testsupport::ManualClock clock;
    AvgTimer timer(QStringLiteral("t"), 3, clock.function());
    EXPECT_EQ(timer.getLastAverage(), 0U);
    EXPECT_FALSE(timedRun(timer, clock, 10));
    EXPECT_FALSE(timedRun(timer, clock, 20));
    EXPECT_EQ(timer.getLastAverage(), 0U);
    EXPECT_TRUE(timedRun(timer, clock, 31));
    EXPECT_EQ(timer.getLastAverage(), 20U); // 61 / 3, integer division
    // The next window overwrites the samples; the last average stays meanwhile.
    EXPECT_FALSE(timedRun(timer, clock, 100));
    EXPECT_FALSE(timedRun(timer, clock, 100));
    EXPECT_EQ(timer.getLastAverage(), 20U);
    // The second window sums to 303, and 303 / 3 = 101, so nothing of the first window's 61 is
    // left in it.
    EXPECT_TRUE(timedRun(timer, clock, 103));
    EXPECT_EQ(timer.getLastAverage(), 101U);
}

TEST(AvgTimerTest, DefaultsAndCopies)
{
    AvgTimer unnamed;
    EXPECT_EQ(unnamed.getName(), QStringLiteral("Unnamed timer"));
    int runs = 1;
    // Counting starts at 1 because the end() that returns true skips the body; the tenth call ends
    // the loop.
    while (!unnamed.end()) {
        ++runs;
        ASSERT_LT(runs, 100);
    }
    EXPECT_EQ(runs, 10);

    testsupport::ManualClock clock;
    AvgTimer original(QStringLiteral("Video-Display Timer"), 2, clock.function());
    EXPECT_FALSE(timedRun(original, clock, 4));
    // The copy takes the 4 already recorded, so one more run fills its window: (4 + 8) / 2 = 6.
    AvgTimer copy = original;
    EXPECT_TRUE(timedRun(copy, clock, 8));
    EXPECT_EQ(copy.getLastAverage(), 6U);
    EXPECT_EQ(copy.getName(), QStringLiteral("Video-Display Timer"));
    EXPECT_EQ(original.getLastAverage(), 0U);
}

TEST(AvgTimerTest, AnEmptyWindowNeverCompletes)
{
    for (int size : {0, -3}) {
        AvgTimer timer(QStringLiteral("empty"), size);
        for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(timer.end());
        }
        EXPECT_EQ(timer.getLastAverage(), 0U);
    }
}

} // namespace

/*
 * Checks a stopwatch that subtracts a stored start time from its clock. A manual clock makes the
 * readings exact; the last test uses the host clock and can only set bounds. Plain readings leave
 * the start time alone, while restart() and the SinceLastCall readings move it to now.
 */
#include "research/runtime/Timer.hpp"

#include "support/ManualClock.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

namespace {

TEST(TimerTest, ReadsTheElapsedTimeInEveryUnit)
{
    testsupport::ManualClock clock;
    Timer timer(clock.function());
    EXPECT_EQ(timer.elapsedMicroseconds(), 0);

    clock.advance(milliseconds(1234) + microseconds(567));
    EXPECT_EQ(timer.elapsedDuration(), milliseconds(1234) + microseconds(567));
    EXPECT_EQ(timer.elapsedMicroseconds(), 1234567);
    // Whole milliseconds are cut, not rounded: 1234.567 gives 1234.
    EXPECT_EQ(timer.elapsedMilliseconds(), 1234);
    EXPECT_DOUBLE_EQ(timer.elapsed(), 1.234567);

    timer.restart();
    EXPECT_EQ(timer.elapsedMicroseconds(), 0);
    EXPECT_EQ(timer.getStartTime(), clock.now());
}

TEST(TimerTest, FollowsAClockThatIsSetBack)
{
    testsupport::ManualClock clock;
    Timer timer(clock.function());
    clock.advance(-microseconds(1500));
    // A clock set back gives negative times; they are not clamped to zero.
    EXPECT_EQ(timer.elapsedMicroseconds(), -1500);
    EXPECT_EQ(timer.elapsedMilliseconds(), -1); // truncated toward zero
    EXPECT_DOUBLE_EQ(timer.elapsed(), -0.0015);
}

TEST(TimerTest, SinceLastCallRestarts)
{
    testsupport::ManualClock clock;
    Timer timer(clock.function());
    clock.advance(milliseconds(40) + microseconds(900));
    EXPECT_EQ(timer.elapsedMillisecondsSinceLastCall(), 40);
    EXPECT_EQ(timer.elapsedMillisecondsSinceLastCall(), 0);
    // The 900 us cut from the 40 ms reading are gone after its restart, so the next reading is 77
    // and not 977.
    clock.advance(microseconds(77));
    EXPECT_EQ(timer.elapsedMicrosecondsSinceLastCall(), 77);
    EXPECT_EQ(timer.elapsedMicrosecondsSinceLastCall(), 0);

    // Low 32 bits of a longer time.
    clock.advance(microseconds((INT64{1} << 32) + 5));
    EXPECT_EQ(timer.elapsedMicrosecondsSinceLastCall(), 5);
}

TEST(TimerTest, AssignmentCopiesTheStartTime)
{
    testsupport::ManualClock clock;
    Timer early(clock.function());
    clock.advance(seconds(3));
    Timer late(clock.function());
    // After the copy the start is 3 s back, while the clock has not moved since.
    late = early;
    EXPECT_EQ(late.getStartTime(), early.getStartTime());
    EXPECT_EQ(late.elapsedMilliseconds(), 3000);
}

TEST(TimerTest, HostClockTimer)
{
    Timer timer;
    const double first = timer.elapsed();
    EXPECT_GE(first, 0.0);
    // Far below a count from another origin or in other units, far above a
    // loaded machine's pause between two lines.
    EXPECT_LT(first, 60.0);
    // Called only for its restart; the next reading then spans just the gap between the two calls.
    timer.elapsedMillisecondsSinceLastCall();
    const INT32 second = timer.elapsedMillisecondsSinceLastCall();
    EXPECT_GE(second, 0);
    EXPECT_LT(second, 20000);
}

} // namespace

/*
 * Checks times in their two forms, a float of seconds and a Boost time_duration, and the
 * conversions between them. ParamTime is bound to a float and converts to a duration on request.
 * ParamTimeDuration is bound to a duration, so text it reads must end up there, and changes made
 * to that variable must show up in get() and validate(). Reading does not enforce the range;
 * validate() does.
 */
#include "research/config/ParamTime.hpp"

#include "research/runtime/MathUtil.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;
namespace pt = boost::posix_time;

namespace {

TEST(ParamTimeTest, FloatToDuration)
{
    struct Case
    {
        float seconds;
        pt::time_duration duration;
    };
    // Results are in whole microseconds: 0.1f is not exactly a tenth, but rounds to 100000. For a
    // negative time the fraction keeps the sign, so -0.5 gives -500000.
    const std::vector<Case> cases = {
        {1.5f, pt::seconds(1) + pt::microseconds(500000)},
        {0.1f, pt::microseconds(100000)},
        {0.0f, pt::seconds(0)},
        {2.0f, pt::seconds(2)},
        // A fraction that rounds to a whole second carries into it.
        {0.9999999f, pt::seconds(1)},
        {-0.5f, pt::microseconds(-500000)},
        {86400.25f, pt::hours(24) + pt::milliseconds(250)},
        // Beyond 32-bit seconds (about 68 years) still counts on.
        {1.0e10f, pt::seconds(10000000000LL)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParamTime::float_to_time_duration(c.seconds), c.duration) << c.seconds;
    }
    // Special values map to Boost's special durations. The largest negative float, about -3.4e38
    // s, is finite but far more than a duration can count, so it becomes negative infinity.
    EXPECT_TRUE(ParamTime::float_to_time_duration(NaN).is_not_a_date_time());
    EXPECT_TRUE(ParamTime::float_to_time_duration(std::numeric_limits<float>::infinity()).is_pos_infinity());
    EXPECT_TRUE(ParamTime::float_to_time_duration(-std::numeric_limits<float>::max()).is_neg_infinity());
}

TEST(ParamTimeTest, DurationToFloat)
{
    EXPECT_EQ(ParamTime::time_duration_to_float(pt::milliseconds(1500)), 1.5f);
    EXPECT_EQ(ParamTime::time_duration_to_float(pt::microseconds(100000)), 0.1f);
    // The special durations also convert back to their float counterparts.
    EXPECT_TRUE(std::isnan(ParamTime::time_duration_to_float(pt::time_duration(pt::not_a_date_time))));
    EXPECT_EQ(ParamTime::time_duration_to_float(pt::time_duration(pt::pos_infin)),
              std::numeric_limits<float>::infinity());
}

TEST(ParamTimeTest, IsAFloatOfSecondsThatIsNeverNegative)
{
    float seconds = 0.0f;
    // The last two arguments are the range. The requested minimum of -10 is raised to 0, while the
    // maximum of 1 is kept.
    ParamTime param("MutexTimeOut", seconds, "", "50 ms", Param::Maintainer, "", -10.0f, 1.0f);
    EXPECT_FLOAT_EQ(seconds, 0.05f);
    EXPECT_EQ(param.getMin(), 0.0f);
    EXPECT_EQ(param.getMax(), 1.0f);
    EXPECT_EQ(param.getType(), Param::Time);
    EXPECT_EQ(param.get(), "0.050000s");
    EXPECT_EQ(static_cast<pt::time_duration>(param), pt::milliseconds(50));
    // A negative time is read and stored all the same; it is validate() that reports it.
    ASSERT_TRUE(param.set("-1 s"));
    EXPECT_FALSE(param.validate());
    EXPECT_EQ(param.getAs<float>(), -1.0f);
}

TEST(ParamTimeDurationTest, ReadsAndWritesTheBoundDuration)
{
    // Starts at 99 s so that the default of 0s visibly replaces it.
    pt::time_duration timeout = pt::seconds(99);
    ParamTimeDuration param("Timeout", timeout, "", "0s");
    EXPECT_EQ(timeout, pt::seconds(0));
    EXPECT_FALSE(param.isGiven());

    ASSERT_TRUE(param.setByString("1.5 s"));
    EXPECT_EQ(timeout, pt::milliseconds(1500));
    ASSERT_TRUE(param.set("250ms"));
    EXPECT_EQ(timeout, pt::milliseconds(250));
    EXPECT_EQ(param.get(), "0.250000s");

    // A change made to the variable directly shows in the text and in validation.
    timeout = pt::seconds(3);
    EXPECT_EQ(param.get(), "3.000000s");
    // Width 0 adds no padding, and the second argument asks for one decimal.
    EXPECT_EQ(param.get(0, 1), "3.0s");
    timeout = pt::seconds(-3);
    EXPECT_FALSE(param.validate());
    timeout = pt::seconds(4);

    // A refused text leaves the duration as it is.
    TraceCapture trace;
    EXPECT_FALSE(param.set("5"));
    EXPECT_FALSE(param.setByString("x s"));
    EXPECT_EQ(timeout, pt::seconds(4));
    EXPECT_TRUE(trace.contains("Invalid unit for Time parameter Timeout"));
}

TEST(ParamTimeDurationTest, EmptyDefaultKeepsTheDuration)
{
    pt::time_duration timeout = pt::seconds(7);
    // An empty default is not zero seconds: the variable keeps its 7 s, and the parameter becomes
    // required.
    ParamTimeDuration param("Timeout", timeout, "", "");
    EXPECT_EQ(timeout, pt::seconds(7));
    EXPECT_TRUE(param.isRequired());
    EXPECT_EQ(param.get(), "7.000000s");
}

} // namespace

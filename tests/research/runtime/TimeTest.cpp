/*
 * Covers the time helpers: clock readings, deadline arithmetic and conversion, sleeping,
 * differences across a counter wrap, and text forms in both directions. Functions are mostly fed
 * from tables of literal cases; those that read the real clock are enclosed between two readings
 * of it instead. Several calls are qualified with vard::research because Boost offers functions of
 * the same names, which argument lookup would find as well. Out-of-range conversions are also
 * judged by the trace lines they leave.
 */
#include "research/runtime/Time.hpp"

#include "research/runtime/Trace.hpp"
#include "support/TraceCapture.hpp"

#include "support/TimeFixtures.hpp"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <limits>
#include <sstream>

using namespace vard::research;
using testsupport::at;
using testsupport::kUnset;
using testsupport::kUnsetDuration;
namespace pt = boost::posix_time;
namespace greg = boost::gregorian;


TEST(TimeTest, ClocksAndStartTime)
{
    const ptime before = universalTime();
    // The start time is fixed: it lies no later than a reading taken now, and asking twice gives
    // the same value.
    EXPECT_LE(startTime(), before);
    EXPECT_EQ(startTime(), startTime());
    // Tests run with TZ=UTC.
    EXPECT_LT(vard::research::abs(localTime() - universalTime()), pt::seconds(1));
    EXPECT_LE(before, universalTime());
}

TEST(TimeTest, DeadlineAddsDurationWithCarryAndBorrow)
{
    struct Case {
        Deadline start;
        time_duration add;
        Deadline expected;
    };
    const INT64 maxSec = std::numeric_limits<INT64>::max();
    // The nanoseconds stay within 0 to 999999999. Adding 1 us to 999999999 ns makes 1000000999,
    // which carries to {11, 999}; taking 1000 ns from 100 leaves -900, which borrows a second to
    // {9, 999999100}. Positive infinity gives the largest second count, a sum past the end stays
    // at the end instead of overflowing, and an unset duration changes nothing.
    const Case cases[] = {
        {{10, 500000000}, pt::milliseconds(500), {11, 0}},
        {{10, 999999999}, pt::microseconds(1), {11, 999}},
        {{10, 0}, pt::milliseconds(2250), {12, 250000000}},
        {{10, 100}, pt::microseconds(-1), {9, 999999100}},
        {{10, 0}, -pt::milliseconds(2250), {7, 750000000}},
        {{10, 5}, time_duration(pt::pos_infin), {maxSec, 0}},
        {{maxSec, 999999999}, pt::seconds(5), {maxSec, 999999999}},
        {{10, 5}, kUnsetDuration, {10, 5}},
    };
    for (const Case& c : cases) {
        // The operator works in place, so a copy keeps the start value for the message.
        Deadline x = c.start;
        x += c.add;
        EXPECT_EQ(x, c.expected) << c.start.sec << "/" << c.start.nsec << " + " << c.add;
    }
}

TEST(TimeTest, DeadlineAddsSecondsInSinglePrecision)
{
    struct Case {
        Deadline start;
        float add;
        Deadline expected;
    };
    // Scaling to nanoseconds stays in single precision as well. Near 7e8 neighbouring floats are
    // 64 apart, so 2.7f ends up at 700000064 ns rather than 700000048.
    const Case cases[] = {
        {{0, 0}, 1.5f, {1, 500000000}},
        {{0, 999999999}, 0.25f, {1, 249999999}},
        // The fraction stays a float: 2.7f - 2 = 0.700000048f.
        {{0, 0}, 2.7f, {2, 700000064}},
        {{5, 0}, 0.0f, {5, 0}},
    };
    for (const Case& c : cases) {
        Deadline x = c.start;
        x += c.add;
        EXPECT_EQ(x, c.expected) << c.add;
    }
}

TEST(TimeTest, DeadlineRejectsNegativeSeconds)
{
    Deadline x{3, 4};
    // In a debug build the statement must die with this assertion text. With NDEBUG it is merely
    // executed and nothing is checked, so the test says nothing about the result there.
    EXPECT_DEBUG_DEATH(x += -1.0f, "duration >= 0");
}

TEST(TimeTest, DeadlineConvertsForWaits)
{
    // 1330863194 s after the epoch is 2012-03-04 12:13:14 UTC. A ptime here resolves microseconds,
    // so the last 500 ns are cut off in toSystemTime(), while toTimePoint() keeps them.
    const Deadline d{1330863194, 500001500};
    EXPECT_EQ(d.toSystemTime(), at(2012, 3, 4, 12, 13, 14, 500001));
    EXPECT_EQ(d.toTimePoint().time_since_epoch(),
              std::chrono::seconds(1330863194) + std::chrono::nanoseconds(500001500));

    // Far deadlines stay far instead of wrapping.
    const Deadline far{std::numeric_limits<INT64>::max(), 0};
    // Scaled to the clock's finer ticks, a second count of this size would overflow 64 bits, so
    // both conversions stop at the end of the target type's range.
    EXPECT_EQ(far.toTimePoint(), std::chrono::system_clock::time_point::max());
    EXPECT_EQ(far.toSystemTime(), ptime(pt::max_date_time));
    const Deadline early{std::numeric_limits<INT64>::min(), 0};
    EXPECT_EQ(early.toTimePoint(), std::chrono::system_clock::time_point::min());
    EXPECT_EQ(early.toSystemTime(), ptime(pt::min_date_time));
}

TEST(TimeTest, TimeOutIsNowPlusDuration)
{
    const ptime before = universalTime();
    // The "now" used inside timeOut() is not visible, but it lies between the two readings, and so
    // must the deadline once 1500 ms are added to both.
    const Deadline d = timeOut(pt::milliseconds(1500));
    const ptime after = universalTime();
    EXPECT_GE(d.nsec, 0);
    EXPECT_LT(d.nsec, 1000000000);
    EXPECT_GE(d.toSystemTime(), before + pt::milliseconds(1500));
    EXPECT_LE(d.toSystemTime(), after + pt::milliseconds(1500));
}

TEST(TimeTest, SleepWaitsUntilDeadline)
{
    const ptime start = universalTime();
    vard::research::sleep(pt::milliseconds(30));
    EXPECT_GE(universalTime() - start, pt::milliseconds(30));

    // Past, unset and negative-infinite durations return at once.
    const ptime again = universalTime();
    vard::research::sleep(pt::seconds(-100));
    vard::research::sleep(kUnsetDuration);
    vard::research::sleep(time_duration(pt::neg_infin));
    // The limit is generous for a loaded machine yet far below the 100 s that a lost sign would
    // cost.
    EXPECT_LT(universalTime() - again, pt::seconds(5));
}

TEST(TimeTest, Abs)
{
    EXPECT_EQ(vard::research::abs(pt::milliseconds(-1500)), pt::milliseconds(1500));
    EXPECT_EQ(vard::research::abs(pt::milliseconds(1500)), pt::milliseconds(1500));
    EXPECT_EQ(vard::research::abs(pt::seconds(0)), pt::seconds(0));
    // An unset duration has no sign to remove and stays unset.
    EXPECT_TRUE(vard::research::abs(kUnsetDuration).is_not_a_date_time());
}

TEST(TimeTest, DiffUnwrapTakesShortWrapsForward)
{
    struct Case {
        time_duration a;
        time_duration b;
        time_duration expected;
    };
    // The values are those of a 32-bit microsecond counter, which wraps at 2^32 us = 4294.967296
    // s.
    const time_duration top = pt::microseconds(4294967295LL); // last count before the wrap
    // In the first case 0.5 s - 4294.9 s = -4294.4 s; adding the wrap gives 0.567296 s, which is
    // under a second and is taken as a step forward. For 1 s - 3 s the same addition would give
    // more than 4292 s, so the plain -2 s stands. 999998 after top is 999999 us and unwraps, while
    // 999999 makes exactly 1000000 us and keeps its large negative difference.
    const Case cases[] = {
        {pt::milliseconds(500), pt::milliseconds(4294900), pt::microseconds(567296)},
        {pt::seconds(1), pt::seconds(3), pt::seconds(-2)},
        {pt::seconds(3), pt::seconds(1), pt::seconds(2)},
        // Just under one second across the wrap unwraps; one second does not.
        {pt::microseconds(999998), top, pt::microseconds(999999)},
        {pt::microseconds(999999), top, pt::microseconds(999999) - top},
        {pt::seconds(1), kUnsetDuration, kUnsetDuration},
        {kUnsetDuration, pt::seconds(1), kUnsetDuration},
    };
    for (const Case& c : cases) {
        const time_duration r = diff_unwrap(c.a, c.b);
        if (c.expected.is_not_a_date_time()) {
            EXPECT_TRUE(r.is_not_a_date_time()) << c.a << " - " << c.b;
        } else {
            EXPECT_EQ(r, c.expected) << c.a << " - " << c.b;
        }
    }
}

TEST(TimeTest, IsoFormsOfTimePoints)
{
    struct Case {
        ptime t;
        const char* basic;
        const char* extended;
    };
    // The fraction appears only when it is not zero, and then with all six digits. Special values
    // have no date fields and give the same words in both forms.
    const Case cases[] = {
        {at(2012, 3, 4, 12, 13, 14), "20120304T121314", "2012-03-04T12:13:14"},
        {at(2012, 3, 4, 12, 13, 14, 123456), "20120304T121314.123456", "2012-03-04T12:13:14.123456"},
        {at(1400, 1, 1, 0, 0, 0, 1), "14000101T000000.000001", "1400-01-01T00:00:00.000001"},
        {kUnset, "<not_a_date_time>", "<not_a_date_time>"},
        {ptime(pt::pos_infin), "+infinity", "+infinity"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vard::research::to_iso_string(c.t), c.basic);
        EXPECT_EQ(vard::research::to_iso_extended_string(c.t), c.extended);
    }
}

TEST(TimeTest, IsoFormsOfDatesAndDurations)
{
    EXPECT_EQ(vard::research::to_iso_string(greg::date(2012, 3, 4)), "20120304");
    EXPECT_EQ(vard::research::to_iso_extended_string(greg::date(2012, 3, 4)), "2012-03-04");
    // The text for an unset value depends on the type: "<not_a_date>" for dates,
    // "<not_a_date_time>" for time points and "not-a-date-time" for durations. Code that looks for
    // one of them will not notice the others.
    EXPECT_EQ(vard::research::to_iso_string(greg::date(greg::not_a_date_time)), "<not_a_date>");
    EXPECT_EQ(vard::research::to_iso_extended_string(greg::date(greg::not_a_date_time)), "<not_a_date>");

    EXPECT_EQ(vard::research::to_iso_string(pt::hours(1) + pt::minutes(2) + pt::seconds(3)), "010203");
    const time_duration negative = -(pt::hours(1) + pt::minutes(2) + pt::seconds(3) + pt::microseconds(1));
    EXPECT_EQ(vard::research::to_iso_string(negative), "-010203.000001");
    // Hours are not folded into days and may take more than two digits.
    EXPECT_EQ(vard::research::to_iso_string(pt::hours(123)), "1230000");
    EXPECT_EQ(vard::research::to_iso_string(kUnsetDuration), "not-a-date-time");
    EXPECT_EQ(vard::research::to_iso_string(time_duration(pt::neg_infin)), "-infinity");
}

TEST(TimeTest, TimeOutsideDateRangeGivesErrorTextAndWarning)
{
    testsupport::TraceCapture capture(TLDebug, TraceFieldRevision | TraceFieldLevel);
    // The subtraction itself is not range checked. The year, 1399, is refused only when the value
    // is split into a date, which happens inside the conversions below.
    const ptime tooEarly = ptime(greg::date(1400, 1, 1)) - pt::hours(24);
    const std::string text = "Year is out of valid range: 1400..9999";

    // The conversion catches the exception and returns its message as the text, so a caller gets a
    // string that is no time at all.
    EXPECT_EQ(vard::research::to_iso_string(tooEarly), text);
    EXPECT_EQ(vard::research::to_iso_extended_string(tooEarly), text);
    const auto lines = capture.lines();
    // One warning per conversion. The ASSERT stops the test if the count is off, and find() leaves
    // open what stands before the empty parentheses.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(" ()\tWarning\tCaught bad_year exception while converting a ptime: " + text),
                  std::string::npos)
            << line;
    }
}

TEST(TimeTest, CustomDurationText)
{
    struct Case {
        time_duration d;
        UINT16 precision;
        char separator;
        const char* expected;
    };
    const time_duration d = pt::hours(1) + pt::minutes(2) + pt::seconds(3) + pt::microseconds(456789);
    // The precision cuts and does not round: .456789 gives .45 with 2 digits and .45678 with 5.
    // Beyond 6 there are no more digits to show. A fraction of zero is left out whatever the
    // precision, and the separator 0 stands for ':'.
    const Case cases[] = {
        {d, 2, '-', "01-02-03.45"},
        {d, 0, 0, "01:02:03"},
        {d, 5, ':', "01:02:03.45678"},
        {d, 6, '_', "01_02_03.456789"},
        {d, 7, 0, "01:02:03.456789"},
        {-d, 3, '-', "-01-02-03.456"},
        {pt::seconds(5), 3, ':', "00:00:05"},
        {pt::hours(100), 3, 'h', "100h00h00"},
        {kUnsetDuration, 3, ':', "<not_a_date_time>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_custom_string(c.d, c.precision, c.separator), c.expected)
            << c.d << " " << c.precision << " '" << c.separator << "'";
    }
}

TEST(TimeTest, FromIsoStringReadsBasicForm)
{
    struct Case {
        const char* text;
        ptime expected;
    };
    // The length is looked at first, so even a complete time without a fraction falls back to
    // 1999. For .700 the nearest float lies slightly below, at 0.69999999, and cutting 699.99999
    // ms gives 699. With 'x' in place of the point no fraction is recognised and the milliseconds
    // are 0.
    const Case cases[] = {
        // 16 characters or fewer: the fixed fallback.
        {"20120304T121314", at(1999, 1, 1, 0, 0, 0)},
        {"20120304T121314.", at(1999, 1, 1, 0, 0, 0)},
        // 17 and 18 characters: no fraction.
        {"20120304T121314.1", at(2012, 3, 4, 12, 13, 14)},
        {"20120304T121314.12", at(2012, 3, 4, 12, 13, 14)},
        // The fraction goes through a float and is cut to milliseconds.
        {"20120304T121314.123456", at(2012, 3, 4, 12, 13, 14, 123000)},
        {"20120304T121313.700", at(2012, 3, 4, 12, 13, 13, 699000)},
        {"20120304T121314x123", at(2012, 3, 4, 12, 13, 14)},
        {"21001231T235959.999", at(2100, 12, 31, 23, 59, 59, 999000)},
        // An exponent that overflows the float leaves the milliseconds 0.
        {"20120304T121314.e99", at(2012, 3, 4, 12, 13, 14)},
    };
    testsupport::TraceCapture capture;
    for (const Case& c : cases) {
        EXPECT_EQ(vard::research::from_iso_string(c.text), c.expected) << c.text;
    }
    // The fallback is silent too: a caller cannot learn from the trace that the text was too
    // short.
    EXPECT_EQ(capture.text(), "");
}

TEST(TimeTest, FromIsoStringRefusesFieldsOutOfRange)
{
    struct Case {
        const char* text;
        const char* line;
    };
    // The years accepted are narrower than the 1400 to 9999 of the date library. In
    // "2012-101T-10000.000" the month field is "-1" and the hour field is "-1" as well, but only
    // the month is reported. Fields without digits decode to 0, which the year check catches for
    // "garb".
    const Case cases[] = {
        {"13990101T000000.000", "Error\tYear out of range: Allowed is 1400..2100, but decoded 1399"},
        {"21010101T000000.000", "Error\tYear out of range: Allowed is 1400..2100, but decoded 2101"},
        {"20121301T000000.000", "Error\tMonth out of range: Allowed is 1..12, but decoded 13"},
        {"20120100T000000.000", "Error\tDay out of range: Allowed is 1..31, but decoded 0"},
        {"20120132T000000.000", "Error\tDay out of range: Allowed is 1..31, but decoded 32"},
        {"20120101T240000.000", "Error\tHour out of range: Allowed is 0..23, but decoded 24"},
        {"20120101T006000.000", "Error\tMinute out of range: Allowed is 0..59, but decoded 60"},
        {"20120101T000060.000", "Error\tSecond out of range: Allowed is 0..59, but decoded 60"},
        // The first failing field is reported, and signs pass the conversion.
        {"2012-101T-10000.000", "Error\tMonth out of range: Allowed is 1..12, but decoded -1"},
        {"garbage text here..", "Error\tYear out of range: Allowed is 1400..2100, but decoded 0"},
    };
    for (const Case& c : cases) {
        // A capture per case, so that the comparison also proves there was exactly one line.
        testsupport::TraceCapture capture;
        EXPECT_TRUE(vard::research::from_iso_string(c.text).is_not_a_date_time()) << c.text;
        EXPECT_EQ(capture.text(), std::string(c.line) + "\n") << c.text;
    }
}

TEST(TimeTest, FromIsoStringLetsDateLibraryRefuseMissingDay)
{
    // The parser checks days against 1..31 without regard to the month, so 31 April gets through
    // to Boost's date constructor, whose exception derives from std::out_of_range. Callers thus
    // face two kinds of failure: an unset time for fields out of range and an exception for days
    // the calendar lacks. 29 February passes in 2012, a leap year, but not in 2011.
    EXPECT_THROW(vard::research::from_iso_string("20120431T000000.000"), std::out_of_range);
    EXPECT_THROW(vard::research::from_iso_string("20110229T000000.000"), std::out_of_range);
    EXPECT_EQ(vard::research::from_iso_string("20120229T000000.000"), at(2012, 2, 29, 0, 0, 0));
}

TEST(TimeTest, TraceStreamWritesDefaultTimeForm)
{
    std::ostringstream out;
    TraceOStream s(out);
    s << "at " << at(2012, 3, 4, 12, 13, 14, 500000) << " / " << kUnset;
    // The trace stream uses Boost's default form with the month's name, and its text for an unset
    // time differs from the bracketed one of to_iso_string().
    EXPECT_EQ(out.str(), "at 2012-Mar-04 12:13:14.500000 / not-a-date-time");
}

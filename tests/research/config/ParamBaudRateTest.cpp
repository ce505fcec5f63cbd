/*
 * Pins how a baud rate parameter turns text with a unit into bits per second in a caller's
 * unsigned int, and how it writes the value back. The parameter works on that variable by
 * reference, so tests read and change it directly. Failures show up as a false result with an
 * error trace from set, or as an exception from the constructor.
 */
#include "research/config/ParamBaudRate.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

TEST(ParamBaudRateTest, ReadsARateWithItsUnit)
{
    struct Case
    {
        std::string text;
        bool ok;
        unsigned int value;
        // Fragment expected in the error trace; left empty and not checked for accepted rows.
        std::string trace;
    };
    // Prefixes are decimal and a byte counts 8 bits: 1.5 kByte/s is 1.5 * 1000 * 8 = 12000.
    // Fractions round, so 9599.6 gives 9600, and the space before the unit is optional.
    const std::vector<Case> cases = {
        {"9600 Baud", true, 9600, ""},
        {"115.2 kBaud", true, 115200, ""},
        {"1 MBit/s", true, 1000000, ""},
        {"1.5 kByte/s", true, 12000, ""},
        {"9599.6Baud", true, 9600, ""},
        {"9600", false, 7, "Invalid unit for BaudRate parameter B"},
        {"9600 baud", false, 7, "Unknown unit 'baud' for BaudRate parameter B"},
        // Cut into 32 bits these would become other rates.
        {"-9600 Baud", false, 7, "Value out of range for BaudRate parameter 'B'"},
        {"5 GBaud", false, 7, "Unknown unit 'GBaud'"},
        {"5000 MBaud", false, 7, "Value out of range for BaudRate parameter 'B'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A value no row produces, so a rejected text can be seen to leave the variable untouched.
        unsigned int value = 7;
        ParamBaudRate param("B", value, "", "");
        TraceCapture trace;
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(param.isGiven(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(trace.contains("Error\t" + c.trace)) << trace.text();
        }
    }
}

TEST(ParamBaudRateTest, WritesBitsPerSecondAndReadsBack)
{
    unsigned int value = 9600;
    ParamBaudRate param(value);
    EXPECT_EQ(param.get(), "9600.000000Bit/s");
    EXPECT_EQ(param.get("kBaud", 0, 1), "9.6kBaud");
    // Changed behind the parameter's back; get reads the variable afresh.
    value = 115200;
    const std::string text = param.get();
    EXPECT_EQ(text, "115200.000000Bit/s");
    // Cleared so that the 115200 below must come from parsing the text.
    value = 0;
    ASSERT_TRUE(param.set(text));
    EXPECT_EQ(value, 115200u);
    EXPECT_EQ(param.getAs<unsigned int>(), 115200u);
}

TEST(ParamBaudRateTest, RangeAndDefault)
{
    unsigned int value = 0;
    // The default is parsed and stored during construction, yet does not count as given.
    ParamBaudRate param("B", value, "", "19200 Baud", Param::Maintainer, "", 1200, 115200);
    EXPECT_EQ(value, 19200u);
    EXPECT_FALSE(param.isGiven());
    // Above the upper limit of 115200, but set accepts it; validate reports the range.
    ASSERT_TRUE(param.set("230400 Baud"));
    EXPECT_FALSE(param.validate());
    TraceCapture trace;
    EXPECT_THROW(ParamBaudRate("B", value, "", "19200"), std::runtime_error);
    // Defaults are range-checked in the constructor: 600 is below 1200.
    EXPECT_THROW(ParamBaudRate("B", value, "", "600 Baud", Param::Maintainer, "", 1200, 115200), std::runtime_error);
}

} // namespace

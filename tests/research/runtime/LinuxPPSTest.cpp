/*
 * Checks the pulse-per-second class as it behaves when built without the PPS framework: init()
 * throws a parameter error naming the device, and a request for a pulse time falls back to the
 * host clock with an error line in the trace.
 */
#include "research/runtime/LinuxPPS.hpp"

#include "research/runtime/Exception.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::TraceCapture;

TEST(LinuxPPSTest, InitRefusesPulsesAndNamesTheDevice)
{
    TraceCapture trace;
    LinuxPPS pps;
    EXPECT_FALSE(pps.isAvailable());
    const std::string expected =
        "Device \"Front scanner\" has parameter \"SyncPulsePort\" switched on, but OrvanoAPI was "
        "compiled without PPS framework! PPS will *not* work! Either change your configuration or "
        "compile OrvanoAPI with WITH_PPS=on.";
    try {
        pps.init(1, false, "Front scanner");
        FAIL() << "init must throw";
    } catch (const exception::ParameterException& e) {
        const std::string what = e.what();
        // "file:line: text"
        ASSERT_GE(what.size(), expected.size());
        // Only the end of the message is compared, because the path and line before it depend on
        // the build. The size check above keeps the subtraction from wrapping.
        EXPECT_EQ(what.substr(what.size() - expected.size()), expected);
        EXPECT_NE(what.find("LinuxPPS.cpp:"), std::string::npos) << what;
    }
    EXPECT_TRUE(trace.contains("Error\t" + expected)) << trace.text();
    EXPECT_FALSE(pps.isAvailable());
}

TEST(LinuxPPSTest, PulseTimestampIsTheHostClockWithOneErrorLine)
{
    TraceCapture trace;
    LinuxPPS pps;
    const ptime before = universalTime();
    // A long age: waiting for a pulse that young would take up to a minute.
    const ptime stamp = pps.getPulseTimestamp(boost::posix_time::seconds(60));
    const ptime after = universalTime();
    // The stamp must lie between two readings of the host clock.
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    EXPECT_LT(after - before, boost::posix_time::seconds(20));
    // The fallback records its result as if it were a pulse: the last pulse time and the last
    // request time both equal the returned stamp.
    EXPECT_EQ(pps.getLastTimestamp(), stamp);
    EXPECT_EQ(pps.getLastRequestTime(), stamp);
    const auto lines = trace.lines();
    // This stops the test on failure because the next statement reads the first line.
    ASSERT_EQ(lines.size(), 1u) << trace.text();
    EXPECT_EQ(lines[0], "Error\t: Trying to get pulse time stamp w/o initializing LinuxPPS class. "
                        "Using local system clock as time stamp.");
}

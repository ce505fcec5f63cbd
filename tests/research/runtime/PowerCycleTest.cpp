/*
 * Checks the power cycling sequence, in which a relay is switched through the DTR line of a serial
 * port. Most tests put a fake line and a fake wait into the object; both write to one shared log,
 * so the order of steps and pauses can be compared exactly and no real time passes. Trace output
 * is captured to check the messages. The last two tests use the real device file line, on paths
 * that cannot work and on a pseudo-terminal.
 */
#include "research/runtime/PowerCycle.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

// Records every step on the line and every wait into one log, and fails the
// steps it is told to.
struct LineScript
{
    std::vector<std::string> log;
    // The flags are read at the moment of each call, so a test can let construction succeed and
    // make a later step fail.
    bool openFails = false;
    bool dtrOffFails = false;
    bool dtrOnFails = false;
};

class FakeLine : public LinuxPowerCycle::SerialLine
{
public:
    // The script is shared because the line itself is handed over to the power cycle object, while
    // the test goes on reading the log and setting flags.
    explicit FakeLine(std::shared_ptr<LineScript> script) : m_script(std::move(script)) {}

    bool open(const std::string& port) override
    {
        m_script->log.push_back("open " + port);
        // A failed open leaves the line closed, which the checks in the other two methods rely on.
        m_open = !m_script->openFails;
        return m_open;
    }
    bool setDtr(bool on) override
    {
        m_script->log.push_back(on ? "dtr on" : "dtr off");
        EXPECT_TRUE(m_open) << "DTR switched on a closed port";
        return on ? !m_script->dtrOnFails : !m_script->dtrOffFails;
    }
    void close() override
    {
        // Only closing an open line is logged. After a failed open the log therefore ends with the
        // open step, whether or not close is called.
        if (m_open) {
            m_script->log.push_back("close");
        }
        m_open = false;
    }

private:
    std::shared_ptr<LineScript> m_script;
    bool m_open = false;
};

struct PowerCycleFixture
{
    std::shared_ptr<LineScript> script = std::make_shared<LineScript>();

    std::unique_ptr<LinuxPowerCycle> make()
    {
        // The wait callback holds its own share of the script, so it does not depend on the
        // fixture staying alive.
        auto s = script;
        return std::make_unique<LinuxPowerCycle>(
            "/dev/ttyS1", "Relay", std::make_unique<FakeLine>(script),
            [s](const time_duration& d) { s->log.push_back("wait " + std::to_string(d.total_seconds()) + " s"); });
    }
};

using Log = std::vector<std::string>;

} // namespace

// Construction opens the port, raises DTR and closes again without any wait. It does not count as
// a cycle.
TEST(PowerCycleTest, ConstructionSwitchesThePowerOn)
{
    TraceCapture trace;
    PowerCycleFixture f;
    auto cycle = f.make();
    EXPECT_EQ(f.script->log, (Log{"open /dev/ttyS1", "dtr on", "close"}));
    EXPECT_EQ(cycle->getOffTimeSeconds(), 3u);
    EXPECT_EQ(cycle->getBootTimeSeconds(), 20u);
    EXPECT_EQ(cycle->getCycleCount(), 0u);
    EXPECT_FALSE(trace.contains("Error"));

    // The destructor leaves the line alone.
    f.script->log.clear();
    // The log was emptied first, so any step made by the destructor would show up here.
    cycle.reset();
    EXPECT_TRUE(f.script->log.empty());
}

TEST(PowerCycleTest, CycleSwitchesOffWaitsOnClosesAndWaitsForBoot)
{
    TraceCapture trace;
    PowerCycleFixture f;
    auto cycle = f.make();
    // Drops the steps logged by construction, leaving only those of the cycle.
    f.script->log.clear();

    EXPECT_TRUE(cycle->cyclePower());
    EXPECT_EQ(f.script->log, (Log{"open /dev/ttyS1", "dtr off", "wait 3 s", "dtr on", "close", "wait 20 s"}));
    EXPECT_EQ(cycle->getCycleCount(), 1u);
    // The count in the first message is the one before this cycle, so the first run says 0
    // although the counter reads 1 afterwards.
    EXPECT_EQ(trace.lines(), (Log{
                                 "Note\tRelay: Start of power cycling sequence. Count: 0",
                                 "Note\tRelay: Powering off.",
                                 "Note\tRelay: Waiting for 3 seconds.",
                                 "Note\tRelay: Powering on.",
                                 "Note\tRelay: Waiting for 20 seconds for the device to boot up.",
                                 "Note\tRelay: Power cycle completed.",
                             }));

    trace.clear();
    EXPECT_TRUE(cycle->cyclePower());
    EXPECT_TRUE(trace.contains("Note\tRelay: Start of power cycling sequence. Count: 1"));
    EXPECT_EQ(cycle->getCycleCount(), 2u);
}

// Each case fails one step and lists the log up to that point. A failure after opening still
// closes the port, and a failed power on skips the 20 second boot wait.
TEST(PowerCycleTest, PortErrorsEndTheCycleEarlyAndAreNotCounted)
{
    struct Case
    {
        const char* name;
        bool openFails, offFails, onFails;
        Log log;
        const char* error;
    };
    const Case cases[] = {
        {"open", true, false, false, {"open /dev/ttyS1"},
         "Error\tRelay: Error opening serial port /dev/ttyS1. Power will not be cycled."},
        {"power off", false, true, false, {"open /dev/ttyS1", "dtr off", "close"},
         "Error\tRelay: Error clearing DTR line on serial port /dev/ttyS1. (Power off)"},
        {"power on", false, false, true, {"open /dev/ttyS1", "dtr off", "wait 3 s", "dtr on", "close"},
         "Error\tRelay: Error setting DTR line on serial port /dev/ttyS1. (Power on)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerCycleFixture f;
        auto cycle = f.make();
        f.script->log.clear();
        // Set only after construction, which uses the same line and would otherwise fail and trace
        // first.
        f.script->openFails = c.openFails;
        f.script->dtrOffFails = c.offFails;
        f.script->dtrOnFails = c.onFails;

        TraceCapture trace;
        EXPECT_FALSE(cycle->cyclePower());
        EXPECT_EQ(f.script->log, c.log);
        EXPECT_TRUE(trace.contains(c.error)) << trace.text();
        EXPECT_FALSE(trace.contains("Power cycle completed."));
        EXPECT_EQ(cycle->getCycleCount(), 0u);
    }
}

// A failed switch-on does not throw: the port is closed, one error is traced, and a later cycle
// succeeds once the line works again.
TEST(PowerCycleTest, FailedPowerOnAtConstructionIsTracedAndTheObjectStillWorks)
{
    PowerCycleFixture f;
    f.script->dtrOnFails = true;
    TraceCapture trace;
    auto cycle = f.make();
    EXPECT_EQ(f.script->log, (Log{"open /dev/ttyS1", "dtr on", "close"}));
    EXPECT_EQ(trace.lines(), (Log{"Error\tRelay: Error setting DTR line on serial port /dev/ttyS1. (Power on)"}));

    f.script->dtrOnFails = false;
    EXPECT_TRUE(cycle->cyclePower());
    EXPECT_EQ(cycle->getCycleCount(), 1u);
}

TEST(PowerCycleTest, DeviceFileLineReportsPortsItCannotUse)
{
    // A path that does not exist, and a file that opens but has no modem lines.
    TraceCapture trace;
    // Construction reports a port it cannot open as a failure to set DTR, whereas the cycle names
    // the opening itself. The wait callback fails the test, since neither path may get as far as a
    // pause.
    LinuxPowerCycle missing("/nonexistent/ttyS9", "Dev", LinuxPowerCycle::makeDeviceFileLine(),
                            [](const time_duration&) { FAIL() << "no wait expected"; });
    EXPECT_TRUE(trace.contains("Error\tDev: Error setting DTR line on serial port /nonexistent/ttyS9. (Power on)"));
    EXPECT_FALSE(missing.cyclePower());
    EXPECT_TRUE(trace.contains("Error\tDev: Error opening serial port /nonexistent/ttyS9. Power will not be cycled."));
    EXPECT_EQ(missing.getCycleCount(), 0u);

    trace.clear();
    // The null device opens, but the DTR request on it fails, so here the cycle stops at the power
    // off step instead of at opening.
    LinuxPowerCycle notATty("/dev/null", "Dev", LinuxPowerCycle::makeDeviceFileLine(),
                            [](const time_duration&) { FAIL() << "no wait expected"; });
    EXPECT_TRUE(trace.contains("Error\tDev: Error setting DTR line on serial port /dev/null. (Power on)"));
    EXPECT_FALSE(notATty.cyclePower());
    EXPECT_TRUE(trace.contains("Error\tDev: Error clearing DTR line on serial port /dev/null. (Power off)"));
    EXPECT_EQ(notATty.getCycleCount(), 0u);
}

TEST(PowerCycleTest, DeviceFileLineClearsHangUpOnClose)
{
    // Without this the kernel drops DTR when the port is closed after
    // switching, and the relay falls off again. A pseudo-terminal carries the
    // flag (though not the modem lines).
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // This second descriptor stays open throughout, so the terminal's settings can be read after
    // the line under test has closed its own.
    const int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(probe, &settings), 0);
    // The flag is set beforehand, so finding it cleared later proves that the line did it.
    settings.c_cflag |= HUPCL;
    ASSERT_EQ(::tcsetattr(probe, TCSANOW, &settings), 0);

    {
        TraceCapture trace;
        auto line = LinuxPowerCycle::makeDeviceFileLine();
        ASSERT_TRUE(line->open(slave));
        line->close();
    }
    // Terminal settings belong to the device and not to a descriptor, so the probe sees what the
    // line changed.
    ASSERT_EQ(::tcgetattr(probe, &settings), 0);
    EXPECT_EQ(settings.c_cflag & HUPCL, 0u);
    ::close(probe);
    ::close(master);
}

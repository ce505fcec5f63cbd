#include "research/devices/ComSignalsDevice.hpp"

#include "research/measurements/CANMessage.hpp"
#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/devices/ComSignals.hpp"
#include "research/devices/ComSignalsCanMsg.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeModemLines.hpp"
#include "support/PollWait.hpp"
#include "support/PtyPair.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

using namespace vard::research;
using devices::ComSignals;
using devices::ComSignalsDevice;
namespace pt = boost::posix_time;

namespace {

struct ComSignalsFixture : ::testing::Test
{
    Serializer bus;
    BasicDeviceContext context{bus};
    DeviceFactory factory;
    testsupport::PtyPair pty;
    std::shared_ptr<testsupport::FakeModemLines> lines = std::make_shared<testsupport::FakeModemLines>();

    ComSignalsDevice::Ptr make(const std::map<std::string, std::string>& entries, bool standIn = true)
    {
        const testsupport::DriverEntries defaults = {
            {"DeviceID", "5"},
            {"ComPort", pty.path()},
            {"CANMsgID", "0x321"},
        };
        auto typed = testsupport::makeDriver<ComSignalsDevice>(context, "ComSignalsDevice", "lines", defaults, entries);
        if (typed && standIn) {
            typed->setModemLineIo(lines);
        }
        return typed;
    }
};

} // namespace

TEST_F(ComSignalsFixture, LinesArePackedIntoByteOne)
{
    struct Case
    {
        int lines;
        UINT8 byte1;
    };
    // Bit 0 is the valid bit, followed by CTS, DSR, RI and DCD in bits 1 to 4. CTS with DCD is
    // therefore 0x01 + 0x02 + 0x10 = 0x13, and no line at all still gives 0x01. The last case adds
    // the outputs RTS and DTR, which must not appear in the byte.
    const Case cases[] = {
        {TIOCM_CTS, 0x03},
        {TIOCM_CTS | TIOCM_CD, 0x13},
        {TIOCM_CTS | TIOCM_DSR, 0x07},
        {TIOCM_RI, 0x09},
        {0, 0x01},
        {TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD | TIOCM_RTS | TIOCM_DTR, 0x1F},
    };
    auto device = make({{"PollFrequency", "200 Hz"}});
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->callInit());
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callRun());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // A sample taken while the lines changed may mix both; a later one
        // shows the new lines.
        lines->setLines(c.lines);
        // The search starts behind the messages already recorded, so an older sample cannot
        // satisfy the case. Neighbouring cases expect different bytes, so a late sample of the
        // previous lines does not match either.
        const std::size_t from = recorder.size();
        EXPECT_TRUE(testsupport::waitFor([&] {
            const auto messages = recorder.messages<CANMessage>();
            for (std::size_t i = from; i < messages.size(); ++i) {
                if (messages[i].getData(CANMessage::Byte1) == c.byte1) {
                    return true;
                }
            }
            return false;
        }));
    }
    device->callShutdown();
    const auto messages = recorder.messages<CANMessage>();
    const auto records = recorder.records();
    // The loop above used a record count as an index into the CAN messages, which holds only if
    // nothing else was recorded. Equal sizes confirm that.
    ASSERT_EQ(messages.size(), records.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].getCANId(), 0x321u);
        EXPECT_EQ(messages[i].getMsgType(), CANMessage::TypeStandard);
        EXPECT_EQ(messages[i].getLength(), 2);
        EXPECT_EQ(messages[i].getData(CANMessage::Byte0), 0x00);
        EXPECT_EQ(records[i].deviceId, 5);
        EXPECT_EQ(records[i].type, DataTypeCANMessage);
    }
}

TEST_F(ComSignalsFixture, CanMessageAccessors)
{
    ComSignalsCanMsg message(0x7FF);
    EXPECT_FALSE(message.getBitSignalsValid());
    message.setBitSignalsValid(true);
    message.setSignalDSR(true);
    message.setSignalDCD(true);
    // 0x01 for valid, 0x04 for DSR and 0x10 for DCD add up to 0x15.
    EXPECT_EQ(message.getData(CANMessage::Byte1), 0x15);
    EXPECT_TRUE(message.getBitSignalsValid());
    EXPECT_FALSE(message.getSignalCTS());
    EXPECT_TRUE(message.getSignalDSR());
    EXPECT_FALSE(message.getSignalRI());
    EXPECT_TRUE(message.getSignalDCD());
    // Byte 0 tells what the message contains. With a value other than 0 the bits of byte 1 no
    // longer count as line states, even though the valid bit is still set.
    message.setData(CANMessage::Byte0, 1);
    EXPECT_FALSE(message.getBitSignalsValid()) << "no bit signals when byte 0 is not 0";
    // 0x7FF, used above, is the largest standard CAN identifier with its 11 bits; 0x800 is the
    // first one to need a twelfth.
    EXPECT_THROW(ComSignalsCanMsg(0x800), std::invalid_argument);
}

TEST_F(ComSignalsFixture, PollPeriodFollowsTheFrequency)
{
    struct Case
    {
        float hz;
        UINT32 ms;
    };
    // Tiny frequencies: the longest period the milliseconds hold, never a
    // cast of a value beyond them.
    constexpr UINT32 longest = std::numeric_limits<UINT32>::max();
    // The period is 1000 / Hz cut to whole milliseconds, so 3 Hz gives 333. Zero, negative values
    // and 2000 Hz, whose 0.5 ms would be cut to 0, fall back to 10 ms. At 1e-9 Hz the result would
    // be 1e12 ms, far above the 4294967295 an unsigned 32-bit value holds, so it is limited to
    // that maximum.
    const Case cases[] = {{10.0f, 100},
                          {3.0f, 333},
                          {1000.0f, 1},
                          {0.5f, 2000},
                          {0.0f, 10},
                          {-5.0f, 10},
                          {2000.0f, 10},
                          {0.25f, 4000},
                          {1e-9f, longest},
                          {std::numeric_limits<float>::denorm_min(), longest}};
    for (const Case& c : cases) {
        EXPECT_EQ(ComSignalsDevice::pollPeriodMilliseconds(c.hz), c.ms) << c.hz;
    }
    // A frequency parameter holds no negative value: refused when configured.
    testsupport::TraceCapture trace;
    // The conversion above accepts a negative number, but one in the configuration is rejected
    // before a device exists.
    EXPECT_THROW(make({{"PollFrequency", "-3 Hz"}}), std::invalid_argument);
}

TEST_F(ComSignalsFixture, TenHertzGivesOneMessageEveryHundredMilliseconds)
{
    // The latter two frequencies cannot be used as they are and share the 10 ms fallback, so the
    // loop distinguishes just 10 Hz from the rest.
    for (const char* frequency : {"10 Hz", "0 Hz", "2000 Hz"}) {
        SCOPED_TRACE(frequency);
        const bool ten = std::string(frequency) == "10 Hz";
        auto device = make({{"PollFrequency", frequency}});
        ASSERT_TRUE(device);
        lines->setLines(TIOCM_CTS);
        ASSERT_TRUE(device->callInit());
        testsupport::BusCapture recorder(bus);
        const pt::ptime started = universalTime();
        ASSERT_TRUE(device->callRun());
        EXPECT_TRUE(device->isPolling());
        ASSERT_TRUE(recorder.waitForCount(5));
        device->callStop();
        EXPECT_FALSE(device->isPolling());
        const auto records = recorder.records();
        const pt::time_duration period = pt::milliseconds(ten ? 100 : 10);
        // The first message comes a full period after the start, not at once. The 2 ms allow for
        // small timing differences.
        EXPECT_GE(records[0].arrival - started, period - pt::milliseconds(2));
        for (std::size_t i = 1; i < records.size(); ++i) {
            const pt::time_duration gap = records[i].arrival - records[i - 1].arrival;
            // Each single gap has a lower bound, because load can delay a sample but must not make
            // the polling run faster than asked.
            EXPECT_GE(gap, period - pt::milliseconds(2));
        }
        // The mean gap, which a loaded machine stretches far less than a
        // single one: a poll period of several times the asked one shows.
        const pt::time_duration span = records.back().arrival - records.front().arrival;
        // With exactly five records at 10 Hz there are four gaps of at most 400 ms on average, so
        // the span must stay below 1600 ms.
        EXPECT_LT(span, (period + pt::milliseconds(ten ? 300 : 200)) * static_cast<int>(records.size() - 1));
        for (const CANMessage& m : recorder.messages<CANMessage>()) {
            EXPECT_EQ(m.getData(CANMessage::Byte1), 0x03);
        }
    }
}

TEST_F(ComSignalsFixture, APortWithoutModemLinesFailsInitAndNoMessageClaimsValidLines)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("comsignals-test-" + std::to_string(::getpid()));
    std::ofstream(file) << "not a port";
    struct Case
    {
        std::string port;
        bool standIn;
        std::string trace;
    };
    // The cases fail at different points: a regular file is no character device, the missing path
    // cannot be identified, and the pseudo-terminal opens but does not answer the line query.
    const Case cases[] = {
        {file.string(), false, "Error\t" + file.string() + " is is not a character device."},
        {"/nonexistent/ttyS0", false, "Error\tCannot identifiy /nonexistent/ttyS0: No such file or directory"},
        // A pseudo-terminal answers the status query with an error.
        {pty.path(), false, "Error\tCannot read the modem lines of " + pty.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        auto device = make({{"ComPort", c.port}, {"PollFrequency", "100 Hz"}}, c.standIn);
        ASSERT_TRUE(device);
        testsupport::BusCapture recorder(bus);
        {
            testsupport::TraceCapture trace;
            EXPECT_FALSE(device->callInit());
            EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        }
        // Running is permitted after a failed init. The device then goes on publishing, but with
        // byte 1 at 0x00, so a receiver can tell missing line states from lines that are all off,
        // which give 0x01.
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(recorder.waitForCount(3));
        device->callShutdown();
        for (const CANMessage& m : recorder.messages<CANMessage>()) {
            EXPECT_EQ(m.getData(CANMessage::Byte1), 0x00) << "valid bit clear, no line set";
        }
    }
    std::filesystem::remove(file);

    // Queries that start failing later: those samples are marked invalid.
    auto device = make({{"PollFrequency", "200 Hz"}});
    lines->setLines(TIOCM_CTS);
    ASSERT_TRUE(device->callInit());
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(recorder.waitForCount(1));
    lines->setFailing(true);
    const std::size_t failingFrom = recorder.size() + 1; // the sample under way may still read the lines
    // Waits until the message at index failingFrom exists. With 4 messages recorded, failingFrom
    // is 5, leaving index 4 for the sample under way; 6 messages are awaited and the check starts
    // at index 5.
    ASSERT_TRUE(recorder.waitForCount(failingFrom + 1));
    device->callShutdown();
    const auto messages = recorder.messages<CANMessage>();
    EXPECT_EQ(messages.front().getData(CANMessage::Byte1), 0x03);
    for (std::size_t i = failingFrom; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].getData(CANMessage::Byte1), 0x00) << i;
    }
}

TEST_F(ComSignalsFixture, AnIdentifierAboveElevenBitsIsRefused)
{
    testsupport::TraceCapture trace;
    // A bad identifier is refused when the device is built, before any port is opened, and the
    // trace names the offending value.
    EXPECT_THROW(make({{"CANMsgID", "0x800"}}), std::invalid_argument);
    EXPECT_TRUE(trace.contains("CANMsgID 0x800")) << trace.text();
    EXPECT_TRUE(make({{"CANMsgID", "0x7FF"}}));
    // Both required.
    ConfigValues values("ComSignalsDevice", "lines");
    // Built without the fixture's make, whose defaults would fill in the missing CANMsgID.
    values["ComPort"] = pty.path();
    EXPECT_THROW(factory.create("ComSignalsDevice", "lines", context, values), std::invalid_argument);
}

TEST_F(ComSignalsFixture, StopAndShutdownEndThePollingBeforeReturning)
{
    auto device = make({{"PollFrequency", "200 Hz"}});
    ASSERT_TRUE(device->callInit());
    testsupport::BusCapture recorder(bus);
    {
        testsupport::TraceCapture trace;
        ASSERT_TRUE(device->callRun());
        // A second run succeeds without starting anything new; the debug line is its one visible
        // effect.
        ASSERT_TRUE(device->callRun());
        EXPECT_TRUE(trace.contains("Debug\tDuplicate RUN command: ComSignalsDevice \"lines\" is running already."));
    }
    ASSERT_TRUE(recorder.waitForCount(3));
    EXPECT_TRUE(device->callStop());
    // Stopping a stopped device succeeds as well, and the run that follows shows that it can still
    // be started again.
    EXPECT_TRUE(device->callStop());
    ASSERT_TRUE(device->callRun());
    const std::size_t before = recorder.size();
    ASSERT_TRUE(recorder.waitForCount(before + 3));
    device->callShutdown();
    // Counted after shutdown has returned. The pause of 50 ms covers ten periods at 200 Hz, so a
    // polling thread that was still alive would add messages.
    const std::size_t after = recorder.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.size(), after) << "nothing after shutdown returned";
}

TEST_F(ComSignalsFixture, LineAccessDrivesRtsAndDtr)
{
    // Uses the line access directly, without a device. While closed, setting a line fails and
    // reading gives 0, so a 0 alone does not reveal whether the port is open.
    ComSignals signals(lines);
    EXPECT_FALSE(signals.setRTS(true)) << "closed";
    EXPECT_EQ(signals.readSignals(), 0);
    ASSERT_TRUE(signals.openComPort(pty.path()));
    EXPECT_TRUE(signals.setRTS(true));
    EXPECT_TRUE(signals.setDTR(true));
    // Both outputs are set after two separate calls, so setting DTR kept RTS; clearing RTS below
    // likewise leaves DTR as it was.
    EXPECT_EQ(lines->getLines(), ComSignals::kRTS | ComSignals::kDTR);
    EXPECT_TRUE(signals.setRTS(false));
    EXPECT_EQ(lines->getLines(), ComSignals::kDTR);
    lines->setLines(TIOCM_CTS | TIOCM_RI);
    EXPECT_TRUE(signals.getCTS());
    EXPECT_TRUE(signals.getRI());
    EXPECT_FALSE(signals.getDSR());
    EXPECT_FALSE(signals.getDCD());
    signals.closeComPort();
    EXPECT_FALSE(signals.isOpen());
}

TEST_F(ComSignalsFixture, SurvivesTheLifecycle)
{
    testsupport::LifecycleOptions options;
    // release gives up the typed pointer's ownership and the Device pointer takes it over at once,
    // so exactly one of them deletes the device.
    options.make = [this] { return Device::Ptr(make({{"PollFrequency", "100 Hz"}}).release()); };
    options.whileRunning = [this](Device&) {
        // A recorder of its own for each call, so the two messages have to come from the current
        // run and not from an earlier one.
        testsupport::BusCapture recorder(bus);
        EXPECT_TRUE(recorder.waitForCount(2));
    };
    testsupport::checkLifecycle(options);
}

// The lines change while the device is stopped; the first message of each
// of twenty runs shows the new lines: each run publishes from its first
// sample on, and no sample of the run before comes late.
TEST_F(ComSignalsFixture, EachOfTwentyRunsPublishesFromItsFirstSampleOn)
{
    auto device = make({{"PollFrequency", "200 Hz"}});
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->callInit());
    testsupport::BusCapture recorder(bus);
    for (int start = 0; start < 20; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start + 1);
        // The line alternates from run to run, so a sample left over from the run before would
        // show the opposite value: 0x03 is expected for the first start, 0x01 for the second.
        const bool cts = start % 2 == 0;
        lines->setLines(cts ? TIOCM_CTS : 0);
        // Read while the device is stopped, so this is the index of the first message the coming
        // run publishes.
        const std::size_t before = recorder.size();
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(recorder.waitForCount(before + 1));
        ASSERT_TRUE(device->callStop());
        const auto messages = recorder.messages<CANMessage>();
        ASSERT_GT(messages.size(), before);
        EXPECT_EQ(messages[before].getData(CANMessage::Byte1), cts ? 0x03 : 0x01);
    }
    device->callShutdown();
}

/*
 * Runs a serial device on one end of a pseudo-terminal pair: a test writes bytes with pty.send and
 * compares them with the blobs a BusCapture collects from the bus. callInit opens the port and
 * callRun starts the publishing, so both come before any data is expected. callStop ends the run
 * but leaves the port open for another callRun; after callShutdown a run is refused. parseInput
 * cuts a std::istream into blocks as well, for a bus the caller passes in.
 */
#include "research/devices/SerialInput.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/DriverFixtures.hpp"
#include "support/PollWait.hpp"
#include "support/PtyPair.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace vard::research;
using devices::SerialInput;

namespace {

struct SerialInputFixture : ::testing::Test
{
    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context{bus, &systemState};
    testsupport::PtyPair pty;

    // Entries given by a test win over the defaults for the same key, which is how the port error
    // test swaps the pseudo-terminal for a path that does not exist.
    SerialInput::Ptr make(const std::map<std::string, std::string>& entries)
    {
        const testsupport::DriverEntries defaults = {
            {"DeviceID", "21"},
            {"SerialPort", pty.path()},
            {"BaudRate", "115200 Baud"},
        };
        return testsupport::makeDriver<SerialInput>(context, "SerialInput", "raw", defaults, entries);
    }
};

std::string serialInputBlob(const MeasurementList& list)
{
    EXPECT_EQ(list.size(), 1u);
    const Measurement& m = list.getList().at(0);
    EXPECT_EQ(m.getKey(), Measurement::BLOB);
    return m.getAs<std::string>();
}

// The step of 7 shares no factor with 256, so each full 256 bytes hold every byte value once: i =
// 0 gives 0x00 and i = 73 gives 511 & 0xFF = 0xFF. The term i / 256 shifts each further block by
// one, so byte 256 is 0x01 where byte 0 is 0x00, and swapped or repeated blocks do not compare
// equal.
std::string serialInputPattern(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF); // 0x00 and 0xFF included
    }
    return bytes;
}

} // namespace

TEST_F(SerialInputFixture, PublishesWhatArrivesInBlocksOfAtMostTheBufferSize)
{
    ASSERT_TRUE(pty.valid());
    auto device = make({{"ReceiveBufferSize", "256"}});
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    ASSERT_TRUE(device->callRun());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);

    // A silent line publishes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.size(), 0u);

    const std::string sent = serialInputPattern(1000);
    ASSERT_NE(sent.find('\0'), std::string::npos);
    ASSERT_NE(sent.find('\xFF'), std::string::npos);
    pty.send(sent);
    std::string received;
    // The capture returns all lists so far, so the text is rebuilt on each try; appending would
    // count earlier blocks again. Waiting for at least the sent size lets surplus bytes through to
    // the comparison below.
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            received.clear();
            for (const MeasurementList& list : recorder.messages<MeasurementList>()) {
                received += serialInputBlob(list);
            }
            return received.size() >= sent.size();
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_EQ(received, sent) << "in order, none lost or repeated";
    for (const auto& record : recorder.records()) {
        EXPECT_EQ(record.deviceId, 21);
    }
    for (const MeasurementList& list : recorder.messages<MeasurementList>()) {
        const std::string blob = serialInputBlob(list);
        EXPECT_GE(blob.size(), 1u);
        EXPECT_LE(blob.size(), 256u);
        EXPECT_TRUE(list.getListName().empty());
        EXPECT_TRUE(list.getGroupName().empty());
    }

    // Stopped and run again: the port is still open.
    recorder.clear();
    ASSERT_TRUE(device->callRun());
    pty.send("\x01\x02");
    ASSERT_TRUE(recorder.waitForCount(1));
    device->callShutdown();
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    testsupport::TraceCapture trace;
    EXPECT_FALSE(device->callRun());
    EXPECT_TRUE(trace.contains("Warning\tSerial port " + pty.path() + " for SerialInput \"raw\" is not open; cannot "
                               "run() device."));
}

TEST_F(SerialInputFixture, BufferSizeZeroPublishesNothing)
{
    auto device = make({{"ReceiveBufferSize", "0"}});
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    pty.send("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    device->callShutdown();
    EXPECT_EQ(recorder.size(), 0u);
    // Nor does the stream form, which returns.
    std::istringstream input("abcdef");
    // The device is already shut down here: the stream form needs no open port.
    device->parseInput(input, bus);
    EXPECT_EQ(recorder.size(), 0u);
}

// 600 bytes are two blocks of 256, the size used when none is configured, and a rest of 88 that is
// not published. The capture sits on a bus of its own, so the lists must go to the bus passed in
// and not only to that of the context.
TEST_F(SerialInputFixture, ParseInputPublishesWholeBlocksOnly)
{
    auto device = make({});
    ASSERT_TRUE(device);
    Serializer other;
    testsupport::BusCapture recorder(other);
    const std::string bytes = serialInputPattern(600);
    std::istringstream input(bytes);
    device->parseInput(input, other);
    const auto lists = recorder.messages<MeasurementList>();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(serialInputBlob(lists[0]), bytes.substr(0, 256));
    EXPECT_EQ(serialInputBlob(lists[1]), bytes.substr(256, 256));
    EXPECT_EQ(recorder.records()[0].deviceId, 21);
}

TEST_F(SerialInputFixture, ConfigurationAndPortErrors)
{
    {
        testsupport::TraceCapture trace;
        // The limit is 1024 * 1024 = 1048576, itself still accepted; one more is refused while the
        // device is being made.
        EXPECT_THROW(make({{"ReceiveBufferSize", "1048577"}}), std::invalid_argument);
        EXPECT_TRUE(trace.contains("ReceiveBufferSize 1048577")) << trace.text();
    }
    EXPECT_TRUE(make({{"ReceiveBufferSize", "1048576"}}));

    auto device = make({{"SerialPort", "/nonexistent/tty"}});
    ASSERT_TRUE(device);
    testsupport::TraceCapture trace;
    // A port that cannot be opened shows up only here, not when the device is made, and a run
    // after the failed init is refused too.
    EXPECT_FALSE(device->callInit());
    EXPECT_TRUE(trace.contains("Error\tFailed to open connection at /nonexistent/tty with baud rate 115200, aborting "
                               "init()."))
        << trace.text();
    EXPECT_FALSE(device->callRun());
}

// A stopped device has the same status as one initialised and not yet run. At 20 ms a period the
// watchdog has about 15 chances in 300 ms to take that for a failure and run it again.
TEST_F(SerialInputFixture, AStopThroughTheManagerIsNotUndoneByTheWatchdog)
{
    auto device = make({{"WithAutomaticRestart", "true"}});
    ASSERT_TRUE(device);
    device->setSleepTimeMilliseconds(20);
    device->signalStartupCompleted();
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    // Many watchdog periods: the device stays stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    device->callShutdown();
}

TEST_F(SerialInputFixture, SurvivesTheLifecycle)
{
    testsupport::LifecycleOptions options;
    // release() hands the ownership from the SerialInput pointer to the Device pointer.
    options.make = [this] { return Device::Ptr(make({}).release()); };
    options.whileRunning = [this](Device&) {
        testsupport::BusCapture recorder(bus);
        pty.send("lifecycle");
        EXPECT_TRUE(recorder.waitForCount(1));
    };
    testsupport::checkLifecycle(options);
}

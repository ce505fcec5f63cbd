/*
 * Runs the listener as a TCP server on the loopback interface, with a scripted unit that connects
 * and sends telegrams, and checks what reaches the bus. A telegram becomes a vehicle state, a log
 * message (left out for the first one), a scan and a measurement list, in that order, so record
 * counts and indexes below follow from 3 + 4 + 4 and so on. The listener completes a telegram when
 * the first byte of the next arrives, which is why sends end in an extra T. Around the decoding,
 * the tests cover reconnecting, stop, init, restart, destruction and a shortage of descriptors.
 */
#include "research/devices/K47DataListener.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Time.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/DriverFixtures.hpp"
#include "support/K47TelegramBuilder.hpp"
#include "support/PollWait.hpp"
#include "support/ScriptedTcpPeer.hpp"
#include "support/TraceCapture.hpp"
#include "support/WireShapes.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using vard::research::devices::K47DataListener;
using testsupport::K47FullLayout;
using testsupport::ScriptedTcpPeer;

namespace {

// Telegram n of a stream, with fields that differ from telegram to telegram.
K47FullLayout k47ListenerLayout(std::uint32_t n)
{
    K47FullLayout layout;
    layout.counter = n;
    layout.timestamp = 5000 + 125 * n;
    layout.sensorX = static_cast<std::int32_t>(1000 * n);
    layout.sensorY = -static_cast<std::int32_t>(500 * n);
    layout.sensorsHeight = static_cast<std::int16_t>(100 + n);
    layout.epochTime = 3900000000u + n;
    layout.millisecs = static_cast<std::uint16_t>(n * 10);
    layout.distance.resize(1440);
    for (std::uint32_t k = 0; k < 1440; ++k) {
        // For telegram 1 each third record, starting with k = 0, gets 10 mm and gives no point,
        // which leaves 960 of 1440; for telegram 2 it is each fourth, which leaves 1080. The
        // differing counts show a scan published under the wrong number.
        layout.distance[k] = (k % (n + 2) == 0) ? 10 : 2000 + k + n; // some records give no point
    }
    return layout;
}

// Builds telegrams from to to, both included, back to back as on a stream. The last one is still
// incomplete for the listener until another byte follows.
std::string k47ListenerTelegrams(std::uint32_t from, std::uint32_t to)
{
    std::string out;
    for (std::uint32_t n = from; n <= to; ++n) {
        out += testsupport::k47FullTelegram(k47ListenerLayout(n));
    }
    return out;
}

// Counts the records that k47ListenerLayout gives a distance above 10 mm. The modulo rule here and
// there must change together.
std::size_t k47ExpectedPoints(std::uint32_t n)
{
    std::size_t points = 0;
    for (std::uint32_t k = 0; k < 1440; ++k) {
        points += (k % (n + 2) == 0) ? 0 : 1;
    }
    return points;
}

// Counts the processor time of all threads in the process, so a server thread that spins shows up
// even though the test thread sleeps.
double k47ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// bus comes first because context and recorder are built on it, and members are destroyed in
// reverse order.
struct K47ListenerFixture : ::testing::Test
{
    Serializer bus;
    BasicDeviceContext context{bus};
    testsupport::BusCapture recorder{bus};

    // With port 0 the kernel picks a free port, so tests do not collide; getBoundPort tells the
    // unit where to connect. A failed creation is reported and returned as null, since ASSERT
    // macros cannot be used in a function that returns a value.
    K47DataListener::Ptr make(unsigned short port = 0)
    {
        const testsupport::DriverEntries entries = {
            {"DeviceID", "7"},
            {"IPAddress", "127.0.0.1"},
            {"PortNumber", std::to_string(port)},
        };
        auto device = testsupport::makeDriver<K47DataListener>(context, "K47DataListener", "listener", entries);
        EXPECT_NE(device, nullptr);
        if (device != nullptr) {
            device->setDumpOutput(nullptr);
        }
        return device;
    }

    // A running listener that has published the first telegram `unit`
    // sent it over a new connection (null on failure, which is reported).
    K47DataListener::Ptr servingFirstTelegram(ScriptedTcpPeer& unit)
    {
        K47DataListener::Ptr listener = make();
        if (!listener || !listener->callRun() || !unit.connectTo(0, listener->getBoundPort())) {
            ADD_FAILURE() << "no listener that serves";
            return nullptr;
        }
        // The T completes telegram 1 and is already the first byte of the next telegram. Whoever
        // sends more on this same connection has to leave that byte out.
        unit.send(0, k47ListenerTelegrams(1, 1) + "T");
        // The three messages are the state, the scan and the list; the first telegram brings no
        // log message.
        if (!recorder.waitForCount(3)) {
            ADD_FAILURE() << "the first telegram was not published";
            return nullptr;
        }
        return listener;
    }

    // Checks the four messages (three for the stream's first telegram) of
    // telegram n, starting at record `at`; returns the next record's index.
    std::size_t checkTelegram(std::size_t at, std::uint32_t n, bool first)
    {
        const K47FullLayout layout = k47ListenerLayout(n);
        const std::string bytes = testsupport::k47FullTelegram(layout);
        const auto records = recorder.records();
        EXPECT_GE(records.size(), at + (first ? 3 : 4));
        // The EXPECT above does not end the function, so this return keeps the indexing below
        // inside the records.
        if (records.size() < at + (first ? 3 : 4)) {
            return records.size();
        }
        for (std::size_t i = at; i < at + (first ? 3 : 4); ++i) {
            EXPECT_EQ(records[i].deviceId, 7);
        }
        const auto* state = dynamic_cast<const VehicleStateBasic*>(records[at].message.get());
        EXPECT_NE(state, nullptr) << "telegram " << n;
        if (state != nullptr) {
            // The wire has millimetres, the state metres: telegram 2 sends 2000 and must give 2.0.
            EXPECT_DOUBLE_EQ(state->getX(), layout.sensorX / 1000.0);
            EXPECT_DOUBLE_EQ(state->getY(), layout.sensorY / 1000.0);
            EXPECT_DOUBLE_EQ(state->getZ(), layout.sensorsHeight / 1000.0);
            EXPECT_EQ(state->getCorrespondingScanNumber(), n);
        }
        ++at;
        if (!first) {
            EXPECT_NE(dynamic_cast<const LogMsg*>(records[at].message.get()), nullptr) << "telegram " << n;
            ++at;
        }
        const auto* scan = dynamic_cast<const Scan*>(records[at].message.get());
        EXPECT_NE(scan, nullptr) << "telegram " << n;
        if (scan != nullptr) {
            EXPECT_EQ(scan->getScanNumber(), n);
            EXPECT_EQ(scan->getNumPoints(), k47ExpectedPoints(n));
            // The telegram's timestamp lies in the middle of a 125 ms scan, so the start is 63 ms
            // earlier: 5125 gives 5062 for telegram 1.
            EXPECT_EQ(scan->getStartTimestamp().deviceSpecificTime(),
                      boost::posix_time::milliseconds(layout.timestamp - 63));
            if (scan->getNumPoints() > 0) {
                // Record 0 gives no point for any n, so point 0 comes from record 1: 2002 mm, or
                // 2.002 m, for telegram 1.
                EXPECT_NEAR(scan->getPoint(0).getDist(), (2000 + 1 + n) * 0.001, 1e-5);
            }
        }
        ++at;
        const auto* list = dynamic_cast<const MeasurementList*>(records[at].message.get());
        EXPECT_NE(list, nullptr) << "telegram " << n;
        if (list != nullptr) {
            EXPECT_TRUE(list->get(Measurement::BLOB).getAs<std::string>() == bytes) << "telegram " << n;
            EXPECT_EQ(list->get(Measurement::SystemCountScan).getAs<UINT32>(), layout.timestamp);
            EXPECT_EQ(list->get(Measurement::NTPSeconds).getAs<UINT32>(), layout.epochTime);
            EXPECT_EQ(list->get(Measurement::NTPMilliseconds).getAs<UINT16>(), layout.millisecs);
            EXPECT_DOUBLE_EQ(list->get(Measurement::Altitude).getAs<double>(), layout.sensorsHeight / 1000.0);
        }
        return at + 1;
    }
};

} // namespace

TEST_F(K47ListenerFixture, UnitConnectedBeforeRunLosesNothing)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    // The port is bound by the constructor, so a unit can connect before run; its data waits in
    // the socket buffers.
    ASSERT_NE(listener->getBoundPort(), 0);
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    // In pieces of a typical segment; the last telegram is completed by the
    // first byte of the next.
    unit.send(0, k47ListenerTelegrams(1, 4) + "T", {1460, std::chrono::milliseconds(0)});
    ASSERT_TRUE(unit.waitUntilSent(0));
    EXPECT_EQ(recorder.size(), 0u); // not served before run

    ASSERT_TRUE(listener->callRun());
    EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    // Three messages for the first telegram and four for each of the other three: 3 + 3 * 4 = 15.
    ASSERT_TRUE(recorder.waitForCount(15));
    std::size_t at = 0;
    for (std::uint32_t n = 1; n <= 4; ++n) {
        at = checkTelegram(at, n, n == 1);
    }
    EXPECT_EQ(recorder.size(), 15u);
}

TEST_F(K47ListenerFixture, UnitLeavesAndComesBackAndIsServedAgainWhileTheServerIdles)
{
    testsupport::TraceCapture trace(TLNote);
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    K47DataListener::Ptr listener = servingFirstTelegram(unit);
    ASSERT_TRUE(listener);
    unit.closeConnection(0);
    // The measurement must not begin before the server has noticed the end of the connection, or
    // it would cover the served time too.
    ASSERT_TRUE(testsupport::waitFor([&] { return trace.contains("Error Code: EOF: Client disconnected"); }));

    // Between connections the server thread waits: it uses next to no
    // processor time (a thread calling its loop again without pause would
    // use all of it).
    const double cpuBefore = k47ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double cpu = k47ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // Over 400 ms the limit is about 200 ms of processor time, far above what waiting needs and
    // well below the 400 ms of a spinning thread.
    EXPECT_LT(cpu, 0.5 * wall);

    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    unit.send(0, k47ListenerTelegrams(2, 2) + "T");
    // Three records from before plus four. The log message shows that telegram 2 does not count as
    // a first one again, although it came over a new connection. The lone T left from the old
    // connection must not turn up in its blob.
    ASSERT_TRUE(recorder.waitForCount(7));
    checkTelegram(3, 2, false);
    EXPECT_TRUE(listener->callStop());
}

TEST_F(K47ListenerFixture, SecondUnitWaitsWhileOneIsServed)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->callRun());
    ScriptedTcpPeer units(ScriptedTcpPeer::ClientRole{2});
    ASSERT_TRUE(units.connectTo(0, listener->getBoundPort()));
    units.send(0, k47ListenerTelegrams(1, 1) + "T");
    ASSERT_TRUE(recorder.waitForCount(3));
    // The second connection completes in the backlog, but is not accepted.
    ASSERT_TRUE(units.connectTo(1, listener->getBoundPort()));
    units.send(1, k47ListenerTelegrams(2, 2) + "T");
    ASSERT_TRUE(units.waitUntilSent(1));
    // Proves that something does not happen, so it has to wait the time out: a fourth record
    // within 300 ms would mean that the second unit is served beside the first.
    EXPECT_FALSE(recorder.waitForCount(4, std::chrono::milliseconds(300)));
    units.closeConnection(0);
    // The bytes of the second unit were sent long before its connection is accepted; they must
    // still arrive in full.
    ASSERT_TRUE(recorder.waitForCount(7));
    checkTelegram(3, 2, false);
}

TEST_F(K47ListenerFixture, PortInUseThrowsFromTheConstructor)
{
    // first has to stay alive to the end of the test, because it holds the port that the second
    // listener asks for.
    K47DataListener::Ptr first = make();
    ASSERT_TRUE(first);
    ConfigValues values("K47DataListener", "second");
    values["IPAddress"] = "127.0.0.1";
    values["PortNumber"] = std::to_string(first->getBoundPort());
    // Calls the constructor directly instead of using make(), so that the exception reaches the
    // test.
    EXPECT_ANY_THROW(K47DataListener::Ptr(new K47DataListener("K47DataListener", "second", context, values)));
}

TEST_F(K47ListenerFixture, StopWithAUnitConnectedAbortsTheReadAndRunServesAgain)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    {
        // Captures down to debug level, so that the empty text means that the stop left no trace
        // at that level either.
        testsupport::TraceCapture trace(TLDebug);
        EXPECT_TRUE(listener->callStop()); // not running: nothing traced
        EXPECT_EQ(trace.text(), "");
    }
    ASSERT_TRUE(listener->callRun());
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    unit.send(0, k47ListenerTelegrams(1, 1) + "T");
    ASSERT_TRUE(recorder.waitForCount(3));
    {
        testsupport::TraceCapture trace(TLNote);
        EXPECT_TRUE(listener->callStop());
        // The stop ends a read that is waiting for more bytes, and the aborted read is traced as
        // an error; here that line is expected.
        EXPECT_TRUE(trace.contains("Error\tASIO Error: "));
        EXPECT_TRUE(trace.contains("K47DataListener device is now stopped, but still connected."));
    }
    EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    // The unit must see its connection closed before it connects again under the same index 0.
    EXPECT_TRUE(unit.waitForPeerClose(0));

    // run after stop listens again, on the same port.
    ASSERT_TRUE(listener->callRun());
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    unit.send(0, k47ListenerTelegrams(2, 2) + "T");
    ASSERT_TRUE(recorder.waitForCount(7));
    checkTelegram(3, 2, false);
}

TEST_F(K47ListenerFixture, Lifecycle)
{
    testsupport::LifecycleOptions options;
    // The lifecycle check works on Device pointers, so ownership is moved from the listener's own
    // pointer type.
    options.make = [this] { return Device::Ptr(make().release()); };
    options.whileRunning = [this](Device& device) {
        ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
        // Earlier records would already satisfy the wait for three messages below.
        recorder.clear();
        ASSERT_TRUE(unit.connectTo(0, static_cast<K47DataListener&>(device).getBoundPort()));
        unit.send(0, k47ListenerTelegrams(1, 1) + "T");
        ASSERT_TRUE(recorder.waitForCount(3));
    };
    testsupport::checkLifecycle(options);
}

// An init while serving, and the restart sequence (shutdown, init and run
// without a stop), leave the server at work, and what it decodes still
// reaches the bus.
TEST_F(K47ListenerFixture, AnInitOrARestartWhileServingKeepsServingAndPublishing)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "init");
        // Each round builds a new listener whose messages are counted from zero, and
        // servingFirstTelegram waits for a count of three.
        recorder.clear();
        ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
        K47DataListener::Ptr listener = servingFirstTelegram(unit);
        ASSERT_TRUE(listener);
        if (restart) {
            EXPECT_TRUE(listener->restartDevice());
            EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
        } else {
            ASSERT_TRUE(listener->callInit());
            EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        }
        EXPECT_TRUE(listener->isPublishing());
        // The connection is the one from before the init or restart, and its last byte, the T, was
        // the start of telegram 2. So the rest follows without that byte, and the telegram decodes
        // only if the listener kept both the connection and the byte it had already received.
        unit.send(0, k47ListenerTelegrams(2, 2).substr(1) + "T");
        ASSERT_TRUE(recorder.waitForCount(7));
        checkTelegram(3, 2, false);
        EXPECT_TRUE(listener->callStop());
    }
}

// An init while serving (status 3, the server thread at work): stop and the
// destructor still end the server thread.
TEST_F(K47ListenerFixture, StopAndDestructionAfterRunThenInitEndTheServer)
{
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stop, then destroy" : "destroy");
        K47DataListener::Ptr listener = make();
        ASSERT_TRUE(listener);
        ASSERT_TRUE(listener->callRun());
        ASSERT_TRUE(listener->callInit());
        EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        if (stopFirst) {
            EXPECT_TRUE(listener->callStop());
            EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        }
        std::atomic<bool> destroyed{false};
        // The destructor runs on a thread of its own, so that one that hangs becomes a failure
        // after 20 s instead of blocking the test run. The lambda is mutable because it resets the
        // pointer it owns.
        std::thread destroyer([&destroyed, device = std::move(listener)]() mutable {
            device.reset();
            destroyed = true;
        });
        const bool returned = testsupport::waitFor([&] { return destroyed.load(); }, std::chrono::seconds(20));
        EXPECT_TRUE(returned) << "the destructor did not return";
        if (!returned) {
            // A std::thread that is neither joined nor detached ends the program when it is
            // destroyed.
            destroyer.detach(); // blocked for good: the failure is reported
            return;
        }
        destroyer.join();
    }
}

// With no descriptor left, every accept fails at once: the server traces
// that once and pauses between attempts instead of spinning, and serves the
// waiting unit once descriptors are free again.
TEST_F(K47ListenerFixture, AcceptsFailingForWantOfDescriptorsBackOffAndRecover)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->callRun());
    testsupport::TraceCapture trace(TLNote);
    // The paths taken while descriptors are short are taken once before.
    {
        ScriptedTcpPeer warmUp(ScriptedTcpPeer::ClientRole{});
        ASSERT_TRUE(warmUp.connectTo(0, listener->getBoundPort()));
        warmUp.send(0, k47ListenerTelegrams(1, 1) + "T");
        ASSERT_TRUE(recorder.waitForCount(3));
    }
    // EMFILE is the error of a process that has reached its descriptor limit. Its text is fetched
    // once here, while descriptors are still free.
    const boost::system::error_code shortage(EMFILE, boost::system::system_category());
    EXPECT_FALSE(shortage.message().empty());
    // The next accept is armed once the warm-up connection has ended.
    ASSERT_TRUE(testsupport::waitFor([&] { return trace.contains("Creating new Connection"); }));
    // The records of the warm-up would otherwise satisfy the wait for three messages at the end.
    recorder.clear();

    // The unit's socket exists before the descriptors run out; its connect
    // completes in the listener's backlog.
    const int unit = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unit, 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // The limit bounds the descriptor numbers, not how many are open. With unit at 20, numbers up
    // to 51 stay possible, so the loop below has to open few files to use them up. Only the soft
    // limit is lowered, which allows it to be raised back.
    lowered.rlim_cur = static_cast<rlim_t>(unit + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    // Opens files until open fails; from then on accept has no number left to give a new
    // connection.
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        filler.push_back(fd);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener->getBoundPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // From here until the limit is restored, results are kept in variables and not asserted: an
    // ASSERT would leave the test at once, with the limit still lowered and the filler files open.
    const bool connected = ::connect(unit, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    const bool failing =
        connected && testsupport::waitFor([&] { return trace.contains("Accepting a connection failed"); });
    const double cpuBefore = k47ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    if (failing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    const double cpu = k47ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // Counted while descriptors are still short, so it covers the repeated attempts of the 600 ms
    // above.
    const std::size_t failureLines = trace.count("Accepting a connection failed");
    for (const int fd : filler) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(failing);
    EXPECT_FALSE(filler.empty());
    EXPECT_EQ(failureLines, 1u) << trace.text().substr(0, 2000);
    EXPECT_LT(cpu, 0.4 * wall); // a thread retrying at once uses a whole processor

    // Descriptors free again: the waiting unit is served.
    const std::string telegrams = k47ListenerTelegrams(2, 2) + "T";
    // MSG_NOSIGNAL turns a connection closed by the listener into an error that the EXPECT
    // reports; without it SIGPIPE would end the whole test program.
    EXPECT_EQ(::send(unit, telegrams.data(), telegrams.size(), MSG_NOSIGNAL), static_cast<ssize_t>(telegrams.size()));
    EXPECT_TRUE(recorder.waitForCount(3));
    EXPECT_TRUE(trace.contains("Accepting connections again after "));
    ::close(unit);
    EXPECT_TRUE(listener->callStop());
}

// --- Full decoding of telegrams that crossed the connection

namespace {

// Telegrams whose every decoded field differs from telegram to telegram.
std::vector<K47FullLayout> k47WireLayouts()
{
    std::vector<K47FullLayout> layouts;
    // In thousandths of a degree. With 179000 the last record lies at 179 + 359.75 = 538.75
    // degrees, so the angles have to be wrapped past a full turn.
    const std::uint32_t startAngles[] = {0, 45500, 90000, 179000};
    for (std::uint32_t n = 0; n < 4; ++n) {
        K47FullLayout l;
        l.counter = 70000 + n; // the scan number is the low 16 bits
        l.timestamp = 1000 + 125 * n;
        // Above 2147483647, the largest signed 32-bit value, so reading the field as signed would
        // show.
        l.epochTime = 3900000000u + 7 * n;
        l.millisecs = static_cast<std::uint16_t>(125 * n + 5);
        l.sensorX = -12345 + 1000 * static_cast<std::int32_t>(n);
        l.sensorY = 67890 - 333 * static_cast<std::int32_t>(n);
        // The signed fields from here on change sign or start negative in at least one of the four
        // layouts, except vySensor. sensorH runs through -17000, -8000, 1000 and 10000.
        l.sensorH = static_cast<std::int16_t>(-17000 + 9000 * static_cast<int>(n));
        l.omega = static_cast<std::int16_t>(-1250 + 700 * static_cast<int>(n));
        l.vxSensor = static_cast<std::int16_t>(3000 - 1500 * static_cast<int>(n));
        l.vySensor = static_cast<std::int16_t>(4000 + 250 * static_cast<int>(n));
        l.steeringAngle = static_cast<std::int16_t>(-450 + 300 * static_cast<int>(n));
        l.scanStartAngle = startAngles[n];
        l.sensorsHeight = static_cast<std::int16_t>(1750 - 600 * static_cast<int>(n));
        l.distance.resize(1440);
        l.echo.resize(1440);
        // The distances 15 and 16 sit on both sides of the limit for a point and are spread over
        // the scan, so that a wrongly skipped record shifts the points after it. The others grow
        // by 17 mm per record, which makes neighbours differ.
        for (std::uint32_t k = 0; k < 1440; ++k) {
            // 15 mm and less give no point, 16 mm one.
            l.distance[k] = (k + n) % 29 == 0 ? 15 : (k + n) % 31 == 0 ? 16 : 300 + 17 * k + n;
            // The modulo keeps the value between 0 and 4095, so the echo width, a fraction of
            // 4096, stays below 1.
            l.echo[k] = static_cast<std::uint16_t>((k * 7 + n) % 4096);
        }
        layouts.push_back(l);
    }
    return layouts;
}

} // namespace

TEST_F(K47ListenerFixture, FullTelegramsThatCrossedTheConnectionAreDecodedFieldByField)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->callRun());
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    const std::vector<K47FullLayout> layouts = k47WireLayouts();
    std::vector<std::string> telegrams;
    for (const K47FullLayout& l : layouts) {
        telegrams.push_back(testsupport::k47FullTelegram(l));
    }
    telegrams.back() += "T"; // the start of a next telegram completes the last
    for (const auto& write : testsupport::wireShapes(telegrams)) {
        unit.send(0, write.bytes, {write.pieceSize, std::chrono::milliseconds(1)});
    }
    // Four messages per telegram, less the log message that the first one lacks: 4 * 4 - 1 = 15.
    const std::size_t expectedCount = 4 * layouts.size() - 1;
    ASSERT_TRUE(recorder.waitForCount(expectedCount));
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), expectedCount);
    std::size_t at = 0;
    for (std::size_t n = 0; n < layouts.size(); ++n) {
        SCOPED_TRACE(n);
        const K47FullLayout& l = layouts[n];
        // The counter has 32 bits and the scan number 16: 70000 - 65536 = 4464 for the first
        // telegram.
        const UINT16 number = static_cast<UINT16>(l.counter & 0xFFFF);
        // at moves on with each message read, so the checks must stay in publishing order. The
        // bounds-checked access throws if a record is missing.
        const auto* state = dynamic_cast<const VehicleStateBasic*>(records.at(at++).message.get());
        ASSERT_NE(state, nullptr);
        EXPECT_DOUBLE_EQ(state->getX(), l.sensorX / 1000.0);
        EXPECT_DOUBLE_EQ(state->getY(), l.sensorY / 1000.0);
        EXPECT_DOUBLE_EQ(state->getZ(), l.sensorsHeight / 1000.0);
        // Angles on the wire are hundredths of a degree: -17000 is -170 degrees, compared in
        // radians.
        EXPECT_NEAR(state->getCourseAngle(), degToRad(l.sensorH / 100.0), 1e-5);
        EXPECT_NEAR(state->getSteerAngle(), degToRad(l.steeringAngle / 100.0), 1e-6);
        // The speed is the length of the velocity vector: 3000 and 4000 mm/s give 5 m/s in the
        // first telegram.
        EXPECT_NEAR(state->getVelocity(), std::hypot(l.vxSensor / 1000.0, l.vySensor / 1000.0), 1e-5);
        EXPECT_NEAR(state->getYawRate(), degToRad(l.omega / 100.0), 1e-6);
        EXPECT_EQ(state->getCorrespondingScanNumber(), number);
        if (n > 0) {
            EXPECT_NE(dynamic_cast<const LogMsg*>(records.at(at++).message.get()), nullptr);
        }
        const auto* scan = dynamic_cast<const Scan*>(records.at(at++).message.get());
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(scan->getScanNumber(), number);
        const double start = l.scanStartAngle / 1000.0;
        // k counts the records on the wire and p the points in the scan. They drift apart at each
        // record of 15 mm or less, and angle, echo and time offset must follow k.
        std::size_t p = 0;
        for (std::uint32_t k = 0; k < 1440; ++k) {
            if (l.distance[k] <= 15) {
                continue;
            }
            SCOPED_TRACE(k);
            ASSERT_LT(p, scan->getNumPoints());
            const ScanPoint& point = scan->getPoint(static_cast<UINT32>(p++));
            EXPECT_NEAR(point.getDist(), l.distance[k] * 0.001, 1e-5);
            // Records are a quarter of a degree apart. Record 1439 with a start of 179 degrees
            // gives 538.75, which is the same direction as 178.75.
            EXPECT_NEAR(point.getHAngle(), normalizeRadians(degToRad(k * 0.25 + start)), 1e-5);
            EXPECT_NEAR(point.getEchoWidth(), l.echo[k] / 4096.0, 1e-7);
            EXPECT_EQ(point.getChannel(), 0);
            EXPECT_EQ(point.getSubchannel(), 0);
            EXPECT_EQ(point.getDeviceID(), 7);
            // 1440 records at 8 scans per second make 11520 records per second, so record 720 lies
            // 62500 microseconds after the start. The tolerance allows for rounding to whole
            // microseconds.
            EXPECT_NEAR(static_cast<double>(point.getTimeOffset().total_microseconds()), k * 1e6 / 11520.0, 1.0);
            if (HasFailure()) {
                return; // one wrong point tells enough
            }
        }
        EXPECT_EQ(scan->getNumPoints(), p);
        EXPECT_EQ(scan->getStartTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(l.timestamp - 63));
        // Together with the start 63 ms before the timestamp this spans the 125 ms of one scan.
        EXPECT_EQ(scan->getEndTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(l.timestamp + 62));
        ASSERT_EQ(scan->getScannerInfos().size(), 1u);
        const ScannerInfo& info = scan->getScannerInfos()[0];
        EXPECT_EQ(info.getScannerType(), 84);
        EXPECT_FLOAT_EQ(info.getScanFrequency(), 8.0f);
        EXPECT_EQ(info.getScanNumber(), number);
        EXPECT_EQ(info.getDeviceID(), 7);
        EXPECT_NEAR(info.getStartAngle(), degToRad(start), 1e-5);
        // Unlike the angles of the points, the end angle is not wrapped: 538.75 degrees for the
        // start at 179.
        EXPECT_NEAR(info.getEndAngle(), degToRad(start + 1439 * 0.25), 1e-5);
        ASSERT_EQ(info.getResolutionMap().size(), 1u);
        EXPECT_NEAR(info.getResolutionMap()[0].second, degToRad(0.25), 1e-7);

        const auto* list = dynamic_cast<const MeasurementList*>(records.at(at++).message.get());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->getGroupName(), "K47ECU");
        EXPECT_EQ(list->getListName(), "K47ECU");
        // A telegram has 14460 bytes; the cut removes the extra T that was appended to the last
        // one above.
        EXPECT_TRUE(list->get(Measurement::BLOB).getAs<std::string>() == telegrams[n].substr(0, 14460));
        EXPECT_DOUBLE_EQ(list->get(Measurement::Altitude).getAs<double>(), l.sensorsHeight / 1000.0);
        EXPECT_EQ(list->get(Measurement::SystemCountScan).getAs<UINT32>(), l.timestamp);
        EXPECT_EQ(list->get(Measurement::ScanNumber).getAs<UINT16>(), number);
        EXPECT_EQ(list->get(Measurement::NTPSeconds).getAs<UINT32>(), l.epochTime);
        EXPECT_EQ(list->get(Measurement::NTPMilliseconds).getAs<UINT16>(), l.millisecs);
        // NTP counts its seconds from the start of 1900, not from 1970, so the expected time is
        // built on that date.
        const boost::posix_time::ptime ntp = boost::posix_time::ptime(boost::gregorian::date(1900, 1, 1)) +
                                             boost::posix_time::seconds(l.epochTime) +
                                             boost::posix_time::milliseconds(l.millisecs);
        EXPECT_EQ(list->get(Measurement::DateAndTime).getAs<std::string>(), vard::research::to_iso_string(ntp));
        // The list carries the telegram's own timestamp, without the 63 ms by which the scan start
        // is moved back.
        EXPECT_EQ(list->getTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(l.timestamp));
    }
    EXPECT_TRUE(listener->callStop());
}

// Over twenty starts every telegram is published once: the unit connects
// and sends before the first run (the listener listens from construction
// on) and after each later one (a stop ends the connection and the
// listening, the run listens again).
TEST_F(K47ListenerFixture, TwentyStartsLoseNothingTheUnitSends)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    // Counts the publications of device 7 by scan number over the whole test, so that a loss and a
    // repetition both show at the end.
    testsupport::NumberedPublications published(bus, 7, testsupport::scanNumberOf);
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    constexpr int kStarts = 20;
    constexpr std::uint32_t kPerStart = 3;
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start + 1);
        // Numbers run on over the starts: 1 to 3 in the first, 58 to 60 in the twentieth. No
        // number occurs twice, so a count stands for one telegram.
        const std::uint32_t first = static_cast<std::uint32_t>(start) * kPerStart + 1;
        // An ASSERT in here leaves only the lambda. If connecting fails, the wait for the numbers
        // below is what ends the test.
        const auto connectAndSend = [&] {
            ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
            unit.send(0, k47ListenerTelegrams(first, first + kPerStart - 1) + "T");
        };
        if (start == 0) {
            connectAndSend();
            ASSERT_TRUE(unit.waitUntilSent(0));
            ASSERT_TRUE(listener->callRun());
        } else {
            ASSERT_TRUE(listener->callRun());
            connectAndSend();
        }
        // The stop must come after this wait, because it ends the connection and with it whatever
        // has not been read yet.
        ASSERT_TRUE(published.waitForNumbersAbove(first - 1, kPerStart));
        ASSERT_TRUE(listener->callStop());
        // Index 0 of the unit is used again in the next round, so the old connection has to be
        // over first.
        ASSERT_TRUE(unit.waitForPeerClose(0));
    }
    for (std::uint64_t n = 1; n <= kStarts * kPerStart; ++n) {
        // Exactly one: 0 would be a lost telegram, 2 one published twice.
        EXPECT_EQ(published.count(n), 1) << "telegram " << n;
    }
}

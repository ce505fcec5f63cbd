/*
 * Exercises a serial GPS device from its configuration up to the messages it puts on the bus, with
 * NMEA sentences fed through a pseudo terminal or a fake TCP converter. A typical test creates the
 * device through the factory, calls init and run, sends sentences, and compares the captured
 * positions and measurement lists with the fix the sentences were built from. Reception runs on a
 * thread of its own, so the tests wait on message counts, the system state or a parser counter
 * before they judge results. The last part of the lifecycle is covered too: stop, restart,
 * shutdown and repeated starts. One test stands apart and expects creation of the daemon types to
 * throw.
 */
#include "research/devices/GPS_Serial.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/runtime/Exception.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Time.hpp"
#include "support/PollWait.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/StartChecks.hpp"
#include "support/FakeConverter.hpp"
#include "support/NmeaWriter.hpp"
#include "support/PtyPair.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace vard::research;
using vard::research::devices::GPS_Serial;
using testsupport::NmeaFix;

namespace {

// The context is built from bus and the address of systemState, so both must stay declared before
// it. Devices are locals of the test bodies and are therefore destroyed before these members,
// which they use through the context.
struct GpsSerialFixture : ::testing::Test
{
    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context{bus, &systemState};
    DeviceFactory factory;
    testsupport::PtyPair pty;

    // Entries are written after the default DeviceID, so a test can override it. A failed creation
    // is reported as a non-fatal failure and yields an empty pointer; a caller that may meet this
    // has to check before it dereferences.
    GPS_Serial::Ptr make(const std::map<std::string, std::string>& entries)
    {
        ConfigValues values("GPS_Serial", "gps");
        values["DeviceID"] = "7";
        for (const auto& [name, value] : entries) {
            values[name] = value;
        }
        // Starts capturing before the factory call so that the failure message can show what was
        // traced during creation.
        testsupport::TraceCapture why;
        GPS_Serial* device = nullptr;
        try {
            // The cast gives null for a device of another type, which the expectation below
            // reports. The returned Ptr takes over the raw pointer.
            device = dynamic_cast<GPS_Serial*>(factory.create("GPS_Serial", "gps", context, values));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << why.text();
        }
        EXPECT_NE(device, nullptr);
        return GPS_Serial::Ptr(device);
    }
    GPS_Serial::Ptr makeLocal() { return make({{"SerialPort", pty.path()}, {"BaudRate", "9600 Baud"}}); }
};

// Builds a fix whose values all follow from the second, so the same call serves to send an epoch
// and to check it later. Second 5 gives time 103505, latitude 52.10005, altitude 105 and 15 knots.
// Neighbouring epochs differ by 1e-5 degrees, a hundred times the tolerance of the check, so a
// position of the wrong epoch fails.
NmeaFix gpsSerialEpoch(int second)
{
    NmeaFix fix;
    char time[16];
    // Two digits are reserved for the second, so callers must stay within 0 to 59 to get a valid
    // time.
    std::snprintf(time, sizeof time, "1035%02d", second);
    fix.time = time;
    // NMEA order is day, month, year: this is 16 March 2026, which the check expects as 20260316.
    fix.date = "160326";
    fix.latitudeDeg = 52.1 + second * 1e-5;
    fix.longitudeDeg = -9.25 - second * 1e-5;
    fix.altitudeMsl = 100.0 + second;
    fix.speedKnots = 10.0 + second;
    // Quality 4 is the RTK fixed solution in a GGA sentence, hence the source GPS_RTK_INTEGER in
    // the check.
    fix.quality = 4;
    fix.satellites = 12;
    return fix;
}

// Before the first RMC the date is the host's.
void expectGpsSerialEpoch(const PositionWGS84& p, const NmeaFix& fix, bool dateKnown = true)
{
    EXPECT_NEAR(p.getLatitudeInDeg(), fix.latitudeDeg, 1e-7);
    EXPECT_NEAR(p.getLongitudeInDeg(), fix.longitudeDeg, 1e-7);
    EXPECT_NEAR(p.getAltitudeInMeterMSL(), fix.altitudeMsl, 1e-3);
    EXPECT_EQ(p.getSource(), PositionWGS84::GPS_RTK_INTEGER);
    EXPECT_EQ(p.getDeviceID(), 7);
    const std::string date = dateKnown ? std::string("20260316") : vard::research::to_iso_string(universalTime().date());
    EXPECT_EQ(vard::research::to_iso_string(p.getTimestamp()), date + "T" + fix.time);
}

} // namespace

TEST_F(GpsSerialFixture, InitChecksTheParametersOfEachMode)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> entries;
        std::string exceptionText; // empty: no exception
        // Compared only when exceptionText is empty, because the exception branch ends with
        // continue.
        std::string traced;
    };
    const std::string noIp = "No \"SerialPort\" was given, i.e. TCP connection should be used, but the parameter "
                             "\"IPAddress\" was also not given. Either set a SerialPort or an IPAddress.";
    const Case cases[] = {
        {"no baud rate, local", {{"SerialPort", "/dev/ttyS0"}},
         "No \"BaudRate\" was given but this is required for the device GPS_Serial!", ""},
        {"no baud rate, converter", {{"IPAddress", "127.0.0.1"}},
         "No \"BaudRate\" was given but this is required for the device GPS_Serial!", ""},
        {"no port, no address", {{"BaudRate", "9600 Baud"}}, noIp, ""},
        {"port none", {{"BaudRate", "9600 Baud"}, {"SerialPort", "none"}}, noIp, ""},
        {"port (none)", {{"BaudRate", "9600 Baud"}, {"SerialPort", "(none)"}}, noIp, ""},
        {"port empty", {{"BaudRate", "9600 Baud"}, {"SerialPort", ""}}, noIp, ""},
        {"port and address",
         {{"BaudRate", "9600 Baud"}, {"SerialPort", "/dev/ttyS0"}, {"IPAddress", "127.0.0.1"}},
         "Serial connection should be used but there is also a \"IPAddress\" given which is unused. Please remove "
         "this from the configuration block.",
         ""},
        {"port and data port",
         {{"BaudRate", "9600 Baud"}, {"SerialPort", pty.path()}, {"TcpPortNumberSerial", "4001"}},
         "",
         "GPS_Serial: Serial connection is used, so given parameter TcpPortNumberSerial is ignored."},
        {"port and command port",
         {{"BaudRate", "9600 Baud"}, {"SerialPort", pty.path()}, {"TcpPortNumberCommand", "4000"}},
         "",
         "GPS_Serial: Serial connection is used, so given parameter TcpPortNumberCommand is ignored."},
        {"missing port file", {{"BaudRate", "9600 Baud"}, {"SerialPort", "/nonexistent/ttyGPS"}}, "",
         "Failed to open connection, aborting init()."},
    };
    for (const Case& c : cases) {
        testsupport::TraceCapture trace;
        auto device = make(c.entries);
        ASSERT_TRUE(device) << c.name;
        if (!c.exceptionText.empty()) {
            try {
                device->callInit();
                ADD_FAILURE() << c.name << ": no exception";
            } catch (const exception::ParameterException& e) {
                EXPECT_NE(std::string(e.what()).find(c.exceptionText), std::string::npos) << c.name << e.what();
            }
            // The same text must appear in the trace as well as in the exception, and the failed
            // init must leave the device unable to run.
            EXPECT_TRUE(trace.contains(c.exceptionText)) << c.name;
            EXPECT_FALSE(device->callRun()) << c.name << ": run without a connection";
            continue;
        }
        // The expected result of init is derived from the trace text: the cases that warn of an
        // ignored TCP parameter use the valid pty and must open, while the missing port file must
        // make init return false. A new case without an exception has to fit this rule.
        const bool opens = c.traced.find("ignored") != std::string::npos;
        EXPECT_EQ(device->callInit(), opens) << c.name;
        EXPECT_TRUE(trace.contains(c.traced)) << c.name << trace.text();
        if (opens) {
            EXPECT_TRUE(trace.contains("Init() of serial GPS receiver successful.")) << c.name;
            EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        } else {
            EXPECT_FALSE(device->callRun()) << c.name << ": run after a failed init";
            EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
        }
    }
}

TEST_F(GpsSerialFixture, OnePositionAndOneListPerEpochOverAPty)
{
    ASSERT_TRUE(pty.valid());
    auto device = makeLocal();
    // Attached before run so that the messages of the first epoch are captured.
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    // The reception thread reports the state once it runs.
    EXPECT_TRUE(testsupport::waitFor([&] { return systemState.get(SystemState::GPS) == SystemState::RUNNING; }));
    // Each epoch: GGA, then RMC, as receivers send them; the first sentence
    // of the next epoch publishes.
    for (int second = 0; second < 4; ++second) {
        pty.send(testsupport::nmeaGga(gpsSerialEpoch(second)));
        pty.send(testsupport::nmeaRmc(gpsSerialEpoch(second)));
        // An epoch brings two messages, a position and a list, so the total is 2 after second 0
        // and 8 after second 3. Waiting here keeps the sender in step with the reception thread.
        ASSERT_TRUE(recorder.waitForCount(static_cast<std::size_t>(2 * (second + 1)))) << second;
    }
    ASSERT_TRUE(device->callStop());
    const auto positions = recorder.messages<PositionWGS84>();
    const auto lists = recorder.messages<MeasurementList>();
    ASSERT_EQ(positions.size(), 4u);
    ASSERT_EQ(lists.size(), 4u);
    // The first sentence of each epoch is its GGA: position, altitude and
    // quality of this epoch.
    for (int second = 0; second < 4; ++second) {
        // Epoch 0 is published from its GGA before its RMC has arrived, so its date is still the
        // host's; from epoch 1 on, an earlier RMC has supplied it.
        expectGpsSerialEpoch(positions[second], gpsSerialEpoch(second), second > 0);
    }
    // The list of epoch n holds the RMC of epoch n-1 and the GGA of epoch n,
    // which exports the speed kept from that RMC again.
    ASSERT_EQ(lists[1].size(), 6u);
    // Epoch 0 was sent with 10 knots and epoch 1 with 11, so 10 * 0.51444 = 5.1444 m/s proves that
    // the speed comes from the previous RMC.
    EXPECT_NEAR(lists[1].getValue(Measurement::SpeedOverGround), 10.0 * 0.51444, 1e-9);
    // 12 is the satellite count that gpsSerialEpoch sets.
    EXPECT_EQ(lists[1].getList()[0].getAs<INT16>(), 12);
    for (const auto& r : recorder.records()) {
        EXPECT_EQ(r.deviceId, 7);
    }
}

// A flood at full input speed: the receive buffer drops, and the trace says
// so in a few lines, not in one per kilobyte.
TEST_F(GpsSerialFixture, FloodOfInputTakesAFewTraceLines)
{
    ASSERT_TRUE(pty.valid());
    auto device = makeLocal();
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    testsupport::TraceCapture trace(TLWarning);
    std::string lines;
    // One line has 38 bytes, so the loop stops at 1725 lines or 65550 bytes. Sent 32 times, that
    // is about 2 MB, so a warning per kilobyte would give some two thousand lines against the
    // three allowed below.
    while (lines.size() < 64 * 1024) {
        lines += "$GPZDA,103500.00,16,03,2026,00,00*6A\r\n";
    }
    for (int i = 0; i < 32; ++i) {
        pty.send(lines);
    }
    // Stop and shutdown come before the count, so that warnings traced while the device winds down
    // are included.
    EXPECT_TRUE(device->callStop());
    device->callShutdown();
    std::size_t told = 0;
    for (const std::string& line : trace.lines()) {
        told += line.find("Receive buffer full") != std::string::npos ? 1 : 0;
    }
    EXPECT_LE(told, 3u) << trace.text().substr(0, 3000);
}

// A receiver that sends its satellites in view and no RMC or GGA: the
// measurements kept for the next epoch stay bounded, with one Warning.
TEST_F(GpsSerialFixture, SatellitesInViewWithoutAnEpochKeepTheListBounded)
{
    ASSERT_TRUE(pty.valid());
    auto device = makeLocal();
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(testsupport::waitFor([&] { return systemState.get(SystemState::GPS) == SystemState::RUNNING; }));
    testsupport::TraceCapture trace(TLWarning);
    // Satellites-in-view sentences carry no time, so they add measurements without opening an
    // epoch.
    const std::string gsv = testsupport::nmeaSentence("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
    constexpr int kLines = 100000;
    constexpr int kGroup = 20;
    std::string group;
    for (int i = 0; i < kGroup; ++i) {
        group += gsv;
    }
    // First more lines than the bound holds, in groups the receive buffer
    // takes whole: a group has been read once the parser has dropped the
    // sentence with a wrong checksum behind it.
    const std::string marker = "$GPGSV,1,1,00*00\r\n";
    const NMEAParser& parser = device->getParser();
    int sent = 0;
    // One marker goes out per group, so after group n the parser must have dropped at least n
    // sentences. The wait keeps the receive buffer from overflowing, which makes sure the pending
    // list really reaches its bound.
    for (UINT64 n = 1; sent < static_cast<int>(GPS_Serial::kMaxPendingMeasurements) + 5 * kGroup; ++n) {
        pty.send(group + marker);
        sent += kGroup;
        ASSERT_TRUE(testsupport::waitFor([&] { return parser.getNumDroppedSentences() >= n; }));
    }
    // The rest at full speed: what the receive buffer drops does not matter.
    std::string flood;
    for (int i = 0; i < 50; ++i) {
        flood += group;
    }
    // A flood holds 50 groups of 20, or 1000 lines, without markers, as nothing needs to be
    // confirmed any more.
    for (; sent < kLines; sent += 50 * kGroup) {
        pty.send(flood);
    }
    // An epoch publishes what is kept: a few lines may be lost to the buffer
    // still, so the epoch's sentences go again until it comes.
    EXPECT_TRUE(testsupport::waitFor([&] {
        // Two different times are sent, so a change of time reaches the parser again on each
        // retry.
        pty.send(testsupport::nmeaGga(gpsSerialEpoch(1)));
        pty.send(testsupport::nmeaGga(gpsSerialEpoch(2)));
        return recorder.waitForCount<PositionWGS84>(1, std::chrono::milliseconds(200));
    }));
    ASSERT_TRUE(device->callStop());
    const auto lists = recorder.messages<MeasurementList>();
    ASSERT_FALSE(lists.empty());
    for (const MeasurementList& list : lists) {
        // The kept ones and the epoch sentence's own three at most.
        EXPECT_LT(list.size(), GPS_Serial::kMaxPendingMeasurements + 3);
    }
    // The bound is exceeded by far more than one line, yet the warning may appear just once.
    EXPECT_EQ(trace.count(" measurements came without an RMC or GGA sentence that opens an epoch; they are dropped"),
              1u)
        << trace.text().substr(0, 3000);
}

TEST_F(GpsSerialFixture, StopAndRunKeepTheParserState)
{
    ASSERT_TRUE(pty.valid());
    auto device = makeLocal();
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    // Stopping an initialised device that does not run must succeed and leave it able to run.
    EXPECT_TRUE(device->callStop()) << "stop without run";
    ASSERT_TRUE(device->callRun());
    pty.send(testsupport::nmeaGga(gpsSerialEpoch(1)));
    // The first GGA alone gives both messages, the position and the list.
    ASSERT_TRUE(recorder.waitForCount(2));
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(device->callRun()) << "a second run starts no second thread";
    // Same time as before the stop, one sentence: no epoch yet.
    pty.send(testsupport::nmeaRmc(gpsSerialEpoch(1)));
    // A new time opens the next epoch.
    pty.send(testsupport::nmeaGga(gpsSerialEpoch(2)));
    ASSERT_TRUE(recorder.waitForCount(4));
    ASSERT_TRUE(device->callStop());
    const auto positions = recorder.messages<PositionWGS84>();
    ASSERT_EQ(positions.size(), 2u);
    expectGpsSerialEpoch(positions[1], gpsSerialEpoch(2));
}

TEST_F(GpsSerialFixture, ReadsThroughTheConverter)
{
    testsupport::FakeConverter converter(testsupport::FakeConverter::goodAnswers(4800));
    auto device = make({{"BaudRate", "4800 Baud"},
                        {"IPAddress", "127.0.0.1"},
                        {"TcpPortNumberCommand", std::to_string(converter.commandPort())},
                        {"TcpPortNumberSerial", std::to_string(converter.dataPort())}});
    testsupport::BusCapture recorder(bus);
    // init opens the data connection while the fake has to accept it, so the accepting side needs
    // its own thread.
    std::thread accept([&] { converter.acceptData(); });
    const bool initialised = device->callInit();
    // The result of init is kept and asserted only after the join: a failing ASSERT returns from
    // the test, and destroying a thread that is still joinable terminates the program.
    accept.join();
    ASSERT_TRUE(initialised);
    EXPECT_TRUE(device->isConverterMode());
    EXPECT_EQ(converter.commands(), (std::vector<std::string>{"26S=0", "26W=0", "0214800"}));
    ASSERT_TRUE(device->callRun());
    // Both sentences have the same time, so they form one epoch with one position, published from
    // the GGA before the RMC gave a date.
    converter.sendData(testsupport::nmeaGga(gpsSerialEpoch(5)) + testsupport::nmeaRmc(gpsSerialEpoch(5)));
    ASSERT_TRUE(recorder.waitForCount(2));
    device->callShutdown();
    const auto positions = recorder.messages<PositionWGS84>();
    ASSERT_EQ(positions.size(), 1u);
    expectGpsSerialEpoch(positions[0], gpsSerialEpoch(5), false);
}

TEST_F(GpsSerialFixture, SetBaudrateReopensTheLocalPort)
{
    ASSERT_TRUE(pty.valid());
    auto device = makeLocal();
    EXPECT_FALSE(device->setBaudrate(115200)) << "nothing open";
    ASSERT_TRUE(device->callInit());
    EXPECT_TRUE(device->setBaudrate(115200));
    EXPECT_EQ(pty.outputSpeed(), static_cast<speed_t>(B115200));
    // A find result of 0 means that the value starts with the new rate; text such as a unit may
    // follow.
    EXPECT_EQ(device->getParamValue("BaudRate").find("115200"), 0u);
}

TEST_F(GpsSerialFixture, PassesTheLifecycleCheck)
{
    ASSERT_TRUE(pty.valid());
    std::atomic<bool> feeding{true};
    // Feeds sentences for the whole check, across the devices that it creates. Successive seconds
    // differ, so a running device meets a new epoch with every sentence it reads, and the modulo
    // keeps the second at two digits.
    std::thread feeder([&] {
        for (int i = 0; feeding.load(); ++i) {
            pty.send(testsupport::nmeaGga(gpsSerialEpoch(i % 60)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    testsupport::LifecycleOptions options;
    // release() hands the device over to the base class pointer, so it has one owner at a time.
    options.make = [&] { return Device::Ptr(makeLocal().release()); };
    options.whileRunning = [&](Device&) {
        // A fresh capture per call counts only messages from the current run, so output of an
        // earlier run cannot satisfy the wait.
        testsupport::BusCapture recorder(bus);
        EXPECT_TRUE(recorder.waitForCount(1));
    };
    testsupport::checkLifecycle(options);
    // The flag must be cleared before the join, or the feeder loop would not end.
    feeding.store(false);
    feeder.join();
}

TEST(GpsDaemonTest, BothTypeNamesFailAtCreationEveryTime)
{
    Serializer bus;
    BasicDeviceContext context{bus};
    DeviceFactory factory;
    // Each name comes twice, so a first failed creation must not change how the next one fails.
    for (const std::string type : {"GPS", "GPS_Daemon", "GPS", "GPS_Daemon"}) {
        ConfigValues values(type, "daemon");
        values["Type"] = "GPSD";
        testsupport::TraceCapture trace;
        try {
            factory.create(type, "daemon", context, values);
            ADD_FAILURE() << type << ": created";
        } catch (const std::runtime_error& e) {
            // rfind with position 0 tests for a prefix, so the message has to start with this text
            // but may go on after it.
            EXPECT_EQ(std::string(e.what()).rfind("This version of UmboAPI has been compiled without LIBGPS support "
                                                  "(GPS-Daemon)! ",
                                                  0),
                      0u)
                << e.what();
        }
        EXPECT_TRUE(trace.contains("Creating GPS receiver...")) << type;
    }
}

TEST_F(GpsSerialFixture, StopThroughTheManagerRestartsNothing)
{
    ASSERT_TRUE(pty.valid());
    // Automatic restart is switched on so that the test can tell a requested stop, which must
    // leave the device stopped, from a lost connection.
    auto device = make({{"SerialPort", pty.path()}, {"BaudRate", "9600 Baud"}, {"WithAutomaticRestart", "true"}});
    ASSERT_TRUE(device->callInit());
    // Comes before run, so the stop is tested on a device that already counts as started up.
    device->signalStartupCompleted();
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(systemState.get(SystemState::GPS), SystemState::NOT_CONNECTED);
    EXPECT_FALSE(device->isRestartRequested());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    device->callShutdown();
}

TEST_F(GpsSerialFixture, TwentyStartsOfAFiftyHertzReceiverLoseNothingFromTheStartOn)
{
    ASSERT_TRUE(pty.valid());
    auto device = makeLocal();
    // Epoch n: its time is n seconds past midnight, its altitude n m.
    testsupport::NumberedPublications published(bus, 7, testsupport::altitudeNumberOf);
    ASSERT_TRUE(device->callInit());
    // Sends every 20 ms, but moves the sentence time on by a whole second, so that each send opens
    // an epoch of its own.
    testsupport::PeriodicSender receiver(std::chrono::milliseconds(20), [this](std::uint64_t n) {
        NmeaFix fix = gpsSerialEpoch(0);
        char time[16];
        // For n = 3725 this gives hour 1, minute 62 % 60 = 2 and second 5, so 010205. The hour
        // wraps after 86400 epochs, while the altitude keeps counting.
        std::snprintf(time, sizeof time, "%02d%02d%02d", static_cast<int>(n / 3600 % 24),
                      static_cast<int>(n / 60 % 60), static_cast<int>(n % 60));
        fix.time = time;
        fix.altitudeMsl = static_cast<double>(n);
        pty.send(testsupport::nmeaGga(fix) + testsupport::nmeaRmc(fix));
    });
    // An epoch is published with the first sentence of the next one.
    testsupport::checkStartsLoseNothing(*device, receiver, published);
    device->callShutdown();
}

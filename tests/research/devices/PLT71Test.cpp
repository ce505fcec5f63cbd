/*
 * Drives the PLT71 and PLT76_Tessera drivers live against a scripted fake scanner and offline from
 * recorded dump files. Live tests script the fake's answers, take a device through init and run,
 * compare the requests it sent, then send framed events and read the published messages from a
 * recorder on the bus. Replay tests write a dump file, name it in the configuration and expect no
 * connection to the fake. Telegram layouts serve both to build the frames and to work out the
 * expected scans, landmarks and poses. The fake and the recorder collect for a whole test, so
 * tests clear them or keep running counts between devices.
 */
#include "research/devices/PLT71.hpp"
#include "research/devices/PLT76_Tessera.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/device/Manager.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/InertialMeasurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakePltScanner.hpp"
#include "support/PollWait.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"
#include "support/WireShapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using namespace std::chrono_literals;
using testsupport::PltScanLayout;
using testsupport::RequestMatch;

namespace {

using PltPtr = std::unique_ptr<devices::PLT71, Device::Deleter>;

class PLT71Test : public ::testing::Test
{
protected:
    // The context refers to the bus and the system state, so both are declared before it.
    PLT71Test() : context(bus, &systemState) {}

    // Both drivers are handled through a PLT71 pointer; the type name picks the one that is built.
    // The device is neither initialised nor connected yet.
    PltPtr make(std::map<std::string, std::string> entries = {}, const std::string& type = "PLT71")
    {
        // These drivers take the port from "TavirPortNumber", so the fake's port has to go under
        // that key. Device ID 9 is what later checks look for in the messages.
        const auto defaults = testsupport::loopbackPeerEntries("9", fake.getPort(), "TavirPortNumber");
        auto device = testsupport::makeDriver<devices::PLT71>(context, type, "nav", defaults, entries);
        EXPECT_NE(device, nullptr);
        return device;
    }

    std::vector<std::string> requests() const { return testsupport::requestTexts(fake); }
    // Counts the scans recorded since the last clear, across all devices a test has made.
    std::size_t scans() const { return recorder.messages<Scan>().size(); }

    // A scan telegram of n distances at scanner time t.
    static std::string scanEvent(std::int32_t t, std::size_t n = 1440)
    {
        PltScanLayout scan;
        scan.distances = testsupport::pltDistances(n, 1000);
        scan.timestamp = t;
        // The landmark list is empty but present, so such an event gives an object list as well as
        // a scan.
        return testsupport::pltNlmdEvent("NLMDData", std::nullopt, std::vector<testsupport::PltLandmarkLayout>{}, scan);
    }

    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context;
    testsupport::FakeScanner fake;
    testsupport::BusCapture recorder{bus};
    testsupport::TempDir dir;
};

// The requests of a run with default settings, in order: formats are written before the mode
// change, and the scan events are subscribed last. Tests compare the full list, so an extra or
// moved request fails them.
const std::vector<std::string> kPltNlmdRun = {
    "WN GSENConfig 0 0 F2 14",  "EN GSENGData 1",          "WN NLMDLandmarkDataFormat 0 1 1",
    "WN PLTScanDataFormat 2 1", "MN mNEVAChangeState 3",   "EN NLMDData 1",
};

} // namespace

TEST_F(PLT71Test, ParametersAndTheirDefaults)
{
    // Only the device ID is set, so the other values read back below are the driver's own
    // defaults.
    ConfigValues values("PLT71", "nav");
    values.insert_or_assign("DeviceID", "3");
    // The factory returns the general device type. If the cast does not fit, the pointer is null
    // and the assertion below ends the test.
    PltPtr device(dynamic_cast<devices::PLT71*>(DeviceFactory().create("PLT71", "nav", context, values)));
    ASSERT_TRUE(device);
    const ConfigValues v = device->getValues();
    EXPECT_EQ(v.at("TavirPortNumber"), "2112");
    EXPECT_EQ(v.at("DewarpedReflectors"), "true");
    EXPECT_EQ(v.at("GDataColectingTime"), "0");
    EXPECT_FALSE(device->isReplayMode());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(device->getLayer().getDeviceId(), 3);

    values.insert_or_assign("DeviceID", "4");
    testsupport::TraceCapture trace(TLNote);
    PltPtr tessera(dynamic_cast<devices::PLT71*>(DeviceFactory().create("PLT76_Tessera", "nav", context, values)));
    ASSERT_TRUE(tessera);
    // The Tessera has its own default port, 2111 where the PLT71 has 2112, and a "ChangePLTMode"
    // entry that is off by default.
    EXPECT_EQ(tessera->getValues().at("TavirPortNumber"), "2111");
    EXPECT_EQ(tessera->getValues().at("ChangePLTMode"), "false");
    EXPECT_TRUE(trace.contains("Device ID : 4"));
}

TEST_F(PLT71Test, LiveRunSubscribesAndStreamsScansThroughEveryDeliveryShape)
{
    // The answers have to be in place before callInit(), which already exchanges requests with the
    // fake.
    testsupport::addPltAnswers(fake);
    PltPtr device = make();
    ASSERT_TRUE(device->callInit());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_EQ(requests(), (std::vector<std::string>{"RI 0", "MN SetAccessMode 3 1D09E35B"}));
    // Init's two requests are dropped so that the next comparison sees only what run sends.
    fake.clearRecords();
    ASSERT_TRUE(device->callRun());
    EXPECT_EQ(requests(), kPltNlmdRun);
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    EXPECT_EQ(systemState.get(SystemState::LASERSCANNER), SystemState::RUNNING);

    // One telegram each: whole, in single bytes, joined with the next behind
    // garbage; silence adds nothing.
    const testsupport::Bytes a = fake.frame(scanEvent(1000));
    // The scanner times lie 125 ms apart, one scan period, so the scan numbers checked below rise
    // by one without a gap.
    const testsupport::Bytes b = fake.frame(scanEvent(1125));
    const testsupport::Bytes c = fake.frame(scanEvent(1250));
    fake.send(a);
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() == 1; }, 5s));
    testsupport::Delivery bytewise;
    // Each byte comes as a piece of its own, so the reader has to assemble the telegram from many
    // partial reads.
    bytewise.pieceSize = 1;
    bytewise.pieceGap = 0ms;
    fake.send(b, bytewise);
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() == 2; }, 20s));
    // This single write holds two telegrams behind stray bytes, so the count goes from 2 straight
    // to 4.
    fake.send(testsupport::concat({testsupport::textBytes("\x01\x05garbage"), c, fake.frame(scanEvent(1375))}));
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() == 4; }, 5s));
    // The waits end as soon as the count is reached and would miss a duplicate that arrives later;
    // the pause gives one time to show up.
    std::this_thread::sleep_for(100ms); // silence: nothing more may come
    const auto all = recorder.messages<Scan>();
    ASSERT_EQ(all.size(), 4u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].getScanNumber(), i);
        EXPECT_EQ(all[i].getNumPoints(), 1440u);
    }
    // Each event also gives an object list, even though these telegrams carry no landmarks.
    EXPECT_EQ(recorder.messages<ObjectList>().size(), 4u);
    for (const auto& r : recorder.records()) {
        EXPECT_EQ(r.deviceId, 9);
    }

    // stop ends what run subscribed; the connection stays.
    fake.clearRecords();
    EXPECT_TRUE(device->callStop());
    // The run is undone from its end: scan events first, then the mode, then the inertial data.
    // The format settings are not written back.
    EXPECT_EQ(requests(), (std::vector<std::string>{"EN NLMDData 0", "MN mNEVAChangeState 1", "EN GSENGData 0"}));
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    device->callShutdown();
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    // Stop left the connection open; it is the shutdown that closes it.
    EXPECT_TRUE(fake.waitForDisconnect());
}

// Each case runs a fresh device and compares its complete request list, so a setting that adds,
// drops or reorders a request is noticed.
TEST_F(PLT71Test, SubscriptionVariantsAndReadOnlyMode)
{
    struct VariantCase {
        const char* name;
        std::string type;
        std::map<std::string, std::string> entries;
        std::vector<std::string> run;
    };
    // Pose data changes the mode to 4 and subscribes NPOSData in place of NLMDData. The Tessera
    // sends no mode change while ChangePLTMode is off, and without dewarped reflectors it
    // subscribes the landmarks separately. No scan data leaves only the inertial part. Read-only
    // mode sends none of the "WN" writes but still changes the mode and subscribes.
    const std::vector<VariantCase> cases = {
        {"pose", "PLT71", {{"PoseData", "true"}, {"RSSIData", "false"}},
         {"WN GSENConfig 0 0 F2 14", "EN GSENGData 1", "WN NLMDLandmarkDataFormat 0 1 1", "WN NPOSPoseDataFormat 0 1",
          "WN PLTScanDataFormat 2 0", "MN mNEVAChangeState 4", "EN NPOSData 1"}},
        {"pose, PLT76 without ChangePLTMode", "PLT76_Tessera", {{"PoseData", "true"}, {"DewarpedReflectors", "false"}},
         {"WN GSENConfig 0 0 F2 14", "EN GSENGData 1", "WN NLMDLandmarkDataFormat 0 1 1", "WN NPOSPoseDataFormat 0 1",
          "WN PLTScanDataFormat 2 1", "EN NLMDLandmarks 1", "EN NPOSData 1"}},
        {"no scan data", "PLT71", {{"ScanData", "false"}, {"GDataColectingTime", "240"}},
         {"WN GSENConfig 0 0 F2 4", "EN GSENGData 1"}},
        {"read-only", "PLT71", {{"ReadOnlyMode", "true"}, {"AngelData", "false"}},
         {"EN GSENGData 1", "MN mNEVAChangeState 3", "EN NLMDData 1"}},
    };
    testsupport::addPltAnswers(fake);
    // The fake counts closed connections over the whole test, so the expected number grows with
    // each case.
    std::size_t closed = 0;
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.name);
        PltPtr device = make(c.entries, c.type);
        ASSERT_TRUE(device->callInit());
        fake.clearRecords();
        EXPECT_TRUE(device->callRun());
        EXPECT_EQ(requests(), c.run);
        device->callShutdown();
        // Waiting for the close keeps one device's connection from overlapping with the next
        // one's.
        ASSERT_TRUE(fake.waitForDisconnect(++closed));
    }
}

// Three ways to fail: a scanner that refuses the login and the subscription, no address at all,
// and a port without a connection.
TEST_F(PLT71Test, FailedLoginAndSubscriptionAndRunWithoutConnection)
{
    testsupport::PltPersona refused;
    refused.loginStatus = "0";
    // The error answer to the subscription is scripted before the general answers are added. Init
    // does not reach this request; it matters for the run below.
    fake.answer(RequestMatch::byName("EN", "NLMDData"), "FA 3");
    testsupport::addPltAnswers(fake, refused);
    PltPtr device = make();
    EXPECT_FALSE(device->callInit());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    testsupport::TraceCapture trace(TLError);
    // The refused login leaves the connection open, so run gets as far as the subscription and
    // fails there. The last device below has no connection and is stopped earlier, with another
    // message.
    EXPECT_FALSE(device->callRun());
    EXPECT_NE(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    EXPECT_TRUE(trace.contains("Failed to subscribe event data."));
    device->callShutdown();

    PltPtr unset = make({{"IPAddress", "0.0.0.0"}});
    EXPECT_FALSE(unset->callInit());
    EXPECT_TRUE(trace.contains("PLT71: no IPAddress is set (0.0.0.0) and no dumpFile is named."));
    EXPECT_EQ(fake.getConnectionCount(), 1u); // only the first device's

    PltPtr unconnected = make({{"TavirPortNumber", "1"}});
    EXPECT_FALSE(unconnected->callInit());
    EXPECT_FALSE(unconnected->callRun());
    EXPECT_TRUE(trace.contains("run without a connection to the scanner"));
}

// A peer that refuses the login and floods scan events from the moment it
// is connected: the device that failed its init publishes none of them.
TEST_F(PLT71Test, AFloodingPeerOfAFailedInitPublishesNothing)
{
    testsupport::PltPersona refused;
    refused.loginStatus = "0";
    testsupport::addPltAnswers(fake, refused);
    // The scans are small, 100 points each, and 500 of them are sent on connecting, without
    // waiting for a subscription.
    fake.blastEachConnection(fake.frame(scanEvent(1000, 100)), 500);
    PltPtr device = make();
    EXPECT_FALSE(device->callInit());
    // Without this wait the check for silence could pass merely because the flood had not been
    // sent yet.
    ASSERT_TRUE(fake.waitBlastDone());
    // The connection stays open after the refused login: its reader goes
    // through the flood meanwhile.
    EXPECT_FALSE(testsupport::waitFor([&] { return recorder.size() > 0; }, 1s));
    device->callShutdown();
    // Checked again after the shutdown, in case something was still published while the device was
    // being taken down.
    EXPECT_EQ(recorder.size(), 0u);
}

// Follows one loss from end to end: the connection closes inside a telegram, the loss is reported,
// a second connection with a new subscription follows, and scans arrive again.
TEST_F(PLT71Test, CloseMidTelegramReportsNotConnectedAndTheWatchdogRestarts)
{
    testsupport::addPltAnswers(fake);
    PltPtr device = make({{"WithAutomaticRestart", "true"}});
    // The short period keeps the test from waiting for the watchdog's normal one.
    device->setSleepTimeMilliseconds(50);
    ASSERT_TRUE(device->callInit());
    device->signalStartupCompleted();
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(fake.waitForConnection(1));
    testsupport::TraceCapture trace(TLNote);
    testsupport::Delivery cut;
    // A frame with 1440 distances is far longer than 40 bytes, so the connection closes in the
    // middle of the telegram.
    cut.closeAfter = 40;
    fake.send(fake.frame(scanEvent(1000)), cut);
    ASSERT_TRUE(testsupport::waitFor([&] { return trace.contains("PLT71 was disconnected"); }, 5s));
    // The restart connects anew and subscribes again.
    ASSERT_TRUE(fake.waitForConnection(2, 10s));
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            // The requests are not cleared after the first run, so its subscription is in the list
            // too. Two entries therefore mean that the restart has subscribed.
            const auto sent = requests();
            // The system state follows the device status on the restart's
            // thread: both are waited for.
            return std::count(sent.begin(), sent.end(), "EN NLMDData 1") >= 2 &&
                   device->getDeviceStatus() == DeviceInfo::DEVICE_RUNNING &&
                   systemState.get(SystemState::LASERSCANNER) == SystemState::RUNNING;
        },
        10s));
    // Running status alone does not prove that data flows; a scan sent over the new connection
    // does.
    fake.send(fake.frame(scanEvent(2000)));
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() >= 1; }, 5s));
    device->callShutdown();
}

// Without automatic restart the device must not stay in a running state: it falls back to not
// initialised, and the system state says not connected.
TEST_F(PLT71Test, LostConnectionWithoutRestartIsReported)
{
    testsupport::addPltAnswers(fake);
    std::size_t connections = 0;
    for (const std::string type : {"PLT71", "PLT76_Tessera"}) {
        SCOPED_TRACE(type);
        PltPtr device = make({}, type);
        // A new capture for each type keeps the PLT71's message out of the Tessera's check.
        testsupport::TraceCapture trace(TLNote);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(fake.waitForConnection(++connections));
        fake.closeConnection();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return device->getDeviceStatus() == DeviceInfo::DEVICE_NOT_INITIALIZED; }, 5s));
        EXPECT_EQ(systemState.get(SystemState::LASERSCANNER), SystemState::NOT_CONNECTED);
        EXPECT_TRUE(trace.contains(type + " was disconnected"));
        device->callShutdown();
    }
}

TEST_F(PLT71Test, LiveLifecycleEndsEveryThread)
{
    testsupport::addPltAnswers(fake);
    // The fake repeats the scan every 5 ms for as long as the subscription lasts, so data is still
    // arriving when the lifecycle stops the device.
    fake.whileRegistered(RequestMatch::byName("EN", "NLMDData"), fake.frame(scanEvent(1000)), 5ms);
    testsupport::LifecycleOptions options;
    // The lifecycle check works on the general device type, so ownership is passed over from the
    // driver's own pointer.
    options.make = [&] { return Device::Ptr(make().release()); };
    options.whileRunning = [&](Device&) { EXPECT_TRUE(testsupport::waitFor([&] { return scans() >= 2; }, 5s)); };
    testsupport::checkLifecycle(options);
}

// --- Dump-file replay

namespace {

PltScanLayout pltScanOf(std::vector<std::uint32_t> distances)
{
    PltScanLayout scan;
    scan.distances = std::move(distances);
    return scan;
}

// Puts a payload into the form the dump files hold: STX, the letter "s", the payload, ETX. A
// payload starting with "AN mNLMDGetData" therefore reads "sAN mNLMDGetData" in the file.
std::string pltRecorded(const std::string& payload)
{
    return std::string("\x02") + "s" + payload + "\x03";
}

} // namespace

TEST_F(PLT71Test, ReplayAlternatesTheRecordedAnswersEvery125MsAndLoops)
{
    // The two recorded scans differ in length, 10 and 20 points, so the order of replay can be
    // read from the point counts.
    PltScanLayout first;
    first.distances = testsupport::pltDistances(10, 1000);
    first.timestamp = 1000;
    PltScanLayout second = first;
    second.distances = testsupport::pltDistances(20, 1000);
    const auto path = dir.file("nav.dump");
    {
        std::ofstream out(path, std::ios::binary);
        // Only two of the recorded messages are to be replayed. The scan event, the identification
        // answer and the similarly named "mNLMDGetDataX" must be passed over, as must the loose
        // text and line ends between them.
        out << "header bytes " << pltRecorded(scanEvent(5)) << "\r\n"
            << pltRecorded("AN mNLMDGetData 1 0 0 1 0 " + testsupport::pltScanText(first)) << "\n"
            << pltRecorded("RA DeviceIdent 5 PLT71") << pltRecorded("AN mNLMDGetDataX 1 0 0 1 0")
            << pltRecorded("AN mNLMDGetData 1 0 0 1 0 " + testsupport::pltScanText(second)) << "trailing";
    }
    PltPtr device = make({{"dumpFile", path.string()}});
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    EXPECT_TRUE(device->isReplayRunning());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    // The file holds two usable answers, so six scans mean that the replay has gone through it
    // three times.
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() >= 6; }, 10s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(device->callStop());
    // The replay thread's wait between cycles (125 ms) ends at the stop; the
    // bound catches a stop that does not end the looping replay.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(device->isReplayRunning());
    const auto records = recorder.records();
    std::vector<boost::posix_time::ptime> arrivals;
    std::vector<UINT32> sizes;
    for (const auto& r : records) {
        // The bus may carry other messages than scans; the cast picks out the scans and keeps each
        // one's arrival time beside its size.
        if (const auto* s = dynamic_cast<const Scan*>(r.message.get())) {
            sizes.push_back(s->getNumPoints());
            arrivals.push_back(r.arrival);
        }
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i], i % 2 == 0 ? 10u : 20u) << i;
    }
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        // The replay aims at 125 ms; the lower bound of 100 ms leaves room for jitter in the
        // recorded arrival times.
        EXPECT_GE((arrivals[i] - arrivals[i - 1]).total_milliseconds(), 100) << i;
    }
    EXPECT_EQ(fake.getConnectionCount(), 0u);
    // A restarted replay goes on after the last replayed message.
    const std::size_t before = sizes.size();
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() > before; }, 5s));
    device->callShutdown();
    // The index "before" is the first scan of the second run. After seven scans, for example,
    // index 7 is odd and must have 20 points, so the alternation goes on and does not start over.
    EXPECT_EQ(recorder.messages<Scan>().at(before).getNumPoints(), before % 2 == 0 ? 10u : 20u);
}

// A file that cannot be opened fails init. A file that opens but holds no usable answer passes
// init and run, and the replay then ends by itself with a warning.
TEST_F(PLT71Test, ReplayOfMissingBrokenAndOversizedFiles)
{
    testsupport::TraceCapture trace(TLWarning);
    PltPtr missing = make({{"dumpFile", dir.file("none.dump").string()}});
    EXPECT_FALSE(missing->callInit());
    EXPECT_TRUE(trace.contains("none.dump' cannot be opened for reading."));
    EXPECT_EQ(fake.getConnectionCount(), 0u);

    struct BrokenCase {
        const char* name;
        std::string content;
    };
    // The first two lack one of the framing bytes, the third is well framed but is an event and
    // not an answer, and the last has no bytes at all.
    const std::vector<BrokenCase> broken = {
        {"no STX", "sAN mNLMDGetData 1 0 0 0 0\x03"},
        {"no ETX", "\x02sAN mNLMDGetData 1 0 0 0 0"},
        {"no answer", pltRecorded(scanEvent(1))},
        {"empty", ""},
    };
    for (const BrokenCase& c : broken) {
        SCOPED_TRACE(c.name);
        trace.clear();
        const auto path = dir.file("broken.dump");
        // Opening the file for writing empties it, so nothing of the previous case remains. The
        // temporary stream closes at the end of the statement, before the device reads the file.
        std::ofstream(path, std::ios::binary) << c.content;
        PltPtr device = make({{"dumpFile", path.string()}});
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        // Nobody calls stop here: the replay has to notice for itself that the file has nothing to
        // give.
        ASSERT_TRUE(testsupport::waitFor([&] { return !device->isReplayRunning(); }, 5s));
        EXPECT_TRUE(trace.contains("holds no complete \"sAN mNLMDGetData\" message: replay ended.")) << trace.text();
        EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        // The replay that ended by itself no longer counts as running.
        EXPECT_NE(systemState.get(SystemState::LASERSCANNER), SystemState::RUNNING);
        // An ended replay is not a lost connection, so it asks for no restart.
        EXPECT_FALSE(device->isRestartRequested());
        EXPECT_EQ(scans(), 0u);
        device->callShutdown();
    }

    // A message over 25000 bytes is skipped; the next one is replayed.
    trace.clear();
    const auto path = dir.file("big.dump");
    {
        std::ofstream out(path, std::ios::binary);
        // The digits alone are one byte over the limit. The header looks like that of a valid
        // answer, so it is the length that rules the message out.
        out << pltRecorded("AN mNLMDGetData 1 0 0 1 0 " + std::string(25001, '7'))
            << pltRecorded("AN mNLMDGetData 1 0 0 1 0 " + testsupport::pltScanText(pltScanOf({1, 2, 3})));
    }
    PltPtr device = make({{"dumpFile", path.string()}});
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    // Only one message can be replayed, so the second scan shows that the replay got past the long
    // one again on its next pass.
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() >= 2; }, 5s));
    device->callShutdown();
    EXPECT_TRUE(trace.contains("a recorded message longer than 25000 bytes was skipped."));
    for (const Scan& s : recorder.messages<Scan>()) {
        EXPECT_EQ(s.getNumPoints(), 3u);
    }
}

// A replay whose file stops holding answers ends by itself after it has
// delivered data: it no longer counts as running, nothing restarts it
// although automatic restart is on, and the manager shuts it down at once.
TEST_F(PLT71Test, AReplayThatEndsAfterItsDataNoLongerCountsAsRunning)
{
    const auto path = dir.file("ending.dump");
    std::ofstream(path, std::ios::binary)
        << pltRecorded("AN mNLMDGetData 1 0 0 1 0 " + testsupport::pltScanText(pltScanOf({1, 2, 3})));
    Manager manager(0);
    // The manager has a bus of its own, so the fixture's recorder would see nothing of this
    // device.
    testsupport::BusCapture managerBus{manager.getSerializer()};
    // The device is described as text and created by the manager, so the manager's own start,
    // watchdog and shutdown take part.
    std::istringstream text("BEGIN PLT71 \"nav\"\n"
                            "  DeviceID = 9\n"
                            "  dumpFile = \"" + path.string() + "\"\n"
                            "  WithAutomaticRestart = true\n"
                            "END\n");
    ASSERT_TRUE(manager.initSystem(text, false));
    ASSERT_TRUE(manager.runDevices());
    // The file holds a single answer, so two scans prove that it has already been read from the
    // start again.
    ASSERT_TRUE(testsupport::waitFor([&] { return managerBus.messages<Scan>().size() >= 2; }, 10s));
    const auto state = [&] { return manager.getSystemState()->get(SystemState::LASERSCANNER); };
    ASSERT_EQ(state(), SystemState::RUNNING);

    testsupport::TraceCapture trace(TLWarning);
    // The file is replaced under the running replay. Its next pass finds no answer any more,
    // although earlier ones did.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "no answers any more";
    // Starts as true so that the check below can pass only if the device was really asked.
    bool restartRequested = true;
    const auto replayRunning = [&] {
        // If no device of this name is found, the replay counts as still running and the wait
        // times out instead of passing.
        bool running = true;
        manager.withDevice<devices::PLT71>("nav", [&](devices::PLT71& d) {
            running = d.isReplayRunning();
            restartRequested = d.isRestartRequested();
        });
        return running;
    };
    ASSERT_TRUE(testsupport::waitFor([&] { return !replayRunning(); }, 10s));
    EXPECT_TRUE(trace.contains("replay ended.")) << trace.text();
    // The state goes to unused, not to not connected: the replay is over, and no connection was
    // lost.
    EXPECT_EQ(state(), SystemState::UNUSED);
    EXPECT_FALSE(restartRequested);

    const auto t0 = std::chrono::steady_clock::now();
    manager.shutdownSystem();
    // Well below the watchdog's period of over 5 s, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
}

TEST_F(PLT71Test, ThreeCharacterDumpFileNameMeansReplay)
{
    // The file name must have exactly three characters, so it is given relative to the working
    // directory. The process is moved into the temporary directory for this and put back at the
    // end.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::ofstream("a.d", std::ios::binary) << pltRecorded(testsupport::pltGetDataAnswer(
        std::nullopt, pltScanOf({5, 6})));
    PltPtr device = make({{"dumpFile", "a.d"}});
    EXPECT_TRUE(device->isReplayMode());
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() >= 1; }, 5s));
    device->callShutdown();
    std::filesystem::current_path(previous);
    EXPECT_EQ(fake.getConnectionCount(), 0u);
}

// With scan data switched off the replay still runs through the file, but nothing reaches the bus.
TEST_F(PLT71Test, ReplayWithoutScanDataPublishesNothing)
{
    const auto path = dir.file("nav.dump");
    std::ofstream(path, std::ios::binary) << pltRecorded(
        testsupport::pltGetDataAnswer(std::nullopt, pltScanOf({1, 2, 3})));
    PltPtr device = make({{"dumpFile", path.string()}, {"ScanData", "false"}});
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    std::this_thread::sleep_for(400ms); // about three replay cycles
    // The replay must still be running here; otherwise the silence could simply mean that it had
    // ended.
    EXPECT_TRUE(device->isReplayRunning());
    device->callShutdown();
    EXPECT_EQ(recorder.size(), 0u);
}

// --- Pose, landmarks and scans that crossed the connection

namespace {

// One event in the form it is sent. The pose and the scan may be missing, and the check derives
// from their presence which messages must follow.
struct PltWireEvent {
    std::optional<testsupport::PltPoseLayout> pose;
    std::vector<testsupport::PltLandmarkLayout> landmarks;
    std::optional<PltScanLayout> scan;
    UINT16 scanNumber = 0; // what the scan's number must be
};

// The events are meant to be sent in this order over one connection, because the expected scan
// numbers depend on the time since the scan before.
std::vector<PltWireEvent> pltWireEvents()
{
    testsupport::PltLandmarkLayout beacon;
    beacon.x = 3000;
    beacon.y = -4000;
    beacon.id = 12;
    beacon.size = 500;
    beacon.time = 9995;
    // The copy takes over the beacon's remaining fields; position, ID, type, subtype, size and
    // time are then replaced so that the two cannot be mistaken for each other.
    testsupport::PltLandmarkLayout reflector = beacon;
    reflector.x = -7250;
    reflector.y = 125;
    reflector.id = 300;
    reflector.type = 2;
    reflector.subtype = 1;
    reflector.size = 80;
    reflector.time = 10370;

    std::vector<PltWireEvent> events;
    PltWireEvent full;
    full.pose = testsupport::PltPoseLayout{};
    full.pose->x = -1500;
    full.pose->y = 2000;
    // Headings are in 1/1000 degree. 270 deg lies beyond half a turn and is expected as -90 deg.
    full.pose->heading = 270000;
    full.pose->time = 9990;
    full.pose->steer1 = 17;
    full.pose->blindAge = 3;
    // This value does not fit into 16 bits, so a reader that cuts the field short is noticed.
    full.pose->steer2 = 70000;
    full.pose->steer3 = 9;
    full.landmarks = {beacon, reflector};
    full.scan = PltScanLayout{};
    full.scan->distances = testsupport::pltDistances(1440, 2000);
    for (std::size_t i = 0; i < 1440; ++i) {
        // The largest remission is 1439 * 40 = 57560, which still fits into 16 bits.
        full.scan->remissions.push_back(static_cast<std::uint16_t>(i * 40));
    }
    full.scan->timestamp = 10000;
    full.scanNumber = 0;
    events.push_back(full);
    // A scan with its own angles, shorter remissions, and no landmarks.
    PltWireEvent angled;
    angled.scan = PltScanLayout{};
    angled.scan->distances = {1000, 65000, 12345, 7};
    // The angles are neither sorted nor evenly spaced, so they cannot be confused with the 0.25
    // deg grid. 180.5 deg lies just past half a turn and must come out as -179.5 deg.
    angled.scan->angles = {90000, 180500, 359750, 45125};
    // Two remissions for four distances: the echo widths are 1.0, 0.5, 0 and 0.
    angled.scan->remissions = {4096, 2048};
    angled.scan->timestamp = 10125;
    // 10125 - 10000 = 125 ms is one period, so the number rises from 0 to 1.
    angled.scanNumber = 1;
    events.push_back(angled);
    // A pose without its optional fields and a landmark, no scan.
    PltWireEvent poseOnly;
    poseOnly.pose = testsupport::PltPoseLayout{};
    poseOnly.pose->x = 123456;
    poseOnly.pose->y = -98765;
    poseOnly.pose->heading = 45500;
    // The check then leaves out the time, the steering values and the prediction age, which such a
    // pose does not carry.
    poseOnly.pose->optional = false;
    poseOnly.landmarks = {reflector};
    events.push_back(poseOnly);
    // 250 ms after the last scan: one scan lost in between.
    PltWireEvent late;
    late.landmarks = {reflector, beacon};
    late.scan = PltScanLayout{};
    late.scan->distances = testsupport::pltDistances(720, 40000);
    late.scan->timestamp = 10375;
    // 10375 - 10125 = 250 ms is two periods, so the number goes from 1 to 3 and leaves 2 for the
    // lost scan.
    late.scanNumber = 3;
    events.push_back(late);
    PltWireEvent last = full;
    // 359.999 deg is just short of a full turn and must come out as -0.001 deg.
    last.pose->heading = 359999;
    last.pose->time = 10490;
    last.scan->timestamp = 10500;
    last.scanNumber = 4;
    events.push_back(last);
    return events;
}

// Compares a published scan with the layout it was sent from. A failed assertion in here ends only
// this helper; the caller goes on.
void expectPltWireScan(const Scan& scan, const PltScanLayout& layout, UINT16 number, bool tessera)
{
    EXPECT_EQ(scan.getScanNumber(), number);
    ASSERT_EQ(scan.getNumPoints(), layout.distances.size());
    for (std::size_t i = 0; i < layout.distances.size(); ++i) {
        SCOPED_TRACE(i);
        const ScanPoint& p = scan.getPoint(static_cast<UINT32>(i));
        // Without angles of its own a scan lies on a grid of 0.25 deg from zero, so 1440 points
        // make the full turn.
        const double angle = i < layout.angles.size() ? layout.angles[i] / 1000.0 : i * 0.25;
        const double echo = i < layout.remissions.size() ? layout.remissions[i] / 4096.0 : 0.0;
        EXPECT_NEAR(p.getDist(), layout.distances[i] / 1000.0, 1e-5);
        EXPECT_NEAR(p.getHAngle(), normalizeRadians(degToRad(angle)), 1e-5);
        EXPECT_NEAR(p.getEchoWidth(), echo, 1e-7);
        EXPECT_EQ(p.getDeviceID(), 9);
        if (::testing::Test::HasFailure()) {
            return; // one wrong point tells enough
        }
    }
    EXPECT_EQ(scan.getStartTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(layout.timestamp));
    // The end is the scanner's time plus one period: 125 ms, in line with the scan frequency of 8
    // Hz below.
    EXPECT_EQ(scan.getEndTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(layout.timestamp + 125));
    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos()[0];
    EXPECT_EQ(info.getScannerType(), 84);
    EXPECT_FLOAT_EQ(info.getScanFrequency(), 8.0f);
    EXPECT_EQ(info.getScanNumber(), number);
    EXPECT_EQ(info.getDeviceID(), 9);
    // The views and the frame data file a scan by its own device and type.
    EXPECT_EQ(scan.getDeviceID(), 9);
    EXPECT_EQ(scan.getScannerType(), 84);
    // Only the Tessera's angle range is checked. It is that of a full scan, 0 to 1439 * 0.25 =
    // 359.75 deg, even for the event with four distances.
    if (tessera) {
        EXPECT_FLOAT_EQ(info.getStartAngle(), 0.0f);
        EXPECT_NEAR(info.getEndAngle(), degToRad(1439 * 0.25), 1e-5);
    }
}

void expectPltWireLandmarks(const ObjectList& list, const std::vector<testsupport::PltLandmarkLayout>& landmarks)
{
    // The list may be longer than the landmarks, because the PLT71 puts its pose behind them. The
    // check also keeps the indexing below within the list.
    ASSERT_GE(list.size(), landmarks.size());
    for (std::size_t i = 0; i < landmarks.size(); ++i) {
        SCOPED_TRACE(i);
        const Object& o = list[i];
        const testsupport::PltLandmarkLayout& l = landmarks[i];
        EXPECT_FLOAT_EQ(o.getCenterPoint().getX(), static_cast<float>(l.x / 1000.0));
        EXPECT_FLOAT_EQ(o.getCenterPoint().getY(), static_cast<float>(l.y / 1000.0));
        EXPECT_EQ(o.getObjectId(), l.id);
        if (l.type == 1) {
            EXPECT_EQ(o.getClassification(), Object::Structure_Beacon);
        } else {
            // Types other than 1 keep the classification of a newly made object.
            EXPECT_EQ(o.getClassification(), Object().getClassification());
        }
        EXPECT_FLOAT_EQ(o.getObjectBox().getX(), static_cast<float>(l.size / 1000.0));
        // Only subtype 2 has a second extent; for the others the size is given along x alone.
        EXPECT_FLOAT_EQ(o.getObjectBox().getY(), l.subtype == 2 ? static_cast<float>(l.size / 1000.0) : 0.0f);
        EXPECT_EQ(o.getTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(l.time));
    }
}

// Turns 1/1000 degree into radians from -pi up to but not including pi. The heading is unsigned,
// so taking off full turns is enough: 270000 becomes -pi/2, and 45500 stays at 45.5 deg.
double pltWireHeading(std::uint32_t heading)
{
    double h = degToRad(heading / 1000.0);
    while (h >= std::numbers::pi) {
        h -= 2 * std::numbers::pi;
    }
    return h;
}

void expectPltWirePoseObject(const Object& pose, const testsupport::PltPoseLayout& layout)
{
    EXPECT_FLOAT_EQ(pose.getCenterPoint().getX(), static_cast<float>(layout.x / 1000.0));
    EXPECT_FLOAT_EQ(pose.getCenterPoint().getY(), static_cast<float>(layout.y / 1000.0));
    EXPECT_NEAR(pose.getCourseAngle(), pltWireHeading(layout.heading), 1e-6);
    // The fixed ID, class and box of 0.1 m set the pose apart from the landmarks in the same list.
    EXPECT_EQ(pose.getObjectId(), 0xFFFF);
    EXPECT_EQ(pose.getClassification(), Object::Car);
    EXPECT_FLOAT_EQ(pose.getObjectBox().getX(), 0.1f);
    EXPECT_FLOAT_EQ(pose.getObjectBox().getY(), 0.1f);
    // A pose sent without its optional fields has no scanner time to compare with.
    if (layout.optional) {
        EXPECT_EQ(pose.getTimestamp().deviceSpecificTime(), boost::posix_time::milliseconds(layout.time));
    }
}

void expectPltWirePoseState(const VehicleStateBasic& state, const testsupport::PltPoseLayout& layout)
{
    // The vehicle state keeps the position in double precision, so the comparison is stricter than
    // for the pose object, which holds floats.
    EXPECT_DOUBLE_EQ(state.getX(), layout.x / 1000.0);
    EXPECT_DOUBLE_EQ(state.getY(), layout.y / 1000.0);
    EXPECT_NEAR(state.getCourseAngle(), pltWireHeading(layout.heading), 1e-6);
    EXPECT_EQ(state.getDeviceID(), 9);
    if (layout.optional) {
        EXPECT_EQ(state.getBlindPredictionAge(), layout.blindAge);
        EXPECT_FLOAT_EQ(state.getSteerRatioCoeff0(), static_cast<float>(layout.steer1));
        EXPECT_FLOAT_EQ(state.getSteerRatioCoeff1(), static_cast<float>(layout.steer2));
        EXPECT_FLOAT_EQ(state.getSteerRatioCoeff2(), static_cast<float>(layout.steer3));
        // The telegram has three steering values for four coefficients; the last one stays zero.
        EXPECT_FLOAT_EQ(state.getSteerRatioCoeff3(), 0.0f);
    }
}

} // namespace

// Both drivers in landmark-and-scan mode with dewarped reflectors: each
// event gives its scan, the PLT76_Tessera's pose as a vehicle state, and the
// landmark list (the PLT71's pose appended to it as an object).
TEST_F(PLT71Test, PoseLandmarksAndScansThatCrossedTheConnectionCarryTheTelegramsValues)
{
    testsupport::addPltAnswers(fake);
    std::size_t connections = 0;
    for (const std::string type : {"PLT71", "PLT76_Tessera"}) {
        SCOPED_TRACE(type);
        const bool tessera = type == "PLT76_Tessera";
        PltPtr device = make({}, type);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(fake.waitForConnection(++connections));
        recorder.clear();
        const std::vector<PltWireEvent> events = pltWireEvents();
        std::vector<testsupport::Bytes> frames;
        std::size_t expectedCount = 0;
        for (const PltWireEvent& e : events) {
            frames.push_back(fake.frame(testsupport::pltNlmdEvent("NLMDData", e.pose, e.landmarks, e.scan)));
            // Each event counts one list, plus its scan, plus a vehicle state for the Tessera. The
            // five events hold four scans and three poses, which gives 9 messages for the PLT71
            // and 12 for the Tessera.
            expectedCount += 1 + (e.scan ? 1 : 0) + (tessera && e.pose ? 1 : 0);
        }
        for (const auto& write : testsupport::wireShapes(frames)) {
            testsupport::Delivery delivery;
            delivery.pieceSize = write.pieceSize;
            delivery.pieceGap = 1ms;
            fake.send(write.bytes, delivery);
        }
        ASSERT_TRUE(recorder.waitForCount(expectedCount, 20s));
        const auto records = recorder.records();
        ASSERT_EQ(records.size(), expectedCount);
        for (const auto& r : records) {
            EXPECT_EQ(r.deviceId, 9);
        }
        // This index moves over the records message by message, so the order within an event is
        // checked too: scan, vehicle state, list.
        std::size_t at = 0;
        for (std::size_t k = 0; k < events.size(); ++k) {
            SCOPED_TRACE(k);
            const PltWireEvent& e = events[k];
            if (e.scan) {
                const auto* scan = dynamic_cast<const Scan*>(records.at(at++).message.get());
                ASSERT_NE(scan, nullptr);
                expectPltWireScan(*scan, *e.scan, e.scanNumber, tessera);
            }
            if (tessera && e.pose) {
                const auto* state = dynamic_cast<const VehicleStateBasic*>(records.at(at++).message.get());
                ASSERT_NE(state, nullptr);
                expectPltWirePoseState(*state, *e.pose);
            }
            const auto* list = dynamic_cast<const ObjectList*>(records.at(at++).message.get());
            ASSERT_NE(list, nullptr);
            // Only the PLT71 puts the pose into the list; the Tessera has already sent it as a
            // vehicle state.
            const std::size_t poseObjects = !tessera && e.pose ? 1 : 0;
            ASSERT_EQ(list->size(), e.landmarks.size() + poseObjects);
            expectPltWireLandmarks(*list, e.landmarks);
            if (tessera) {
                EXPECT_EQ(list->getDeviceID(), 9);
            }
            if (poseObjects != 0) {
                expectPltWirePoseObject((*list)[e.landmarks.size()], *e.pose);
            }
        }
        device->callShutdown();
        ASSERT_TRUE(fake.waitForDisconnect(connections));
    }
}

// Pose mode without dewarped reflectors: the landmarks of an
// "NLMDLandmarks" event wait for the next "NPOSData" event, which publishes
// them with its pose and drops its own.
TEST_F(PLT71Test, PoseModeKeepsTheLandmarksThatCrossedTheConnectionForTheNextPose)
{
    testsupport::addPltAnswers(fake);
    const std::vector<PltWireEvent> events = pltWireEvents();
    // The references point into the events, which therefore have to live as long as the test. The
    // same data serves both drivers.
    const std::vector<testsupport::PltLandmarkLayout>& waiting = events[0].landmarks;
    const testsupport::PltPoseLayout first = *events[0].pose;
    const testsupport::PltPoseLayout second = *events[2].pose;
    std::size_t connections = 0;
    for (const std::string type : {"PLT71", "PLT76_Tessera"}) {
        SCOPED_TRACE(type);
        const bool tessera = type == "PLT76_Tessera";
        PltPtr device = make({{"PoseData", "true"}, {"DewarpedReflectors", "false"}}, type);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(fake.waitForConnection(++connections));
        recorder.clear();
        // The second event brings landmarks of its own, the same two in reverse order. If they
        // were published instead of the waiting ones, the comparison by index would fail.
        const std::vector<testsupport::Bytes> frames = {
            fake.frame(testsupport::pltNlmdEvent("NLMDLandmarks", std::nullopt, waiting, std::nullopt)),
            fake.frame(testsupport::pltNlmdEvent("NPOSData", first, events[3].landmarks, std::nullopt)),
            fake.frame(testsupport::pltNlmdEvent("NPOSData", second, std::nullopt, std::nullopt)),
        };
        for (const auto& write : testsupport::wireShapes(frames)) {
            testsupport::Delivery delivery;
            delivery.pieceSize = write.pieceSize;
            delivery.pieceGap = 1ms;
            fake.send(write.bytes, delivery);
        }
        // Two poses give one list each, and the Tessera adds a vehicle state before each list. The
        // landmark event alone publishes nothing.
        const std::size_t expectedCount = tessera ? 4 : 2;
        ASSERT_TRUE(recorder.waitForCount(expectedCount, 20s));
        const auto records = recorder.records();
        ASSERT_EQ(records.size(), expectedCount);
        std::size_t at = 0;
        for (const auto* pose : {&first, &second}) {
            SCOPED_TRACE(pose == &first ? "first pose" : "second pose");
            // The waiting landmarks are used up by the first pose, so the second one must come
            // without any.
            const std::vector<testsupport::PltLandmarkLayout> landmarks =
                pose == &first ? waiting : std::vector<testsupport::PltLandmarkLayout>{};
            if (tessera) {
                const auto* state = dynamic_cast<const VehicleStateBasic*>(records.at(at++).message.get());
                ASSERT_NE(state, nullptr);
                expectPltWirePoseState(*state, *pose);
            }
            const auto* list = dynamic_cast<const ObjectList*>(records.at(at++).message.get());
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->size(), landmarks.size() + (tessera ? 0 : 1));
            expectPltWireLandmarks(*list, landmarks);
            if (!tessera) {
                expectPltWirePoseObject(list->back(), *pose);
            }
        }
        device->callShutdown();
        ASSERT_TRUE(fake.waitForDisconnect(connections));
    }
}

// --- The start

// The inertial data and a landmark-and-scan telegram each come in one write
// with their subscription's acknowledgement, while run() goes on: each is
// published, once.
TEST_F(PLT71Test, EventsInTheWriteOfEachSubscriptionAcknowledgementArePublishedOnce)
{
    // The same three samples go into both parts of the inertial event, with times 10 apart.
    const std::vector<testsupport::PltInertialSample> samples = {{1, 2, 3, 10}, {1, 2, 3, 20}, {1, 2, 3, 30}};
    for (const std::string type : {"PLT71", "PLT76_Tessera"}) {
        SCOPED_TRACE(type);
        // Both the script and the records belong to the previous type; left in place they would
        // spoil the answers and the counts for this one.
        fake.clearScript();
        recorder.clear();
        // The acknowledgement and the first event go out as one block of bytes, so the event can
        // reach the driver before run() has dealt with the answer. It must be neither lost nor
        // handled twice.
        fake.on(RequestMatch::byPattern("^EN GSENGData 1"),
                {testsupport::concat({fake.frame("EA GSENGData 1"),
                                      fake.frame(testsupport::pltGsengEvent(25, samples, samples))})});
        fake.on(RequestMatch::byPattern("^EN NLMDData 1"),
                {testsupport::concat({fake.frame("EA NLMDData 1"), fake.frame(scanEvent(1000))})});
        testsupport::PltPersona persona;
        persona.type = type;
        testsupport::addPltAnswers(fake, persona);
        PltPtr device = make({}, type);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        // Behind them: one more scan.
        fake.send(fake.frame(scanEvent(1125)));
        // Each telegram's scan and landmark list are published one after
        // the other: wait for all of them, then count.
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                return scans() >= 2 && recorder.messages<ObjectList>().size() >= 2 &&
                       !recorder.messages<InertialMeasurementList>().empty() &&
                       !recorder.messages<MeasurementList>().empty();
            },
            10s));
        // One scan came with the acknowledgement and one was sent after run. A third would mean
        // that the early one had been published twice.
        EXPECT_EQ(scans(), 2u);
        EXPECT_EQ(recorder.messages<ObjectList>().size(), 2u);
        EXPECT_EQ(recorder.messages<InertialMeasurementList>().size(), 1u);
        EXPECT_EQ(recorder.messages<MeasurementList>().size(), 1u);
        EXPECT_TRUE(device->callStop());
        device->callShutdown();
        ASSERT_TRUE(fake.waitForDisconnect(fake.getConnectionCount()));
    }
}

// A scanner that sends at 50 Hz while subscribed, started and stopped twenty
// times: every scan it sent is published, once.
TEST_F(PLT71Test, TwentyStartsOfAFiftyHertzScannerLoseNothingFromTheSubscriptionOn)
{
    // The same bytes are sent each time, so the fake can count how often this event went out.
    const testsupport::Bytes event = fake.frame(scanEvent(1000, 100));
    fake.whileRegistered(RequestMatch::byName("EN", "NLMDData"), event, 20ms);
    testsupport::addPltAnswers(fake);
    PltPtr device = make();
    ASSERT_TRUE(device->callInit());
    testsupport::runAndStopRepeatedly(*device, 20, [&] { return scans(); });
    // A fatal failure inside the helper ends only the helper, so it is passed on here before the
    // counts are compared.
    ASSERT_FALSE(HasFatalFailure());
    // Over all twenty rounds the published scans must equal those sent, including the ones sent
    // around each subscription and each stop.
    EXPECT_EQ(scans(), fake.countSent(event));
    device->callShutdown();
}

// A stop whose unsubscription the scanner never acknowledges fails and leaves
// the device running: its events are published, and so they are after the
// next run.
TEST_F(PLT71Test, AFailedStopLeavesTheDevicePublishingThroughTheNextRun)
{
    // The fake stays silent on the request to end the scan events, so the stop runs into its
    // answer timeout.
    fake.ignore(RequestMatch::byPattern("^EN NLMDData 0"));
    testsupport::addPltAnswers(fake);
    PltPtr device = make();
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    // Shortened only after the run has succeeded, so that just the waiting in the failing stop
    // gets shorter.
    device->getLayer().setAnswerTimeout(300);
    EXPECT_FALSE(device->callStop());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    fake.send(fake.frame(scanEvent(1000)));
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() >= 1; }, 10s)) << "after the failed stop";
    // Run is called on a device that is still running and must succeed without a stop in between.
    EXPECT_TRUE(device->callRun());
    fake.send(fake.frame(scanEvent(1125)));
    ASSERT_TRUE(testsupport::waitFor([&] { return scans() >= 2; }, 10s)) << "after the next run";
    // Exactly one scan for each event sent: the repeated run must not cause events to be published
    // twice.
    EXPECT_EQ(scans(), 2u);
    device->callShutdown();
}

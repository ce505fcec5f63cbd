// The TX-Q8 driver from a configuration block against two loopback peers at
// once: the multi-layer fake scanner on "ZelPortNumber" and the MaVo-B fake
// on "TavirPortNumber". The init order, the sensor state in front of every
// scan, a closed and a silent command port, read-only mode, lost
// connections (also mid-telegram) with the watchdog's restart, and the
// lifecycle.
#include "research/devices/TXQ8.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/data/Scan.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/FakeZelScanner.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"
#include "support/TxScannerScripts.hpp"
#include "support/WireShapes.hpp"

#include <boost/date_time/gregorian/gregorian.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using namespace std::chrono_literals;
using testsupport::FakeScanner;
using testsupport::FakeZelScanner;
using testsupport::MaVoEncoding;
using testsupport::Q8ScanHeader;
using testsupport::Q8ScanPoint;
using testsupport::ZelBytes;

namespace {

// The device ID goes into the configuration block and must come back on each published message, in
// the sensor state, in the scanner info and in every scan point. The tests compare all of these
// with this one constant.
constexpr UINT8 kTxq8DriverDeviceId = 21;
constexpr std::uint16_t kTxq8DriverScanType = 0x2202;
// Command codes as the multi-layer fake logs them (identifier bytes as sent).
constexpr std::uint16_t kTxq8DriverGetStatus = 0x0100;
constexpr std::uint16_t kTxq8DriverSetParameter = 0x1000;
constexpr std::uint16_t kTxq8DriverStartMeasure = 0x2000;
constexpr std::uint16_t kTxq8DriverStopMeasure = 0x2100;

// Each test gets fresh fakes, a fresh bus and a fresh recorder, so counts start at zero. The
// driver is a local of the test and is therefore gone before the members it refers to, namely the
// context and the two peers.
class TXQ8Test : public ::testing::Test
{
protected:
    TXQ8Test() : m_context(m_bus, &m_state)
    {
        // Status words giving firmware 2.3.12, FPGA 1.4.08, serial 0812 0003, 21.68 degrees.
        m_zel.setStatusWord(8, 0x0001);
        m_zel.setStatusWord(7, 3);
    }

    // Builds a driver that points at both fakes but leaves it uninitialised, so a test can still
    // script faults or shorten timeouts before callInit(). The check is an EXPECT because gtest's
    // fatal assertions need a function returning void.
    devices::TXQ8::Ptr make(std::map<std::string, std::string> entries = {})
    {
        testsupport::DriverEntries defaults =
            testsupport::loopbackPeerEntries(std::to_string(kTxq8DriverDeviceId), m_zel.port(), "ZelPortNumber");
        // Both port numbers are asked from the fakes when the driver is made, so the fakes have to
        // exist first; as fixture members they do.
        defaults.emplace("TavirPortNumber", std::to_string(m_tavir.getPort()));
        auto txq8 = testsupport::makeDriver<devices::TXQ8>(m_context, "TXQ8", "roof", defaults, entries);
        EXPECT_NE(txq8, nullptr);
        return txq8;
    }

    // Started from the manager's side, with the watchdog's startup done.
    devices::TXQ8::Ptr running(std::map<std::string, std::string> entries = {})
    {
        auto txq8 = make(std::move(entries));
        EXPECT_TRUE(txq8->callInit());
        // The watchdog is told that the startup is over between init and run, the same order the
        // restart tests use when they do these steps by hand.
        txq8->signalStartupCompleted();
        EXPECT_TRUE(txq8->callRun());
        return txq8;
    }

    // The command-port requests as "RI 61", "RN LCMstate", "EN LCMstate on".
    std::vector<std::string> tavirRequests() const
    {
        // An index wins over a name, and the on/off suffix is added just for EI and EN requests
        // that carry data. For example code EI with index 41 and first data byte 1 becomes "EI 41
        // on"; any other first byte gives "off", and without data there is no suffix.
        std::vector<std::string> out;
        for (const auto& r : m_tavir.getRequests()) {
            std::string s = r.code;
            if (r.index) {
                s += " " + std::to_string(*r.index);
            } else if (!r.name.empty()) {
                s += " " + r.name;
            }
            if ((r.code == "EI" || r.code == "EN") && !r.data.empty()) {
                s += r.data[0] == 1 ? " on" : " off";
            }
            out.push_back(s);
        }
        return out;
    }

    // Compares whole strings, not prefixes: "EN LCMstate on" and "EN LCMstate off" are counted
    // apart, and a code given alone does not match a request that also has an index or a name.
    std::size_t countTavir(const std::string& request) const
    {
        const auto all = tavirRequests();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), request));
    }

    // Counts over the whole log of the multi-layer fake, across reconnects and across drivers of
    // the same test. A test that expects an exact number per pass has to call clearLog() first, as
    // the loop over the command port cases does.
    std::size_t countZel(std::uint16_t code) const
    {
        const auto codes = m_zel.receivedCodes();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
    }

    // Builds a complete scan telegram with predictable points. At 32 ticks per degree the scan
    // runs from 45 to -45 degrees in steps of a quarter degree. Point 3, for example, has layer 3,
    // echo 0, 1416 ticks and 503 cm. Up to 361 points stay within the end angle of -1440 ticks.
    static ZelBytes scanMessage(std::uint16_t scanNumber, std::size_t points)
    {
        Q8ScanHeader header;
        header.scanNumber = scanNumber;
        header.startTicks = 1440;
        header.endTicks = -1440;
        std::vector<Q8ScanPoint> p;
        for (std::size_t i = 0; i < points; ++i) {
            p.push_back({static_cast<std::uint8_t>(i % 4), 0, static_cast<std::int16_t>(1440 - 8 * i),
                         static_cast<std::uint16_t>(500 + i), 10});
        }
        return FakeZelScanner::message(kTxq8DriverScanType, testsupport::q8ScanBody(header, p));
    }

    // Sends the scans and waits until all of them are on the bus.
    void sendScans(std::uint16_t firstNumber, std::size_t count)
    {
        // The number already on the bus is taken before sending, so the helper works with or
        // without a cleared recorder. It counts scans and does not look at their numbers, so scans
        // still under way from an earlier send would be counted too.
        const std::size_t before = m_recorder.messages<Scan>().size();
        for (std::size_t i = 0; i < count; ++i) {
            // Each scan is one point longer than the one before, which lets a test tell them apart
            // by size as well as by number: four scans have 20, 21, 22 and 23 points.
            m_zel.sendRaw(scanMessage(static_cast<std::uint16_t>(firstNumber + i), 20 + i));
        }
        // A failed ASSERT leaves just this helper, and the calling test goes on. Since a sensor
        // state is published ahead of its scan, the states of these scans are recorded too once
        // the wait ends.
        ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.messages<Scan>().size() >= before + count; }, 10s));
    }


    static std::string keyText(const Measurement& m) { return m.getName() + "=" + m.valueToString(); }

    // The order of the members matters. The context is built from the bus and the state, and the
    // recorder from the bus, so those must come first; destruction runs backwards and removes the
    // recorder while the bus still exists.
    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    FakeZelScanner m_zel{FakeZelScanner::Persona::TXQ8};
    FakeScanner m_tavir{MaVoEncoding::B};
    testsupport::BusCapture m_recorder{m_bus};
};

} // namespace

// Follows one device through its whole life: init with the order of its requests, run, four scans
// with their sensor states, stop and shutdown. The status is checked after each step, so a wrong
// transition shows up at the step that caused it.
TEST_F(TXQ8Test, InitReadsTheCommandPortInOrderAndEveryScanFollowsOneSensorState)
{
    // The answers have to be scripted before callInit(), because init already reads the command
    // port.
    testsupport::addTxq8Answers(m_tavir);
    auto txq8 = make();
    EXPECT_FALSE(txq8->isRunning());
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    ASSERT_TRUE(txq8->callInit());
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_GE(countZel(kTxq8DriverGetStatus), 1u);

    // The eight readers in their order, then the contamination subscription.
    const std::vector<std::string> order = {"RI 77",          "RI 78",     "RI 14",
                                            "RN LFPfogFilter", "RN LCMstate", "RI 45",
                                            "RN LEXoutparam",  "RN LFEpop",   "EN LCMstate on"};
    const auto requests = tavirRequests();
    // Each step is looked up by its first occurrence, and that position must not lie before the
    // previous one. Other requests in between and later repeats are allowed. If "RI 78" were sent
    // at position 0 and "RI 77" at 1, the second step would find 0 after 1 and fail.
    std::size_t last = 0;
    for (const std::string& step : order) {
        const auto at = std::find(requests.begin(), requests.end(), step);
        ASSERT_NE(at, requests.end()) << step;
        const auto position = static_cast<std::size_t>(at - requests.begin());
        EXPECT_GE(position, last) << step << " came too early";
        last = position;
    }
    // The search above would still accept a reader repeated after the subscription. This check
    // closes that gap: the subscription has to be the very last request of init.
    EXPECT_EQ(requests.back(), "EN LCMstate on");

    ASSERT_TRUE(txq8->callRun());
    EXPECT_EQ(countZel(kTxq8DriverStartMeasure), 1u);
    EXPECT_GE(countZel(kTxq8DriverSetParameter), 5u) << "frequency, angles and mounting position are written";
    EXPECT_TRUE(txq8->isRunning());
    // The driver's own isRunning() and the one of the Device base are separate answers. Other
    // tests show them apart, for instance when a run fails although the scanner measures, so both
    // are checked here.
    EXPECT_TRUE(txq8->Device::isRunning()) << "the device status says running as well";
    EXPECT_EQ(txq8->getDeviceFirmware(), "DSP: 2.3.12 2012-03-15 14:30; FPGA: 1.4.08 2011-12-24 09:15");
    EXPECT_EQ(txq8->getDeviceSerialNumber(), "0812 0003");

    // Drops whatever was published during the start, so that the records hold the four scans sent
    // next and their sensor states.
    m_recorder.clear();
    sendScans(100, 4);
    const auto records = m_recorder.records();
    std::vector<std::uint16_t> scanNumbers;
    std::vector<UINT32> pointCounts;
    // Walks over all records by index, because the test is about neighbours: the record before a
    // scan must be its sensor state, and the one before that must not be a second state.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto* scan = dynamic_cast<const Scan*>(records[i].message.get());
        if (scan == nullptr) {
            continue;
        }
        SCOPED_TRACE(scan->getScanNumber());
        EXPECT_EQ(records[i].deviceId, kTxq8DriverDeviceId);
        scanNumbers.push_back(scan->getScanNumber());
        pointCounts.push_back(scan->getNumPoints());
        // Guards the unsigned index: with a scan as the very first record, i - 1 would wrap around
        // and read far outside the vector.
        ASSERT_GE(i, 1u);
        const auto* state = dynamic_cast<const SensorStateInfo*>(records[i - 1].message.get());
        ASSERT_NE(state, nullptr) << "a sensor state comes right before the scan";
        EXPECT_EQ(records[i - 1].deviceId, kTxq8DriverDeviceId);
        EXPECT_EQ(state->getDeviceID(), kTxq8DriverDeviceId);
        if (i >= 2) {
            EXPECT_EQ(dynamic_cast<const SensorStateInfo*>(records[i - 2].message.get()), nullptr)
                << "exactly one sensor state per scan";
        }
        const auto& list = state->getMeasurementList().getList();
        // The last four entries are addressed from the end and the first one from the front. Five
        // entries at least keep n - 4 from wrapping and keep the device name apart from the four
        // values at the end.
        ASSERT_GE(list.size(), 5u);
        EXPECT_EQ(list.front().getKey(), Measurement::DeviceName) << "the layer's entries come first";
        EXPECT_EQ(list.front().getAs<std::string>(), "TX-Q8");
        const std::size_t n = list.size();
        EXPECT_EQ(list[n - 4].getKey(), Measurement::SerialNumber);
        EXPECT_EQ(list[n - 4].getAs<std::string>(), "0812 0003");
        EXPECT_EQ(list[n - 3].getKey(), Measurement::FPGAVersion);
        EXPECT_EQ(list[n - 3].getAs<std::string>(), "1.4.08 2011-12-24 09:15");
        EXPECT_EQ(list[n - 2].getKey(), Measurement::Firmwareversion);
        EXPECT_EQ(list[n - 2].getAs<std::string>(), "2.3.12 2012-03-15 14:30");
        EXPECT_EQ(list[n - 1].getKey(), Measurement::Temperature);
        EXPECT_NEAR(list[n - 1].getAs<double>(), 21.68, 0.01);
    }
    EXPECT_EQ(scanNumbers, (std::vector<std::uint16_t>{100, 101, 102, 103}));
    EXPECT_EQ(pointCounts, (std::vector<UINT32>{20, 21, 22, 23}));
    // The neighbour check sees just the states in front of a scan. The total also catches a state
    // that comes after the last scan.
    EXPECT_EQ(m_recorder.messages<SensorStateInfo>().size(), 4u);

    ASSERT_TRUE(txq8->callStop());
    EXPECT_EQ(countZel(kTxq8DriverStopMeasure), 1u);
    EXPECT_EQ(countTavir("EN LCMstate off"), 1u);
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_FALSE(txq8->isRunning());
    txq8->callShutdown();
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    // The peers notice the closed connections on their own side and a little later, so this is
    // polled instead of checked at once.
    EXPECT_TRUE(testsupport::waitFor([&] { return !m_zel.hasConnection() && !m_tavir.isConnected(); }));
    EXPECT_FALSE((txq8->get() == SystemState::NOT_CONNECTED)) << "a shutdown on purpose is no lost connection";
}

// The evaluation cases belong to run and stop, not to init and shutdown: no "EI 41 on" after init,
// one after run, and one "EI 41 off" after stop. The contamination subscription, by contrast, is
// already made in init.
TEST_F(TXQ8Test, FieldDataSubscribesTheEvalCasesAtRunAndStopEndsThem)
{
    testsupport::addTxq8Answers(m_tavir);
    auto txq8 = make({{"FieldData", "true"}});
    ASSERT_TRUE(txq8->callInit());
    EXPECT_EQ(countTavir("EI 41 on"), 0u);
    ASSERT_TRUE(txq8->callRun());
    EXPECT_EQ(countTavir("EI 41 on"), 1u);
    EXPECT_TRUE(txq8->getTavirLayer()->isFieldDataSubscribed());
    ASSERT_TRUE(txq8->callStop());
    EXPECT_EQ(countTavir("EI 41 off"), 1u);
    txq8->callShutdown();
}

// Without the command connection, closed or silent: init succeeds with the
// Warning, the scans flow without a sensor state, and "FieldData" makes run
// fail although the scanner measures; its scans flow all the same.
TEST_F(TXQ8Test, WithoutTheCommandPortScansFlowWithoutSensorState)
{
    struct Case {
        const char* name;
        bool silent;
        bool fieldData;
    };
    // The closed cases come first and leave the fake stopped; the silent ones start it again.
    // Silent means that the connection is accepted but no request is answered, so init has to run
    // into its timeout instead of a refused connection.
    const Case cases[] = {{"closed", false, false}, {"closed, FieldData", false, true}, {"silent", true, false},
                          {"silent, FieldData", true, true}};
    testsupport::addTxq8Answers(m_tavir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.silent) {
            ASSERT_TRUE(m_tavir.restart());
            m_tavir.setSilent(true);
        } else {
            m_tavir.stop();
        }
        // Recorder, multi-layer log and trace start empty in each pass. Without that the exact
        // counts below, such as one StartMeasure, would add up over the four cases.
        m_recorder.clear();
        m_zel.clearLog();
        testsupport::TraceCapture trace(TLWarning);
        auto txq8 = make({{"FieldData", c.fieldData ? "true" : "false"}});
        txq8->setCommandAnswerTimeout(200); // the silent port's identity wait
        ASSERT_TRUE(txq8->callInit());
        EXPECT_TRUE(trace.contains(
            "TXQ8::init: TavirBase failed to connect to scanner - TAVIR functions will not be available!"));
        // The result of run depends on the configuration alone: "closed" returns true, "closed,
        // FieldData" returns false. StartMeasure is sent in both, since the failing part is the
        // subscription on the command port.
        EXPECT_EQ(txq8->callRun(), !c.fieldData);
        EXPECT_EQ(countZel(kTxq8DriverStartMeasure), 1u);
        EXPECT_TRUE(txq8->isRunning()) << "the scanner measures either way";
        if (c.fieldData) {
            EXPECT_TRUE(trace.contains("Failed to subscribe event data."));
            // The failed run leaves the device status at initialized while isRunning() of the
            // driver says true, because that one follows the measuring scanner.
            EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
        } else {
            EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
        }
        sendScans(1, 3);
        EXPECT_EQ(m_recorder.messages<SensorStateInfo>().size(), 0u);
        EXPECT_FALSE(trace.contains("lost a connection")) << "the closed command port is no lost connection";
        txq8->callStop();
        txq8->callShutdown();
    }
    m_tavir.setSilent(false);
}

// Here the command port answers during init and run and falls silent afterwards. Five scans must
// still bring five sensor states, so a state may not depend on a fresh answer from that port.
TEST_F(TXQ8Test, ACommandPortFallingSilentNeverStallsTheScans)
{
    testsupport::addTxq8Answers(m_tavir);
    auto txq8 = running();
    m_tavir.setSilent(true);
    m_recorder.clear();
    // The time is taken after the driver has started, so that just the scans are measured and not
    // the init with its many requests.
    const auto start = std::chrono::steady_clock::now();
    sendScans(7, 5);
    // Scans that each waited out a request on the silent port (2000 polls)
    // would take ten seconds for these five.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a scan waited for the command port";
    EXPECT_EQ(m_recorder.messages<SensorStateInfo>().size(), 5u);
    m_tavir.setSilent(false);
    txq8->callStop();
    txq8->callShutdown();
}

// Read-only mode changes what run, stop and shutdown send: no SetParameter and no StopMeasure.
// Stop nevertheless returns true, and the driver keeps publishing because the scanner keeps
// measuring.
TEST_F(TXQ8Test, ReadOnlyWritesNothingAndStopLeavesTheScannerMeasuring)
{
    testsupport::addTxq8Answers(m_tavir);
    // An invalid FPGA version word.
    m_zel.setStatusWord(1, 0xFFFF);
    // The status word is set before the driver exists, so init already reads the invalid value. It
    // must not fail init; the firmware text shows "<unknown>" for the FPGA part and keeps the DSP
    // part.
    auto txq8 = make({{"ReadOnlyMode", "true"}});
    EXPECT_FALSE(txq8->isRunning()) << "before init";
    EXPECT_TRUE(txq8->callStop()) << "before init";
    ASSERT_TRUE(txq8->callInit());
    testsupport::TraceCapture trace(TLNote);
    ASSERT_TRUE(txq8->callRun());
    EXPECT_EQ(txq8->getDeviceFirmware(), "DSP: 2.3.12 2012-03-15 14:30; FPGA: <unknown>");
    EXPECT_TRUE(txq8->callStop());
    EXPECT_TRUE(trace.contains("TXQ8::stop: We are in read-only mode - We are not stopping the Q8 from scanning!"));
    EXPECT_TRUE(txq8->isRunning()) << "the scanner goes on measuring";
    // These scans are sent after callStop(), so the wait inside the helper is itself the check
    // that publishing goes on.
    sendScans(1, 2); // and its scans on being published
    EXPECT_EQ(countZel(kTxq8DriverSetParameter), 0u);
    EXPECT_EQ(countZel(kTxq8DriverStopMeasure), 0u);
    txq8->callShutdown();
    EXPECT_EQ(countZel(kTxq8DriverStopMeasure), 0u) << "not at shutdown either";
    // The command layer never writes a variable.
    EXPECT_EQ(countTavir("WI"), 0u);
    // The count above matches the bare code, while a write normally names an index or a variable.
    // So each request is also checked by its beginning: rfind with position 0 yields 0 exactly
    // when the text starts with the given code.
    for (const std::string& r : tavirRequests()) {
        EXPECT_NE(r.rfind("WN", 0), 0u) << r;
        EXPECT_NE(r.rfind("WI", 0), 0u) << r;
    }
}

// The multi-layer connection comes first and everything else depends on it. The fake accepts the
// connection and swallows the status request, so init fails by timeout and has to clean up after
// itself without having touched the command port.
TEST_F(TXQ8Test, InitFailsWhenTheMultiLayerPortDoesNotAnswer)
{
    testsupport::addTxq8Answers(m_tavir);
    testsupport::ZelFaultScript silence;
    silence.fault = testsupport::ZelFault::Silence;
    m_zel.addFault(kTxq8DriverGetStatus, silence);
    testsupport::TraceCapture trace(TLError);
    auto txq8 = make();
    // Has to be set before callInit(), because the wait it shortens takes place inside init.
    txq8->setMultiLayerReplyWaitMs(200); // the silent port's reply wait
    EXPECT_FALSE(txq8->callInit());
    EXPECT_TRUE(trace.contains("TXQ8::init: Failed to initialize ZelBase, aborting!"));
    EXPECT_EQ(txq8->getTavirLayer(), nullptr) << "no command layer without the multi-layer connection";
    EXPECT_EQ(m_tavir.getConnectionCount(), 0u);
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    // Nothing more of the peer is read: its connection is closed.
    EXPECT_TRUE(testsupport::waitFor([&] { return !m_zel.hasConnection(); }));
    EXPECT_EQ(txq8->getZelBase(), nullptr);
    // After a failed init the remaining calls must still be harmless in this order: run refuses,
    // shutdown has nothing left to close, and a stop without a connection counts as a success.
    EXPECT_FALSE(txq8->callRun());
    txq8->callShutdown();
    EXPECT_TRUE(txq8->callStop());
}

// The command port closes right behind its identity: the loss is reported
// although it came before init had taken the connection as established.
TEST_F(TXQ8Test, ACommandConnectionLostJustAfterConnectIsReported)
{
    const testsupport::Txq8Persona persona;
    const testsupport::Bytes identity = testsupport::mavoBIdentity(persona.type, persona.version);
    // closingAfter() with the full length of the identity closes the connection when its last byte
    // is out. The driver thus gets a complete identity, takes the connection as good, and loses it
    // during the reads that follow.
    m_tavir.on(testsupport::RequestMatch::byIndex("RI", 0),
               {testsupport::Answer(identity).closingAfter(identity.size())});
    testsupport::addTxq8Answers(m_tavir);
    testsupport::TraceCapture trace(TLWarning);
    auto txq8 = make();
    txq8->setCommandAnswerTimeout(200); // the reads behind the closed port
    ASSERT_TRUE(txq8->callInit());
    // The loss may be reported after init has returned, so the state is waited for. Init itself
    // succeeds, as the command port is optional for it.
    ASSERT_TRUE(testsupport::waitFor([&] { return (txq8->get() == SystemState::NOT_CONNECTED); }));
    EXPECT_TRUE(trace.contains("lost a connection to the scanner.")) << trace.text();
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    txq8->callShutdown();
}

// Both connections closing together report NOT_CONNECTED once.
TEST_F(TXQ8Test, BothConnectionsLostTogetherAreReportedOnce)
{
    testsupport::addTxq8Answers(m_tavir);
    auto txq8 = running();
    ASSERT_TRUE((txq8->get() == SystemState::RUNNING));
    testsupport::TraceCapture trace(TLWarning);
    // The two closes follow each other without a pause, so that the second loss falls into the
    // handling of the first.
    m_tavir.closeConnection();
    m_zel.dropConnection();
    ASSERT_TRUE(testsupport::waitFor([&] { return (txq8->get() == SystemState::NOT_CONNECTED); }));
    // Both peers must have seen their connection end before the lines are counted; otherwise the
    // second loss might still be on its way.
    ASSERT_TRUE(m_tavir.waitForDisconnect(1));
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_zel.hasConnection(); }));
    std::this_thread::sleep_for(200ms); // a second report would come now
    std::size_t reports = 0;
    for (const std::string& line : trace.lines()) {
        reports += line.find("lost a connection") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_FALSE(txq8->Device::isRunning());
    txq8->callShutdown();
}

// Killing either peer, the multi-layer one in the middle of a scan message:
// NOT_CONNECTED, then the watchdog restarts the device with new connection
// objects and the configuration read again.
TEST_F(TXQ8Test, EitherConnectionLostIsRestartedWithTheConfigurationReadAgain)
{
    testsupport::addTxq8Answers(m_tavir);
    for (const bool killMultiLayer : {false, true}) {
        SCOPED_TRACE(killMultiLayer ? "multi-layer port, mid-telegram" : "command port");
        // The request records are emptied for each pass, so the exact counts further down cover
        // one init and one restart of this pass's driver.
        m_tavir.clearRecords();
        auto txq8 = make({{"WithAutomaticRestart", "true"}});
        // The status thread polls all the time, so that it runs along the
        // reader threads and the restart.
        txq8->setStatusPollPeriodMs(3);
        txq8->setSleepTimeMilliseconds(200);
        ASSERT_TRUE(txq8->callInit());
        txq8->signalStartupCompleted();
        ASSERT_TRUE(txq8->callRun());
        ASSERT_TRUE((txq8->get() == SystemState::RUNNING));
        // Scans and contamination events flow while the connection goes.
        const int eventTimer = m_tavir.addTimer(testsupport::txq8ContaminationEvent(2), 5ms);
        for (std::uint16_t i = 0; i < 5; ++i) {
            m_zel.sendRaw(scanMessage(static_cast<std::uint16_t>(200 + i), 50));
        }
        // The connection numbers are taken before the kill. Taken afterwards, a quick reconnect
        // could already be included and the wait below would look for one more that does not come.
        const int zelConnections = m_zel.connectionCount();
        const std::size_t tavirConnections = m_tavir.getConnectionCount();
        if (killMultiLayer) {
            const ZelBytes scan = scanMessage(9, 200);
            // Sends the first half of a 200-point scan and then closes, so the driver is left with
            // an unfinished telegram. None of it may leak into the data of the next connection.
            m_zel.sendRaw(ZelBytes(scan.begin(), scan.begin() + static_cast<std::ptrdiff_t>(scan.size() / 2)));
            m_zel.dropConnection();
        } else {
            m_tavir.closeConnection();
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return (txq8->get() == SystemState::NOT_CONNECTED); }));
        // These scans go out while the driver is reconnecting. Nobody waits for them, as it
        // depends on the timing which of them arrive; the recorder is emptied before the next
        // count.
        for (std::uint16_t i = 0; i < 20; ++i) {
            m_zel.sendRaw(scanMessage(static_cast<std::uint16_t>(210 + i), 50));
        }
        // Both numbers have to rise although just one peer was killed: a restart replaces both
        // connections.
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return m_zel.connectionCount() > zelConnections && m_tavir.getConnectionCount() > tavirConnections; },
            20s));
        ASSERT_TRUE(testsupport::waitFor([&] { return (txq8->get() == SystemState::RUNNING) && txq8->Device::isRunning(); },
                                         20s));
        m_tavir.removeTimer(eventTimer);
        EXPECT_GT(countZel(kTxq8DriverGetStatus), 3u) << "the status thread polled";
        // Two means the first init and exactly one restart. A third would show that the watchdog
        // had restarted the device again without need.
        EXPECT_EQ(countTavir("RI 78"), 2u) << "the configuration is read again";
        EXPECT_EQ(countTavir("EN LCMstate on"), 2u);
        m_recorder.clear();
        sendScans(300, 2);
        EXPECT_EQ(m_recorder.messages<SensorStateInfo>().size(), 2u);
        txq8->callStop();
        txq8->callShutdown();
    }
}

// While the scanner keeps refusing its status, the restarts come about every
// 5 s; once it answers again the device runs.
TEST_F(TXQ8Test, RestartsComeAboutEveryPeriodUntilTheScannerAnswers)
{
    testsupport::addTxq8Answers(m_tavir);
    // With the random part set to zero the spacing of the restarts depends on the period alone.
    // The source is static and shared by all watchdogs, so it is set back with nullptr below.
    DeviceStateWatchdog::setJitterSource([] { return 0u; });
    auto txq8 = running({{"WithAutomaticRestart", "true"}});
    // Five seconds unless changed; the restarts are watched at a shorter
    // period, which spaces them the same way.
    EXPECT_EQ(txq8->getSleepTimeMilliseconds(), 5000u);
    constexpr auto kPeriod = 300ms;
    txq8->setSleepTimeMilliseconds(static_cast<UINT32>(kPeriod.count()));
    // A refused status is waited out to the end of the reply wait: a short one.
    txq8->setMultiLayerReplyWaitMs(200);
    testsupport::ZelFaultScript refused;
    refused.fault = testsupport::ZelFault::ErrorReply;
    refused.errorWords.fill(0xFFFF);
    // The fault is in place before the connection is dropped, so the very first restart is already
    // refused.
    m_zel.addFault(kTxq8DriverGetStatus, refused);
    const int connections = m_zel.connectionCount();
    m_zel.dropConnection();
    ASSERT_TRUE(testsupport::waitFor([&] { return (txq8->get() == SystemState::NOT_CONNECTED); }));
    const auto lost = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::time_point> attempts;
    for (int n = 1; n <= 2; ++n) {
        // Each attempt opens a new connection before it asks for the status, so the growing number
        // of connections marks the attempts even though they fail.
        ASSERT_TRUE(testsupport::waitFor([&] { return m_zel.connectionCount() >= connections + n; }));
        attempts.push_back(std::chrono::steady_clock::now());
    }
    EXPECT_TRUE((txq8->get() == SystemState::NOT_CONNECTED)) << "a refused status is no running device";
    m_zel.clearFaults();
    ASSERT_TRUE(testsupport::waitFor([&] { return (txq8->get() == SystemState::RUNNING); }));
    DeviceStateWatchdog::setJitterSource(nullptr);
    // Lower bounds only: a busy machine delays a restart, never hastens it.
    EXPECT_GT(attempts[0] - lost, kPeriod * 6 / 10);
    // The bound is 300 ms * 6 / 10 = 180 ms. Both instants are seen by polling and thus a little
    // late, so a measured gap can be shorter than the real one; the margin absorbs that.
    EXPECT_GT(attempts[1] - attempts[0], kPeriod * 6 / 10);
    txq8->callStop();
    txq8->callShutdown();
}

// A multi-layer port that floods scans from the moment it is connected:
// nothing of it reaches the bus during an init that fails, after a
// StartMeasure that was never confirmed, or after the stop; between a
// confirmed start and the stop the scans are published.
TEST_F(TXQ8Test, AFloodingPeerReachesTheBusOnlyBetweenAConfirmedStartAndTheStop)
{
    testsupport::addTxq8Answers(m_tavir);
    m_zel.floodEachConnection(scanMessage(1, 20));
    // Counts scans and sensor states together, since a flooded scan that got through would
    // normally bring a state along.
    const auto published = [&] {
        return m_recorder.messages<Scan>().size() + m_recorder.messages<SensorStateInfo>().size();
    };
    // Waits until the peer has flooded this many more bytes.
    const auto flooded = [&](std::uint64_t more) {
        // The starting value is taken at each call, so the wait covers bytes sent from now on. A
        // check that nothing is published then rests on data the peer really sent, not on a pause
        // that may have been too short or empty.
        const std::uint64_t from = m_zel.floodBytesSent();
        return testsupport::waitFor([&] { return m_zel.floodBytesSent() >= from + more; }, 30s);
    };
    constexpr std::uint64_t kFloodStep = 256 * 1024;

    testsupport::ZelFaultScript silence;
    silence.fault = testsupport::ZelFault::Silence;
    {
        m_zel.addFault(kTxq8DriverGetStatus, silence);
        auto txq8 = make();
        txq8->setMultiLayerReplyWaitMs(200);
        EXPECT_FALSE(txq8->callInit());
        // Without this the next check would prove nothing: zero messages could also mean that the
        // peer had not sent any.
        EXPECT_GT(m_zel.floodBytesSent(), 0u); // the flood reached the driver during init
        EXPECT_EQ(published(), 0u);
        m_zel.clearFaults();
    }

    auto txq8 = make();
    txq8->setMultiLayerReplyWaitMs(200);
    ASSERT_TRUE(txq8->callInit());
    m_zel.addFault(kTxq8DriverStartMeasure, silence);
    EXPECT_FALSE(txq8->callRun());
    ASSERT_TRUE(flooded(kFloodStep));
    EXPECT_EQ(published(), 0u) << "scans after a StartMeasure the scanner never confirmed";

    // Its late confirmation could still come on that connection: a new one.
    txq8->callShutdown();
    m_zel.clearFaults();
    ASSERT_TRUE(txq8->callInit());
    ASSERT_TRUE(txq8->callRun());
    ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.messages<Scan>().size() > 10; }, 30s));
    EXPECT_TRUE(txq8->callStop());
    // Emptied after callStop() has returned, so what was published while running does not count,
    // but anything that still slips out behind the stop does.
    m_recorder.clear();
    ASSERT_TRUE(flooded(kFloodStep));
    EXPECT_EQ(published(), 0u) << "scans after the stop";
    txq8->callShutdown();
    m_zel.floodEachConnection({});
}

// Hands the driver to a general lifecycle check with traffic on both ports in the running phase,
// so that the reader threads are busy when they are asked to end.
TEST_F(TXQ8Test, LifecycleLeavesNoThreadBehind)
{
    testsupport::addTxq8Answers(m_tavir);
    testsupport::LifecycleOptions options;
    // release() gives up the ownership of the specific pointer so that the Device pointer takes it
    // over; exactly one owner remains.
    options.make = [this] { return Device::Ptr(make({{"FieldData", "true"}}).release()); };
    options.whileRunning = [this](Device&) {
        m_recorder.clear();
        sendScans(1, 2);
        m_tavir.send(testsupport::txq8ContaminationEvent(2));
    };
    testsupport::checkLifecycle(options);
}

// The two names differ by a dash and must lead to different drivers: "TXQ8" is this one, and
// "TX-Q8" may not produce it. The second device gets ID 22 so that it does not share the ID of the
// first.
TEST_F(TXQ8Test, FactoryKeepsTheDashedNameForTheOtherDriver)
{
    EXPECT_STREQ(devices::TXQ8::getDefaultTypeName(), "TXQ8");
    auto txq8 = make();
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    ConfigValues values("TX-Q8", "other");
    values.insert_or_assign("DeviceID", "22");
    Device* other = DeviceFactory().create("TX-Q8", "other", m_context, values);
    EXPECT_EQ(dynamic_cast<devices::TXQ8*>(other), nullptr);
    // create() returns a plain pointer, so the caller has to give the device back itself.
    Device::destroy(other);
}

// --- Scan values that crossed the multi-layer connection

namespace {

// Keeps header and points as they were sent. The test compares the published scan with these
// values instead of with constants written out a second time.
struct Txq8WireScan {
    Q8ScanHeader header;
    std::vector<Q8ScanPoint> points;
};

// Four scans of 30, 80, 130 and 180 points in which almost every field changes with the scan or
// the point. A swapped field, a wrong sign or a value carried over from the previous scan
// therefore gives a mismatch.
std::vector<Txq8WireScan> txq8WireScans()
{
    std::vector<Txq8WireScan> scans;
    for (std::uint16_t k = 0; k < 4; ++k) {
        Txq8WireScan s;
        s.header.scanNumber = static_cast<std::uint16_t>(500 + k);
        s.header.status = static_cast<std::uint16_t>(0x0100 + k);
        s.header.startNtp = (std::uint64_t{3900000000u + k} << 32) | 0x40000000u; // .25 s
        s.header.endNtp = (std::uint64_t{3900000000u + k} << 32) | 0xC0000000u;   // .75 s
        s.header.startTicks = static_cast<std::int16_t>(1600 - 40 * k);
        s.header.endTicks = static_cast<std::int16_t>(-1600 + 40 * k);
        // Gives -32, 32, 96 and 160 ticks, that is -1, 1, 3 and 5 degrees, so both signs occur.
        s.header.yaw = static_cast<std::int16_t>(64 * k - 32);
        s.header.pitch = -16;
        s.header.roll = static_cast<std::int16_t>(8 + k);
        s.header.x = static_cast<std::int16_t>(150 + k);
        s.header.y = -25;
        s.header.z = 80;
        s.header.flags = static_cast<std::uint16_t>(k % 2 == 0 ? 0x0100 : 0x0000);
        const std::size_t n = 30 + 50 * k;
        for (std::size_t i = 0; i < n; ++i) {
            Q8ScanPoint p;
            // Every fifth point gets layer 6, the rest cycle through 0 to 3. Point 4 also has echo
            // 1 in the upper half of the byte, which makes it 0x16.
            const std::uint8_t layer = static_cast<std::uint8_t>(i % 5 == 4 ? 6 : i % 4); // 6: no such layer
            p.layerEcho = static_cast<std::uint8_t>(layer | ((i % 3) << 4));
            p.flags = static_cast<std::uint8_t>((i * 37) % 256);
            // Spreads the points over 3200 ticks, or 100 degrees, with integer division. In the
            // first scan with 30 points, point 1 lies 106 ticks behind the start: 1600 - 106 =
            // 1494.
            p.ticks = static_cast<std::int16_t>(s.header.startTicks - static_cast<int>(i * 3200 / n));
            // The cast lets large values wrap at 65536: point 66 of the first such scan would be
            // 65902 and becomes 366. That does no harm, because the test compares with the stored
            // value; it just spreads the distances over the whole 16-bit range.
            p.distanceCm = static_cast<std::uint16_t>(100 + 997 * i + k);
            p.widthCm = static_cast<std::uint16_t>(5 + 3 * i);
            s.points.push_back(p);
        }
        scans.push_back(s);
    }
    return scans;
}

// Turns 32 ticks per degree into radians and brings the result into the range above -pi up to and
// including pi. 1600 ticks are 50 degrees, while 6400 ticks would be 200 and come out as -160.
// Loops are used because 16 bits can hold almost three turns.
double txq8WireAngle(std::int16_t ticks)
{
    double a = degToRad(ticks / 32.0);
    while (a > PI) {
        a -= 2 * PI;
    }
    while (a <= -PI) {
        a += 2 * PI;
    }
    return a;
}

// Layers above 3 have no angle of their own and are expected at 0, which is what the points with
// layer 6 check.
double txq8WireLayerAngle(std::uint8_t layer)
{
    static const double degrees[] = {-1.2, -0.4, 0.4, 1.2};
    return layer < 4 ? degToRad(degrees[layer]) : 0.0;
}

// The upper 32 bits are seconds since 1900, the lower ones a fraction of a second in units of
// 1/2^32. 0x40000000 gives 250000 microseconds. Multiplying before dividing keeps the precision,
// and the product still fits into 64 bits.
boost::posix_time::ptime txq8WireNtp(std::uint64_t ntp)
{
    const std::uint64_t fraction = ntp & 0xFFFFFFFFu;
    return boost::posix_time::ptime(boost::gregorian::date(1900, 1, 1)) +
           boost::posix_time::seconds(static_cast<long>(ntp >> 32)) +
           boost::posix_time::microseconds(static_cast<INT64>(fraction * 1000000 / 4294967296ull));
}

} // namespace

// Sends telegrams with known content over the real loopback connection and compares each field of
// the published scans with what was sent. The expected values are computed by the helpers above
// and not by the driver's own conversion.
TEST_F(TXQ8Test, ScanPointsAndHeadersThatCrossedTheMultiLayerConnectionCarryTheTelegramsValues)
{
    testsupport::addTxq8Answers(m_tavir);
    auto txq8 = make();
    ASSERT_TRUE(txq8->callInit());
    ASSERT_TRUE(txq8->callRun());
    m_recorder.clear();
    const std::vector<Txq8WireScan> scans = txq8WireScans();
    std::vector<ZelBytes> messages;
    for (const Txq8WireScan& s : scans) {
        messages.push_back(FakeZelScanner::message(kTxq8DriverScanType, testsupport::q8ScanBody(s.header, s.points)));
    }
    // The bytes do not arrive as one write per telegram but in writes and pieces of various sizes,
    // so the driver has to put telegrams together across reads. The exact number of scans below
    // shows that none is lost or doubled.
    for (const auto& write : testsupport::wireShapes(messages)) {
        m_zel.sendRaw(write.bytes, write.pieceSize, std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.messages<Scan>().size() >= scans.size(); }, 20s));
    const auto published = m_recorder.messages<Scan>();
    ASSERT_EQ(published.size(), scans.size());
    // The configured 12.5 Hz turn 2 pi in 80 ms.
    const double secondsPerRad = 1.0 / (12.5 * 2 * PI);
    for (std::size_t k = 0; k < scans.size(); ++k) {
        SCOPED_TRACE(k);
        const Txq8WireScan& s = scans[k];
        const Scan& scan = published[k];
        EXPECT_EQ(scan.getScanNumber(), s.header.scanNumber);
        EXPECT_EQ(scan.getFlags(), s.header.flags);
        ASSERT_EQ(scan.getNumPoints(), s.points.size());
        const double start = txq8WireAngle(s.header.startTicks);
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            SCOPED_TRACE(i);
            const Q8ScanPoint& q = s.points[i];
            const ScanPoint& p = scan.getPoint(static_cast<UINT32>(i));
            // The layer is the lower half of the byte and the echo the upper half. The channel
            // must show the layer as sent, even the 6 that has no vertical angle.
            const std::uint8_t layer = q.layerEcho & 0x0F;
            EXPECT_FLOAT_EQ(p.getDist(), static_cast<float>(q.distanceCm / 100.0));
            EXPECT_NEAR(p.getHAngle(), txq8WireAngle(q.ticks), 1e-6);
            EXPECT_NEAR(p.getVAngle(), txq8WireLayerAngle(layer), 1e-6);
            EXPECT_NEAR(p.getEchoWidth(), q.widthCm / 100.0, 1e-6);
            EXPECT_EQ(p.getFlags(), q.flags);
            EXPECT_EQ(p.getChannel(), layer);
            EXPECT_EQ(p.getSubchannel(), q.layerEcho >> 4);
            EXPECT_EQ(p.getDeviceID(), kTxq8DriverDeviceId);
            // The scanner turns towards smaller angles, so start minus point angle is positive for
            // later points. Point 1 of the first scan is 106 ticks or 3.3125 degrees behind the
            // start, which makes about 736 microseconds. One microsecond of tolerance covers the
            // rounding.
            EXPECT_NEAR(static_cast<double>(p.getTimeOffset().total_microseconds()),
                        (start - txq8WireAngle(q.ticks)) * secondsPerRad * 1e6, 1.0);
            if (HasFailure()) {
                return; // one wrong point tells enough
            }
        }
        EXPECT_EQ(scan.getStartTimestamp().getEquivalentUTC(), txq8WireNtp(s.header.startNtp));
        EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), txq8WireNtp(s.header.endNtp));
        ASSERT_EQ(scan.getScannerInfos().size(), 1u);
        const ScannerInfo& info = scan.getScannerInfos()[0];
        EXPECT_EQ(info.getScannerType(), 32);
        EXPECT_EQ(info.getDeviceID(), kTxq8DriverDeviceId);
        EXPECT_EQ(info.getScanNumber(), s.header.scanNumber);
        EXPECT_EQ(info.getScannerStatus(), s.header.status);
        EXPECT_FLOAT_EQ(info.getScanFrequency(), 12.5f);
        EXPECT_NEAR(info.getStartAngle(), start, 1e-6);
        EXPECT_NEAR(info.getEndAngle(), txq8WireAngle(s.header.endTicks), 1e-6);
        EXPECT_EQ(info.getDeviceStartTimestamp(), txq8WireNtp(s.header.startNtp));
        EXPECT_EQ(info.getDeviceEndTimestamp(), txq8WireNtp(s.header.endNtp));
        const MountingPosition& mount = info.getMountingPosition();
        EXPECT_NEAR(mount.getYawAngle(), txq8WireAngle(s.header.yaw), 1e-6);
        EXPECT_NEAR(mount.getPitchAngle(), txq8WireAngle(s.header.pitch), 1e-6);
        EXPECT_NEAR(mount.getRollAngle(), txq8WireAngle(s.header.roll), 1e-6);
        // Lengths cross the wire in centimetres and are published in metres: 150 becomes 1.5 and
        // -25 becomes -0.25.
        EXPECT_FLOAT_EQ(mount.getX(), s.header.x / 100.0f);
        EXPECT_FLOAT_EQ(mount.getY(), s.header.y / 100.0f);
        EXPECT_FLOAT_EQ(mount.getZ(), s.header.z / 100.0f);
    }
    EXPECT_TRUE(txq8->callStop());
}

// Both connections flood every kind they carry (multi-layer scans, with the
// sensor state of each; evaluation-case results and contamination states on
// the command port): nothing is published before a start, after a start
// whose StartMeasure the scanner never confirmed (the evaluation-case
// results are subscribed all the same, as asked) and after the stop; while
// running, every kind is.
TEST_F(TXQ8Test, EveryKindOfBothConnectionsIsPublishedOnlyWhileStarted)
{
    testsupport::addTxq8Answers(m_tavir);
    m_zel.floodEachConnection(scanMessage(1, 20));
    // One buffer holds an evaluation result followed by a contamination event, so each repetition
    // of the flood brings both kinds on the command port.
    testsupport::Bytes commandFlood = testsupport::txq8EvalResultEvent({testsupport::EvalResultLayout{}});
    const testsupport::Bytes contamination = testsupport::txq8ContaminationEvent(2);
    commandFlood.insert(commandFlood.end(), contamination.begin(), contamination.end());
    const auto flooded = [&](std::uint64_t more) {
        const std::uint64_t from = m_zel.floodBytesSent();
        return testsupport::waitFor([&] { return m_zel.floodBytesSent() >= from + more; }, 30s);
    };
    // Floods the command port once more and gives its reader time to take it.
    const auto floodCommandPort = [&] {
        m_tavir.blast(commandFlood, 1000);
        return m_tavir.waitBlastDone();
    };
    const auto eventsSubscribed = [&] {
        std::size_t n = 0;
        for (const std::string& request : tavirRequests()) {
            n += request == "EI 41 on" ? 1 : 0;
        }
        return n;
    };
    constexpr std::uint64_t kFloodStep = 256 * 1024;

    auto txq8 = make({{"FieldData", "true"}});
    ASSERT_TRUE(txq8->callInit());
    ASSERT_TRUE(floodCommandPort());
    ASSERT_TRUE(flooded(kFloodStep));
    // The wait is expected to run out: for one second no message of whatever kind may appear.
    // Checking the size once would miss one that is still on its way.
    EXPECT_FALSE(testsupport::waitFor([&] { return m_recorder.size() > 0; }, 1s)) << "before any start";

    testsupport::ZelFaultScript silence;
    silence.fault = testsupport::ZelFault::Silence;
    m_zel.addFault(kTxq8DriverStartMeasure, silence);
    txq8->setMultiLayerReplyWaitMs(200);
    EXPECT_FALSE(txq8->callRun());
    // The requests are not cleared in this test, so the count goes on: one after the failed run,
    // two after the good one.
    EXPECT_EQ(eventsSubscribed(), 1u) << "the evaluation-case results are asked for as configured";
    ASSERT_TRUE(floodCommandPort());
    ASSERT_TRUE(flooded(kFloodStep));
    EXPECT_FALSE(testsupport::waitFor([&] { return m_recorder.size() > 0; }, 1s)) << "after a failed run";

    txq8->callShutdown();
    m_zel.clearFaults();
    txq8->setMultiLayerReplyWaitMs(0);
    ASSERT_TRUE(txq8->callInit());
    ASSERT_TRUE(txq8->callRun());
    EXPECT_EQ(eventsSubscribed(), 2u);
    ASSERT_TRUE(floodCommandPort());
    // Waits for all three kinds together, since they come from different connections and in no
    // fixed order.
    EXPECT_TRUE(testsupport::waitFor([&] {
        return m_recorder.messages<Scan>().size() > 10 && !m_recorder.messages<SensorStateInfo>().empty() &&
               !m_recorder.messages<EvalCaseResults>().empty();
    }, 30s)) << "every kind is published while running";

    EXPECT_TRUE(txq8->callStop());
    m_recorder.clear();
    ASSERT_TRUE(floodCommandPort());
    ASSERT_TRUE(flooded(kFloodStep));
    EXPECT_FALSE(testsupport::waitFor([&] { return m_recorder.size() > 0; }, 1s)) << "after the stop";
    txq8->callShutdown();
    m_zel.floodEachConnection({});
}

// --- The start

// A scan right behind the StartMeasure reply on the multi-layer port and an
// evaluation-case result in the write of its subscription's acknowledgement
// on the command port, both while run() goes on: each is published, once.
TEST_F(TXQ8Test, EventsThatComeWithTheStartOfBothPortsArePublishedOnce)
{
    // Acknowledgement and event go out in one write, so the event can already be in the driver's
    // buffer while run() is still dealing with the acknowledgement. An event dropped there would
    // be missing from the count at the end.
    m_tavir.on(testsupport::RequestMatch::byIndex("EI", 41),
               {testsupport::concat({testsupport::mavoBByIndex("EA", 41, testsupport::Bytes{0x01}),
                                     testsupport::txq8EvalResultEvent({testsupport::EvalResultLayout{}})})});
    testsupport::addTxq8Answers(m_tavir);
    m_zel.setStartStream(scanMessage(100, 20));
    auto txq8 = running({{"FieldData", "true"}});
    // Behind what came before on each port: a scan of number 1, a request.
    m_zel.sendRaw(scanMessage(1, 20));
    // Scan number 1 serves as a marker. Telegrams of one connection keep their order, so once it
    // is the latest scan on the bus, everything sent before it on that port has been handled.
    ASSERT_TRUE(testsupport::waitFor([&] {
        const std::vector<Scan> scans = m_recorder.messages<Scan>();
        return !scans.empty() && scans.back().getScanNumber() == 1;
    }, 10s));
    ASSERT_NE(txq8->getTavirLayer(), nullptr);
    // The same idea for the command port: the reply to this request comes behind the event, so
    // when the call returns the event has been read.
    ASSERT_TRUE(txq8->getTavirLayer()->action_readScanConfig());
    const std::vector<Scan> scans = m_recorder.messages<Scan>();
    // Exactly two scans, 100 from the start and the marker. One would mean that the first was lost
    // during run(), three that one was published twice.
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0].getScanNumber(), 100);
    EXPECT_EQ(m_recorder.messages<SensorStateInfo>().size(), 2u);
    EXPECT_EQ(m_recorder.messages<EvalCaseResults>().size(), 1u);
    EXPECT_TRUE(txq8->callStop());
    txq8->callShutdown();
}

// Twenty starts of a scanner that sends a scan right behind its StartMeasure
// reply and then at 50 Hz: every scan sent while it measures is published,
// once, each behind its sensor state.
TEST_F(TXQ8Test, TwentyStartsLoseNothingFromTheStartMeasureOn)
{
    testsupport::addTxq8Answers(m_tavir);
    m_zel.setStartStream(scanMessage(100, 20));
    auto txq8 = make();
    ASSERT_TRUE(txq8->callInit());
    txq8->signalStartupCompleted();
    // Each start brings these three scans plus the one behind the StartMeasure reply, so four in
    // all.
    constexpr std::size_t kPerStart = 3;
    for (int start = 0; start < 20; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(txq8->callRun());
        for (std::size_t i = 0; i < kPerStart; ++i) {
            std::this_thread::sleep_for(20ms); // the scanner's pace
            m_zel.sendRaw(scanMessage(static_cast<std::uint16_t>(i), 20));
        }
        // The recorder is not emptied between the starts, so the expected number grows from 4
        // after the first to 80 after the twentieth.
        const std::size_t expected = static_cast<std::size_t>(start + 1) * (kPerStart + 1);
        // All scans must be on the bus before callStop(), since the stop ends the publishing and
        // could cut off one that is still on its way.
        ASSERT_TRUE(testsupport::waitFor([&] { return m_recorder.messages<Scan>().size() >= expected; }, 10s));
        ASSERT_TRUE(txq8->callStop());
    }
    // The waits in the loop accept more scans than expected; the exact comparison at the end is
    // what finds a doubled one.
    EXPECT_EQ(m_recorder.messages<Scan>().size(), 20 * (kPerStart + 1));
    EXPECT_EQ(m_recorder.messages<SensorStateInfo>().size(), 20 * (kPerStart + 1));
    txq8->callShutdown();
}

// A StopMeasure the scanner never answers fails the stop; the scanner still
// measures and the device runs: its scans are published, and so they are
// after the next run.
TEST_F(TXQ8Test, AFailedStopLeavesTheDevicePublishingThroughTheNextRun)
{
    testsupport::addTxq8Answers(m_tavir);
    auto txq8 = make();
    // The stop waits for a reply that does not come, and this value decides how long.
    txq8->setMultiLayerReplyWaitMs(300);
    ASSERT_TRUE(txq8->callInit());
    ASSERT_TRUE(txq8->callRun());
    testsupport::ZelFaultScript silence;
    silence.fault = testsupport::ZelFault::Silence;
    m_zel.addFault(kTxq8DriverStopMeasure, silence);
    EXPECT_FALSE(txq8->callStop());
    // A failed stop must not change the status, because the scanner was not stopped and its data
    // is still wanted.
    EXPECT_EQ(txq8->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    m_recorder.clear();
    sendScans(1, 2); // published after the failed stop
    m_zel.clearFaults();
    // Run is called on a device that already runs and has to succeed without interrupting the
    // scans.
    EXPECT_TRUE(txq8->callRun());
    sendScans(3, 2); // and after the next run
    // The recorder was emptied once, before the first pair, so both pairs are counted and a scan
    // published twice would show.
    EXPECT_EQ(m_recorder.messages<Scan>().size(), 4u);
    txq8->callShutdown();
}

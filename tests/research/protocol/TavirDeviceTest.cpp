// The command-protocol device base against the scripted fake scanner on
// 127.0.0.1: parameters, connecting, the receive path, sending, the wait for
// answers, the actions, the default decoders and the access codes.
#include "research/protocol/TavirDevice.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/EvalCaseResults.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/FakeScanner.hpp"
#include "support/PollWait.hpp"
#include "support/TavirTestDevice.hpp"
#include "support/TelegramBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace vard::research;
using devices::TavirAccessCodes;
using devices::TavirDevice;
using testsupport::Answer;
using testsupport::BusCapture;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::Delivery;
using testsupport::FakeScanner;
using testsupport::RequestMatch;
using testsupport::TavirTestDevice;
using testsupport::TelegramBuilder;
using testsupport::textBytes;
using testsupport::TraceCapture;

namespace {

using TavirClock = std::chrono::steady_clock;

// Wraps a payload as STX, 's', payload and ETX, so a frame is three bytes longer than its payload:
// the five characters of "SN LM" give the 8 bytes that the very short event in ReceiveTable is
// reported with.
Bytes tavirFrame(const std::string& payload) { return TelegramBuilder(payload).mavoA(); }

// The device identifier and number of each scan the bus carried.
std::vector<std::pair<UINT8, UINT16>> scansOf(const BusCapture& bus)
{
    // The pairs stand in the order in which the bus carried the scans; the tests rely on that when
    // they look for the sentinel at the back or skip it there.
    std::vector<std::pair<UINT8, UINT16>> scans;
    for (const BusCapture::Record& r : bus.records()) {
        // The bus also carries other message types, such as evaluation case results, so the cast
        // serves as the filter and anything but a scan is passed over.
        if (const auto* scan = dynamic_cast<const Scan*>(r.message.get())) {
            scans.emplace_back(r.deviceId, scan->getScanNumber());
        }
    }
    return scans;
}

// Base of the fixtures below. It holds a private bus, a shared system state, a log of all bus
// traffic and a scripted peer. Each test creates its device as a local variable, so the device
// goes away before the members it was built on.
class TavirDeviceTest : public ::testing::Test
{
protected:
    // The context is built from the bus and the state, and the log from the bus, so those two must
    // stay declared in front of them: members are constructed in the order of their declaration,
    // not of this list.
    TavirDeviceTest() : m_context(m_bus, &m_state), m_log(m_bus)
    {
        // callInit succeeds only once the peer has identified itself, so this answer is scripted
        // for every test. Each text is preceded by its length: 5 for KRT21 and 5 for V1.41.
        m_fake.answer(RequestMatch::byName("RN", "DeviceIdent"), "RA DeviceIdent 5 KRT21 5 V1.41");
    }

    TavirTestDevice::Ptr makeDevice(std::map<std::string, std::string> entries = {})
    {
        // emplace leaves an existing key alone, so an address or port that a test passes in wins
        // over these defaults.
        entries.emplace("IPAddress", "127.0.0.1");
        // The peer's port is known only at run time, so it has to be taken from the fake for each
        // device.
        entries.emplace("PortNumber", std::to_string(m_fake.getPort()));
        entries.emplace("TimeSyncTimeServerIPAddress", "127.0.0.1");
        return TavirTestDevice::create(m_context, entries);
    }

    // Connected and started (callInit, callRun): its events are published.
    TavirTestDevice::Ptr connectedDevice(std::map<std::string, std::string> entries = {})
    {
        // The expectations here do not end the helper: a failed start is reported, and the caller
        // still gets its device.
        auto device = makeDevice(std::move(entries));
        EXPECT_TRUE(device->callInit());
        EXPECT_TRUE(device->callRun());
        // Forgets the identity request that callInit has sent, so that requestTexts shows just
        // what the test itself causes.
        m_fake.clearRecords();
        return device;
    }

    // Sends `bytes`, then a sentinel scan, and waits until it is published.
    void sendAndSettle(const Bytes& bytes, Delivery delivery = {})
    {
        // The number of scans before sending is needed because an earlier call has left its own
        // sentinel at the back of the log. Without the size check a second call would take that
        // old 0xFFFF for its own and return at once.
        const std::size_t before = scansOf(m_log).size();
        // Payload and sentinel go out as one byte sequence, so the sentinel is decoded after
        // everything in front of it. The device must be running, or the sentinel is dropped and
        // the wait ends after five seconds with a failure. A delivery with small pieces cuts up
        // the sentinel as well.
        m_fake.send(concat({bytes, tavirFrame("SN LMDscandata 5 FFFF")}), delivery);
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                const auto scans = scansOf(m_log);
                return scans.size() > before && scans.back().second == 0xFFFF;
            },
            5s));
    }

    // The text behind 's' of each request since the last clearRecords.
    std::vector<std::string> requestTexts() const
    {
        // Holds the unframed texts in the order of arrival, so comparing the whole vector checks
        // the order and the number of requests along with their words.
        std::vector<std::string> texts;
        for (const auto& request : m_fake.getRequests()) {
            texts.push_back(request.text());
        }
        return texts;
    }

    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    BusCapture m_log;
    FakeScanner m_fake;
};

// --- Parameters and connection

TEST_F(TavirDeviceTest, ParameterDefaultsAndNameConstants)
{
    // Created without makeDevice, which would fill in the address, the port and the time server
    // and so hide the defaults.
    auto device = TavirTestDevice::create(m_context, {});
    const ConfigValues values = device->getValues();
    EXPECT_EQ(values.at("PortNumber"), "2111");
    EXPECT_EQ(values.at("SampleCount"), "700");
    EXPECT_EQ(values.at("TimeSyncUpdateTime"), "600");
    // Text parameters come out of getValues with their quotation marks, numbers and flags without.
    EXPECT_EQ(values.at("TimeSyncTimeZone"), "\"GMT\"");
    EXPECT_EQ(values.at("TimeSyncRole"), "\"Client\"");
    EXPECT_EQ(values.at("TimeSyncInterface"), "\"Ethernet\"");
    EXPECT_EQ(values.at("ReadOnlyMode"), "false");
    EXPECT_EQ(values.at("enableSensorStateInfoOutput"), "true");
    // The parameter is a float, while pi / 2 is a double; the tolerance takes up the rounding
    // between the two.
    const float angle = device->param("SampleAngle").getAs<float>();
    EXPECT_NEAR(angle, std::numbers::pi / 2, 1e-6);
    EXPECT_TRUE(device->getSerialNumber().empty());
    EXPECT_FALSE(device->isVerbose());
    EXPECT_FALSE(device->isReaderWorking());
    EXPECT_EQ(device->getTemperature(), 20);
    // Of the three statuses tried here only DEVICE_CONNECTED counts as connected, even though a
    // device that is set up and running may well have an open socket. The shutdown test below
    // builds on this difference.
    for (auto status : {DeviceInfo::DEVICE_INITIALIZED, DeviceInfo::DEVICE_RUNNING}) {
        device->setDeviceStatus(status);
        EXPECT_FALSE(device->isConnected());
    }
    device->setDeviceStatus(DeviceInfo::DEVICE_CONNECTED);
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(TavirDevice::EVENTNAME_SUBSCRIBE_EVALCASES, "LFErec");
    EXPECT_EQ(TavirDevice::VARIABLENAME_SETIPADDRESS, "EIIpAddr");
    EXPECT_EQ(TavirDevice::STATENAME_CONTAMINATION_ERROR, "ContaminationError");
    // The access codes are no parameters: nothing of them reaches a configuration block.
    for (const auto& [name, value] : values) {
        // Looks for the code in the values of all parameters, so a parameter added later that
        // exposes it fails here under its own name.
        EXPECT_EQ(value.find("3C5E1B80"), std::string::npos) << name;
    }
}

TEST_F(TavirDeviceTest, InitReadsTheIdentityOfAnAnsweringScanner)
{
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    EXPECT_EQ(device->getScannerName(), "KRT21");
    EXPECT_EQ(device->getScannerVersion(), "V1.41");
    EXPECT_TRUE(device->isReaderWorking());
    // Exactly one request must have gone out: asking twice or reading further variables during
    // init would make this vector longer.
    ASSERT_EQ(requestTexts(), std::vector<std::string>{"RN DeviceIdent"});
    // Compares the raw bytes too, since the text alone would not show a wrong start byte, a
    // missing 's' or a missing end byte.
    EXPECT_EQ(m_fake.getRequests()[0].frame, tavirFrame("RN DeviceIdent"));
}

// A scanner that never identifies itself is not read any further.
// The connection stays open; the closed start gate keeps the peer's events
// off the bus.
TEST_F(TavirDeviceTest, InitOnASilentScannerFailsAfterTheWaitAndKeepsItsEventsOffTheBus)
{
    // The peer still accepts the connection and merely gives no answers, so init fails in the wait
    // for the identity and not while connecting.
    m_fake.setSilent(true);
    auto device = makeDevice();
    EXPECT_EQ(device->getAnswerWait(), TavirDevice::kDefaultWait);
    // The wait is counted in polls of about a millisecond each; 200 keep the test short where the
    // default would take about two seconds.
    device->setAnswerWait(200);
    TraceCapture trace;
    const auto start = TavirClock::now();
    EXPECT_FALSE(device->callInit());
    const auto took = TavirClock::now() - start;
    // The lower bound shows that the wait was really used up. It lies a little below 200 ms to
    // allow for rounding of the clock and the sleeps.
    EXPECT_GE(took, 190ms);
    // The wait counts 200 polls here, which a loaded machine stretches to
    // seconds; a wait of the EEPROM length (23456 polls) or one without end
    // lies beyond this bound even on a quiet machine. Asking twice shows in
    // the requests.
    EXPECT_LT(took, 20s);
    EXPECT_EQ(requestTexts(), std::vector<std::string>{"RN DeviceIdent"});
    EXPECT_TRUE(trace.contains("Failed to read scanner type and version."));
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_TRUE(device->isReaderWorking());
    EXPECT_EQ(m_fake.getDisconnectCount(), 0u);
    // A scan, then the identity the peer gives at last: once its answer has
    // come, the scan in front of it has been taken, and dropped.
    m_fake.setSilent(false);
    // The scan is sent before the identity is requested, and the stream keeps that order. When the
    // action returns with the answer, the reader has dealt with the scan already, so no sleep is
    // needed before checking that nothing was published.
    m_fake.send(tavirFrame("SN LMDscandata 5 1"));
    EXPECT_TRUE(device->action_getScannerTypeAndVersion());
    EXPECT_TRUE(scansOf(m_log).empty());
    EXPECT_EQ(device->scanCalls.load(), 0u);
    EXPECT_TRUE(trace.contains("until its start has succeeded"));
}

TEST_F(TavirDeviceTest, InitOnARefusedPortFailsWithAWarning)
{
    auto device = makeDevice();
    // The device has taken over the port number by now, so after the stop it dials a port on which
    // nobody listens and the connection is refused.
    m_fake.stop();
    TraceCapture trace;
    EXPECT_FALSE(device->callInit());
    EXPECT_TRUE(trace.contains("Warning\tFailed to connect to TavirTest \"tavir\", aborting."));
    EXPECT_FALSE(device->isReaderWorking());
}

TEST_F(TavirDeviceTest, InitClosesTheEarlierConnectionFirst)
{
    auto device = makeDevice();
    ASSERT_TRUE(device->callInit());
    // The second init runs on a device that is still connected. The peer must then see two
    // connections in all and the end of one of them, while the reader of the new connection is at
    // work.
    ASSERT_TRUE(device->callInit());
    EXPECT_TRUE(m_fake.waitForConnection(2));
    EXPECT_TRUE(m_fake.waitForDisconnect(1));
    EXPECT_TRUE(device->isReaderWorking());
}

TEST_F(TavirDeviceTest, ShutdownAndDisconnectCloseWhateverTheStatus)
{
    auto device = connectedDevice();
    // Puts the status to a value for which isConnected() is false although the socket is open. A
    // shutdown that asked the status first would leave the connection and its reader behind.
    device->setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    device->callShutdown();
    EXPECT_TRUE(m_fake.waitForDisconnect(1));
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_FALSE(device->isReaderWorking());
    // The same again without any connection: disconnect still returns true and takes the status
    // back to not initialised, so it can be called repeatedly.
    device->setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_TRUE(device->disconnect());
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
}

TEST_F(TavirDeviceTest, APeerCloseReportsNotConnectedAndSignalsTheEvent)
{
    EventMonitor monitor;
    auto device = makeDevice();
    // Registered before init, so the event is in place before a connection exists that could be
    // lost.
    device->setDisconnectedEvent(&monitor, 0x10);
    ASSERT_TRUE(device->callInit());
    // Raises the shared laser scanner state to RUNNING, so that NOT_CONNECTED further down is a
    // real change and not a value left from the start.
    device->setRunning();
    ASSERT_EQ(m_state.get(SystemState::LASERSCANNER), SystemState::RUNNING);
    m_fake.closeConnection();
    // The wait returns the flags that were raised, or 0 when the five seconds run out.
    EXPECT_NE(monitor.wait(boost::posix_time::seconds(5), 0x10), 0u);
    // The end of the reader and the change of the state are polled for, since neither has to be
    // visible yet at the moment the event fires.
    EXPECT_TRUE(testsupport::waitFor([&] { return !device->isReaderWorking(); }, 5s));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return m_state.get(SystemState::LASERSCANNER) == SystemState::NOT_CONNECTED; }, 5s));
    // Takes the pointer to the local monitor out of the device before both go out of scope.
    device->setDisconnectedEvent(nullptr, 0);
}

// --- Receiving

TEST_F(TavirDeviceTest, ScansArePublishedOnlyWithTheDevicesIdentifier)
{
    auto device = connectedDevice();
    // The second scan carries device identifier 6, while this device publishes under 5.
    sendAndSettle(concat({tavirFrame("SN LMDscandata 5 1"), tavirFrame("SN LMDscandata 6 2"),
                          tavirFrame("SN LMXother 5 3")}));
    const auto scans = scansOf(m_log);
    // Scans 1 and 3 and the sentinel; the scan of identifier 6 is missing.
    ASSERT_EQ(scans.size(), 3u);
    EXPECT_EQ(scans[0], (std::pair<UINT8, UINT16>(5, 1)));
    EXPECT_EQ(scans[1], (std::pair<UINT8, UINT16>(5, 3))); // another name starting with LM is a scan too
    // Four decoder calls against three published scans: the scan of identifier 6 was decoded, and
    // its identifier was checked only afterwards.
    EXPECT_EQ(device->scanCalls.load(), 4u);
}

TEST_F(TavirDeviceTest, ReceiveTable)
{
    // Each row gives the bytes to send, the size of the pieces (0 for rows not cut up), the scan
    // numbers expected on the bus and possibly a trace line. The rows with a faulty telegram put a
    // good scan behind it, so they show both that the fault is reported and that the reader finds
    // the next frame.
    struct TavirReceiveCase {
        const char* what;
        Bytes bytes;
        std::size_t pieceSize;
        std::vector<UINT16> scanNumbers; // published before the sentinel
        const char* trace;               // a line that must appear, or null
    };
    const Bytes scan1 = tavirFrame("SN LMDscandata 5 1");
    const Bytes scan2 = tavirFrame("SN LMDscandata 5 2");
    const std::vector<TavirReceiveCase> cases = {
        {"single-byte chunks", concat({scan1, scan2}), 1, {1, 2}, nullptr},
        {"two frames per chunk", concat({scan1, scan2}), 0, {1, 2}, nullptr},
        {"garbage in front and between", concat({textBytes("xyz\x03"), scan1, textBytes("junk"), scan2}), 0, {1, 2},
         nullptr},
        {"a very short event", concat({tavirFrame("SN LM"), scan1}), 0, {1},
         "Received a very short (and unknown) event! Frame length is 8 bytes."},
        {"an unknown event", concat({tavirFrame("SN XXevent 1"), scan1}), 0, {1},
         "Received an unknown event! Short name is: XX."},
        {"frames that cannot be routed",
         concat({Bytes{0x02, 's', 'A', 0x03}, Bytes{0x02, 'x', 'S', 'N', ' ', 'L', 'M', 0x03}, scan2}), 0, {2},
         "cannot be routed"},
        {"a decoder's format error drops only its telegram", concat({tavirFrame("SN LMDscandata zz 1"), scan2}), 0,
         {2}, "Dropped a telegram"},
    };
    // One device serves all rows, so remains of one row in the receive buffer would show up in the
    // next.
    auto device = connectedDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each row, so that a line traced by an earlier row cannot satisfy this
        // one.
        TraceCapture trace;
        const std::size_t before = scansOf(m_log).size();
        Delivery delivery;
        delivery.pieceSize = c.pieceSize;
        // No pause between the pieces: sending byte by byte with a gap would only take longer.
        delivery.pieceGap = 0ms;
        sendAndSettle(c.bytes, delivery);
        auto scans = scansOf(m_log);
        std::vector<UINT16> numbers;
        // Starts behind the scans of earlier rows and stops one short of the end to leave out the
        // sentinel. With before = 0 and the scans 1, 2, 0xFFFF this collects 1 and 2.
        for (std::size_t i = before; i + 1 < scans.size(); ++i) {
            numbers.push_back(scans[i].second);
        }
        EXPECT_EQ(numbers, c.scanNumbers);
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        }
        // Events, even malformed ones, must not end up in the slot for answers, where a later
        // receiveAnswer would take them for a reply.
        EXPECT_EQ(device->answerSlotLength(), 0u);
    }
}

// Before the first run and after a stop the events are dropped undecoded,
// with one Warning per such phase in the words of its cause; the
// temperature, which only updates the device's state, is taken all the same.
TEST_F(TavirDeviceTest, EventsOutsideARunAreDroppedWithAWarningOfTheirCauseAndTheTemperatureIsKept)
{
    auto device = makeDevice();
    // Initialised but not yet run: the reader is receiving, while events are still kept off the
    // bus.
    ASSERT_TRUE(device->callInit());
    // Each identity answer comes behind the events sent before it.
    const auto settle = [&] { ASSERT_TRUE(device->action_getScannerTypeAndVersion()); };
    const std::string beforeStart = "until its start has succeeded.";
    const std::string afterStop = "that its stop has ended, until it runs again.";
    // Counts the lines that hold the words, since the test asks for exactly one warning per phase
    // and a plain contains() would also accept a warning for every event.
    const auto count = [](const TraceCapture& trace, const std::string& words) {
        std::size_t n = 0;
        for (const std::string& line : trace.lines()) {
            n += line.find(words) != std::string::npos ? 1 : 0;
        }
        return n;
    };
    {
        TraceCapture trace;
        // The temperature stands between two scans: two events are dropped for a single warning,
        // and the one in the middle is still decoded.
        m_fake.send(concat({tavirFrame("SN LMDscandata 5 1"), tavirFrame("SN OPcurtmp +31"),
                            tavirFrame("SN LMDscandata 5 2")}));
        settle();
        // The decoder was not even called, so the scans were dropped as raw telegrams and not
        // after decoding.
        EXPECT_EQ(device->scanCalls.load(), 0u);
        EXPECT_EQ(device->getTemperature(), 31);
        EXPECT_EQ(count(trace, beforeStart), 1u) << trace.text();
    }
    ASSERT_TRUE(device->callRun());
    sendAndSettle(tavirFrame("SN LMDscandata 5 3"));
    ASSERT_TRUE(device->callStop());
    // Two stopped phases with a run in between. The second must warn once more, which shows that a
    // run makes the warning available again.
    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase);
        TraceCapture trace;
        // The digit of the phase completes the number, giving +40 and then +41. The second phase
        // therefore cannot pass on the temperature kept from the first.
        m_fake.send(concat({tavirFrame("SN LMDscandata 5 4"), tavirFrame("SN OPcurtmp +4" + std::to_string(phase)),
                            tavirFrame("SN LMDscandata 5 5")}));
        settle();
        EXPECT_EQ(device->getTemperature(), 40 + phase);
        EXPECT_EQ(count(trace, afterStop), 1u) << trace.text();
        EXPECT_EQ(count(trace, beforeStart), 0u) << trace.text();
        // Only the first phase is followed by another run; the second leaves the device stopped
        // for the final check.
        if (phase == 0) {
            ASSERT_TRUE(device->callRun());
            sendAndSettle(tavirFrame("SN LMDscandata 5 6"));
            ASSERT_TRUE(device->callStop());
        }
    }
    // Collects everything published during the test. Scans 1, 2, 4 and 5 fell outside a run, so
    // just 3 and 6 remain, each followed by the sentinel of its sendAndSettle.
    std::vector<UINT16> numbers;
    for (const auto& [id, number] : scansOf(m_log)) {
        numbers.push_back(number);
    }
    EXPECT_EQ(numbers, (std::vector<UINT16>{3, 0xFFFF, 6, 0xFFFF}));
}

TEST_F(TavirDeviceTest, HubFileTransferAnswersGoToTheScanDecoderAndOthersToTheSlot)
{
    auto device = connectedDevice();
    // Two telegrams with a hub prefix, an AN for mFSRdFile and an MA for mFTcollectraw. Both are
    // answers by their type, yet they carry scan data and must reach the hub decoder instead of
    // the slot.
    sendAndSettle(concat({tavirFrame("{ 00 01 82}AN mFSRdFile 1 2"), tavirFrame("{ 00 01 82}MA mFTcollectraw")}));
    EXPECT_EQ(device->hubCalls.load(), 2u);
    EXPECT_EQ(scansOf(m_log).size(), 1u); // the sentinel only
    EXPECT_EQ(device->answerSlotLength(), 0u);
    m_fake.send(tavirFrame("{ 00 01 82}RA SYHub 1"));
    // An RA behind the same prefix is an ordinary answer. It must be seen in the slot before
    // receiveAnswer with its single poll can say anything about it.
    ASSERT_TRUE(testsupport::waitFor([&] { return device->answerSlotLength() > 0; }, 5s));
    EXPECT_TRUE(device->receiveAnswer(devices::TAVIR_RA, "SYHub", 1) == false); // no decoder claims it
}

TEST_F(TavirDeviceTest, AFullReceiveBufferDropsTheOverlongTelegramAndGoesOn)
{
    auto device = connectedDevice();
    TraceCapture trace;
    // 65536 bytes from STX to ETX: no UINT16 length holds it.
    Bytes huge(65536, 'a');
    huge[0] = 0x02;
    huge[1] = 's';
    huge[65535] = 0x03;
    // Returns only when the sentinel has been published, so it also proves that the reader goes on
    // behind the dropped telegram.
    sendAndSettle(huge);
    EXPECT_TRUE(trace.contains("longer than 65535 bytes"));
    // The complete frame must be dropped for its length; the message of a full buffer belongs to
    // the endless case below.
    EXPECT_FALSE(trace.contains("Input buffer space is to small"));
    // A buffer full of bytes without an end: the next chunk finds no room.
    Bytes endless(70000, 'b');
    endless[0] = 0x02;
    sendAndSettle(endless);
    // The sentinel is published before the reader compacts its buffer.
    EXPECT_TRUE(testsupport::waitFor([&] { return device->getNumberOfBytesInReceiveBuffer() == 0u; }, 5s));
}

TEST_F(TavirDeviceTest, DestroyingTheDeviceWhileThePeerStreams)
{
    for (int round = 0; round < 3; ++round) {
        auto device = connectedDevice();
        m_fake.blast(tavirFrame("SN LMDscandata 5 1"), 100000);
        // The log is not cleared between the rounds and the peer keeps counting its disconnects,
        // so the thresholds rise with the round: 10, 20 and 30 scans, then 1, 2 and 3 disconnects.
        ASSERT_TRUE(m_log.waitForCount<Scan>(static_cast<std::size_t>(round + 1) * 10, 5s));
        // Drops the device while scans are still pouring in, so its reader has to be ended in the
        // middle of receiving. The peer must then see the connection close.
        device.reset();
        EXPECT_TRUE(m_fake.waitForDisconnect(static_cast<std::size_t>(round) + 1));
        m_fake.blast({}, 0);
    }
}

// --- Sending

TEST_F(TavirDeviceTest, SendingFramesWithTheHubPrefixAndRefusesOverlongCommands)
{
    auto device = connectedDevice();
    // Device and peer must be given the same prefix: the device puts it in front of its commands,
    // and the peer has to see past it to match its script.
    device->setHubSubaddress("{ 00 01 82}");
    m_fake.setHubPrefix("{ 00 01 82}");
    m_fake.answer(RequestMatch::byName("RN", "DeviceIdent"), "RA DeviceIdent 5 KRT21 5 V1.41");
    EXPECT_TRUE(device->action_getScannerTypeAndVersion());
    ASSERT_TRUE(m_fake.waitForRequests(1));
    EXPECT_EQ(m_fake.getRequests()[0].frame, tavirFrame("{ 00 01 82}RN DeviceIdent"));

    TraceCapture trace;
    const std::string longName(1000, 'n');
    // 1000 bytes are refused both as a ready buffer and as the name within an EN command. The
    // limit lies above the 898 bytes that sendUntilFailure uses.
    EXPECT_FALSE(device->sendCommandBuffer(reinterpret_cast<const UINT8*>(longName.data()), 1000));
    EXPECT_FALSE(device->action_subscribeEvent(longName));
    EXPECT_TRUE(trace.contains("nothing sent"));
    EXPECT_TRUE(trace.contains("Refused to send the command EN"));
    // That nothing arrives cannot be waited for, so the test gives a wrongly sent telegram 50 ms
    // to reach the peer before it counts.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_fake.getRequests().size(), 1u);
}

TEST_F(TavirDeviceTest, TwoThreadsSendingNeverInterleaveTelegrams)
{
    auto device = connectedDevice();
    constexpr int kTavirSends = 200;
    // Each thread fills its telegrams with a letter of its own, so bytes of the other thread
    // inside a telegram can be recognised at once.
    auto sender = [&](char letter) {
        const std::string text = std::string("WN Var") + letter + " " + std::string(300, letter);
        for (int i = 0; i < kTavirSends; ++i) {
            device->sendCommandBuffer(reinterpret_cast<const UINT8*>(text.data()), static_cast<UINT16>(text.size()));
        }
    };
    std::thread a(sender, 'A');
    std::thread b(sender, 'B');
    a.join();
    b.join();
    // 200 telegrams from each thread make 400; fewer would mean that some were lost or merged.
    ASSERT_TRUE(m_fake.waitForRequests(2 * kTavirSends));
    for (const auto& request : m_fake.getRequests()) {
        const std::string data = request.dataText();
        // Checked first and as an assertion, because the next line reads data[0] and needs at
        // least one character.
        ASSERT_EQ(data.size(), 300u);
        // Passes only if all 300 characters equal the first one.
        EXPECT_EQ(data.find_first_not_of(data[0]), std::string::npos);
    }
}

namespace {

// What a sender met while sending 900-byte commands until one failed (or
// `limit` bytes, far beyond what socket buffers hold, had gone out).
struct TavirSendRun {
    bool failed = false;
    // The longest single call, not the time of the whole run: the promise under test is about how
    // long one send may hold its caller.
    TavirClock::duration longest{};
};

// The text is 8 + 890 = 898 bytes long, so the limit of 64 MiB is reached after about 74700 sends.
// It is there so that the loop ends even if the peer goes on reading and no send fails.
TavirSendRun sendUntilFailure(TavirTestDevice& device, char letter, std::size_t limit = std::size_t(64) << 20)
{
    const std::string text = std::string("WN Var") + letter + " " + std::string(890, letter);
    TavirSendRun run;
    for (std::size_t sent = 0; sent < limit; sent += text.size()) {
        // The clock is taken anew for each call; many quick sends before the buffers are full do
        // not count towards the longest one.
        const auto begin = TavirClock::now();
        const bool ok =
            device.sendCommandBuffer(reinterpret_cast<const UINT8*>(text.data()), static_cast<UINT16>(text.size()));
        run.longest = std::max(run.longest, TavirClock::now() - begin);
        if (!ok) {
            run.failed = true;
            break;
        }
    }
    return run;
}

} // namespace

// Two senders to a peer that has stopped reading: once the socket buffers
// are full, each send gives up after the wait, and the connection counts as
// lost. (Should a sender stay held, closing the peer's end frees it.)
TEST_F(TavirDeviceTest, APeerThatStopsReadingHoldsNoSenderLongerThanTheWait)
{
    // Set before the device connects, so that it applies to the new connection. A small buffer at
    // the peer fills up after little data and the sends block soon.
    m_fake.setReceiveBufferSize(4096);
    EventMonitor monitor;
    auto device = connectedDevice();
    device->setDisconnectedEvent(&monitor, 0x10);
    // Only after connectedDevice, since init needs a peer that reads the identity request and
    // answers it.
    m_fake.setReading(false);
    TraceCapture trace;
    // Two real threads, so that one sender can be inside a send while the other wants to start its
    // own.
    auto first = std::async(std::launch::async, [&] { return sendUntilFailure(*device, 'A'); });
    auto second = std::async(std::launch::async, [&] { return sendUntilFailure(*device, 'B'); });
    // The waits are limited, so a sender that is held for good becomes a failed assertion further
    // down instead of a test that hangs.
    const bool ended = first.wait_for(60s) == std::future_status::ready &&
                       second.wait_for(30s) == std::future_status::ready;
    if (!ended) {
        m_fake.closeConnection();
        m_fake.setReading(true);
    }
    // Both results are fetched before the assertion on `ended`. The destructor of a future from
    // std::async waits for its thread, so the senders have to be freed and finished before the
    // test can leave.
    const TavirSendRun a = first.get();
    const TavirSendRun b = second.get();
    ASSERT_TRUE(ended) << "a sender was held until the peer went away";
    EXPECT_TRUE(a.failed);
    EXPECT_TRUE(b.failed);
    // Far above the 2000 ms that the trace names, to leave room for a loaded machine, and still
    // far below a sender held without end.
    EXPECT_LT(a.longest, 15s);
    EXPECT_LT(b.longest, 15s);
    EXPECT_TRUE(trace.contains("could not be sent within 2000 ms")) << trace.text();
    EXPECT_NE(monitor.wait(boost::posix_time::seconds(10), 0x10), 0u);
    EXPECT_TRUE(testsupport::waitFor([&] { return !device->isReaderWorking(); }, 10s));
    device->setDisconnectedEvent(nullptr, 0);
}

// A hook on the receive path that sends to a peer that has stopped reading
// is freed after the wait; the reader then ends and reports the lost
// connection instead of receiving nothing for good.
TEST_F(TavirDeviceTest, AReaderSendingToAPeerThatStopsReadingIsNotHeldForGood)
{
    m_fake.setReceiveBufferSize(4096);
    auto device = makeDevice();
    // Both flags are shared between the hook on the receive path and the test thread, hence
    // atomic. The plain `run` is written before `done` is set and read only after `done` has been
    // seen.
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    TavirSendRun run;
    // Installed before callInit, so no scan can arrive while the hook is being set.
    device->scanDecoder = [&](UINT8*, UINT32, Scan&) {
        // exchange returns the old value, so only the first scan starts the sending; later scans
        // pass through the hook without doing anything.
        if (!started.exchange(true)) {
            run = sendUntilFailure(*device, 'R');
            done = true;
        }
    };
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    // This stops the peer from reading only; it can still send the scan that calls the hook.
    m_fake.setReading(false);
    m_fake.send(tavirFrame("SN LMDscandata 5 1"));
    const bool released = testsupport::waitFor([&] { return done.load(); }, 60s);
    if (!released) {
        m_fake.closeConnection();
        m_fake.setReading(true);
        // The hook uses local variables of this test by reference, so it should have finished
        // before the assertion below leaves the function.
        testsupport::waitFor([&] { return done.load(); }, 30s);
    }
    ASSERT_TRUE(released) << "the reader was held until the peer went away";
    EXPECT_TRUE(run.failed);
    EXPECT_LT(run.longest, 15s);
    EXPECT_TRUE(testsupport::waitFor([&] { return !device->isReaderWorking(); }, 10s));
}

// --- Waiting

TEST_F(TavirDeviceTest, WaitTable)
{
    // Each row puts one answer into the slot and then waits for the given command and name. The
    // timeout is a number of polls; 0 still makes one, which is enough for an answer that is
    // already there.
    struct TavirWaitCase {
        const char* answer;
        devices::TavirCommand command;
        const char* name;
        UINT32 timeout;
        bool result;
        const char* trace; // must appear; null: no "Error answer" line
    };
    // The rows fix which answers count. A WA also satisfies a wait for AN if the name agrees; a WA
    // without a name satisfies only a wait for WA; an MA does not stand in for an AN.
    // SetAccessMode succeeds or fails by the digit in its answer. An FA fails the wait, but for
    // some names without the error line.
    const std::vector<TavirWaitCase> cases = {
        {"FA 5", devices::TAVIR_RA, "Foo", 50, false,
         "Error answer received: Tavir_Error_INVALID_DATA (code=5) while waiting for Foo."},
        {"FA 5", devices::TAVIR_RA, "fieldDefinition", 50, false, nullptr},
        {"FA 5", devices::TAVIR_RA, "LFEpecX", 50, false, nullptr},
        {"WA Foo", devices::TAVIR_WA, "Foo", 50, true, nullptr},
        {"WA Foo", devices::TAVIR_AN, "Foo", 50, true, nullptr},
        {"WA", devices::TAVIR_WA, "Foo", 50, true, nullptr},
        {"WA Bar", devices::TAVIR_WA, "Foo", 50, false, "Recv'd unexpected Message: WA with Name: Bar"},
        {"WA", devices::TAVIR_AN, "Foo", 50, false, "Recv'd unexpected Message: WA with Name: "},
        {"MA mSCreboot", devices::TAVIR_AN, "mSCreboot", 50, false,
         "Recv'd unexpected Message: MA with Name: mSCreboot\nExpected: AN, mSCreboot"},
        {"AN mSCreboot", devices::TAVIR_AN, "mSCreboot", 0, true, nullptr},
        {"RA DeviceIdent 5 KR", devices::TAVIR_RA, "DeviceIdent", 50, false, "Malformed answer while waiting for"},
        {"AN SetAccessMode 1", devices::TAVIR_AN, "SetAccessMode", 50, true, nullptr},
        {"AN SetAccessMode 0", devices::TAVIR_AN, "SetAccessMode", 50, false, nullptr},
        {"EA LMDscandata 1", devices::TAVIR_EA, "LMDscandata", 50, false, nullptr}, // no driver decoder
    };
    auto device = connectedDevice();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        m_fake.send(tavirFrame(c.answer));
        // The answer must be in the slot before the wait begins, so that the short timeouts do not
        // depend on how fast the bytes travel.
        ASSERT_TRUE(testsupport::waitFor([&] { return device->answerSlotLength() > 0; }, 5s));
        TraceCapture trace;
        EXPECT_EQ(device->receiveAnswer(c.command, c.name, c.timeout), c.result);
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        } else {
            // Rows without an expected line check that no error was reported, which is what sets
            // the quiet FA rows apart from the first one.
            EXPECT_FALSE(trace.contains("Error answer received")) << trace.text();
        }
        // The slot has to be empty after a refused answer as well; otherwise it would be taken for
        // the answer to the next request.
        EXPECT_EQ(device->answerSlotLength(), 0u);
    }
}

TEST_F(TavirDeviceTest, ATimeOutOfZeroMakesOnePollAndProcessCommandDecides)
{
    auto device = makeDevice();
    // The hook's return value says whether it has dealt with the answer, and `result` says whether
    // the request succeeded. Without such a hook no decoder claims an EA, as the last row of
    // WaitTable shows.
    device->commandProcessor = [](devices::TavirCommand command, mavoa::TokenCursor* rest, const std::string& name,
                                  bool& result) {
        if (command == devices::TAVIR_EA && name == "LMDscandata") {
            result = TavirDevice::mavoA_decodeEventAnswer(rest);
            return true;
        }
        return false;
    };
    ASSERT_TRUE(device->callInit());
    const auto start = TavirClock::now();
    // Nothing was requested and nothing is in the slot, so the single poll finds no answer.
    EXPECT_FALSE(device->receiveAnswer(devices::TAVIR_RA, "X", 0));
    // One poll takes a millisecond; taking 0 for the usual 2000 polls would
    // last two seconds at the least.
    EXPECT_LT(TavirClock::now() - start, 1s);

    m_fake.answer(RequestMatch::byName("EN", "LMDscandata"), "EA LMDscandata 1");
    EXPECT_TRUE(device->action_subscribeEvent("LMDscandata"));
    // The old script is removed because both requests match the same rule, EN with the name
    // LMDscandata, but need different answers.
    m_fake.clearScript();
    m_fake.answer(RequestMatch::byName("EN", "LMDscandata"), "EA LMDscandata 0");
    // The request goes out, as the texts below show, but the EA carries a 0, which the decoder
    // turns into false. The return value thus reports the digit of the answer, not whether the
    // telegram was sent.
    EXPECT_FALSE(device->action_unsubscribeEvent("LMDscandata"));
    const auto texts = requestTexts();
    EXPECT_EQ(texts.back(), "EN LMDscandata 0");
    EXPECT_EQ(texts[texts.size() - 2], "EN LMDscandata 1");
}

TEST_F(TavirDeviceTest, ALateAnswerNeverMakesALaterRequestSucceed)
{
    auto device = connectedDevice();
    // The answer is held back for 150 ms, longer than the 20 polls of the first wait, so the
    // request times out and its answer turns up later.
    m_fake.on(RequestMatch::byName("WN", "VarA"), {Answer(tavirFrame("WA VarA")).after(150ms)});
    // VarB gets no answer at all, so any success of its wait could come only from the late answer
    // to VarA.
    m_fake.ignore(RequestMatch::byName("WN", "VarB"));
    const std::string first = "WN VarA 1";
    const std::string second = "WN VarB 1";
    auto sendText = [&](const std::string& text) {
        return device->sendCommandBuffer(reinterpret_cast<const UINT8*>(text.data()),
                                         static_cast<UINT16>(text.size()));
    };
    // The answer arrives after the wait: it lies in the slot when the next request goes out.
    ASSERT_TRUE(sendText(first));
    EXPECT_FALSE(device->receiveAnswer(devices::TAVIR_WA, "VarA", 20));
    // Makes sure that the late answer is really in the slot before the second request is sent;
    // this is the first of the two cases.
    ASSERT_TRUE(testsupport::waitFor([&] { return device->answerSlotLength() > 0; }, 5s));
    ASSERT_TRUE(sendText(second));
    EXPECT_FALSE(device->receiveAnswer(devices::TAVIR_WA, "VarB", 100));
    // The answer arrives during the next wait.
    ASSERT_TRUE(sendText(first));
    EXPECT_FALSE(device->receiveAnswer(devices::TAVIR_WA, "VarA", 20));
    ASSERT_TRUE(sendText(second));
    // Now the slot is not watched beforehand. 400 polls last longer than the 150 ms delay, so the
    // answer to VarA arrives while VarB is being waited for and must be turned down by its name.
    EXPECT_FALSE(device->receiveAnswer(devices::TAVIR_WA, "VarB", 400));
}

TEST_F(TavirDeviceTest, WaitingAndDisconnectingAreRefusedOnTheReceivePath)
{
    auto device = makeDevice();
    // Both start as true, so the checks below hold only if the two calls in the hook have really
    // returned false.
    bool waited = true;
    bool disconnected = true;
    // This hook runs on the receive path. Waiting there for an answer could not succeed, since the
    // same path has to deliver it, and closing the connection there would mean waiting for its own
    // end.
    device->scanDecoder = [&](UINT8*, UINT32, Scan&) {
        waited = device->receiveAnswer(devices::TAVIR_RA, "X", 1);
        disconnected = device->disconnect();
    };
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    TraceCapture trace;
    m_fake.send(tavirFrame("SN LMDscandata 5 1"));
    ASSERT_TRUE(testsupport::waitFor([&] { return device->scanCalls.load() == 1; }, 5s));
    // From the test's own thread disconnecting is allowed. It is done before the two plain flags
    // are read, which the hook writes on the receive path.
    device->disconnect();
    EXPECT_FALSE(waited);
    EXPECT_FALSE(disconnected);
    EXPECT_TRUE(trace.contains("refused on the receive path"));
}

// --- Actions

TEST_F(TavirDeviceTest, ActionsSendTheirTelegramsAndDecodeTheAnswers)
{
    auto device = connectedDevice();
    m_fake.answer(RequestMatch::byName("MN", "SetAccessMode"), "AN SetAccessMode 1");
    m_fake.answer(RequestMatch::byName("RN", "SerialNumber"), "RA SerialNumber 8 12345678");
    m_fake.answer(RequestMatch::byName("MN", "mEEwriteall"), "AN mEEwriteall 1");
    m_fake.answer(RequestMatch::byName("MN", "mSCreboot"), "AN mSCreboot");
    m_fake.answer(RequestMatch::byName("WN", "EIIpAddr"), "WA EIIpAddr");
    // The same request gets two answers in turn, first 0 and then 1, so that a refused logout can
    // be followed by one that works.
    m_fake.onSequence(RequestMatch::byName("MN", "Run"),
                      {{Answer(tavirFrame("AN Run 0"))}, {Answer(tavirFrame("AN Run 1"))}});

    // The level goes out as a signed decimal number, +3, and the code as hexadecimal digits
    // without a prefix.
    EXPECT_TRUE(device->action_login(3, 0x1234ABCD));
    EXPECT_TRUE(device->isLoggedIn());
    EXPECT_FALSE(device->action_logout()); // 0 leaves the login as it was
    EXPECT_TRUE(device->isLoggedIn());
    EXPECT_TRUE(device->action_logout());
    EXPECT_FALSE(device->isLoggedIn());
    EXPECT_TRUE(device->action_getSerialNumber());
    EXPECT_EQ(device->getSerialNumber(), "12345678");
    EXPECT_TRUE(device->action_saveToEeprom());
    EXPECT_TRUE(device->action_reboot());
    EXPECT_TRUE(device->action_setNewIp("192.0.2.7"));
    // The expected texts also fix the blanks: an MN without arguments ends with a space, an RN
    // does not. The address is sent as four signed decimal numbers, one for each byte.
    EXPECT_EQ(requestTexts(), (std::vector<std::string>{"MN SetAccessMode +3 1234ABCD", "MN Run ", "MN Run ",
                                                        "RN SerialNumber", "MN mEEwriteall ", "MN mSCreboot ",
                                                        "WN EIIpAddr +192 +0 +2 +7"}));
}

TEST_F(TavirDeviceTest, SetNewIpRefusesAnythingButAnIPv4Address)
{
    auto device = connectedDevice();
    // Too few parts, trailing text, a part above 255, an IPv6 address and no text at all. The last
    // entry holds an ETX and an STX: passed on as it stands, it would end this telegram and begin
    // a second one.
    for (const char* text : {"1.2.3", "1.2.3.4 5", "256.1.1.1", "::1", "", "10.0.0.5\x03\x02sMN mSCreboot "}) {
        SCOPED_TRACE(text);
        TraceCapture trace;
        EXPECT_FALSE(device->action_setNewIp(text));
        EXPECT_TRUE(trace.contains("Error\tRefused to set the scanner's IP address"));
    }
    // As no request is expected, there is nothing to wait for; the pause gives a telegram sent by
    // mistake time to arrive.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(m_fake.getRequests().empty());
}

TEST_F(TavirDeviceTest, TimeSynchronisationSetters)
{
    // A row sets one parameter, calls one setter and names the value telegram that must follow, or
    // null if the setter has to refuse the value.
    struct TavirSyncCase {
        const char* parameter;
        const char* value;
        int setter; // 0 role, 1 interface, 2 server, 3 update time, 4 time zone
        const char* sent; // null: refused, nothing sent
    };
    // Numbers are sent in hexadecimal: 3600 becomes E10, and 1 and 3600 are the ends of the
    // accepted range. The time zone is sent as the hours plus 12, so GMT gives 12 = C, GMT+12:00
    // gives 24 = 18 and GMT-12:00 gives 0. Names are compared exactly, so "client" in lower case
    // and an hour of one digit are refused.
    const std::vector<TavirSyncCase> cases = {
        {"TimeSyncRole", "Server", 0, "WN TSCRole 2"},
        {"TimeSyncRole", "None", 0, "WN TSCRole 0"},
        {"TimeSyncRole", "client", 0, nullptr},
        {"TimeSyncInterface", "CAN", 1, "WN TSCTCInterface 1"},
        {"TimeSyncInterface", "USB", 1, nullptr},
        {"TimeSyncTimeServerIPAddress", "10.1.2.3", 2, "WN TSCTCSrvAddr +10 +1 +2 +3"},
        {"TimeSyncUpdateTime", "1", 3, "WN TSCTCupdatetime 1"},
        {"TimeSyncUpdateTime", "3600", 3, "WN TSCTCupdatetime E10"},
        {"TimeSyncUpdateTime", "0", 3, nullptr},
        {"TimeSyncUpdateTime", "3601", 3, nullptr},
        {"TimeSyncTimeZone", "GMT", 4, "WN TSCTCtimezone C"},
        {"TimeSyncTimeZone", "GMT-00:00", 4, "WN TSCTCtimezone C"},
        {"TimeSyncTimeZone", "GMT+00:00", 4, "WN TSCTCtimezone C"},
        {"TimeSyncTimeZone", "GMT+12:00", 4, "WN TSCTCtimezone 18"},
        {"TimeSyncTimeZone", "GMT-12:00", 4, "WN TSCTCtimezone 0"},
        {"TimeSyncTimeZone", "GMT+0:00", 4, nullptr},
    };
    auto device = connectedDevice();
    // Each setter logs in before it writes, so without this answer none of the rows would get as
    // far as the value.
    m_fake.answer(RequestMatch::byName("MN", "SetAccessMode"), "AN SetAccessMode 1");
    for (const char* variable : {"TSCRole", "TSCTCInterface", "TSCTCSrvAddr", "TSCTCupdatetime", "TSCTCtimezone"}) {
        m_fake.answer(RequestMatch::byName("WN", variable), std::string("WA ") + variable);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " " + c.value);
        ConfigValues values("TavirTest", "tavir");
        values[c.parameter] = c.value;
        // Taking over the values succeeds for the bad ones too; it is the setter that judges them.
        ASSERT_TRUE(device->fillValues(values));
        // Clears the requests of the row before, so that the exact comparison below sees this row
        // only.
        m_fake.clearRecords();
        TraceCapture trace;
        bool ok = false;
        switch (c.setter) {
        case 0: ok = device->action_setTimeSyncRole(); break;
        case 1: ok = device->action_setTimeSyncInterface(); break;
        case 2: ok = device->action_setTimeSyncTimeServerIPAddress(); break;
        case 3: ok = device->action_setTimeSyncUpdateTime(); break;
        default: ok = device->action_setTimeSyncTimeZone(); break;
        }
        if (c.sent == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(trace.contains("Error\tInvalid ")) << trace.text();
            std::this_thread::sleep_for(20ms);
            // Not even the login has been sent, so the value is checked before the device talks to
            // the scanner.
            EXPECT_TRUE(m_fake.getRequests().empty());
        } else {
            EXPECT_TRUE(ok);
            // Login first, value second, and nothing behind them.
            EXPECT_EQ(requestTexts(),
                      (std::vector<std::string>{"MN SetAccessMode +3 3C5E1B80", std::string(c.sent)}));
        }
    }
}

TEST_F(TavirDeviceTest, ASetterWhoseLoginFailsSendsNoValue)
{
    auto device = connectedDevice();
    m_fake.answer(RequestMatch::byName("MN", "SetAccessMode"), "AN SetAccessMode 0");
    TraceCapture trace;
    // The default role is valid, so the failed login is the only reason for this setter to return
    // false.
    EXPECT_FALSE(device->action_setTimeSyncRole());
    EXPECT_TRUE(trace.contains("Error\tFailed to log in as AuthorizedClient."));
    // The login is the only request: without access rights the value telegram must not follow.
    EXPECT_EQ(requestTexts(), std::vector<std::string>{"MN SetAccessMode +3 3C5E1B80"});
}

// --- Access codes

class TavirAccessFileTest : public TavirDeviceTest
{
protected:
    // The process number in the name keeps test processes that run at the same time from using
    // each other's file.
    TavirAccessFileTest()
        : m_path(std::filesystem::temp_directory_path() /
                 ("tavir-access-" + std::to_string(::getpid()) + ".codes"))
    {
    }
    ~TavirAccessFileTest() override
    {
        // The path is static and outlives the fixture, so it is reset here; otherwise later tests
        // would read the codes of a removed file's path.
        TavirAccessCodes::setFilePath("");
        std::filesystem::remove(m_path);
    }
    void writeCodes(const std::string& text, mode_t mode)
    {
        // The stream is a temporary object, so the text is written out and the file closed at the
        // end of this statement, before the mode is changed and the path handed over.
        std::ofstream(m_path) << text;
        ::chmod(m_path.c_str(), mode);
        TavirAccessCodes::setFilePath(m_path.string());
    }

    std::filesystem::path m_path;
};

TEST_F(TavirAccessFileTest, AnOwnerOnlyFileOverridesTheDefaultAndNoCodeIsEverTraced)
{
    // The text shows what the format accepts: a comment line, a blank line, and codes with and
    // without 0x. The mode 0600 is needed, since the next test shows wider modes being refused.
    writeCodes("# installation codes\n3 0x11223344\n\n7 55667788\n", 0600);
    // Verbose output traces the commands that are sent, which is just where a code could slip out.
    auto device = makeDevice({{"BeVerbose", "true"}});
    m_fake.answer(RequestMatch::byName("MN", "SetAccessMode"), "AN SetAccessMode 1");
    TraceCapture trace;
    // The trace capture does not cover direct writes to the standard output, so these are caught
    // separately and must be empty.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(device->callInit());
    EXPECT_TRUE(device->action_loginWithLevel(3));
    EXPECT_TRUE(device->action_loginWithLevel(7));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    const auto texts = requestTexts();
    // The identity request of init and one login for each of the two levels.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "MN SetAccessMode +3 11223344");
    EXPECT_EQ(texts[2], "MN SetAccessMode +7 55667788");
    // The telegram is still traced with its level and framing; only the code is replaced by
    // asterisks.
    EXPECT_TRUE(trace.contains("SendCommand after Framing with 2/3: <02>sMN SetAccessMode +3 ********<03>"))
        << trace.text();
    EXPECT_FALSE(trace.contains("11223344"));
    EXPECT_FALSE(trace.contains("55667788"));
}

TEST_F(TavirAccessFileTest, AFileOthersCanReadIsRefusedAndTheDefaultsStay)
{
    // The first two rows are well formed but readable by others or by the group. The last two have
    // the right mode, but a code or a level that is not a number.
    for (const auto& [text, mode] : std::vector<std::pair<std::string, mode_t>>{
             {"3 11223344\n", 0644}, {"3 11223344\n", 0640}, {"3 zz11223344\n", 0600}, {"three 1\n", 0600}}) {
        SCOPED_TRACE(text);
        writeCodes(text, mode);
        TraceCapture trace;
        const TavirAccessCodes codes = TavirAccessCodes::forFamily();
        EXPECT_EQ(codes.getCode(3), TavirAccessCodes::kDefaultAuthorizedClient);
        EXPECT_TRUE(trace.contains("Access-code file")) << trace.text();
        // The refusal itself must not quote the contents of the file either.
        EXPECT_FALSE(trace.contains("11223344"));
    }
    // A path to a file that does not exist leaves the defaults in force.
    TavirAccessCodes::setFilePath((m_path.string() + ".missing"));
    EXPECT_EQ(TavirAccessCodes::forFamily().getCode(7), TavirAccessCodes::kDefaultDeveloper);
    // Level 4 has no default, and the result is an empty optional, not a code of zero.
    EXPECT_FALSE(TavirAccessCodes::forFamily().getCode(4).has_value());
}

// What is not a regular file is refused at once: a FIFO nobody writes to
// must not hold the caller in open() (the workbench reads the file at start
// and every driver at init), a device is never read, a link never followed.
TEST_F(TavirAccessFileTest, LinksFifosDirectoriesAndDevicesAreRefusedWithoutWaiting)
{
    // A file that would be accepted by itself, to serve as the target of the link: if the link is
    // refused, it is for being a link and not for what lies behind it.
    writeCodes("3 11223344\n", 0600);
    const std::filesystem::path base = m_path.string() + ".other";
    const std::filesystem::path fifo = base.string() + ".fifo";
    const std::filesystem::path directory = base.string() + ".dir";
    const std::filesystem::path link = base.string() + ".link";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(directory);
    ::chmod(directory.c_str(), 0700);
    std::filesystem::create_symlink(m_path, link);
    // Only the FIFO can hold a reader in open(), and /dev/zero would supply data without end; the
    // directory and the link return quickly but must be refused all the same.
    for (const std::filesystem::path& path : {fifo, directory, std::filesystem::path("/dev/zero"), link}) {
        SCOPED_TRACE(path.string());
        TraceCapture trace;
        std::atomic<bool> done{false};
        // Starts as true, so that only a refusal by the call makes it false. It is a plain bool
        // and is read only after the join.
        bool taken = true;
        // The call runs in a thread of its own, so that one that blocks shows as a failed
        // expectation instead of stopping the whole test run.
        std::thread caller([&] {
            taken = TavirAccessCodes::useFilePath(path.string());
            done = true;
        });
        const bool returned = testsupport::waitFor([&] { return done.load(); }, 10s);
        if (!returned) {
            // A writer, even one gone again, lets a reader blocked in open() go on.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // Opening a FIFO for writing without blocking fails if no reader is there, so the
            // descriptor has to be checked before it is closed.
            if (writer >= 0) {
                ::close(writer);
            }
            caller.join();
        } else {
            caller.join();
        }
        EXPECT_TRUE(returned);
        EXPECT_FALSE(taken);
        EXPECT_TRUE(trace.contains("Warning\tAccess-code file " + path.string() + " refused")) << trace.text();
        // A refused path is not remembered, so the lookup on the next line falls back to the
        // default code.
        EXPECT_TRUE(TavirAccessCodes::getFilePath().empty());
        EXPECT_EQ(TavirAccessCodes::forFamily().getCode(3), TavirAccessCodes::kDefaultAuthorizedClient);
    }
    // The file the link names is usable by itself.
    EXPECT_TRUE(TavirAccessCodes::useFilePath(m_path.string()));
    EXPECT_EQ(TavirAccessCodes::forFamily().getCode(3), 0x11223344u);
    // The fixture's destructor removes only its own file, so the neighbours made here have to be
    // cleaned up by the test.
    std::filesystem::remove(fifo);
    std::filesystem::remove(directory);
    std::filesystem::remove(link);
}

// --- Default decoders (called as the receive path calls them)

class TavirDecoderTest : public TavirDeviceTest
{
protected:
    // Runs `text` as a received telegram through the device's decoder.
    void evalCases(TavirTestDevice& device, const std::string& text, EvalCaseResults& results)
    {
        // The decoder takes a pointer to bytes that are not const, so it needs a buffer of its own
        // and cannot work on a temporary frame.
        Bytes frame = tavirFrame(text);
        device.readAndDecodeEvalCaseResults(frame.data(), static_cast<UINT16>(frame.size()), results);
    }
};

TEST_F(TavirDecoderTest, EvaluationCases)
{
    // Decoding needs no connection, so the device is neither initialised nor run.
    auto device = makeDevice();
    EvalCaseResults results(5);
    // A count of zero is a valid telegram and yields an empty list, not an error.
    evalCases(*device, "SN LFErec 0", results);
    EXPECT_TRUE(results.empty());

    // Case 1: name and comment, time block; case 2: no name, no comment, flag 2 (no time block).
    evalCases(*device,
              "SN LFErec +2 1 3 10 +1.5 +0.5 20 -7 2 0 1 front 1 note 1 7E8 5 1A 0C 1E 3B 64 "
              "2 4 11 +2 +0 0 0 1 0 0 0 2",
              results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].uiVersionNo, 1);
    EXPECT_EQ(results[0].usiNumber, 3);
    // Numbers without a sign are read as hexadecimal, those with a sign as decimal: 10 becomes 16
    // here and 20 becomes 32 for the angle factor, while -7 stays -7.
    EXPECT_EQ(results[0].udiSysCount, 0x10u);
    EXPECT_DOUBLE_EQ(results[0].dDistScaleFactor, 1.5);
    EXPECT_DOUBLE_EQ(results[0].dDistScaleOffset, 0.5);
    EXPECT_EQ(results[0].uiAngleScaleFactor, 0x20u);
    EXPECT_EQ(results[0].iAngleScaleOffset, -7);
    EXPECT_EQ(results[0].eCaseResult, 2);
    EXPECT_EQ(results[0].sCaseName, "front");
    EXPECT_EQ(results[0].sComment, "note");
    // 7E8 is hexadecimal for 2024, and 64 in the last field of the block is 100.
    EXPECT_EQ(results[0].aTimeBlock.uiYear, 2024);
    EXPECT_EQ(results[0].aTimeBlock.udiUsec, 100u);
    EXPECT_EQ(results[1].sCaseName, "no name");
    EXPECT_EQ(results[1].sComment, "no comment");
    // With the flag 2 no time fields are read, and the block keeps its zeros.
    EXPECT_EQ(results[1].aTimeBlock.uiYear, 0);
    // The device also keeps the last decoded list for itself.
    EXPECT_EQ(device->getEvalCaseResults(), results);
}

TEST_F(TavirDecoderTest, EvaluationCasesThatDoNotFitTheTelegramAreRefused)
{
    auto device = makeDevice();
    // A count far beyond the telegram's length, a negative count, a case that ends after its name,
    // and a second case that breaks off after two fields.
    for (const char* text : {"SN LFErec 7FFFFFFF 1 3 10 +1 +0 20 0 2 0 0 0 0", "SN LFErec -1",
                             "SN LFErec 1 1 3 10 +1 +0 20 0 2 0 1 front 0", "SN LFErec 2 1 3 10 +1 +0 20 0 2 0 0 0 0 1 3"}) {
        SCOPED_TRACE(text);
        EvalCaseResults results(5);
        const auto start = TavirClock::now();
        EXPECT_THROW(evalCases(*device, text, results), std::out_of_range);
        // The count must be checked against what the telegram can hold: looping or reserving
        // memory for 7FFFFFFF cases would take far longer than this.
        EXPECT_LT(TavirClock::now() - start, 1s);
        // Holds for the last row too, whose first case is complete: a telegram is taken as a whole
        // or not at all.
        EXPECT_TRUE(results.empty());
    }
    EXPECT_TRUE(device->getEvalCaseResults().empty());
    TraceCapture trace;
    EvalCaseResults results(5);
    // A telegram of another kind is ignored with a trace line, unlike a damaged one, which throws.
    evalCases(*device, "SN OPcurtmp +35", results);
    EXPECT_TRUE(trace.contains("Parser was asked to decode data that is not eval case data - ignoring this data."));
}

TEST_F(TavirDecoderTest, EvaluationCaseEventsArePublishedUnlessMalformed)
{
    auto device = connectedDevice();
    sendAndSettle(concat({tavirFrame("SN LFErec 0"), tavirFrame("SN LFErec 7FFFFFFF 1"),
                          tavirFrame("SN LFErec 1 1 3 10 +1 +0 20 0 2 0 0 0 0")}));
    const auto published = m_log.messages<EvalCaseResults>();
    // The empty list and the list with one case. The malformed telegram between them is dropped
    // without stopping the third, and the sentinel is a scan, so it is not counted here.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[0].empty());
    EXPECT_EQ(published[1].size(), 1u);
    EXPECT_EQ(published[1].getDeviceID(), 5);
}

TEST_F(TavirDecoderTest, TemperatureRowDistancesAndObjects)
{
    auto device = makeDevice();
    // A signed value is decimal and an unsigned one hexadecimal, so 23 is 2 * 16 + 3 = 35. The
    // third row shows that the rest of the name behind OP does not matter.
    for (const auto& [text, value] : std::vector<std::pair<std::string, INT32>>{
             {"SN OPcurtmp +35", 35}, {"SN OPcurtmp 23", 35}, {"SN OPanything -4", -4}}) {
        Bytes frame = tavirFrame(text);
        device->readAndDecodeTemperature(frame.data(), static_cast<UINT16>(frame.size()));
        EXPECT_EQ(device->getTemperature(), value) << text;
    }
    // The value is missing altogether; the decoder throws instead of keeping or inventing a
    // temperature.
    Bytes shortFrame = tavirFrame("SN OPcurtmp");
    EXPECT_THROW(device->readAndDecodeTemperature(shortFrame.data(), static_cast<UINT16>(shortFrame.size())),
                 std::out_of_range);

    TraceCapture trace;
    Bytes frame = tavirFrame("SN DLrowdistres 1");
    device->readAndDecodeObjects(frame.data(), 5);
    device->readAndDecodeRowDist(frame.data(), 5);
    device->readAndDecodeRowDist(frame.data(), 5);
    device->readAndDecodeObjects(frame.data(), 5);
    // Each warning once, however often its event comes (other threads of the
    // process may trace in between, so only these lines are counted).
    std::vector<std::string> decoderLines;
    for (const std::string& line : trace.lines()) {
        if (line.find("event received") != std::string::npos) {
            decoderLines.push_back(line);
        }
    }
    // Four calls, two of each kind, but only two lines: each decoder remembers for itself that it
    // has warned.
    ASSERT_EQ(decoderLines.size(), 2u);
    EXPECT_NE(decoderLines[0].find("Object list event received"), std::string::npos);
    EXPECT_EQ(decoderLines[1], "Error\tTavirDevice::readAndDecodeRowDist: RowDist event received, but no decode "
                               "defined. Ignoring these events!");
}

TEST(TavirDeviceStaticTest, ErrorNamesVersionsAndAngles)
{
    EXPECT_EQ(TavirDevice::tavirErrorCodeToString(0), "Tavir_Ok");
    EXPECT_EQ(TavirDevice::tavirErrorCodeToString(5), "Tavir_Error_INVALID_DATA");
    EXPECT_EQ(TavirDevice::tavirErrorCodeToString(24), "Tavir_Error_HubAddressBlankExpected");
    // 24 is the last code of the continuous range. 0x7FFF has a name of its own far outside it,
    // and its neighbour 0x8000 is unknown again.
    EXPECT_EQ(TavirDevice::tavirErrorCodeToString(25), "(unknown error code)");
    EXPECT_EQ(TavirDevice::tavirErrorCodeToString(0x7FFF), "Tavir_Error_Unknown");
    EXPECT_EQ(TavirDevice::tavirErrorCodeToString(0x8000), "(unknown error code)");

    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale call may overwrite the text behind the returned
    // pointer.
    const std::string saved = previous ? previous : "C";
    // In this locale the decimal separator is a comma, so a parser that follows the locale would
    // misread "V2.10". If the locale is not installed, the call returns null and changes nothing.
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // Two passes if the comma locale could be set, the second after the saved locale has been
    // restored; otherwise one pass is enough.
    for (int pass = 0; pass < (comma ? 2 : 1); ++pass) {
        // The version becomes major * 100 + minor, here 2 * 100 + 10. Accepted is a V, one digit,
        // a point and two digits; the other forms below give 0.
        EXPECT_EQ(TavirDevice::getFwVersionAsInt("V2.10"), 210u);
        EXPECT_EQ(TavirDevice::getFwVersionAsInt("V1.40"), 140u);
        EXPECT_EQ(TavirDevice::getFwVersionAsInt("V2.1"), 0u);
        EXPECT_EQ(TavirDevice::getFwVersionAsInt("2.10a"), 0u);
        EXPECT_EQ(TavirDevice::getFwVersionAsInt("V10.5"), 0u);
        EXPECT_EQ(TavirDevice::getFwVersionAsInt("Vx.yzw"), 0u);
        // Ends the comma locale after the first pass, so it does not leak into later tests of the
        // same process.
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
    // The valid range includes -pi but not pi, so each direction has just one value: pi is turned
    // into -pi, and -pi stays as it is.
    EXPECT_DOUBLE_EQ(TavirDevice::makeAngleValid(std::numbers::pi), -std::numbers::pi);
    EXPECT_DOUBLE_EQ(TavirDevice::makeAngleValid(-std::numbers::pi), -std::numbers::pi);
}

} // namespace

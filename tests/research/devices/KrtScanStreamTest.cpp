// Scan telegrams of the KRT65, the Opal and the VUK8xx streamed by the
// scripted scanner over loopback after the subscription: whole, in single
// bytes, joined with garbage between them, cut by a closed connection, and
// the largest telegram the KRT65 decoder takes. Each streamed scan is
// compared with the scan the same driver type decodes from the same telegram
// fed directly.
//
// The start of every command-protocol scanner (KRT21 too): the events that
// come with each subscription's acknowledgement, while run() still waits for
// the rest of its start, are published once; a 50 Hz scanner started twenty
// times loses nothing from the subscription on; a stop that failed leaves
// the device publishing, also through the next run.
#include "research/devices/KRT21.hpp"
#include "research/devices/KRT65.hpp"
#include "research/devices/Opal.hpp"
#include "research/devices/VUK8xx.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/data/EvalCaseResults.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/FakeScanner.hpp"
#include "support/KrtScripts.hpp"
#include "support/ManualClock.hpp"
#include "support/PollWait.hpp"
#include "support/ScanTelegramBuilder.hpp"
#include "support/TavirTestDevice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using namespace std::chrono_literals;
using testsupport::ScanChannelLayout;
using testsupport::ScanTelegramLayout;

namespace {

constexpr UINT8 kStreamDeviceId = 7;
constexpr std::size_t kStreamTelegrams = 50;

struct StreamModel
{
    const char* type;
    testsupport::KrtPersona persona;
    std::map<std::string, std::string> entries;
    // The telegram of scan counter i.
    ScanTelegramLayout (*telegram)(UINT16 i);
    // KRT scans follow their sensor state.
    bool sensorStateFirst;
};

ScanTelegramLayout streamKrt65Telegram(UINT16 i)
{
    ScanTelegramLayout layout;
    ScanChannelLayout dist;
    dist.values = testsupport::scanValues(40, 1000 + i, 3);
    ScanChannelLayout rssi = dist;
    rssi.content = "RSSI1";
    rssi.values = testsupport::scanValues(40, 10, 1);
    layout.channels16 = {dist};
    layout.channels8 = {rssi};
    layout.events = std::vector<testsupport::ScanEventLayout>{};
    layout.scanCounter = i;
    layout.telegramCounter = i;
    layout.timeSinceStartup = 1000000 + 40000u * i;
    return layout;
}

ScanTelegramLayout streamOpalTelegram(UINT16 i)
{
    ScanTelegramLayout layout;
    ScanChannelLayout dist;
    dist.start = 650000;
    dist.step = 500;
    dist.values = testsupport::scanValues(60, 2000 + i, 1);
    ScanChannelLayout rssi = dist;
    rssi.content = "RSSI1";
    rssi.values = testsupport::scanValues(60, 40, 2);
    layout.channels16 = {dist, rssi};
    layout.scanCounter = i;
    layout.telegramCounter = i;
    return layout;
}

ScanTelegramLayout streamVukTelegram(UINT16 i)
{
    ScanTelegramLayout layout;
    layout.version = 1;
    ScanChannelLayout dist;
    dist.step = 3333;
    dist.values = testsupport::scanValues(80, 1500 + i, 5);
    ScanChannelLayout rssi = dist;
    rssi.content = "RSSI1";
    rssi.values = testsupport::scanValues(80, 20, 1);
    layout.channels16 = {dist};
    layout.channels8 = {rssi};
    layout.scanCounter = i;
    layout.telegramCounter = i;
    layout.timeSinceStartup = 1000000 + 40000u * i;
    layout.timeOfTransmission = layout.timeSinceStartup + 1000;
    return layout;
}

ScanTelegramLayout streamKrt21Telegram(UINT16 i)
{
    ScanTelegramLayout layout;
    layout.version = 1;
    ScanChannelLayout dist;
    dist.values = testsupport::scanValues(40, 1200 + i, 3);
    ScanChannelLayout rssi = dist;
    rssi.content = "RSSI1";
    rssi.values = testsupport::scanValues(40, 100, 7);
    layout.channels16 = {dist, rssi};
    layout.scanCounter = i;
    layout.telegramCounter = i;
    return layout;
}

std::vector<StreamModel> streamModels()
{
    testsupport::KrtPersona krt65;
    krt65.type = "KRT651";
    krt65.version = "V2.10";
    krt65.scanConfig = "9C4 1 9C4 FFFF3CB0 1C3A90";
    testsupport::KrtPersona opal;
    opal.type = "BRX4";
    testsupport::KrtPersona vuk;
    vuk.type = "VUK840";
    return {
        {"KRT65", krt65, {{"ScanStartAngle", "-95 deg"}, {"ScanEndAngle", "95 deg"}}, streamKrt65Telegram, true},
        {"Opal", opal, {}, streamOpalTelegram, false},
        {"VUK8xx", vuk, {}, streamVukTelegram, true},
    };
}

// The stream models and the KRT21's.
std::vector<StreamModel> startModels()
{
    std::vector<StreamModel> models = streamModels();
    models.insert(models.begin(), StreamModel{"KRT21", testsupport::KrtPersona{}, {}, streamKrt21Telegram, true});
    return models;
}

class KrtScanStreamTest : public ::testing::Test
{
protected:
    KrtScanStreamTest() : m_context(m_bus, &m_state) {}

    std::unique_ptr<devices::TavirDevice, Device::Deleter> make(const StreamModel& model, Serializer& bus,
                                                                std::map<std::string, std::string> more = {})
    {
        std::map<std::string, std::string> entries = model.entries;
        entries.insert(more.begin(), more.end());
        entries.emplace("DeviceID", std::to_string(kStreamDeviceId));
        entries.emplace("IPAddress", "127.0.0.1");
        entries.emplace("PortNumber", std::to_string(m_fake.getPort()));
        entries.emplace("WithAutomaticRestart", "false");
        ConfigValues values(model.type, "stream");
        for (const auto& [name, value] : entries) {
            values.insert_or_assign(name, value);
        }
        m_contexts.push_back(std::make_unique<BasicDeviceContext>(bus, &m_state));
        auto* device =
            dynamic_cast<devices::TavirDevice*>(DeviceFactory().create(model.type, "stream", *m_contexts.back(), values));
        EXPECT_NE(device, nullptr);
        // One fixed host time: times then follow from the telegrams alone.
        const UtcClock clock = [this] { return m_clock.now(); };
        if (auto* krt65 = dynamic_cast<devices::KRT65*>(device)) {
            krt65->setClock(clock);
        } else if (auto* opal = dynamic_cast<devices::Opal*>(device)) {
            opal->setClock(clock);
        } else if (auto* vuk = dynamic_cast<devices::VUK8xx*>(device)) {
            vuk->setClock(clock);
        }
        return std::unique_ptr<devices::TavirDevice, Device::Deleter>(device);
    }

    // What the driver type, started against a fake of its own, makes of each
    // telegram fed directly.
    std::vector<Scan> reference(const StreamModel& model, const std::vector<testsupport::Bytes>& frames)
    {
        testsupport::FakeScanner peer;
        testsupport::addKrtAnswers(peer, model.persona);
        Serializer bus;
        testsupport::BusCapture recorder(bus);
        auto device = make(model, bus, {{"PortNumber", std::to_string(peer.getPort())}});
        EXPECT_TRUE(device->callInit());
        EXPECT_TRUE(device->callRun());
        recorder.clear();
        for (const testsupport::Bytes& frame : frames) {
            testsupport::feedReceivePath(*device, frame);
        }
        return recorder.messages<Scan>();
    }

    std::size_t scanCount() const { return m_recorder.messages<Scan>().size(); }

    // `times`: start and end times too, when the reference saw the same
    // history. (The sync time also needs the phase that only init reads.)
    static void expectSameScan(const Scan& streamed, const Scan& expected, bool times)
    {
        ASSERT_EQ(streamed.size(), expected.size());
        EXPECT_EQ(streamed.getScanNumber(), expected.getScanNumber());
        if (times) {
            EXPECT_EQ(streamed.getStartTimestamp(), expected.getStartTimestamp());
            EXPECT_EQ(streamed.getEndTimestamp(), expected.getEndTimestamp());
        }
        EXPECT_EQ(streamed.getScannerInfos().size(), expected.getScannerInfos().size());
        for (std::size_t p = 0; p < streamed.size(); ++p) {
            EXPECT_EQ(streamed[p].getDist(), expected[p].getDist()) << p;
            EXPECT_EQ(streamed[p].getHAngle(), expected[p].getHAngle()) << p;
            EXPECT_EQ(streamed[p].getEchoWidth(), expected[p].getEchoWidth()) << p;
            EXPECT_EQ(streamed[p].getSubchannel(), expected[p].getSubchannel()) << p;
            EXPECT_EQ(streamed[p].getFlags(), expected[p].getFlags()) << p;
        }
    }

    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    std::vector<std::unique_ptr<BasicDeviceContext>> m_contexts;
    testsupport::FakeScanner m_fake;
    testsupport::ManualClock m_clock;
    testsupport::BusCapture m_recorder{m_bus};
};

TEST_F(KrtScanStreamTest, StreamedScansEqualTheDecodedTelegramsWholeInBytesAndBehindGarbage)
{
    for (const StreamModel& model : streamModels()) {
        SCOPED_TRACE(model.type);
        m_fake.clearScript();
        testsupport::addKrtAnswers(m_fake, model.persona);
        auto device = make(model, m_bus);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        m_recorder.clear();

        std::vector<testsupport::Bytes> frames;
        testsupport::Bytes joined;
        for (UINT16 i = 0; i < kStreamTelegrams; ++i) {
            frames.push_back(model.telegram(i).frame());
            joined.insert(joined.end(), frames.back().begin(), frames.back().end());
            const testsupport::Bytes garbage = testsupport::textBytes("zz\x03q");
            joined.insert(joined.end(), garbage.begin(), garbage.end());
        }
        // Both passes, for the time filters' history.
        std::vector<testsupport::Bytes> twice = frames;
        twice.insert(twice.end(), frames.begin(), frames.end());
        const std::vector<Scan> expected = reference(model, twice);
        ASSERT_EQ(expected.size(), 2 * kStreamTelegrams);

        m_fake.send(joined);
        ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() >= kStreamTelegrams; }, 20s));
        testsupport::Delivery bytewise;
        bytewise.pieceSize = 1;
        bytewise.pieceGap = std::chrono::milliseconds(0);
        m_fake.send(joined, bytewise);
        ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() >= 2 * kStreamTelegrams; }, 60s));
        // Silence publishes nothing more.
        const std::size_t records = m_recorder.size();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(m_recorder.size(), records);

        const std::vector<Scan> streamed = m_recorder.messages<Scan>();
        ASSERT_EQ(streamed.size(), 2 * kStreamTelegrams);
        for (std::size_t i = 0; i < streamed.size(); ++i) {
            SCOPED_TRACE(i);
            expectSameScan(streamed[i], expected[i], true);
        }
        if (model.sensorStateFirst) {
            const auto all = m_recorder.records();
            for (std::size_t i = 0; i + 1 < all.size(); ++i) {
                if (all[i + 1].type == DataTypeScanPointList) {
                    EXPECT_EQ(all[i].type, DataTypeSensorStateInfo) << i;
                }
            }
        }
        EXPECT_TRUE(device->callStop());
        device.reset();
        m_fake.closeConnection();
    }
}

// A close in the middle of a telegram loses that scan only: the restarted
// driver subscribes again and the stream goes on.
TEST_F(KrtScanStreamTest, ACloseMidTelegramLosesThatScanAndTheRestartResumes)
{
    for (const StreamModel& model : streamModels()) {
        SCOPED_TRACE(model.type);
        m_fake.clearScript();
        testsupport::addKrtAnswers(m_fake, model.persona);
        const std::size_t connections = m_fake.getConnectionCount();
        auto device = make(model, m_bus, {{"WithAutomaticRestart", "true"}});
        device->setSleepTimeMilliseconds(100);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        device->signalStartupCompleted();
        m_recorder.clear();

        std::vector<testsupport::Bytes> frames;
        for (UINT16 i = 0; i < 11; ++i) {
            frames.push_back(model.telegram(i).frame());
        }
        const std::vector<Scan> expected = reference(model, frames);
        ASSERT_EQ(expected.size(), frames.size());
        for (UINT16 i = 0; i < 5; ++i) {
            m_fake.send(frames[i]);
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() >= 5; }, 10s));
        testsupport::Delivery cut;
        cut.closeAfter = frames[5].size() / 2;
        m_fake.send(frames[5], cut);
        ASSERT_TRUE(m_fake.waitForDisconnect(connections + 1, 10s));
        ASSERT_TRUE(m_fake.waitForConnection(connections + 2, 30s));
        ASSERT_TRUE(testsupport::waitFor([&] { return device->isRunning() && device->isReaderWorking(); }, 30s));
        for (UINT16 i = 6; i < 11; ++i) {
            m_fake.send(frames[i]);
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() >= 10; }, 10s));
        const std::vector<Scan> streamed = m_recorder.messages<Scan>();
        ASSERT_EQ(streamed.size(), 10u);
        for (std::size_t i = 0; i < streamed.size(); ++i) {
            SCOPED_TRACE(i);
            expectSameScan(streamed[i], expected[i < 5 ? i : i + 1], i < 5);
        }
        EXPECT_TRUE(device->callStop());
        device.reset();
        m_fake.closeConnection();
    }
}

// The largest telegram the KRT65 decoder takes (ten 16-bit and ten 8-bit
// channels of 2000 values, about 160 KB of text) arrives whole through the
// receive buffer and gives its scan.
TEST_F(KrtScanStreamTest, Krt65TelegramAtTheDecoderLimitsArrivesWholeAndDecodes)
{
    const StreamModel model = streamModels().front();
    testsupport::addKrtAnswers(m_fake, model.persona);
    auto device = make(model, m_bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    m_recorder.clear();
    ScanTelegramLayout layout = streamKrt65Telegram(3);
    testsupport::useDecoderLimitChannels(layout);
    const testsupport::Bytes frame = layout.frame();
    ASSERT_GT(frame.size(), 150000u);
    EXPECT_LE(frame.size(), devices::TavirDevice::kBufferSize * 3u);
    m_fake.send(frame);
    m_fake.send(streamKrt65Telegram(4).frame());
    ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() >= 2; }, 20s));
    const std::vector<Scan> streamed = m_recorder.messages<Scan>();
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].size(), 10000u);
    EXPECT_EQ(streamed[0].getScanNumber(), 3);
    EXPECT_EQ(streamed[1].getScanNumber(), 4);
    EXPECT_TRUE(device->callStop());
}

// A restart while the scanner streams: the reader of the old connection
// and the new init meet on the receive state (run under the thread checker).
TEST_F(KrtScanStreamTest, RestartWhileTheScannerStreams)
{
    const StreamModel model = streamModels().front();
    testsupport::addKrtAnswers(m_fake, model.persona);
    // As a scanner does: the stream runs while the connection subscribes,
    // at the scanner's highest rate (50 Hz). A faster stream than any scanner
    // sends would bury the answers to the unsubscription under scans that a
    // loaded machine decodes too slowly, and stop() would time out.
    m_fake.whileRegistered(testsupport::RequestMatch::byName("EN", "LMDscandata"), streamKrt65Telegram(1).frame(),
                           20ms);
    auto device = make(model, m_bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() >= 5; }, 10s));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        const std::size_t before = scanCount();
        ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() > before + 2; }, 10s));
    }
    EXPECT_TRUE(device->callStop());
}

} // namespace

namespace {

// The events that reach the bus from a started device.
struct StartCounts
{
    std::size_t scans = 0;
    std::size_t evalCases = 0;
    std::size_t objects = 0;
};

StartCounts startCounts(const testsupport::BusCapture& recorder)
{
    return {recorder.messages<Scan>().size(), recorder.messages<EvalCaseResults>().size(),
            recorder.messages<ObjectList>().size()};
}

} // namespace

// Each subscription's acknowledgement comes in one write with an event of
// its kind, while run() goes on with its start (and waits for the next
// acknowledgement): every one of them is published, once.
TEST_F(KrtScanStreamTest, EventsInTheWriteOfEachSubscriptionAcknowledgementArePublishedOnce)
{
    for (const StreamModel& model : startModels()) {
        SCOPED_TRACE(model.type);
        const std::string type = model.type;
        const bool fields = type == "KRT21" || type == "KRT65";
        const bool objects = type == "KRT21";
        testsupport::FakeScanner peer;
        const auto withEvent = [&peer](const std::string& event, const testsupport::Bytes& bytes) {
            peer.on(testsupport::RequestMatch::byPattern("^EN " + event + " 1"),
                    {testsupport::concat({peer.frame("EA " + event + " 1"), bytes})});
        };
        withEvent("LMDscandata", model.telegram(100).frame());
        withEvent("LFErec", peer.frame("SN LFErec 0"));
        testsupport::ObjectTelegramLayout objectTelegram;
        objectTelegram.objects.resize(1);
        withEvent("OTlist", objectTelegram.frame());
        testsupport::addKrtAnswers(peer, model.persona);
        std::map<std::string, std::string> entries = {{"PortNumber", std::to_string(peer.getPort())}};
        if (fields) {
            entries["FieldData"] = "true";
        }
        if (objects) {
            entries["ObjectData"] = "true";
        }
        auto device = make(model, m_bus, entries);
        m_recorder.clear();
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        // The identity's answer comes behind everything sent before it.
        ASSERT_TRUE(device->action_getScannerTypeAndVersion());
        const StartCounts counts = startCounts(m_recorder);
        EXPECT_EQ(counts.scans, 1u);
        EXPECT_EQ(counts.evalCases, fields ? 1u : 0u);
        EXPECT_EQ(counts.objects, objects ? 1u : 0u);
        EXPECT_TRUE(device->callStop());
        device->callShutdown();
    }
}

// A scanner that sends at 50 Hz while subscribed, started and stopped twenty
// times: every scan it sent is published, once.
TEST_F(KrtScanStreamTest, TwentyStartsOfAFiftyHertzScannerLoseNothingFromTheSubscriptionOn)
{
    for (const StreamModel& model : startModels()) {
        SCOPED_TRACE(model.type);
        testsupport::FakeScanner peer;
        const testsupport::Bytes frame = model.telegram(3).frame();
        peer.whileRegistered(testsupport::RequestMatch::byName("EN", "LMDscandata"), frame, 20ms);
        testsupport::addKrtAnswers(peer, model.persona);
        auto device = make(model, m_bus, {{"PortNumber", std::to_string(peer.getPort())}});
        m_recorder.clear();
        ASSERT_TRUE(device->callInit());
        testsupport::runAndStopRepeatedly(*device, 20, [&] { return scanCount(); });
        ASSERT_FALSE(HasFatalFailure());
        // The scanner stops sending when it gets the unsubscription, before
        // it acknowledges it: all it sent has been taken once stop returned.
        EXPECT_EQ(scanCount(), peer.countSent(frame));
        EXPECT_GE(scanCount(), 40u);
        device->callShutdown();
    }
}

// A stop whose unsubscription the scanner never acknowledges fails and leaves
// the device running: its scans are published, and so they are after the
// next run.
TEST_F(KrtScanStreamTest, AFailedStopLeavesTheDevicePublishingThroughTheNextRun)
{
    for (const StreamModel& model : startModels()) {
        SCOPED_TRACE(model.type);
        testsupport::FakeScanner peer;
        peer.ignore(testsupport::RequestMatch::byPattern("^EN LMDscandata 0"));
        testsupport::addKrtAnswers(peer, model.persona);
        auto device = make(model, m_bus, {{"PortNumber", std::to_string(peer.getPort())}});
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        device->setAnswerWait(300);
        EXPECT_FALSE(device->callStop());
        EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
        m_recorder.clear();
        peer.send(model.telegram(1).frame());
        ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() >= 1; }, 10s)) << "after the failed stop";
        EXPECT_TRUE(device->callRun());
        peer.send(model.telegram(2).frame());
        ASSERT_TRUE(testsupport::waitFor([&] { return scanCount() >= 2; }, 10s)) << "after the next run";
        EXPECT_EQ(scanCount(), 2u);
        device->callShutdown();
    }
}

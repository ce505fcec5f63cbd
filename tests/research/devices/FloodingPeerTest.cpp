// Peers that flood every event their family routes to the bus: nothing of
// them is published after a failed init, after a failed run or after a
// stop (but what the driver keeps subscribed after its stop), nor after a
// shutdown; while the device runs, they are.
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/PLT71.hpp"
#include "research/devices/TXW2.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "support/BusCapture.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakePltScanner.hpp"
#include "support/FakeScanner.hpp"
#include "support/KrtScripts.hpp"
#include "support/PollWait.hpp"
#include "support/ScanTelegramBuilder.hpp"
#include "support/TelegramBuilder.hpp"
#include "support/TxScannerScripts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::FakeScanner;
using testsupport::RequestMatch;
using namespace std::chrono_literals;

namespace {

using TavirPtr = std::unique_ptr<devices::TavirDevice, Device::Deleter>;

struct CommandFamily
{
    const char* type;
    // The answers of a scanner of the family (identity `type`).
    std::function<void(FakeScanner&, const std::string& type)> answers;
    const char* ownType;
};

void krtAnswers(FakeScanner& fake, const std::string& type)
{
    testsupport::KrtPersona persona;
    persona.type = type;
    if (type.rfind("KRT65", 0) == 0) {
        persona.version = "V2.10";
        persona.scanConfig = "9C4 1 9C4 FFFF3CB0 1C3A90";
    }
    testsupport::addKrtAnswers(fake, persona);
}

void vukAnswers(FakeScanner& fake, const std::string& type)
{
    testsupport::VukPersona persona;
    persona.type = type;
    testsupport::addVukAnswers(fake, persona);
}

// Every event kind the command-protocol base publishes: a scan and the
// evaluation-case results, then the temperature, which only updates state.
testsupport::Bytes everyEvent(const FakeScanner& fake)
{
    testsupport::ScanTelegramLayout layout;
    testsupport::ScanChannelLayout channel;
    channel.values = testsupport::scanValues(100, 1000);
    layout.channels16.push_back(channel);
    layout.events = std::vector<testsupport::ScanEventLayout>{};
    testsupport::Bytes bytes = layout.frame();
    for (const char* event : {"SN LFErec 0", "SN OPcurtmp +25"}) {
        const testsupport::Bytes more = fake.frame(event);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

class FloodingPeerTest : public ::testing::Test
{
protected:
    FloodingPeerTest() : m_context(m_bus, &m_state) {}

    TavirPtr make(const char* type)
    {
        return testsupport::makeDriver<devices::TavirDevice>(m_context, type, "flooded",
                                                             testsupport::loopbackPeerEntries("7", m_fake.getPort()));
    }

    // Floods the open connection and waits until the device's reader has
    // taken all of it: the answer to a request sent afterwards comes behind
    // the flood.
    void floodAndDrain(devices::TavirDevice& device, const testsupport::Bytes& flood)
    {
        m_fake.blast(flood, 500);
        ASSERT_TRUE(m_fake.waitBlastDone());
        ASSERT_TRUE(device.action_getScannerTypeAndVersion());
    }

    Serializer m_bus;
    SystemStateMutexed m_state;
    BasicDeviceContext m_context;
    FakeScanner m_fake;
    testsupport::BusCapture m_recorder{m_bus};
};

} // namespace

TEST_F(FloodingPeerTest, CommandProtocolScannersPublishOnlyWhileStarted)
{
    const CommandFamily families[] = {
        {"KRT21", krtAnswers, "KRT21"},
        {"KRT65", krtAnswers, "KRT651"},
        {"Opal", krtAnswers, "BRX4"},
        {"VUK8xx", vukAnswers, "VUK840"},
    };
    const testsupport::Bytes flood = everyEvent(m_fake);
    for (const CommandFamily& family : families) {
        SCOPED_TRACE(family.type);
        m_recorder.clear();

        // A failed init: a scanner of another family.
        m_fake.clearScript();
        family.answers(m_fake, "XYZ99");
        m_fake.blastEachConnection(flood, 500);
        {
            TavirPtr device = make(family.type);
            ASSERT_NE(device, nullptr);
            EXPECT_FALSE(device->callInit());
            EXPECT_EQ(m_recorder.size(), 0u) << "after a failed init";
            device->callShutdown();
        }

        // A failed run: the scanner never confirms the scan subscription.
        m_fake.clearScript();
        m_fake.ignore(RequestMatch::byName("EN", "LMDscandata"));
        family.answers(m_fake, family.ownType);
        {
            TavirPtr device = make(family.type);
            ASSERT_TRUE(device->callInit());
            device->setAnswerWait(1500);
            EXPECT_FALSE(device->callRun());
            if (device->isReaderWorking()) {
                floodAndDrain(*device, flood);
            }
            EXPECT_EQ(m_recorder.size(), 0u) << "after a failed run";
            device->callShutdown();
        }

        // Running, then stopped.
        m_fake.blastEachConnection({}, 0);
        m_fake.clearScript();
        family.answers(m_fake, family.ownType);
        {
            TavirPtr device = make(family.type);
            ASSERT_TRUE(device->callInit());
            ASSERT_TRUE(device->callRun());
            floodAndDrain(*device, flood);
            EXPECT_GT(m_recorder.messages<EvalCaseResults>().size(), 0u) << "published while running";
            EXPECT_TRUE(device->callStop());
            m_recorder.clear();
            floodAndDrain(*device, flood);
            EXPECT_EQ(m_recorder.size(), 0u) << "after the stop";
            device->callShutdown();
        }
    }
}

// The KRT21's object list and the KRT65's evaluation-case results stay
// subscribed after a stop: they, and nothing else, are published then; the
// shutdown ends them too.
TEST_F(FloodingPeerTest, AfterAStopOnlyWhatStaysSubscribedIsPublished)
{
    testsupport::ObjectTelegramLayout objects;
    objects.objects.resize(2);
    const testsupport::Bytes flood = testsupport::concat({everyEvent(m_fake), objects.frame()});
    struct Kept
    {
        const char* type;
        const char* ownType;
        const char* setting;
        DataType kept;
    };
    const Kept cases[] = {{"KRT21", "KRT21", "ObjectData", DataTypeObjectList},
                          {"KRT65", "KRT651", "FieldData", DataTypeEvalCaseResults}};
    for (const Kept& c : cases) {
        SCOPED_TRACE(c.type);
        m_fake.clearScript();
        krtAnswers(m_fake, c.ownType);
        auto device = testsupport::makeDriver<devices::TavirDevice>(
            m_context, c.type, "kept", testsupport::loopbackPeerEntries("7", m_fake.getPort()), {{c.setting, "true"}});
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(device->callStop());
        m_recorder.clear();
        floodAndDrain(*device, flood);
        std::size_t kept = 0;
        for (const testsupport::BusCapture::Record& record : m_recorder.records()) {
            EXPECT_EQ(record.type, c.kept) << "published after the stop: type " << record.type;
            kept += record.type == c.kept ? 1 : 0;
        }
        EXPECT_EQ(kept, 500u) << "every kept event of the flood";
        m_recorder.clear();
        m_fake.blast(flood, 500);
        device->callShutdown();
        EXPECT_FALSE(device->isReaderWorking());
        const std::size_t atShutdown = m_recorder.size();
        EXPECT_TRUE(m_fake.waitForDisconnect(m_fake.getDisconnectCount() + (m_fake.isConnected() ? 1 : 0)));
        EXPECT_EQ(m_recorder.size(), atShutdown) << "after the shutdown";
    }
}

namespace {

// What a flooded device publishes within a second after its peer's flood
// has been sent: for peers whose connection offers no request to wait
// behind.
bool publishesWithinASecond(const testsupport::BusCapture& recorder)
{
    return testsupport::waitFor([&] { return recorder.size() > 0; }, 1s);
}

testsupport::Bytes concatenated(const std::vector<testsupport::Bytes>& parts)
{
    testsupport::Bytes all;
    for (const testsupport::Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Initialises and runs `device`, floods it until `everyKind` has been
// published, stops it and floods it again: nothing more is published.
void expectPublishedUntilTheStop(Device& device, FakeScanner& peer, const testsupport::Bytes& flood,
                                 testsupport::BusCapture& recorder, const std::function<bool()>& everyKind)
{
    ASSERT_TRUE(device.callInit());
    ASSERT_TRUE(device.callRun());
    peer.blast(flood, 100);
    EXPECT_TRUE(testsupport::waitFor(everyKind)) << "every kind is published while running";
    ASSERT_TRUE(peer.waitBlastDone());
    EXPECT_TRUE(device.callStop());
    recorder.clear();
    peer.blast(flood, 500);
    EXPECT_TRUE(peer.waitBlastDone());
    EXPECT_FALSE(publishesWithinASecond(recorder)) << "after the stop";
    device.callShutdown();
}

} // namespace

// Scans (each with its sensor state) and evaluation-case results.
TEST_F(FloodingPeerTest, TheTxW2PublishesOnlyWhileStarted)
{
    FakeScanner peer(testsupport::MaVoEncoding::B);
    testsupport::Txw2ScanLayout scan;
    testsupport::Txw2ChannelLayout distances;
    distances.values = testsupport::txValues(100, 1000, 3);
    scan.channels.push_back(distances);
    const testsupport::Bytes flood = concatenated(
        {testsupport::txw2ScanEvent(scan), testsupport::txw2EvalResultEvent({testsupport::EvalResultLayout{}})});
    const auto make = [&] {
        testsupport::DriverEntries entries = testsupport::loopbackPeerEntries("8", peer.getPort());
        entries["FieldData"] = "true";
        return testsupport::makeDriver<devices::TXW2>(m_context, "TXW2", "front", entries);
    };

    // A failed init: the identity is refused.
    peer.on(RequestMatch::byIndex("RI", 0), {testsupport::TelegramBuilder("FA").u16(5).mavoB()});
    peer.blastEachConnection(flood, 500);
    {
        auto txw2 = make();
        EXPECT_FALSE(txw2->callInit());
        EXPECT_TRUE(peer.waitBlastDone());
        EXPECT_FALSE(publishesWithinASecond(m_recorder)) << "after a failed init";
        txw2->callShutdown();
    }

    // A failed run: the scan subscription is refused.
    peer.clearScript();
    peer.on(RequestMatch::byIndex("EI", 64), {testsupport::TelegramBuilder("FA").u16(5).mavoB()});
    testsupport::addTxw2Answers(peer);
    {
        auto txw2 = make();
        ASSERT_TRUE(txw2->callInit());
        EXPECT_FALSE(txw2->callRun());
        EXPECT_FALSE(publishesWithinASecond(m_recorder)) << "after a failed run";
        txw2->callShutdown();
    }

    // Running, then stopped.
    peer.blastEachConnection({}, 0);
    peer.clearScript();
    testsupport::addTxw2Answers(peer);
    auto txw2 = make();
    expectPublishedUntilTheStop(*txw2, peer, flood, m_recorder, [&] {
        return !m_recorder.messages<Scan>().empty() && !m_recorder.messages<SensorStateInfo>().empty() &&
               !m_recorder.messages<EvalCaseResults>().empty();
    });
}

// Scans, landmarks with the pose (an object, or a vehicle state for the
// PLT76_Tessera) and the inertial samples with the temperature.
TEST_F(FloodingPeerTest, TheNavigationScannersPublishOnlyWhileStarted)
{
    testsupport::PltScanLayout scan;
    scan.distances = testsupport::pltDistances(200, 1000);
    scan.timestamp = 1000;
    testsupport::PltLandmarkLayout landmark;
    const std::vector<testsupport::PltInertialSample> samples = {{1, 2, 3, 10}, {1, 2, 3, 20}, {1, 2, 3, 30}};
    const testsupport::Bytes flood = concatenated(
        {m_fake.frame(testsupport::pltNlmdEvent("NLMDData", testsupport::PltPoseLayout{},
                                                std::vector<testsupport::PltLandmarkLayout>{landmark}, scan)),
         m_fake.frame(testsupport::pltGsengEvent(25, samples, samples))});
    for (const char* type : {"PLT71", "PLT76_Tessera"}) {
        SCOPED_TRACE(type);
        m_recorder.clear();
        const auto make = [&] {
            return testsupport::makeDriver<devices::PLT71>(
                m_context, type, "nav", testsupport::loopbackPeerEntries("3", m_fake.getPort(), "TavirPortNumber"));
        };

        // A failed init: the login is refused; the connection stays open.
        m_fake.clearScript();
        testsupport::PltPersona refused;
        refused.type = type;
        refused.loginStatus = "0";
        testsupport::addPltAnswers(m_fake, refused);
        m_fake.blastEachConnection(flood, 500);
        {
            auto device = make();
            EXPECT_FALSE(device->callInit());
            EXPECT_TRUE(m_fake.waitBlastDone());
            EXPECT_FALSE(publishesWithinASecond(m_recorder)) << "after a failed init";
            device->callShutdown();
        }

        // A failed run: the scan subscription is refused.
        m_fake.clearScript();
        m_fake.on(RequestMatch::byName("EN", "NLMDData"), {m_fake.frame("FA 5")});
        testsupport::PltPersona persona;
        persona.type = type;
        testsupport::addPltAnswers(m_fake, persona);
        {
            auto device = make();
            ASSERT_TRUE(device->callInit());
            EXPECT_FALSE(device->callRun());
            m_fake.blast(flood, 500);
            EXPECT_TRUE(m_fake.waitBlastDone());
            EXPECT_FALSE(publishesWithinASecond(m_recorder)) << "after a failed run";
            device->callShutdown();
        }

        // Running, then stopped.
        m_fake.blastEachConnection({}, 0);
        m_fake.clearScript();
        testsupport::addPltAnswers(m_fake, persona);
        auto device = make();
        expectPublishedUntilTheStop(*device, m_fake, flood, m_recorder, [&] {
            return !m_recorder.messages<Scan>().empty() && !m_recorder.messages<ObjectList>().empty() &&
                   !m_recorder.messages<MeasurementList>().empty();
        });
    }
}

// Peers that flood every event their family routes to the bus: nothing of
// them is published after a failed init, after a failed run or after a
// stop; while the device runs, they are.
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "support/BusCapture.hpp"
#include "support/DriverFixtures.hpp"
#include "support/FakeScanner.hpp"
#include "support/KrtScripts.hpp"
#include "support/PollWait.hpp"
#include "support/ScanTelegramBuilder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::FakeScanner;
using testsupport::RequestMatch;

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

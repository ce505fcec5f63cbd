// Two managers on loopback: one serves the command protocol and runs a dummy
// device, the other runs a remote manager device against it.
#include "research/devices/ECU.hpp"

#include "research/device/ConfigManager.hpp"
#include "research/device/Manager.hpp"
#include "research/device/VardResearchAcceptor.hpp"

#include "support/PollWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

using namespace vard::research;
using devices::ECU;
using testsupport::waitFor;

namespace {

// It differs from kEcuId on purpose: a scan passed on without being relabelled would show up as 5
// in the local set, where only 119 is expected.
constexpr UINT8 kDummyId = 5;
constexpr UINT8 kEcuId = 119;
const std::string kDummy = "DummyDevice \"dummy\"";

// The device identifiers under which scans reach a bus, and their number.
class ScanCounter
{
public:
    explicit ScanCounter(Serializer& bus)
    {
        // The handler keeps a pointer to this counter, so the counter has to stay in place for as
        // long as the bus can deliver to it.
        bus.registerMessageHandler(
            [this](const Serializable&, UINT8 deviceId) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ids.insert(deviceId);
                ++m_count;
                return true;
            },
            DataTypeFilter::single(DataTypeScanPointList), "scan counter");
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    std::set<UINT8> ids() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }

private:
    mutable std::mutex m_mutex;
    std::set<UINT8> m_ids;
    int m_count = 0;
};

class EcuManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The serving side comes up first because the local device's block needs its port. Port 0
        // lets the operating system pick a free one, which getLocalPort() then reads back.
        remote = std::make_unique<Manager>(0);
        ASSERT_TRUE(remote->getCommandServer().openAcceptor(0));
        port = remote->getCommandServer().getLocalPort();
        startRemote();

        ConfigValues block("ECU", "remote");
        block["DeviceID"] = std::to_string(kEcuId);
        block["IPAddress"] = "127.0.0.1:" + std::to_string(port);
        block["WithAutomaticRestart"] = "true";
        AllConfigValues blocks;
        blocks.insert(block);
        ASSERT_TRUE(local.initSystem(blocks, false));
        // Nothing removes devices of this manager before TearDown.
        local.withFirst<ECU>([this](ECU& device) { ecu = &device; });
        ASSERT_NE(ecu, nullptr);
        // The sleep time is shortened before the devices run, so that the reconnection test does
        // not wait for a long watchdog period.
        ecu->setSleepTimeMilliseconds(50);
        ASSERT_TRUE(local.runDevices());
    }

    // The buses' recorders go before the managers: no device may publish then.
    void TearDown() override
    {
        // The local side goes first. With automatic restart on, destroying the remote manager
        // first would look like a lost connection and set off a reconnection.
        local.shutdownSystem();
        remote.reset();
    }

    void startRemote()
    {
        ConfigValues dummy("DummyDevice", "dummy");
        dummy["DeviceID"] = std::to_string(kDummyId);
        AllConfigValues blocks;
        blocks.insert(dummy);
        ASSERT_TRUE(remote->initSystem(blocks, false));
        // Registered between init and run, so that scans count from the first one on. After a
        // restart this assignment replaces the counter of the old manager, whose bus is already
        // gone by then.
        remoteScans = std::make_unique<ScanCounter>(remote->getSerializer());
        ASSERT_TRUE(remote->runDevices());
    }

    bool scansArrive(int more)
    {
        // Counts from the moment of the call, not from the start of the test: with 3 scans seen
        // and more = 2, the wait ends at 5.
        const int start = localScans.count();
        return waitFor([&] { return localScans.count() >= start + more; });
    }

    Manager local{0};
    // Needs the bus of local, so it must stay declared after it.
    ScanCounter localScans{local.getSerializer()};
    std::unique_ptr<ScanCounter> remoteScans;
    // Held by pointer so that a test can destroy the serving side and put another in its place.
    // Declared after remoteScans, it is also destroyed before it.
    std::unique_ptr<Manager> remote;
    UINT16 port = 0;
    ECU* ecu = nullptr;
};

TEST_F(EcuManagerTest, RemoteDataAppearLocallyUnderTheDevicesIdentifier)
{
    ASSERT_TRUE(scansArrive(2));
    EXPECT_EQ(localScans.ids(), std::set<UINT8>{kEcuId});
    EXPECT_EQ(remoteScans->ids(), std::set<UINT8>{kDummyId});
    EXPECT_EQ(local.getSystemState()->get(SystemState::ECU), SystemState::RUNNING);
}

TEST_F(EcuManagerTest, ConfigurationChangeThroughTheDeviceReachesTheRemoteManager)
{
    const AllConfigValues before = ecu->getAllValues();
    ASSERT_EQ(before.count(kDummy), 1u);
    EXPECT_EQ(before.at(kDummy).at("SendObjects"), "true");
    EXPECT_EQ(ecu->getAllInfos().count(kDummy), 1u);

    ConfigValues change("DummyDevice", "dummy");
    change["SendObjects"] = "false";
    ASSERT_TRUE(ecu->setValues(kDummy, change, false));
    // Read from the remote manager itself and not through the device, which shows that the change
    // really arrived there.
    EXPECT_EQ(remote->getConfigManager().getAllValues().at(kDummy).at("SendObjects"), "false");
    // The remote file configuration holds its devices among the system blocks.
    const AllConfigValues system = ecu->getFileConfigValues().getSystemValues();
    ASSERT_EQ(system.count(kDummy), 1u);
    EXPECT_EQ(system.at(kDummy).at("SendObjects"), "false");
}

TEST_F(EcuManagerTest, RemoteDevicesAreStoppedAndRunThroughTheDevice)
{
    ASSERT_TRUE(ecu->stopDevices());
    // The dummy is the remote manager's sole configured device, so the first one found is the one
    // meant. With no device at all the result stays false.
    const auto remoteRunning = [this] {
        bool running = false;
        remote->withFirst<Device>([&running](Device& device) { running = device.isRunning(); });
        return running;
    };
    EXPECT_FALSE(remoteRunning());
    ASSERT_TRUE(ecu->runDevices());
    EXPECT_TRUE(remoteRunning());
}

TEST_F(EcuManagerTest, StoppedDeviceStaysStoppedAndDropsData)
{
    ASSERT_TRUE(scansArrive(1));
    ASSERT_TRUE(local.stopDevices());
    EXPECT_FALSE(ecu->isRunning());
    // Automatic restart is configured here, yet a deliberate stop must not count as a failure to
    // repair.
    EXPECT_FALSE(ecu->isRestartRequested());
    // A command round trip passes the scans queued before its reply.
    bool ok = false;
    ecu->getConfigValues(&ok);
    ASSERT_TRUE(ok);
    const int stoppedAt = localScans.count();
    // The second round trip gives any scan still being forwarded the chance to arrive before the
    // counts are compared.
    ecu->getConfigValues(&ok);
    EXPECT_EQ(localScans.count(), stoppedAt);
    EXPECT_FALSE(ecu->isRunning());
}

TEST_F(EcuManagerTest, LostServingSideIsReconnectedByTheWatchdog)
{
    ASSERT_TRUE(scansArrive(1));
    remote.reset();
    // The loss must be noticed before the new manager starts; otherwise the later wait for a
    // connection could be met by the old one.
    ASSERT_TRUE(waitFor([&] { return !ecu->isConnected(); }));

    // The device keeps the address from its block, so the new manager has to serve on the same
    // port.
    remote = std::make_unique<Manager>(port);
    startRemote();
    ASSERT_TRUE(waitFor([&] { return ecu->isConnected() && ecu->isRunning(); }));
    ASSERT_TRUE(scansArrive(2));
    // The set is never cleared, so this covers the scans from before and after the reconnection.
    EXPECT_EQ(localScans.ids(), std::set<UINT8>{kEcuId});
    EXPECT_EQ(local.getSystemState()->get(SystemState::ECU), SystemState::RUNNING);
}

} // namespace

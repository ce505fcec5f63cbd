// A manager built from a configuration text with two dummy devices, through
// the real device factory: it runs them, their data arrive on its bus at the
// configured rate, and stopping and removing them ends the data.
#include "research/device/Manager.hpp"

#include "research/devices/DummyDevice.hpp"

#include "support/PollWait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>

using namespace vard::research;
using Clock = std::chrono::steady_clock;

namespace {

// Scans per device identifier, with the time of the first and the last.
class ScanCounter
{
public:
    bool onMessage(const Serializable&, UINT8 deviceId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& e = m_entries[deviceId];
        const auto now = Clock::now();
        if (e.count++ == 0) {
            e.first = now;
        }
        e.last = now;
        return true;
    }
    int count(UINT8 id) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(id);
        return it == m_entries.end() ? 0 : it->second.count;
    }
    // Scans per second between the first and the last.
    double rate(UINT8 id) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Entry& e = m_entries.at(id);
        const double seconds = std::chrono::duration<double>(e.last - e.first).count();
        return seconds > 0 ? (e.count - 1) / seconds : 0.0;
    }
    std::size_t devices() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

private:
    struct Entry
    {
        int count = 0;
        Clock::time_point first;
        Clock::time_point last;
    };
    mutable std::mutex m_mutex;
    std::map<UINT8, Entry> m_entries;
};

const char* kConfig = "BEGIN DummyDevice \"front\"\n"
                      "  DeviceID = 21\n"
                      "  ScanFrequency = 50 Hz\n"
                      "END\n"
                      "\n"
                      "BEGIN DummyDevice \"rear\"\n"
                      "  DeviceID = 22\n"
                      "  ScanFrequency = 25 Hz\n"
                      "  SendObjects = false\n"
                      "END\n";

} // namespace

TEST(ManagerDummyTest, RunsTwoDummyDevicesFromATextAndPublishesTheirScans)
{
    Manager manager(0);
    ScanCounter scans;
    auto handle = manager.registerMessageHandler(
        [&scans](const Serializable& msg, UINT8 id) { return scans.onMessage(msg, id); },
        DataTypeFilter::single(DataTypeScanPointList), "scans");
    ASSERT_TRUE(handle.isValid());

    std::istringstream text(kConfig);
    ASSERT_TRUE(manager.initSystem(text, false));
    const auto present = [&manager](const std::string& name) {
        return manager.withDevice<devices::DummyDevice>(name, [](devices::DummyDevice&) {});
    };
    ASSERT_TRUE(present("front"));
    ASSERT_TRUE(present("rear"));
    EXPECT_EQ(scans.devices(), 0u) << "nothing before run";

    ASSERT_TRUE(manager.runDevices());
    ASSERT_TRUE(testsupport::waitFor([&] { return scans.count(21) >= 16 && scans.count(22) >= 8; },
                                     std::chrono::seconds(5)));
    // Generous bounds: the machine may be busy.
    EXPECT_GT(scans.rate(21), 25.0);
    EXPECT_LT(scans.rate(21), 75.0);
    EXPECT_GT(scans.rate(22), 12.0);
    EXPECT_LT(scans.rate(22), 38.0);
    EXPECT_EQ(scans.devices(), 2u);

    ASSERT_TRUE(manager.stopDevices());
    const int frontAfterStop = scans.count(21);
    // Run again and remove one: its data end, the other's go on.
    ASSERT_TRUE(manager.runDevices());
    ASSERT_TRUE(testsupport::waitFor([&] { return scans.count(21) > frontAfterStop + 2; }));
    ASSERT_TRUE(manager.stopAndRemoveDevice(21));
    EXPECT_FALSE(present("front"));
    const int frontAfterRemove = scans.count(21);
    const int rear = scans.count(22);
    ASSERT_TRUE(testsupport::waitFor([&] { return scans.count(22) > rear + 3; }));
    EXPECT_EQ(scans.count(21), frontAfterRemove);

    manager.shutdownSystem();
    EXPECT_FALSE(present("rear"));
    manager.getSerializer().unregisterMessageHandler(handle);
}

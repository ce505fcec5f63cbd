#include "research/SystemStateGenerator.hpp"

#include "research/Serializer.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace vard::research;
using testsupport::streamBody;
using testsupport::toHex;

namespace {

using Clock = std::chrono::steady_clock;

// A device manager as the generator sees it: a list under a non-recursive
// lock (null entries and dead devices are what the manager leaves out), and
// a bus.
class FakeManager : public DeviceInfoSource
{
public:
    void appendDeviceInfos(DeviceInfoList& list) const override
    {
        std::lock_guard<std::mutex> lock(listMutex);
        for (const std::optional<DeviceInfo>& device : devices) {
            if (device) {
                list.push_back(*device);
            }
        }
    }
    Serializer& getSerializer() override { return bus; }

    mutable std::mutex listMutex;
    std::vector<std::optional<DeviceInfo>> devices;
    Serializer bus;
};

// Collects the lists published on a bus with the time each arrived.
class ListCollector
{
public:
    explicit ListCollector(Serializer& bus, std::function<void()> alsoDo = {}) : m_alsoDo(std::move(alsoDo))
    {
        DataTypeFilter filter;
        filter.add(DataTypeSystemState2);
        bus.registerMessageHandler(
            [this](const Serializable& msg, UINT8 deviceId) {
                if (m_alsoDo) {
                    m_alsoDo();
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lists.push_back(dynamic_cast<const DeviceInfoList&>(msg));
                m_deviceIds.push_back(deviceId);
                m_times.push_back(Clock::now());
                m_arrived.notify_all();
                return true;
            },
            filter, "ListCollector");
    }
    // Waits (generously) until n lists have arrived.
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_lists.size() >= n; });
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lists.size();
    }
    std::vector<DeviceInfoList> lists() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lists;
    }
    std::vector<UINT8> deviceIds() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deviceIds;
    }
    std::vector<Clock::time_point> times() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }

private:
    std::function<void()> m_alsoDo;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<DeviceInfoList> m_lists;
    std::vector<UINT8> m_deviceIds;
    std::vector<Clock::time_point> m_times;
};

TEST(SystemStateGeneratorTest, EmptyManagerPublishesAtOnceAndStopsDuringTheWait)
{
    FakeManager manager;
    ListCollector collector(manager.bus);
    Clock::time_point stopped;
    {
        SystemStateGenerator generator(&manager);
        EXPECT_EQ(generator.getPeriodMilliseconds(), 1000u);
        ASSERT_TRUE(collector.waitFor(1));
        stopped = Clock::now();
    }
    // The destructor ended the one-second wait at once, without a cycle.
    EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(500));
    ASSERT_EQ(collector.count(), 1u);
    EXPECT_EQ(toHex(streamBody(collector.lists()[0])), "00 00");
    EXPECT_EQ(collector.deviceIds()[0], 0);
}

TEST(SystemStateGeneratorTest, PublishesTheLivingDevicesOncePerPeriod)
{
    constexpr UINT32 kPeriodMs = 40;
    FakeManager manager;
    const DeviceInfo a(3, "KRT21", "front", "1.0", "S1", DeviceInfo::DEVICE_RUNNING, 0xFFFF);
    const DeviceInfo b(4, "GPS", "gps", "", "", DeviceInfo::DEVICE_INITIALIZED, 0xFFFF);
    manager.devices = {a, std::nullopt, b};
    ListCollector collector(manager.bus);
    {
        SystemStateGenerator generator(&manager, kPeriodMs);
        ASSERT_TRUE(collector.waitFor(3));
    }
    const std::vector<DeviceInfoList> lists = collector.lists();
    const std::vector<Clock::time_point> times = collector.times();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lists[i].size(), 2u);
        EXPECT_EQ(lists[i][0], a);
        EXPECT_EQ(lists[i][1], b);
        if (i > 0) {
            // A whole period lies between the end of one cycle and the next.
            EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(kPeriodMs - 1));
        }
    }
}

// The list is published after the device-list lock is released: a handler
// that takes the lock itself does not block the generator.
TEST(SystemStateGeneratorTest, HandlersMayTakeTheDeviceListLock)
{
    FakeManager manager;
    manager.devices = {DeviceInfo()};
    ListCollector collector(manager.bus, [&] { std::lock_guard<std::mutex> lock(manager.listMutex); });
    SystemStateGenerator generator(&manager, 10);
    EXPECT_TRUE(collector.waitFor(2));
}

TEST(SystemStateGeneratorTest, NeedsAManager)
{
    EXPECT_THROW(SystemStateGenerator(nullptr), std::invalid_argument);
}

} // namespace

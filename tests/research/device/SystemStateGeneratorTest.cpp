#include "research/device/SystemStateGenerator.hpp"

#include "research/messages/Serializer.hpp"

#include "support/BusCapture.hpp"
#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace vard::research;
using testsupport::BusCapture;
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

// The lists published on a bus, stamped on the monotonic clock: the period
// check must not see the wall clock being set.
class ListCollector : public BusCapture
{
public:
    explicit ListCollector(Serializer& bus) : BusCapture(bus, DataTypeFilter::single(DataTypeSystemState2), steadyNow)
    {
    }

private:
    static ptime steadyNow()
    {
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
        return ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::microseconds(since.count());
    }
};

TEST(SystemStateGeneratorTest, EmptyManagerPublishesAtOnceAndStopsDuringTheWait)
{
    FakeManager manager;
    ListCollector collector(manager.bus);
    Clock::time_point stopped;
    {
        SystemStateGenerator generator(&manager);
        EXPECT_EQ(generator.getPeriodMilliseconds(), 1000u);
        ASSERT_TRUE(collector.waitForCount(1));
        stopped = Clock::now();
    }
    // The destructor ended the one-second wait at once, without a cycle.
    EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(500));
    ASSERT_EQ(collector.size(), 1u);
    EXPECT_EQ(toHex(streamBody(collector.messages<DeviceInfoList>()[0])), "00 00");
    EXPECT_EQ(collector.records()[0].deviceId, 0);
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
        ASSERT_TRUE(collector.waitForCount(3));
    }
    const std::vector<DeviceInfoList> lists = collector.messages<DeviceInfoList>();
    const std::vector<BusCapture::Record> records = collector.records();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lists[i].size(), 2u);
        EXPECT_EQ(lists[i][0], a);
        EXPECT_EQ(lists[i][1], b);
        if (i > 0) {
            // A whole period lies between the end of one cycle and the next.
            EXPECT_GE(records[i].arrival - records[i - 1].arrival, boost::posix_time::milliseconds(kPeriodMs - 1));
        }
    }
}

// The list is published after the device-list lock is released: a handler
// that takes the lock itself does not block the generator.
TEST(SystemStateGeneratorTest, HandlersMayTakeTheDeviceListLock)
{
    FakeManager manager;
    manager.devices = {DeviceInfo()};
    ListCollector collector(manager.bus);
    collector.onMessage = [&](const Serializable&, UINT8) { std::lock_guard<std::mutex> lock(manager.listMutex); };
    SystemStateGenerator generator(&manager, 10);
    EXPECT_TRUE(collector.waitForCount(2));
}

TEST(SystemStateGeneratorTest, NeedsAManager)
{
    EXPECT_THROW(SystemStateGenerator(nullptr), std::invalid_argument);
}

} // namespace

#include "research/device/DevicePublisher.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/messages/Serializer.hpp"
#include "support/BusCapture.hpp"
#include "support/FakeDevice.hpp"
#include "support/PollWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace vard::research;

// The device base drives the gate by the status, and by a failed start, a
// stop and a shutdown.
TEST(DevicePublisherTest, TheDeviceStatusOpensAndClosesTheGate)
{
    Serializer bus;
    testsupport::BusCapture recorder(bus);
    ConfigValues block("FakeDevice", "a");
    block["DeviceID"] = "3";
    block["WithAutomaticRestart"] = "false";
    testsupport::FakeDevice::Ptr device = testsupport::FakeDevice::create("a", bus, block);
    const LogMsg message("hello", TLNote);
    struct Step
    {
        const char* name;
        std::function<void()> action;
        bool open;
    };
    const Step steps[] = {
        {"constructed", [] {}, false},
        {"running", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_RUNNING); }, true},
        {"initialised", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED); }, false},
        {"opened by the driver", [&] { device->startPublishing(); }, true},
        {"connected", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_CONNECTED); }, false},
        {"running again", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_RUNNING); }, true},
        {"stopped", [&] { device->callStop(); }, false},
        {"running once more", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_RUNNING); }, true},
        {"shut down", [&] { device->callShutdown(); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        recorder.clear();
        device->getSerializer().notifyMessageHandlers(message, 3);
        EXPECT_EQ(device->isPublishing(), step.open);
        EXPECT_EQ(recorder.size(), step.open ? 1u : 0u);
    }
}

// A close waits for a publication under way on another thread (not for one
// of its own thread), at most its bound; a batch admitted before the close
// is published whole, one refused stays refused when the gate opens again.
TEST(DevicePublisherTest, AStopWaitsForPublicationsUnderWayAndBatchesAreWhole)
{
    Serializer bus;
    DevicePublisher publisher(bus);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> seen{0};
    std::atomic<bool> closeFromHandler{false};
    bus.registerMessageHandler(
        [&](const Serializable&, UINT8 id) {
            ++seen;
            if (id == 1) {
                entered.set_value();
                released.wait();
            }
            if (closeFromHandler.load()) {
                // Its own publication is not waited for.
                EXPECT_TRUE(publisher.stopPublishing(std::chrono::milliseconds(50)));
            }
            return true;
        },
        DataTypeFilter::allTypes());
    const LogMsg message("m", TLNote);
    publisher.startPublishing();
    std::thread slow([&] { publisher.notifyMessageHandlers(message, 1); });
    entered.get_future().wait();
    EXPECT_FALSE(publisher.stopPublishing(std::chrono::milliseconds(20))) << "bounded";
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        publisher.stopPublishing();
        stopped.store(true);
    });
    EXPECT_FALSE(testsupport::waitFor([&] { return stopped.load(); }, std::chrono::milliseconds(100)));
    release.set_value();
    slow.join();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(publisher.publish(message, 2));

    publisher.startPublishing();
    closeFromHandler.store(true);
    EXPECT_TRUE(publisher.publish(message, 2));
    closeFromHandler.store(false);
    EXPECT_FALSE(publisher.isPublishing());

    seen.store(0);
    publisher.startPublishing();
    std::thread closer;
    std::atomic<bool> closed{false};
    {
        const DevicePublisher::Batch batch(publisher);
        EXPECT_TRUE(batch.isAdmitted());
        publisher.notifyMessageHandlers(message, 2);
        closer = std::thread([&] {
            publisher.stopPublishing();
            closed.store(true);
        });
        EXPECT_TRUE(testsupport::waitFor([&] { return !publisher.isPublishing(); }));
        publisher.notifyMessageHandlers(message, 2); // part of the admitted batch
        EXPECT_FALSE(closed.load()) << "the close waits for the batch";
    }
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(seen.load(), 2);
    {
        const DevicePublisher::Batch batch(publisher);
        EXPECT_FALSE(batch.isAdmitted());
        publisher.startPublishing();
        EXPECT_FALSE(publisher.publish(message, 2)) << "part of a refused batch";
    }
    EXPECT_TRUE(publisher.publish(message, 2));
}

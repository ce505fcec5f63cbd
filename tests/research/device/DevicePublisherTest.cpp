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

namespace {

// A device whose steps succeed or fail as the test says; a failed stop
// leaves it running (as the drivers' state tables have it), and it may keep
// sending after a stop or after a failed run.
class GateDevice : public Device
{
public:
    using Ptr = std::unique_ptr<GateDevice, Device::Deleter>;

    static Ptr create(Serializer& bus)
    {
        ConfigValues block("FakeDevice", "gate");
        block["DeviceID"] = "3";
        return Ptr(new GateDevice(bus, block));
    }

    bool initOk = true;
    bool runOk = true;
    bool stopOk = true;
    bool keepsAfterStop = false;
    bool keepsAfterFailedRun = false;

    using Device::setPublishingByDriver;

    bool init() override
    {
        setDeviceStatus(initOk ? DeviceInfo::DEVICE_INITIALIZED : DeviceInfo::DEVICE_NOT_INITIALIZED);
        return initOk;
    }
    bool run() override
    {
        if (runOk) {
            setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
        }
        return runOk;
    }
    bool stop() override
    {
        if (stopOk) {
            setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        }
        return stopOk;
    }
    void shutdown() override { setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED); }

protected:
    GateDevice(Serializer& bus, const ConfigValues& block) : Device("FakeDevice", "gate", bus)
    {
        fillValuesValidateOrExcept(block);
    }
    ~GateDevice() override = default;
    bool keepsPublishingAfterStop() const override { return keepsAfterStop; }
    bool keepsPublishingAfterFailedRun() const override { return keepsAfterFailedRun; }
};

} // namespace

// The device base opens the gate when a run begins and closes it after a
// failed init or run and at a shutdown; a stop closes it unless the device
// keeps sending, and a stop that failed while the device runs leaves it
// open. The status alone moves nothing.
TEST(DevicePublisherTest, TheStepsOfTheDeviceMoveTheGateAndItsStatusDoesNot)
{
    Serializer bus;
    testsupport::BusCapture recorder(bus);
    GateDevice::Ptr device = GateDevice::create(bus);
    const LogMsg message("hello", TLNote);
    struct Step
    {
        const char* name;
        std::function<void()> action;
        bool open;
    };
    bool openDuringRun = false;
    const Step steps[] = {
        {"constructed", [] {}, false},
        {"status running", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_RUNNING); }, false},
        {"initialised", [&] { EXPECT_TRUE(device->callInit()); }, false},
        {"a failed run", [&] { device->runOk = false; EXPECT_FALSE(device->callRun()); }, false},
        {"a run", [&] { device->runOk = true; EXPECT_TRUE(device->callRun()); }, true},
        {"status connected", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_CONNECTED); }, true},
        {"status running", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_RUNNING); }, true},
        {"a stop", [&] { EXPECT_TRUE(device->callStop()); }, false},
        {"status running after the stop", [&] { device->setDeviceStatus(DeviceInfo::DEVICE_RUNNING); }, false},
        {"a run again", [&] { EXPECT_TRUE(device->callRun()); }, true},
        {"a stop that failed while running", [&] { device->stopOk = false; EXPECT_FALSE(device->callStop()); }, true},
        {"the duplicate run after it", [&] { EXPECT_TRUE(device->callRun()); }, true},
        {"a stop of a device that sends on", [&] {
             device->stopOk = true;
             device->keepsAfterStop = true;
             EXPECT_TRUE(device->callStop());
         }, true},
        {"a failed run of a device that measures all the same", [&] {
             device->runOk = false;
             device->keepsAfterFailedRun = true;
             EXPECT_FALSE(device->callRun());
         }, true},
        {"a failed init", [&] { device->initOk = false; EXPECT_FALSE(device->callInit()); }, false},
        {"a run over the failed init's connection", [&] {
             device->runOk = true;
             EXPECT_TRUE(device->callRun());
             openDuringRun = device->isPublishing();
         }, true},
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
    EXPECT_TRUE(openDuringRun);
}

// The gate opens before run() begins: what the device publishes from inside
// its run (from its subscription on) is published.
TEST(DevicePublisherTest, WhatARunPublishesBeforeItReturnsIsPublished)
{
    class PublishingRun : public GateDevice
    {
    public:
        explicit PublishingRun(Serializer& bus) : GateDevice(bus, block()) {}
        static ConfigValues block()
        {
            ConfigValues b("FakeDevice", "gate");
            b["DeviceID"] = "3";
            return b;
        }
        bool run() override
        {
            getSerializer().notifyMessageHandlers(LogMsg("during the run", TLNote), 3);
            return GateDevice::run();
        }
        ~PublishingRun() override = default;
    };
    Serializer bus;
    testsupport::BusCapture recorder(bus);
    std::unique_ptr<PublishingRun, Device::Deleter> device(new PublishingRun(bus));
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    EXPECT_EQ(recorder.size(), 1u);
    device->runOk = false;
    ASSERT_TRUE(device->callStop());
    recorder.clear();
    EXPECT_FALSE(device->callRun());
    // Published while the run was under way; closed once it failed.
    EXPECT_EQ(recorder.size(), 1u);
    EXPECT_FALSE(device->isPublishing());
}

// A driver that publishes by itself (from init on) decides on its gate: the
// base's steps leave it alone.
TEST(DevicePublisherTest, ADriverThatPublishesByItselfKeepsItsGate)
{
    Serializer bus;
    GateDevice::Ptr device = GateDevice::create(bus);
    device->setPublishingByDriver();
    device->startPublishing();
    device->initOk = false;
    EXPECT_FALSE(device->callInit());
    EXPECT_TRUE(device->isPublishing());
    device->runOk = false;
    EXPECT_FALSE(device->callRun());
    EXPECT_TRUE(device->isPublishing());
    device->callShutdown();
    EXPECT_TRUE(device->isPublishing());
    device->stopPublishing();
    device->runOk = true;
    EXPECT_TRUE(device->callRun());
    EXPECT_FALSE(device->isPublishing());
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

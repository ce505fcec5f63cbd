/*
 * Checks when the arrival watchdog reports a device that has fallen silent, how it picks its
 * period, and when it runs no thread at all. The timeout tests share one manual clock between the
 * system state and the watchdog and call threadFunction() directly, so silence grows only through
 * advance(). A message published under a device identifier sets that device RUNNING; a later
 * watchdog pass measures the time since then against the device's timeout. The last test repeats
 * this with a real thread and real time.
 */
#include "research/device/ArrivalWatchdog.hpp"

#include "research/device/Device.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/device/Manager.hpp"
#include "support/FakeDevice.hpp"
#include "support/ManualClock.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::FakeDevice;
using testsupport::ManualClock;
using testsupport::PlainFakeDevice;
using testsupport::TraceCapture;
using boost::posix_time::milliseconds;

namespace {

// A manager whose device list the test fills; it owns the devices.
class TestManager : public Manager
{
public:
    TestManager() : Manager(0) {}
    void add(Device* device)
    {
        // Takes the manager's own list mutex, so that adding a device excludes code walking the
        // list under the same mutex.
        std::lock_guard<std::recursive_mutex> lock(getDeviceListMutex());
        m_deviceList.push_back(device);
    }
};

ConfigValues block(const std::string& name, const std::string& id, const std::string& timeout)
{
    // The timeout is passed as text with its unit, such as "300ms" or "2s"; "0s" leaves the device
    // unwatched.
    ConfigValues values("FakeDevice", name);
    values["DeviceID"] = id;
    values["Timeout"] = timeout;
    values["WithAutomaticRestart"] = "false"; // the request is checked, no restart thread runs
    return values;
}

class ArrivalWatchdogTest : public ::testing::Test
{
protected:
    ArrivalWatchdogTest()
    {
        // Both sides must read the same clock: the silence is the difference between an arrival
        // time and the watchdog's current time, so two clocks would give meaningless differences.
        manager.getSystemState()->setClock(clock.function());
        manager.getSystemState()->setSerializer(&manager.getSerializer());
        watchdog.setClock(clock.function());
    }

    // A watched device connected to the manager's system state and
    // initialised (so its identifier is known there).
    FakeDevice* addWatched(const std::string& name, const std::string& id, const std::string& timeout,
                           SystemState::DeviceCategory category)
    {
        // The raw pointer stays usable for the whole test because the manager takes over ownership
        // in the next step and lives as long as the fixture.
        FakeDevice* device = FakeDevice::create(name, manager.getSerializer(), block(name, id, timeout), category)
                                 .release();
        manager.add(device);
        device->setSystemState(manager.getSystemState());
        EXPECT_TRUE(device->callInit());
        device->signalStartupCompleted();
        // Without this, isRestartRequested() would already be true before the watchdog has done
        // anything.
        device->stopRestarting(); // the request of the first connection
        return device;
    }

    // The identifier passed along, not the message content, decides which device the arrival
    // counts for.
    void publishFrom(UINT8 id) { manager.getSerializer().notifyMessageHandlers(LogMsg("data", TLNote), id); }

    // Declared before the manager and the watchdog, which use it, so it is destroyed after them;
    // the watchdog in turn goes before the manager it points to.
    ManualClock clock;
    TestManager manager;
    ArrivalWatchdog watchdog{&manager};
};

} // namespace

TEST_F(ArrivalWatchdogTest, PeriodFollowsTheSmallestTimeout)
{
    struct Case
    {
        std::vector<const char*> timeouts;
        UINT32 period;
    };
    // The expected periods follow the smallest non-zero timeout, capped at 1000 ms, plus 10 ms,
    // and never less than 100 ms. So 300 gives 310, 2000 gives 1010, and 50 would give 60 but is
    // raised to 100. In {"500ms", "0s"} the zero is ignored, otherwise it would be the smallest.
    const Case cases[] = {
        {{"2s", "300ms"}, 310}, {{"2s"}, 1010}, {{"500ms", "0s"}, 510}, {{"50ms"}, 100}, {{"10s", "1s"}, 1010}};
    for (const Case& c : cases) {
        ManualClock clock;
        TestManager manager;
        int id = 1;
        for (const char* t : c.timeouts) {
            // Built by append: "d" + std::to_string(id) trips a false
            // overlap warning of g++ 12 in optimised builds.
            const std::string name = std::string("d").append(std::to_string(id));
            manager.add(
                PlainFakeDevice::create(name, manager.getSerializer(), block(name, std::to_string(id), t)).release());
            ++id;
        }
        // The devices must be in the list before start(), which derives the period from their
        // timeouts.
        ArrivalWatchdog watchdog(&manager);
        TraceCapture trace;
        EXPECT_TRUE(watchdog.start());
        EXPECT_TRUE(watchdog.isRunning());
        EXPECT_EQ(watchdog.getSleepTimeMilliseconds(), c.period);
        EXPECT_TRUE(trace.contains("Debug\tSetting the sleep time of the ArrivalWatchdog to " +
                                   std::to_string(c.period) + " ms"));
        watchdog.stop();
        EXPECT_FALSE(watchdog.isRunning());
    }
}

TEST_F(ArrivalWatchdogTest, NoDeviceWithTimeoutStartsNoThread)
{
    manager.add(PlainFakeDevice::create("a", manager.getSerializer(), block("a", "1", "0s")).release());
    TraceCapture trace;
    // Having nothing to watch is no failure: start() returns true, and only isRunning() tells that
    // no thread exists.
    EXPECT_TRUE(watchdog.start());
    EXPECT_FALSE(watchdog.isRunning());
    EXPECT_TRUE(trace.contains("Debug\tNone of the devices has activated the ArrivalWatchdog - no separate watchdog "
                               "thread started."));
}

TEST_F(ArrivalWatchdogTest, ASilentDeviceIsSetNotConnectedOncePerSilence)
{
    // The two timeouts lie far apart so that only the fast device can expire: the clock moves 300
    // + 10 + 500 + 301 = 1111 ms in all, still below the 2000 ms of the slow one.
    FakeDevice* fast = addWatched("fast", "5", "300ms", SystemState::GPS);
    FakeDevice* slow = addWatched("slow", "6", "2s", SystemState::CAMERA);
    publishFrom(5);
    publishFrom(6);
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(5), SystemState::RUNNING);
    EXPECT_FALSE(fast->isRestartRequested());

    // Exactly 300 ms of silence is still allowed, since the limit has to be exceeded.
    clock.advance(milliseconds(300));
    TraceCapture trace;
    watchdog.threadFunction();
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(5), SystemState::RUNNING) << "not more than the time-out yet";

    // Now 310 ms have passed since the message, the first pass that sees more than 300.
    clock.advance(milliseconds(10));
    watchdog.threadFunction();
    EXPECT_TRUE(trace.contains("Warning\tTimeout of device #5: No arrivals within 310ms, which is more than the "
                               "device's timeout of 300 - will set the device to the NOT_CONNECTED error state!"));
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(5), SystemState::NOT_CONNECTED);
    EXPECT_TRUE(fast->isRestartRequested()) << "reported through the device's own watchdog";
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(6), SystemState::RUNNING);
    EXPECT_FALSE(slow->isRestartRequested());

    // Reported once per silence.
    trace.clear();
    // The silence has grown to 810 ms, but the device has already been reported. The trace was
    // emptied before, as the first warning would otherwise still be found.
    clock.advance(milliseconds(500));
    watchdog.threadFunction();
    EXPECT_FALSE(trace.contains("Timeout of device #5"));

    // The next message starts a new watch.
    publishFrom(5);
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(5), SystemState::RUNNING);
    // The silence counts from the second message, so the trace must say 301 ms and not the 1111 ms
    // since the first one.
    clock.advance(milliseconds(301));
    watchdog.threadFunction();
    EXPECT_TRUE(trace.contains("Timeout of device #5: No arrivals within 301ms"));
    EXPECT_FALSE(trace.contains("Timeout of device #6"));
}

TEST_F(ArrivalWatchdogTest, DevicesWithoutArrivalsOrNotRunningAreSkipped)
{
    // Device 7 never publishes, so there is no arrival to measure from; it keeps its NOT_CONNECTED
    // state without a warning or a restart request.
    FakeDevice* never = addWatched("never", "7", "100ms", SystemState::GPS);
    FakeDevice* paused = addWatched("paused", "8", "100ms", SystemState::CAMERA);
    publishFrom(8);
    // Leaves the RUNNING state after an arrival. Although 1000 ms is ten times the timeout, the
    // watchdog must not overwrite this state with NOT_CONNECTED.
    paused->setTemporaryMissingData();
    clock.advance(milliseconds(1000));
    TraceCapture trace;
    watchdog.threadFunction();
    EXPECT_FALSE(trace.contains("Timeout of device"));
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(7), SystemState::NOT_CONNECTED);
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(8), SystemState::TEMPORARY_MISSING_DATA);
    EXPECT_FALSE(never->isRestartRequested());
}

TEST_F(ArrivalWatchdogTest, ADeviceWithoutStateAdapterIsSetInTheSystemState)
{
    PlainFakeDevice* plain =
        PlainFakeDevice::create("plain", manager.getSerializer(), block("plain", "9", "100ms")).release();
    manager.add(plain);
    // This device is never given the system state, so its identifier has to be tied to a category
    // by hand, and before the message, for the arrival to show up under IODEVICE.
    manager.getSystemState()->setDeviceIDOfCategory(SystemState::IODEVICE, 9);
    publishFrom(9);
    EXPECT_EQ(manager.getSystemState()->get(SystemState::IODEVICE), SystemState::RUNNING);
    clock.advance(milliseconds(101));
    TraceCapture trace;
    watchdog.threadFunction();
    EXPECT_EQ(manager.getSystemState()->get(SystemState::IODEVICE), SystemState::NOT_CONNECTED);
}

// On its own thread, with the real clock: the silent device is found within a
// few periods while another thread keeps publishing for the other one.
TEST(ArrivalWatchdogThreadTest, FindsASilentDeviceWhileOthersPublish)
{
    TestManager manager;
    manager.getSystemState()->setSerializer(&manager.getSerializer());
    std::vector<FakeDevice*> devices;
    for (const auto& [name, id] : {std::pair<const char*, const char*>{"quiet", "1"}, {"busy", "2"}}) {
        FakeDevice* device =
            FakeDevice::create(name, manager.getSerializer(), block(name, id, "100ms"), SystemState::LASERSCANNER)
                .release();
        manager.add(device);
        device->setSystemState(manager.getSystemState());
        ASSERT_TRUE(device->callInit());
        device->signalStartupCompleted();
        devices.push_back(device);
    }
    // The quiet device needs one arrival, because a device that never sent anything is not
    // watched.
    manager.getSerializer().notifyMessageHandlers(LogMsg("x", TLNote), 1);
    ArrivalWatchdog watchdog(&manager);
    ASSERT_TRUE(watchdog.start());
    // Both timeouts are 100 ms, which gives a period of 100 + 10.
    EXPECT_EQ(watchdog.getSleepTimeMilliseconds(), 110u);
    // Bounds the loop below, so that a watchdog that never reports fails the test instead of
    // hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ASSERT_EQ(manager.getSystemState()->getByDeviceID(1), SystemState::RUNNING);
    while (manager.getSystemState()->getByDeviceID(1) == SystemState::RUNNING &&
           std::chrono::steady_clock::now() < end) {
        // Refreshes device 2 in every round while the watchdog thread is working, so its silence
        // should stay far below 100 ms.
        manager.getSerializer().notifyMessageHandlers(LogMsg("y", TLNote), 2);
        std::this_thread::yield();
    }
    // Stopped before the states are read; a further pass could otherwise find device 2 silent,
    // since nobody publishes for it after the loop.
    watchdog.stop();
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(1), SystemState::NOT_CONNECTED);
    EXPECT_EQ(manager.getSystemState()->getByDeviceID(2), SystemState::RUNNING);
}

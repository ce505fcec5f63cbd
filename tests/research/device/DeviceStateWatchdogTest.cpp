#include "research/device/DeviceStateWatchdog.hpp"

#include "research/device/Device.hpp"
#include "research/runtime/ScopedTraceStream.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/FakeDevice.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <streambuf>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::FakeDevice;
using testsupport::FakeDeviceScript;
using testsupport::TraceCapture;

namespace {

using Clock = std::chrono::steady_clock;

// Bounded wait for a condition that other threads bring about.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    const auto end = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class WatchdogTest : public ::testing::Test
{
protected:
    // A device connected to the system state, started up completely, with
    // the given period and automatic restart.
    FakeDevice::Ptr makeDevice(UINT32 periodMs, bool automaticRestart = true)
    {
        ConfigValues block("FakeDevice", "a");
        block["DeviceID"] = "3";
        block["WithAutomaticRestart"] = automaticRestart ? "true" : "false";
        FakeDevice::Ptr device = FakeDevice::create("a", bus, block);
        device->setSleepTimeMilliseconds(periodMs);
        return device;
    }

    // Connects, initialises and runs it. The first connection reports
    // NOT_CONNECTED; the RUNNING report of the run clears that request
    // before start-up completes, so no thread is left running. (Running
    // before the start-up is completed keeps the counts exact at short
    // periods.)
    void bringUp(FakeDevice& device)
    {
        device.setSystemState(&state);
        ASSERT_TRUE(device.callInit());
        ASSERT_TRUE(device.callRun());
        device.signalStartupCompleted();
        ASSERT_TRUE(eventually([&] { return !device.isWatchdogThreadActive(); }));
        ASSERT_EQ(device.initCalls, 1);
    }

    Serializer bus;
    SystemStateMutexed state;
};

} // namespace

TEST_F(WatchdogTest, PeriodsGetARandomAdditionAboveOneSecond)
{
    FakeDevice::Ptr device = makeDevice(5000);
    EXPECT_GE(device->getSleepTimeMilliseconds(), 5000u);
    EXPECT_LE(device->getSleepTimeMilliseconds(), 5255u);
    device->setSleepTimeMilliseconds(2000);
    EXPECT_GE(device->getSleepTimeMilliseconds(), 2000u);
    EXPECT_LE(device->getSleepTimeMilliseconds(), 2255u);
    device->setSleepTimeMilliseconds(1000);
    EXPECT_EQ(device->getSleepTimeMilliseconds(), 1000u);
    EXPECT_FALSE(device->isWatchdogThreadActive()) << "setting a period starts no thread";
}

// The addition comes from the watchdog's own generator, or from a source a
// test installs; drawing on many threads at once is safe.
TEST_F(WatchdogTest, RandomAdditionHasASeamAndIsDrawnSafelyOnAnyThread)
{
    DeviceStateWatchdog::setJitterSource([] { return 0x1C8u; });
    FakeDevice::Ptr fixed = makeDevice(5000);
    DeviceStateWatchdog::setJitterSource(nullptr);
    EXPECT_EQ(fixed->getSleepTimeMilliseconds(), 5000u + 0xC8u) << "taken modulo 256";

    std::vector<std::thread> threads;
    std::mutex seenMutex;
    std::set<UINT32> seen;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const UINT32 ms = DeviceStateWatchdog::drawJitterMilliseconds();
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.insert(ms);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_LE(*seen.rbegin(), 255u);
    EXPECT_GT(seen.size(), 50u) << "the additions spread over the range";
}

// The steps of one run, driven by hand on the test's thread (automatic restart
// off, so no thread of the watchdog's own takes part).
TEST_F(WatchdogTest, RunFunctionSteps)
{
    FakeDevice::Ptr device = makeDevice(1000, false);
    device->setSystemState(&state);
    EXPECT_TRUE(device->isRestartRequested()) << "a first connection reports NOT_CONNECTED";
    EXPECT_FALSE(device->isWatchdogThreadActive()) << "no thread without automatic restart";

    TraceCapture trace;
    EXPECT_TRUE(device->watchdogFunction());
    EXPECT_TRUE(trace.contains(
        "Debug\tDevice FakeDevice \"a\" is not yet completely started. Ignored watchdog run function."));
    EXPECT_EQ(device->initCalls, 0);

    device->signalStartupCompleted();
    EXPECT_TRUE(trace.contains("Debug\tOk, startup completed of device FakeDevice \"a\""));
    EXPECT_TRUE(device->watchdogFunction());
    EXPECT_TRUE(trace.contains("Debug\tFirst call of watchdog for device FakeDevice \"a\" - first call is ignored."));
    EXPECT_EQ(device->initCalls, 0);

    device->runResult = false;
    EXPECT_TRUE(device->watchdogFunction());
    EXPECT_TRUE(trace.contains(
        "Debug\tWatchdog thread for device FakeDevice \"a\" is checking whether to do any restarting..."));
    EXPECT_TRUE(trace.contains("Note\tTrying to restart device FakeDevice \"a\""));
    EXPECT_EQ(device->initCalls, 1);
    EXPECT_TRUE(device->isRestartRequested()) << "a failed restart is tried again";

    device->runResult = true;
    EXPECT_TRUE(device->watchdogFunction());
    EXPECT_EQ(device->initCalls, 2);
    EXPECT_FALSE(device->isRestartRequested()) << "the RUNNING report clears the request";

    trace.clear();
    EXPECT_TRUE(device->watchdogFunction());
    EXPECT_TRUE(device->watchdogFunction());
    EXPECT_TRUE(trace.contains(
        "Debug\tDevice FakeDevice \"a\" is working fine - no restarting is triggered from watchdog thread."));
    EXPECT_FALSE(device->watchdogFunction());
    EXPECT_TRUE(trace.contains("Debug\tDevice FakeDevice \"a\" has been fine long enough - separate watchdog thread "
                               "will terminate now."));
    EXPECT_EQ(device->initCalls, 2);

    device->disableWatchdog();
    EXPECT_FALSE(device->watchdogFunction());
    EXPECT_TRUE(trace.contains("Debug\tWatchdog for device FakeDevice \"a\" has been disabled - separate watchdog "
                               "thread will terminate now."));

    device->signalShutdown();
    EXPECT_TRUE(trace.contains("Debug\tOk, we're shutting down device FakeDevice \"a\""));
    EXPECT_FALSE(device->watchdogFunction());
    EXPECT_TRUE(
        trace.contains("Debug\tDevice FakeDevice \"a\" is being shut down already. Terminating watchdog."));
}

TEST_F(WatchdogTest, OnlyAFallIntoNotConnectedRequestsARestart)
{
    FakeDevice::Ptr device = makeDevice(1000, false);
    bringUp(*device);
    EXPECT_FALSE(device->isRestartRequested());
    device->setTemporaryMissingData();
    EXPECT_FALSE(device->isRestartRequested());
    device->setNotConnected();
    EXPECT_TRUE(device->isRestartRequested());
    device->setUnused();
    EXPECT_FALSE(device->isRestartRequested());
    EXPECT_EQ(state.get(SystemState::CAMERA), SystemState::UNUSED);
    device->setNotConnected();
    EXPECT_TRUE(device->isRestartRequested());
    device->stopRestarting();
    // Already NOT_CONNECTED: the second report does not request again.
    device->setNotConnected();
    EXPECT_FALSE(device->isRestartRequested());
}

TEST_F(WatchdogTest, ALostDeviceIsRestartedAfterOnePeriod)
{
    constexpr UINT32 period = 40;
    FakeDevice::Ptr device = makeDevice(period);
    bringUp(*device);
    EXPECT_FALSE(device->isWatchdogThreadActive());

    const auto lost = Clock::now();
    device->setNotConnected();
    EXPECT_TRUE(device->isWatchdogThreadActive());
    ASSERT_TRUE(device->waitFor([&] { return device->runCalls.load() == 2; }));
    const auto restarted = Clock::now();
    // The first run is skipped, the restart comes one period later.
    EXPECT_GE(restarted - lost, std::chrono::milliseconds(period));
    EXPECT_EQ(device->initCalls, 2);
    EXPECT_EQ(device->shutdownCalls, 1);
    // run() is counted on entry; the state follows within the call.
    EXPECT_TRUE(eventually([&] {
        return device->isRunning() && state.get(SystemState::CAMERA) == SystemState::RUNNING;
    }));
    // Three fine runs later the thread ends by itself.
    EXPECT_TRUE(eventually([&] { return !device->isWatchdogThreadActive(); }));
    EXPECT_EQ(device->initCalls, 2);
}

TEST_F(WatchdogTest, FailedRestartsAreRepeatedUntilTheDeviceRuns)
{
    FakeDevice::Ptr device = makeDevice(5);
    bringUp(*device);
    device->runResult = false;
    device->setNotConnected();
    ASSERT_TRUE(device->waitFor([&] { return device->runCalls.load() >= 4; }));
    device->runResult = true;
    EXPECT_TRUE(eventually([&] { return device->isRunning() && !device->isWatchdogThreadActive(); }));
    EXPECT_FALSE(device->isRestartRequested());
}

TEST_F(WatchdogTest, WithoutAutomaticRestartNoThreadStarts)
{
    FakeDevice::Ptr device = makeDevice(5, false);
    bringUp(*device);
    device->setNotConnected();
    EXPECT_FALSE(device->isWatchdogThreadActive());
    EXPECT_EQ(device->initCalls, 1);
}

// A loss reported before start-up has completed (the configuration may not
// be read yet) starts no thread; once started up, the device is restarted
// when it has automatic restart, and never gets a thread when it has not.
TEST_F(WatchdogTest, ALossBeforeStartupCompletedIsRestartedOnlyOnceStartedUp)
{
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic restart" : "no automatic restart");
        FakeDevice::Ptr device = makeDevice(2, automatic);
        device->setSystemState(&state); // reports NOT_CONNECTED
        EXPECT_TRUE(device->isRestartRequested());
        EXPECT_FALSE(device->isWatchdogThreadActive()) << "no thread before start-up has completed";
        ASSERT_TRUE(device->callInit());
        EXPECT_EQ(device->initCalls, 1);
        device->signalStartupCompleted();
        if (automatic) {
            EXPECT_TRUE(device->isWatchdogThreadActive());
            ASSERT_TRUE(device->waitFor([&] { return device->runCalls.load() == 1; }));
            EXPECT_EQ(device->initCalls, 2) << "restarted once started up";
        } else {
            EXPECT_FALSE(device->isWatchdogThreadActive());
            device->setRunning();
            device->setNotConnected();
            EXPECT_FALSE(device->isWatchdogThreadActive()) << "nor after a later loss";
            EXPECT_EQ(device->initCalls, 1);
        }
    }
}

TEST_F(WatchdogTest, AShorterPeriodTakesEffectAtOnce)
{
    FakeDevice::Ptr device = makeDevice(5);
    bringUp(*device);
    // A period of a minute: a change that took effect only after the
    // running wait would sit it out.
    device->setSleepTimeMilliseconds(60000);
    device->setNotConnected();
    EXPECT_TRUE(device->isWatchdogThreadActive());
    const auto start = Clock::now();
    device->setSleepTimeMilliseconds(10);
    ASSERT_TRUE(device->waitFor([&] { return device->runCalls.load() == 2; }));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

TEST_F(WatchdogTest, AStoppedDeviceStaysStopped)
{
    FakeDevice::Ptr device = makeDevice(5);
    device->reportLossOnStop = true;
    bringUp(*device);
    ASSERT_TRUE(device->callStop());
    EXPECT_EQ(state.get(SystemState::CAMERA), SystemState::NOT_CONNECTED);
    EXPECT_FALSE(device->isRestartRequested());
    EXPECT_FALSE(device->isWatchdogThreadActive());

    // Run on purpose again: a later loss is restarted as usual.
    ASSERT_TRUE(device->callRun());
    device->setNotConnected();
    ASSERT_TRUE(device->waitFor([&] { return device->runCalls.load() == 3; }));
}

TEST_F(WatchdogTest, AStopAfterTheLossWinsOverThePendingRestart)
{
    FakeDevice::Ptr device = makeDevice(5);
    bringUp(*device);
    // Lost, then stopped before the first restart has come.
    device->setSleepTimeMilliseconds(1000);
    device->setNotConnected();
    ASSERT_TRUE(device->isWatchdogThreadActive());
    ASSERT_TRUE(device->callStop());
    device->setSleepTimeMilliseconds(5); // speeds the thread up
    EXPECT_TRUE(eventually([&] { return !device->isWatchdogThreadActive(); }));
    EXPECT_EQ(device->initCalls, 1);
    EXPECT_EQ(device->runCalls, 1);
}

TEST_F(WatchdogTest, AfterShutdownNothingRestarts)
{
    FakeDevice::Ptr device = makeDevice(5);
    bringUp(*device);
    device->runResult = false;
    device->setNotConnected();
    ASSERT_TRUE(device->waitFor([&] { return device->runCalls.load() >= 2; }));
    device->signalShutdown();
    EXPECT_TRUE(eventually([&] { return !device->isWatchdogThreadActive(); }));
    const int inits = device->initCalls;
    device->setRunning();
    device->setNotConnected();
    EXPECT_FALSE(device->isWatchdogThreadActive());
    EXPECT_FALSE(device->isRestartRequested());
    EXPECT_EQ(device->initCalls, inits);
}

// A request that comes while the thread decides to end must not be lost: the
// state is then already NOT_CONNECTED, so no later report would start it.
// With a period of 0 the thread runs back to back and ends a few runs after
// each recovery, so the reports below keep landing around its end.
TEST_F(WatchdogTest, NoRestartIsLostAroundTheThreadsEnd)
{
    FakeDevice::Ptr device = makeDevice(0);
    bringUp(*device);
    std::mt19937 random(12345);
    for (int round = 0; round < 30; ++round) {
        const int toggles = static_cast<int>(random() % 4);
        for (int i = 0; i < toggles; ++i) {
            device->setNotConnected();
            device->setRunning();
        }
        const int yields = static_cast<int>(random() % 200);
        for (int i = 0; i < yields; ++i) {
            std::this_thread::yield();
        }
        device->setNotConnected();
        // A lost request would leave the device NOT_CONNECTED for good.
        ASSERT_TRUE(eventually([&] { return state.get(SystemState::CAMERA) == SystemState::RUNNING; },
                               std::chrono::seconds(30)))
            << "restart lost in round " << round << " active " << device->isWatchdogThreadActive() << " requested "
            << device->isRestartRequested() << " runs " << device->runCalls << " inits " << device->initCalls;
    }
}

namespace {
// A trace target that calls `action` once, on the tracing thread, as soon as
// a line holding `pattern` is written: a seam inside the watchdog's run.
class TraceTrigger : public std::streambuf
{
public:
    TraceTrigger(std::string pattern, std::function<void()> action)
        : m_pattern(std::move(pattern)), m_action(std::move(action)), m_os(this), m_stream(m_os),
          m_installed(m_stream, TLDebug, TraceFieldLevel)
    {
    }
    bool fired() const { return m_fired.load(); }

protected:
    int overflow(int c) override
    {
        if (c != EOF) {
            const char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        bool fire = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(s, static_cast<std::size_t>(n));
            if (!m_fired.load() && m_text.find(m_pattern) != std::string::npos) {
                m_fired.store(true);
                fire = true;
            }
        }
        if (fire) {
            m_action();
        }
        return n;
    }

private:
    std::string m_pattern;
    std::function<void()> m_action;
    std::mutex m_mutex;
    std::string m_text;
    std::atomic<bool> m_fired{false};
    std::ostream m_os;
    TraceOStream m_stream;
    ScopedTraceStream m_installed;
};
} // namespace

// A request made right when the thread has decided it is fine long enough:
// the thread must go on, since the state is NOT_CONNECTED already and no
// later report would start it again.
TEST_F(WatchdogTest, ARequestWhileTheThreadEndsIsNotLost)
{
    // Long enough for the trigger to be in place before the fine runs end.
    FakeDevice::Ptr device = makeDevice(30);
    bringUp(*device);
    device->setNotConnected();
    ASSERT_TRUE(device->waitFor([&] { return device->runCalls.load() == 2; }));
    {
        TraceTrigger trigger("has been fine long enough", [&] { device->startRestarting(); });
        ASSERT_TRUE(device->waitFor([&] { return device->runCalls.load() == 3; }, std::chrono::seconds(30)))
            << "fired " << trigger.fired() << " active " << device->isWatchdogThreadActive() << " requested "
            << device->isRestartRequested();
        EXPECT_TRUE(trigger.fired());
    }
    EXPECT_TRUE(eventually([&] { return !device->isWatchdogThreadActive(); }));
}

// Destroying a device while its watchdog is inside a restart waits for the
// restart, and no driver part is destroyed under the watchdog's thread.
TEST_F(WatchdogTest, DestroyWaitsForARestartInProgress)
{
    FakeDevice::Ptr device = makeDevice(2);
    bringUp(*device);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runsAfterRelease{0};
    std::atomic<bool> first{true};
    device->hook = [&](FakeDeviceScript::Step step) {
        if (step == FakeDeviceScript::Init && first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        if (step == FakeDeviceScript::Run) {
            ++runsAfterRelease;
        }
    };
    device->setNotConnected();
    entered.get_future().wait();

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        device.reset();
        destroyed.store(true);
    });
    release.set_value();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(runsAfterRelease.load(), 1) << "the restart in progress finished";
}

TEST_F(WatchdogTest, DestroyStopsARunningWatchdog)
{
    for (int i = 0; i < 20; ++i) {
        FakeDevice::Ptr device = makeDevice(1);
        bringUp(*device);
        device->runResult = false;
        device->setNotConnected();
        device->waitFor([&] { return device->runCalls.load() >= 1 + i % 3; });
        TraceCapture trace;
        device.reset();
        EXPECT_FALSE(trace.contains("Restart watchdog destroyed while its thread was still running"));
    }
}

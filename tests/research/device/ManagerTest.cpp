// The manager's device life cycle with fake drivers: creation order, the
// failure paths of initialisation, running and stopping, removal, lookups,
// and that every device that was initialised is shut down before it goes.
#include "research/device/Manager.hpp"

#include "research/config/ConfigSyntaxError.hpp"
#include "research/measurements/DeviceInfoSource.hpp"

#include "support/ManagerFixtures.hpp"
#include "support/PollWait.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <sstream>

using namespace vard::research;
using testsupport::FakeDevice;
using testsupport::FakeDeviceLog;
using testsupport::FakeDeviceScript;
using testsupport::fakeBlock;
using testsupport::PlainFakeDevice;
using testsupport::TraceCapture;
using Events = std::vector<std::string>;

namespace {

// GoogleTest builds a new fixture for each test, so a test has its own log and its own manager
// that is not initialised yet. The fake devices write their steps into the log under their names,
// and the tests compare these events with what the manager returns and traces.
class ManagerTest : public ::testing::Test
{
protected:
    // Feeds the text to the manager as a configuration stream. With throwOnError false a failure
    // comes back as false and as a trace line; with true the exception that ended the
    // initialisation reaches the caller.
    bool init(const std::string& text, bool throwOnError = false)
    {
        std::istringstream is(text);
        return manager->initSystem(is, throwOnError);
    }
    // The list is read only while its mutex is held, because other threads use it too. The lock
    // ends with the return, so the count is a snapshot.
    std::size_t deviceCount() const
    {
        std::lock_guard<std::recursive_mutex> lock(manager->getDeviceListMutex());
        return manager->getDeviceList().size();
    }
    // Makes the named device fail its own part of init.
    void failInit(const std::string& name)
    {
        // The entry is found by the device's name when the device is set up, so it has to be in
        // place before the init or addAndRunDevice call it is meant for.
        log.setup[name] = [](Device&, FakeDeviceScript& s) { s.initResult = false; };
    }

    // Must be declared before the manager: members are destroyed in reverse order, and the
    // manager's destructor still shuts devices down, which writes into this log.
    FakeDeviceLog log;
    std::unique_ptr<Manager> manager = testsupport::makeFakeManager(log);
};

// Builds a device block as values, for the calls that take no text. Automatic restart is switched
// off, so no restart can add events to the log between the steps a test triggers.
ConfigValues valueBlock(const std::string& name, int id)
{
    ConfigValues block("FakeDevice", name);
    block["DeviceID"] = std::to_string(id);
    block["WithAutomaticRestart"] = "false";
    return block;
}

} // namespace

TEST_F(ManagerTest, EmptyBlockSetBringsTheSystemUpWithoutDevices)
{
    EXPECT_FALSE(manager->isSystemUp());
    EXPECT_TRUE(init(""));
    EXPECT_TRUE(manager->isSystemUp());
    EXPECT_EQ(deviceCount(), 0u);
    EXPECT_TRUE(manager->runDevices());
    EXPECT_TRUE(manager->stopDevices());
    manager->shutdownSystem();
    EXPECT_FALSE(manager->isSystemUp());
}

TEST_F(ManagerTest, SetIsCreatedInLongNameOrderStoppedInReverseAndShutDownWithoutStop)
{
    AllConfigValues blocks;
    // The insertion order c, a, b must not matter: the blocks share the type FakeDevice, so their
    // long names differ only in the object name, which gives a, b, c.
    blocks.insert(valueBlock("c", 3));
    blocks.insert(valueBlock("a", 1));
    blocks.insert(valueBlock("b", 2));
    ASSERT_TRUE(manager->initSystem(blocks, false));
    EXPECT_EQ(log.only("init "), (Events{"init a", "init b", "init c"}));

    ASSERT_TRUE(manager->runDevices());
    EXPECT_EQ(log.only("run "), (Events{"run a", "run b", "run c"}));
    ASSERT_TRUE(manager->stopDevices());
    EXPECT_EQ(log.only("stop "), (Events{"stop c", "stop b", "stop a"}));
    EXPECT_EQ(deviceCount(), 3u) << "stopped devices stay";

    log.clear();
    manager->shutdownSystem();
    // The whole log is compared here, not a filtered part, so a further stop during the shutdown
    // would fail the test. Shutdown goes through the devices in creation order, unlike
    // stopDevices, which goes backwards.
    EXPECT_EQ(log.events(), (Events{"shutdown a", "shutdown b", "shutdown c"}));
    EXPECT_EQ(deviceCount(), 0u);
    EXPECT_TRUE(manager->getConfigManager().getAllValues().empty()) << "unregistered";
}

TEST_F(ManagerTest, TextIsCreatedInTheOrderOfItsBlocks)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "z", 1) + fakeBlock("PlainFakeDevice", "m", 2)));
    EXPECT_EQ(log.only("init "), (Events{"init z", "init m"}));
    EXPECT_EQ(manager->getConfigManager().getAllValues().size(), 2u) << "both registered";
}

TEST_F(ManagerTest, UnknownTypeEndsInitialisationAndKeepsTheDevicesBeforeIt)
{
    TraceCapture trace;
    EXPECT_FALSE(init(fakeBlock("FakeDevice", "a", 1) + fakeBlock("NoSuchType", "b", 2) +
                      fakeBlock("FakeDevice", "c", 3)));
    EXPECT_TRUE(trace.contains("Error\tUnknown device/interface type 'NoSuchType'!"));
    EXPECT_FALSE(manager->isSystemUp());
    EXPECT_EQ(log.only("init "), (Events{"init a"})) << "c is never created";
    EXPECT_EQ(deviceCount(), 1u);
    EXPECT_THROW(manager->runDevices(), std::invalid_argument);

    // The shutdown is what clears the half-built state. It takes a out of the list, so that a
    // block with the same name and ID can be initialised again below.
    manager->shutdownSystem();
    EXPECT_EQ(log.count("shutdown a"), 1);
    EXPECT_EQ(deviceCount(), 0u);
    EXPECT_TRUE(init(fakeBlock("FakeDevice", "a", 1))) << "a new initialisation after the shutdown";
}

TEST_F(ManagerTest, OptionalDeviceThatFailsInitAndRunDoesNotFailTheSystem)
{
    // Both steps fail, so the test covers the two places where an optional device is excused: init
    // still returns true and keeps the device in the list, and runDevices still returns true
    // without tracing an error for it.
    log.setup["opt"] = [](Device&, FakeDeviceScript& s) {
        s.initResult = false;
        s.runResult = false;
    };
    TraceCapture trace;
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "opt", 1, "  OptionalAtStartup = true\n") +
                     fakeBlock("FakeDevice", "b", 2)));
    EXPECT_TRUE(trace.contains("Warning\tDevice FakeDevice \"opt\" could not be started at the beginning; we will "
                               "try again every few seconds."));
    EXPECT_EQ(deviceCount(), 2u);
    EXPECT_TRUE(manager->runDevices());
    EXPECT_EQ(log.count("run opt"), 1);
    EXPECT_FALSE(trace.contains("Failed to run device"));
}

TEST_F(ManagerTest, DeviceThatFailsInitIsShutDownBeforeItIsDeleted)
{
    for (const bool throwOnError : {false, true}) {
        SCOPED_TRACE(throwOnError);
        log.clear();
        failInit("a");
        TraceCapture trace;
        if (throwOnError) {
            EXPECT_THROW(init(fakeBlock("FakeDevice", "a", 1), true), std::runtime_error);
        } else {
            EXPECT_FALSE(init(fakeBlock("FakeDevice", "a", 1), false));
        }
        EXPECT_TRUE(trace.contains("Error\tFailed to initialize device FakeDevice \"a\"\n"));
        EXPECT_TRUE(trace.contains("Error\tCaught an exception while creating FakeDevice 'a': Failed to initialize "
                                   "device FakeDevice \"a\""));
        // Checked before the shutdownSystem call below, so the one shutdown event comes from the
        // failed creation itself. The device is not in the list afterwards, so the later shutdown
        // has nothing left to do for it.
        EXPECT_EQ(log.events(), (Events{"init a", "shutdown a"}));
        EXPECT_EQ(deviceCount(), 0u);
        EXPECT_FALSE(manager->isSystemUp());
        // Puts the manager back into its starting state for the second pass, which uses the same
        // manager and the same device name.
        manager->shutdownSystem();
    }
}

TEST_F(ManagerTest, DuplicateLongNameShutsTheSecondDeviceDownAndKeepsTheFirst)
{
    // The second one has a restart watchdog that has been told start-up is
    // complete: it must be announced the shutdown and shut down, not just
    // deleted under a live watchdog.
    TraceCapture trace;
    // The IDs 1 and 2 differ, so only the long name FakeDevice "a" clashes. The clash is found
    // after the second device was initialised, which is why the log shows two inits followed by
    // one shutdown.
    EXPECT_FALSE(init(fakeBlock("FakeDevice", "a", 1) + fakeBlock("FakeDevice", "a", 2)));
    EXPECT_TRUE(trace.contains("Error\tCaught an exception while creating FakeDevice 'a': "));
    EXPECT_EQ(log.events(), (Events{"init a", "init a", "shutdown a"}));
    ASSERT_EQ(deviceCount(), 1u);
    {
        std::lock_guard<std::recursive_mutex> lock(manager->getDeviceListMutex());
        EXPECT_EQ(manager->getDeviceList().front()->getDeviceID(), 1);
    }
    EXPECT_EQ(manager->getConfigManager().getAllValues().size(), 1u) << "the first one stays registered";
    manager->shutdownSystem();
    // One shutdown came from the rejected second device and one from the first device now; the log
    // was not cleared in between.
    EXPECT_EQ(log.count("shutdown a"), 2);
}

TEST_F(ManagerTest, ExceptionOfTheDriverConstructorIsReported)
{
    TraceCapture trace;
    // DeviceID is required: the fake's constructor throws.
    EXPECT_FALSE(init("BEGIN FakeDevice \"noid\"\nEND\n"));
    EXPECT_TRUE(trace.contains("Error\tCaught an exception while creating FakeDevice 'noid': "));
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(deviceCount(), 0u);
}

TEST_F(ManagerTest, BadConfigurationTextIsReportedAndLeavesNoDeviceRunning)
{
    // The line Broken has no equals sign, which makes the middle block unreadable. Text is read
    // block by block while devices are created, so a is already initialised when the error in b is
    // met, and c is not reached.
    const std::string text = fakeBlock("FakeDevice", "a", 1) +
                             "BEGIN FakeDevice \"b\"\n  DeviceID = 2\n  Broken\nEND\n" + fakeBlock("FakeDevice", "c", 3);
    {
        TraceCapture trace;
        EXPECT_FALSE(init(text));
        EXPECT_TRUE(trace.contains("Error\tCaught an exception while creating FakeDevice 'b': "));
        EXPECT_FALSE(trace.contains("FakeDevice 'c'"));
    }
    EXPECT_EQ(log.only("init "), (Events{"init a"}));
    EXPECT_THROW(manager->runDevices(), std::invalid_argument) << "a partly built system does not run";
    manager->shutdownSystem();
    EXPECT_EQ(deviceCount(), 0u);
    EXPECT_EQ(log.only("run ").size(), 0u);

    log.clear();
    EXPECT_THROW(init(text, true), ConfigSyntaxError);
    EXPECT_FALSE(manager->isSystemUp());
    manager->shutdownSystem();
    EXPECT_EQ(log.events(), (Events{"init a", "shutdown a"}));
}

TEST_F(ManagerTest, SecondInitialisationIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1)));
    TraceCapture trace;
    EXPECT_FALSE(init(fakeBlock("FakeDevice", "b", 2)));
    EXPECT_TRUE(trace.contains("Error\tSystem is initialized already, call Manager::shutdownSystem() first"));
    EXPECT_TRUE(manager->isSystemUp());
    EXPECT_EQ(deviceCount(), 1u);
    EXPECT_EQ(log.count("init b"), 0);
}

TEST_F(ManagerTest, RunAndStopOutsideAnUpSystemThrowTheirTexts)
{
    // Returns the text of the invalid_argument that f throws. A call that throws nothing yields
    // "no exception", so the comparison fails with a readable text; an exception of another type
    // is not caught here.
    const auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { manager->runDevices(); }),
              "Manager::runDevices() called but the Manager is not initialized (isSystemUp() is false).");
    EXPECT_EQ(message([&] { manager->stopDevices(); }),
              "Manager::stopDevices() called but the Manager is not initialized (isSystemUp() is false).");

    TraceCapture trace;
    // These three calls differ from runDevices and stopDevices: on a manager that is not up they
    // do not throw, but return false and trace an error that names the function.
    EXPECT_FALSE(manager->addAndRunDevice(valueBlock("a", 1), false));
    EXPECT_FALSE(manager->stopAndRemoveDevice(1));
    EXPECT_FALSE(manager->hasDeviceWithId(1));
    for (const char* f : {"addAndRunDevice", "stopAndRemoveDevice", "hasDeviceWithId"}) {
        EXPECT_TRUE(trace.contains(std::string("Error\t") + f +
                                   "(): System is not initialized yet, call Manager::initSystem first."))
            << f;
    }
    EXPECT_TRUE(log.events().empty());
}

TEST_F(ManagerTest, ShutdownOfANeverInitialisedManager)
{
    // Both lines are Notes, for an empty manager as for one with the devices
    // a failed initialisation left.
    struct Case {
        const char* name;
        std::string text;
        const char* level;
    };
    const Case cases[] = {
        {"nothing in it", "", "Note"},
        {"a device left by a failed initialisation",
         fakeBlock("FakeDevice", "a", 1) + fakeBlock("NoSuchType", "b", 2), "Note"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager = testsupport::makeFakeManager(log);
        if (!c.text.empty()) {
            ASSERT_FALSE(init(c.text));
        }
        // Starts after the failed initialisation, so its errors are not captured and the first
        // line is the first one the shutdown writes. Lines between the first and the last are not
        // checked.
        TraceCapture trace;
        manager->shutdownSystem();
        const auto lines = trace.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  std::string(c.level) + "\tSystem Manager was not correctly initialized. Shutting down anyway.");
        EXPECT_EQ(lines.back(), std::string(c.level) + "\tSystem successfully shut down");
        EXPECT_FALSE(manager->isSystemUp());
        EXPECT_EQ(deviceCount(), 0u);
    }
}

TEST_F(ManagerTest, RunAndStopTryEveryDeviceAndKeepTheLastDeviceError)
{
    log.setup["b"] = [](Device& d, FakeDeviceScript& s) {
        s.runResult = false;
        s.stopResult = false;
        // The script arrives with the hook that writes to the log. The new hook keeps a copy and
        // calls it first; without that, "run b" and "stop b" would be missing from the events.
        const auto logged = s.hook;
        s.hook = [logged, &d](FakeDeviceScript::Step step) {
            logged(step);
            if (step == FakeDeviceScript::Run) {
                d.setLastError(OKZ_FW_MOTOR_ERROR);
            }
        };
    };
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1) + fakeBlock("FakeDevice", "b", 2) +
                     fakeBlock("FakeDevice", "c", 3)));
    TraceCapture trace;
    EXPECT_FALSE(manager->runDevices());
    EXPECT_EQ(log.only("run "), (Events{"run a", "run b", "run c"}));
    EXPECT_TRUE(trace.contains("Error\tFailed to run device FakeDevice \"b\"\n"));
    // c ran after b and succeeded, yet its success does not wipe out the error that b left.
    EXPECT_EQ(manager->getLastError().code(), OKZ_FW_MOTOR_ERROR);

    EXPECT_FALSE(manager->stopDevices());
    EXPECT_EQ(log.only("stop "), (Events{"stop c", "stop b", "stop a"}));
    EXPECT_TRUE(trace.contains("Error\tFailed to stop device FakeDevice \"b\"\n"));
    // The Note is written even though b's stop failed, so it tells only that the stop was
    // attempted.
    EXPECT_TRUE(trace.contains("Note\tDevice FakeDevice \"b\" stopped."));
}

TEST_F(ManagerTest, LookupsByTypeAndObjectName)
{
    ASSERT_TRUE(init(fakeBlock("PlainFakeDevice", "p", 1) + fakeBlock("FakeDevice", "first", 2) +
                     fakeBlock("FakeDevice", "second", 3)));
    std::string name;
    EXPECT_TRUE(manager->withFirst<FakeDevice>([&](FakeDevice& d) { name = d.getName(); }));
    EXPECT_EQ(name, "first");
    EXPECT_TRUE(manager->withFirst<PlainFakeDevice>([&](PlainFakeDevice& d) { name = d.getName(); }));
    EXPECT_EQ(name, "p");

    std::vector<std::string> names;
    EXPECT_EQ(manager->forEachDevice<FakeDevice>([&](FakeDevice& d) { names.push_back(d.getName()); }), 2u);
    EXPECT_EQ(names, (Events{"first", "second"}));
    EXPECT_EQ(manager->forEachDevice<Device>([](Device&) {}), 3u);

    UINT8 id = 0;
    EXPECT_TRUE(manager->withDevice<FakeDevice>("second", [&](FakeDevice& d) { id = d.getDeviceID(); }));
    EXPECT_EQ(id, 3);
    // A return value of false alone would not show that no device was visited, so the callback
    // itself fails the test when it is called.
    const auto never = [](FakeDevice&) { ADD_FAILURE(); };
    EXPECT_FALSE(manager->withDevice<FakeDevice>("Second", never)) << "case-sensitive";
    EXPECT_FALSE(manager->withDevice<FakeDevice>("FakeDevice \"second\"", never)) << "not the long name";
    EXPECT_FALSE(manager->withDevice<FakeDevice>("p", never)) << "of another type";
}

// A visit holds the device list: a removal on another thread waits until it
// has ended, so the device it visits is never deleted under it.
TEST_F(ManagerTest, RemovalWaitsForAVisitInProgress)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1) + fakeBlock("FakeDevice", "b", 2)));
    // Declared outside the visit because the thread must outlive it: joining it inside the
    // callback would wait for a removal that itself waits for the visit to end.
    std::thread remover;
    std::atomic<bool> removed{false};
    bool visited = manager->withDevice<FakeDevice>("b", [&](FakeDevice& device) {
        remover = std::thread([&] { removed = manager->stopAndRemoveDevice(2); });
        // The removal cannot reach the device while the visit runs.
        EXPECT_FALSE(device.waitFor([&] { return device.stopCalls.load() > 0; }, std::chrono::milliseconds(150)));
        EXPECT_FALSE(removed.load());
        EXPECT_EQ(device.getName(), "b");
    });
    remover.join();
    EXPECT_TRUE(visited);
    EXPECT_TRUE(removed.load());
    EXPECT_FALSE(manager->withDevice<FakeDevice>("b", [](FakeDevice&) { ADD_FAILURE(); }));
    EXPECT_EQ(log.only("shutdown "), (Events{"shutdown b"}));
}

// The last error is a copy taken under the lock: reading it while another
// thread runs and stops the devices is no data race.
TEST_F(ManagerTest, LastErrorIsReadWhileOtherThreadsFail)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1)));
    manager->withFirst<FakeDevice>([](FakeDevice& d) {
        d.runResult = false;
        d.setLastError(OKZ_FW_MOTOR_ERROR);
    });
    std::atomic<bool> done{false};
    std::thread runner([&] {
        for (int i = 0; i < 100; ++i) {
            manager->runDevices();
            manager->stopDevices();
        }
        done = true;
    });
    int reads = 0;
    while (!done.load()) {
        const Error error = manager->getLastError();
        // Depending on the moment, the copy is either empty or holds the one error the device was
        // given, so another code would point to a read in the middle of a write.
        EXPECT_TRUE(!error || error.code() == OKZ_FW_MOTOR_ERROR);
        ++reads;
    }
    runner.join();
    EXPECT_GT(reads, 0);
}

// A run of the devices that waits for a restart in progress holds nothing
// that the manager's other users of the device list need (the system-state
// generator, the arrival watchdog, lookups): they go on meanwhile.
TEST_F(ManagerTest, ARunWaitingForARestartLeavesTheDeviceListFree)
{
    // The test steps its threads with these: restarting tells that b's restart is inside init,
    // release lets it go on, and runReachedA tells that the second run has got to a. The two flags
    // arm the hooks, so the first init and the first run pass without stopping.
    std::promise<void> restarting;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> runReachedA;
    std::atomic<bool> holdRestart{false};
    std::atomic<bool> tellRun{false};
    log.setup["a"] = [&](Device&, FakeDeviceScript& s) {
        const auto logged = s.hook;
        s.hook = [&, logged](FakeDeviceScript::Step step) {
            logged(step);
            // exchange(false) disarms the hook as it fires. A promise can be set only once, and a
            // later run of a would otherwise throw from set_value.
            if (step == FakeDeviceScript::Run && tellRun.exchange(false)) {
                runReachedA.set_value();
            }
        };
    };
    log.setup["b"] = [&](Device&, FakeDeviceScript& s) {
        const auto logged = s.hook;
        s.hook = [&, logged](FakeDeviceScript::Step step) {
            logged(step);
            if (step == FakeDeviceScript::Init && holdRestart.exchange(false)) {
                restarting.set_value();
                released.wait();
            }
        };
    };
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1) +
                     "BEGIN FakeDevice \"b\"\n  DeviceID = 2\n  WithAutomaticRestart = true\nEND\n"));
    ASSERT_TRUE(manager->runDevices());
    // b loses its connection; its watchdog's restart stops inside init.
    ASSERT_TRUE(manager->withDevice<FakeDevice>("b", [&](FakeDevice& b) {
        // The short sleep lets the watchdog notice the loss soon. The flag must be set before the
        // connection is reported lost, or the restart could pass init without stopping there.
        b.setSleepTimeMilliseconds(10);
        holdRestart = true;
        b.setNotConnected();
    }));
    restarting.get_future().wait();
    // A second run: a runs, then b's run waits for the restart.
    tellRun = true;
    std::thread runner([&] { manager->runDevices(); });
    runReachedA.get_future().wait();
    // Asks from another thread and waits at most ten seconds for the answer, so that the restart
    // can be released and the held list reported as a failed check.
    auto lookup = std::async(std::launch::async, [&] { return manager->hasDeviceWithId(2); });
    const bool answered = lookup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The release must come before the join: the runner waits for the restart, the restart waits
    // for this promise, and joining first would never return.
    release.set_value();
    runner.join();
    EXPECT_TRUE(answered) << "the device list was held while a run waited for the restart";
    EXPECT_TRUE(lookup.get());
    EXPECT_EQ(log.count("run b"), 3) << "the first run, the restart's and the second run";
}

TEST_F(ManagerTest, AddRunAndRemoveSingleDevices)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1)));
    EXPECT_TRUE(manager->addAndRunDevice(valueBlock("b", 7), false));
    EXPECT_EQ(log.events(), (Events{"init a", "init b", "run b"}));
    EXPECT_TRUE(manager->hasDeviceWithId(7));

    {
        TraceCapture trace;
        EXPECT_FALSE(manager->stopAndRemoveDevice(200));
        EXPECT_EQ(trace.lines(), (Events{"Note\tManager::stopAndRemoveDevice(): Called for id 200."}));
    }
    log.clear();
    EXPECT_TRUE(manager->stopAndRemoveDevice(7));
    EXPECT_EQ(log.events(), (Events{"stop b", "shutdown b"}));
    EXPECT_FALSE(manager->hasDeviceWithId(7));
    EXPECT_TRUE(manager->hasDeviceWithId(1));
    EXPECT_EQ(manager->getConfigManager().getAllValues().size(), 1u);

    // A failing one: reported, and no half-added device remains.
    failInit("c");
    TraceCapture trace;
    EXPECT_FALSE(manager->addAndRunDevice(valueBlock("c", 9), false));
    EXPECT_TRUE(trace.contains("Error\tCaught an exception while creating FakeDevice 'c': "));
    // The same block again, this time with the exception passed on. Each attempt created and shut
    // down its own device, hence the count of two below.
    EXPECT_THROW(manager->addAndRunDevice(valueBlock("c", 9), true), std::runtime_error);
    EXPECT_EQ(log.count("shutdown c"), 2);
    EXPECT_FALSE(manager->hasDeviceWithId(9));

    // Running fails: the device stays in the list.
    log.setup["d"] = [](Device&, FakeDeviceScript& s) { s.runResult = false; };
    // Unlike a failed init, a failed run does not undo the adding: the result is false, but the
    // device remains and can still be found by its ID.
    EXPECT_FALSE(manager->addAndRunDevice(valueBlock("d", 10), false));
    EXPECT_TRUE(trace.contains("Error\tFailed to run device FakeDevice \"d\"!"));
    EXPECT_TRUE(manager->hasDeviceWithId(10));
}

TEST_F(ManagerTest, DestructorShutsDownTheDevicesLeft)
{
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 1) + fakeBlock("PlainFakeDevice", "b", 2)));
    ASSERT_TRUE(manager->runDevices());
    // The devices are running and nobody stops them. With the earlier events gone, the comparison
    // shows that the destructor only shuts them down and calls no stop.
    log.clear();
    manager.reset();
    EXPECT_EQ(log.events(), (Events{"shutdown a", "shutdown b"}));
}

TEST_F(ManagerTest, PublishesTheDeviceListOnItsBus)
{
    std::atomic<bool> sawDevice{false};
    manager->registerMessageHandler(
        [&](const Serializable& msg, UINT8 deviceId) {
            if (const auto* list = dynamic_cast<const DeviceInfoList*>(&msg)) {
                for (const DeviceInfo& info : *list) {
                    // Once true it stays true, so a later list cannot take the result back. A list
                    // sent before the device was added does not count; the entry must have ID 4
                    // and the message itself the device ID 0.
                    sawDevice = sawDevice || (info.getDeviceID() == 4 && deviceId == 0);
                }
            }
            return true;
        },
        DataTypeFilter::single(DataTypeSystemState2), "device lists");
    ASSERT_TRUE(init(fakeBlock("FakeDevice", "a", 4)));
    // Published about once a second by the generator's own thread.
    EXPECT_TRUE(testsupport::waitFor([&] { return sawDevice.load(); }, std::chrono::seconds(30)));
}

TEST(ManagerLifetimeTest, DestroyedWhileTheGeneratorWalksTheList)
{
    // The generator's first walk starts at construction; tearing the manager
    // down at once must never let it meet a deleted device.
    for (int i = 0; i < 10; ++i) {
        FakeDeviceLog log;
        auto manager = testsupport::makeFakeManager(log);
        std::istringstream is(fakeBlock("FakeDevice", "a", 1) + fakeBlock("PlainFakeDevice", "b", 2));
        ASSERT_TRUE(manager->initSystem(is, false));
        manager.reset();
        EXPECT_EQ(log.count("shutdown a") + log.count("shutdown b"), 2);
    }
}

TEST(ManagerSkipConfigBlockTest, SkipsToTheLineAfterEnd)
{
    // Any word "END" ends it, also inside a value.
    for (const auto& [text, next] : std::vector<std::pair<std::string, std::string>>{
             {"  x = 1\nEND rest\nBEGIN next\n", "BEGIN next"},
             {"  b = END x\nEND\n", "END"},
             {"  x = 1\n", ""}}) {
        std::istringstream is(text);
        // In the first text reading stops at END and the rest of that line is dropped, so BEGIN
        // next follows. In the second the END inside the value of b already ends the block, which
        // leaves the line END. In the third there is no END, and everything is consumed.
        skipConfigBlock(is);
        // Reaching the end of the text sets the stream's state bits, and getline would then read
        // nothing, wherever the position is.
        is.clear();
        std::string line;
        std::getline(is, line);
        EXPECT_EQ(line, next) << text;
    }
}

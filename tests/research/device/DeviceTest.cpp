#include "research/device/Device.hpp"

#include "research/measurements/DeviceStateAdapter.hpp"
#include "research/runtime/Exception.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "support/FakeDevice.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vard::research;
using testsupport::FakeDevice;
using testsupport::FakeDeviceScript;
using testsupport::PlainFakeDevice;
using testsupport::TraceCapture;

namespace {

// A driver that leaves the status as the base sets it and has one bounded
// parameter of its own.
class BareDevice : public Device
{
public:
    using Ptr = std::unique_ptr<BareDevice, Device::Deleter>;
    // The constructor is protected, so every instance comes from here and is released through
    // Device::Deleter rather than a plain delete.
    static Ptr create(Serializer& bus, const ConfigValues& block) { return Ptr(new BareDevice(bus, block)); }

    void shutdown() override {}
    bool run() override { return true; }
    bool stop() override { return true; }

    // Public on purpose of the tests: the Level parameter is bound to this member, so a direct
    // write changes the configured value without passing the parameter's own range check.
    int m_level = 0;

protected:
    BareDevice(Serializer& bus, const ConfigValues& block) : Device("Bare", "b", bus)
    {
        // Level has to be defined before the block is read in below, otherwise a block entry for
        // it would have no parameter to go to. The range 0 to 3 is what a later validation
        // measures m_level against.
        define(new ParamInteger<int, Param::IntegerINT32>("Level", m_level, "0 to 3", "1", Param::Maintainer, "",
                                                          0, 3));
        // Throws when the block is not acceptable, so a BareDevice with a refused block never
        // comes into being and create() passes the exception on.
        fillValuesValidateOrExcept(block);
    }
};

// Records the counters of the device at the moment of the cycle.
class RecordingPowerCycle : public PowerCycle
{
public:
    // Only a reference to the script is kept, so the device must stay alive for as long as
    // cyclePower() can be called on this object.
    RecordingPowerCycle(const FakeDeviceScript& device, bool result) : m_device(device), m_result(result) {}
    bool cyclePower() override
    {
        ++calls;
        // The counters are copied here, during the call, because afterwards they would no longer
        // tell whether the cycle came before or after the other restart steps.
        shutdownsBefore = m_device.shutdownCalls.load();
        initsBefore = m_device.initCalls.load();
        return m_result;
    }
    int calls = 0;
    // Starts at -1 so that a cycle that never happened differs from one that happened with a count
    // of 0.
    int shutdownsBefore = -1;
    int initsBefore = -1;

private:
    const FakeDeviceScript& m_device;
    bool m_result;
};

// The type and instance name repeat what the BareDevice constructor gives to Device, so the block
// belongs to that driver.
ConfigValues bareBlock(const std::string& id)
{
    ConfigValues values("Bare", "b");
    values["DeviceID"] = id;
    return values;
}

class DeviceTest : public ::testing::Test
{
protected:
    // A fresh bus for each test. Devices are locals of the test body and are destroyed before the
    // fixture, so the bus outlives them.
    Serializer bus;
};

} // namespace

TEST_F(DeviceTest, ABlockWithoutDeviceIdIsRefused)
{
    // The capture has to start before create(), since the Error line is written during
    // construction, just before the exception leaves it.
    TraceCapture trace;
    EXPECT_THROW(PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "")), std::invalid_argument);
    EXPECT_TRUE(trace.contains("Error\tMissing required parameter 'DeviceID' in FakeDevice \"a\""));
}

TEST_F(DeviceTest, StandardParametersAndTheirDefaults)
{
    auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "7"));
    EXPECT_EQ(device->getDeviceID(), 7);
    EXPECT_FALSE(device->isOptionalAtStartup());
    EXPECT_TRUE(device->getWithAutomaticRestart());
    EXPECT_FALSE(device->hasArrivalTimeout());
    EXPECT_EQ(device->getSyncPulsePort(), 1);
    EXPECT_EQ(device->getPowerCyclePort(), "1");
    // The port reads "1" and yet counts as not given. The difference matters for power cycling,
    // where a default port alone does not lead to a power cycle.
    EXPECT_FALSE(device->param("PowerCyclePort").isGiven());

    const ConfigValues values = device->getValues();
    EXPECT_EQ(values.at("DeviceID"), "7");
    EXPECT_EQ(values.at("OptionalAtStartup"), "false");
    EXPECT_EQ(values.at("WithAutomaticRestart"), "true");
    EXPECT_EQ(values.at("SyncPulsePort"), "1");
    // String parameters come back with quotation marks around them, while numbers and booleans
    // come back bare.
    EXPECT_EQ(values.at("PowerCyclePort"), "\"1\"");

    EXPECT_EQ(device->param("DeviceID").getDescription(),
              "This numerical ID must be system-wide unique and is used for internal identification.");
    EXPECT_EQ(device->param("Timeout").getDescription(),
              "If non-zero, this is the user-specified timeout duration between data arrival.  If data arrives "
              "within this timeout duration, this device is working properly.  If no data arrives before this "
              "timeout interval expires, this device should be considered erroneous and should be restarted.  If "
              "this value is zero, no timeout check should be performed.");
    EXPECT_EQ(device->param("WithAutomaticRestart").getDescription(),
              "Whether the device's status should be watched and automatic re-starting should be triggered");
    EXPECT_EQ(device->param("Timeout").getType(), Param::Time);
    EXPECT_EQ(device->param("DeviceID").getType(), Param::IntegerUINT8);
}

TEST_F(DeviceTest, DeviceIdCannotChangeOnceGiven)
{
    auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "7"));
    TraceCapture trace;
    // The block carries the device's own type and name, so the new ID is the only thing it tries
    // to change. The change is reported by a false result, not by an exception, and the old ID
    // stays in force.
    ConfigValues change("FakeDevice", "a");
    change["DeviceID"] = "8";
    EXPECT_FALSE(device->fillValues(change));
    EXPECT_EQ(device->getDeviceID(), 7);
}

TEST_F(DeviceTest, ArrivalTimeout)
{
    struct Case
    {
        const char* text;
        bool has;
        float seconds;
    };
    // The text may have a space before the unit or none, and the result is in seconds: "500ms"
    // gives 0.5. Zero switches the check off, while even 1us still counts as a timeout and must
    // not be rounded down to zero.
    const Case cases[] = {{"0s", false, 0.0f}, {"500ms", true, 0.5f}, {"2 s", true, 2.0f}, {"1us", true, 1e-6f}};
    for (const Case& c : cases) {
        ConfigValues block = PlainFakeDevice::block("a", "1");
        block["Timeout"] = c.text;
        auto device = PlainFakeDevice::create("a", bus, block);
        EXPECT_EQ(device->hasArrivalTimeout(), c.has) << c.text;
        EXPECT_FLOAT_EQ(device->getArrivalTimeout(), c.seconds) << c.text;
    }
    auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "1"));
    device->setArrivalTimeout(0.25f);
    // 0.25 has an exact binary form, so the conversion to 250 ms can be compared for equality
    // without a tolerance.
    EXPECT_EQ(device->getArrivalTimeoutDuration(), boost::posix_time::milliseconds(250));
    EXPECT_TRUE(device->hasArrivalTimeout());
}

TEST_F(DeviceTest, ANegativeTimeoutThrowsParameterException)
{
    auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "1"));
    // The setter takes the negative value without complaint. It is found only when the
    // configuration is checked, either directly or as part of callInit().
    device->setArrivalTimeout(-1.0f);
    TraceCapture trace;
    try {
        device->hasValidConfiguration();
        // Reached only if the check returns normally; without it the test would pass when nothing
        // is thrown.
        FAIL() << "no exception";
    } catch (const exception::ParameterException& e) {
        // The search starts at the colon because what() may put other text in front of the
        // message, whereas the trace line below has the message directly after its level.
        EXPECT_NE(std::string(e.what()).find(": Parameter \"Timeout\" is negative, but must be non-negative."),
                  std::string::npos);
    }
    EXPECT_TRUE(trace.contains("Error\tParameter \"Timeout\" is negative, but must be non-negative."));
    // A negative timeout makes init throw. This differs from an out-of-range Level, for which
    // callInit() returns false and sets a last error.
    EXPECT_THROW(device->callInit(), exception::ParameterException);
}

TEST_F(DeviceTest, DeviceInfoAndStatus)
{
    auto device = BareDevice::create(bus, bareBlock("9"));
    // The info is a copy taken at this moment. The setters further down do not reach it, which is
    // why it is fetched again before the second round of checks.
    DeviceInfo info = device->getDeviceInfo();
    EXPECT_EQ(info.getDeviceID(), 9);
    EXPECT_EQ(info.getTypeName(), "Bare");
    EXPECT_EQ(info.getDeviceName(), "b");
    EXPECT_EQ(info.getDeviceStatus(), DeviceInfo::DEVICE_NONE);
    EXPECT_EQ(info.getDeviceFirmware(), "");
    EXPECT_EQ(info.getDeviceSerialNumber(), "");
    EXPECT_EQ(info.getSpareValue(), 0xFFFFu);
    EXPECT_TRUE(info.getMeasurements().empty());

    device->setDeviceFirmware("1.2.3");
    device->setDeviceSerialNumber("SN42");
    device->setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    info = device->getDeviceInfo();
    EXPECT_EQ(info.getDeviceFirmware(), "1.2.3");
    EXPECT_EQ(info.getDeviceSerialNumber(), "SN42");
    EXPECT_EQ(info.getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);

    // Runs through the status values 0 to 5 by number, so that isRunning() is shown to be true for
    // DEVICE_RUNNING and for none of the others in that range.
    for (int s = 0; s <= 5; ++s) {
        device->setDeviceStatus(static_cast<DeviceInfo::DeviceStatus>(s));
        EXPECT_EQ(device->isRunning(), s == DeviceInfo::DEVICE_RUNNING) << s;
        EXPECT_EQ(device->getDeviceStatus(), s);
    }
}

TEST_F(DeviceTest, LastError)
{
    auto device = BareDevice::create(bus, bareBlock("9"));
    EXPECT_EQ(device->getLastError().code(), OKZ_SUCCESS);
    // An error can be set from a bare code or from an Error object; both forms must read back as
    // the same code.
    device->setLastError(OKZ_COMMAND_TIME_OUT);
    EXPECT_EQ(device->getLastError().code(), OKZ_COMMAND_TIME_OUT);
    device->setLastError(Error(OKZ_ASIO_EOF));
    EXPECT_EQ(device->getLastError().code(), OKZ_ASIO_EOF);
    device->clearLastError();
    EXPECT_EQ(device->getLastError().code(), OKZ_SUCCESS);

    // An invalid configuration fails init with OKZ_IF_BADCONFIG.
    EXPECT_TRUE(device->callInit());
    // 7 lies outside the 0 to 3 of Level. Because the write goes straight to the member, it is the
    // validation inside callInit() that has to notice it, and the successful init just before
    // shows that nothing else in the configuration is at fault.
    device->m_level = 7;
    TraceCapture trace;
    EXPECT_FALSE(device->callInit());
    EXPECT_EQ(device->getLastError().code(), OKZ_IF_BADCONFIG);
    EXPECT_EQ(device->getLastError().shortDesc(), "Bad interface configuration");
}

TEST_F(DeviceTest, InitTellsTheStateAdapterTheDeviceId)
{
    SystemStateMutexed state;
    auto device = FakeDevice::create("cam", bus, PlainFakeDevice::block("cam", "12"));
    device->disableWatchdog();
    // Connected before callInit(), since init is the step that hands the ID on. The state is
    // declared ahead of the device because the device is given only its address.
    device->setSystemState(&state);
    EXPECT_TRUE(device->callInit());
    EXPECT_EQ(state.getDeviceIDOfCategory(SystemState::CAMERA), 12);
    // The lookup works in both directions: category CAMERA leads to ID 12, and ID 12 leads to the
    // state of that category.
    EXPECT_EQ(state.getByDeviceID(12), SystemState::NOT_CONNECTED);
}

TEST_F(DeviceTest, PowerCycling)
{
    auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "1"));
    EXPECT_TRUE(device->callInit());
    EXPECT_FALSE(device->hasPowerCycle()) << "a default port is no given port";
    EXPECT_FALSE(device->cyclePower());

    auto cycle = std::make_unique<RecordingPowerCycle>(*device, true);
    // Ownership moves to the device in the next line, so this plain pointer is the only way left
    // to read the counters. It is valid only while the device keeps this power cycle.
    RecordingPowerCycle* seen = cycle.get();
    device->setPowerCycle(std::move(cycle));
    EXPECT_TRUE(device->cyclePower());
    EXPECT_EQ(seen->calls, 1);

    ConfigValues block = PlainFakeDevice::block("p", "2");
    block["PowerCyclePort"] = "/nonexistent/ttyS9";
    auto withPort = PlainFakeDevice::create("p", bus, block);
    TraceCapture trace; // the relay line cannot be opened
    // A given port alone creates nothing yet. The power cycle appears during callInit(), and it
    // stays in place, with init succeeding, even though the line cannot be opened.
    EXPECT_FALSE(withPort->hasPowerCycle());
    EXPECT_TRUE(withPort->callInit());
    EXPECT_TRUE(withPort->hasPowerCycle());
}

TEST_F(DeviceTest, RestartRunsShutdownPowerCycleInitAndRun)
{
    auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "1"));
    // The cycle reports failure on purpose: restartDevice() must still carry on with init and run,
    // and return true.
    auto cycle = std::make_unique<RecordingPowerCycle>(*device, false);
    RecordingPowerCycle* seen = cycle.get();
    device->setPowerCycle(std::move(cycle));

    EXPECT_TRUE(device->restartDevice()) << "the power cycle's result is not used";
    EXPECT_EQ(seen->calls, 1);
    // One shutdown and no init at the time of the cycle place it exactly between these two steps.
    EXPECT_EQ(seen->shutdownsBefore, 1);
    EXPECT_EQ(seen->initsBefore, 0);
    EXPECT_EQ(device->initCalls, 1);
    EXPECT_EQ(device->runCalls, 1);
    EXPECT_EQ(device->shutdownCalls, 1);
    EXPECT_TRUE(device->isRunning());
}

TEST_F(DeviceTest, FailedRestartsEndShutDown)
{
    // One way for a restart to go wrong, with the number of calls to each step that must be
    // counted afterwards.
    struct Case
    {
        const char* what;
        bool initResult;
        bool runResult;
        FakeDeviceScript::Step throwIn;
        int inits;
        int runs;
        int shutdowns;
        const char* trace;
    };
    // Two shutdowns in every row: the one that opens the restart and another after the failure.
    // With a failing init the counts are 1, 0, 2, since run is not reached. When shutdown itself
    // throws, neither init nor run is tried, but shutdown is still called a second time.
    const Case cases[] = {
        {"init fails", false, true, FakeDeviceScript::None, 1, 0, 2,
         "Warning\tRestarting failed: Could not init() device FakeDevice \"a\""},
        {"run fails", true, false, FakeDeviceScript::None, 1, 1, 2,
         "Warning\tRestarting failed: Could not run() device FakeDevice \"a\""},
        {"init throws", true, true, FakeDeviceScript::Init, 1, 0, 2, "fake failure"},
        {"run throws", true, true, FakeDeviceScript::Run, 1, 1, 2, "fake failure"},
        {"shutdown throws", true, true, FakeDeviceScript::Shutdown, 0, 0, 2, "fake failure"},
    };
    for (const Case& c : cases) {
        // A new device for every row, so the counters start from zero and no scripted failure
        // carries over to the next case.
        auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "1"));
        device->initResult = c.initResult;
        device->runResult = c.runResult;
        device->throwIn = c.throwIn;
        TraceCapture trace;
        // Exceptions from the driver must not leave restartDevice(); the caller learns of them
        // only through the false result and the trace.
        EXPECT_FALSE(device->restartDevice()) << c.what;
        EXPECT_EQ(device->initCalls, c.inits) << c.what;
        EXPECT_EQ(device->runCalls, c.runs) << c.what;
        EXPECT_EQ(device->shutdownCalls, c.shutdowns) << c.what;
        EXPECT_TRUE(trace.contains(c.trace)) << c.what << "\n" << trace.text();
        // A step that throws must also leave an Error line and the device's name in the trace, so
        // that the bare text of the exception can be assigned to a device.
        if (c.throwIn != FakeDeviceScript::None) {
            EXPECT_TRUE(trace.contains("Error\t")) << c.what;
            EXPECT_TRUE(trace.contains("FakeDevice \"a\"")) << c.what;
        }
    }
}

TEST_F(DeviceTest, StopMarksTheDeviceStoppedOnPurposeUntilItRunsAgain)
{
    auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "1"));
    EXPECT_FALSE(device->isStoppedOnPurpose());
    EXPECT_TRUE(device->callRun());
    EXPECT_TRUE(device->callStop());
    EXPECT_TRUE(device->isStoppedOnPurpose());
    // Stopping takes the status back to initialized, not to none, so the device can be run again
    // without another init.
    EXPECT_EQ(device->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_TRUE(device->callRun());
    EXPECT_FALSE(device->isStoppedOnPurpose());
    // Device::destroy() has to accept a null pointer.
    Device::destroy(nullptr);
}

TEST_F(DeviceTest, DeviceInfoIsReadWhileTheDriverChangesIt)
{
    auto device = PlainFakeDevice::create("a", bus, PlainFakeDevice::block("a", "1"));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // The reader checks only the ID, because it is the one value the writer leaves alone. The
        // other fields may be of any round; what counts is that reading them during a write does
        // no harm.
        while (!done.load()) {
            const DeviceInfo info = device->getDeviceInfo();
            EXPECT_EQ(info.getDeviceID(), 1);
            (void)device->getLastError();
        }
    });
    // Only EXPECT checks may stand between the start of the thread and join(): an ASSERT would
    // leave the function with the thread still joinable, which ends the program.
    for (int i = 0; i < 300; ++i) {
        device->setDeviceFirmware("fw" + std::to_string(i));
        device->setLastError(i % 2 ? OKZ_ASIO_EOF : OKZ_SUCCESS);
        device->setDeviceStatus(i % 2 ? DeviceInfo::DEVICE_RUNNING : DeviceInfo::DEVICE_INITIALIZED);
    }
    // Must come before join(), as the reader loops until it sees the flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(device->getDeviceFirmware(), "fw299");
}

// The state adapter.

TEST(DeviceStateAdapterTest, LaserscannersTakeTheSlotsInConnectionOrder)
{
    // Declared before the adapters, which hold its address, so it is destroyed after them.
    SystemState state;
    std::vector<std::unique_ptr<DeviceStateAdapter>> adapters;
    TraceCapture trace;
    // Ten scanners for eight slots: numbers 0 to 7 each get their own slot, while 8 and 9 both
    // fall back to the first one.
    for (int i = 0; i < 10; ++i) {
        adapters.push_back(std::make_unique<DeviceStateAdapter>(nullptr, SystemState::LASERSCANNER));
        adapters.back()->setSystemState(&state);
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(adapters[i]->getCategory(), SystemState::LASERSCANNER + i);
        EXPECT_EQ(state.getLaserscanner(i), SystemState::NOT_CONNECTED);
    }
    EXPECT_EQ(adapters[8]->getCategory(), SystemState::LASERSCANNER);
    EXPECT_EQ(adapters[9]->getCategory(), SystemState::LASERSCANNER);
    const std::string note =
        "Note\tHuh, the system contains already 8 laserscanners; cannot register the current laserscanner as the "
        "9th laserscanner. The status of this one will overwrite the status of laserscanner#0. This means the "
        "(old-style) SystemState messages of this system will not contain meaningful information about "
        "laserscanners, but apart from this, no problems are caused by this condition.";
    int notes = 0;
    for (const std::string& line : trace.lines()) {
        // rfind with position 0 tests whether the line begins with the note, so text after it does
        // not matter.
        notes += line.rfind(note, 0) == 0 ? 1 : 0;
    }
    // One note for each of the two surplus scanners. Both notes say "9th", because the number of
    // slots in use stays at eight.
    EXPECT_EQ(notes, 2);

    // A scanner that moved keeps its slot when connected elsewhere.
    SystemState other;
    adapters[3]->setSystemState(&other);
    // The other state has all its slots free, yet the adapter stays at offset 3: the slot is
    // chosen at the first connection only.
    EXPECT_EQ(adapters[3]->getCategory(), SystemState::LASERSCANNER + 3);
}

TEST(DeviceStateAdapterTest, AMovedAdapterKeepsItsState)
{
    SystemState first;
    SystemState second;
    DeviceStateAdapter adapter(nullptr, SystemState::GPS);
    adapter.setSystemState(&first);
    // Connecting is itself a report: the category becomes NOT_CONNECTED without any call to a set
    // method.
    EXPECT_EQ(first.get(SystemState::GPS), SystemState::NOT_CONNECTED);
    adapter.setRunning();
    adapter.setStateDeviceID(4);
    EXPECT_EQ(first.getDeviceIDOfCategory(SystemState::GPS), 4);
    adapter.setSystemState(&second);
    // The adapter brings its last state along, so the second system starts with RUNNING and not
    // with NOT_CONNECTED.
    EXPECT_EQ(second.get(SystemState::GPS), SystemState::RUNNING);
    EXPECT_EQ(adapter.get(), SystemState::RUNNING);

    struct Case
    {
        // A pointer to a member function, which lets one loop call each reporting method on the
        // same adapter.
        void (DeviceStateAdapter::*report)();
        SystemState::StateValue value;
    };
    const Case cases[] = {{&DeviceStateAdapter::setUnused, SystemState::UNUSED},
                          {&DeviceStateAdapter::setNotConnected, SystemState::NOT_CONNECTED},
                          {&DeviceStateAdapter::setTemporaryMissingData, SystemState::TEMPORARY_MISSING_DATA},
                          {&DeviceStateAdapter::setRunning, SystemState::RUNNING}};
    for (const Case& c : cases) {
        (adapter.*c.report)();
        EXPECT_EQ(second.get(SystemState::GPS), c.value);
    }
}

TEST(DeviceStateAdapterTest, WithoutSystemStateReportsAreDropped)
{
    DeviceStateAdapter adapter(nullptr, SystemState::CANBUS);
    TraceCapture trace;
    adapter.setRunning();
    adapter.setStateDeviceID(3);
    // The earlier setRunning() had nowhere to go, so the answer is the fallback UNUSED and not
    // RUNNING. Each of the three calls leaves its own trace line and none of them throws.
    EXPECT_EQ(adapter.get(), SystemState::UNUSED);
    EXPECT_TRUE(trace.contains("Warning\tCannot report state change of device CANBUS into state RUNNING - no "
                               "SystemState object connected"));
    EXPECT_TRUE(trace.contains("Warning\tCannot report device ID of device CANBUS - no SystemState object connected"));
    EXPECT_TRUE(trace.contains("Note\tCannot return system state of device CANBUS - no SystemState object connected"));
}

/*
 * Tests which driver types DeviceFactory knows, what it says about types it cannot create, and how
 * it creates the others. The drivers registered depend on the build, so the tests ask the factory
 * for its names before they expect a refusal, and add a small driver of their own to check
 * creation. The result of create() is judged together with the trace: a device with two debug
 * lines, null with one error line that gives the reason, or null with no line at all.
 */
#include "research/device/DeviceFactory.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/Manager.hpp"
#include "support/ManagerFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

// Built like a real driver: the four factory arguments, the context's bus,
// and the block filled and validated in the constructor.
class TestDriver : public Device
{
public:
    TestDriver(const std::string& typeName, const std::string& objectName, DeviceContext& context,
               const ConfigValues& values)
        : Device(typeName, objectName, context.getSerializer())
    {
        // Throws when a required value such as DeviceID is missing, so an incomplete driver never
        // comes into existence.
        fillValuesValidateOrExcept(values);
    }
    void shutdown() override {}
    bool run() override { return true; }
    bool stop() override { return true; }
};

// Has the signature the factory stores for each name. The type name is handed through, so one
// class can serve several names, and the caller owns the returned object.
Device* createTestDriver(const std::string& t, const std::string& o, DeviceContext& m, const ConfigValues& c)
{
    return new TestDriver(t, o, m, c);
}

ConfigValues factoryBlock(const std::string& type, const std::string& name, const std::string& deviceId)
{
    ConfigValues values(type, name);
    // An empty identifier leaves the key out altogether, which is how a test gets a block that
    // lacks a required value.
    if (!deviceId.empty()) {
        values["DeviceID"] = deviceId;
    }
    return values;
}

// Lets the tests adapt to the build, as the set of registered drivers is not the same everywhere.
bool isRegistered(const DeviceFactory& factory, const std::string& name)
{
    const auto ids = factory.getRegisteredIDs();
    return std::find(ids.begin(), ids.end(), name) != ids.end();
}

struct DeviceFactoryFixture : ::testing::Test
{
    DeviceFactoryFixture() { testsupport::listenToDeviceList(manager); }

    Manager manager{0};
    DeviceFactory factory;
};

} // namespace

TEST_F(DeviceFactoryFixture, KnowsEveryDriverNameOnceAndRegistersOnlyThoseOfTheBuild)
{
    // Compared as a vector, so the order counts too. The list does not depend on the build: it
    // also names drivers that are not registered.
    const std::vector<std::string> expected = {
        "Camera", "App3DCamera", "ComSignalsDevice", "DummyDevice", "K47DataListener", "K47ECU", "ECU",
        "FrameGrabber", "KRT21", "KRT65", "KRT65raw", "PLT71", "PLT76_Tessera", "Opal", "RT3000", "LITEF_G1",
        "LITEF_LCR100", "KQD7000", "G420", "G4200", "VUK8xx", "SerialInput", "Xsens", "TriggerDevice",
        "SystemMonitor", "TXQ8", "TXW2", "UmboZEL3", "UmboZEL", "TX-Q8", "KRT32", "GPS_Serial", "GPS_Daemon",
        "GPS"};
    EXPECT_EQ(DeviceFactory::getDriverTypeNames(), expected);

    const auto ids = factory.getRegisteredIDs();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // A set drops duplicates, so equal sizes prove that no name occurs twice.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (const std::string& id : ids) {
        EXPECT_NE(std::find(expected.begin(), expected.end(), id), expected.end()) << id;
    }
}

TEST_F(DeviceFactoryFixture, UnavailableTypesAreRefusedWithTheirReason)
{
    const std::string umbointern = "The umbointern library is not available.";
    const std::string noCan = "UmboAPI was not compiled with ENABLE_CAN_INTERFACE (vardcan not available).";
    const std::pair<std::string, std::string> cases[] = {
        {"SVSCamera", "UmboAPI was not compiled with HAVE_SVSVISTEK"},
        {"TRWCamera", "UmboAPI was not compiled with HAVE_LIBUSB"},
        {"Kinect", "The UmboAPI was built without HAVE_KINECT (vardkinect library is not available). Please "
                   "re-compile the library again."},
        {"TISCamera", "The UmboAPI was built without HAVE_TISCamera. Please re-compile the library again."},
        {"Tarvel_K", "The UmboAPI was built without HAVE_Tarvel_K. Please re-compile the library again."},
        {"CANBus", noCan},
        {"CANObjectInterpreter", noCan},
        {"TolvikXT", "The umboarcnet library is not available."},
        {"UmboZEL1", umbointern},
        {"KRT", "The UmboAPI was built without HAVE_VARDSCL (vardscl library is not available). Please "
                "re-compile the library again."},
        // Shadowed once their drivers are part of the build.
        {"UmboZEL3", umbointern},
        {"UmboZEL", umbointern},
        {"TX-Q8", umbointern},
        {"DummyDevice", umbointern},
    };
    for (const auto& [name, reason] : cases) {
        // A type that is part of this build would be created instead of refused, so its reason
        // cannot be tested here.
        if (isRegistered(factory, name)) {
            continue;
        }
        SCOPED_TRACE(name);
        TraceCapture trace;
        EXPECT_EQ(factory.create(name, "x", manager, factoryBlock(name, "x", "1")), nullptr);
        // The whole trace is compared: the reason is the only line, and no "Creating" line may
        // come before it.
        EXPECT_EQ(trace.lines(),
                  std::vector<std::string>{"Error\tDevice " + name + " is not available in the DeviceFactory: " + reason});
    }
}

TEST_F(DeviceFactoryFixture, UnknownTypesGiveNullWithoutTrace)
{
    // Names compare byte by byte: another case spelling is unknown.
    std::vector<std::string> names = {"dummydevice", "kinect", "NoSuchDriver", "", "Kinect "};
    // Known driver names absent from this build are unknown to create() as well. The four names
    // left out here have a reason text of their own and are covered by the test above.
    for (const std::string& name : DeviceFactory::getDriverTypeNames()) {
        if (!isRegistered(factory, name) && name != "UmboZEL3" && name != "UmboZEL" && name != "TX-Q8" &&
            name != "DummyDevice") {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TraceCapture trace;
        EXPECT_EQ(factory.create(name, "x", manager, factoryBlock(name, "x", "1")), nullptr);
        // Silence is part of the contract: for these names the null result is the only sign, so a
        // caller has to check it.
        EXPECT_EQ(trace.text(), "");
    }
}

TEST_F(DeviceFactoryFixture, RegisteredTypeCreatesANewObjectUnderTheNameAskedFor)
{
    // One class under two names, like a driver with a second type name.
    factory.addClass("TestDriver", createTestDriver);
    // Both names lead to the same function, so only the name passed to create() can make the types
    // differ.
    factory.addClass("TestDriver2", createTestDriver);
    EXPECT_TRUE(isRegistered(factory, "TestDriver"));
    EXPECT_TRUE(isRegistered(factory, "TestDriver2"));

    TraceCapture trace;
    // The smart pointer takes over the raw pointer that create() returns.
    Device::Ptr first(factory.create("TestDriver2", "front", manager, factoryBlock("TestDriver2", "front", "7")));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<TestDriver*>(first.get()), nullptr);
    EXPECT_EQ(first->getType(), "TestDriver2");
    EXPECT_EQ(first->getName(), "front");
    EXPECT_EQ(first->getDeviceID(), 7);
    // The device has its own serializer object in front of the bus, so the bus behind it is
    // compared by address with that of the manager.
    EXPECT_EQ(&first->getSerializer().getBus(), &manager.getSerializer());
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"Debug\tCreating TestDriver2 'front' ...",
                                                       "Debug\tTestDriver2 'front' created"}));

    // The same type and name a second time is no conflict: the factory keeps no record of what it
    // created. The first device is still alive here, so different addresses prove two separate
    // objects.
    Device::Ptr second(factory.create("TestDriver2", "front", manager, factoryBlock("TestDriver2", "front", "8")));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->getDeviceID(), 8);
}

TEST_F(DeviceFactoryFixture, DriverConstructorFailurePassesThrough)
{
    factory.addClass("TestDriver", createTestDriver);
    TraceCapture trace;
    // DeviceID is required.
    EXPECT_THROW(factory.create("TestDriver", "front", manager, factoryBlock("TestDriver", "front", "")),
                 std::invalid_argument);
    // The first line is traced before the constructor runs and the "created" line only after it,
    // so a lone "Creating" in the trace marks a constructor that threw.
    EXPECT_TRUE(trace.contains("Debug\tCreating TestDriver 'front' ..."));
    EXPECT_FALSE(trace.contains("created"));
}

TEST_F(DeviceFactoryFixture, InsertAddsAllEntries)
{
    DeviceFactory::CreateMap map;
    map["TestB"] = createTestDriver;
    map["TestA"] = createTestDriver;
    factory.insert(map);
    EXPECT_TRUE(isRegistered(factory, "TestA"));
    EXPECT_TRUE(isRegistered(factory, "TestB"));
    // Added names and those of the build come back in one sorted list.
    const auto ids = factory.getRegisteredIDs();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

#ifndef NDEBUG
TEST_F(DeviceFactoryFixture, DuplicateRegistrationIsAProgrammingError)
{
    // In this style the child process starts the test program afresh and runs this test up to the
    // death statement, which avoids forking a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    factory.addClass("TestDriver", createTestDriver);
    // The death check matches what the child writes to standard error, so the trace is sent there
    // inside the statement. Debug builds only, as with NDEBUG a duplicate does not end the
    // process.
    EXPECT_DEATH(
        {
            traceInit(std::cerr, TLError, TraceFieldLevel, "%X.%f");
            factory.addClass("TestDriver", createTestDriver);
        },
                 "The class name TestDriver already exists in this Device factory! Ignoring this second class.");
    // One duplicate is enough to reject the insertion as a whole: the message counts both entries
    // of the map, although TestA is new.
    DeviceFactory::CreateMap map;
    map["TestA"] = createTestDriver;
    map["TestDriver"] = createTestDriver;
    EXPECT_DEATH(
        {
            traceInit(std::cerr, TLError, TraceFieldLevel, "%X.%f");
            factory.insert(map);
        },
        "The class name TestDriver already exists in this Device factory! "
                                      "Ignoring the insertion of 2 additional classes.");
}
#endif

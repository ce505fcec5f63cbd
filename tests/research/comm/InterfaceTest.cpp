/*
 * Exercises the common behaviour of Interface through a small subclass, and the creation of
 * interfaces by name through InterfaceFactory. TestInterface replaces a real resource by a flag,
 * and its lockResource() ties together the mutex, the time-out parameter, the real-time error
 * count and the last error. The factory tests go from names that yield null, with or without a
 * trace line, to a registered creator that receives the object name and its configuration block.
 */
#include "research/comm/Interface.hpp"
#include "research/device/InterfaceFactory.hpp"

#include "research/config/ConfigValues.hpp"
#include "support/TraceCapture.hpp"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <future>
#include <thread>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

class TestInterface : public Interface
{
public:
    // The values are applied in the body, after the base constructor has set up the parameters
    // they refer to. The default, an empty block, leaves MutexTimeOut at its 50 ms.
    explicit TestInterface(const std::string& name, const ConfigValues& values = ConfigValues())
        : Interface("TestInterface", name)
    {
        fillValuesValidateOrExcept(values);
    }
    bool open() override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }

    // What a derived connection does before it touches its resource.
    bool lockResource()
    {
        // The deadline is worked out anew on each call from the current parameter. The lock ends
        // with this method, so true says that the mutex could be had in time, not that the caller
        // holds it.
        std::unique_lock<Mutex> lock(getMutex(), timeOut(getMutexTimeOut()).toTimePoint());
        if (!lock.owns_lock()) {
            ++m_realTimeErrCnt;
            setLastError(OKZ_ASIO_TIMED_OUT);
            return false;
        }
        return true;
    }

private:
    bool m_open = false;
};

} // namespace

TEST(InterfaceTest, MutexTimeOutParameter)
{
    TestInterface itf("line");
    EXPECT_FLOAT_EQ(itf.getMutexTimeOut(), 0.05f);
    const Param& p = itf.param("MutexTimeOut");
    EXPECT_EQ(p.getType(), Param::Time);
    EXPECT_EQ(p.getAccessLevel(), Param::Maintainer);
    EXPECT_TRUE(p.isConst());
    EXPECT_EQ(p.getDefaultValue(), "50 ms");
    EXPECT_EQ(p.getDescription(),
              "Time-out interval for resource acquisition. If a resource of this interface (e.g. a device driver) "
              "is not acquired within this time-out, there is a real-time-violation. In this case, derived "
              "classes should increase #m_realTimeErrCnt.");
    // Holds as long as TestInterface registers no parameter of its own.
    EXPECT_EQ(itf.getNumParams(), 1u);

    ConfigValues values("TestInterface", "slow");
    // The block takes text with a unit, while the getter gives seconds: "200 ms" is read back as
    // 0.2.
    values["MutexTimeOut"] = "200 ms";
    TestInterface slow("slow", values);
    EXPECT_FLOAT_EQ(slow.getMutexTimeOut(), 0.2f);
    EXPECT_TRUE(slow.hasValidConfiguration());
}

TEST(InterfaceTest, StartsClosedWithoutErrorAndWithItsOwnEvent)
{
    TestInterface itf("line");
    EXPECT_FALSE(itf.isOpen());
    EXPECT_EQ(itf.getLastError().code(), OKZ_SUCCESS);
    EXPECT_EQ(itf.getRealTimeErrorCount(), 0u);
    EXPECT_NE(itf.getEvent(), 0u);
    // The event is reserved: the next one handed out is another bit.
    EXPECT_NE(itf.getEventMonitor().newEvent() & itf.getEvent(), itf.getEvent());
    EXPECT_EQ(itf.getLongName(), "TestInterface \"line\"");
}

TEST(InterfaceTest, LastErrorFromCodesAndIoErrors)
{
    TestInterface itf("line");
    itf.setLastError(OKZ_IF_BADCONFIG);
    EXPECT_EQ(itf.getLastError().code(), OKZ_IF_BADCONFIG);
    itf.setLastError(Error(OKZ_COMMAND_FAILED));
    EXPECT_EQ(itf.getLastError().code(), OKZ_COMMAND_FAILED);
    // Boost error codes are translated to the library's own codes. A time-out from I/O ends up as
    // the same code that lockResource() sets for a mutex time-out.
    itf.setLastError(boost::system::error_code(boost::asio::error::timed_out));
    EXPECT_EQ(itf.getLastError().code(), OKZ_ASIO_TIMED_OUT);
    itf.setLastError(boost::system::error_code(boost::asio::error::connection_reset));
    EXPECT_EQ(itf.getLastError().code(), OKZ_ASIO_CONNECTION_RESET);
}

TEST(InterfaceTest, TimeOutIsNowPlusWholeMilliseconds)
{
    // The seconds are rounded to the nearest millisecond, not cut off: 1.0004 s is 1000.4 ms and
    // gives 1000, 1.0006 s gives 1001, and 0.0015 s is 1.5 ms and gives 2.
    const std::pair<float, long> cases[] = {{0.05f, 50}, {0.0f, 0}, {1.0004f, 1000}, {1.0006f, 1001}, {0.0015f, 2}};
    for (const auto& [seconds, ms] : cases) {
        SCOPED_TRACE(seconds);
        // The clock is read on both sides of the call, so the deadline must lie between the two
        // readings plus the time-out, however long the call takes. No tolerance is needed.
        const ptime before = universalTime();
        const ptime deadline = Interface::timeOut(seconds).toSystemTime();
        const ptime after = universalTime();
        EXPECT_LE(before + boost::posix_time::milliseconds(ms), deadline);
        EXPECT_LE(deadline, after + boost::posix_time::milliseconds(ms));
    }
}

TEST(InterfaceTest, MutexIsRecursiveAndBoundedByTheTimeOut)
{
    TestInterface itf("line");
    // Recursive on the holding thread.
    std::unique_lock<Interface::Mutex> outer(itf.getMutex());
    // Locks a second time on this thread and releases only that inner lock, so outer still holds
    // the mutex when the other thread tries below.
    EXPECT_TRUE(itf.lockResource());

    // Another thread gives up after about MutexTimeOut and counts it.
    const auto start = std::chrono::steady_clock::now();
    // The async policy forces a new thread. A deferred call would run inside get() on this thread,
    // which already owns the recursive mutex, and would succeed. get() also orders the other
    // thread's writes before the checks below.
    const bool gotIt = std::async(std::launch::async, [&] { return itf.lockResource(); }).get();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(gotIt);
    // The lower bound sits a little under the default 50 ms, the upper one far above it to leave
    // room for a busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(40));
    EXPECT_LT(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(itf.getRealTimeErrorCount(), 1u);
    EXPECT_EQ(itf.getLastError().code(), OKZ_ASIO_TIMED_OUT);

    outer.unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] { return itf.lockResource(); }).get());
    EXPECT_EQ(itf.getRealTimeErrorCount(), 1u);
}

TEST(InterfaceTest, DestructorWaitsForAReceptionThreadLeftRunning)
{
    std::atomic<bool> ended{false};
    {
        class Threaded : public TestInterface
        {
        public:
            explicit Threaded(std::atomic<bool>& ended) : TestInterface("t")
            {
                // Destroying a std::thread that is still joinable ends the program, so the
                // interface's destructor has to join it. The flag is declared outside the block
                // and so outlives the thread that writes it.
                m_receptionThread = std::make_unique<std::thread>([&ended] {
                    // Keeps the thread busy past the end of the block, so the flag can be true
                    // afterwards only if the destructor waited.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ended = true;
                });
            }
        } itf(ended);
        TraceCapture trace;
    }
    EXPECT_TRUE(ended.load());
}

TEST(InterfaceFactoryTest, CreatesNothingInThisBuild)
{
    InterfaceFactory factory;
    EXPECT_TRUE(factory.getRegisteredIDs().empty());
    const std::pair<std::string, std::string> unavailable[] = {
        {"CAN", "UmboAPI was not compiled with ENABLE_CAN_INTERFACE (vardcan not available)."},
        {"ARCNET", "The umboarcnet library is not available."},
    };
    for (const auto& [name, reason] : unavailable) {
        TraceCapture trace;
        // These names are known to the factory but cannot be created: the result is null and a
        // single error line gives the reason.
        EXPECT_EQ(factory.create(name, "bus", ConfigValues(name, "bus")), nullptr);
        EXPECT_EQ(trace.lines(), std::vector<std::string>{"Error\tInterface " + name +
                                                          " is not available in the InterfaceFactory: " + reason});
    }
    // Names are matched exactly, so "can" is not "CAN". A name the factory does not know gives
    // null and leaves the trace empty.
    for (const char* name : {"can", "Tcp", "", "DummyDevice"}) {
        TraceCapture trace;
        EXPECT_EQ(factory.create(name, "bus", ConfigValues()), nullptr);
        EXPECT_EQ(trace.text(), "") << name;
    }
}

TEST(InterfaceFactoryTest, RegisteredTypeGetsObjectNameAndBlock)
{
    InterfaceFactory factory;
    factory.addClass("TestInterface", [](const std::string& name, const ConfigValues& values) -> Interface* {
        return new TestInterface(name, values);
    });
    EXPECT_EQ(factory.getRegisteredIDs(), std::vector<std::string>{"TestInterface"});

    ConfigValues values("TestInterface", "line");
    values["MutexTimeOut"] = "10 ms";
    TraceCapture trace;
    // create() returns a raw pointer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<Interface> itf(factory.create("TestInterface", "line", values));
    ASSERT_NE(itf, nullptr);
    EXPECT_EQ(itf->getName(), "line");
    EXPECT_FLOAT_EQ(itf->getMutexTimeOut(), 0.01f);
    // The extra parentheses keep the commas of the braced list from being taken as separators of
    // macro arguments.
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"Debug\tCreating interface TestInterface 'line' ...",
                                                       "Debug\tInterface TestInterface 'line' created"}));
#ifndef NDEBUG
    // The threadsafe style runs the statement in a freshly started copy of the test program, which
    // does not depend on threads that this process has running. The trace goes to std::cerr there
    // because EXPECT_DEATH matches its pattern against the child's standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            traceInit(std::cerr, TLError, TraceFieldLevel, "%X.%f");
            factory.addClass("TestInterface", nullptr);
        },
                 "The class name TestInterface already exists in this Interface factory! Ignoring this second "
                 "class.");
#endif
}

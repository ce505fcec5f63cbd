#include "research/devices/K47DataListener.hpp"

#include "research/ConfigValues.hpp"
#include "research/DataType.hpp"
#include "research/DeviceContext.hpp"
#include "research/DeviceFactory.hpp"
#include "research/LogMsg.hpp"
#include "research/Measurement.hpp"
#include "research/MeasurementList.hpp"
#include "research/Scan.hpp"
#include "research/Serializer.hpp"
#include "research/VehicleStateBasic.hpp"
#include "support/BusRecorder.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/K47TelegramBuilder.hpp"
#include "support/PollWait.hpp"
#include "support/ScriptedTcpPeer.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using vard::research::devices::K47DataListener;
using testsupport::K47FullLayout;
using testsupport::ScriptedTcpPeer;

namespace {

// Telegram n of a stream, with fields that differ from telegram to telegram.
K47FullLayout k47ListenerLayout(std::uint32_t n)
{
    K47FullLayout layout;
    layout.counter = n;
    layout.timestamp = 5000 + 125 * n;
    layout.sensorX = static_cast<std::int32_t>(1000 * n);
    layout.sensorY = -static_cast<std::int32_t>(500 * n);
    layout.sensorsHeight = static_cast<std::int16_t>(100 + n);
    layout.epochTime = 3900000000u + n;
    layout.millisecs = static_cast<std::uint16_t>(n * 10);
    layout.distance.resize(1440);
    for (std::uint32_t k = 0; k < 1440; ++k) {
        layout.distance[k] = (k % (n + 2) == 0) ? 10 : 2000 + k + n; // some records give no point
    }
    return layout;
}

std::size_t k47ExpectedPoints(std::uint32_t n)
{
    std::size_t points = 0;
    for (std::uint32_t k = 0; k < 1440; ++k) {
        points += (k % (n + 2) == 0) ? 0 : 1;
    }
    return points;
}

double k47ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct K47ListenerFixture : ::testing::Test
{
    Serializer bus;
    BasicDeviceContext context{bus};
    DeviceFactory factory;
    testsupport::BusRecorder recorder{bus};

    K47DataListener::Ptr make(unsigned short port = 0)
    {
        ConfigValues values("K47DataListener", "listener");
        values["DeviceID"] = "7";
        values["IPAddress"] = "127.0.0.1";
        values["PortNumber"] = std::to_string(port);
        auto* device = dynamic_cast<K47DataListener*>(factory.create("K47DataListener", "listener", context, values));
        EXPECT_NE(device, nullptr);
        if (device != nullptr) {
            device->setDumpOutput(nullptr);
        }
        return K47DataListener::Ptr(device);
    }

    // Checks the four messages (three for the stream's first telegram) of
    // telegram n, starting at record `at`; returns the next record's index.
    std::size_t checkTelegram(std::size_t at, std::uint32_t n, bool first)
    {
        const K47FullLayout layout = k47ListenerLayout(n);
        const std::string bytes = testsupport::k47FullTelegram(layout);
        const auto records = recorder.records();
        EXPECT_GE(records.size(), at + (first ? 3 : 4));
        if (records.size() < at + (first ? 3 : 4)) {
            return records.size();
        }
        for (std::size_t i = at; i < at + (first ? 3 : 4); ++i) {
            EXPECT_EQ(records[i].deviceId, 7);
        }
        const auto* state = dynamic_cast<const VehicleStateBasic*>(records[at].message.get());
        EXPECT_NE(state, nullptr) << "telegram " << n;
        if (state != nullptr) {
            EXPECT_DOUBLE_EQ(state->getX(), layout.sensorX / 1000.0);
            EXPECT_DOUBLE_EQ(state->getY(), layout.sensorY / 1000.0);
            EXPECT_DOUBLE_EQ(state->getZ(), layout.sensorsHeight / 1000.0);
            EXPECT_EQ(state->getCorrespondingScanNumber(), n);
        }
        ++at;
        if (!first) {
            EXPECT_NE(dynamic_cast<const LogMsg*>(records[at].message.get()), nullptr) << "telegram " << n;
            ++at;
        }
        const auto* scan = dynamic_cast<const Scan*>(records[at].message.get());
        EXPECT_NE(scan, nullptr) << "telegram " << n;
        if (scan != nullptr) {
            EXPECT_EQ(scan->getScanNumber(), n);
            EXPECT_EQ(scan->getNumPoints(), k47ExpectedPoints(n));
            EXPECT_EQ(scan->getStartTimestamp().deviceSpecificTime(),
                      boost::posix_time::milliseconds(layout.timestamp - 63));
            if (scan->getNumPoints() > 0) {
                EXPECT_NEAR(scan->getPoint(0).getDist(), (2000 + 1 + n) * 0.001, 1e-5);
            }
        }
        ++at;
        const auto* list = dynamic_cast<const MeasurementList*>(records[at].message.get());
        EXPECT_NE(list, nullptr) << "telegram " << n;
        if (list != nullptr) {
            EXPECT_TRUE(list->get(Measurement::BLOB).getAs<std::string>() == bytes) << "telegram " << n;
            EXPECT_EQ(list->get(Measurement::SystemCountScan).getAs<UINT32>(), layout.timestamp);
            EXPECT_EQ(list->get(Measurement::NTPSeconds).getAs<UINT32>(), layout.epochTime);
            EXPECT_EQ(list->get(Measurement::NTPMilliseconds).getAs<UINT16>(), layout.millisecs);
            EXPECT_DOUBLE_EQ(list->get(Measurement::Altitude).getAs<double>(), layout.sensorsHeight / 1000.0);
        }
        return at + 1;
    }
};

std::string k47ListenerTelegrams(std::uint32_t from, std::uint32_t to)
{
    std::string out;
    for (std::uint32_t n = from; n <= to; ++n) {
        out += testsupport::k47FullTelegram(k47ListenerLayout(n));
    }
    return out;
}

} // namespace

TEST_F(K47ListenerFixture, UnitConnectedBeforeRunLosesNothing)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    ASSERT_NE(listener->getBoundPort(), 0);
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    // In pieces of a typical segment; the last telegram is completed by the
    // first byte of the next.
    unit.send(0, k47ListenerTelegrams(1, 4) + "T", {1460, std::chrono::milliseconds(0)});
    ASSERT_TRUE(unit.waitUntilSent(0));
    EXPECT_EQ(recorder.size(), 0u); // not served before run

    ASSERT_TRUE(listener->run());
    EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    ASSERT_TRUE(recorder.waitForCount(15));
    std::size_t at = 0;
    for (std::uint32_t n = 1; n <= 4; ++n) {
        at = checkTelegram(at, n, n == 1);
    }
    EXPECT_EQ(recorder.size(), 15u);
}

TEST_F(K47ListenerFixture, UnitLeavesAndComesBackAndIsServedAgainWhileTheServerIdles)
{
    testsupport::TraceCapture trace(TLNote);
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->run());
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    unit.send(0, k47ListenerTelegrams(1, 1) + "T");
    ASSERT_TRUE(recorder.waitForCount(3));
    unit.closeConnection(0);
    ASSERT_TRUE(testsupport::waitFor([&] { return trace.contains("Error Code: EOF: Client disconnected"); }));

    // Between connections the server thread waits: it uses next to no
    // processor time (a thread calling its loop again without pause would
    // use all of it).
    const double cpuBefore = k47ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double cpu = k47ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(cpu, 0.5 * wall);

    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    unit.send(0, k47ListenerTelegrams(2, 2) + "T");
    ASSERT_TRUE(recorder.waitForCount(7));
    checkTelegram(3, 2, false);
    EXPECT_TRUE(listener->stop());
}

TEST_F(K47ListenerFixture, SecondUnitWaitsWhileOneIsServed)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->run());
    ScriptedTcpPeer units(ScriptedTcpPeer::ClientRole{2});
    ASSERT_TRUE(units.connectTo(0, listener->getBoundPort()));
    units.send(0, k47ListenerTelegrams(1, 1) + "T");
    ASSERT_TRUE(recorder.waitForCount(3));
    // The second connection completes in the backlog, but is not accepted.
    ASSERT_TRUE(units.connectTo(1, listener->getBoundPort()));
    units.send(1, k47ListenerTelegrams(2, 2) + "T");
    ASSERT_TRUE(units.waitUntilSent(1));
    EXPECT_FALSE(recorder.waitForCount(4, std::chrono::milliseconds(300)));
    units.closeConnection(0);
    ASSERT_TRUE(recorder.waitForCount(7));
    checkTelegram(3, 2, false);
}

TEST_F(K47ListenerFixture, PortInUseThrowsFromTheConstructor)
{
    K47DataListener::Ptr first = make();
    ASSERT_TRUE(first);
    ConfigValues values("K47DataListener", "second");
    values["IPAddress"] = "127.0.0.1";
    values["PortNumber"] = std::to_string(first->getBoundPort());
    EXPECT_ANY_THROW(K47DataListener::Ptr(new K47DataListener("K47DataListener", "second", context, values)));
}

TEST_F(K47ListenerFixture, StopWithAUnitConnectedAbortsTheReadAndRunServesAgain)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    {
        testsupport::TraceCapture trace(TLDebug);
        EXPECT_TRUE(listener->stop()); // not running: nothing traced
        EXPECT_EQ(trace.text(), "");
    }
    ASSERT_TRUE(listener->run());
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    unit.send(0, k47ListenerTelegrams(1, 1) + "T");
    ASSERT_TRUE(recorder.waitForCount(3));
    {
        testsupport::TraceCapture trace(TLNote);
        EXPECT_TRUE(listener->stop());
        EXPECT_TRUE(trace.contains("Error\tASIO Error: "));
        EXPECT_TRUE(trace.contains("K47DataListener device is now stopped, but still connected."));
    }
    EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_TRUE(unit.waitForPeerClose(0));

    // run after stop listens again, on the same port.
    ASSERT_TRUE(listener->run());
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    unit.send(0, k47ListenerTelegrams(2, 2) + "T");
    ASSERT_TRUE(recorder.waitForCount(7));
    checkTelegram(3, 2, false);
}

TEST_F(K47ListenerFixture, Lifecycle)
{
    testsupport::LifecycleOptions options;
    options.make = [this] { return Device::Ptr(make().release()); };
    options.whileRunning = [this](Device& device) {
        ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
        recorder.clear();
        ASSERT_TRUE(unit.connectTo(0, static_cast<K47DataListener&>(device).getBoundPort()));
        unit.send(0, k47ListenerTelegrams(1, 1) + "T");
        ASSERT_TRUE(recorder.waitForCount(3));
    };
    testsupport::checkLifecycle(options);
}

TEST_F(K47ListenerFixture, RestartWhileServingKeepsServing)
{
    K47DataListener::Ptr listener = make();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->run());
    ScriptedTcpPeer unit(ScriptedTcpPeer::ClientRole{});
    ASSERT_TRUE(unit.connectTo(0, listener->getBoundPort()));
    unit.send(0, k47ListenerTelegrams(1, 1) + "T");
    ASSERT_TRUE(recorder.waitForCount(3));
    // shutdown, init and run without a stop, as the restart sequence does.
    EXPECT_TRUE(listener->restartDevice());
    EXPECT_EQ(listener->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    unit.send(0, k47ListenerTelegrams(2, 2).substr(1) + "T");
    ASSERT_TRUE(recorder.waitForCount(7));
    checkTelegram(3, 2, false);
}

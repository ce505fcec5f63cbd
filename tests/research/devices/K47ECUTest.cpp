/*
 * Runs the K47ECU driver against a scripted TCP peer on the local host and compares both
 * directions of traffic with known bytes. Requests flow from the driver to the peer, where the
 * tests cut the received stream into blocks of fixed size. Telegrams flow from the peer through
 * the driver to the bus, where a recorder collects them as measurement lists. callRun()
 * initialises the device if needed, connects and starts sending; after callStop() or a lost
 * connection the device must be initialised again, so the next run opens a new connection.
 */
#include "research/devices/K47ECU.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/messages/Serializer.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/DriverFixtures.hpp"
#include "support/K47TelegramBuilder.hpp"
#include "support/PollWait.hpp"
#include "support/ScriptedTcpPeer.hpp"
#include "support/StartChecks.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vard::research;
using vard::research::devices::K47DataRequest;
using vard::research::devices::K47ECU;
using testsupport::ScriptedTcpPeer;

namespace {

// Bytes in one request. The peer sees a plain byte stream, so a received size that is a multiple
// of this means no request was cut off.
constexpr std::size_t kK47RequestSize = 14454;

// Telegrams with different counters also differ in sensorX (counter 3 gives 300), so a mix-up
// shows in more than one field.
std::string k47EcuCompact(std::uint32_t counter, std::uint16_t length)
{
    testsupport::K47CompactLayout layout;
    layout.counter = counter;
    layout.length = length;
    layout.sensorX = static_cast<std::int32_t>(counter * 100);
    return testsupport::k47CompactTelegram(layout);
}

// The bus is declared first because the context and the recorder refer to it. Tests hold the
// driver in a local variable, so it is destroyed before the bus and the peer.
struct K47EcuFixture : ::testing::Test
{
    Serializer bus;
    BasicDeviceContext context{bus};
    testsupport::BusCapture recorder{bus};
    ScriptedTcpPeer unit;

    K47ECU::Ptr make(unsigned short port)
    {
        const testsupport::DriverEntries entries = {
            {"DeviceID", "4"},
            {"IPAddress", "127.0.0.1"},
            {"TCPPort", std::to_string(port)},
        };
        auto device = testsupport::makeDriver<K47ECU>(context, "K47ECU", "ecu", entries);
        // ASSERT_NE cannot be used in a function that returns a value. A null device is therefore
        // recorded here and returned, and callers assert on the pointer themselves.
        EXPECT_NE(device, nullptr);
        if (device != nullptr) {
            device->setDumpOutput(nullptr);
        }
        return device;
    }
    K47ECU::Ptr make() { return make(unit.port()); }
};

} // namespace

TEST_F(K47EcuFixture, RequestsEvery125MillisecondsWithConsecutiveCounterBytes)
{
    K47ECU::Ptr ecu = make();
    ASSERT_TRUE(ecu);
    ASSERT_TRUE(ecu->callInit());
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    EXPECT_FALSE(ecu->isConnected());
    // The counter is static and shared by all drivers in the process, so earlier tests may have
    // moved it. Expected values are relative to this reading.
    const UINT32 first = K47ECU::getRequestCounter();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ecu->callRun());
    // run returns once the first request was tried, not after its 5 s bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    ASSERT_TRUE(unit.waitForReceived(0, 9 * kK47RequestSize));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Eight intervals of 125 ms lie between the first and the ninth request;
    // intervals of a second would take eight seconds.
    EXPECT_GE(elapsed, std::chrono::milliseconds(8 * 125 - 20));
    EXPECT_LT(elapsed, std::chrono::seconds(4));
    // Stopping first freezes the stream, so the size and counter checks below refer to the same
    // number of requests.
    EXPECT_TRUE(ecu->callStop());
    const std::string received = unit.received(0);
    ASSERT_EQ(received.size() % kK47RequestSize, 0u);
    ASSERT_GE(received.size(), 9 * kK47RequestSize);
    const std::size_t requests = received.size() / kK47RequestSize;
    EXPECT_EQ(K47ECU::getRequestCounter(), first + requests);
    for (std::size_t k = 0; k < requests; ++k) {
        // The request carries just the low byte of the counter, so it wraps: with first = 250,
        // request 6 has counter 256 and byte 0.
        const K47DataRequest::Bytes expected = K47DataRequest::build(static_cast<UINT8>((first + k) & 0xFF));
        EXPECT_TRUE(received.compare(k * kK47RequestSize, kK47RequestSize,
                                     reinterpret_cast<const char*>(expected.data()), expected.size()) == 0)
            << "request " << k;
    }
}

TEST_F(K47EcuFixture, CompactTelegramsArriveAsBlobListsByteForByte)
{
    const std::string telegrams[] = {k47EcuCompact(1, 49), k47EcuCompact(2, 120), k47EcuCompact(3, 49)};
    K47ECU::Ptr ecu = make();
    ASSERT_TRUE(ecu);
    ASSERT_TRUE(ecu->callRun()); // init from run
    // Split in small pieces; the third is released by the next marker.
    unit.send(0, telegrams[0] + telegrams[1] + telegrams[2] + "TEST", {7, std::chrono::milliseconds(0)});
    ASSERT_TRUE(recorder.waitForCount(3));
    const auto lists = recorder.messages<MeasurementList>();
    ASSERT_EQ(lists.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(lists[i].size(), 1u);
        EXPECT_TRUE(lists[i].get(Measurement::BLOB).getAs<std::string>() == telegrams[i]) << i;
        // The id is the DeviceID entry that make() configures.
        EXPECT_EQ(recorder.records()[i].deviceId, 4);
    }
}

TEST_F(K47EcuFixture, LostConnectionStopsSendingAndTheNextRunReconnects)
{
    testsupport::TraceCapture trace(TLNote);
    K47ECU::Ptr ecu = make();
    ASSERT_TRUE(ecu);
    ASSERT_TRUE(ecu->callRun());
    ASSERT_TRUE(unit.waitForReceived(0, kK47RequestSize));
    unit.closeConnection(0);
    // The loss is noticed on the transport threads, so status and sending state are polled rather
    // than read once.
    ASSERT_TRUE(testsupport::waitFor([&] { return ecu->getDeviceStatus() != DeviceInfo::DEVICE_RUNNING; }));
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    ASSERT_TRUE(testsupport::waitFor([&] { return !ecu->isSending(); }));
    // Both transport threads report the loss; it is traced once.
    ASSERT_TRUE(testsupport::waitFor([&] { return trace.contains("We were disconnected by K47ECU"); }));
    // contains() cannot tell one line from two, so matching lines are counted.
    std::size_t lost = 0;
    for (const std::string& line : trace.lines()) {
        lost += line.find("We were disconnected by K47ECU") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lost, 1u);
    EXPECT_FALSE(trace.contains("Writing start request on TCP socket failed!"));

    ASSERT_TRUE(ecu->callRun());
    // Connections are counted over the peer's lifetime: the lost one is the first, the reconnect
    // the second.
    ASSERT_TRUE(unit.waitForConnections(0, 2));
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    EXPECT_TRUE(ecu->isSending());
}

TEST_F(K47EcuFixture, StopKeepsTheConnectionAndItsTelegrams)
{
    K47ECU::Ptr ecu = make();
    ASSERT_TRUE(ecu);
    ASSERT_TRUE(ecu->callRun());
    ASSERT_TRUE(unit.waitForReceived(0, kK47RequestSize));
    {
        testsupport::TraceCapture trace(TLDebug);
        EXPECT_TRUE(ecu->callRun()); // duplicate
        EXPECT_TRUE(trace.contains("is running already. Ignoring command."));
    }
    EXPECT_TRUE(ecu->callStop());
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_FALSE(ecu->isSending());
    {
        testsupport::TraceCapture trace(TLDebug);
        EXPECT_TRUE(ecu->callStop()); // not running: nothing traced
        EXPECT_EQ(trace.text(), "");
    }
    // Baseline taken after the stop; the later size checks compare against it to show that nothing
    // more was sent.
    const std::size_t sent = unit.received(0).size();
    EXPECT_EQ(sent % kK47RequestSize, 0u);
    // The second telegram's start releases the first. Nothing follows the second, so it stays held
    // back and one message is published.
    unit.send(0, k47EcuCompact(1, 49) + k47EcuCompact(2, 49));
    ASSERT_TRUE(recorder.waitForCount(1));
    // This wait is meant to time out. Its 300 ms span more than two request intervals, so a sender
    // still running would show in the size check below.
    EXPECT_FALSE(recorder.waitForCount(2, std::chrono::milliseconds(300))); // the last waits for the next marker
    EXPECT_EQ(unit.received(0).size(), sent);
    EXPECT_EQ(unit.connections(0), 1u);

    ecu->sendVehicleState(VehicleStateBasic());
    EXPECT_EQ(unit.received(0).size(), sent);

    // run after stop connects again.
    ASSERT_TRUE(ecu->callRun());
    ASSERT_TRUE(unit.waitForConnections(0, 2));
}

// Both init and run must fail when the peer refuses. No connection ever existed, so no disconnect
// may be reported.
TEST_F(K47EcuFixture, UnreachableUnit)
{
    unit.refuse(0);
    K47ECU::Ptr ecu = make();
    ASSERT_TRUE(ecu);
    testsupport::TraceCapture trace(TLWarning);
    EXPECT_FALSE(ecu->callInit());
    EXPECT_EQ(ecu->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
    EXPECT_TRUE(trace.contains("Failed to connect to "));
    EXPECT_FALSE(ecu->callRun());
    EXPECT_FALSE(ecu->isSending());
    EXPECT_FALSE(trace.contains("We were disconnected"));
}

TEST_F(K47EcuFixture, LifecycleWhileSending)
{
    testsupport::LifecycleOptions options;
    // release() passes ownership from the K47ECU pointer to the general Device pointer without
    // destroying the driver.
    options.make = [this] { return Device::Ptr(make().release()); };
    options.whileRunning = [this](Device&) {
        // Counting from the bytes already present makes the hook wait for new traffic, two
        // requests' worth, instead of being satisfied by earlier requests.
        const std::size_t before = unit.received(0).size();
        ASSERT_TRUE(unit.waitForReceived(0, before + 2 * kK47RequestSize));
    };
    testsupport::checkLifecycle(options);
}

// Each run connects afresh (a stop leaves the device to be initialised
// again); what the unit sends on the new connection, also while run() is
// still starting the requests, reaches the bus once, over twenty starts.
TEST_F(K47EcuFixture, TwentyStartsLoseNothingTheUnitSends)
{
    K47ECU::Ptr ecu = make();
    ASSERT_TRUE(ecu);
    constexpr int kStarts = 20;
    constexpr std::uint32_t kPerStart = 3;
    // Maps the complete bytes of a telegram to its number. A damaged telegram finds no entry and
    // its number stays uncounted. The callback below keeps a reference to this map, so the map
    // must outlive it.
    std::map<std::string, std::uint64_t> numberOf;
    for (std::uint32_t n = 1; n <= kStarts * kPerStart; ++n) {
        numberOf[k47EcuCompact(n, 49)] = n;
    }
    testsupport::NumberedPublications published(bus, 4, [&numberOf](const Serializable& m) -> std::optional<std::uint64_t> {
        if (const auto* list = dynamic_cast<const MeasurementList*>(&m)) {
            const auto it = numberOf.find(list->get(Measurement::BLOB).getAs<std::string>());
            if (it != numberOf.end()) {
                return it->second;
            }
        }
        return std::nullopt;
    });
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start + 1);
        // The unit answers the first request on the new connection.
        std::string block;
        for (std::uint32_t k = 1; k <= kPerStart; ++k) {
            // Numbers run on across starts: the third start (start = 2) sends 7, 8 and 9.
            block += k47EcuCompact(static_cast<std::uint32_t>(start) * kPerStart + k, 49);
        }
        ASSERT_TRUE(ecu->callRun());
        ASSERT_TRUE(unit.waitForConnections(0, static_cast<std::size_t>(start) + 1));
        // The peer must hold the new connection before it sends. The trailing marker releases the
        // third telegram, which would otherwise remain held back.
        unit.send(0, block + "TEST");
        // For start = 2 this waits for three numbers above 6, so the stop cannot overtake
        // telegrams still on their way.
        ASSERT_TRUE(published.waitForNumbersAbove(static_cast<std::uint64_t>(start) * kPerStart, kPerStart));
        ASSERT_TRUE(ecu->callStop());
    }
    for (std::uint64_t n = 1; n <= kStarts * kPerStart; ++n) {
        // A count of 0 means a lost telegram, 2 a duplicate.
        EXPECT_EQ(published.count(n), 1) << "telegram " << n;
    }
    ecu->callShutdown();
    EXPECT_FALSE(ecu->isPublishing());
}

/*
 * Drives the RT3000 driver with NCOM datagrams over real UDP sockets and checks the positions it
 * puts on the bus and the lines it traces. A test builds a packet, sends it to the driver's port,
 * waits until the driver's reception has handled it, then reads the captured publications. The
 * driver keeps state between packets: a position goes out once a minute count and a valid UTC
 * offset have arrived, and accuracies and time carry over to later packets. The order of the
 * packets in a test therefore matters as much as their contents. init() opens the socket, run()
 * starts reception, stop() leaves the socket usable for another run(), and shutdown() requires a
 * new init().
 */
#include "research/devices/RT3000.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Time.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/DriverFixtures.hpp"
#include "support/NcomPacketBuilder.hpp"
#include "support/NetNamespace.hpp"
#include "support/PollWait.hpp"
#include "support/StartChecks.hpp"
#include "support/TraceCapture.hpp"
#include "support/UdpSender.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace vard::research;
using devices::RT3000;
using testsupport::NcomPacketBuilder;
namespace pt = boost::posix_time;

namespace {

// The context is built from the bus and the system state, so it stays declared after them. Tests
// hold their device in a local variable, which is destroyed before these members.
struct RT3000Fixture : ::testing::Test
{
    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context{bus, &systemState};

    // Port 0 lets the system choose a free port, so tests do not compete for a fixed one; the
    // chosen number is read with getLocalPort() after init. The port has to be set before
    // callInit(), which binds the socket. The DeviceID 21 given here is the number later expected
    // on the bus records and positions.
    RT3000::Ptr make(UINT16 port = 0)
    {
        auto device = testsupport::makeDriver<RT3000>(context, "RT3000", "ins", {{"DeviceID", "21"}});
        if (device) {
            device->setListenPortForTesting(port);
        }
        return device;
    }

    // A device started as the manager starts it, with a sender to its port.
    RT3000::Ptr started()
    {
        auto device = make();
        EXPECT_TRUE(device->callInit());
        EXPECT_TRUE(device->callRun());
        sender.emplace(device->getLocalPort());
        return device;
    }

    // Sends one datagram to the started device and waits until its
    // reception has decoded it.
    void feed(RT3000& device, const std::vector<UINT8>& packet)
    {
        // Read before sending. If it were read afterwards, the datagram might already be counted
        // and the wait would run into its timeout.
        const UINT64 before = device.getReceivedDatagramCount();
        ASSERT_TRUE(sender->send(packet));
        ASSERT_TRUE(testsupport::waitFor([&] { return device.getReceivedDatagramCount() > before; }));
    }

    // Empty until started() fills it, so feed() must not be called on a device that came straight
    // from make(). Tests that use make() create a local sender of their own.
    std::optional<testsupport::UdpSender> sender;
};

// GPS time starts on 6 January 1980, and the packets' minute count runs from there. Expected time
// stamps are this epoch plus the minutes, the milliseconds and the UTC offset, which is negative
// here.
const pt::ptime kGpsEpoch(boost::gregorian::date(1980, 1, 6));

} // namespace

TEST_F(RT3000Fixture, GatesOnSyncAndNavigationStatusAndDecodesAttitudeAndAccuracies)
{
    auto device = started();
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    // This packet is not published, because the UTC offset is still unknown. The next one
    // completes the time and is the first on the bus.
    feed(*device, NcomPacketBuilder().minutesChannel(2000000));
    feed(*device, NcomPacketBuilder().utcOffsetChannel(0xDD));
    ASSERT_EQ(recorder.size(), 1u) << "minutes and a valid offset known: every locked packet is published";

    {
        testsupport::TraceCapture trace;
        // A wrong sync byte and an unlocked navigation status each drop the packet with their own
        // trace line, and the count on the bus stays at 1.
        feed(*device, NcomPacketBuilder().sync(0xE8));
        EXPECT_TRUE(trace.contains("sync mismatch"));
        feed(*device, NcomPacketBuilder().navigationStatus(3));
        EXPECT_TRUE(trace.contains("NavStatus not locked yet"));
        EXPECT_EQ(recorder.size(), 1u);
    }

    // The raw bytes check the 24-bit little-endian fields without the builder's help. 0x40 0x42
    // 0x0F is 0x0F4240 = 1000000 micro-radians, published as yaw -1.0 because heading and pitch
    // change sign. 0xFF 0xFF 0xFF is -1 after sign extension, and roll keeps its sign, giving
    // -1e-6.
    feed(*device, NcomPacketBuilder()
                      .latitude(0.8)
                      .longitude(0.2)
                      .altitude(123.5F)
                      .bytes(52, {0x40, 0x42, 0x0F})
                      .pitch(-500000)
                      .bytes(58, {0xFF, 0xFF, 0xFF})
                      .accuracyChannel(3, 1500, -250, 3000, 149));
    feed(*device, NcomPacketBuilder().accuracyChannel(5, 100, 200, 300, 0));
    ASSERT_EQ(recorder.size(), 3u);
    auto positions = recorder.messages<PositionWGS84>();
    // Index 0 is the packet that brought the UTC offset, so index 1 is the packet with the
    // explicit values. Its own accuracies already apply to it: channel 3 counts in millimetres, so
    // 1500 becomes 1.5 m, and the negative -250 passes through as -0.25.
    const PositionWGS84& p = positions[1];
    EXPECT_DOUBLE_EQ(p.getLatitudeInRad(), 0.8);
    EXPECT_DOUBLE_EQ(p.getLongitudeInRad(), 0.2);
    EXPECT_DOUBLE_EQ(p.getAltitudeInMeterMSL(), 123.5);
    EXPECT_DOUBLE_EQ(p.getYawAngleInRad(), -1.0);
    EXPECT_DOUBLE_EQ(p.getPitchAngleInRad(), 0.5);
    EXPECT_DOUBLE_EQ(p.getRollAngleInRad(), -1e-6);
    EXPECT_DOUBLE_EQ(p.getLatitudeSigmaInMeter(), 1.5);
    EXPECT_DOUBLE_EQ(p.getLongitudeSigmaInMeter(), -0.25);
    EXPECT_DOUBLE_EQ(p.getAltitudeSigmaInMeterMSL(), 3.0);
    EXPECT_EQ(p.getSourceString(), "IMU");
    // The fields keep their values from packet to packet.
    EXPECT_DOUBLE_EQ(positions[2].getLatitudeSigmaInMeter(), 1.5);
    // Channel 5 counts in units of 1e-5 rad, in the order yaw, pitch, roll: 100 becomes 1e-3 and
    // 300 becomes 3e-3.
    EXPECT_NEAR(positions[2].getYawAngleSigmaInRad(), 1e-3, 1e-12);
    EXPECT_NEAR(positions[2].getRollAngleSigmaInRad(), 3e-3, 1e-12);

    // The last argument decides whether the accuracies hold: 149 above was accepted, while 150
    // turns the three values into NaN. The NaNs persist like values do, so after the channel 5
    // packet with 200 all six are NaN in the last position.
    feed(*device, NcomPacketBuilder().accuracyChannel(3, 1500, 250, 3000, 150));
    feed(*device, NcomPacketBuilder().accuracyChannel(5, 100, 200, 300, 200));
    positions = recorder.messages<PositionWGS84>();
    EXPECT_TRUE(std::isnan(positions.back().getLatitudeSigmaInMeter()));
    EXPECT_TRUE(std::isnan(positions.back().getLongitudeSigmaInMeter()));
    EXPECT_TRUE(std::isnan(positions.back().getAltitudeSigmaInMeterMSL()));
    EXPECT_TRUE(std::isnan(positions.back().getYawAngleSigmaInRad()));
    EXPECT_TRUE(std::isnan(positions.back().getPitchAngleSigmaInRad()));
    EXPECT_TRUE(std::isnan(positions.back().getRollAngleSigmaInRad()));
}

TEST_F(RT3000Fixture, TimeComesFromTheMinuteCountTheUtcOffsetAndTheMilliseconds)
{
    const INT32 m = 24000000; // about 2025
    auto device = started();
    testsupport::BusCapture recorder(bus);
    // Without the minute count nothing is published, even with a valid offset.
    feed(*device, NcomPacketBuilder().milliseconds(1000).utcOffsetChannel(0xDD));
    feed(*device, NcomPacketBuilder().milliseconds(2000));
    EXPECT_EQ(recorder.size(), 0u);

    feed(*device, NcomPacketBuilder().milliseconds(3000).minutesChannel(m));
    feed(*device, NcomPacketBuilder().milliseconds(30000));
    ASSERT_EQ(recorder.size(), 2u);
    const auto positions = recorder.messages<PositionWGS84>();
    // The packet's 30 s less the 18 s offset leave 12 s. 0xDD is 221: bit 0 marks it valid, and
    // (221 >> 1) - 128 = -18.
    const pt::ptime expected = kGpsEpoch + pt::minutes(m) + pt::seconds(12);
    EXPECT_EQ(positions[1].getTimestamp(), expected);
    EXPECT_EQ(positions[1].getDeviceSpecificTime().deviceSpecificTime(), expected - startTime());

    // The time field falling back starts the next minute.
    feed(*device, NcomPacketBuilder().milliseconds(59990));
    // The field drops from 59990 to 10 without a new minute count, so the driver itself has to
    // move on from minute m to m + 1.
    feed(*device, NcomPacketBuilder().milliseconds(10));
    ASSERT_EQ(recorder.size(), 4u);
    EXPECT_EQ(recorder.messages<PositionWGS84>()[3].getTimestamp(),
              kGpsEpoch + pt::minutes(m + 1) - pt::seconds(18) + pt::milliseconds(10));

    // A count of 999 is not current and is advanced at once.
    feed(*device, NcomPacketBuilder().milliseconds(20).minutesChannel(999));
    EXPECT_EQ(recorder.messages<PositionWGS84>().back().getTimestamp(),
              kGpsEpoch + pt::minutes(1000) - pt::seconds(18) + pt::milliseconds(20));

    // The offset bit cleared: publishing ends.
    feed(*device, NcomPacketBuilder().milliseconds(30).utcOffsetChannel(0xDC));
    feed(*device, NcomPacketBuilder().milliseconds(40));
    EXPECT_EQ(recorder.size(), 5u);
}

TEST_F(RT3000Fixture, ShortDatagramsAreDroppedWithoutTouchingThePosition)
{
    auto device = started();
    testsupport::BusCapture recorder(bus);
    feed(*device, NcomPacketBuilder().minutesChannel(5000));
    feed(*device, NcomPacketBuilder().latitude(0.5).utcOffsetChannel(0x25));
    ASSERT_EQ(recorder.size(), 1u);
    // The sizes run from an empty datagram to one byte less than the driver decodes. The packets
    // carry latitude 0.9, which must not show up in a later position.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{22}, std::size_t{62},
                                   RT3000::kDecodedSize - 1}) {
        std::vector<UINT8> packet = NcomPacketBuilder().latitude(0.9);
        packet.resize(size);
        feed(*device, packet);
    }
    feed(*device, NcomPacketBuilder().milliseconds(1).latitude(0.5).channel(99));
    // One publication before the short datagrams and one after: none of the five reached the bus.
    ASSERT_EQ(recorder.size(), 2u);
    EXPECT_DOUBLE_EQ(recorder.messages<PositionWGS84>()[1].getLatitudeInRad(), 0.5);
    // 0x25: bit 0 valid, (0x25 >> 1) - 128 = -110 s.
    EXPECT_EQ(recorder.messages<PositionWGS84>()[1].getTimestamp(),
              kGpsEpoch + pt::minutes(5000) - pt::seconds(110) + pt::milliseconds(1));
}

TEST_F(RT3000Fixture, ReceivesOverUdpAgainAfterStopAndAfterShutdownInitRun)
{
    auto device = make();
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    // With port 0 requested, the real number exists only once init has bound the socket. It is
    // kept because the same port is asked for again after the shutdown below.
    const UINT16 port = device->getLocalPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(device->callRun());
    EXPECT_TRUE(device->isRunning());
    testsupport::UdpSender sender(port);
    ASSERT_TRUE(sender.send(NcomPacketBuilder().minutesChannel(5000)));
    ASSERT_TRUE(sender.send(NcomPacketBuilder().milliseconds(5).utcOffsetChannel(0xDD)));
    ASSERT_TRUE(recorder.waitForCount(1));
    EXPECT_EQ(recorder.records()[0].deviceId, 21);
    EXPECT_EQ(recorder.messages<PositionWGS84>()[0].getDeviceID(), 21);

    ASSERT_TRUE(device->callStop());
    EXPECT_FALSE(device->isReceiving());
    // run() works again without init(), on the same port. The next packet carries neither minutes
    // nor offset, so its publication shows that the time state outlives a stop.
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(sender.send(NcomPacketBuilder().milliseconds(6)));
    ASSERT_TRUE(recorder.waitForCount(2));

    // The restart sequence of the watchdog.
    device->callShutdown();
    // A new init would otherwise pick another free port, and the existing sender would miss the
    // device.
    device->setListenPortForTesting(port);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    ASSERT_TRUE(sender.send(NcomPacketBuilder().milliseconds(7)));
    ASSERT_TRUE(recorder.waitForCount(3));
    // The minute count 5000 and the -18 s offset were sent once, before the stop, and still apply
    // after shutdown, init and run.
    EXPECT_EQ(recorder.messages<PositionWGS84>()[2].getTimestamp(),
              kGpsEpoch + pt::minutes(5000) - pt::seconds(18) + pt::milliseconds(7));
}

TEST_F(RT3000Fixture, APortInUseFailsInitWithAnErrorAndRunWithoutInitFails)
{
    boost::asio::io_context io;
    // Holds a port chosen by the system for the whole test, so the driver's bind to that number
    // must fail.
    boost::asio::ip::udp::socket holder(io, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    auto device = make(holder.local_endpoint().port());
    testsupport::TraceCapture trace;
    EXPECT_FALSE(device->callInit());
    EXPECT_TRUE(trace.contains("Error\tRT3000::init(): cannot listen on UDP port"));
    EXPECT_FALSE(device->callRun());
    EXPECT_FALSE(device->isReceiving());
}

TEST_F(RT3000Fixture, SurvivesTheManagersLifecycle)
{
    // release() hands the device over from the driver's own pointer type to the Device::Ptr that
    // the lifecycle check works with.
    testsupport::checkLifecycle({.make = [this] { return Device::Ptr(make().release()); },
                                 .whileRunning = {}});
}

TEST_F(RT3000Fixture, ListensOnPort3000InsideANetworkNamespace)
{
    std::string why;
    const auto ns = testsupport::NetNamespace::create("rt3000", why);
    // A new network namespace starts with its loopback interface down, and the test's datagrams
    // travel over it. Where namespaces cannot be created or set up, the test is skipped rather
    // than failed.
    if (!ns || !ns->ip("link set lo up")) {
        GTEST_SKIP() << "no test network namespace: " << (ns ? "its loopback cannot be set up" : why);
    }
    auto device = make(RT3000::kPort);
    testsupport::BusCapture recorder(bus);
    bool sent = false;
    // A Linux socket belongs to the namespace it was created in, so both the driver's init and the
    // sender run inside. Once open, the sockets keep working, and the waiting and the shutdown can
    // happen outside. An ASSERT in the lambda leaves only the lambda; `sent` then stays false and
    // is checked afterwards.
    ASSERT_TRUE(ns->runIn([&] {
        ASSERT_TRUE(device->callInit());
        EXPECT_EQ(device->getLocalPort(), 3000);
        ASSERT_TRUE(device->callRun());
        testsupport::UdpSender sender(3000);
        sent = sender.send(NcomPacketBuilder().minutesChannel(5000)) &&
               sender.send(NcomPacketBuilder().utcOffsetChannel(0xDD));
    }));
    EXPECT_TRUE(sent);
    EXPECT_TRUE(recorder.waitForCount(1));
    device->callShutdown();
}

// Packets sent over UDP to the running receiver: each published position
// carries the fields of its packet and the accuracies and time of the
// packets before it.
TEST_F(RT3000Fixture, PositionsThatCrossedTheSocketCarryThePacketsValues)
{
    auto device = make();
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    testsupport::UdpSender sender(device->getLocalPort());
    const INT32 minutes = 2000000;
    const double nan = std::nan("");
    // One packet and what is expected of it. Minute, milliseconds and sigmas are read only for
    // published cases, so the others hold zeros.
    struct WireCase
    {
        NcomPacketBuilder packet;
        bool published;
        INT32 minute; // of the time stamp
        UINT16 ms;
        double sigmas[6]; // latitude, longitude, altitude, yaw, pitch, roll
    };
    // Gives each field a value that depends on n, so a position mixed up with another packet's is
    // noticed. For n = 1 the heading is 1012345, published as yaw -1.012345, and the roll is
    // -4322, published as -0.004322.
    auto located = [](UINT16 ms, int n) {
        return NcomPacketBuilder()
            .milliseconds(ms)
            .latitude(0.8 + 0.001 * n)
            .longitude(-0.2 - 0.002 * n)
            .altitude(static_cast<float>(100.25 + n))
            .heading(1000000 + 12345 * n)
            .pitch(-500000 + 777 * n)
            .roll(-1 - 4321 * n);
    };
    // The second argument of located() must equal the entry's index, because the checks below
    // recompute the expected fields from that index. An entry inserted in the middle means
    // renumbering those after it. The sigmas accumulate down the table: each channel replaces its
    // own three and leaves the other three as they were.
    const std::vector<WireCase> cases = {
        {located(1000, 0).minutesChannel(minutes), false, 0, 0, {}},
        {located(1500, 1).utcOffsetChannel(0xDD), true, minutes, 1500, {nan, nan, nan, nan, nan, nan}},
        {located(2000, 2).accuracyChannel(3, 1500, -250, 3000, 149), true, minutes, 2000,
         {1.5, -0.25, 3.0, nan, nan, nan}},
        {located(2500, 3).accuracyChannel(5, 100, 200, -300, 0), true, minutes, 2500,
         {1.5, -0.25, 3.0, 1e-3, 2e-3, -3e-3}},
        {located(2600, 4).navigationStatus(3), false, 0, 0, {}},
        {located(2700, 5).sync(0xE8), false, 0, 0, {}},
        // The time field falling back begins the next minute.
        {located(10, 6), true, minutes + 1, 10, {1.5, -0.25, 3.0, 1e-3, 2e-3, -3e-3}},
        {located(20, 7).accuracyChannel(3, 1, 2, 3, 150), true, minutes + 1, 20, {nan, nan, nan, 1e-3, 2e-3, -3e-3}},
        {located(59999, 8).accuracyChannel(5, -7, 8, 9, 1), true, minutes + 1, 59999,
         {nan, nan, nan, -7e-5, 8e-5, 9e-5}},
    };
    // Maps the k-th position on the bus back to its case. With indices 0, 4 and 5 held back, it
    // ends as 1, 2, 3, 6, 7, 8.
    std::vector<std::size_t> publishedCases;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(sender.send(cases[i].packet));
        if (cases[i].published) {
            publishedCases.push_back(i);
            // One datagram at a time: the order on the bus is the order sent.
            ASSERT_TRUE(recorder.waitForCount(publishedCases.size()));
        }
    }
    const auto positions = recorder.messages<PositionWGS84>();
    ASSERT_EQ(positions.size(), publishedCases.size());
    // NaN stands for an accuracy that is not known. It needs its own branch, since NaN compares
    // unequal to everything and EXPECT_NEAR would fail on it.
    auto expectSigma = [](double actual, double expected) {
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual)) << actual;
        } else {
            EXPECT_NEAR(actual, expected, 1e-12);
        }
    };
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const WireCase& c = cases[publishedCases[k]];
        const int n = static_cast<int>(publishedCases[k]);
        SCOPED_TRACE(n);
        const PositionWGS84& p = positions[k];
        EXPECT_EQ(recorder.records()[k].deviceId, 21);
        EXPECT_EQ(p.getDeviceID(), 21);
        EXPECT_EQ(p.getSourceString(), "IMU");
        EXPECT_DOUBLE_EQ(p.getLatitudeInRad(), 0.8 + 0.001 * n);
        EXPECT_DOUBLE_EQ(p.getLongitudeInRad(), -0.2 - 0.002 * n);
        EXPECT_DOUBLE_EQ(p.getAltitudeInMeterMSL(), static_cast<float>(100.25 + n));
        // Angles are compared with a tolerance because the scaling by 1e-6 may round differently
        // in the driver than here.
        EXPECT_NEAR(p.getYawAngleInRad(), -(1000000 + 12345 * n) * 1e-6, 1e-12);
        EXPECT_NEAR(p.getPitchAngleInRad(), -(-500000 + 777 * n) * 1e-6, 1e-12);
        EXPECT_NEAR(p.getRollAngleInRad(), (-1 - 4321 * n) * 1e-6, 1e-12);
        expectSigma(p.getLatitudeSigmaInMeter(), c.sigmas[0]);
        expectSigma(p.getLongitudeSigmaInMeter(), c.sigmas[1]);
        expectSigma(p.getAltitudeSigmaInMeterMSL(), c.sigmas[2]);
        expectSigma(p.getYawAngleSigmaInRad(), c.sigmas[3]);
        expectSigma(p.getPitchAngleSigmaInRad(), c.sigmas[4]);
        expectSigma(p.getRollAngleSigmaInRad(), c.sigmas[5]);
        const pt::ptime utc = kGpsEpoch + pt::minutes(c.minute) - pt::seconds(18) + pt::milliseconds(c.ms);
        EXPECT_EQ(p.getTimestamp(), utc);
        EXPECT_EQ(p.getDeviceSpecificTime().deviceSpecificTime(), utc - startTime());
    }
    device->callShutdown();
}

namespace {

// Whether `expected` occur among `lines` in this order (with other lines
// between them); the first one missing otherwise.
std::string firstMissingInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            return line;
        }
        // Steps past the match, so a line expected twice has to occur twice. With lines A, B, A
        // the expectation A, A is met, while B, B returns B.
        ++at;
    }
    return {};
}

} // namespace

TEST_F(RT3000Fixture, TracesItsStepsAtLevelDebug)
{
    // Opened before the device is made, so that the lines of init() are captured as well.
    testsupport::TraceCapture trace;
    auto device = make();
    testsupport::BusCapture recorder(bus);
    ASSERT_TRUE(device->callInit());
    ASSERT_TRUE(device->callRun());
    testsupport::UdpSender sender(device->getLocalPort());
    ASSERT_TRUE(sender.send(NcomPacketBuilder().sync(0xE8)));
    ASSERT_TRUE(sender.send(NcomPacketBuilder().minutesChannel(5000)));
    ASSERT_TRUE(sender.send(NcomPacketBuilder().utcOffsetChannel(0xDD)));
    ASSERT_TRUE(recorder.waitForCount(1));
    ASSERT_TRUE(device->callStop());
    device->callShutdown();
    // Read after stop and shutdown, so that the closing lines of the reception thread are
    // included.
    const std::vector<std::string> lines = trace.lines();
    // This pair occurs both in run() and after each handled datagram. run() calls receive() before
    // the thread starts; asio's run() returns as soon as it has no pending work, so the first
    // reception should already be queued by then.
    const std::string receive[] = {"Debug\tStart of RT3000::receive()", "Debug\tEnd of RT3000::receive()"};
    // The steps of the manager's thread, of the reception thread, and of
    // each datagram, each in its order.
    const std::vector<std::vector<std::string>> sequences = {
        {"Debug\tStart of RT3000::init()", "Debug\tEnd of RT3000::init()", "Debug\tStart of RT3000::run()",
         "Debug\tRT3000::run() calls RT3000::receive()", receive[0], receive[1],
         "Debug\tRT3000::run(): receptionThread does not exist yet", "Debug\tEnd of RT3000::run()"},
        {"Debug\tStarting RT3000 reception thread.", "Debug\tRT3000::receptionThread() calls m_ioService.run()",
         "Debug\tRT3000::receptionThread() completed m_ioService.run()", "Debug\tRT3000 reception thread terminated."},
        {"Debug\tStart of RT3000::handleReceiveCompletion()",
         "Debug\tRT3000::handleReceiveCompletion(): sync mismatch. Calling RT3000::receive()", receive[0], receive[1],
         "Debug\tStart of RT3000::handleReceiveCompletion()",
         "Debug\tRT3000::handleReceiveCompletion(): start of data parsing",
         "Debug\tRT3000::handleReceiveCompletion(): switching NCOMMessage cases",
         "Debug\tRT3000::handleReceiveCompletion(): switching NCOMMessage cases completed",
         "Debug\tRT3000::handleReceiveCompletion(): end of data parsing",
         "Debug\tRT3000::handleReceiveCompletion(): calling RT3000::receive()!", receive[0], receive[1],
         "Debug\tStart of RT3000::handleReceiveCompletion()"},
    };
    // Each sequence is searched from the first line on. The threads' lines may interleave
    // differently from run to run, so only the order within a sequence is fixed.
    for (const auto& sequence : sequences) {
        EXPECT_EQ(firstMissingInOrder(lines, sequence), "") << trace.text();
    }
    for (const std::string& line : lines) {
        // rfind with position 0 matches at the start of the line only. A single line of another
        // level, such as an error, fails the test.
        EXPECT_EQ(line.rfind("Debug\t", 0), 0u) << line;
    }
}

TEST_F(RT3000Fixture, TwentyStartsOfAFiftyHertzUnitLoseNothingFromTheStartOn)
{
    auto device = make();
    // Each position's altitude is its number.
    testsupport::NumberedPublications published(bus, 21, testsupport::altitudeNumberOf);
    ASSERT_TRUE(device->callInit());
    // The socket is open after init, so datagrams sent now wait in its receive buffer until the
    // first run reads them.
    testsupport::UdpSender sender(device->getLocalPort());
    // The minute count and the UTC offset are known before the first run:
    // every locked packet is published from then on.
    ASSERT_TRUE(sender.send(NcomPacketBuilder().minutesChannel(5000)));
    // The minutes packet before this one is not published, as the offset is still missing. This is
    // therefore the first publication, and altitude 0 gives it the number 0.
    ASSERT_TRUE(sender.send(NcomPacketBuilder().utcOffsetChannel(0xDD).altitude(0.0F)));
    // One packet every 20 ms makes 50 per second. The milliseconds wrap after 3000 packets: n =
    // 2999 gives 59980 and n = 3000 gives 0, which starts the next minute. A float holds whole
    // numbers exactly up to 2^24, so the altitude stays usable as a number. The callback refers to
    // `sender`, which is declared earlier and so outlives `unit`.
    testsupport::PeriodicSender unit(std::chrono::milliseconds(20), [&sender](std::uint64_t n) {
        sender.send(NcomPacketBuilder()
                        .milliseconds(static_cast<std::uint16_t>(n * 20 % 60000))
                        .altitude(static_cast<float>(n)));
    });
    testsupport::checkStartsLoseNothing(*device, unit, published);
    device->callShutdown();
}

TEST_F(RT3000Fixture, AfterAShutdownARunFailsAndLeavesThePublishingShut)
{
    auto device = started();
    testsupport::BusCapture recorder(bus);
    feed(*device, NcomPacketBuilder().minutesChannel(5000));
    feed(*device, NcomPacketBuilder().utcOffsetChannel(0xDD));
    ASSERT_EQ(recorder.size(), 1u);
    device->callShutdown();
    EXPECT_FALSE(device->isPublishing());
    testsupport::TraceCapture trace;
    // run() must notice the closed socket before it opens publishing; otherwise the device would
    // count as publishing with no reception behind it. Unlike a failed bind in init(), this
    // refusal is traced at level Debug.
    EXPECT_FALSE(device->callRun());
    EXPECT_TRUE(trace.contains("Debug\tRT3000::run(): the UDP socket is not open; call init() first."));
    EXPECT_FALSE(device->isPublishing());
    EXPECT_FALSE(device->isReceiving());
}

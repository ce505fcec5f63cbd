/*
 * Drives the two LITEF receivers with hand-built UDP datagrams over loopback and compares what
 * they publish on the bus with the values put in. The fixture creates a device with a fixed host
 * clock, starts it, and sends datagrams to the port that init opened; a capture on the same bus
 * records the messages in order. A GNSS input message ties the device counter, the navigation time
 * and a UTC time of day together, and later messages are dated from that fix, so the order of
 * datagrams decides the expected results. Start and stop, a port in use and malformed input are
 * covered as well.
 */
#include "research/devices/LITEF_G1.hpp"
#include "research/devices/LITEF_LCR100.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/measurements/InertialMeasurement.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/LitefDatagramBuilder.hpp"
#include "support/NetNamespace.hpp"
#include "support/PollWait.hpp"
#include "support/StartChecks.hpp"
#include "support/TraceCapture.hpp"
#include "support/UdpSender.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/math/constants/constants.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace vard::research;
using devices::LITEF_G1;
using devices::LITEF_LCR100;
using devices::LITEF_Receiver;
using testsupport::LitefDatagramBuilder;
namespace pt = boost::posix_time;
namespace bg = boost::gregorian;

namespace {

// Shared set-up for the tests. Devices publish on this bus through the context, and the clock
// given to them reads a member of the fixture, so a device must be gone before the fixture is.
struct LitefFixture : ::testing::Test
{
    Serializer bus;
    BasicDeviceContext context{bus};
    DeviceFactory factory;
    // Read at each clock call, not copied into the device, so a test can move the host time by
    // assigning it. At noon, the times of day used in most tests fall on this same date.
    pt::ptime now{bg::date(2026, 12, 16), pt::hours(12)};

    // Builds a device without starting it. Port 0 lets the system pick a free port at init, so
    // tests do not collide with a running receiver; the real port is then known through
    // getLocalPort().
    Device::Ptr make(const std::string& type, const std::string& deviceId = "40", UINT16 port = 0)
    {
        ConfigValues values(type, "ins");
        values["DeviceID"] = deviceId;
        Device::Ptr device(factory.create(type, "ins", context, values));
        if (auto* receiver = dynamic_cast<LITEF_Receiver*>(device.get())) {
            // Both settings are made before callInit(), which opens the socket.
            receiver->setListenPortForTesting(port);
            receiver->setClock([this] { return now; });
        }
        return device;
    }

    // Casting to a reference makes a device of another type throw std::bad_cast instead of giving
    // a null pointer.
    static LITEF_Receiver& receiver(Device::Ptr& device) { return dynamic_cast<LITEF_Receiver&>(*device); }

    // A device started as the manager starts it.
    Device::Ptr started(const std::string& type, const std::string& deviceId = "40")
    {
        Device::Ptr device = make(type, deviceId);
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns the device.
        EXPECT_TRUE(device->callInit());
        EXPECT_TRUE(device->callRun());
        return device;
    }

    // Sends one datagram to the started device and waits until its
    // reception has decoded it.
    static void feed(Device::Ptr& device, const std::vector<UINT8>& datagram)
    {
        LITEF_Receiver& r = receiver(device);
        // The count is read before sending. Read afterwards, it could already include this
        // datagram and the wait would run into its time limit.
        const UINT64 before = r.getReceivedDatagramCount();
        testsupport::UdpSender sender(r.getLocalPort());
        ASSERT_TRUE(sender.send(datagram));
        // Waiting for the reception count and not for a message also works for datagrams that must
        // publish nothing. A fatal failure here leaves this helper, not the calling test.
        ASSERT_TRUE(testsupport::waitFor([&] { return r.getReceivedDatagramCount() > before; }));
    }
};

} // namespace

TEST_F(LitefFixture, ImuMessagesWaitForTheFirstGnssFixAndAreDatedByTheCounter)
{
    auto device = started("LITEF_G1");
    ASSERT_TRUE(device);
    // The capture starts after the device, so it records what the datagrams cause and nothing from
    // the start itself.
    testsupport::BusCapture recorder(bus);
    const std::vector<UINT8> imu = LitefDatagramBuilder::rawImu(1000)
                                       .i32(4, 1000)
                                       .i32(8, -2000)
                                       .i32(12, 3)
                                       .i32(20, 50)
                                       .i32(24, -100)
                                       .i32(28, 7)
                                       .u32(32, 0x101) // bits 0 and 8 are not tested
                                       .u16(38, 2000)
                                       .u16(40, 4000);
    feed(device, imu);
    EXPECT_EQ(recorder.size(), 0u) << "no epoch before the first GNSS input message";

    // The fix pairs counter 123456 with 11:00:00.5 UTC. The later IMU message has counter c + 512
    // and is expected exactly one second after the fix, so the counter runs at 512 steps per
    // second.
    const UINT32 c = 123456;
    const double timeOfDay = 11 * 3600 + 0.5;
    feed(device, LitefDatagramBuilder::gnssInput(c, 100.0, timeOfDay).f64(36, 0.7).f64(44, 0.1).f64(52, 250.0));
    ASSERT_EQ(recorder.size(), 1u);
    // GNSS positions go out under the configured identifier plus one, 40 + 1, while the unit's own
    // messages keep 40.
    EXPECT_EQ(recorder.records()[0].deviceId, 41);
    const PositionWGS84 gnss = recorder.messages<PositionWGS84>()[0];
    const pt::ptime fix(bg::date(2026, 12, 16), pt::hours(11) + pt::milliseconds(500));
    EXPECT_EQ(gnss.getTimestamp(), fix);
    EXPECT_EQ(gnss.getDeviceSpecificTime().deviceSpecificTime(), pt::seconds(100));
    EXPECT_DOUBLE_EQ(gnss.getLatitudeInRad(), 0.7);
    EXPECT_DOUBLE_EQ(gnss.getLongitudeInRad(), 0.1);
    EXPECT_DOUBLE_EQ(gnss.getAltitudeInMeterMSL(), 250.0);

    std::vector<UINT8> later = imu;
    // The counter is big-endian in bytes 8 to 11 of the 12-byte header; 123456 + 512 = 123968
    // gives 00 01 E4 40. The builder's field offsets count from the end of the header, so the gyro
    // value at offset 8 is not overwritten.
    later[8] = static_cast<UINT8>((c + 512) >> 24);
    later[9] = static_cast<UINT8>((c + 512) >> 16);
    later[10] = static_cast<UINT8>((c + 512) >> 8);
    later[11] = static_cast<UINT8>(c + 512);
    feed(device, later);
    ASSERT_EQ(recorder.size(), 2u);
    EXPECT_EQ(recorder.records()[1].type, DataTypeInertialMeasurement);
    EXPECT_EQ(recorder.records()[1].deviceId, 40);
    const InertialMeasurement m = recorder.messages<InertialMeasurement>()[0];
    EXPECT_EQ(m.getTimestamp(), fix + pt::seconds(1));
    // The raw integers are scaled by 1e-9 for gyro increments, 2e-8 for acceleration increments
    // and 5e-7 s for integration times: 2000 steps are 1 ms and 4000 steps are 2 ms.
    EXPECT_DOUBLE_EQ(m.getGyroIncrementX(), 1000 * 1e-9);
    EXPECT_DOUBLE_EQ(m.getGyroIncrementY(), -2000 * 1e-9);
    EXPECT_DOUBLE_EQ(m.getGyroIncrementZ(), 3 * 1e-9);
    EXPECT_DOUBLE_EQ(m.getAccelIncrementX(), 50 * 2e-8);
    EXPECT_DOUBLE_EQ(m.getAccelIncrementY(), -100 * 2e-8);
    EXPECT_DOUBLE_EQ(m.getAccelIncrementZ(), 7 * 2e-8);
    EXPECT_DOUBLE_EQ(m.getGyroIntegrationTime(), 2000 * 5e-7);
    EXPECT_DOUBLE_EQ(m.getAccelIntegrationTime(), 4000 * 5e-7);

    // Failing status words and short bodies drop the message.
    feed(device, std::vector<UINT8>(LitefDatagramBuilder(later).u32(16, 0x08)));
    // Bit 1 of the second status word rejects the message, whereas 0x101 in the same word passed
    // above.
    feed(device, std::vector<UINT8>(LitefDatagramBuilder(later).u32(32, 0x02)));
    // One byte short: the last field read is the 16-bit value at body offset 40, so a whole body
    // has at least 42 bytes.
    feed(device, std::vector<UINT8>(LitefDatagramBuilder(later).resize(12 + 41)));
    // The GNSS message has its own status word at the start of its body.
    feed(device, LitefDatagramBuilder::gnssInput(c, 100.0, timeOfDay).u32(0, 0x10));
    // The mode byte sits at body offset 157, so a body of 157 bytes ends just before it.
    feed(device, LitefDatagramBuilder::gnssInput(c, 100.0, timeOfDay).resize(12 + 157));
    // A message identifier that the receiver does not know.
    feed(device, LitefDatagramBuilder(0x77, c, 200));
    // Shorter than the 12-byte header, so not even the counter is complete.
    feed(device, std::vector<UINT8>(11, 0x10));
    // feed() has waited for each of these datagrams, so an unchanged count means that they were
    // dropped and not that they are still on the way.
    EXPECT_EQ(recorder.size(), 2u);
}

// The position's identifier is eight bits wide, so 255 + 1 becomes 0.
TEST_F(LitefFixture, GnssModeGivesTheSourceAndIdentifier255WrapsToZero)
{
    auto device = started("LITEF_G1", "255");
    testsupport::BusCapture recorder(bus);
    // The cases fit a mode held in the low three bits: 0xF9 leaves 1 and gives SPS, 0x0A leaves 2
    // and gives SBAS. Comparing the whole byte would get 0xF9 wrong.
    const std::pair<UINT8, PositionWGS84::SourceType> cases[] = {
        {0, PositionWGS84::GPS_SPS},  {1, PositionWGS84::GPS_SPS},  {2, PositionWGS84::GPS_SBAS},
        {7, PositionWGS84::GPS_SBAS}, {0xF9, PositionWGS84::GPS_SPS}, {0x0A, PositionWGS84::GPS_SBAS},
    };
    for (const auto& [mode, source] : cases) {
        feed(device, LitefDatagramBuilder::gnssInput(1, 1.0, 3600.0).u8(157, mode));
        ASSERT_FALSE(recorder.records().empty());
        EXPECT_EQ(recorder.records().back().deviceId, 0);
        EXPECT_EQ(recorder.messages<PositionWGS84>().back().getSource(), source) << int(mode);
    }
    EXPECT_EQ(recorder.size(), std::size(cases));
}

// The GNSS message carries a time of day without a date. The date comes from the host clock,
// choosing the day that puts the fix closest to it: at 00:00:05, a time of 23:59:55 is 10 s ago
// yesterday but almost a day ahead today.
TEST_F(LitefFixture, TheFixDateIsTheDayNearestTheHostClock)
{
    struct Case
    {
        pt::ptime now;
        double timeOfDay;
        pt::ptime fix;
    };
    const bg::date day(2026, 12, 16);
    const Case cases[] = {
        // Just after midnight a fix from before midnight belongs to yesterday.
        {pt::ptime(day, pt::seconds(5)), 86395.0, pt::ptime(day - bg::days(1), pt::seconds(86395))},
        // Just before midnight a fix from after it belongs to tomorrow.
        {pt::ptime(day, pt::seconds(86398)), 2.0, pt::ptime(day + bg::days(1), pt::seconds(2))},
        {pt::ptime(day, pt::hours(12)), 11 * 3600.0, pt::ptime(day, pt::hours(11))},
        {pt::ptime(day, pt::hours(12)), 23 * 3600.0, pt::ptime(day, pt::hours(23))},
    };
    for (const Case& c : cases) {
        // Set before the device is made; a new device for each case also keeps the epoch of the
        // previous case out of this one.
        now = c.now;
        auto device = started("LITEF_G1");
        testsupport::BusCapture recorder(bus);
        feed(device, LitefDatagramBuilder::gnssInput(0, 0.0, c.timeOfDay));
        // The fix was at counter 0, so 512 * 60 steps are one minute. This shows that the chosen
        // date also carries over to messages dated by the counter.
        feed(device, LitefDatagramBuilder::rawImu(512 * 60));
        ASSERT_EQ(recorder.size(), 2u);
        EXPECT_EQ(recorder.messages<PositionWGS84>()[0].getTimestamp(), c.fix) << vard::research::to_iso_string(c.now);
        EXPECT_EQ(recorder.messages<InertialMeasurement>()[0].getTimestamp(), c.fix + pt::minutes(1));
    }
    // Times of day outside the day, and no times at all, date nothing.
    auto device = started("LITEF_G1");
    testsupport::BusCapture recorder(bus);
    // NaN and 1e300 are included because they pass through simple range checks or overflow when
    // converted to a time.
    for (const double t : {-1.0, 86401.0, std::nan(""), 1e300}) {
        feed(device, LitefDatagramBuilder::gnssInput(0, 0.0, t));
    }
    // Here the time of day is valid and the navigation time is not; the position is still held
    // back.
    for (const double t : {std::nan(""), 1e300, -1e300}) {
        feed(device, LitefDatagramBuilder::gnssInput(0, t, 10.0));
    }
    EXPECT_EQ(recorder.size(), 0u);
}

// Navigation messages are dated by their own time value relative to that of the GNSS message, not
// by the counter. Both use counter 0 here, so dating by the counter would give 01:00:00 and not
// 01:00:02.25.
TEST_F(LitefFixture, G1NavigationIsDatedOnTheNavigationScaleWithItsAttitude)
{
    auto device = started("LITEF_G1");
    testsupport::BusCapture recorder(bus);
    // Sets latitude, longitude and altitude, then the three angles whose signs and zero direction
    // the receiver changes; t is the navigation time in seconds.
    const auto nav = [](double t) {
        return LitefDatagramBuilder::g1Navigation(0, t)
            .f64(20, 0.8)
            .f64(28, 0.15)
            .f64(36, 99.0)
            .f64(68, 0.1)
            .f64(76, -0.2)
            .f64(84, 1.0);
    };
    feed(device, nav(500.0));
    EXPECT_EQ(recorder.size(), 0u) << "no navigation epoch yet";
    // Sets the navigation epoch: 400.0 s on the navigation scale is 01:00:00 UTC.
    feed(device, LitefDatagramBuilder::gnssInput(0, 400.0, 3600.0));
    feed(device, nav(402.25));
    // The same message with a failing status word is dropped, which leaves the GNSS position and
    // one navigation position.
    feed(device, std::vector<UINT8>(nav(403.0).u32(0, 0x71C)));
    ASSERT_EQ(recorder.size(), 2u);
    // Index 0 is the GNSS position, which has the same message type.
    const PositionWGS84 p = recorder.messages<PositionWGS84>()[1];
    EXPECT_EQ(recorder.records()[1].deviceId, 40);
    EXPECT_EQ(p.getTimestamp(), pt::ptime(bg::date(2026, 12, 16), pt::hours(1) + pt::milliseconds(2250)));
    EXPECT_EQ(p.getDeviceSpecificTime().deviceSpecificTime(), pt::seconds(402) + pt::milliseconds(250));
    EXPECT_EQ(p.getSourceString(), "IMU");
    EXPECT_DOUBLE_EQ(p.getLatitudeInRad(), 0.8);
    EXPECT_DOUBLE_EQ(p.getLongitudeInRad(), 0.15);
    EXPECT_DOUBLE_EQ(p.getAltitudeInMeterMSL(), 99.0);
    // Two angles change sign and the yaw becomes a quarter turn minus the sent value: 0.1 gives
    // -0.1, -0.2 gives 0.2 and 1.0 gives about 0.571.
    EXPECT_DOUBLE_EQ(p.getPitchAngleInRad(), -0.1);
    EXPECT_DOUBLE_EQ(p.getRollAngleInRad(), 0.2);
    EXPECT_DOUBLE_EQ(p.getYawAngleInRad(), boost::math::constants::half_pi<double>() - 1.0);
}

TEST_F(LitefFixture, Lcr100NavigationCarriesAbsoluteTimeAndEveryDatagramItsRawList)
{
    auto device = started("LITEF_LCR100");
    ASSERT_TRUE(device);
    testsupport::BusCapture recorder(bus);
    // Must exist before the first datagram, since the warning checked below is written while that
    // datagram is handled.
    testsupport::TraceCapture trace;
    // The whole seconds and the microseconds are separate fields. The .75 is there to be ignored:
    // the expected time ends in .25, from the 250000 microseconds.
    const std::vector<UINT8> nav = LitefDatagramBuilder::lcr100Navigation(7, 4500000000.75, 250000)
                                       .f64(204, 0.6)
                                       .f64(212, 0.25)
                                       .f64(220, 12.0)
                                       .f64(252, 0.1)
                                       .f64(260, 0.2)
                                       .f64(268, 0.3);
    feed(device, nav);
    // One datagram, two messages: the decoded position first, then the list with the raw bytes.
    ASSERT_EQ(recorder.size(), 2u);
    ASSERT_EQ(recorder.records()[0].type, DataTypePositionWGS84);
    const PositionWGS84 p = recorder.messages<PositionWGS84>()[0];
    // The seconds count from the start of 1900 and exceed 32 bits (4500000000 against 4294967295),
    // hence the LL constant. No GNSS fix is needed for this date.
    const pt::time_duration d = pt::seconds(4500000000LL) + pt::milliseconds(250);
    EXPECT_EQ(p.getDeviceSpecificTime().deviceSpecificTime(), d);
    EXPECT_EQ(p.getTimestamp(), pt::ptime(bg::date(1900, 1, 1)) + d);
    // The signs differ from the G1: here the roll keeps its sign, and the yaw is only negated,
    // without the quarter turn.
    EXPECT_DOUBLE_EQ(p.getPitchAngleInRad(), -0.1);
    EXPECT_DOUBLE_EQ(p.getRollAngleInRad(), 0.2);
    EXPECT_DOUBLE_EQ(p.getYawAngleInRad(), -0.3);
    EXPECT_DOUBLE_EQ(p.getLatitudeInRad(), 0.6);

    const MeasurementList list = recorder.messages<MeasurementList>()[0];
    EXPECT_EQ(list.getGroupName(), "LCR-100");
    EXPECT_EQ(recorder.records()[1].deviceId, 40);
    // The list holds the datagram unchanged, header included, so it can be decoded again later.
    EXPECT_EQ(list.get(Measurement::BLOB).getAs<std::string>(), std::string(nav.begin(), nav.end()));
    EXPECT_TRUE(trace.contains("Warning\tThe measurement list for offline processing didn´t have a timestamp."));

    // Negative seconds date nothing: only the raw list goes out.
    feed(device, LitefDatagramBuilder::lcr100Navigation(7, -1.0, 0));
    EXPECT_EQ(recorder.size(), 3u);
    EXPECT_EQ(recorder.records()[2].type, DataTypeMeasurementList);

    // After a fix the list is dated by the counter.
    feed(device, LitefDatagramBuilder::gnssInput(1024, 0.0, 7200.0));
    // The GNSS message adds two records, its position and its raw list, to the three before it.
    ASSERT_EQ(recorder.size(), 5u);
    const MeasurementList dated = recorder.messages<MeasurementList>().back();
    EXPECT_EQ(dated.getTimestamp().getEquivalentUTC(), pt::ptime(bg::date(2026, 12, 16), pt::hours(2)));
    // The device time is the counter itself, 1024 / 512 = 2 s, while the UTC time is that of the
    // fix made at this counter.
    EXPECT_EQ(dated.getTimestamp().deviceSpecificTime(), pt::seconds(2));
}

TEST_F(LitefFixture, BothReceiveOverUdpAgainAfterStopAndAfterShutdownInitRun)
{
    for (const std::string type : {"LITEF_G1", "LITEF_LCR100"}) {
        SCOPED_TRACE(type);
        auto device = make(type);
        testsupport::BusCapture recorder(bus);
        ASSERT_TRUE(device->callInit());
        // Valid after init, which binds the socket; with port 0 there is no number to send to
        // before that.
        const UINT16 port = receiver(device).getLocalPort();
        ASSERT_TRUE(device->callRun());
        testsupport::UdpSender sender(port);
        // The LCR-100 adds a raw list to every datagram, so one fix gives two messages there and
        // one on the G1.
        const std::size_t perFix = type == "LITEF_G1" ? 1 : 2;
        ASSERT_TRUE(sender.send(LitefDatagramBuilder::gnssInput(0, 0.0, 60.0)));
        // Wait before stopping, so that the datagram is not still in the socket when the reception
        // ends.
        ASSERT_TRUE(recorder.waitForCount(perFix));
        ASSERT_TRUE(device->callStop());
        // Run directly after stop, without init: the port has to stay the same, as the sender
        // still addresses it.
        ASSERT_TRUE(device->callRun());
        ASSERT_TRUE(sender.send(LitefDatagramBuilder::gnssInput(0, 0.0, 61.0)));
        ASSERT_TRUE(recorder.waitForCount(2 * perFix));
        device->callShutdown();
        // Shutdown gives the port up and the next init would pick another one. Asking for the old
        // number keeps the existing sender usable.
        receiver(device).setListenPortForTesting(port);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        // A datagram longer than the buffer is cut to its 1024 bytes.
        ASSERT_TRUE(sender.send(LitefDatagramBuilder::gnssInput(0, 0.0, 62.0).resize(1100)));
        ASSERT_TRUE(recorder.waitForCount(3 * perFix));
        if (type == "LITEF_LCR100") {
            EXPECT_EQ(recorder.messages<MeasurementList>().back().get(Measurement::BLOB).getAs<std::string>().size(),
                      1024u);
        }
        // 62 s identifies the third datagram, so the cut one was decoded and an earlier position
        // is not mistaken for it.
        EXPECT_EQ(recorder.messages<PositionWGS84>().back().getTimestamp(),
                  pt::ptime(bg::date(2026, 12, 16), pt::seconds(62)));
    }
}

TEST_F(LitefFixture, APortInUseFailsInitWithAnError)
{
    boost::asio::io_context io;
    // Port 0 binds to a free port, which stays taken until the end of the test; the devices then
    // ask for that very number.
    boost::asio::ip::udp::socket holder(io, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    for (const std::string type : {"LITEF_G1", "LITEF_LCR100"}) {
        auto device = make(type, "1", holder.local_endpoint().port());
        testsupport::TraceCapture trace;
        EXPECT_FALSE(device->callInit());
        EXPECT_TRUE(trace.contains("Error\t" + type + "::init(): cannot listen on UDP port")) << trace.text();
        // Without an open socket there is nothing to receive from, so run must fail too.
        EXPECT_FALSE(device->callRun());
    }
}

TEST_F(LitefFixture, BothSurviveTheManagersLifecycle)
{
    for (const std::string type : {"LITEF_G1", "LITEF_LCR100"}) {
        SCOPED_TRACE(type);
        testsupport::checkLifecycle({.make = [this, type] { return make(type); }, .whileRunning = {}});
    }
}

// The fixed production port could be taken on the host. A network namespace has its own ports, so
// the test can use 5555 there without a conflict.
TEST_F(LitefFixture, ListensOnPort5555InsideANetworkNamespace)
{
    std::string why;
    const auto ns = testsupport::NetNamespace::create("litef", why);
    // The loopback of a new namespace is down and must be brought up before datagrams can pass.
    // Where the system does not permit this, the test is skipped with the reason.
    if (!ns || !ns->ip("link set lo up")) {
        GTEST_SKIP() << "no test network namespace: " << (ns ? "its loopback cannot be set up" : why);
    }
    auto device = make("LITEF_G1", "3", LITEF_Receiver::kPort);
    testsupport::BusCapture recorder(bus);
    bool sent = false;
    // A socket belongs to the namespace in which it was opened, so init and the sender both run
    // inside. An ASSERT in the lambda ends only the lambda, which is why the result is also kept
    // in a variable and checked outside.
    ASSERT_TRUE(ns->runIn([&] {
        ASSERT_TRUE(device->callInit());
        EXPECT_EQ(receiver(device).getLocalPort(), 5555);
        ASSERT_TRUE(device->callRun());
        testsupport::UdpSender sender(5555);
        sent = sender.send(LitefDatagramBuilder::gnssInput(0, 0.0, 60.0));
    }));
    EXPECT_TRUE(sent);
    EXPECT_TRUE(recorder.waitForCount(1));
    device->callShutdown();
}

// Datagrams sent over UDP to the running receivers; each published message
// carries the values of its datagram, dated by the epochs that the GNSS
// input message set.
namespace {

// The seed gives the fields values that differ from datagram to datagram, so a mixed-up or
// repeated message is noticed. Seed 2 gives 2000, -2002, 5, 100, -98, 5, 2002 and 3998. Keep seeds
// small: the last two fields are 16 bits wide and unsigned.
LitefDatagramBuilder litefWireImu(std::uint32_t counter, std::int32_t seed)
{
    return LitefDatagramBuilder::rawImu(counter)
        .i32(4, 1000 * seed)
        .i32(8, -2000 - seed)
        .i32(12, 3 + seed)
        .i32(20, 50 * seed)
        .i32(24, -100 + seed)
        .i32(28, 7 - seed)
        .u32(32, 0x101)
        .u16(38, static_cast<std::uint16_t>(2000 + seed))
        .u16(40, static_cast<std::uint16_t>(4000 - seed));
}

// Repeats the formulas of litefWireImu() with the scale factors applied, so both must be changed
// together. For seed 2 the gyro integration time is 2002 * 5e-7 s = 1.001 ms.
void expectLitefWireImu(const InertialMeasurement& m, std::int32_t seed, pt::ptime time)
{
    EXPECT_EQ(m.getTimestamp(), time);
    EXPECT_DOUBLE_EQ(m.getGyroIncrementX(), 1000 * seed * 1e-9);
    EXPECT_DOUBLE_EQ(m.getGyroIncrementY(), (-2000 - seed) * 1e-9);
    EXPECT_DOUBLE_EQ(m.getGyroIncrementZ(), (3 + seed) * 1e-9);
    EXPECT_DOUBLE_EQ(m.getAccelIncrementX(), 50 * seed * 2e-8);
    EXPECT_DOUBLE_EQ(m.getAccelIncrementY(), (-100 + seed) * 2e-8);
    EXPECT_DOUBLE_EQ(m.getAccelIncrementZ(), (7 - seed) * 2e-8);
    EXPECT_DOUBLE_EQ(m.getGyroIntegrationTime(), (2000 + seed) * 5e-7);
    EXPECT_DOUBLE_EQ(m.getAccelIntegrationTime(), (4000 - seed) * 5e-7);
}

} // namespace

TEST_F(LitefFixture, MessagesThatCrossedTheSocketCarryTheDatagramsValues)
{
    const pt::ptime fix(bg::date(2026, 12, 16), pt::hours(11) + pt::milliseconds(500));
    const UINT32 c = 5120; // 10 s of the device counter
    for (const std::string type : {"LITEF_G1", "LITEF_LCR100"}) {
        SCOPED_TRACE(type);
        const bool lcr = type == "LITEF_LCR100";
        auto device = make(type);
        testsupport::BusCapture recorder(bus);
        ASSERT_TRUE(device->callInit());
        ASSERT_TRUE(device->callRun());
        testsupport::UdpSender sender(receiver(device).getLocalPort());
        // Kept in sending order, for comparison with the raw lists of the LCR-100.
        std::vector<std::vector<UINT8>> sent;
        // The second argument is the total published so far, not the number for this datagram.
        // When a datagram should publish nothing the wait is met at once; a message published by
        // mistake then shows up in the checks of the records below.
        auto send = [&](const std::vector<UINT8>& datagram, std::size_t published) {
            sent.push_back(datagram);
            ASSERT_TRUE(sender.send(datagram));
            // One datagram at a time: the order on the bus is the order sent.
            ASSERT_TRUE(recorder.waitForCount(published));
        };
        std::size_t count = 0;
        // Before the first fix only the LCR-100's raw lists and absolute
        // navigation go out.
        send(litefWireImu(100, 1), count += lcr ? 1 : 0);
        const std::vector<UINT8> lcrNavigation = LitefDatagramBuilder::lcr100Navigation(c - 512, 4500000000.75, 250000)
                                                     .f64(204, 0.6)
                                                     .f64(212, -0.25)
                                                     .f64(220, 12.5)
                                                     .f64(252, 0.1)
                                                     .f64(260, -0.2)
                                                     .f64(268, 0.3);
        if (lcr) {
            send(lcrNavigation, count += 2);
        }
        send(LitefDatagramBuilder::gnssInput(c, 400.0, 11 * 3600 + 0.5)
                 .f64(36, 0.7)
                 .f64(44, 0.1)
                 .f64(52, 250.0)
                 .u8(157, 2),
             count += lcr ? 2 : 1);
        send(litefWireImu(c + 256, 2), count += lcr ? 2 : 1);
        // By the counter this would be dated 300 / 512 s after the fix; the expected 2.25 s comes
        // from 402.25 - 400.0 on the navigation scale.
        const std::vector<UINT8> g1Navigation = LitefDatagramBuilder::g1Navigation(c + 300, 402.25)
                                                    .f64(20, 0.8)
                                                    .f64(28, 0.15)
                                                    .f64(36, 99.0)
                                                    .f64(68, 0.1)
                                                    .f64(76, -0.2)
                                                    .f64(84, 1.0);
        if (!lcr) {
            send(g1Navigation, count += 1);
        }
        // A failing status word drops the message.
        send(std::vector<UINT8>(litefWireImu(c + 512, 3).u32(16, 0x08)), count += lcr ? 1 : 0);
        send(litefWireImu(c + 1024, 4), count += lcr ? 2 : 1);

        const auto records = recorder.records();
        ASSERT_EQ(records.size(), count);
        std::size_t at = 0;
        // Takes the next record in bus order after checking its type and identifier. It returns
        // null when the records run out; the pointer is owned by the records, so it stays valid as
        // long as they do.
        const auto next = [&](DataType type, UINT8 deviceId) -> const Serializable* {
            EXPECT_LT(at, records.size());
            if (at >= records.size()) {
                return nullptr;
            }
            EXPECT_EQ(records[at].type, type) << at;
            EXPECT_EQ(records[at].deviceId, deviceId) << at;
            return records[at++].message.get();
        };
        // Index of the datagram whose messages are being checked. It moves on even for datagrams
        // that published nothing, because rawList() uses it to find the bytes that were sent.
        std::size_t datagram = 0;
        // Without a time the date is not compared, as for lists from before the first fix.
        const auto rawList = [&](std::optional<pt::ptime> time) {
            const auto* list = dynamic_cast<const MeasurementList*>(next(DataTypeMeasurementList, 40));
            ASSERT_NE(list, nullptr);
            const std::vector<UINT8>& bytes = sent.at(datagram);
            EXPECT_EQ(list->getGroupName(), "LCR-100");
            EXPECT_EQ(list->get(Measurement::BLOB).getAs<std::string>(), std::string(bytes.begin(), bytes.end()));
            if (time) {
                EXPECT_EQ(list->getTimestamp().getEquivalentUTC(), *time);
            }
        };
        if (lcr) {
            // The IMU message from before the fix gives no measurement, but its raw list still
            // goes out.
            rawList(std::nullopt);
            ++datagram;
            const auto* nav = dynamic_cast<const PositionWGS84*>(next(DataTypePositionWGS84, 40));
            ASSERT_NE(nav, nullptr);
            const pt::time_duration d = pt::seconds(4500000000LL) + pt::milliseconds(250);
            EXPECT_EQ(nav->getDeviceSpecificTime().deviceSpecificTime(), d);
            EXPECT_EQ(nav->getTimestamp(), pt::ptime(bg::date(1900, 1, 1)) + d);
            EXPECT_DOUBLE_EQ(nav->getLatitudeInRad(), 0.6);
            EXPECT_DOUBLE_EQ(nav->getLongitudeInRad(), -0.25);
            EXPECT_DOUBLE_EQ(nav->getAltitudeInMeterMSL(), 12.5);
            EXPECT_DOUBLE_EQ(nav->getPitchAngleInRad(), -0.1);
            EXPECT_DOUBLE_EQ(nav->getRollAngleInRad(), -0.2);
            EXPECT_DOUBLE_EQ(nav->getYawAngleInRad(), -0.3);
            EXPECT_EQ(nav->getSourceString(), "IMU");
            rawList(std::nullopt);
        }
        ++datagram;
        const auto* gnss = dynamic_cast<const PositionWGS84*>(next(DataTypePositionWGS84, 41));
        ASSERT_NE(gnss, nullptr);
        EXPECT_EQ(gnss->getTimestamp(), fix);
        EXPECT_EQ(gnss->getDeviceSpecificTime().deviceSpecificTime(), pt::seconds(400));
        EXPECT_DOUBLE_EQ(gnss->getLatitudeInRad(), 0.7);
        EXPECT_DOUBLE_EQ(gnss->getLongitudeInRad(), 0.1);
        EXPECT_DOUBLE_EQ(gnss->getAltitudeInMeterMSL(), 250.0);
        EXPECT_EQ(gnss->getSource(), PositionWGS84::GPS_SBAS);
        if (lcr) {
            rawList(fix);
        }
        ++datagram;
        const auto* imu = dynamic_cast<const InertialMeasurement*>(next(DataTypeInertialMeasurement, 40));
        ASSERT_NE(imu, nullptr);
        expectLitefWireImu(*imu, 2, fix + pt::milliseconds(500));
        if (lcr) {
            rawList(fix + pt::milliseconds(500));
        } else {
            // This position is dated 2.25 s after the fix, later than the IMU message that follows
            // it at 2 s: bus order is the order of arrival, not of timestamps.
            ++datagram;
            const auto* nav = dynamic_cast<const PositionWGS84*>(next(DataTypePositionWGS84, 40));
            ASSERT_NE(nav, nullptr);
            EXPECT_EQ(nav->getTimestamp(), fix + pt::milliseconds(2250));
            EXPECT_EQ(nav->getDeviceSpecificTime().deviceSpecificTime(), pt::seconds(402) + pt::milliseconds(250));
            EXPECT_DOUBLE_EQ(nav->getLatitudeInRad(), 0.8);
            EXPECT_DOUBLE_EQ(nav->getLongitudeInRad(), 0.15);
            EXPECT_DOUBLE_EQ(nav->getAltitudeInMeterMSL(), 99.0);
            EXPECT_DOUBLE_EQ(nav->getPitchAngleInRad(), -0.1);
            EXPECT_DOUBLE_EQ(nav->getRollAngleInRad(), 0.2);
            EXPECT_DOUBLE_EQ(nav->getYawAngleInRad(), boost::math::constants::half_pi<double>() - 1.0);
            EXPECT_EQ(nav->getSourceString(), "IMU");
        }
        ++datagram;
        if (lcr) {
            // The datagram with the failing status word is still passed on raw, dated by its
            // counter, 512 steps after the fix.
            rawList(fix + pt::seconds(1));
        }
        ++datagram;
        imu = dynamic_cast<const InertialMeasurement*>(next(DataTypeInertialMeasurement, 40));
        ASSERT_NE(imu, nullptr);
        // Seed 4 directly after seed 2 shows that the rejected message with seed 3 was not
        // published.
        expectLitefWireImu(*imu, 4, fix + pt::seconds(2));
        if (lcr) {
            rawList(fix + pt::seconds(2));
        }
        // Every record has been matched, so no extra message is left over.
        EXPECT_EQ(at, records.size());
        device->callShutdown();
    }
}

TEST_F(LitefFixture, BothLoseNothingOverTwentyStartsOfAFiftyHertzUnit)
{
    for (const std::string type : {"LITEF_G1", "LITEF_LCR100"}) {
        SCOPED_TRACE(type);
        auto device = make(type);
        // Each fix's time is its number of seconds after 01:00; the GNSS
        // position goes out under the device identifier plus 1.
        const pt::ptime one(bg::date(2026, 12, 16), pt::hours(1));
        // Turns each position back into the number it was sent with: 01:00:03 gives 3. Other
        // messages, such as the raw lists, give no number.
        testsupport::NumberedPublications published(
            bus, 41, [&one](const Serializable& m) -> std::optional<std::uint64_t> {
                if (const auto* p = dynamic_cast<const PositionWGS84*>(&m)) {
                    return static_cast<std::uint64_t>((p->getTimestamp() - one).total_seconds());
                }
                return std::nullopt;
            });
        ASSERT_TRUE(device->callInit());
        testsupport::UdpSender sender(receiver(device).getLocalPort());
        // One datagram every 20 ms. The sender is captured by reference and declared first, so it
        // is destroyed after the periodic sender that uses it.
        testsupport::PeriodicSender unit(std::chrono::milliseconds(20), [&sender](std::uint64_t n) {
            // The number travels in the time of day, one second per datagram, and not in real
            // time; the position's date follows this value and not the counter.
            sender.send(LitefDatagramBuilder::gnssInput(static_cast<std::uint32_t>(n), 0.0,
                                                        3600.0 + static_cast<double>(n)));
        });
        testsupport::checkStartsLoseNothing(*device, unit, published);
        device->callShutdown();
    }
}

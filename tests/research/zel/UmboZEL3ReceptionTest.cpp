/*
 * Exercises how the UmboZEL3 driver receives data, using a fake scanner on a local port. The tests
 * store configuration blocks in the fake, bring a driver up through init and run, let the fake
 * send raw messages, and compare what appears on the message bus, in the trace and in the driver's
 * counters with values worked out from the raw bytes. The driver's host clock is replaced by one
 * that follows the device time of the scans, which makes converted time stamps exact. Other groups
 * send replayed scans back towards the fake, change the configuration while scans stream, and
 * check when forwarding to the bus is on. Publication happens asynchronously, so tests wait for a
 * count or a trace line before they compare.
 */
#include "research/zel/UmboZEL3.hpp"

#include "research/measurements/CANMessage.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/device/Manager.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/SensorNoiseMap.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/data/ZEL3Scan.hpp"
#include "research/zel/ZEL3Messages.hpp"
#include "support/BusCapture.hpp"
#include "support/PollWait.hpp"
#include "support/StartChecks.hpp"
#include "support/TraceCapture.hpp"
#include "support/Zel3TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <future>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::BusCapture;
using testsupport::FakeZelScanner;
using testsupport::Q8ScanHeader;
using testsupport::Q8ScanPoint;
using testsupport::TraceCapture;
using testsupport::ZelBytes;
using testsupport::waitFor;
using testsupport::zelNtp;

namespace {

// A full turn is 11520 ticks, which gives 32 ticks per degree: 1600 ticks are 50 degrees and the
// 32 tick step between points is one degree. Many expected angles further down write 11520 out as
// a number, so a change here has to be carried over to them.
constexpr std::uint16_t kRecvTicks = 11520;

// One scan of the second generation: `n` points of layer i % 4, echo 0,
// 10 m + i cm, angle falling from 1600 ticks.
ZelBytes recvScan(std::uint16_t number, std::uint64_t startNtp, std::uint64_t endNtp, std::int16_t startTicks = 1600,
                  std::int16_t endTicks = -1600, std::size_t n = 8)
{
    Q8ScanHeader h;
    h.scanNumber = number;
    // The two words come out joined as one scanner status, thirdWord in the upper half: 0x0102 and
    // 0x0003 are expected as 0x01020003.
    h.status = 0x0003;
    h.thirdWord = 0x0102;
    h.ticksPerRotation = kRecvTicks;
    h.startNtp = startNtp;
    h.endNtp = endNtp;
    h.startTicks = startTicks;
    h.endTicks = endTicks;
    // This mounting position travels in the scan header and is what ScannerInfo reports. The
    // matrix for vehicle coordinates is asked from the driver instead, so a test may use different
    // values for the two, such as 10 degrees here and 90 degrees in the stored block.
    h.yaw = 320; // 10 degrees
    h.x = 150;
    h.y = -20;
    h.z = 45;
    std::vector<Q8ScanPoint> points;
    // Point 5, for example, has layer 1, 1600 - 160 = 1440 ticks (45 degrees), 1005 cm and a width
    // of 55 cm. With 200 points, the largest count used in this file, the last angle is -4768
    // ticks, still inside half a turn of 5760.
    for (std::size_t i = 0; i < n; ++i) {
        Q8ScanPoint p;
        p.layerEcho = static_cast<std::uint8_t>(i % 4);
        p.ticks = static_cast<std::int16_t>(1600 - 32 * static_cast<int>(i));
        p.distanceCm = static_cast<std::uint16_t>(1000 + i);
        p.widthCm = static_cast<std::uint16_t>(50 + i);
        p.flags = 0x02; // rain
        points.push_back(p);
    }
    return testsupport::q8ScanBody(h, points);
}

time_duration recvDuration(std::uint64_t ntp)
{
    // The fake clock and the expected values both go through this conversion, so rounding of the
    // NTP fraction to microseconds is the same on both sides and exact comparison works.
    return NTPTime(ntp).toTimeDurationSinceEpoch();
}

class UmboZEL3ReceptionTest : public ::testing::Test
{
protected:
    // Returns a driver that is initialised and running against the fake. The checks inside are
    // EXPECT because googletest's ASSERT macros need a function returning void; a failed init or
    // run is therefore reported, but the caller still gets the driver. The edit callback changes
    // the configuration blocks before they are stored.
    std::unique_ptr<UmboZEL3> start(const std::map<std::string, std::string>& extra = {},
                                    const std::function<void(UmboZEL3&)>& edit = {})
    {
        // The blocks have to be in the fake before callInit, because the driver takes its
        // configuration from the scanner.
        testsupport::zel3StoreBlocks(fake, context, edit);
        auto driver = testsupport::zel3MakeDriver(fake, context, extra);
        // The clock is installed before init so that the first message already meets it. The
        // lambda refers to the fixture, which outlives the driver because each test holds the
        // driver as a local.
        driver->setUtcClock([this] { return clockNow(); });
        EXPECT_TRUE(driver->callInit());
        EXPECT_TRUE(driver->callRun());
        // Drops the commands logged during init and run, so a test that counts commands sees those
        // caused by its own steps.
        fake.clearLog();
        return driver;
    }

    // The host clock of the driver: base + the device time set last, so the
    // offset filter maps device time d to base + d exactly.
    ptime clockNow() const { return m_base + boost::posix_time::microseconds(m_deviceUs.load()); }
    // Moves the host clock as well, since clockNow adds this value to the base. It has to be
    // called before the message is sent: the driver may read the clock as soon as the bytes
    // arrive.
    void setDeviceTime(std::uint64_t ntp) { m_deviceUs.store(recvDuration(ntp).total_microseconds()); }

    // Sends a scan with the clock following the device time.
    void sendScan(const ZelBytes& body, std::uint16_t type = 0x2202)
    {
        // The end time is read back from the body, little endian from byte 14: three 16-bit words
        // take 6 bytes and the start time 8 more. The body must therefore hold at least 22 bytes
        // and use this layout, whatever type is passed.
        std::uint64_t end = 0;
        for (int i = 0; i < 8; ++i) {
            end |= static_cast<std::uint64_t>(body[14 + i]) << (8 * i);
        }
        setDeviceTime(end);
        fake.sendMessage(type, body);
    }

    // The order of these members matters: context and capture are built from bus, so bus has to be
    // constructed before them and destroyed after them.
    FakeZelScanner fake;
    Serializer bus;
    BasicDeviceContext context{bus};
    BusCapture capture{bus};
    const ptime m_base{boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(8)};
    // Atomic because the driver may ask for the time on its reception thread while a test sets it;
    // one test even calls sendScan from a thread of its own.
    std::atomic<INT64> m_deviceUs{0};
};

// --- end to end ---------------------------------------------------------------------------------

TEST_F(UmboZEL3ReceptionTest, ThroughTheManagerEveryKindArrivesWithTheFakesValues)
{
    // The version is probed over a connection of its own, before any driver exists, and must be 3
    // for the fake to stand for this scanner generation.
    EXPECT_EQ(UmboZEL::getZELVersion("127.0.0.1", fake.port()), 3);
    testsupport::zel3StoreBlocks(fake, context, [](UmboZEL3& d) {
        // SensorX is in centimetres, giving 1.5 m, and 2880 ticks at 32 per degree are 90 degrees.
        // Both differ from zero so that scanner and vehicle coordinates cannot be mistaken for
        // each other.
        auto& c = d.getConfigCustom().fields3();
        c.SensorX = 150;
        c.SensorYaw = 2880; // 90 degrees
        c.VehicleMotionDataFlags = 1;
    });
    for (const bool vehicle : {false, true}) {
        SCOPED_TRACE(vehicle ? "vehicle coordinates" : "scanner coordinates");
        // Each round builds its own manager with its own serializer, so the captures start empty
        // and the fixed counts below hold in both rounds. The fixture's capture listens to another
        // bus and sees nothing of this.
        Manager manager(0);
        BusCapture got(manager.getSerializer());
        std::istringstream text("BEGIN UmboZEL3 \"zel3\"\n  DeviceID = 4\n  IPAddress = 127.0.0.1:" +
                                std::to_string(fake.port()) + "\n  WithAutomaticRestart = false\n" +
                                "  ScanHasVehicleCoords = " + (vehicle ? "true" : "false") + "\nEND\n");
        ASSERT_TRUE(manager.initSystem(text, false));
        UmboZEL3* driver = nullptr;
        // The pointer belongs to the manager's device and is used only while this round's manager
        // exists.
        ASSERT_TRUE(manager.withFirst<UmboZEL3>([&driver](UmboZEL3& d) { driver = &d; }));
        // The blocks are the fake's, byte for byte.
        for (const ConfigBase* block : driver->getConfigBlocks()) {
            EXPECT_EQ(testsupport::zel3BlockBytes(*block), *fake.getBlock(block->getType()))
                << ConfigBase::toHexString(block->getType());
        }
        // Running comes after the block comparison, so what is compared is what init read.
        ASSERT_TRUE(manager.runDevices());

        const std::uint64_t s = zelNtp(1000, 0);
        const std::uint64_t e = zelNtp(1000, 78125);
        // The order is part of the test. The sensor info comes first so that scan 7 can carry its
        // temperature and operating hours; the register message lies between the two scans, so
        // scan 7 must have notification code 0 and scan 8 code 0x0004. Scan 8 comes last, and its
        // arrival shows that the messages of type 0x2213 and 0x4711 before it did not stop the
        // reception.
        fake.sendMessages({
            {0x7100, testsupport::q8SensorInfoBody(1, 7, 41, 1234, 0x0003, 60)},
            {0x2202, recvScan(7, s, e)},
            {0x2221, [] {
                 ZEL3Object o;
                 o.objectId = 9;
                 o.centerPointX = 250;
                 o.relVelocityX = 100;
                 // With this value in the absolute velocity, the driver is expected to publish the
                 // relative one instead: 100 cm/s comes out as an absolute velocity of 1.0 m/s
                 // further down.
                 o.absVelocityX = -32768;
                 o.classification = 5;
                 o.classificationQuality = 80;
                 ZEL3ObjectList list;
                 list.setTimestamp(NTPTime(zelNtp(1000, 500000)));
                 list.setObjects({o});
                 std::ostringstream out;
                 list.write(out);
                 const std::string b = out.str();
                 return ZelBytes(b.begin(), b.end());
             }()},
            {0x2250, testsupport::zel3NoiseMapBody(7, 1500, 250, 3, {{2880, 11, 12, 3, 4}})},
            {0x2030, testsupport::q8RegistersBody(0, 0, 0, 0x0004)},
            {0x2805, [] {
                 testsupport::Zel3VehicleStateFields v;
                 v.timestampNtp = zelNtp(1000, 250000);
                 v.velocity = 1234;
                 v.steeringWheelAngle = 500;
                 v.x = 1050;
                 v.courseAngle = 2500;
                 v.timeDifference = 40;
                 v.courseAngleDifference = 80;
                 return testsupport::zel3VehicleStateBody(v);
             }()},
            {0x6420, [] {
                 LogMsg log("scanner says hello", TLNote);
                 std::ostringstream out;
                 log.write(out);
                 const std::string b = out.str();
                 return ZelBytes(b.begin(), b.end());
             }()},
            {0x1002, [] {
                 CANMessage can;
                 can.setCANId(0x123, CANMessage::TypeStandard);
                 std::ostringstream out;
                 can.write(out);
                 const std::string b = out.str();
                 return ZelBytes(b.begin(), b.end());
             }()},
            {0x2213, ZelBytes(12, 0xAF)},
            {0x4711, ZelBytes(6, 1)},
            {0x2202, recvScan(8, zelNtp(1000, 78125), zelNtp(1000, 156250))},
        });
        // Scan 8 is sent last, so once two scans are here the earlier messages have been received.
        // The CAN message is waited for separately before the captures are read.
        ASSERT_TRUE(got.waitForCount<Scan>(2));
        ASSERT_TRUE(waitFor([&] { return !got.messages<CANMessage>().empty(); }));

        const Scan scan = got.messages<Scan>().front();
        EXPECT_EQ(scan.getScanNumber(), 7);
        EXPECT_EQ(scan.getNotificationCode(), 0u);
        EXPECT_EQ(got.messages<Scan>()[1].getNotificationCode(), 0x0004u);
        ASSERT_EQ(scan.getNumPoints(), 8u);
        EXPECT_EQ(scan.isVehicleCoordinates(), vehicle);
        ASSERT_EQ(scan.getScannerInfos().size(), 1u);
        const ScannerInfo& info = scan.getScannerInfos().front();
        EXPECT_EQ(info.getDeviceID(), 4);
        EXPECT_EQ(info.getScannerStatus(), 0x01020003u);
        EXPECT_EQ(info.getScanNumber(), 7);
        // 1.5 m and 10 degrees are the values of the scan header, not the 90 degrees of the stored
        // block, which enters through the matrix below.
        EXPECT_NEAR(info.getMountingPosition().getX(), 1.5, 1e-5);
        EXPECT_NEAR(info.getMountingPosition().getYawAngle(), 10.0 * M_PI / 180.0, 1e-5);
        EXPECT_EQ(info.getTemperature(), 41);
        EXPECT_EQ(info.getOperatingHours(), 1234u);
        const std::string text2 = info.getAdditionalDescriptionText();
        EXPECT_NE(text2.find(" Blind! Noise reduction! Estim. range= 60 %."), std::string::npos) << text2;
        EXPECT_EQ(info.getResolutionMap().size(), 8u);
        // The difference is taken in device time, so it does not depend on the host clock, which
        // this test leaves alone.
        EXPECT_EQ(scan.getEndTimestamp().deviceSpecificTime() - scan.getStartTimestamp().deviceSpecificTime(),
                  boost::posix_time::microseconds(78125));
        // The expected points are computed with the driver's own matrix and layer angles. The test
        // thus checks that the reception applies them, not how they are derived from the
        // configuration.
        const geom3d::HMatrix toVehicle = driver->getScanner2VehicleMatrix();
        for (UINT32 i = 0; i < scan.getNumPoints(); ++i) {
            const ScanPoint& p = scan.getPoint(i);
            EXPECT_EQ(p.getChannel(), static_cast<UINT8>(3 - i % 4)) << "FPGA 0x8006 numbers the layers in reverse";
            EXPECT_EQ(p.getSubchannel(), 0);
            EXPECT_NEAR(p.getEchoWidth(), (50 + i) * 0.01f, 1e-5);
            EXPECT_TRUE(p.isRain());
            // For point 0 this is 1600 * 2 * pi / 11520 = 0.873 rad, or 50 degrees; each further
            // point lies one degree lower.
            const float h = (1600.0f - 32.0f * static_cast<float>(i)) * 2.0f * static_cast<float>(M_PI) / 11520.0f;
            const float v = driver->getVAngleOfLayer(false, p.getChannel(), h);
            const float dist = (1000.0f + static_cast<float>(i)) * 0.01f;
            if (vehicle) {
                const geom3d::HVector r = boost::numeric::ublas::prod(toVehicle, geom3d::makeHVectorPolar(dist, h, v));
                EXPECT_NEAR(p.getX(), r(0), 1e-4);
                EXPECT_NEAR(p.getY(), r(1), 1e-4);
                EXPECT_NEAR(p.getZ(), r(2), 1e-4);
                // 1.5 m ahead, turned by 90 degrees: x grows by 1.5 m, y is the scanner's x.
                EXPECT_GT(p.getY(), 0.0f);
            } else {
                EXPECT_NEAR(p.getDist(), dist, 1e-4);
                EXPECT_NEAR(p.getHAngle(), h, 1e-5);
                EXPECT_NEAR(p.getVAngle(), v, 1e-5);
            }
        }

        const auto lists = got.messages<ObjectList>();
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(lists[0].size(), 1u);
        const Object& o = lists[0][0];
        EXPECT_EQ(o.getObjectId(), 9);
        EXPECT_FLOAT_EQ(o.getCenterPoint().getX(), 2.5f);
        EXPECT_FLOAT_EQ(o.getAbsoluteVelocity().getX(), 1.0f);
        EXPECT_EQ(o.getClassification(), Object::Car);
        EXPECT_FLOAT_EQ(o.getClassificationQuality(), 0.8f);

        const auto maps = got.messages<SensorNoiseMap>();
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_EQ(maps[0].getScanNumber(), 7);
        EXPECT_EQ(maps[0].getDeviceID(), 4);
        // The raw threshold 1500 is expected as 1.5, and the single entry at 2880 ticks as a
        // quarter turn.
        EXPECT_FLOAT_EQ(maps[0].getThresholdDefault(), 1.5f);
        ASSERT_EQ(maps[0].size(), 1u);
        EXPECT_NEAR(maps[0][0].getHAngle(), M_PI / 2, 1e-5);

        const auto states = got.messages<VehicleStateBasic>();
        ASSERT_EQ(states.size(), 1u);
        EXPECT_FLOAT_EQ(states[0].getVelocity(), 12.34f);
        EXPECT_NEAR(states[0].getX(), 10.5, 1e-9);
        // 80 * 0.1 / 40 = 0.2 rad/s: the course angle difference divided by the time difference,
        // with 0.1 joining the two unit factors.
        EXPECT_NEAR(states[0].getYawRate(), 80 * 0.1 / 40, 1e-6);

        // Four register messages (kinds 0 to 2 with code 0, one bit of kind 3) and the scanner's own log.
        const auto logs = got.messages<LogMsg>();
        // The order of the logs is relied on below: index 0 is the first register log and index 4
        // the text that the scanner sent itself.
        ASSERT_EQ(logs.size(), 5u);
        EXPECT_NE(logs[0].getText().find("\tzel3\tScannerType=0x06 FW-Version=0x3030\tFPGA error:"),
                  std::string::npos)
            << logs[0].getText();
        EXPECT_EQ(logs[4].getText(), "scanner says hello");
        EXPECT_EQ(got.messages<CANMessage>().front().getCANId(), 0x123u);
        // Devices are stopped before the system is shut down, and both happen before the next
        // round connects to the same fake.
        manager.stopDevices();
        manager.shutdownSystem();
    }
}

TEST_F(UmboZEL3ReceptionTest, SkippingTwoScansPublishesEveryThird)
{
    // Skipping two scans means that one is published and the next two dropped, starting with the
    // first: 1, 4, 7 and 10 out of ten.
    auto driver = start({{"SkipNumScans", "2"}});
    TraceCapture trace(TLWarning);
    for (std::uint16_t n = 1; n <= 9; ++n) {
        sendScan(recvScan(n, zelNtp(2000 + n, 0), zelNtp(2000 + n, 78125)));
    }
    // Scan 10 goes out without moving the clock. That is enough here because only scan numbers are
    // compared.
    fake.sendMessage(0x2202, recvScan(10, zelNtp(2010, 0), zelNtp(2010, 78125)));
    ASSERT_TRUE(capture.waitForCount<Scan>(4)) << capture.count<Scan>() << trace.text();
    std::vector<UINT16> numbers;
    for (const Scan& s : capture.messages<Scan>()) {
        numbers.push_back(s.getScanNumber());
    }
    // Comparing the whole list also catches a scan published in between, which the wait for four
    // would accept.
    EXPECT_EQ(numbers, (std::vector<UINT16>{1, 4, 7, 10}));
}

// --- time stamps ----------------------------------------------------------------------------------

struct RecvTimeCase
{
    const char* name;
    std::uint32_t startSeconds; // 0: no device time
    std::int16_t startTicks, endTicks, syncTicks;
    // The expected position of the sync angle within the scan, measured in the falling direction.
    // From -170 through 180 to 170 degrees is a span of 20 degrees, and 175 is reached after 15 of
    // them, which gives 0.75.
    double syncShare; // sync - start, as a share of the duration
    bool fullScanError;
};

TEST_F(UmboZEL3ReceptionTest, TimeStampsAndTheSyncTimeFollowTheAngles)
{
    // In the equal angle case the span is taken as 1 rad, so the sync angle 0 lies 1600 * 2 * pi /
    // 11520 = 0.873 of the duration after the start, and the trace message is expected in this
    // case alone.
    const RecvTimeCase cases[] = {
        {"50 to -50 deg, sync 0", 3000, 1600, -1600, 0, 0.5, false},
        {"through +-pi: -170 to 170, sync 175", 3001, -5440, 5440, 5600, 0.75, false},
        {"equal angles: the span taken as 1 rad", 3002, 1600, 1600, 0, 1600.0 * 2 * M_PI / 11520, true},
        {"no device time: ends at reception", 0, 1600, -1600, 0, 0.5, false},
    };
    auto driver = start();
    std::size_t published = 0;
    for (const RecvTimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The sync angle belongs to the driver and not to the scan, so it has to be set before the
        // scan of the case is sent. The second argument is false in the other calls in this file
        // too.
        driver->synchronize(static_cast<float>(c.syncTicks * 2 * M_PI / 11520), false);
        const std::uint64_t s = zelNtp(c.startSeconds, 0);
        const std::uint64_t e = c.startSeconds == 0 ? zelNtp(0, 78125) : zelNtp(c.startSeconds, 78125);
        TraceCapture trace;
        // published counts the scans of earlier cases as well, because the capture is not cleared;
        // it serves both as the scan number and as the count to wait for.
        sendScan(recvScan(static_cast<std::uint16_t>(published + 1), s, e, c.startTicks, c.endTicks));
        ASSERT_TRUE(capture.waitForCount<Scan>(++published));
        const Scan scan = capture.messages<Scan>().back();
        const ptime start = scan.getStartTimestamp().equivalentUTC();
        const ptime end = scan.getEndTimestamp().equivalentUTC();
        EXPECT_EQ(end - start, recvDuration(e) - recvDuration(s));
        // sendScan sets the clock to the scan's end time, so the converted end must equal the
        // clock exactly, also when the device time begins at second 0.
        EXPECT_EQ(end, clockNow());
        const double syncUs = static_cast<double>((scan.getSyncTimestamp() - start).total_microseconds());
        // The tolerance of 2 microseconds leaves room for the sync angle being a float and for
        // rounding to whole microseconds.
        EXPECT_NEAR(syncUs, 78125.0 * c.syncShare, 2.0);
        EXPECT_EQ(trace.contains("angle_full_scan equal to zero; assuming 1 to avoid division by zero"),
                  c.fullScanError);
    }
}

TEST_F(UmboZEL3ReceptionTest, AScanThatDoesNotEndAfterItsStartIsLost)
{
    auto driver = start();
    TraceCapture trace;
    // Start and end are equal, so the scan has no duration to spread its angles over. The valid
    // scan after it shows that one bad scan does not end the reception.
    sendScan(recvScan(1, zelNtp(4000, 500), zelNtp(4000, 500)));
    sendScan(recvScan(2, zelNtp(4001, 0), zelNtp(4001, 78125)));
    ASSERT_TRUE(capture.waitForCount<Scan>(1));
    EXPECT_EQ(capture.messages<Scan>().front().getScanNumber(), 2);
    // Scan 2 is handled after scan 1 on the same connection, so the counter already has its final
    // value when scan 2 has been captured.
    EXPECT_EQ(driver->getLostScanCounter(), 1u);
    EXPECT_TRUE(trace.contains("\"zel3\" has lost a scan"));
}

// --- points ---------------------------------------------------------------------------------------

TEST_F(UmboZEL3ReceptionTest, NearPointsAndImpossibleLayersAddNoPointButReachTheStatistics)
{
    auto driver = start({{"PointMinDist", "5m"}, {"AllowMountingPositionOverride", "true"}}, {});
    std::vector<std::pair<UINT8, bool>> seen;
    std::mutex seenMutex;
    // The handler is called for refused points too, then with a null pointer. It may run on
    // another thread than the test, so the mutex guards the vector.
    driver->setScanStatisticsHandler([&](UINT8, UINT8 layer, UINT8, const ScanPoint* p) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.emplace_back(layer, p != nullptr);
    });
    Q8ScanHeader h;
    h.scanNumber = 3;
    h.ticksPerRotation = kRecvTicks;
    h.startNtp = zelNtp(5000, 0);
    h.endNtp = zelNtp(5000, 78125);
    h.startTicks = 1600;
    h.endTicks = -1600;
    std::vector<Q8ScanPoint> points(3);
    // The fields are layer and echo, flags, ticks, distance and width. The low four bits of the
    // first hold the layer: 0 becomes 3 - 0 = 3, while 0x0C is layer 12, for which reversal has no
    // valid result.
    points[0] = {0x00, 0, 100, 1000, 10}; // layer 3 after reversal, taken
    points[1] = {0x01, 0, 90, 300, 10};   // 3 m: too near
    points[2] = {0x0C, 0, 80, 1200, 10};  // layer 12 stays out of range
    TraceCapture trace;
    sendScan(testsupport::q8ScanBody(h, points));
    ASSERT_TRUE(capture.waitForCount<Scan>(1));
    const Scan scan = capture.messages<Scan>().front();
    ASSERT_EQ(scan.getNumPoints(), 1u);
    EXPECT_EQ(scan.getPoint(0).getChannel(), 3);
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        // Three calls for one published point: the refused points are seen by the statistics but
        // take no place in the scan.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_TRUE(seen[0].second);
        EXPECT_FALSE(seen[1].second);
        EXPECT_FALSE(seen[2].second);
    }
    EXPECT_TRUE(trace.contains("Raw Scan Point has layer number out of range"));
    // The count of suppressed points may be traced after the scan has been published, so this line
    // is waited for. It says 1 because the point with the impossible layer is not counted as too
    // near.
    EXPECT_TRUE(waitFor([&] { return trace.contains("\"zel3\": 1 suppressed points with distance < 5"); }));
    // The handler holds references to seen and seenMutex, which are declared after the driver and
    // destroyed before it, so it has to be removed while they still exist.
    driver->setScanStatisticsHandler({});
}

// Every point as the point conversion is specified, to the bit: setPolar of
// (distance, h, v) in scanner coordinates; in vehicle coordinates the polar
// vector moved by the scanner-to-vehicle matrix and set with its polar view
// recomputed. The reception shares directions between points, leaves the
// polar views of a vehicle-coordinate scan to its first reader, and takes
// the matrix product apart: none of that may show in a bit.
struct RecvBitCase
{
    // Each case is a way through the conversion that may compute differently: with or without the
    // matrix, with or without beam tilt, either mirror side, another tick count per turn, and a
    // statistics handler that wants angles at once.
    const char* name;
    bool vehicle;
    INT16 beamTilt; // 0.0001 rad
    bool rearMirrorSide;
    UINT16 ticksPerRotation;
    bool statisticsHandler;
    // No mounting offsets or angles and no minimum distance: points at 0 m
    // whose coordinates are zeros of either sign.
    bool atTheOrigin = false;
};

TEST_F(UmboZEL3ReceptionTest, EveryPointMatchesTheSpecifiedConversionToTheBit)
{
    const RecvBitCase cases[] = {
        {"scanner coordinates, no beam tilt", false, 0, false, kRecvTicks, false},
        {"scanner coordinates, tilted beams, rear mirror side", false, 122, true, kRecvTicks, false},
        {"scanner coordinates, 5760 ticks per rotation", false, -75, false, 5760, false},
        {"vehicle coordinates, no beam tilt", true, 0, false, kRecvTicks, false},
        {"vehicle coordinates, tilted beams", true, 122, false, kRecvTicks, false},
        {"vehicle coordinates, rear mirror side, statistics handler", true, 122, true, kRecvTicks, true},
        {"vehicle coordinates, at the origin", true, 122, false, kRecvTicks, false, true},
    };
    // Compares representations instead of values: 0.0f == -0.0f holds, yet their bits differ, and
    // telling those apart is what the case at the origin needs.
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    std::size_t published = 0;
    for (const RecvBitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver is started per case because these parameters and the edited blocks are
        // taken up during init. The previous one is destroyed at the end of its round.
        auto driver = start({{"ScanHasVehicleCoords", c.vehicle ? "true" : "false"},
                             {"PointMinDist", c.atTheOrigin ? "0m" : "0.5m"},
                             {"AllowMountingPositionOverride", "true"}},
                            [&c](UmboZEL3& d) {
                                // At the origin the mounting fields are left as the blocks have
                                // them and the minimum distance is 0, so points at 0 cm are kept
                                // and go through the matrix.
                                if (!c.atTheOrigin) {
                                    auto& custom = d.getConfigCustom().fields3();
                                    custom.SensorX = 150;
                                    custom.SensorY = -20;
                                    custom.SensorZ = 45;
                                    custom.SensorYaw = 320;
                                    custom.SensorPitch = -64;
                                    custom.SensorRoll = 32;
                                }
                                d.getConfigGeneralZEL3().fields3().BeamTilt = c.beamTilt;
                            });
        std::atomic<std::size_t> handled{0};
        std::atomic<std::size_t> handledWithAngles{0};
        if (c.statisticsHandler) {
            // Counts the points whose polar view is already valid when the handler sees them. In a
            // vehicle coordinate scan that view is otherwise left to the first reader, so a
            // handler forces it to be computed earlier.
            driver->setScanStatisticsHandler([&](UINT8, UINT8, UINT8, const ScanPoint* p) {
                ++handled;
                if (p != nullptr && p->isPolarValid()) {
                    ++handledWithAngles;
                }
            });
        }
        // Runs of points of one direction, directions beyond +-pi among
        // them, every layer and distance, a few points too near.
        std::mt19937 random(20260301);
        // The generator has a fixed seed and is created anew in each case, so a mismatch can be
        // reproduced and a case can be run without the ones before it.
        std::vector<Q8ScanPoint> points(ZEL3Scan::kMaxPoints - 1);
        std::int16_t ticks = 0;
        for (Q8ScanPoint& p : points) {
            // A point keeps the direction of the one before it in about a third of the cases. That
            // produces the runs for which the reception shares directions; without them the
            // sharing would hardly be tested.
            if (random() % 3 != 0) {
                // The range runs from minus one full turn to just below plus one, so -11520 to
                // 11519 at 11520 ticks. This covers angles that lie outside half a turn on both
                // sides.
                ticks = static_cast<std::int16_t>(static_cast<int>(random() % (2u * c.ticksPerRotation)) -
                                                  static_cast<int>(c.ticksPerRotation));
            }
            p.ticks = ticks;
            // The layer, 0 to 3, goes into the low four bits and the echo, 0 to 2, into the next
            // ones: layer 2 with echo 1 is 0x12.
            p.layerEcho = static_cast<std::uint8_t>(random() % 4 | (random() % 3) << 4);
            // About one point in twenty gets 0 or 60 cm, since x % 100 / 50 is 0 or 1. With a
            // minimum of 0.5 m the first is dropped and the second just kept; the other points
            // take a value from the full 16-bit range.
            p.distanceCm = static_cast<std::uint16_t>(random() % 20 == 0 ? random() % 100 / 50 * 60 : random());
            p.widthCm = static_cast<std::uint16_t>(random() % 300);
        }
        Q8ScanHeader h;
        h.scanNumber = static_cast<std::uint16_t>(published + 1);
        h.ticksPerRotation = c.ticksPerRotation;
        // Each case moves on by one second, so the device time rises across the cases as it would
        // on a real scanner.
        h.startNtp = zelNtp(static_cast<std::uint32_t>(6000 + published), 0);
        h.endNtp = zelNtp(static_cast<std::uint32_t>(6000 + published), 78125);
        h.startTicks = 1600;
        h.endTicks = -1600;
        h.flags = c.rearMirrorSide ? 0x0400 : 0x0000;
        sendScan(testsupport::q8ScanBody(h, points));
        ASSERT_TRUE(capture.waitForCount<Scan>(++published));
        const Scan scan = capture.messages<Scan>().back();
        EXPECT_EQ(scan.isVehicleCoordinates(), c.vehicle);

        // An otherwise empty scan, used for its conversion from ticks to radians at the tick count
        // of this case, so that expected angles are rounded in the same way as received ones.
        ZEL3Scan geometry;
        geometry.setAngleTicksPerRotation(c.ticksPerRotation);
        const geom3d::HMatrix toVehicle = driver->getScanner2VehicleMatrix();
        const float minDist = driver->getPointMinDist();
        // Index into the published scan. It runs behind the raw index because points below the
        // minimum distance take no place there.
        std::size_t next = 0;
        std::size_t mismatches = 0;
        for (const Q8ScanPoint& raw : points) {
            ZEL3ScanPoint rawPoint;
            rawPoint.setRadialDistCm(raw.distanceCm);
            // The distance is read through ZEL3ScanPoint and not computed from the centimetres
            // here, since even a different order of float operations would show in the last bit.
            const float distance = rawPoint.getRadialDist();
            if (distance < minDist) {
                continue;
            }
            // Stops the test before an index beyond the published points is read, should the
            // driver have dropped more points than expected.
            ASSERT_LT(next, scan.getNumPoints());
            const ScanPoint& got = scan.getPoint(static_cast<UINT32>(next++));
            // With reversed numbering, layer 0 becomes 3 and 3 becomes 0. The angle lookup below
            // takes this published number, not the raw one.
            const UINT8 layer = static_cast<UINT8>(driver->getReverseLayerNumbers() ? 3 - raw.layerEcho % 16 : raw.layerEcho % 16);
            const float hAngle = geometry.angleTicks2rad(raw.ticks);
            const float vAngle = driver->getVAngleOfLayer(c.rearMirrorSide, layer, hAngle);
            ScanPoint want;
            if (c.vehicle) {
                const geom3d::HVector r =
                    boost::numeric::ublas::prod(toVehicle, geom3d::makeHVectorPolar(distance, hAngle, vAngle));
                // The last argument has the polar view recomputed from x, y and z, so that
                // distance and angles can be compared in vehicle coordinates too.
                want.setCartesian(r(0), r(1), r(2), true);
            } else {
                want.setPolar(distance, hAngle, vAngle);
            }
            const bool same = got.getChannel() == layer && got.getSubchannel() == raw.layerEcho / 16 &&
                              got.isPolarValid() && bits(got.getX()) == bits(want.getX()) &&
                              bits(got.getY()) == bits(want.getY()) && bits(got.getZ()) == bits(want.getZ()) &&
                              bits(got.getDist()) == bits(want.getDist()) &&
                              bits(got.getHAngle()) == bits(want.getHAngle()) &&
                              bits(got.getVAngle()) == bits(want.getVAngle());
            // Each mismatch is counted, but the first five alone are printed; a systematic error
            // would otherwise write thousands of lines.
            if (!same && mismatches++ < 5) {
                ADD_FAILURE() << "point " << next - 1 << " (ticks " << raw.ticks << ", layer " << int(layer)
                              << ", " << raw.distanceCm << " cm): " << got << " d " << got.getDist() << " h "
                              << got.getHAngle() << " v " << got.getVAngle() << ", specified " << want << " d "
                              << want.getDist() << " h " << want.getHAngle() << " v " << want.getVAngle();
            }
        }
        EXPECT_EQ(mismatches, 0u);
        // Checks the other direction: the scan holds no points beyond the expected ones.
        EXPECT_EQ(next, scan.getNumPoints());
        // Guards against a test that passes because nearly everything was filtered out. About one
        // point in forty is set to 0 cm, so well over nine tenths must remain.
        EXPECT_GT(next, points.size() * 9 / 10);
        if (c.statisticsHandler) {
            // The handler met every raw point, and each point taken with its angles.
            EXPECT_EQ(handled.load(), points.size());
            EXPECT_EQ(handledWithAngles.load(), next);
            // handled and handledWithAngles are destroyed before the driver at the end of the
            // round, so the handler that refers to them is removed first.
            driver->setScanStatisticsHandler({});
        }
    }
}

// --- resolution map ---------------------------------------------------------------------------------

struct RecvMapCase
{
    UINT16 type;
    // In these units 3200 is 12.5 Hz, 6400 is 25 Hz and 12800 is 50 Hz.
    UINT16 frequency; // 1/256 Hz
    UINT16 sectors;   // for type 2
    std::size_t size;
    INT16 firstResolution;
};

TEST_F(UmboZEL3ReceptionTest, ResolutionMapsByTypeAndFrequency)
{
    // Type 2 takes its sectors from the flexible resolution block. A count of 0xFFFF gives an
    // empty map, 3 gives three entries, and 20 is cut to 8 with a warning. The other types give
    // eight entries whose first resolution depends on type and frequency.
    const RecvMapCase cases[] = {
        {1, 3200, 0, 8, 8},     {1, 6400, 0, 8, 8},     {1, 12800, 0, 8, 16},     {0, 3200, 0, 8, 16},
        {0, 6400, 0, 8, 8},     {0, 12800, 0, 8, 16},   {3, 3200, 0, 8, 8},       {2, 3200, 0xFFFF, 0, 0},
        {2, 3200, 3, 3, 40},    {2, 3200, 20, 8, 40},
    };
    // This driver is never initialised or connected. The map is computed from the blocks in
    // memory, which the loop edits in place, so one object serves all cases.
    UmboZEL3 driver("map", context);
    for (const RecvMapCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", f " << c.frequency << ", sectors " << c.sectors);
        driver.getConfigCustom().fields3().AngularResolutionType = c.type;
        driver.getConfigCustom().fields3().ScanFrequency = c.frequency;
        driver.getConfigFlexRes().fields().m_numSectors = c.sectors;
        driver.getConfigFlexRes().fields().StartAngle.fill(960);
        driver.getConfigFlexRes().fields().Resolution.fill(40);
        TraceCapture trace;
        const auto map = driver.getResolutionMap();
        ASSERT_EQ(map.size(), c.size);
        if (c.size != 0) {
            // The second member of an entry is the resolution: 8 ticks are 0.25 degrees, 16 are
            // 0.5 and 40 are 1.25. The size check comes first because an empty map has no entry to
            // read.
            EXPECT_NEAR(map[0].second, c.firstResolution * 2 * M_PI / 11520, 1e-6);
        }
        if (c.type != 2) {
            // The fixed maps begin at 2240 ticks, which is 70 degrees. Type 2 is left out, as its
            // start angle comes from the block.
            EXPECT_NEAR(map[0].first, 2240 * 2 * M_PI / 11520, 1e-6);
        }
        EXPECT_EQ(trace.contains("Warning"), c.sectors == 20) << trace.text();
    }
}

// --- objects, notifications, vehicle states -------------------------------------------------------------

ZelBytes recvObjects(const std::vector<ZEL3Object>& objects, std::uint64_t ntp)
{
    // Builds the body with the library's own writer, so the layout follows ZEL3ObjectList. The
    // time stamp applies to the list; objects carry an offset to it.
    ZEL3ObjectList list;
    list.setTimestamp(NTPTime(ntp));
    list.setObjects(objects);
    std::ostringstream out;
    list.write(out);
    const std::string b = out.str();
    return ZelBytes(b.begin(), b.end());
}

TEST_F(UmboZEL3ReceptionTest, ObjectsAreConvertedAndAnInvalidQualityIsTracedOncePerList)
{
    auto driver = start();
    ZEL3Object moving;
    moving.objectId = 1;
    moving.relativeTimestamp = 250;
    // Marks the absolute velocity as not given for this object, and for good, which is copied from
    // it. still sets its own value and so takes the other path.
    moving.absVelocityX = -32768;
    moving.relVelocityX = 100;
    moving.relVelocityY = -50;
    moving.absVelocitySigmaX = 20;
    moving.absVelocitySigmaY = 30;
    moving.classification = 7;
    // The quality is a percentage, so 150 is invalid: the object is still published, but as
    // Unknown with quality 0, although it names class 7.
    moving.classificationQuality = 150;
    moving.boundingBoxSizeX = 300;
    moving.boundingBoxSizeY = 120;
    moving.objectBoxOrientation = 18000; // 180 degrees
    moving.numContourPoints = 2;
    moving.contourPoints = {{100, 200}, {-100, 50}};
    ZEL3Object still = moving;
    still.objectId = 2;
    still.absVelocityX = 40;
    still.absVelocityY = 10;
    still.classificationQuality = 150;
    ZEL3Object good = moving;
    good.objectId = 3;
    good.classification = 3;
    good.classificationQuality = 100;

    TraceCapture trace;
    // The clock is set once, for the first list. The third is still expected at the base plus 6002
    // s, so its time stamp follows the device time and not the clock reading.
    setDeviceTime(zelNtp(6000, 0));
    // Objects 1 and 2 of the first list are both invalid, yet it must give one trace line, which
    // names object 1. The second list gives another, and the empty third one none, two in all.
    fake.sendMessage(0x2221, recvObjects({moving, still, good}, zelNtp(6000, 0)));
    fake.sendMessage(0x2221, recvObjects({still}, zelNtp(6001, 0)));
    fake.sendMessage(0x2221, recvObjects({}, zelNtp(6002, 0)));
    ASSERT_TRUE(waitFor([&] { return capture.messages<ObjectList>().size() == 3; }));
    const auto lists = capture.messages<ObjectList>();
    ASSERT_EQ(lists[0].size(), 3u);
    const Object& a = lists[0][0];
    EXPECT_FLOAT_EQ(a.getAbsoluteVelocity().getX(), 1.0f);
    EXPECT_FLOAT_EQ(a.getAbsoluteVelocity().getY(), -0.5f);
    EXPECT_FLOAT_EQ(a.getRelativeVelocity().getX(), 1.0f);
    // The message has a single sigma pair. Without an absolute velocity it appears as the sigma of
    // both velocities; for an object with one, the relative sigma is NaN, as checked for the
    // second object below.
    EXPECT_FLOAT_EQ(a.getRelativeVelocitySigma().getX(), 0.2f);
    EXPECT_FLOAT_EQ(a.getAbsoluteVelocitySigma().getY(), 0.3f);
    EXPECT_EQ(a.getClassification(), Object::Unknown);
    EXPECT_FLOAT_EQ(a.getClassificationQuality(), 0.0f);
    EXPECT_FLOAT_EQ(a.getBoundingBox().getX(), 3.0f);
    // The absolute value is taken because 180 degrees may come out as plus or minus pi, which is
    // the same direction.
    EXPECT_NEAR(std::fabs(a.getCourseAngle()), M_PI, 1e-5);
    EXPECT_EQ(a.getContourPoints().size(), 2u);
    // relativeTimestamp counts milliseconds from the list's time: 250 puts the object a quarter of
    // a second later.
    EXPECT_EQ(a.getTimestamp().deviceSpecificTime() - recvDuration(zelNtp(6000, 0)),
              boost::posix_time::milliseconds(250));
    const Object& b = lists[0][1];
    EXPECT_FLOAT_EQ(b.getAbsoluteVelocity().getX(), 0.4f);
    EXPECT_TRUE(std::isnan(b.getRelativeVelocitySigma().getX()));
    EXPECT_EQ(lists[0][2].getClassification(), Object::Pedestrian);
    EXPECT_FLOAT_EQ(lists[0][2].getClassificationQuality(), 1.0f);
    EXPECT_TRUE(lists[2].empty());
    EXPECT_EQ(lists[2].getTimestamp(), m_base + recvDuration(zelNtp(6002, 0)));
    std::size_t traced = 0;
    for (const std::string& line : trace.lines()) {
        traced += line.find("Received object data not valid: ObjectID=") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(traced, 2u) << "one per list";
    EXPECT_TRUE(trace.contains("\"zel3\": Received object data not valid: ObjectID=1; ClassificationWuality= 150"));
}

TEST_F(UmboZEL3ReceptionTest, AnObjectListOfFiveHundredObjectsPublishesNothing)
{
    auto driver = start();
    ZelBytes body = recvObjects({}, zelNtp(6100, 0));
    // The object count follows the 8-byte time stamp, low byte first: 500 becomes 0xF4 and 0x01.
    // The body is then extended by 174 zero bytes, far fewer than 500 objects would take.
    body[8] = 500 & 0xFF;
    body[9] = 500 >> 8;
    body.resize(body.size() + 58 * 3, 0);
    TraceCapture trace;
    fake.sendMessage(0x2221, body);
    // An empty but valid list follows. When it is the one list published, the bad one has been
    // dropped and the reception goes on behind it.
    fake.sendMessage(0x2221, recvObjects({}, zelNtp(6101, 0)));
    ASSERT_TRUE(waitFor([&] { return capture.messages<ObjectList>().size() == 1; }));
    EXPECT_TRUE(capture.messages<ObjectList>().front().empty());
    EXPECT_TRUE(trace.contains("\"zel3\" has lost an object list"));
}

TEST_F(UmboZEL3ReceptionTest, ANotificationIsOneLogPerBitAndTheNextScanCarriesItsCode)
{
    auto driver = start();
    // 0x0801 has two bits set, which gives two logs of kind 3. The kinds 0 to 2 each log their
    // zero value as well, five logs in all.
    fake.sendMessage(0x2030, testsupport::q8RegistersBody(0, 0, 0, 0x0801));
    sendScan(recvScan(1, zelNtp(7000, 0), zelNtp(7000, 78125)));
    sendScan(recvScan(2, zelNtp(7001, 0), zelNtp(7001, 78125)));
    ASSERT_TRUE(capture.waitForCount<Scan>(2));
    const auto logs = capture.messages<LogMsg>();
    ASSERT_EQ(logs.size(), 5u);
    const std::string kinds[] = {
        ZEL3Notification::getMessageString(0, 0), ZEL3Notification::getMessageString(1, 0),
        ZEL3Notification::getMessageString(2, 0), ZEL3Notification::getMessageString(3, 0x0001),
        ZEL3Notification::getMessageString(3, 0x0800)};
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const std::string text = logs[i].getText();
        ASSERT_GE(text.size(), kinds[i].size());
        // Only the end of each text is compared with the message string, because the clock, the
        // device name and the scanner's type and version stand before it.
        EXPECT_EQ(text.substr(text.size() - kinds[i].size()), kinds[i]);
        // The driver's clock as %X.%f, then the name.
        ASSERT_GE(text.size(), 22u);
        // In a time such as 09:56:40.000000 the separators stand at the positions 2, 5 and 8. It
        // is 15 characters long, so the name between its tabs begins at 15.
        EXPECT_EQ(text.substr(2, 1) + text.substr(5, 1) + text.substr(8, 1), "::.") << text;
        EXPECT_EQ(text.substr(15, 6), "\tzel3\t") << text;
    }
    // The code is handed to the first scan after the notification and then cleared, so the second
    // scan carries 0.
    EXPECT_EQ(capture.messages<Scan>()[0].getNotificationCode(), 0x0801u);
    EXPECT_EQ(capture.messages<Scan>()[1].getNotificationCode(), 0u);
}

// The notification's time is the driver's clock as %X.%f, the microseconds
// also at a whole second.
TEST_F(UmboZEL3ReceptionTest, ANotificationAtAWholeSecondShowsItsMicroseconds)
{
    auto driver = start();
    // The base is 08:00 and 7000 s are 1 h 56 min 40 s, which gives 09:56:40. The second time adds
    // 1.5 s.
    for (const auto& [ntp, expected] : {std::pair{zelNtp(7000, 0), "09:56:40.000000"},
                                        std::pair{zelNtp(7001, 500000), "09:56:41.500000"}}) {
        SCOPED_TRACE(expected);
        // Empties the capture so that the wait for four logs counts those of this round: three
        // zero kinds and one bit.
        capture.clear();
        setDeviceTime(ntp);
        fake.sendMessage(0x2030, testsupport::q8RegistersBody(0, 0, 0, 0x0001));
        ASSERT_TRUE(testsupport::waitFor([&] { return capture.messages<LogMsg>().size() == 4; },
                                         std::chrono::seconds(10)));
        for (const LogMsg& log : capture.messages<LogMsg>()) {
            EXPECT_EQ(log.getText().substr(0, 21), std::string(expected) + "\tzel3\t") << log.getText();
        }
    }
}

TEST_F(UmboZEL3ReceptionTest, VehicleStatesValidInvalidAndThePacedWarnings)
{
    auto driver = start({}, [](UmboZEL3& d) { d.getConfigCustom().fields3().VehicleMotionDataFlags = 1; });
    testsupport::Zel3VehicleStateFields v;
    v.timestampNtp = zelNtp(8000, 0);
    v.velocity = 500;
    v.courseAngle = 1000;
    v.timeDifference = 40;
    v.courseAngleDifference = 40;
    fake.sendMessage(0x2805, testsupport::zel3VehicleStateBody(v));
    ASSERT_TRUE(waitFor([&] { return capture.messages<VehicleStateBasic>().size() == 1; }));
    const float yawRate = capture.messages<VehicleStateBasic>()[0].getYawRate();
    // 40 * 0.1 / 40 = 0.1 rad/s. The value is kept for the comparison with the next state, whose
    // time difference of 0 would otherwise mean dividing by zero.
    EXPECT_FLOAT_EQ(yawRate, 0.1f);

    // A time difference of 0 keeps the yaw rate.
    v.timeDifference = 0;
    fake.sendMessage(0x2805, testsupport::zel3VehicleStateBody(v));
    ASSERT_TRUE(waitFor([&] { return capture.messages<VehicleStateBasic>().size() == 2; }));
    EXPECT_FLOAT_EQ(capture.messages<VehicleStateBasic>()[1].getYawRate(), yawRate);

    // 120 states without steering wheel angle: published, warned at the 1st, 51st, 101st.
    TraceCapture trace;
    v.statusFlags = 0x0100;
    v.timeDifference = 40;
    // 120 equal messages are sent in one go. Together with the two states before them they make
    // the 122 to wait for.
    std::vector<std::pair<std::uint16_t, ZelBytes>> many(120, {0x2805, testsupport::zel3VehicleStateBody(v)});
    fake.sendMessages(many);
    ASSERT_TRUE(waitFor([&] { return capture.messages<VehicleStateBasic>().size() == 122; }));
    std::size_t warnings = 0;
    for (const std::string& line : trace.lines()) {
        warnings += line.find("Vehicle state has been calculated without steering wheel angle. Code 0x0100") !=
                            std::string::npos
                        ? 1
                        : 0;
    }
    EXPECT_EQ(warnings, 3u);

    // A clean state restarts the count; an invalid one is not published.
    v.statusFlags = 0;
    v.velocity = 700;
    fake.sendMessage(0x2805, testsupport::zel3VehicleStateBody(v));
    v.statusFlags = 0x0001;
    // The invalid state is sent after the clean one. Once its warning has been traced, the clean
    // state has been handled, so the count of 123 and the last velocity of 7.0 belong to it.
    fake.sendMessage(0x2805, testsupport::zel3VehicleStateBody(v));
    EXPECT_TRUE(waitFor([&] { return trace.contains("Received invalid vehicle state. Code 0x0001"); }));
    EXPECT_EQ(capture.messages<VehicleStateBasic>().size(), 123u);
    EXPECT_FLOAT_EQ(capture.messages<VehicleStateBasic>().back().getVelocity(), 7.0f);
}

// --- misbehaving peers --------------------------------------------------------------------------------------

TEST_F(UmboZEL3ReceptionTest, ScansInSingleBytesBehindGarbageAndJoinedWithRepliesAllArrive)
{
    auto driver = start();
    // The garbage ends in 0xAF 0xFE 0xC0, the first three bytes of the magic word that starts a
    // real message. The search must therefore give up a partial match and find the true start
    // right behind it.
    ZelBytes stream{0x13, 0x37, 0xAF, 0xFE, 0xC0};
    const ZelBytes first = FakeZelScanner::message(0x2202, recvScan(1, zelNtp(9000, 0), zelNtp(9000, 78125)));
    stream.insert(stream.end(), first.begin(), first.end());
    // sendRaw does not move the clock as sendScan does, so the time is set by hand to the end of
    // the scan.
    setDeviceTime(zelNtp(9000, 78125));
    // The second argument makes the fake write one byte at a time, so the header and the points
    // reach the driver in many pieces.
    fake.sendRaw(stream, 1);
    ASSERT_TRUE(capture.waitForCount<Scan>(1));
    // A reply between data messages: the command succeeds and the scans come.
    testsupport::ZelFaultScript joined;
    joined.fault = testsupport::ZelFault::JoinedWithData;
    // The fault applies to the command used next, whose reply is then sent together with data
    // messages in one stream.
    fake.addFault(0x1100, joined);
    UINT32 value = 0;
    EXPECT_TRUE(driver->getParameter(0x1100, value));
    sendScan(recvScan(2, zelNtp(9001, 0), zelNtp(9001, 78125)));
    ASSERT_TRUE(capture.waitForCount<Scan>(2));
}

TEST_F(UmboZEL3ReceptionTest, AScanRefusedBeforeTheConfigurationWithMagicBytesInsideLosesNothingAfter)
{
    testsupport::zel3StoreBlocks(fake, context);
    // The fake measures on its own. callRun is not called in this test, and the scan below is
    // still published, because a driver forwards from its construction on.
    fake.setAutoStart(true);
    auto driver = testsupport::zel3MakeDriver(fake, context);
    // A scan before init: refused and passed over by its size, with the
    // header's magic word inside its points.
    Q8ScanHeader h;
    h.ticksPerRotation = kRecvTicks;
    h.startNtp = zelNtp(9100, 0);
    h.endNtp = zelNtp(9100, 78125);
    std::vector<Q8ScanPoint> points(40);
    for (Q8ScanPoint& p : points) {
        // On the wire the 16-bit values go low byte first, so each point begins with 0xAF 0xFE
        // 0xC0 0xC2, the magic word itself. A reader that searched the skipped bodies for it,
        // instead of passing them by their size, would start a message in the middle of a point.
        p = {0xAF, 0xFE, static_cast<std::int16_t>(0xC2C0), 0xAFFE, 0xC2C0};
    }
    ASSERT_TRUE(driver->callInit());
    EXPECT_TRUE(driver->isAutoStart());
    // Two messages of unpublished types carry those points. The scan and the noise map behind them
    // arrive only if both bodies were skipped to the exact byte.
    fake.sendMessages({{0x2213, testsupport::q8ScanBody(h, points)},
                       {0x4321, testsupport::q8ScanBody(h, points)},
                       {0x2202, recvScan(5, zelNtp(9101, 0), zelNtp(9101, 78125))},
                       {0x2250, testsupport::zel3NoiseMapBody(5, 1, 2, 3, {})}});
    ASSERT_TRUE(capture.waitForCount<Scan>(1));
    ASSERT_TRUE(waitFor([&] { return capture.messages<SensorNoiseMap>().size() == 1; }));
    EXPECT_EQ(capture.messages<Scan>().front().getScanNumber(), 5);
}

TEST_F(UmboZEL3ReceptionTest, ACloseInTheMiddleOfAScanLosesThatScanAndSignalsTheDisconnect)
{
    testsupport::zel3StoreBlocks(fake, context);
    auto driver = testsupport::zel3MakeDriver(fake, context);
    EventMonitor monitor;
    const EventMonitor::Mask lost = monitor.newEvent();
    // Set before init so that the event is registered when the connection comes up and later
    // drops.
    driver->setDisconnectedEvent(&monitor, lost);
    ASSERT_TRUE(driver->callInit());
    ASSERT_TRUE(driver->callRun());
    ZelBytes cut = FakeZelScanner::message(0x2202, recvScan(1, zelNtp(9200, 0), zelNtp(9200, 78125), 1600, -1600, 40));
    // Half of a message leaves the header with its full size but not the points, so the driver is
    // still waiting for bytes when the connection closes.
    cut.resize(cut.size() / 2);
    TraceCapture trace;
    fake.sendRaw(cut);
    fake.dropConnection();
    EXPECT_TRUE(waitFor([&] { return trace.contains("\"zel3\" has lost a scan"); }));
    EXPECT_NE(monitor.wait(boost::posix_time::seconds(5), lost) & lost, 0u);
    EXPECT_EQ(capture.count<Scan>(), 0u);
    // The cut scan counts as one lost scan, the same counter that a scan with bad times raises.
    EXPECT_EQ(driver->getLostScanCounter(), 1u);
}

// The scanner was turned by the driver before the connection dropped: the
// restart watchdog's init is not refused for the values that set, and scans
// come again.
TEST_F(UmboZEL3ReceptionTest, AWatchdogRestartAfterADroppedConnectionBringsScansBack)
{
    testsupport::zel3StoreBlocks(fake, context);
    Manager manager(0);
    BusCapture got(manager.getSerializer());
    std::istringstream text("BEGIN UmboZEL3 \"zel3\"\n  DeviceID = 4\n  IPAddress = 127.0.0.1:" +
                            std::to_string(fake.port()) + "\n  WithAutomaticRestart = true\nEND\n");
    ASSERT_TRUE(manager.initSystem(text, false));
    UmboZEL3* driver = nullptr;
    ASSERT_TRUE(manager.withFirst<UmboZEL3>([&driver](UmboZEL3& d) { driver = &d; }));
    // Shortens the driver's sleep time so that the restart follows the drop quickly and the waits
    // below do not run out.
    driver->setSleepTimeMilliseconds(100);
    // Both calls change values that the scanner holds, before it runs. The init after the drop
    // then finds blocks that differ from the first ones and must still accept them.
    ASSERT_TRUE(driver->rotate(12.5f));
    ASSERT_TRUE(driver->synchronize(0.25f, false));
    ASSERT_TRUE(manager.runDevices());
    fake.sendMessage(0x2202, recvScan(1, zelNtp(9400, 0), zelNtp(9400, 78125)));
    ASSERT_TRUE(got.waitForCount<Scan>(1));

    // Taken before the drop. The status can still say running from before it, so the wait below
    // also asks for a higher connection count to be sure that the restart took place.
    const int connections = fake.connectionCount();
    TraceCapture trace(TLWarning);
    fake.dropConnection();
    ASSERT_TRUE(waitFor([&] {
        return fake.connectionCount() > connections && driver->getDeviceStatus() == DeviceInfo::DEVICE_RUNNING;
    })) << trace.text();
    EXPECT_FALSE(trace.contains("must not be used for this laserscanner")) << trace.text();
    // A scan sent while the restart still reads the blocks may be dropped:
    // scans keep coming until one arrives.
    EXPECT_TRUE(waitFor([&] {
        fake.sendMessage(0x2202, recvScan(2, zelNtp(9401, 0), zelNtp(9401, 78125)));
        return got.waitForCount<Scan>(2, std::chrono::milliseconds(100));
    }));
    manager.stopDevices();
    manager.shutdownSystem();
}

// --- replay ------------------------------------------------------------------------------------------------------

TEST_F(UmboZEL3ReceptionTest, ReplayConvertsCompleteScansAndSkipsOnesBeyondTheCentimetreRange)
{
    auto driver = start();
    // Replay turns the direction round: a scan handed to the replay serializer is converted into
    // the scanner's format and sent to the fake as a command with code 0x0800.
    ASSERT_TRUE(driver->activateReplayMode(1));
    Serializer* replay = driver->getReplaySerializer();
    ASSERT_NE(replay, nullptr);
    Scan scan;
    const ptime t0 = m_base;
    scan.setScanNumber(12);
    scan.setStartTimestamp(t0);
    scan.setEndTimestamp(t0 + boost::posix_time::milliseconds(80));
    ScannerInfo info;
    info.setDeviceID(1);
    info.setStartAngle(0.8f);
    info.setEndAngle(-0.8f);
    info.setTimestamps(t0, t0 + boost::posix_time::milliseconds(80));
    ScannerInfoVector infos{info};
    scan.setScannerInfos(infos);
    ScanPoint& p = scan.addNewPoint();
    p.setPolar(12.5f, 0.25f, 0.0f);
    p.setChannel(2);
    p.setSubchannel(1);
    p.setEchoWidth(0.4f);

    // Cleared after replay mode is active, so the count of one covers the scan alone.
    fake.clearLog();
    replay->notifyMessageHandlers(scan, 1);
    auto loads = fake.received();
    ASSERT_EQ(testsupport::zel3CountCode(fake, 0x0800), 1u);
    ZelBytes body;
    for (const auto& r : loads) {
        // Picks the body of the replay command. The count checked above is 1, so there is exactly
        // one to find.
        if (r.dataType == 0x2010 && r.code() == 0x0800) {
            body = r.body;
        }
    }
    // code, version, data type 0x2202, then the scan.
    ASSERT_GE(body.size(), 6u + 44u + 10u);
    EXPECT_EQ(body[4] | (body[5] << 8), 0x2202);
    // Offsets from here on are those of the scan body: the number at 0, ticks per rotation at 22
    // after the two time stamps, and the first point at 44.
    ZelBytes raw(body.begin() + 6, body.end());
    EXPECT_EQ(raw[0] | (raw[1] << 8), 12);
    EXPECT_EQ(raw[22] | (raw[23] << 8), 11520);
    const std::size_t point = 44;
    EXPECT_EQ(raw[point], 0x12); // layer 2, echo 1
    // 12.5 m are written as 1250 cm, and the echo width of 0.4 m as 40 below.
    EXPECT_EQ(raw[point + 4] | (raw[point + 5] << 8), 1250);
    EXPECT_EQ(raw[point + 6] | (raw[point + 7] << 8), 40);

    // 400 m: skipped with a trace, nothing sent, nothing thrown.
    fake.clearLog();
    // 400 m would be 40000 cm, beyond the 32767 that the named range of 327.67 m allows, so the
    // whole scan is left out and not sent with a cut value.
    scan.getPoint(0).setPolar(400.0f, 0.25f, 0.0f);
    TraceCapture trace;
    EXPECT_NO_THROW(replay->notifyMessageHandlers(scan, 1));
    EXPECT_EQ(testsupport::zel3CountCode(fake, 0x0800), 0u);
    EXPECT_TRUE(trace.contains("Out of range [-327.68 m, +327.67 m]"));
    driver->deactivateReplayMode(1);
}

// The scanner's scan format holds at most 4499 points, in the scanner's own
// coordinates: a replayed scan with more, or a fused scan in vehicle
// coordinates that no single scanner's position brings back, is refused
// with a Warning and nothing is sent.
TEST_F(UmboZEL3ReceptionTest, ReplayRefusesScansTheScannerFormatCannotHold)
{
    auto driver = start();
    ASSERT_TRUE(driver->activateReplayMode(1));
    Serializer* replay = driver->getReplaySerializer();
    ASSERT_NE(replay, nullptr);
    // infos must be at least 1 when there are points, because the device ID is taken from i %
    // infos. With two records the points alternate between the devices 1 and 2, which makes the
    // scan a fused one.
    const auto makeScan = [this](std::size_t points, std::size_t infos) {
        Scan scan;
        scan.setScanNumber(7);
        scan.setStartTimestamp(m_base);
        scan.setEndTimestamp(m_base + boost::posix_time::milliseconds(80));
        ScannerInfoVector records;
        for (std::size_t k = 0; k < infos; ++k) {
            ScannerInfo info;
            info.setDeviceID(static_cast<UINT8>(1 + k));
            info.setStartAngle(0.8f);
            info.setEndAngle(-0.8f);
            info.setMountingPosition(MountingPosition(0.0f, 0.0f, 0.0f, 1.5f, 0.0f, 0.5f));
            records.push_back(info);
        }
        scan.setScannerInfos(records);
        for (std::size_t i = 0; i < points; ++i) {
            ScanPoint& p = scan.addNewPoint();
            // The angles fall from 0.7 to just above -0.7 rad whatever the number of points,
            // inside the 0.8 to -0.8 rad given for the scanner.
            p.setPolar(10.0f, 0.7f - 1.4f * static_cast<float>(i) / static_cast<float>(points), 0.0f);
            p.setChannel(1);
            p.setDeviceID(static_cast<UINT8>(1 + i % infos));
        }
        return scan;
    };
    struct Case {
        const char* what;
        std::size_t points;
        std::size_t infos;
        bool vehicle;
        const char* warning; // null: sent
    };
    // The first two cases lie on either side of the point limit. The other two differ in the
    // number of scanner records: with one, its mounting position leads back to scanner
    // coordinates; with two, no single position does.
    const Case cases[] = {
        {"4499 points", 4499, 1, false, nullptr},
        {"4500 points", 4500, 1, false, "Unexpected number of points in this scan (4500, max. 4499)"},
        {"one scanner's scan in vehicle coordinates", 10, 1, true, nullptr},
        {"a fused scan in vehicle coordinates", 10, 2, true,
         "scan #7 cannot be brought back to scanner coordinates (2 scanner information blocks): not converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan = makeScan(c.points, c.infos);
        if (c.vehicle) {
            ASSERT_TRUE(scan.transformToVehicleCoordinates());
        }
        // Cleared per case, since the counts 1 and 0 below refer to this scan alone.
        fake.clearLog();
        TraceCapture trace;
        replay->notifyMessageHandlers(scan, 1);
        if (c.warning == nullptr) {
            EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::zel3CountCode(fake, 0x0800) == 1; },
                                             std::chrono::seconds(10)))
                << trace.text();
            EXPECT_FALSE(trace.contains("not sent")) << trace.text();
        } else {
            // Matches level, device name and reason in one piece, so a message with the same
            // reason but another level or device does not count.
            EXPECT_TRUE(trace.contains(std::string("Warning\t") + driver->getLongName() + ": " + c.warning))
                << trace.text();
            EXPECT_TRUE(trace.contains("replayed scan #7 could not be converted completely; it is not sent"));
            EXPECT_EQ(testsupport::zel3CountCode(fake, 0x0800), 0u);
        }
    }
    driver->deactivateReplayMode(1);
}

// --- configuration replaced while scans stream -----------------------------------------------------------------

TEST_F(UmboZEL3ReceptionTest, ScansStreamWhileAnotherThreadRereadsTheConfiguration)
{
    auto driver = start({{"ScanHasVehicleCoords", "true"}});
    std::atomic<bool> stop{false};
    // Rereads the blocks as fast as it can, so that many of the scans are converted while the
    // matrix and the resolution map are being replaced.
    std::thread reader([&] {
        while (!stop.load()) {
            driver->readConfig();
            (void)driver->getCurrentResolutionMap();
        }
    });
    for (std::uint16_t n = 1; n <= 30; ++n) {
        fake.sendMessage(0x2202, recvScan(n, zelNtp(9300 + n, 0), zelNtp(9300 + n, 78125), 1600, -1600, 200));
    }
    // The result is kept and asserted after the join. An ASSERT that returned here would destroy a
    // joinable thread, which ends the whole program.
    const bool all = capture.waitForCount<Scan>(30);
    stop.store(true);
    reader.join();
    ASSERT_TRUE(all);
    // Every scan met a whole matrix: the same raw point gives the same point.
    const geom3d::HMatrix m = driver->getScanner2VehicleMatrix();
    const float h = 1600.0f * 2.0f * static_cast<float>(M_PI) / 11520.0f;
    // The first raw point is the same in each scan: 50 degrees, 10 m and layer 0, which is
    // published as 3. The configuration read again does not change, so a deviation means that a
    // scan used a partly replaced matrix.
    const geom3d::HVector r =
        boost::numeric::ublas::prod(m, geom3d::makeHVectorPolar(10.0f, h, driver->getVAngleOfLayer(false, 3, h)));
    for (const Scan& s : capture.messages<Scan>()) {
        EXPECT_EQ(s.getScannerInfos().front().getResolutionMap().size(), 8u);
        const ScanPoint& p = s.getPoint(0);
        EXPECT_NEAR(p.getX(), r(0), 1e-4);
        EXPECT_NEAR(p.getY(), r(1), 1e-4);
        EXPECT_NEAR(p.getZ(), r(2), 1e-4);
    }
}

// Run under the thread checker: the upside-down value and the shot-angle
// sets change on the caller's thread while the reception reads them.
TEST_F(UmboZEL3ReceptionTest, ScansStreamWhileValuesChangeAndShotAnglesAreCollected)
{
    // The scanner type is set so that the UpsideDown parameter is enabled, which the next line
    // confirms; the rounds below change that value.
    auto driver = start({}, [](UmboZEL3& d) { d.getConfigGeneralZEL3().fields3().ScannerType = 42; });
    ASSERT_TRUE(driver->getParam("UpsideDown").isEnabled());
    UmboZEL::Timeouts timeouts = driver->getTimeouts();
    // A long limit keeps a slow run, as under a thread checker, from failing on time, and the
    // short poll lets each collection finish soon after the scans it needs.
    timeouts.shotAngleLimit = std::chrono::seconds(30);
    timeouts.shotAnglePoll = std::chrono::milliseconds(2);
    driver->setTimeouts(timeouts);
    std::atomic<bool> stop{false};
    // Scans follow each other as the reception takes them, a few ahead.
    std::thread scans([&] {
        for (std::uint16_t n = 1; !stop.load(); ++n) {
            sendScan(recvScan(n, zelNtp(9500 + n, 0), zelNtp(9500 + n, 78125), 1600, -1600, 40));
            // Holds the sender back until at most three scans are outstanding, so the reception is
            // kept busy without an ever growing backlog. stop is part of the condition so that the
            // thread can end when no more scans are awaited.
            waitFor([&] { return stop.load() || capture.count<Scan>() + 3 >= n; });
        }
    });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ConfigValues values = driver->getValues();
        values["UpsideDown"] = round % 2 == 0 ? "1" : "0";
        // The loop uses EXPECT and not ASSERT, because returning early would leave the sending
        // thread unjoined.
        EXPECT_TRUE(driver->setValues(values, false));
        const UmboZEL::ShotAngles* angles = driver->getShotAngles(0x0303, 12.5f, 0.5f, -0.5f);
        EXPECT_TRUE(angles != nullptr && !(*angles)[0].empty());
    }
    stop.store(true);
    scans.join();
    EXPECT_GT(capture.count<Scan>(), 0u);
}

} // namespace

// --- forwarding from the start on -------------------------------------------------------

namespace {

constexpr std::uint16_t kStartMeasure = 0x2000;
constexpr std::uint16_t kStopMeasure = 0x2100;

// Scan n of a scanner at 50 Hz: numbered n, 20 ms apart in device time.
ZelBytes numberedScan(std::uint64_t n)
{
    // Scan 51, for example, starts at second 9001 plus 20000 microseconds. The fraction of a
    // second counts in steps of 1 / 2^32, so 2^32 / 100 makes each scan 10 ms long and the next
    // one starts after it has ended.
    const std::uint64_t start = zelNtp(static_cast<std::uint32_t>(9000 + n / 50), static_cast<std::uint32_t>(n % 50) * 20000);
    return recvScan(static_cast<std::uint16_t>(n), start, start + (std::uint64_t{1} << 32) / 100);
}

// The scanner refuses the command (an error reply).
testsupport::ZelFaultScript zel3Refusal()
{
    testsupport::ZelFaultScript s;
    s.fault = testsupport::ZelFault::ErrorReply;
    s.errorWords[0] = 0x3030;
    return s;
}

} // namespace

TEST_F(UmboZEL3ReceptionTest, AScanSentBeforeTheReplyToTheMeasureCommandIsPublishedOnce)
{
    testsupport::zel3StoreBlocks(fake, context);
    auto driver = testsupport::zel3MakeDriver(fake, context);
    UmboZEL3::Timeouts3 timeouts = driver->getTimeouts3();
    // Raised well above the delay of the reply, so that the late answer is still an answer and
    // does not become a timeout.
    timeouts.measure = boost::posix_time::seconds(20);
    driver->setTimeouts3(timeouts);
    testsupport::NumberedPublications published(bus, 1, testsupport::scanNumberOf);
    ASSERT_TRUE(driver->callInit());
    // A run and a stop first: forwarding is off when the start begins.
    ASSERT_TRUE(driver->callRun());
    ASSERT_TRUE(driver->callStop());
    ASSERT_FALSE(driver->isNotifyingMessages());
    // The scanner measures as soon as it takes the command, and answers it
    // a while later.
    testsupport::ZelFaultScript late;
    late.fault = testsupport::ZelFault::LateReply;
    late.delay = std::chrono::milliseconds(1500);
    fake.addFault(kStartMeasure, late);
    std::atomic<bool> runReturned{false};
    // The start runs on its own thread because callRun blocks until the reply. If an assertion
    // below returns early, the destructor of the future still waits for it, before the driver
    // declared above it is destroyed.
    auto run = std::async(std::launch::async, [&] {
        const bool ok = driver->callRun();
        runReturned = true;
        return ok;
    });
    ASSERT_TRUE(waitFor([&] { return testsupport::zel3CountCode(fake, kStartMeasure) == 2; }));
    // Sent once the command has been seen and while its reply is being held back, so forwarding
    // must already be on before the driver knows that the start succeeded.
    fake.sendMessage(0x2202, numberedScan(1));
    ASSERT_TRUE(published.waitForNumbersAbove(0, 1));
    EXPECT_FALSE(runReturned.load()) << "the reply came before the scan: the case was not the one tested";
    ASSERT_TRUE(run.get());
    fake.sendMessage(0x2202, numberedScan(2));
    ASSERT_TRUE(published.waitForNumbersAbove(1, 1));
    // Exactly once: switching forwarding on early must not lead to a second publication when the
    // reply arrives.
    EXPECT_EQ(published.count(1), 1);
    EXPECT_EQ(published.count(2), 1);
}

TEST_F(UmboZEL3ReceptionTest, TwentyStartsOfAFiftyHertzScannerLoseNothingFromTheStartOn)
{
    testsupport::zel3StoreBlocks(fake, context);
    auto driver = testsupport::zel3MakeDriver(fake, context);
    testsupport::NumberedPublications published(bus, 1, testsupport::scanNumberOf);
    ASSERT_TRUE(driver->callInit());
    // The scanner sends whether or not it was told to measure; after a
    // stop nothing is forwarded.
    testsupport::PeriodicSender scanner(std::chrono::milliseconds(20),
                                        [this](std::uint64_t n) { fake.sendMessage(0x2202, numberedScan(n)); });
    testsupport::checkStartsLoseNothing(*driver, scanner, published);
    driver->callShutdown();
}

// A stop turns forwarding off before it idles the scanner; when the idle
// command fails the scanner goes on measuring, unpublished, and the next
// run finds it running and forwards again.
TEST_F(UmboZEL3ReceptionTest, AFailedStopIsFollowedByARunThatPublishes)
{
    testsupport::zel3StoreBlocks(fake, context);
    auto driver = testsupport::zel3MakeDriver(fake, context);
    testsupport::NumberedPublications published(bus, 1, testsupport::scanNumberOf);
    ASSERT_TRUE(driver->callInit());
    ASSERT_TRUE(driver->callRun());
    // The fault makes the fake refuse the idle command. The driver then keeps the status running
    // while forwarding stays off, the state from which the next run has to recover.
    fake.addFault(kStopMeasure, zel3Refusal());
    EXPECT_FALSE(driver->callStop());
    EXPECT_EQ(driver->getDeviceStatus(), DeviceInfo::DEVICE_RUNNING);
    EXPECT_TRUE(fake.isMeasuring());
    EXPECT_FALSE(driver->isNotifyingMessages());
    // Removed so that later stops are answered normally.
    fake.clearFaults();
    testsupport::PeriodicSender scanner(std::chrono::milliseconds(20),
                                        [this](std::uint64_t n) { fake.sendMessage(0x2202, numberedScan(n)); });
    testsupport::checkStartsLoseNothing(*driver, scanner, published, {.starts = 1});
    // The count covers the whole test: the one command is from the first run, and the later run
    // sent none.
    EXPECT_EQ(testsupport::zel3CountCode(fake, kStartMeasure), 1u) << "the run found the scanner measuring";
}

// Forwarding is on from construction: neither a failed init (the
// connection stays open) nor a shutdown turns it off, only a stop does,
// and a shutdown ends what reaches the driver.
TEST_F(UmboZEL3ReceptionTest, ForwardingEndsOnlyWithAStopAndNothingArrivesAfterAShutdown)
{
    testsupport::zel3StoreBlocks(fake, context);
    {
        SCOPED_TRACE("failed init");
        testsupport::TraceCapture quiet(TLError);
        // The offset parameter makes this init fail while the connection stays open, which the
        // checks after it confirm.
        auto driver = testsupport::zel3MakeDriver(fake, context, {{"OffsetX", "1m"}});
        testsupport::NumberedPublications published(bus, 1, testsupport::scanNumberOf);
        EXPECT_FALSE(driver->callInit());
        ASSERT_TRUE(driver->isConnected());
        EXPECT_TRUE(driver->isNotifyingMessages());
        fake.sendMessage(0x2202, numberedScan(1));
        EXPECT_TRUE(published.waitForNumbersAbove(0, 1));
        driver->callShutdown();
    }
    {
        SCOPED_TRACE("shutdown, init and run without a stop, then a stop, a shutdown and an init");
        auto driver = testsupport::zel3MakeDriver(fake, context);
        // The publications are collected anew in this block, so the counts of scan 3 and scan 5 do
        // not include anything from the failed init.
        testsupport::NumberedPublications published(bus, 1, testsupport::scanNumberOf);
        ASSERT_TRUE(driver->callInit());
        ASSERT_TRUE(driver->callRun());
        driver->callShutdown();
        EXPECT_FALSE(driver->isConnected());
        EXPECT_TRUE(driver->isNotifyingMessages());
        ASSERT_TRUE(driver->callInit());
        // Sent after the second init and before its run. It is published because no stop came in
        // between, and a shutdown leaves forwarding as it was.
        fake.sendMessage(0x2202, numberedScan(2));
        ASSERT_TRUE(published.waitForNumbersAbove(1, 1)) << "forwarded before the next run";
        ASSERT_TRUE(driver->callRun());
        ASSERT_TRUE(driver->callStop());
        driver->callShutdown();
        // After a stop the switch survives both the shutdown and the new init, so forwarding stays
        // off until the next run.
        ASSERT_TRUE(driver->callInit());
        EXPECT_FALSE(driver->isNotifyingMessages());
        // Scan 3 comes while forwarding is off, scan 4 after the run: 4
        // published shows that 3 went through the reception.
        fake.sendMessage(0x2202, numberedScan(3));
        ASSERT_TRUE(driver->callRun());
        fake.sendMessage(0x2202, numberedScan(4));
        ASSERT_TRUE(published.waitForNumbersAbove(3, 1));
        EXPECT_EQ(published.count(3), 0);
        driver->callShutdown();
        // Compared after the last send to show that the driver does not connect again by itself
        // once it has been shut down.
        const int connections = fake.connectionCount();
        fake.sendMessage(0x2202, numberedScan(5));
        EXPECT_EQ(fake.connectionCount(), connections);
        EXPECT_FALSE(fake.hasConnection());
        EXPECT_EQ(published.count(5), 0);
    }
}

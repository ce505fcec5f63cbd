/*
 * Exercises ZelBase along its whole path, from raw bytes to published messages and from commands
 * to acknowledged replies. The framing tests feed readCallbackFunction directly without any
 * connection and look at what reaches the bus, the trace and the input buffer's fill. The scanner
 * tests connect through init() to a FakeZelScanner on the loopback address, which logs what it
 * receives and can be told to stay silent, delay or distort replies. Both groups build the base
 * with makeZelBase, so ZelBaseConfig decides what the device is asked to do. A status thread polls
 * in the background after init(), so tests that inspect the raw command log have to allow for
 * extra status requests.
 */
#include "research/zel/ZelBase.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/Object.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/messages/Serializer.hpp"

#include "support/PollWait.hpp"
#include "support/BusCapture.hpp"
#include "support/FakeZelScanner.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

using namespace vard::research;
using testsupport::BusCapture;
using testsupport::FakeZelScanner;
using testsupport::Q8Object;
using testsupport::Q8ScanHeader;
using testsupport::Q8ScanPoint;
using testsupport::TraceCapture;
using testsupport::ZelBytes;
using testsupport::ZelFault;
using testsupport::ZelFaultScript;

namespace {

constexpr UINT8 kZelBaseTestDeviceId = 7;
constexpr UINT16 kZelBaseTestNotification = 0x2030;
constexpr DataType kZelBaseTestScan = DataType(0x2202);
constexpr DataType kZelBaseTestObjects = DataType(0x2221);

// Settings a test can change one by one before the base is built. Angles are in radians and
// lengths in metres; the scan runs from the larger angle to the smaller, so start must lie above
// end. With both minimum distances at zero, run() writes none and reports no error.
struct ZelBaseConfig {
    float frequency = 12.5f;
    float start = degToRad(50.0f);
    float end = degToRad(-50.0f);
    float x = 1.5f, y = 0.0f, z = 0.5f;
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    float minX = 0.0f, minY = 0.0f;
    bool readOnly = false;
};

// Only constructs the base; the connection is made by init(). The framing tests can therefore pass
// port 1, where nothing needs to listen.
std::unique_ptr<ZelBase> makeZelBase(Serializer& bus, UINT16 port, const ZelBaseConfig& c = {})
{
    return std::make_unique<ZelBase>(bus, kZelBaseTestDeviceId, "TXQ8 (test)",
                                     boost::asio::ip::make_address("127.0.0.1"), port, c.readOnly, c.frequency, c.start,
                                     c.end, c.x, c.y, c.z, c.yaw, c.pitch, c.roll, c.minX, c.minY);
}

// Sets the kind of fault and leaves the rest at its defaults; callers add `delay` or `padTo` where
// the fault needs them.
ZelFaultScript zelBaseFault(ZelFault fault)
{
    ZelFaultScript script;
    script.fault = fault;
    return script;
}

// Hands one chunk to the base as a network read would. The vector is taken by value, so the
// callback works on a writable copy and the caller's stream can be fed again.
void zelBaseFeed(ZelBase& base, ZelBytes bytes)
{
    UINT32 length = static_cast<UINT32>(bytes.size());
    base.readCallbackFunction(bytes.data(), length);
}

ZelBytes zelBaseJoin(std::initializer_list<ZelBytes> parts)
{
    ZelBytes out;
    for (const ZelBytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A complete register message with only the DSP error word set. It takes 40 bytes, 24 of them
// header, and yields one LogMsg, so the tests use it as a probe: if it arrives, the framing found
// its way back after whatever came before.
ZelBytes zelBaseRegisters(std::uint16_t dspErrors)
{
    return FakeZelScanner::message(kZelBaseTestNotification, testsupport::q8RegistersBody(0, dspErrors, 0, 0));
}

// A base fed directly: no connection, every data message wanted.
class ZelBaseFramingTest : public ::testing::Test
{
protected:
    ZelBaseFramingTest() : base(makeZelBase(bus, 1)), recorder(bus) { base->setDataWanted(true, true); }

    std::vector<LogMsg> logs() const { return recorder.messages<LogMsg>(); }

    // Members are constructed in this order and destroyed in reverse. The base and the recorder
    // are built on the bus, so it has to stand before them; the trace comes first and so covers
    // the construction of the base as well.
    TraceCapture trace;
    Serializer bus;
    std::unique_ptr<ZelBase> base;
    BusCapture recorder;
};

} // namespace

// --- framing --------------------------------------------------------------------

TEST_F(ZelBaseFramingTest, GarbageBeforeAHeaderIsSkipped)
{
    // The garbage contains AF FE followed by 00, the first half of the magic AF FE C0 C2. The
    // search must give up this false start and go on, without losing the real header behind it.
    zelBaseFeed(*base, zelBaseJoin({{0x13, 0x37, 0xAF, 0xFE, 0x00, 0x42, 0xC0}, zelBaseRegisters(1)}));
    ASSERT_EQ(logs().size(), 1u);
    EXPECT_EQ(logs()[0].getMsg(), "FPGA Error: 0x0; DSP Error: 0x1; FPGA Warn: 0x0; DSP Warn: 0x0");
    EXPECT_EQ(base->getInputBufferFill(), 0u);
}

TEST_F(ZelBaseFramingTest, BytesWithoutMagicAreDroppedButAMagicPrefixAtTheEndIsKept)
{
    // 25 bytes are one more than a header needs, so the search for the magic runs and can discard
    // them all.
    zelBaseFeed(*base, ZelBytes(25, 0x55));
    EXPECT_EQ(base->getInputBufferFill(), 0u);

    // A header whose magic is split over two chunks still frames its message.
    const ZelBytes message = zelBaseRegisters(2);
    // Of 33 bytes only the last three, AF FE C0, can be the start of a header. Dropping them too
    // would lose the message whose remaining bytes come in the next chunk.
    zelBaseFeed(*base, zelBaseJoin({ZelBytes(30, 0x55), ZelBytes(message.begin(), message.begin() + 3)}));
    EXPECT_EQ(base->getInputBufferFill(), 3u);
    zelBaseFeed(*base, ZelBytes(message.begin() + 3, message.end()));
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(ZelBaseFramingTest, ALone24ByteMessageWaitsForMoreBytes)
{
    // The parser acts only on more than 24 bytes, so a message that is just a header stays
    // buffered. The next 40 bytes release both.
    zelBaseFeed(*base, FakeZelScanner::message(0x2805, {}));
    EXPECT_EQ(base->getInputBufferFill(), 24u);
    zelBaseFeed(*base, zelBaseRegisters(3));
    EXPECT_EQ(base->getInputBufferFill(), 0u);
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(ZelBaseFramingTest, TwoAndAHalfMessagesInOneChunk)
{
    const ZelBytes third = zelBaseRegisters(3);
    // Half of 40 bytes is 20, less than a header, so the third message cannot even be recognised
    // until the rest comes.
    const std::size_t half = third.size() / 2;
    zelBaseFeed(*base, zelBaseJoin({zelBaseRegisters(1), zelBaseRegisters(2), ZelBytes(third.begin(), third.begin() + half)}));
    EXPECT_EQ(logs().size(), 2u);
    EXPECT_EQ(base->getInputBufferFill(), half);
    zelBaseFeed(*base, ZelBytes(third.begin() + half, third.end()));
    ASSERT_EQ(logs().size(), 3u);
    EXPECT_EQ(logs()[2].getMsg(), "FPGA Error: 0x0; DSP Error: 0x3; FPGA Warn: 0x0; DSP Warn: 0x0");
}

TEST_F(ZelBaseFramingTest, AChunkBeyondTheFreeRoomLosesNoLaterMessage)
{
    // 65,000 bytes of a 65,500-byte message are buffered when a 4096-byte
    // chunk brings its last 500 bytes and the messages behind it.
    const ZelBytes big = FakeZelScanner::message(0x2805, ZelBytes(65500 - 24, 0x11));
    ZelBytes rest(big.begin() + 65000, big.end());
    int following = 0;
    // Behind the 500 bytes that end the big message there is room for 89 register messages of 40
    // bytes, giving a chunk of 4060 bytes. Each must produce its log message, even though the
    // chunk meets a buffer that already holds 65,000 bytes.
    while (rest.size() + 40 <= 4096) {
        const ZelBytes m = zelBaseRegisters(static_cast<std::uint16_t>(++following));
        rest.insert(rest.end(), m.begin(), m.end());
    }
    zelBaseFeed(*base, ZelBytes(big.begin(), big.begin() + 65000));
    EXPECT_EQ(base->getInputBufferFill(), 65000u);
    zelBaseFeed(*base, rest);
    EXPECT_EQ(static_cast<int>(logs().size()), following);
    EXPECT_EQ(base->getInputBufferFill(), 0u);
}

TEST_F(ZelBaseFramingTest, AHugeBodySizeIsRejectedAndWhatFollowsIsDecoded)
{
    // The size is chosen near the 32-bit limit: 0xFFFFFFF0 plus the 24 header bytes wraps to 8 in
    // 32-bit arithmetic and would pass for a tiny message. The announced body never comes, so the
    // search has to resume right behind the header and step over the 16 zeros.
    zelBaseFeed(*base, zelBaseJoin({FakeZelScanner::header(0x2805, 0xFFFFFFF0u), ZelBytes(16, 0), zelBaseRegisters(9)}));
    EXPECT_TRUE(trace.contains("announces a body of 4294967280 bytes"));
    ASSERT_EQ(logs().size(), 1u);
    EXPECT_EQ(base->getInputBufferFill(), 0u);
}

TEST_F(ZelBaseFramingTest, AnUnknownTypeIsDroppedWithAWarning)
{
    // The size in the header is still used for a type that is not known, so the whole 27-byte
    // message goes and the next one is framed correctly.
    zelBaseFeed(*base, zelBaseJoin({FakeZelScanner::message(0x1234, {1, 2, 3}), zelBaseRegisters(1)}));
    EXPECT_TRUE(trace.contains("Unknown datatype 0x1234 in buffer, removing this dataset."));
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(ZelBaseFramingTest, AReplyLargerThanTheReplyBufferIsDropped)
{
    // The limit applies to header and body together, hence the body of 9976 bytes for a reply of
    // 10000.
    zelBaseFeed(*base, zelBaseJoin({FakeZelScanner::message(0x2020, ZelBytes(10000 - 24, 0x01)), zelBaseRegisters(1)}));
    EXPECT_TRUE(trace.contains("a reply of 10000 bytes does not fit the reply buffer"));
    EXPECT_EQ(logs().size(), 1u);
    EXPECT_EQ(base->getInputBufferFill(), 0u);
}

TEST_F(ZelBaseFramingTest, SingleByteChunksGiveWhatOneChunkGives)
{
    std::vector<Q8ScanPoint> points;
    for (int i = 0; i < 50; ++i) {
        // The low four bits of the first byte are the layer and the high four the echo, so this
        // cycles through layers 0 to 3 with echo 1. The angles fall from 1000 to -960 ticks, in
        // the scanning direction.
        points.push_back({static_cast<std::uint8_t>(i % 4 | 0x10), 0, static_cast<std::int16_t>(1000 - 40 * i),
                          static_cast<std::uint16_t>(500 + i), 20});
    }
    Q8ScanHeader header;
    header.scanNumber = 5;
    header.startTicks = 1600;
    header.endTicks = -1600;
    Q8Object object;
    object.id = 4;
    object.contour = {{10, 20}, {30, 40}};
    // One message of each kind. The final vehicle state message publishes nothing, which is why
    // three records are expected from four messages.
    const ZelBytes stream =
        zelBaseJoin({FakeZelScanner::message(kZelBaseTestScan, testsupport::q8ScanBody(header, points)),
                     FakeZelScanner::message(kZelBaseTestObjects, testsupport::q8ObjectListBody({object, object})),
                     zelBaseRegisters(4), FakeZelScanner::message(0x2805, ZelBytes(20, 0))});

    zelBaseFeed(*base, stream);
    Serializer otherBus;
    BusCapture otherRecorder(otherBus);
    auto other = makeZelBase(otherBus, 1);
    other->setDataWanted(true, true);
    // Every possible split is covered this way: inside the magic, inside the size field and
    // between two messages.
    for (std::uint8_t byte : stream) {
        zelBaseFeed(*other, {byte});
    }

    const auto a = recorder.records();
    const auto b = otherRecorder.records();
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].type, b[i].type);
    }
    const Scan sa = recorder.messages<Scan>().at(0);
    // The record types alone would not reveal damaged content, so the points are compared one by
    // one, together with their time offsets.
    const Scan sb = otherRecorder.messages<Scan>().at(0);
    ASSERT_EQ(sa.getNumPoints(), 50u);
    ASSERT_EQ(sb.getNumPoints(), 50u);
    for (UINT32 i = 0; i < 50; ++i) {
        EXPECT_EQ(sa[i], sb[i]);
        EXPECT_EQ(sa[i].getTimeOffset(), sb[i].getTimeOffset());
    }
    EXPECT_EQ(otherRecorder.messages<ObjectList>().at(0).size(), 2u);
}

// --- decoding -------------------------------------------------------------------

TEST(ZelBaseDecodeTest, TicksBecomeAnglesInTheHalfOpenCircle)
{
    // There are 32 ticks per degree: 1440 ticks are 45 degrees and 5760 are 180. Both -5760 and
    // 5760 give +PI, because the range excludes -PI.
    EXPECT_FLOAT_EQ(ZelBase::convertTicktsToAngle(1440), PI / 4);
    EXPECT_FLOAT_EQ(ZelBase::convertTicktsToAngle(-1440), -PI / 4);
    EXPECT_FLOAT_EQ(ZelBase::convertTicktsToAngle(5760), PI);
    EXPECT_FLOAT_EQ(ZelBase::convertTicktsToAngle(-5760), PI);
    EXPECT_FLOAT_EQ(ZelBase::convertTicktsToAngle(0), 0.0f);
}

TEST_F(ZelBaseFramingTest, ScanPointsCarryLayerEchoAnglesAndTimeOffsets)
{
    // The header values are picked for easy conversion: a yaw of 1440 ticks is 45 degrees, x = 150
    // cm is 1.5 m and z = -20 cm is -0.2 m.
    Q8ScanHeader header;
    header.scanNumber = 77;
    header.status = 0x0003;
    header.startTicks = 1600; // 50 degrees
    header.endTicks = -1600;
    header.yaw = 1440;
    header.x = 150;
    header.z = -20;
    header.flags = 0x0400;
    header.startNtp = (std::uint64_t(3900000000u) << 32);
    // The lower 32 bits are the NTP fraction of a second: 0x20000000 / 2^32 is 1/8, so the scan
    // lasts 125 ms.
    header.endNtp = (std::uint64_t(3900000000u) << 32) | 0x20000000u;
    // The columns are layer and echo, flags, angle in ticks, distance in cm and echo width in cm.
    // In the first row 1234 becomes 12.34 m and 56 becomes 0.56 m.
    const std::vector<Q8ScanPoint> points = {
        {0x21, 0x04, 0, 1234, 56},   // layer 1, echo 2
        {0x05, 0x00, 1440, 100, 0},  // layer 5: no vertical angle
        {0x00, 0x00, 5760, 100, 0},  // 180 degrees
        {0x03, 0x00, -5760, 100, 0}, // -180 degrees
        {0x02, 0x00, 1600, 100, 0},  // at the start angle
        {0x00, 0x00, 1700, 100, 0},  // before the start angle
    };
    zelBaseFeed(*base, FakeZelScanner::message(kZelBaseTestScan, testsupport::q8ScanBody(header, points)));
    // An invalid layer only leads to this warning. The point stays in the scan with channel 5 and
    // a vertical angle of zero, so the number of points still matches.
    EXPECT_TRUE(trace.contains("decodeScan(): We have received a scanpoint with an invalid layer value of 5."));

    const auto scans = recorder.messages<Scan>();
    ASSERT_EQ(scans.size(), 1u);
    const Scan& scan = scans[0];
    EXPECT_EQ(recorder.records()[0].deviceId, kZelBaseTestDeviceId);
    EXPECT_EQ(scan.getScanNumber(), 77);
    EXPECT_EQ(scan.getFlags(), 0x0400u);
    ASSERT_EQ(scan.getNumPoints(), points.size());

    const ScanPoint& p0 = scan[0];
    EXPECT_EQ(p0.getChannel(), 1);
    EXPECT_EQ(p0.getSubchannel(), 2);
    EXPECT_FLOAT_EQ(p0.getVAngle(), degToRad(-0.4f));
    EXPECT_FLOAT_EQ(p0.getDist(), 12.34f);
    EXPECT_FLOAT_EQ(p0.getEchoWidth(), 0.56f);
    EXPECT_EQ(p0.getFlags(), 0x04);
    EXPECT_EQ(p0.getDeviceID(), kZelBaseTestDeviceId);
    EXPECT_EQ(p0.getSegmentId(), 0);
    EXPECT_EQ(scan[1].getChannel(), 5);
    EXPECT_FLOAT_EQ(scan[1].getVAngle(), 0.0f);
    EXPECT_FLOAT_EQ(scan[1].getHAngle(), PI / 4);
    // +PI and -PI are the same direction, so only the magnitude is compared.
    EXPECT_FLOAT_EQ(std::fabs(scan[2].getHAngle()), PI);
    EXPECT_FLOAT_EQ(std::fabs(scan[3].getHAngle()), PI);
    EXPECT_FLOAT_EQ(scan[3].getVAngle(), degToRad(1.2f));

    // 12.5 Hz: 0.08 s per turn, 12732 us per radian behind the start angle.
    const double perRad = 0.08 / (2.0 * detail::kPiDouble) * 1e6;
    const double d0 = ZelBase::convertTicktsToAngle(1600) - ZelBase::convertTicktsToAngle(0);
    EXPECT_NEAR(perRad, 12732.4, 0.1);
    EXPECT_NEAR(static_cast<double>(p0.getTimeOffsetTotalMicroseconds()), d0 * perRad, 1.0);
    EXPECT_EQ(scan[4].getTimeOffsetTotalMicroseconds(), 0u);
    // 1700 ticks lie 100 ticks ahead of the start angle, which would give about -694 us. The
    // offset is held at zero instead of becoming negative or wrapping round.
    EXPECT_EQ(scan[5].getTimeOffsetTotalMicroseconds(), 0u);

    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos()[0];
    EXPECT_EQ(info.getScannerType(), 32);
    EXPECT_EQ(info.getScanNumber(), 77);
    EXPECT_EQ(info.getScannerStatus(), 3u);
    EXPECT_EQ(info.getDeviceID(), kZelBaseTestDeviceId);
    EXPECT_FLOAT_EQ(info.getStartAngle(), degToRad(50.0f));
    EXPECT_FLOAT_EQ(info.getEndAngle(), degToRad(-50.0f));
    EXPECT_FLOAT_EQ(info.getScanFrequency(), 12.5f);
    EXPECT_FLOAT_EQ(info.getMountingPosition().getYawAngle(), PI / 4);
    EXPECT_FLOAT_EQ(info.getMountingPosition().getX(), 1.5f);
    EXPECT_FLOAT_EQ(info.getMountingPosition().getZ(), -0.2f);
    EXPECT_EQ(info.getDeviceEndTimestamp() - info.getDeviceStartTimestamp(), boost::posix_time::milliseconds(125));
    EXPECT_EQ(scan.getStartTimestamp().getEquivalentUTC(), info.getDeviceStartTimestamp());
}

TEST(ZelBaseDecodeTest, WithoutAFrequencyAPointGetsAMillisecondPerRadian)
{
    TraceCapture trace;
    Serializer bus;
    BusCapture recorder(bus);
    ZelBaseConfig config;
    // The point times depend on the frequency the base was built with. With zero there is no turn
    // duration to divide by, so a fixed factor of 1000 us per radian takes over.
    config.frequency = 0.0f;
    auto base = makeZelBase(bus, 1, config);
    base->setDataWanted(true, false);
    Q8ScanHeader header;
    // 1833 ticks are 57.28 degrees or 0.99975 rad, which gives 999.75 us; the expected 999 shows
    // that the fraction is cut off, not rounded.
    header.startTicks = 1833; // 0.99975 rad
    zelBaseFeed(*base, FakeZelScanner::message(kZelBaseTestScan, testsupport::q8ScanBody(header, {{0, 0, 0, 100, 0}})));
    const auto scans = recorder.messages<Scan>();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0][0].getTimeOffsetTotalMicroseconds(), 999u);
}

TEST_F(ZelBaseFramingTest, SensorInformationCompletesTheScanItNames)
{
    // The sensor information comes before its scan and is held until a scan with the same number,
    // here 12, is decoded. Scan 13 finds no match and keeps an empty description.
    zelBaseFeed(*base, FakeZelScanner::message(0x7100, testsupport::q8SensorInfoBody(1, 12, 41, 0x00012345u, 3, 80)));
    Q8ScanHeader header;
    header.scanNumber = 12;
    zelBaseFeed(*base, FakeZelScanner::message(kZelBaseTestScan, testsupport::q8ScanBody(header, {})));
    header.scanNumber = 13;
    zelBaseFeed(*base, FakeZelScanner::message(kZelBaseTestScan, testsupport::q8ScanBody(header, {})));
    // Another version is ignored and keeps what was there.
    zelBaseFeed(*base, FakeZelScanner::message(0x7100, testsupport::q8SensorInfoBody(2, 14, 0, 0, 0, 0)));
    EXPECT_TRUE(trace.contains("The received message has an unknown version of '2', ignoring it!"));

    const auto scans = recorder.messages<Scan>();
    ASSERT_EQ(scans.size(), 2u);
    const ScannerInfo& matched = scans[0].getScannerInfos()[0];
    // Only the low 16 bits of 0x00012345 count as operating hours.
    EXPECT_EQ(matched.getOperatingHours(), 0x2345u);
    EXPECT_EQ(matched.getTemperature(), 41);
    EXPECT_EQ(matched.getApdVoltage(), 150);
    EXPECT_EQ(matched.getAdditionalDescriptionText(), " Blind! Noise reduction! Estim. range= 80 %. Rot.duration= 40000 us.");
    EXPECT_EQ(scans[1].getScannerInfos()[0].getAdditionalDescriptionText(), "");
}

TEST_F(ZelBaseFramingTest, ObjectsAreDecodedInTheClientsOwnLayout)
{
    // The two objects differ mainly in whether an absolute velocity is present, and that decides
    // where the published velocity and its sigma come from.
    Q8Object missing; // no absolute velocity on the wire
    missing.id = 11;
    missing.age = 300;
    missing.predictionAge = 2;
    missing.refX = 1000;
    missing.refY = -250;
    missing.boxSizeX = 450;
    missing.boxSizeY = 180;
    missing.objectBoxSizeX = 400;
    missing.objectBoxSizeY = 170;
    missing.orientationTicks = 1440;
    // -32768 in x marks the absolute velocity as missing. The relative velocity (500, -100) then
    // also serves as the absolute one, giving 5 and -1 m/s.
    missing.absVelX = -32768;
    missing.absVelSigmaX = 30;
    missing.absVelSigmaY = 40;
    missing.relVelX = 500;
    missing.relVelY = -100;
    missing.classification = 7;
    // A certainty is a percentage, and 101 is outside it, so the quality becomes 0 instead of
    // 1.01. The second object's 50 gives 0.5.
    missing.certainty = 101;
    missing.contour = {{100, 200}, {-300, 400}};
    Q8Object own = missing;
    own.id = 12;
    own.absVelX = -1000;
    own.absVelY = 20;
    own.classification = 5;
    own.certainty = 50;
    zelBaseFeed(*base, FakeZelScanner::message(kZelBaseTestObjects, testsupport::q8ObjectListBody({missing, own})));

    const auto lists = recorder.messages<ObjectList>();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_EQ(lists[0].getDeviceID(), kZelBaseTestDeviceId);
    const Object& a = lists[0][0];
    EXPECT_EQ(a.getObjectId(), 11);
    EXPECT_EQ(a.getObjectAge(), 300u);
    EXPECT_EQ(a.getHiddenStatusAge(), 2);
    EXPECT_FLOAT_EQ(a.getCenterPoint().getX(), 10.0f);
    EXPECT_FLOAT_EQ(a.getCenterPoint().getY(), -2.5f);
    EXPECT_FLOAT_EQ(a.getBoundingBox().getX(), 4.5f);
    EXPECT_FLOAT_EQ(a.getBoundingBox().getY(), 1.8f);
    EXPECT_FLOAT_EQ(a.getObjectBox().getX(), 4.0f);
    EXPECT_FLOAT_EQ(a.getCourseAngle(), PI / 4);
    EXPECT_FLOAT_EQ(a.getAbsoluteVelocity().getX(), 5.0f);
    EXPECT_FLOAT_EQ(a.getAbsoluteVelocity().getY(), -1.0f);
    EXPECT_FLOAT_EQ(a.getRelativeVelocitySigma().getX(), 0.3f);
    EXPECT_FLOAT_EQ(a.getAbsoluteVelocitySigma().getY(), 0.4f);
    EXPECT_EQ(a.getClassification(), Object::Unknown);
    EXPECT_FLOAT_EQ(a.getClassificationQuality(), 0.0f);
    ASSERT_EQ(a.getContourPoints().size(), 2u);
    EXPECT_FLOAT_EQ(a.getContourPoints()[1].getX(), -3.0f);

    const Object& b = lists[0][1];
    EXPECT_FLOAT_EQ(b.getAbsoluteVelocity().getX(), -10.0f);
    EXPECT_FLOAT_EQ(b.getAbsoluteVelocity().getY(), 0.2f);
    // With an absolute velocity present, the transmitted sigma belongs to that velocity, so the
    // relative sigma is unknown and set to NaN. The relative velocity itself is still passed on.
    EXPECT_TRUE(std::isnan(b.getRelativeVelocitySigma().getX()));
    EXPECT_FLOAT_EQ(b.getRelativeVelocity().getX(), 5.0f);
    EXPECT_EQ(b.getClassification(), Object::Car);
    EXPECT_FLOAT_EQ(b.getClassificationQuality(), 0.5f);
}

TEST_F(ZelBaseFramingTest, RegistersBecomeLogMessagesOfErrorOrWarningLevel)
{
    // The registers stand in wire order: FPGA error, DSP error, FPGA warning, DSP warning. Any
    // message gives one log entry, even with all four at zero, and that one has warning level.
    // `note` tells whether the additional error trace is expected.
    struct Case {
        std::array<std::uint16_t, 4> registers;
        const char* text;
        TraceLevel level;
        bool note;
    };
    const Case cases[] = {
        {{0, 0x0800, 0, 0}, "FPGA Error: 0x0; DSP Error: 0x800; FPGA Warn: 0x0; DSP Warn: 0x0", TLError, true},
        {{0, 0, 0x0010, 0}, "FPGA Error: 0x0; DSP Error: 0x0; FPGA Warn: 0x10; DSP Warn: 0x0", TLWarning, false},
        {{0, 0, 0, 0}, "FPGA Error: 0x0; DSP Error: 0x0; FPGA Warn: 0x0; DSP Warn: 0x0", TLWarning, false},
    };
    for (const Case& c : cases) {
        // Both captures are emptied for each case; the trace note of the first case would
        // otherwise still be found in the later ones.
        trace.clear();
        recorder.clear();
        const auto& r = c.registers;
        zelBaseFeed(*base, FakeZelScanner::message(kZelBaseTestNotification, testsupport::q8RegistersBody(r[0], r[1], r[2], r[3])));
        ASSERT_EQ(logs().size(), 1u) << c.text;
        EXPECT_EQ(logs()[0].getMsg(), c.text);
        EXPECT_EQ(logs()[0].getLevel(), c.level);
        // The level also selects the type of the published message: 0x6400 for errors and 0x6410
        // for warnings.
        EXPECT_EQ(recorder.records()[0].type, c.level == TLError ? 0x6400 : 0x6410);
        EXPECT_EQ(trace.contains("TX-Q8 reports an error: errReg1=0x0000, errReg2=0x0800."), c.note) << c.text;
        EXPECT_EQ(base->getErrorRegisters(), r);
    }
}

TEST_F(ZelBaseFramingTest, CountsThatDoNotFitTheBodyPublishNothing)
{
    Q8ScanHeader header;
    // Overrides the count in the header while 100 points are supplied. 60000 points could not fit
    // into 1044 bytes even at one byte each.
    header.pointCount = 60000;
    std::vector<Q8ScanPoint> points(100);
    Q8Object object;
    Q8Object hugeContour;
    // One object with an impossible contour count costs the whole list, including the intact
    // object in front of it, because nothing is published until the list is completely decoded.
    hugeContour.contourCount = 0xFFFF;
    hugeContour.contour = {{1, 1}, {2, 2}};
    const ZelBytes stream =
        zelBaseJoin({FakeZelScanner::message(kZelBaseTestScan, testsupport::q8ScanBody(header, points)),
                     FakeZelScanner::message(kZelBaseTestObjects, testsupport::q8ObjectListBody({object, object}, 300)),
                     FakeZelScanner::message(kZelBaseTestObjects, testsupport::q8ObjectListBody({object, hugeContour})),
                     FakeZelScanner::message(kZelBaseTestScan, ZelBytes(30, 0)), zelBaseRegisters(1)});
    zelBaseFeed(*base, stream);
    EXPECT_TRUE(trace.contains("TXQ8 (test) has lost a scan: 60000 points do not fit the body of 1044 bytes"));
    EXPECT_TRUE(trace.contains("TXQ8 (test) has lost an object list: 300 objects"));
    EXPECT_TRUE(recorder.messages<Scan>().empty());
    EXPECT_TRUE(recorder.messages<ObjectList>().empty());
    // The register message at the end of the stream still arrives, so the refused bodies were
    // skipped at their full length.
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(ZelBaseFramingTest, ScansAndObjectsAreDecodedOnlyWhenWanted)
{
    int callbacks = 0;
    base->setOnScanReceiveCallbackFunction([&] { ++callbacks; });
    // Replaces the fixture's setting, which wants both kinds. Unwanted messages are still taken
    // out of the buffer, but they are neither published nor announced through the callback.
    base->setDataWanted(false, false);
    const ZelBytes stream = zelBaseJoin({FakeZelScanner::message(kZelBaseTestScan, testsupport::q8ScanBody({}, {})),
                                         FakeZelScanner::message(kZelBaseTestObjects, testsupport::q8ObjectListBody({}))});
    zelBaseFeed(*base, stream);
    EXPECT_EQ(recorder.size(), 0u);
    EXPECT_EQ(callbacks, 0);
    base->setDataWanted(true, true);
    zelBaseFeed(*base, stream);
    EXPECT_EQ(recorder.messages<Scan>().size(), 1u);
    EXPECT_EQ(recorder.messages<ObjectList>().size(), 1u);
    // The callback belongs to scans only; the object list in the same stream does not add to it.
    EXPECT_EQ(callbacks, 1);
}

// --- helpers and status texts ---------------------------------------------------

TEST(ZelBaseHelpersTest, ConversionsAndTexts)
{
    // The raw value runs against the temperature, about 0.276 degrees per count: 159.65 at 0 and
    // 21.68 at 500. In the other direction 25 degrees lie just under 488 counts, and 488 is the
    // result.
    EXPECT_NEAR(int2Celsius(0), 159.65, 0.01);
    EXPECT_NEAR(int2Celsius(500), 21.68, 0.01);
    EXPECT_NEAR(int2Celsius(1568), -273.03, 0.01);
    EXPECT_EQ(celsius2Int(25.0f), 488);
    EXPECT_EQ(celsius2Int(-273.16f), 1568);
    // A version is read by hex digits: one for the major number, one for the minor and two for the
    // rest, so 0x100A is "1.0.0A". 0xFFFF means that no version is set.
    EXPECT_EQ(int2Version(0x2312), "2.3.12");
    EXPECT_EQ(int2Version(0x100A), "1.0.0A");
    EXPECT_EQ(int2Version(0xFFFF), "n/a");
    // The date words are written so that their hex digits are the decimal ones: 0x0315 is March 15
    // and 0x1430 is 14:30.
    const UINT16 date[3] = {0x2012, 0x0315, 0x1430};
    EXPECT_EQ(ZelBase::version2string(0x2312, date), "2.3.12 2012-03-15 14:30");
    EXPECT_EQ(ZelBase::version2string(0, date), "<unknown>");
    EXPECT_EQ(ZelBase::version2string(0xFFFF, date), "<unknown>");
    // Odd values go up by one, so -3 becomes -2 and 33 becomes 34. 32767 has no 16-bit successor
    // and goes down to 32766 instead.
    INT16 v = -3;
    ZelBase::makeIntValueEven(v);
    EXPECT_EQ(v, -2);
    v = 33;
    ZelBase::makeIntValueEven(v);
    EXPECT_EQ(v, 34);
    v = 32767;
    ZelBase::makeIntValueEven(v);
    EXPECT_EQ(v, 32766);
    EXPECT_EQ(ZelBase::nibbleToHex(16), 'x');
    EXPECT_EQ(ZelBase::UINT16ToHex(0x0abc), "0ABC");
    EXPECT_EQ(ZelBase::UINT32ToHex(0x12ab00ef), "12AB00EF");

    Serializer bus;
    TraceCapture trace;
    auto base = makeZelBase(bus, 1);
    UINT8 bytes[4] = {0xFE, 0xFF, 0x01, 0x80};
    // FE FF is 0xFFFE with the low byte first, or -2 as a signed 16-bit number. The next line
    // reads all four bytes with the high byte first.
    EXPECT_EQ(base->readValueLE(bytes, 2), -2);
    EXPECT_EQ(base->readUValueBE(bytes, 4), 0xFEFF0180u);
    // Three bytes are not a supported width. The result 0xFFFFFFFF could equally be a real
    // four-byte value, so it is the trace that identifies the error.
    EXPECT_EQ(base->readUValueLE(bytes, 3), 0xFFFFFFFFu);
    EXPECT_TRUE(trace.contains("TXQ8 (test) ERROR: Invalid number of bytes to read, can only handle 1,2 or 4."));
    EXPECT_EQ(base->writeValueToBufferBE(bytes, 0x1234, 2), 2u);
    EXPECT_EQ(bytes[0], 0x12);
}

// --- against the fake scanner ---------------------------------------------------

namespace {

class ZelBaseScannerTest : public ::testing::Test
{
protected:
    ZelBaseScannerTest() : scanner(FakeZelScanner::Persona::TXQ8) {}

    std::unique_ptr<ZelBase> connect(const ZelBaseConfig& config = {})
    {
        auto base = makeZelBase(bus, scanner.port(), config);
        // This function returns a value, and the ASSERT macros need a function returning void, so
        // a failed init() is recorded here without ending the test.
        EXPECT_TRUE(base->init([] {}));
        // Forgets the status exchange of init(), so that the tests count commands from zero.
        scanner.clearLog();
        return base;
    }

    // The values of the SetParameter commands received, by identifier.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> params() const { return scanner.setParameterLog(); }

    TraceCapture trace;
    FakeZelScanner scanner;
    Serializer bus;
};

} // namespace

TEST_F(ZelBaseScannerTest, InitReadsTheStatus)
{
    // Set before connect(), because init() reads the status words once and keeps the result until
    // the next status request.
    scanner.setStatusWord(8, 0x0001);
    scanner.setStatusWord(7, 3);
    auto base = connect();
    EXPECT_EQ(base->getFirmwareVersion(), "2.3.12 2012-03-15 14:30");
    EXPECT_EQ(base->getFPGAVersion(), "1.4.08 2011-12-24 09:15");
    EXPECT_EQ(base->getSerialNumber(), "0812 0003");
    EXPECT_NEAR(base->getTemperature(), 21.68, 0.01);
    EXPECT_FALSE(base->isRunning());

    scanner.setStatusWord(6, 0x0812);
    scanner.setStatusWord(7, 0x00A3);
    // Word 8 selects the form of the serial number. With 0x0001 it is two words separated by a
    // space; with 0x1100 the form has a hyphen, lower-case digits and the high byte 0x11 at the
    // end.
    scanner.setStatusWord(8, 0x1100);
    // 1568 is the last raw value that still gives a temperature, about -273 degrees. One more
    // gives NaN.
    scanner.setStatusWord(5, 1569);
    ASSERT_TRUE(base->cmd_getStatus());
    EXPECT_EQ(base->getSerialNumber(), "0812-00a311");
    EXPECT_TRUE(std::isnan(base->getTemperature()));
    scanner.setStatusWord(6, 0xFFFF);
    ASSERT_TRUE(base->cmd_getStatus());
    EXPECT_EQ(base->getSerialNumber(), "<not set>");
}

TEST_F(ZelBaseScannerTest, InitFailsWithoutAScanner)
{
    Serializer bus2;
    const UINT16 port = scanner.port();
    auto base = makeZelBase(bus2, port);
    // The status request of init and the status thread's first one wait
    // for nothing: short waits.
    base->setReplyTimes(std::chrono::milliseconds(200), std::chrono::milliseconds(100));
    // The connection itself succeeds; it is the unanswered status request that makes init() fail.
    scanner.addFault(0x0100, zelBaseFault(ZelFault::Silence));
    EXPECT_FALSE(base->init([] {}));
    EXPECT_TRUE(trace.contains("init(): ERROR: Failed to read scanner status, aborting."));
}

TEST_F(ZelBaseScannerTest, CommandsGoOutAsVersion3Bytes)
{
    auto base = connect();
    ASSERT_TRUE(base->cmd_setScanFrequency(12.5f));
    // The status thread's first poll may come in between.
    std::vector<testsupport::ZelReceived> received;
    for (const auto& r : scanner.received()) {
        // code() takes the first two body bytes high byte first, so a status request, sent as 01
        // 00, is 0x0100 here. The base's own traces read the same bytes as little-endian: command
        // 0x1000 appears there as 0x0010.
        if (r.code() != 0x0100) {
            received.push_back(r);
        }
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].dataType, 0x2010);
    EXPECT_EQ(received[0].deviceId, kZelBaseTestDeviceId);
    // Command, version 3, parameter 0x1102 and a 32-bit value, all little-endian. The frequency is
    // sent in 1/256 Hz: 12.5 * 256 = 3200 = 0x0C80.
    EXPECT_EQ(received[0].body, (ZelBytes{0x10, 0x00, 0x03, 0x00, 0x02, 0x11, 0x80, 0x0C, 0x00, 0x00}));
    const ZelBytes raw = scanner.receivedBytes();
    // Unlike the body, the header is big-endian: the body size 10 stands in the last of its four
    // bytes, and the type 0x2010 is sent as 20 10.
    const ZelBytes header = {0xAF, 0xFE, 0xC0, 0xC2, 0, 0, 0, 0, 0, 0, 0, 10, 0, kZelBaseTestDeviceId, 0x20, 0x10,
                             0,    0,    0,    0,    0, 0, 0, 0};
    // Searched for rather than compared at the front, since a status poll may precede the command
    // in the byte stream.
    EXPECT_NE(std::search(raw.begin(), raw.end(), header.begin(), header.end()), raw.end());

    ASSERT_TRUE(base->cmd_getStatus());
    const auto all = scanner.received();
    EXPECT_EQ(all.back().body, (ZelBytes{0x01, 0x00, 0x03, 0x00}));
}

TEST_F(ZelBaseScannerTest, ScanFrequenciesSnapToTheDeviceSteps)
{
    auto base = connect();
    // Three steps exist: 3200, 6400 and 12800. 12.6 Hz would be about 3226 and is drawn to 3200
    // silently, while 20 Hz is too far from any step and falls back to the default with a warning.
    const std::pair<float, std::uint32_t> cases[] = {{12.5f, 3200}, {12.6f, 3200}, {25.0f, 6400}, {50.0f, 12800},
                                                     {20.0f, 3200}, {-12.5f, 3200}, {NAN, 3200}, {1e30f, 3200}};
    for (const auto& [hz, expected] : cases) {
        trace.clear();
        ASSERT_TRUE(base->cmd_setScanFrequency(hz)) << hz;
        ASSERT_FALSE(params().empty());
        EXPECT_EQ(params().back(), std::make_pair(std::uint16_t(0x1102), expected)) << hz;
        // NaN compares unequal to everything, so it counts as not snapped, as intended.
        const bool snapped = hz == 12.5f || hz == 12.6f || hz == 25.0f || hz == 50.0f;
        EXPECT_EQ(trace.contains("Para 'ScanFrequency' out of range, setting a default scan frequency of 12.5 Hz!"),
                  !snapped)
            << hz;
    }
}

TEST_F(ZelBaseScannerTest, ScanAnglesAreEvenTicksWithinTheDeviceRange)
{
    auto base = connect();
    struct Case {
        float startDeg, endDeg;
        std::uint32_t start, end;
        const char* warning;
    };
    // Angles are sent as 16-bit two's complement in a 32-bit field without sign extension: -60
    // degrees are -1920 ticks, or 0xF880. 1.03125 degrees are 33 ticks, made even as 34. In the
    // last row the end must stay below the start of 1600, so it is limited to 1599 as the warning
    // says, and the even value sent is 1598.
    const Case cases[] = {
        {50.0f, -60.0f, 1600, 0xF880, nullptr},
        {51.0f, -10.0f, 1600, 0xFEC0, "Para 'ScanStartAngle' out of range, limiting to 1600!"},
        {-59.9f, -60.0f, 0xF884, 0xF880, nullptr},
        {1.03125f, -10.0f, 34, 0xFEC0, nullptr},
        {50.0f, -62.0f, 1600, 0xF880, "Para 'ScanEndAngle' out of range, limiting to -1920!"},
        {50.0f, 50.0f, 1600, 1598, "Para 'ScanEndAngle' out of range, limiting to 1599!"},
    };
    for (const Case& c : cases) {
        trace.clear();
        const std::size_t before = params().size();
        ASSERT_TRUE(base->cmd_setScanAngles(degToRad(c.startDeg), degToRad(c.endDeg))) << c.startDeg;
        const auto log = params();
        ASSERT_EQ(log.size(), before + 2);
        EXPECT_EQ(log[before], std::make_pair(std::uint16_t(0x1100), c.start)) << c.startDeg;
        EXPECT_EQ(log[before + 1], std::make_pair(std::uint16_t(0x1101), c.end)) << c.startDeg;
        if (c.warning) {
            EXPECT_TRUE(trace.contains(c.warning)) << c.warning;
        }
    }
    // -60 degrees as a start angle is limited to -1918 with the warning naming -1919.
    trace.clear();
    ASSERT_TRUE(base->cmd_setScanAngles(degToRad(-60.0f), degToRad(-60.0f)));
    EXPECT_EQ(params().at(params().size() - 2), std::make_pair(std::uint16_t(0x1100), std::uint32_t(0xF882)));
    EXPECT_TRUE(trace.contains("Para 'ScanStartAngle' out of range, limiting to -1919!"));

    // Refused without sending anything: end above start, ticks beyond 16 bits.
    const std::size_t before = params().size();
    EXPECT_FALSE(base->cmd_setScanAngles(degToRad(-10.0f), degToRad(10.0f)));
    EXPECT_TRUE(trace.contains("Start angle must be greater than end angle!"));
    // 1100 degrees are 35200 ticks, beyond the 32767 a signed 16-bit value can hold. Both angles
    // are checked before the first is sent, so a refusal never leaves the device with half of a
    // new range.
    EXPECT_FALSE(base->cmd_setScanAngles(degToRad(1100.0f), degToRad(0.0f)));
    EXPECT_FALSE(base->cmd_setScanAngles(NAN, degToRad(0.0f)));
    EXPECT_EQ(params().size(), before);
}

TEST_F(ZelBaseScannerTest, MountingPositionAndMinimumDistances)
{
    auto base = connect();
    // The constructor takes the angles first, but the position goes out first. 1.234 m becomes 123
    // cm (0x7B), -0.5 m becomes -50 (0xFFCE), the yaw of 33 ticks becomes 34, and the pitch of -64
    // ticks is 0xFFC0.
    ASSERT_TRUE(base->cmd_setMountingPos(MountingPosition(degToRad(1.03125f), degToRad(-2.0f), 0.0f, 1.234f, -0.5f, 0.0f)));
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> expected = {
        {0x1200, 0x7B}, {0x1201, 0xFFCE}, {0x1202, 0}, {0x1203, 34}, {0x1204, 0xFFC0}, {0x1205, 0}};
    EXPECT_EQ(params(), expected);

    // Beyond +-327.67 m nothing is sent.
    EXPECT_FALSE(base->cmd_setMountingPos(MountingPosition(0.0f, 0.0f, 0.0f, 0.0f, 400.0f, 0.0f)));
    EXPECT_FALSE(base->cmd_setMountingPos(MountingPosition(0.0f, 0.0f, 0.0f, NAN, 0.0f, 0.0f)));
    EXPECT_FALSE(base->cmd_setMinDist(-400.0f, 0.3f));
    EXPECT_EQ(params().size(), expected.size());
    EXPECT_TRUE(trace.contains("is out of the device's range"));

    ASSERT_TRUE(base->cmd_setMinDist(0.3f, 0.31f));
    EXPECT_EQ(params().at(6), std::make_pair(std::uint16_t(0x2104), std::uint32_t(30)));
    EXPECT_EQ(params().at(7), std::make_pair(std::uint16_t(0x2101), std::uint32_t(31)));
}

TEST_F(ZelBaseScannerTest, RunWritesTheParametersAndStartsMeasuring)
{
    struct Case {
        float minX, minY;
        std::size_t params;
        bool minDistError;
    };
    // Only a usable pair of minimum distances adds two parameters to the nine. With one of them
    // zero, the pair is reported and left out, but run() still succeeds.
    for (const Case c : {Case{0.3f, 0.3f, 11, false}, Case{0.3f, 0.0f, 9, true}, Case{0.0f, 0.0f, 9, false}}) {
        trace.clear();
        ZelBaseConfig config;
        config.minX = c.minX;
        config.minY = c.minY;
        auto base = connect(config);
        // Counted from here, after connect(), so that only the parameters written by run() enter
        // the difference.
        const std::size_t before = params().size();
        ASSERT_TRUE(base->run(true, false));
        EXPECT_TRUE(base->isRunning());
        EXPECT_TRUE(scanner.isMeasuring());
        EXPECT_EQ(params().size() - before, c.params);
        EXPECT_EQ(trace.contains("minDist values out of range: x=0.300, y=0.000, minDist values unchanged."),
                  c.minDistError);
        EXPECT_TRUE(base->run(true, false)); // running already
        EXPECT_TRUE(trace.contains("is running already. Ignoring command."));
        EXPECT_TRUE(base->stop());
        EXPECT_FALSE(base->isRunning());
        EXPECT_FALSE(scanner.isMeasuring());
    }
}

TEST_F(ZelBaseScannerTest, RunDeliversScansAndObjectsFromTheScanner)
{
    Q8ScanHeader header;
    header.scanNumber = 3;
    header.startTicks = 1600;
    header.endTicks = -1600;
    Q8Object object;
    object.id = 9;
    // The fake sends this stream when measuring starts, so it has to be in place before run().
    scanner.setStartStream(
        zelBaseJoin({FakeZelScanner::message(kZelBaseTestScan, testsupport::q8ScanBody(header, {{0x10, 0, 0, 800, 10}})),
                     FakeZelScanner::message(kZelBaseTestObjects, testsupport::q8ObjectListBody({object}))}));
    BusCapture recorder(bus);
    // Atomic because the callback increments it while data is being received, outside the test's
    // own thread. It is declared before the base, so it outlives any callback the base may still
    // make.
    std::atomic<int> scansAnnounced{0};
    auto base = connect();
    base->setOnScanReceiveCallbackFunction([&] { ++scansAnnounced; });
    ASSERT_TRUE(base->run(true, true));
    // Data arrives asynchronously after run() returns. The object list follows the scan in the
    // stream, so once two records are there, the scan has been handled.
    ASSERT_TRUE(recorder.waitForCount(2));
    EXPECT_EQ(recorder.messages<Scan>().at(0).getScanNumber(), 3);
    EXPECT_EQ(recorder.messages<ObjectList>().at(0).at(0).getObjectId(), 9);
    EXPECT_EQ(scansAnnounced.load(), 1);
}

TEST_F(ZelBaseScannerTest, ErrorAndOversizedRepliesFailTheCommand)
{
    auto base = connect();
    // An error reply does not end the wait: the command waits its whole
    // time, shortened here to 300 ms.
    constexpr auto kWait = std::chrono::milliseconds(300);
    // The first time is how long a command waits for its reply; the second is how long after that
    // a late reply is still expected and discarded.
    base->setReplyTimes(kWait, std::chrono::milliseconds(1000));
    scanner.addFault(0x0100, zelBaseFault(ZelFault::ErrorReply));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(base->cmd_getStatus());
    const auto waited = std::chrono::steady_clock::now() - begin;
    // Five percent are allowed for timer inaccuracy, so at least 285 ms must have passed.
    EXPECT_GE(waited, kWait * 95 / 100);
    // A loaded machine stretches the wait; a wait without end lies beyond.
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_TRUE(trace.contains("TXQ8 (test) ERROR: Failed to receive status reply, aborting."));

    scanner.clearFaults();
    ZelFaultScript oversized = zelBaseFault(ZelFault::OversizedReply);
    // The padding applies to the body; with the 24 header bytes the reply is 10024 bytes long,
    // which is the size in the trace.
    oversized.padTo = 10000;
    scanner.addFault(0x0100, oversized);
    EXPECT_FALSE(base->cmd_getStatus());
    EXPECT_TRUE(trace.contains("a reply of 10024 bytes does not fit the reply buffer"));

    scanner.clearFaults();
    scanner.addFault(0x0100, zelBaseFault(ZelFault::ShortReply));
    EXPECT_FALSE(base->cmd_getStatus());
    EXPECT_TRUE(trace.contains("The status reply is too short."));

    scanner.clearFaults();
    EXPECT_TRUE(base->cmd_getStatus());
}

TEST_F(ZelBaseScannerTest, ALateReplyConfirmsNothing)
{
    auto base = connect();
    // The reply comes 300 ms after the first wait ended and 300 ms before
    // the second one ends, well within the time it is still expected.
    base->setReplyTimes(std::chrono::milliseconds(600), std::chrono::milliseconds(1000));
    ZelFaultScript late = zelBaseFault(ZelFault::LateReply);
    late.delay = std::chrono::milliseconds(900);
    scanner.addFault(0x1000, late);
    EXPECT_FALSE(base->cmd_setParameter(Q8ParameterId::MinDistX, 30));
    // The next exchange is not answered; the reply owed to the first one
    // arrives during its wait and must not count.
    scanner.clearFaults();
    scanner.addFault(0x1000, zelBaseFault(ZelFault::Silence));
    EXPECT_FALSE(base->cmd_setParameter(Q8ParameterId::MinDistX, 30));
    EXPECT_TRUE(trace.contains("discarding the late reply 0x0010 of a command that timed out."));
    // Other commands are not affected.
    scanner.clearFaults();
    EXPECT_TRUE(base->cmd_getStatus());
}

TEST_F(ZelBaseScannerTest, StopFailsWhenTheScannerDoesNotAcknowledge)
{
    auto base = connect();
    ASSERT_TRUE(base->run(true, true));
    constexpr auto kGrace = std::chrono::milliseconds(200);
    base->setReplyTimes(std::chrono::milliseconds(300), kGrace);
    scanner.addFault(0x2100, zelBaseFault(ZelFault::Silence));
    EXPECT_FALSE(base->stop());
    // Without an acknowledgement the scanner may still be measuring, so the base keeps its running
    // state and stop() can be called again.
    EXPECT_TRUE(base->isRunning());
    EXPECT_TRUE(trace.contains("ZelBase::stop(): StopMeasure command to TX-Q8 was not successful!"));
    // The silent StopMeasure's reply is no longer expected once its grace
    // has passed.
    scanner.clearFaults();
    // Waiting twice the grace time matters: a reply within it would be taken for the one still
    // owed by the first StopMeasure and thrown away, and the second stop() would fail.
    std::this_thread::sleep_for(kGrace * 2);
    EXPECT_TRUE(base->stop());
    EXPECT_TRUE(base->stop()); // not running: nothing to do
    EXPECT_TRUE(trace.contains("ZelBase::stop(): Device is not running, nothing to do."));
}

TEST_F(ZelBaseScannerTest, ReadOnlySendsOnlyStatusAndStart)
{
    ZelBaseConfig config;
    config.readOnly = true;
    config.minX = config.minY = 0.3f;
    auto base = connect(config);
    ASSERT_TRUE(base->run(true, true));
    EXPECT_TRUE(trace.contains("Running in read-only mode, so sensor parameters must be read."));
    EXPECT_FALSE(base->cmd_setScanFrequency(12.5f));
    EXPECT_FALSE(base->cmd_setMinDist(0.3f, 0.3f));
    // Stopping would mean sending a command that read-only mode does not permit, so stop() fails
    // and the state stays running.
    EXPECT_FALSE(base->stop());
    EXPECT_TRUE(base->isRunning());
    EXPECT_TRUE(base->disconnect());
    for (std::uint16_t code : scanner.receivedCodes()) {
        EXPECT_TRUE(code == 0x0100 || code == 0x2000) << std::hex << code;
    }
    // disconnect() closed the connection without sending a stop, so the scanner goes on measuring
    // for others.
    EXPECT_TRUE(scanner.isMeasuring());
    // The fake notices the closed connection a little later, so it is given up to two seconds, in
    // steps of 10 ms.
    for (int i = 0; i < 200 && scanner.hasConnection(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(scanner.hasConnection());
    EXPECT_FALSE(base->cmd_getStatus());
    EXPECT_TRUE(trace.contains("ZelBase::cmd_getStatus: Called, but there is no connection - aborting!"));
}

TEST_F(ZelBaseScannerTest, RunReconnectsAfterDisconnect)
{
    auto base = connect();
    ASSERT_TRUE(base->run(true, false));
    EXPECT_TRUE(base->disconnect());
    // Outside read-only mode, disconnecting a running base also stops the measurement, unlike in
    // the read-only case.
    EXPECT_FALSE(scanner.isMeasuring());
    ASSERT_TRUE(base->run(true, false));
    EXPECT_TRUE(trace.contains("run() is called, but we are not connected. Calling init() now."));
    EXPECT_EQ(scanner.connectionCount(), 2);
}

TEST_F(ZelBaseScannerTest, TheStatusThreadInterleavesWithRun)
{
    ZelFaultScript slow = zelBaseFault(ZelFault::LateReply);
    // Three milliseconds are far within the reply time, so no command fails. The delay only keeps
    // each exchange open longer, making it likelier that a status poll and a command of run()
    // overlap.
    slow.delay = std::chrono::milliseconds(3);
    scanner.addFault(0x0100, slow);
    scanner.addFault(0x1000, slow);
    scanner.addFault(0x2000, slow);
    ZelBaseConfig config;
    config.minX = config.minY = 0.3f;
    {
        // The period is set before init, whose status thread sleeps the
        // period in force at its first poll.
        auto base = makeZelBase(bus, scanner.port(), config);
        base->setStatusPollPeriodMs(1);
        ASSERT_TRUE(base->init([] {}));
        scanner.clearLog();
        // Counts the status requests since clearLog(), so the one sent by init() is normally not
        // included.
        const auto statusPolls = [&] {
            int polls = 0;
            for (std::uint16_t code : scanner.receivedCodes()) {
                polls += code == 0x0100 ? 1 : 0;
            }
            return polls;
        };
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(base->run(true, true)) << round;
            EXPECT_TRUE(base->stop());
        }
        EXPECT_GT(base->getFirmwareVersion().size(), 0u);
        // The status thread polls beside the runs; on a loaded machine it may
        // get its turn only after them.
        EXPECT_TRUE(testsupport::waitFor([&] { return statusPolls() > 1; }, std::chrono::seconds(30)))
            << statusPolls();
    } // the destructor joins the status thread and the connection
    // Checked after the base is destroyed, when no poll can add to the trace any more. Its absence
    // shows that no exchange lost its reply to another running beside it.
    EXPECT_FALSE(trace.contains("Failed to receive"));
}

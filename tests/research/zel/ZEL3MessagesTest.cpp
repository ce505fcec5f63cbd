/*
 * Checks the binary bodies of the ZEL3 messages: object lists, notifications, vehicle state, noise
 * map and ego motion are read from little-endian bytes, and several are written back and compared.
 * Two builders compose object list bodies in which the announced counts are independent of what
 * really follows, so the same code produces both matching and contradictory input. Each body goes
 * through streamRead together with its data type, and the result says whether it was accepted. The
 * refusal cases also check that no objects remain in the list and that the stream ends up exactly
 * behind the body.
 */
#include "research/zel/ZEL3Messages.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/zel/UmboZelEgoMotion.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using namespace vard::research::zel;
using testsupport::ByteBuilder;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// The 58 fixed bytes of an object: field i holds 0x0100 * (i + 1) + i, the
// contour count `count`.
std::vector<std::uint8_t> zel3ObjectBytes(UINT16 count, std::size_t points)
{
    // Each field value names its own index, so a swapped or shifted field shows up at once: field
    // 3 is 0x0403, and field 12, at byte 24, is 0x0D0C. The 28 fields take 56 bytes and the count
    // two more.
    ByteBuilder b;
    for (UINT16 i = 0; i < 28; ++i) {
        b.putLE(static_cast<UINT16>(0x0100 * (i + 1) + i));
    }
    b.putLE(count);
    // Point p is (p, -p), four bytes each, so the sign and the order of x and y are both visible.
    // The number written follows `points`, not `count`; callers rely on this to announce more
    // points than they supply.
    for (std::size_t p = 0; p < points; ++p) {
        b.putLE(static_cast<INT16>(p)).putLE(static_cast<INT16>(-static_cast<int>(p)));
    }
    return b.get();
}

// Puts the 10-byte list header, an 8-byte timestamp and a 2-byte count, before the objects. The
// count is written as given and never compared with objects.size(), which lets a test announce
// five objects and supply three.
std::vector<std::uint8_t> zel3ListBytes(UINT16 count, const std::vector<std::vector<std::uint8_t>>& objects)
{
    ByteBuilder b;
    b.putLE(UINT64(0x0000000512345678ull)).putLE(count);
    for (const auto& object : objects) {
        b.bytes(object);
    }
    return b.get();
}

} // namespace

TEST(ZEL3MessagesTest, ObjectListBodies)
{
    // An empty list: 10 bytes with its timestamp.
    ZEL3ObjectList empty;
    // The timestamp travels as one little-endian 64-bit value: 78 56 34 12 gives the low half
    // 0x12345678, and 05 00 00 00 the high half 5.
    ASSERT_TRUE(testsupport::streamRead(empty, fromHex("78 56 34 12 05 00 00 00 00 00"), 0x2221));
    EXPECT_EQ(empty.getTimestamp().toUINT64(), 0x0000000512345678ull);
    EXPECT_EQ(empty.getNumObjects(), 0);
    EXPECT_EQ(empty.getSerializedSize(), 10u);
    EXPECT_EQ(toHex(testsupport::streamBody(empty)), "78 56 34 12 05 00 00 00 00 00");

    // One object with two points: field order, y extent at 24, x extent at 26.
    ZEL3ObjectList list;
    ASSERT_TRUE(testsupport::streamRead(list, zel3ListBytes(1, {zel3ObjectBytes(2, 2)}), 0x2221));
    ASSERT_EQ(list.getObjects().size(), 1u);
    const ZEL3Object& o = list.getObjects()[0];
    // The expected numbers follow from the builder's formula: 0x0100 is field 0, 0x0403 field 3,
    // 0x1312 field 18 and 0x1C1B field 27, the last one before the contour count.
    EXPECT_EQ(o.objectId, 0x0100);
    EXPECT_EQ(o.relativeTimestamp, 0x0403);
    EXPECT_EQ(o.boundingBoxSizeY, 0x0D0C);
    EXPECT_EQ(o.boundingBoxSizeX, 0x0E0D);
    EXPECT_EQ(o.objectBoxOrientation, 0x1312);
    EXPECT_EQ(o.classificationQuality, 0x1C1B);
    EXPECT_FALSE(o.pointObject);
    ASSERT_EQ(o.contourPoints.size(), 2u);
    EXPECT_EQ(o.contourPoints[1].x, 1);
    EXPECT_EQ(o.contourPoints[1].y, -1);
    // Written back in wire order, the same bytes.
    EXPECT_EQ(testsupport::streamBody(list), zel3ListBytes(1, {zel3ObjectBytes(2, 2)}));
    // Ten bytes of list header, 58 fixed bytes for the object and two contour points of four bytes
    // each, 76 in all.
    EXPECT_EQ(list.getSerializedSize(), 10u + 58u + 8u);

    // A point object: one point, flagged, written back as 0xFFFF.
    ZEL3ObjectList point;
    // A count of 0xFFFF is a marker and not a number: it stands for exactly one point. Reading
    // turns it into a count of 1 plus the flag, so writing has to restore 0xFFFF from the flag, or
    // the bytes would differ.
    ASSERT_TRUE(testsupport::streamRead(point, zel3ListBytes(1, {zel3ObjectBytes(0xFFFF, 1)}), 0x2221));
    EXPECT_TRUE(point.getObjects()[0].pointObject);
    EXPECT_EQ(point.getObjects()[0].numContourPoints, 1);
    EXPECT_EQ(point.getObjects()[0].contourPoints.size(), 1u);
    EXPECT_EQ(testsupport::streamBody(point), zel3ListBytes(1, {zel3ObjectBytes(0xFFFF, 1)}));

    // 128 contour points are read; 129 refuse the list.
    ZEL3ObjectList full;
    ASSERT_TRUE(testsupport::streamRead(full, zel3ListBytes(1, {zel3ObjectBytes(128, 128)}), 0x2221));
    EXPECT_EQ(full.getObjects()[0].contourPoints.size(), 128u);
    testsupport::TraceCapture trace;
    ZEL3ObjectList over;
    // All 129 points are really in the body, so only the limit of 128 can refuse this list, not a
    // lack of bytes.
    EXPECT_FALSE(testsupport::streamRead(over, zel3ListBytes(1, {zel3ObjectBytes(129, 129)}), 0x2221));
    EXPECT_TRUE(over.getObjects().empty());
    EXPECT_TRUE(trace.contains("Warning\tToo many contour points, Skip this Object")) << trace.text();

    // Orientation in 0.01 degree.
    ZEL3Object turned;
    turned.objectBoxOrientation = 18000;
    // 18000 hundredths are 180 degrees, hence PI; -9000 are -90 degrees. The tolerance leaves room
    // for float rounding.
    EXPECT_NEAR(turned.getObjectBoxOrientation(), PI, 1e-5);
    turned.objectBoxOrientation = -9000;
    EXPECT_NEAR(turned.getObjectBoxOrientation(), -PI / 2, 1e-5);
}

TEST(ZEL3MessagesTest, RefusedObjectListsYieldNothing)
{
    const std::vector<std::uint8_t> three = zel3ObjectBytes(0, 0);
    // Each row pairs a body with the trace its refusal must leave; nullptr marks the one row that
    // is accepted. The rows separate the limit checks from the size checks: 100 contour points are
    // within the limit of 128 but need 400 bytes where 12 follow, whereas 0xFFFE lies just below
    // the point object marker and must be taken as a plain, far too large count.
    const struct {
        std::vector<std::uint8_t> body;
        const char* trace;
    } table[] = {
        // A count above the limit, with objects behind it.
        {zel3ListBytes(200, {three, three}), "Warning\tToo many objects, skip this object list"},
        // Five objects announced, three there.
        {zel3ListBytes(5, {three, three, three}), "count of objects too large"},
        {zel3ListBytes(5, {three, three, three, three, three, three}), nullptr},
        // A contour count the body cannot hold.
        {zel3ListBytes(1, {zel3ObjectBytes(0xFFFE, 1)}), "Too many contour points"},
        {zel3ListBytes(1, {zel3ObjectBytes(100, 3)}), "count of contour points too large"},
        // Shorter than its header.
        {fromHex("78 56 34 12 05 00 00"), "body too short"},
    };
    for (const auto& row : table) {
        testsupport::TraceCapture trace;
        ZEL3ObjectList list;
        // The list starts with two objects, so that an empty list after a refusal proves the read
        // cleared it rather than never having filled it.
        list.setObjects(std::vector<ZEL3Object>(2));
        std::size_t consumed = 0;
        // The consumed count has to equal the body size on refusal too. Otherwise the next message
        // would be read from the middle of this one.
        const bool ok = testsupport::streamRead(list, row.body, 0x2221, &consumed);
        // Never more than the body is taken.
        EXPECT_EQ(consumed, row.body.size());
        if (row.trace == nullptr) {
            // Surplus bytes behind five objects are allowed.
            EXPECT_TRUE(ok);
            EXPECT_EQ(list.getObjects().size(), 5u);
            continue;
        }
        EXPECT_FALSE(ok) << row.trace;
        EXPECT_TRUE(list.getObjects().empty()) << row.trace;
        EXPECT_EQ(list.getNumObjects(), 0) << row.trace;
        EXPECT_TRUE(trace.contains(row.trace)) << trace.text();
    }

    // The body of the next message stays in the stream.
    const std::vector<std::uint8_t> body = zel3ListBytes(1, {zel3ObjectBytes(3, 1)});
    // The object announces three points and brings one, so eight bytes are missing, and exactly
    // eight foreign bytes follow. A reader that ignored the body size in the header would find
    // enough data and succeed with bytes of the next message.
    ByteBuilder stream;
    stream.bytes(body).fill(8, 0xEE);
    std::istringstream is(std::string(stream.get().begin(), stream.get().end()));
    ZEL3ObjectList list;
    list.read(is, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, 0x2221));
    EXPECT_TRUE(is.fail());
    EXPECT_TRUE(list.getObjects().empty());
    // tellg() returns -1 while the fail bit is set, so the state must be cleared before the
    // position can be checked.
    is.clear();
    EXPECT_EQ(static_cast<std::size_t>(is.tellg()), body.size());
}

TEST(ZEL3MessagesTest, NotificationRegistersAndTexts)
{
    ZEL3Notification n;
    // Sixteen bytes are eight 16-bit words. The first four are the registers that getCode returns;
    // the words 0x0A to 0x0D behind them have to survive the round trip unchanged.
    ASSERT_TRUE(testsupport::streamRead(n, fromHex("01 00 00 00 00 00 00 00 0A 00 0B 00 0C 00 0D 00"), 0x2030));
    EXPECT_EQ(n.getCode(ZEL3Notification::FPGAError), 0x0001);
    EXPECT_EQ(n.getCode(ZEL3Notification::DSPError), 0);
    EXPECT_EQ(n.getCode(ZEL3Notification::FPGAWarning), 0);
    EXPECT_EQ(n.getCode(ZEL3Notification::DSPWarning), 0);
    EXPECT_EQ(toHex(testsupport::streamBody(n)), "01 00 00 00 00 00 00 00 0A 00 0B 00 0C 00 0D 00");
    EXPECT_EQ(ZEL3Notification::getLogMsgLevel(ZEL3Notification::DSPError), TLError);
    EXPECT_EQ(ZEL3Notification::getLogMsgLevel(ZEL3Notification::FPGAWarning), TLWarning);
    ZEL3Notification shortOne;
    EXPECT_FALSE(testsupport::streamRead(shortOne, fromHex("01 00 00 00"), 0x2030));

    // Kinds 0 to 3 select the FPGA error, DSP error, FPGA warning and DSP warning texts, and each
    // code may add several sentences. Repeated sentences are not merged: 0x2001 gives "See
    // manual." twice. The match is exact, including the uneven spaces after the prefix and before
    // the code. Other kinds are printed as eight hex digits, so -1 appears as 0xFFFFFFFF.
    const struct {
        int kind;
        UINT16 code;
        const char* text;
    } table[] = {
        {0, 0x0000, "FPGA error: (code=0x0000)"},
        {0, 0x0300,
         "FPGA error:APD Over temperature, provide cooling. APD Under Temperature, provide heating. "
         "Temperature sensor defective.  (code=0x0300)"},
        {0, 0x2001, "FPGA error:See manual. See manual.  (code=0x2001)"},
        {0, 0x000C,
         "FPGA error:Scan buffer transmitted incompletely, decrease scan resolution/frequency/range; See manual. "
         "Scan buffer overflow, decrease scan resolution/frequency/range; See manual.  (code=0x000C)"},
        {1, 0x0801, "DSP error: See manual. Motor is blocked.  (code=0x0801)"},
        {1, 0x0470,
         "DSP error: Incorrect configuration data, load correct configuration values. Configuration contains "
         "incorrect parameters, load correct configuration values. Data processing timeout, decrease scan "
         "resolution or scan frequency. Severe deviation from expected scan frequency.  (code=0x0470)"},
        {2, 0x0018,
         "FPGA warning: Warning temperature\tvery high. Warning temperature very low. Temperature sensor "
         "defective.  (code=0x0018)"},
        {2, 0x0083,
         "FPGA warning: See manual. Internal communication error. Synchronization error, check synchronization- "
         "and scan frequency.  (code=0x0083)"},
        {3, 0x0800, "DSP warning: No NTP time synchronization. (code=0x0800)"},
        {3, 0x0107,
         "DSP warning: CAN interface blocked. Ethernet interface blocked. Invalid CAN message received. Invalid "
         "vehicle motion data. To avoid this warning please uncheck 'Vehicle Motion Data expected' in device "
         "configuration. (code=0x0107)"},
        {3, 0xF0F8,
         "DSP warning: See manual. Error receiving Ethernet data, check Ethernet connection/data. Invalid or "
         "forbidden command received, check command. Memory access failure, see manual. Too many segments. "
         "NTP time synchronization without PPS-signal. No time synchronization command received between two "
         "PPS-signals. No NTP time synchronization within last 3 seconds. Slight deviation from expected scan "
         "frequency.  (code=0xF0F8)"},
        {3, 0x0600,
         "DSP warning: No processing and objects due to mounting position. To avoid this warning please disable "
         "object data output in device configuration.No processing and objects due to scanfrequency. To avoid "
         "this warning please disable object data output in device configuration. (code=0x0600)"},
        {4, 0x0001, "Error: Unknown message type 0x00000004"},
        {-1, 0x0001, "Error: Unknown message type 0xFFFFFFFF"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(ZEL3Notification::getMessageString(row.kind, row.code), row.text) << row.kind << " " << row.code;
    }
}

TEST(ZEL3MessagesTest, VehicleStateNoiseMapAndEgoMotion)
{
    ByteBuilder state;
    state.putLE(UINT64(0x0000000A00000001ull)).putLE(UINT16(0)).putLE(UINT16(0x0300)).putLE(INT16(-150));
    // Neighbouring fields get different values and signs, so reading one in place of another
    // fails: crossAcceleration must be 30, the third of these three, not 10 or -20.
    state.putLE(INT16(10)).putLE(INT16(-20)).putLE(INT16(30)).putLE(INT32(-100000)).putLE(INT32(200000));
    state.putLE(INT16(31415)).putLE(UINT16(40)).putLE(INT16(0)).putLE(INT16(0)).putLE(INT16(-7));
    state.fill(8, 0);
    ASSERT_EQ(state.size(), 46u);
    ZEL3VehicleState vs;
    ASSERT_TRUE(testsupport::streamRead(vs, state.get(), 0x2805));
    EXPECT_EQ(vs.timestamp.toUINT64(), 0x0000000A00000001ull);
    EXPECT_EQ(vs.statusFlags, 0x0300);
    EXPECT_EQ(vs.velocity, -150);
    EXPECT_EQ(vs.crossAcceleration, 30);
    EXPECT_EQ(vs.xPosition, -100000);
    EXPECT_EQ(vs.yPosition, 200000);
    EXPECT_EQ(vs.courseAngle, 31415);
    EXPECT_EQ(vs.timeDifference, 40);
    EXPECT_EQ(vs.courseAngleDifference, -7);
    // With 45 of 46 bytes the state is refused. The velocity bytes, at offset 12, are present, yet
    // the member keeps 0.
    std::vector<std::uint8_t> shortState = state.get();
    shortState.pop_back();
    ZEL3VehicleState shortVs;
    EXPECT_FALSE(testsupport::streamRead(shortVs, shortState, 0x2805));
    EXPECT_EQ(shortVs.velocity, 0);

    // Ten header bytes and two items of eight bytes make 26. E8 03 is 1000, D0 07 is 2000, and F0
    // FF is the signed angle -16.
    ZEL3NoiseMap map;
    ASSERT_TRUE(testsupport::streamRead(
        map, fromHex("07 00 E8 03 D0 07 00 00 02 00 F0 FF 01 00 02 00 03 04 10 00 05 00 06 00 07 08"), 0x2250));
    EXPECT_EQ(map.scanNumber, 7);
    EXPECT_EQ(map.thresholdDefault, 1000);
    EXPECT_EQ(map.thresholdNearRange, 2000);
    ASSERT_EQ(map.items.size(), 2u);
    EXPECT_EQ(map.items[0].horizontalAngle, -16);
    EXPECT_EQ(map.items[1].noiseFloorLayerB, 8);
    EXPECT_EQ(map.getSerializedSize(), 26u);
    // An item count beyond the body.
    ZEL3NoiseMap over;
    // The count claims 65535 items of eight bytes, but only four bytes follow. The read must fail
    // without leaving any item.
    EXPECT_FALSE(testsupport::streamRead(over, fromHex("07 00 E8 03 D0 07 00 00 FF FF F0 FF 01 00"), 0x2250));
    EXPECT_TRUE(over.items.empty());

    UmboZelEgoMotion ego;
    EXPECT_EQ(ego.getDataType(), static_cast<DataType>(0x2850));
    // A new message already carries version 1, followed by four zero values of 16 bits each.
    EXPECT_EQ(toHex(testsupport::streamBody(ego)), "01 00 00 00 00 00 00 00 00 00");
    ego.setVelocity(-2);
    ego.setCrossAcceleration(3);
    ego.setSteeringWheelAngle(-4);
    ego.setYawRate(0x1234);
    // Behind the version come velocity, cross acceleration, steering wheel angle and yaw rate, in
    // that order and in two's complement: -2 becomes FE FF and -4 becomes FC FF.
    EXPECT_EQ(toHex(testsupport::streamBody(ego)), "01 00 FE FF 03 00 FC FF 34 12");
    // Only ever sent: a body handed to it changes nothing.
    EXPECT_TRUE(testsupport::streamRead(ego, fromHex("02 00 05 00 05 00 05 00 05 00"), 0x2850));
    EXPECT_EQ(ego.getVersion(), 1);
    EXPECT_EQ(ego.getVelocity(), -2);
}

/*
 * Checks the cloud template against a fake scan type, following points and attributes from a scan
 * into the cloud, from there into big-endian bytes and back, and out into another scan. The tests
 * rest on one body layout: a 32-byte head with the duration and two counts, then the scanner
 * records, then 23 bytes per point. threePointScan supplies the input of the conversion and
 * round-trip tests, while cloudHead builds heads whose counts can disagree with the bytes behind
 * them. The last two tests pin down refusals: durations the head cannot carry and counts that
 * cannot be met.
 */
#include "research/data/PointXYZCloud.hpp"

#include "support/FakeCloudScan.hpp"
#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::ByteBuilder;
using testsupport::FakeCloudScan;
using testsupport::FakeScannerInfo;
using testsupport::FakeScanPoint;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using Cloud = BasicPointXYZCloud<FakeCloudScan>;

const ptime kStart = testsupport::at(2022, 2, 3, 4, 5, 6, 123456);

// The device clock and the UTC time both advance by 40 ms from start to end, so either pair gives
// the same duration. Point i lies at (i, i + 0.5, -1) with segment 10 + i, flags 0x100 + i and
// channel i, so a point stored at the wrong index is noticed: point 2 must have segment 12.
FakeCloudScan threePointScan()
{
    FakeCloudScan scan;
    auto& a = scan.attributes();
    a.setStartTimestamp(DeviceSpecificTime(boost::posix_time::milliseconds(1000), kStart));
    a.setEndTimestamp(DeviceSpecificTime(boost::posix_time::milliseconds(1040),
                                         kStart + boost::posix_time::milliseconds(40)));
    a.setSyncTimestamp(kStart - boost::posix_time::seconds(1));
    a.setFlags(0x800);
    a.setScanNumber(321);
    a.deviceId = 7;
    FakeScannerInfo info;
    info.deviceId = 7;
    info.scanNumber = 321;
    info.name = "front";
    a.getScannerInfos().push_back(info);
    for (int i = 0; i < 3; ++i) {
        FakeScanPoint p(static_cast<float>(i), static_cast<float>(i) + 0.5f, -1.0f, static_cast<UINT16>(10 + i));
        p.echoWidth = 0.25f * float(i);
        p.flags = UINT16(0x100 + i);
        p.deviceId = 7;
        p.channel = UINT8(i);
        p.subchannel = 1;
        scan.addPoint(p);
    }
    return scan;
}

TEST(PointXYZCloudTest, FromScanSizeAndDurationField)
{
    Cloud cloud;
    cloud.fromScan(threePointScan());
    ASSERT_EQ(cloud.getPoints().size(), 3u);
    // One byte of device id, two of scan number and one of name length make the 4, and the five
    // letters follow. With the head and 3 x 23 = 69 bytes of points the body has 110 bytes.
    const UINT32 r = 4 + 5; // the record of the "front" scanner
    EXPECT_EQ(cloud.getSerializedSize(), 32u + r + 69u);
    const auto body = streamBody(cloud);
    ASSERT_EQ(body.size(), 32u + r + 69u);
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.begin() + 8, body.begin() + 12)), "00 00 9C 40"); // 40000 us
    // The end of the head: flags 0x00000800, scan number 0x0141 = 321, one scanner record and
    // three points.
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.begin() + 20, body.begin() + 32)),
              "00 00 08 00 01 41 00 01 00 00 00 03");
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.begin() + 32, body.begin() + 41)), "07 01 41 05 66 72 6F 6E 74");

    // Points beyond the scan's size are removed.
    FakeCloudScan smaller = threePointScan();
    smaller.resize(1, FakeScanPoint());
    cloud.fromScan(smaller);
    EXPECT_EQ(cloud.getPoints().size(), 1u);
}

TEST(PointXYZCloudTest, EmptyCloud)
{
    Cloud cloud;
    cloud.getAttributes().setStartTimestamp(DeviceSpecificTime(boost::posix_time::seconds(1), kStart));
    // The UTC times lie 1 us apart, the shortest span that write accepts, as an end equal to the
    // start is refused further down.
    cloud.getAttributes().setEndTimestamp(
        DeviceSpecificTime(boost::posix_time::seconds(2), kStart + boost::posix_time::microseconds(1)));
    EXPECT_EQ(cloud.getSerializedSize(), 32u);
    const auto body = streamBody(cloud);
    ASSERT_EQ(body.size(), 32u);
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.begin() + 26, body.end())), "00 00 00 00 00 00");
}

TEST(PointXYZCloudTest, ToScanAfterFromScan)
{
    const FakeCloudScan source = threePointScan();
    Cloud cloud;
    cloud.fromScan(source);

    FakeCloudScan target;
    // The target starts with one point of its own, so toScan has to overwrite it and add two more.
    // A field that a cloud point lacks keeps what the scan point had.
    FakeScanPoint existing(9.0f, 9.0f, 9.0f);
    existing.measurementQuality = 42;
    target.addPoint(existing);
    cloud.toScan(target, true);
    ASSERT_EQ(target.size(), 3u);
    EXPECT_EQ(target.getAttributes().getScanNumber(), 321);
    EXPECT_EQ(target.getAttributes().getFlags(), 0x800u);
    EXPECT_EQ(target.getAttributes().deviceId, 7);
    EXPECT_EQ(target.getAttributes().getStartTimestamp(), source.getAttributes().getStartTimestamp());
    EXPECT_EQ(target.getAttributes().getScannerInfos(), source.getAttributes().getScannerInfos());
    for (UINT32 i = 0; i < 3; ++i) {
        const FakeScanPoint& a = source[i];
        const FakeScanPoint& b = target[i];
        EXPECT_EQ(b.x, a.x);
        EXPECT_EQ(b.y, a.y);
        EXPECT_EQ(b.z, a.z);
        EXPECT_EQ(b.echoWidth, a.echoWidth);
        EXPECT_EQ(b.flags, a.flags);
        EXPECT_EQ(b.deviceId, a.deviceId);
        EXPECT_EQ(b.channel, a.channel);
        EXPECT_EQ(b.subchannel, a.subchannel);
        EXPECT_EQ(b.segmentId, a.segmentId);
        EXPECT_TRUE(b.polarValid);
    }
    EXPECT_EQ(target[0].measurementQuality, 42); // not carried by a cloud point
}

TEST(PointXYZCloudTest, WriteAndReadBack)
{
    Cloud cloud;
    cloud.fromScan(threePointScan());
    // Differs from the default of 0.5, so the check after reading can tell that the angle did not
    // travel in the body.
    cloud.getAttributes().startAngle = 2.0f;
    const auto body = streamBody(cloud);

    Cloud back;
    std::size_t consumed = 0;
    ASSERT_TRUE(streamRead(back, body, DataTypePointXYZCloud, &consumed));
    EXPECT_EQ(consumed, body.size());
    const auto& a = back.getAttributes();
    EXPECT_EQ(a.getStartTimestamp().getEquivalentUTC(), kStart);
    EXPECT_EQ(a.getEndTimestamp().getEquivalentUTC(), kStart + boost::posix_time::milliseconds(40));
    // The device times of 1000 ms and 1040 ms are not in the body, so they come back unset.
    EXPECT_TRUE(a.getStartTimestamp().deviceSpecificTime().is_not_a_date_time());
    EXPECT_TRUE(a.getEndTimestamp().deviceSpecificTime().is_not_a_date_time());
    EXPECT_EQ(a.getSyncTimestamp(), kStart - boost::posix_time::seconds(1));
    EXPECT_EQ(a.getScanNumber(), 321);
    EXPECT_EQ(a.getFlags(), 0x800u);
    EXPECT_FLOAT_EQ(a.startAngle, 0.5f); // not in the layout: the fresh cloud's value stays
    ASSERT_EQ(a.getScannerInfos().size(), 1u);
    EXPECT_EQ(a.getScannerInfos()[0].name, "front");
    EXPECT_EQ(a.getScannerInfos()[0].lastDataType, 0x2209);
    ASSERT_EQ(back.getPoints().size(), 3u);
    EXPECT_EQ(back.getPoints()[2].getSegmentId(), 12);
    EXPECT_EQ(back.getPoints()[1].getFlags(), 0x101);
    // The copy has no device times and still writes the same bytes, so the duration comes from the
    // UTC times.
    EXPECT_EQ(streamBody(back), body);
}

TEST(PointXYZCloudTest, WriteNeedsAValidDuration)
{
    struct Case
    {
        const char* what;
        ptime start;
        ptime end;
    };
    // The span from start to end must lie between 1 and 2^32 - 1 us to fit the u32 in the head.
    // The last case is 4294967296 us, one more than fits.
    const Case cases[] = {
        {"no time stamps", ptime(), ptime()},
        {"no end", kStart, ptime()},
        {"end equal to start", kStart, kStart},
        {"end before start", kStart, kStart - boost::posix_time::microseconds(1)},
        {"2^32 us", kStart, kStart + boost::posix_time::microseconds(INT64(1) << 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cloud cloud;
        cloud.addPoint(PointXYZIf());
        cloud.getAttributes().setStartTimestamp(DeviceSpecificTime(time_duration(), c.start));
        cloud.getAttributes().setEndTimestamp(DeviceSpecificTime(time_duration(), c.end));
        TraceCapture trace;
        std::ostringstream os;
        EXPECT_THROW(cloud.write(os), exception::OutOfBoundsException);
        EXPECT_EQ(os.str().size(), 0u);
        // One point makes 32 + 23 = 55 bytes. The unmoved pointer and the 0xAA still in front show
        // that the duration is checked before the first byte is stored.
        std::vector<UINT8> buffer(cloud.getSerializedSize(), 0xAA);
        UINT8* p = buffer.data();
        EXPECT_THROW(cloud.write(p), exception::OutOfBoundsException);
        EXPECT_EQ(p, buffer.data());
        EXPECT_EQ(buffer[0], 0xAA);
    }
    // The largest duration that fits.
    Cloud longest;
    longest.getAttributes().setStartTimestamp(DeviceSpecificTime(time_duration(), kStart));
    longest.getAttributes().setEndTimestamp(
        DeviceSpecificTime(time_duration(), kStart + boost::posix_time::microseconds(0xFFFFFFFF)));
    EXPECT_EQ(streamBody(longest).size(), 32u);
}

// Builds a 32-byte head with a valid duration of 1000 us at offset 8, so that a refusal is due to
// the counts. The scan number is 5, and the caller appends whatever is to follow the head.
ByteBuilder cloudHead(UINT16 infos, UINT32 points)
{
    ByteBuilder b;
    b.put<UINT32>(0).put<UINT32>(0).put<UINT32>(1000).put<UINT32>(0).put<UINT32>(0).put<UINT32>(0);
    b.put<UINT16>(5).put<UINT16>(infos).put<UINT32>(points);
    return b;
}

TEST(PointXYZCloudTest, CountsTheBodyCannotHoldAreRefused)
{
    // 300 records: more than the attribute block holds.
    const auto tooManyInfos = cloudHead(300, 0).fill(300 * 4, 0).get();
    // A record with an empty name takes 4 bytes, so the 1200 zero bytes do hold 300 of them. What
    // fails is the limit of the attributes, hence length_error instead of FormatException.
    Cloud cloud;
    const UINT8* p = tooManyInfos.data();
    EXPECT_THROW(cloud.read(p, UmboDataHeader(0, UINT32(tooManyInfos.size()), 0, DataTypePointXYZCloud)),
                 std::length_error);
    EXPECT_FALSE(streamRead(cloud, tooManyInfos, DataTypePointXYZCloud));

    const auto manyPoints = cloudHead(0, 0xFFFFFFFF).fill(23, 0).get();
    p = manyPoints.data();
    // The 23 bytes behind the head are enough for one point, not for 4294967295.
    EXPECT_THROW(cloud.read(p, UmboDataHeader(0, UINT32(manyPoints.size()), 0, DataTypePointXYZCloud)),
                 exception::FormatException);

    const auto manyInfos = cloudHead(200, 0).fill(10, 0).get();
    p = manyInfos.data();
    // 200 records need at least 800 bytes, and 10 are left.
    EXPECT_THROW(cloud.read(p, UmboDataHeader(0, UINT32(manyInfos.size()), 0, DataTypePointXYZCloud)),
                 exception::FormatException);
    // The same cloud went through the refused reads above and has kept neither points nor scanner
    // records from them.
    EXPECT_TRUE(cloud.getPoints().empty());
    EXPECT_TRUE(cloud.getAttributes().getScannerInfos().empty());
}

} // namespace

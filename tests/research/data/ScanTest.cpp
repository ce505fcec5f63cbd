/*
 * Exercises the Scan class: its seven serialized forms, refusals on writing, rejection of damaged
 * input, scanner info records, timestamps, copying, polar views and reading from several threads.
 * Tests typically build a scan with makeScan or makeRoundScan, serialize it with streamBody under
 * the version set at that moment, read the bytes back with streamRead under a data type, and
 * compare bytes, fields or trace text. The write version and the previous regular scan duration
 * are process-wide, so the fixture resets both around each test, and a test must choose its
 * version before it serializes. The literal bytes in kForms pin down the layouts, and later tests
 * patch bodies at offsets that follow from them.
 */
#include "research/device/Laserscanner.hpp"
#include "research/data/Scan.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/data/PointXYZCloud.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/PeakMemory.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <bit>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::ByteBuilder;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace pt = boost::posix_time;

const ptime kStart(boost::gregorian::date(2020, 1, 1)); // NTP E1B65F80 00000000

// Sets the serialization version without its Note line on standard error.
void useVersion(UINT32 version)
{
    // Declared before the call so that it is already listening when setVersion reports the change;
    // it ends with this function.
    TraceCapture quiet;
    Scan::setVersion(version);
}

// Restores the process-wide values the tests change.
class ScanTest : public ::testing::Test
{
protected:
    // Reading a scan with an irregular duration falls back on the previous regular one, so a value
    // left by another test would change the result. The irregular-duration test relies on starting
    // from 0 ms.
    void SetUp() override
    {
        useVersion(Scan::kDefaultVersion);
        Scan::resetPreviousRegularScanDuration();
    }
    // GoogleTest runs this after a failed assertion too, so a version chosen by a test that stops
    // early does not reach the next one.
    void TearDown() override
    {
        useVersion(Scan::kDefaultVersion);
        Scan::resetPreviousRegularScanDuration();
    }
};

// The angles 1 and -1 rad and the status 0x10 appear again in the golden headers of the two oldest
// forms, the angles as 2710 and D8F0 or as 3F800000 and BF800000. A change here must be carried
// over to those bytes.
ScannerInfo makeInfo(UINT8 deviceId, UINT8 type)
{
    ScannerInfo info;
    info.setDeviceID(deviceId);
    info.setScannerType(type);
    info.setScannerStatus(0x10);
    info.setStartAngle(1.0f);
    info.setEndAngle(-1.0f);
    return info;
}

ScannerInfoVector infos(std::initializer_list<ScannerInfo> list)
{
    ScannerInfoVector v;
    for (const ScannerInfo& i : list) {
        v.push_back(i);
    }
    return v;
}

// Scan #17 of device 2 (a ZEL3), 80 ms long, with two points; device times
// 1000 us and 81000 us.
Scan makeScan(bool withDeviceTimes = true, bool withSync = true)
{
    Scan scan;
    scan.setScannerInfos(infos({makeInfo(2, Laserscanner::TypeUmboZEL3)}));
    const ptime end = kStart + pt::milliseconds(80);
    if (withDeviceTimes) {
        // The device clock advances by the same 80 ms as the host clock. Only the two oldest forms
        // carry it, as 000003E8 (1000 us) and 00013C68 (81000 us). Tests of later forms pass false
        // to get a scan that equals what they read back.
        scan.setStartTimestamp(DeviceSpecificTime(pt::microseconds(1000), kStart));
        scan.setEndTimestamp(DeviceSpecificTime(pt::microseconds(81000), end));
    } else {
        scan.setStartTimestamp(kStart);
        scan.setEndTimestamp(end);
    }
    if (withSync) {
        scan.setSyncTimestamp(kStart + pt::seconds(1));
    }
    scan.setFlags(0x21);
    scan.setScanNumber(17);

    ScanPoint& a = scan.addNewPoint();
    a.setCartesian(1.5f, -2.0f, 0.25f, true);
    a.setEchoWidth(0.5f);
    a.setDeviceID(2);
    a.setChannel(1);
    a.setMeasurementQuality(7);
    // This value tells the point layouts apart: the two oldest split it into 1 ms and 234 us,
    // bytes 01 and 00EA, while the others store one 32-bit count, 000004D2.
    a.setTimeOffset(pt::microseconds(1234));
    a.setFlags(0x0020);
    a.setSegmentId(5);
    // Echo width, quality, flags and segment stay unset on this point, which pins their defaults
    // in the golden bytes: zeros for the first three, FFFF for the segment.
    ScanPoint& b = scan.addNewPoint();
    b.setCartesian(10.0f, 20.0f, -1.0f, true);
    b.setDeviceID(2);
    b.setChannel(3);
    b.setSubchannel(1);
    b.setTimeOffset(pt::milliseconds(300)); // stored as 255 ms 999 us
    return scan;
}

// Lets the record write itself in the layout of the given data type, so goldens built from it
// check where a record sits in the body, not the bytes inside the record. The optional size prefix
// does not count its own four bytes: for 0x2209 with an empty text it says 166 in a buffer of 170.
Bytes recordBytes(const ScannerInfo& info, UINT16 type, bool sizePrefix)
{
    Bytes out(info.getSerializedSize(type) + (sizePrefix ? 4 : 0));
    UINT8* p = out.data();
    if (sizePrefix) {
        // memwrite moves p past the prefix, so the record starts at byte 4.
        memwrite<UINT32>(p, static_cast<UINT32>(info.getSerializedSize(type)));
    }
    info.write(p, type);
    return out;
}

Bytes cat(const Bytes& a, const Bytes& b, const Bytes& c = {})
{
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

// The scan-level bytes of each form; the scanner info record between header
// and points is in the layout of the form.
struct FormCase
{
    UINT32 version;
    UINT16 type;
    const char* header;
    const char* points;
};

// One point takes 28 bytes: x, y, z and echo width as floats, then device, channel, subchannel and
// quality as single bytes, a 32-bit time offset in microseconds, flags and segment. 0003E7FF is
// 255999, the limit to which the 300 ms of the second point were cut.
const char* const kPointsV3 =
    "3FC00000 C0000000 3E800000 3F000000 02 01 00 07 000004D2 0020 0005"
    "41200000 41A00000 BF800000 00000000 02 03 01 00 0003E7FF 0000 FFFF";

// 147AE148 is the NTP fraction for 80 ms, 0.08 x 2^32 or about 343597384. Versions 1 and 2 store
// the end time; from version 3 on the duration takes its place, 00013880 or 80000 us. Version 5
// adds the sync time, version 6 widens the point count from 0002 to 00000002, and version 7 puts a
// size before the record. Keep the rows in version order: damagedBodies takes version 7 from index
// 6, and the seed writer uses the index as its form byte.
const FormCase kForms[] = {
    {1, 0x2200,
     "00000001 000003E8 E1B65F80 00000000 00013C68 E1B65F80 147AE148 2710 D8F0 00000010 00000021 00000011 0002 02 06",
     "0096 FF38 0019 0032 02 01 00 01 00EA 0020"
     "03E8 07D0 FF9C 0000 02 03 01 FF 03E7 0000"},
    {2, 0x2203,
     "000003E8 E1B65F80 00000000 00013C68 E1B65F80 147AE148 3F800000 BF800000 00000010 00000021 00000011 0002 02 06",
     "3FC00000 C0000000 3E800000 3F000000 02 01 00 01 00EA 0020 0005"
     "41200000 41A00000 BF800000 00000000 02 03 01 FF 03E7 0000 FFFF"},
    {3, 0x2204, "E1B65F80 00000000 00013880 00000021 0011 0002 01 00 0000", kPointsV3},
    {4, 0x2205, "E1B65F80 00000000 00013880 00000021 0011 0002 01 00 0000", kPointsV3},
    {5, 0x2207, "E1B65F80 00000000 00013880 E1B65F81 00000000 00000021 0011 0002 01 00 0000", kPointsV3},
    {6, 0x2208, "E1B65F80 00000000 00013880 E1B65F81 00000000 00000021 0011 00000002 01 00 0000", kPointsV3},
    {7, 0x2209, "E1B65F80 00000000 00013880 E1B65F81 00000000 00000021 0011 00000002 01 00 0000", kPointsV3},
};

// Versions 1 and 2 keep device, type, status and angles in the header itself and have no record.
// Only version 7 puts the size in front of it.
Bytes goldenBody(const FormCase& c, const Scan& scan)
{
    const Bytes record = c.version >= 3 ? recordBytes(scan.getScannerInfos().front(), c.type, c.version == 7) : Bytes();
    return cat(fromHex(c.header), record, fromHex(c.points));
}

TEST_F(ScanTest, EachFormIsWrittenAsItsGoldenBytesAndReadBack)
{
    for (const FormCase& c : kForms) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        useVersion(c.version);
        const Scan scan = makeScan();
        const Bytes golden = goldenBody(c, scan);

        EXPECT_EQ(scan.getDataType(), c.type);
        EXPECT_EQ(scan.getSerializedSize(), golden.size());
        EXPECT_EQ(toHex(streamBody(scan)), toHex(golden));

        TraceCapture trace;
        Scan read;
        std::size_t consumed = 0;
        ASSERT_TRUE(streamRead(read, golden, c.type, &consumed));
        EXPECT_EQ(consumed, golden.size());
        // An intact body must be read without any trace, so a mere warning fails here too.
        EXPECT_EQ(trace.text(), "");
        // Read and written again under the same version: the same bytes.
        EXPECT_EQ(toHex(streamBody(read)), toHex(golden));

        if (c.version == 1) {
            // Compressed metres and radians: centimetres and 0.0001 rad.
            ASSERT_EQ(read.size(), 2u);
            EXPECT_NEAR(read[0].getX(), 1.5f, 1e-6);
            EXPECT_NEAR(read[1].getZ(), -1.0f, 1e-6);
            EXPECT_NEAR(read.getStartScanAngle(), 1.0f, 1e-6);
            EXPECT_EQ(read.getScannerInfos().size(), 1u);
            EXPECT_EQ(read.getStartTimestamp(), scan.getStartTimestamp());
            // The checks below compare exactly, which this form does not allow: it rounds
            // coordinates to centimetres and has no room for a point's segment or quality.
            continue;
        }
        // The forms from 0x2204 on carry host times only, those from 0x2207
        // on the sync time.
        const Scan expected = makeScan(c.version < 3, c.version >= 5);
        // The expected scan is makeScan(true, false) for version 2, makeScan(false, false) for 3
        // and 4, and makeScan(false, true) from 5 on.
        EXPECT_TRUE(read == expected) << read.getInfo();
        EXPECT_EQ(read.getMidTimestamp(), kStart + pt::milliseconds(40));
        EXPECT_EQ(read[1].getTimeOffsetTotalMicroseconds(), 255999u);
        // Points of the two oldest forms have no quality byte, so there is nothing to read back
        // below version 3.
        if (c.version >= 3) {
            EXPECT_EQ(read[0].getMeasurementQuality(), 7);
        }
        EXPECT_TRUE(read[0].isPolarValid());
        // No form stores the distance; it is worked out from the coordinates: sqrt(2.25 + 4 +
        // 0.0625) is about 2.51.
        EXPECT_FLOAT_EQ(read[0].getDist(), std::sqrt(1.5f * 1.5f + 4.0f + 0.0625f));
    }
}

// The size a scan announces and the bytes it really writes must both match fixed header bytes plus
// bytes per point, because the announced size goes into headers that readers rely on. With three
// points, version 1 gives 48 + 3 x 16 = 96 and version 7 gives 34 + 4 + 166 + 3 x 28 = 288.
TEST_F(ScanTest, FormSizesFollowTheSizeTable)
{
    Scan scan = makeScan();
    scan.addNewPoint();
    const std::size_t n = scan.size();
    const ScannerInfo& info = scan.getScannerInfos().front();
    const std::size_t expected[] = {48 + 16 * n,
                                    48 + 26 * n,
                                    24 + info.getSerializedSize(0x2204) + 28 * n,
                                    24 + info.getSerializedSize(0x2205) + 28 * n,
                                    32 + info.getSerializedSize(0x2207) + 28 * n,
                                    34 + info.getSerializedSize(0x2208) + 28 * n,
                                    34 + 4 + info.getSerializedSize(0x2209) + 28 * n};
    for (UINT32 v = 1; v <= 7; ++v) {
        useVersion(v);
        EXPECT_EQ(scan.getSerializedSize(), expected[v - 1]) << v;
        EXPECT_EQ(streamBody(scan).size(), expected[v - 1]) << v;
    }
    // The table above asks the record for its own size and would follow a change there, so this
    // line ties the record to 166 bytes.
    EXPECT_EQ(expected[6], 34 + 4 + 166 + 28 * n);
}

// Compares the points inside a scan body with ScanPoint::write called for one point after another.
// The extra points hold edge values: NaN coordinates, full flags, the longest time offset,
// negative zero, a float near the maximum, and three different ID bytes that would reveal a swap.
TEST_F(ScanTest, PointsGoOutAsThePointWritesThem)
{
    Scan scan = makeScan(false);
    ScanPoint& odd = scan.addNewPoint(); // NaN coordinates, no segment
    odd.setFlags(0xFFFF);
    odd.setMeasurementQuality(0xFF);
    odd.setTimeOffset(pt::microseconds(255999));
    ScanPoint& far = scan.addNewPoint();
    far.setCartesian(-1e6f, 3.4e38f, -0.0f, false);
    far.setDeviceID(0xFF);
    far.setChannel(0xFE);
    far.setSubchannel(0xFD);
    far.setSegmentId(0x1234);
    const Bytes body = streamBody(scan);
    Bytes expected(scan.size() * 28);
    UINT8* p = expected.data();
    for (const ScanPoint& point : scan) {
        point.write(p, ScanPoint::kVersionCurrent);
    }
    // Only the tail of the body is compared, 4 x 28 = 112 bytes; header and record lie in front of
    // it.
    EXPECT_EQ(toHex(Bytes(body.end() - static_cast<std::ptrdiff_t>(expected.size()), body.end())), toHex(expected));
}

TEST_F(ScanTest, ObsoleteFormIsWrittenAgainInTheCurrentForm)
{
    useVersion(3);
    const Scan original = makeScan(false, false);
    const Bytes v3 = streamBody(original);
    useVersion(7);

    Scan read;
    ASSERT_TRUE(streamRead(read, v3, 0x2204));
    // A scan does not remember the form it was read from; type and layout follow the version set
    // now. The old body had no sync time, so that field goes out as eight FF bytes.
    EXPECT_EQ(read.getDataType(), 0x2209u);
    const Bytes v7 = streamBody(read);
    const Bytes expected =
        cat(fromHex("E1B65F80 00000000 00013880 FFFFFFFF FFFFFFFF 00000021 0011 00000002 01 00 0000"),
            recordBytes(original.getScannerInfos().front(), 0x2209, true), fromHex(kPointsV3));
    EXPECT_EQ(toHex(v7), toHex(expected));
    // The record in the 0x2209 layout, after its size.
    EXPECT_EQ(toHex(Bytes(v7.begin() + 34, v7.begin() + 38)), "00 00 00 A6");
}

TEST_F(ScanTest, ReadingTheOldestFormsBuildsTheRecordFromTheOldFields)
{
    // 0x2203: scan device 7 of type 6, angles 0.5 and -0.5, status 3; both
    // points measured by device 3.
    const Bytes body = fromHex(
        "FFFFFFFF E1B65F80 00000000 FFFFFFFF E1B65F80 147AE148 3F000000 BF000000 00000003 00000000 00000009 0002 07 06"
        "3F800000 00000000 00000000 00000000 03 00 00 00 0000 0000 0001"
        "40000000 00000000 00000000 00000000 03 01 00 00 0000 0000 0001");
    TraceCapture trace;
    Scan scan;
    ASSERT_TRUE(streamRead(scan, body, 0x2203));
    ASSERT_EQ(scan.getScannerInfos().size(), 1u);
    const ScannerInfo& info = scan.getScannerInfos().front();
    // The record takes its device from the points, here 3, while the scan itself still answers
    // with device 7 from the header.
    EXPECT_EQ(info.getDeviceID(), 3);
    EXPECT_EQ(info.getScannerType(), 6);
    EXPECT_EQ(info.getScannerStatus(), 3u);
    EXPECT_FLOAT_EQ(info.getStartAngle(), 0.5f);
    EXPECT_FLOAT_EQ(info.getEndAngle(), -0.5f);
    EXPECT_EQ(scan.getDeviceID(), 7);
    EXPECT_EQ(scan.getScanNumber(), 9);
    EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), kStart + pt::milliseconds(80));
    // FFFFFFFF in a device time field means that this time is not set; the host time beside it is
    // still read.
    EXPECT_TRUE(scan.getStartTimestamp().deviceSpecificTime().is_not_a_date_time());
    EXPECT_EQ(trace.text(), "");

    // Angles out of the setters' range are taken as they are.
    Bytes wide = body;
    const Bytes big = fromHex("41200000"); // 10 rad
    // The start angle lies behind two device times and two host times: 4 + 8 + 4 + 8 = 24 bytes.
    std::copy(big.begin(), big.end(), wide.begin() + 24);
    ASSERT_TRUE(streamRead(scan, wide, 0x2203));
    EXPECT_FLOAT_EQ(scan.getScannerInfos().front().getStartAngle(), 10.0f);
}

// Writing accepts a scan without records and puts 00 in the record count byte behind the point
// count. Reading such a body succeeds with a warning and adds one default record, so a record is
// there afterwards, but its device ID is 0 and its start angle is NaN.
TEST_F(ScanTest, CurrentFormWithoutRecordsGetsADefaultRecord)
{
    useVersion(3);
    Scan scan = makeScan(false);
    scan.getScannerInfos().clear();
    const Bytes body = streamBody(scan);
    EXPECT_EQ(toHex(Bytes(body.begin(), body.begin() + 24)),
              toHex(fromHex("E1B65F80 00000000 00013880 00000021 0011 0002 00 00 0000")));

    TraceCapture trace;
    Scan read;
    ASSERT_TRUE(streamRead(read, body, 0x2204));
    EXPECT_EQ(trace.text(), "Warning\tReceived Scan in Scan::read which did not have any ScannerInfo set! Adding an "
                            "empty ScannerInfo object.\n");
    ASSERT_EQ(read.getScannerInfos().size(), 1u);
    EXPECT_EQ(read.getDeviceID(), 0);
    EXPECT_TRUE(std::isnan(read.getStartScanAngle()));
}

// A 0x2207 body of scan #5 without records or points, with the duration given.
Bytes v5Body(UINT32 durationUs)
{
    // The 01 behind the point count announces the one record appended here, so the reader has no
    // cause to warn about a missing record and the trace holds only the duration message.
    return ByteBuilder()
        .bytes(fromHex("E1B65F80 00000000"))
        .put<UINT32>(durationUs)
        .bytes(fromHex("E1B65F80 00000000 00000000 0005 0000 01 00 0000"))
        .bytes(recordBytes(makeInfo(1, 6), 0x2207, false))
        .get();
}

// A duration above 20 s is reported and replaced by the last regular one, which is shared by the
// whole process. Reading 25 s, 20 s and 25 s in this order therefore yields 0, 20 and 20 s;
// changing the order changes the expected values.
TEST_F(ScanTest, IrregularDurationIsReplacedByThePreviousRegularOne)
{
    TraceCapture trace;
    Scan scan;
    ASSERT_TRUE(streamRead(scan, v5Body(25'000'000), 0x2207));
    EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), kStart); // nothing regular read before
    EXPECT_EQ(trace.text(), "Warning\tIrregular scan end time offset (i.e. scan duration) while reading scan #5: "
                            "25000 ms. Ignoring this value and instead using the previous value: 0 ms.\n");

    trace.clear();
    ASSERT_TRUE(streamRead(scan, v5Body(20'000'000), 0x2207)); // regular: at most 20 s
    EXPECT_EQ(trace.text(), "");
    EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), kStart + pt::seconds(20));

    ASSERT_TRUE(streamRead(scan, v5Body(25'000'000), 0x2207));
    EXPECT_EQ(scan.getEndTimestamp().getEquivalentUTC(), kStart + pt::seconds(20));
    EXPECT_TRUE(trace.contains("using the previous value: 20000 ms."));

    // A damaged body does not become the previous regular duration.
    Bytes damaged = v5Body(80'000);
    // The 80 ms at the front of the body stay intact, and the missing byte belongs to the record
    // behind them. The shared duration may only change once the rest of the body has proved
    // readable.
    damaged.pop_back();
    EXPECT_FALSE(streamRead(scan, damaged, 0x2207));
    EXPECT_EQ(Scan::getPreviousRegularScanDuration(), pt::seconds(20));
}

TEST_F(ScanTest, ReadingAnotherDataTypeFailsAndLeavesTheScanEmpty)
{
    const Scan original = makeScan();
    const Bytes body = streamBody(original);
    for (UINT16 type : {0x2201, 0x2202, 0x2206, 0x220A, 0x2227}) {
        TraceCapture trace;
        // The target already holds points and a record, so the empty result below shows that a
        // failed read drops the old content instead of leaving it in place.
        Scan scan = makeScan();
        // Starts at 99 so that the 0 expected below cannot be a leftover initial value.
        std::size_t consumed = 99;
        EXPECT_FALSE(streamRead(scan, body, type, &consumed));
        EXPECT_EQ(consumed, 0u);
        EXPECT_EQ(trace.text(), "Error\tInvalid scan data type #" + hex(type, 4, true) + "\n");
        EXPECT_EQ(scan.size(), 0u);
        EXPECT_TRUE(scan.getScannerInfos().empty());
        EXPECT_FALSE(Scan::isCompatibleDataType(static_cast<DataType>(type)));
    }
    for (UINT16 type : {0x2200, 0x2203, 0x2204, 0x2205, 0x2207, 0x2208, 0x2209}) {
        EXPECT_TRUE(Scan::isCompatibleDataType(static_cast<DataType>(type)));
        EXPECT_TRUE(Scan::getDataTypeFilter().isPassing(static_cast<DataType>(type)));
    }
    EXPECT_FALSE(Scan::getDataTypeFilter().isPassing(DataTypeScanPointsZEL3));
}

// 0 and 8 lie just outside the range 1 to 7 and leave the current version in place. Setting 7
// while 7 is active gives no Note, so only the change to 1 is traced.
TEST_F(ScanTest, SetVersionRefusesUnknownVersions)
{
    TraceCapture trace;
    Scan::setVersion(8);
    Scan::setVersion(0);
    EXPECT_EQ(Scan::getVersion(), 7u);
    Scan::setVersion(7);
    Scan::setVersion(1);
    EXPECT_EQ(Scan::getVersion(), 1u);
    EXPECT_EQ(trace.text(), "Error\tTrying to set invalid serialization version 8\n"
                            "Error\tTrying to set invalid serialization version 0\n"
                            "Note\tChanging internal Scan serialization version from 7 to 1\n");
    // A new scan reports the type that belongs to the process-wide version, as it has no version
    // of its own.
    EXPECT_EQ(Scan().getDataType(), 0x2200u);
    const Bytes body = streamBody(makeScan());
    EXPECT_EQ(toHex(Bytes(body.begin(), body.begin() + 4)), "00 00 00 01");
}

TEST_F(ScanTest, ScannerInfosAllowTwoRecordsPerDeviceOnlyFor8LayerScanners)
{
    Scan scan = makeScan();
    // Kept to show that a refused list changes nothing: the check has to come before the records
    // are replaced.
    const ScannerInfoVector before = scan.getScannerInfos();
    // The message is compared as well, hence the try block; FAIL ends the test if nothing is
    // thrown.
    try {
        scan.setScannerInfos(infos({makeInfo(2, Laserscanner::TypeUmboZEL3), makeInfo(2, Laserscanner::TypeUmboZEL3)}));
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Scan::setScannerInfos called with a list (size=2) that contains two ScannerInfos "
                               "with device ID 2, type TypeUmboZEL3. This is not allowed - for each scanner at most "
                               "one ScannerInfo may be stored in the ScannerInfoVector (except for 8-Layer-Scanners, "
                               "where two are allowed).");
    }
    EXPECT_TRUE(scan.getScannerInfos() == before);

    ScannerInfo front = makeInfo(4, Laserscanner::TypeUmboZEL3_8Lines);
    front.setBeamTilt(0.01f);
    ScannerInfo rear = front;
    rear.setBeamTilt(-0.01f);
    EXPECT_FALSE(scan.contains8Layers());
    scan.setScannerInfos(infos({front, rear}));
    // This call also stores the answer, which the end of the test depends on: after pop_back only
    // one record is left, and a stored true would be wrong.
    EXPECT_TRUE(scan.contains8Layers());
    EXPECT_TRUE(scan.contains8LScannerInfo());
    // With two records there is no single device or angle to report, so the scan answers 0 and
    // NaN.
    EXPECT_EQ(scan.getDeviceID(), 0);
    EXPECT_TRUE(std::isnan(scan.getStartScanAngle()));
    EXPECT_TRUE(std::isnan(scan.getEndScanAngle()));

    try {
        scan.setScannerInfos(infos({front, rear, front}));
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Scan::setScannerInfos called with a list (size=3) that contains three ScannerInfos "
                               "with device ID 4, type TypeUmboZEL3_8Lines. This is not allowed - for 8L Scanners at "
                               "most two ScannerInfos may be stored in the ScannerInfoVector.");
    }
    EXPECT_EQ(scan.getScannerInfos().size(), 2u);

    // Changing the records through the non-const list makes the cached answer stale.
    scan.getScannerInfos().pop_back();
    EXPECT_FALSE(scan.contains8Layers());
}

// While records are present, equality passes over the device ID and start angle kept in the
// attributes; without records they count. The pair is therefore equal at first, unequal once the
// records are cleared, and equal again when a is given the same two values as b.
TEST_F(ScanTest, EqualityComparesOldFieldsOnlyWithoutRecords)
{
    Scan a = makeScan();
    Scan b = makeScan();
    Scan::Attributes attr = b.getAttributes();
    attr.setDeviceID(9);
    attr.setStartScanAngle(0.3f);
    b.setAttributes(attr);
    EXPECT_TRUE(a == b);

    a.getScannerInfos().clear();
    b.getScannerInfos().clear();
    EXPECT_FALSE(a == b);
    attr = a.getAttributes();
    attr.setDeviceID(9);
    attr.setStartScanAngle(0.3f);
    a.setAttributes(attr);
    EXPECT_TRUE(a == b);

    b[1].setCartesian(10.0f, 20.0f, -1.5f, true);
    EXPECT_FALSE(a == b);
    b = a;
    b.setScanNumber(18);
    EXPECT_TRUE(a != b);
}

// Pins the whole text including its trailing space. The data type follows the version in force, 7
// here, and the device and both angles come from the single record.
TEST_F(ScanTest, InfoText)
{
    Scan scan = makeScan();
    EXPECT_EQ(scan.getInfo(),
              "DataType: DataTypeScanPointList (0x00002209) DeviceID: 2 StartTimestamp: 2020-01-01T00:00:00 "
              "EndTimestamp: 2020-01-01T00:00:00.080000 MidTimestamp: 2020-01-01T00:00:00.040000 "
              "SyncTimestamp: 2020-01-01T00:00:01 ScanNumber: 17 StartScanAngle: 1 EndScanAngle: -1 "
              "SyncScanAngle: - IsFusionized: 0 NumberOfScanPoints: 2 ");
    scan.setFlags(scan.getFlags() | Scan::FlagFusion);
    EXPECT_NE(scan.getInfo().find("IsFusionized: 1 "), std::string::npos);
}

// The midpoint is the start plus half the duration, rounded toward zero: 3 us gives 1 us and -3 us
// gives -1 us. An end before the start is thus accepted here, while a missing end leaves the
// midpoint unset.
TEST_F(ScanTest, MidTimestampTruncatesAndNeedsBothTimes)
{
    Scan scan;
    EXPECT_TRUE(scan.getMidTimestamp().is_not_a_date_time());
    scan.setStartTimestamp(kStart);
    EXPECT_TRUE(scan.getTimestamp().is_not_a_date_time());
    scan.setEndTimestamp(kStart + pt::microseconds(3));
    EXPECT_EQ(scan.getTimestamp(), kStart + pt::microseconds(1));
    scan.setEndTimestamp(kStart - pt::microseconds(3));
    EXPECT_EQ(scan.getTimestamp(), kStart - pt::microseconds(1));
}

// Each setter touches its own bit. Three of them together give 0x821; taking the ground label and
// the vehicle bit away again leaves 0x20 for the reflector label.
TEST_F(ScanTest, FlagAccessors)
{
    Scan scan;
    scan.setGroundLabeled(true);
    scan.setReflectorLabeled(true);
    scan.setVehicleCoordinates(true);
    EXPECT_EQ(scan.getFlags(), 0x821u);
    EXPECT_TRUE(scan.isVehicleCoordinates());
    scan.clearLabelFlag(Scan::FlagGroundLabeled);
    scan.setVehicleCoordinates(false);
    EXPECT_EQ(scan.getFlags(), 0x020u);
    EXPECT_FALSE(scan.isFusionScan());
}

// A scan that a form cannot represent is refused as a whole before the first byte goes out. The
// stream variant sets the fail state and traces the reason; the byte-pointer variant throws and
// leaves the pointer where it was. The cases sit on the limits: a duration of 0 us, exactly 40 s,
// and 65536 points for a 16-bit count.
TEST_F(ScanTest, WriteRefusesScansTheFormCannotHold)
{
    struct Case {
        const char* name;
        UINT32 version;
        void (*change)(Scan&);
        const char* trace;
    };
    const Case cases[] = {
        {"no host times", 7, [](Scan& s) { s.setEndTimestamp(ptime()); },
         "Error\tScan #17 cannot be written as 0x2209: its start and end host times must both be set.\n"},
        {"zero duration", 6, [](Scan& s) { s.setEndTimestamp(kStart); },
         "Error\tScan #17 cannot be written as 0x2208: its duration of 0 us must be above 0 and below 40 s.\n"},
        {"40 s", 3, [](Scan& s) { s.setEndTimestamp(kStart + pt::seconds(40)); },
         "Error\tScan #17 cannot be written as 0x2204: its duration of 40000000 us must be above 0 and below 40 s.\n"},
        {"65536 points in a 16-bit count", 5, [](Scan& s) { s.resize(65536); },
         "Error\tScan #17 holds 65536 points, but the form 0x2207 holds at most 65535.\n"},
        {"65536 points in the oldest form", 1, [](Scan& s) { s.resize(65536); },
         "Error\tScan #17 holds 65536 points, but the form 0x2200 holds at most 65535.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useVersion(c.version);
        Scan scan = makeScan();
        c.change(scan);
        TraceCapture trace(TLError);
        std::ostringstream os;
        scan.write(os);
        EXPECT_TRUE(os.fail());
        EXPECT_EQ(os.str().size(), 0u);
        EXPECT_EQ(trace.text(), c.trace);
        EXPECT_FALSE(scan.getWriteRefusal().empty());
        // The byte-pointer form refuses before writing as well.
        std::vector<UINT8> buffer(16, 0xAB);
        // The 16 bytes behind this pointer are fewer than the smallest header of 24, which is
        // enough only because nothing is written before the exception.
        UINT8* p = buffer.data();
        EXPECT_THROW(scan.write(p), exception::InvalidArgumentException);
        EXPECT_EQ(p, buffer.data());
    }
    // Versions 1 and 2 carry unset times, and 65535 points fit a 16-bit count.
    useVersion(2);
    Scan scan = makeScan();
    scan.setEndTimestamp(ptime());
    scan.resize(65535);
    EXPECT_EQ(scan.getWriteRefusal(), "");
    EXPECT_EQ(scan.getSerializedSize(), 48u + 26u * 65535u);
}

// Damaged bodies: each gives a failed read with an Error trace and an empty
// scan, without reading past the body or sizing anything for its counts.
struct DamagedCase
{
    const char* name;
    UINT16 type;
    Bytes body;
    const char* expected; // part of the Error line
};

// Makes the cases out of good bodies by patching, cutting or appending. In the 0x2209 body the
// point count is at 26, the record count at 30, the record size at 34 and the record at 38, with
// its text length 162 bytes in. The function switches the version several times and leaves 7 set.
std::vector<DamagedCase> damagedBodies()
{
    useVersion(7);
    const Bytes v7 = streamBody(makeScan(false));
    useVersion(1);
    // Without its first four bytes this body starts like one of 0x2203. The 26 bytes used for the
    // header case hold the four times, 24 bytes, and only half of the start angle.
    const Bytes v1 = streamBody(makeScan(false));
    useVersion(5);
    // Cut to 100 bytes, this body has 68 left behind its 32-byte header, too few for one record of
    // 152.
    const Bytes v5 = streamBody(makeScan(false));
    useVersion(7);
    // These 34 bytes serve for bodies put together by hand. A five-byte patch at 26 reaches the
    // record count as well, so FFFFFFFF 00 states a huge number of points and no records.
    const Bytes v7Header = fromHex(kForms[6].header);
    // Overwrites in place and does not grow the copy, so the offset plus the patch length must
    // stay within the body.
    auto with = [](Bytes b, std::size_t at, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    auto cut = [](Bytes b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    const Bytes record = recordBytes(makeInfo(2, 6), 0x2209, true);
    // The numbers in the messages follow from the bytes left. A sized record needs at least 4 +
    // 166 = 170 bytes. Behind the size field of the good body lie 166 + 2 x 28 = 222. A 0x2207
    // body read as 0x2208 has its 16-bit count 0002 joined with the next bytes 01 00 to a 32-bit
    // count, 0x00020100 or 131328.
    std::vector<DamagedCase> cases = {
        {"point count 0xFFFFFFFF in a short body", 0x2209,
         with(ByteBuilder().bytes(v7Header).fill(66, 0).get(), 26, fromHex("FFFFFFFF 00")),
         "count of scan points too large: 4294967295 x 28 bytes"},
        {"point count one too large", 0x2209, with(v7, 26, fromHex("00000003")),
         "count of scan points too large: 3 x 28 bytes"},
        {"16-bit point count too large", 0x2200, with(v1, 44, fromHex("FFFF")),
         "count of scan points too large: 65535 x 16 bytes"},
        {"record count 255, one record there", 0x2209, with(v7, 30, fromHex("FF")),
         "count of scanner info records too large: 255 x 170 bytes"},
        {"record size too large", 0x2209, with(v7, 34, fromHex("FFFFFFF0")),
         "scanner info record #0 states 4294967280 bytes, but only 222 bytes are left"},
        {"record size below the record", 0x2209, with(v7, 34, fromHex("00000010")),
         "166 bytes needed at offset 0, but the body of 16 bytes"},
        {"record size above the record", 0x2209,
         cat(with(v7Header, 26, fromHex("00000000")), with(record, 0, fromHex("000000A8")), fromHex("0000")),
         "scanner info record #0 states 168 bytes, but holds 166"},
        {"text length past the record", 0x2209,
         cat(with(v7Header, 26, fromHex("00000000")), with(record, 4 + 162, fromHex("00000004"))),
         "4 bytes needed at offset 166, but the body of 166 bytes"},
        {"text length past the body", 0x2209, with(v7, 34 + 4 + 162, fromHex("7FFFFFFF")),
         "2147483647 bytes needed at offset 166"},
        {"truncated mid-point", 0x2209, cut(v7, 10), "count of scan points too large: 2 x 28 bytes"},
        {"truncated mid-point, oldest form", 0x2200, cut(v1, 3), "count of scan points too large: 2 x 16 bytes"},
        {"truncated in the header", 0x2203, Bytes(v1.begin() + 4, v1.begin() + 30), "4 bytes needed at offset 24"},
        {"truncated in the records", 0x2207, Bytes(v5.begin(), v5.begin() + 100),
         "count of scanner info records too large: 1 x 152 bytes"},
        {"records of the wrong form", 0x2208, v5, "count of scan points too large: 131328 x 28 bytes"},
        {"bytes after the last point", 0x2209, cat(v7, fromHex("00")),
         "the scan body holds 1 bytes after its last point"},
        {"empty body", 0x2209, {}, "the given header *must* contain the correct buffer size"},
    };
    return cases;
}

TEST_F(ScanTest, DamagedBodiesFailCleanly)
{
    // Taken before the first read. The limit of 64 MB at the end could not hold if a stated count
    // were used to reserve memory, as 4294967295 points of 28 bytes come to about 120 GB.
    const long peakBefore = testsupport::peakResidentKb();
    for (const DamagedCase& c : damagedBodies()) {
        SCOPED_TRACE(c.name);
        TraceCapture trace(TLError);
        Scan scan = makeScan();
        EXPECT_FALSE(streamRead(scan, c.body, c.type));
        EXPECT_TRUE(trace.text().rfind("Error\t", 0) == 0) << trace.text();
        EXPECT_TRUE(trace.contains(c.expected)) << trace.text();
        EXPECT_EQ(scan.size(), 0u);
        EXPECT_TRUE(scan.getScannerInfos().empty());
        // Equality with a new scan also covers header values such as times and scan number, not
        // just points and records.
        EXPECT_TRUE(scan == Scan());

        // The byte-pointer form throws the library's format exception.
        Scan direct = makeScan();
        const UINT8* p = c.body.data();
        const UmboDataHeader header(0, static_cast<UINT32>(c.body.size()), 0, c.type);
        EXPECT_THROW(direct.read(p, header), exception::FormatException);
        EXPECT_EQ(direct.size(), 0u);
    }
    EXPECT_LT(testsupport::peakResidentKb() - peakBefore, 64 * 1024);
}

TEST_F(ScanTest, StreamEndingInsideTheAnnouncedBodyFails)
{
    const Bytes body = streamBody(makeScan());
    // Here the body is good but the stream too short. The three lengths stop before the first
    // byte, right behind the 34-byte header, and one byte before the end.
    for (std::size_t keep : {std::size_t(0), std::size_t(34), body.size() - 1}) {
        TraceCapture trace;
        std::istringstream is(std::string(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(keep)));
        Scan scan = makeScan();
        scan.read(is, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, 0x2209));
        EXPECT_TRUE(is.fail());
        EXPECT_EQ(trace.text(), "Error\tThe stream ended inside the scan body of " + std::to_string(body.size()) +
                                    " bytes announced by its header (0x2209).\n");
        EXPECT_TRUE(scan == Scan());
    }
}

TEST_F(ScanTest, ReadingReusesThePointList)
{
    const Bytes body = streamBody(makeScan());
    // Room for 16 points is more than the two in the body need, so no read has to move the list:
    // the address must stay the same, and clear must keep the capacity.
    Scan scan(16);
    ASSERT_TRUE(streamRead(scan, body, 0x2209));
    const ScanPoint* points = scan.getPointList().data();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(streamRead(scan, body, 0x2209));
        EXPECT_EQ(scan.getPointList().data(), points);
    }
    scan.clear();
    EXPECT_EQ(scan.capacity(), 16u);
}

// A copy takes over the reserve of its source even if that holds a single point. Assignment grows
// a smaller target but does not shrink a larger one, here 2000 against 1000. The total object size
// counts the one point held, not the thousand reserved.
TEST_F(ScanTest, CopiesKeepAtLeastTheSourceCapacity)
{
    Scan big(1000);
    big.addNewPoint();
    Scan copy(big);
    EXPECT_GE(copy.capacity(), 1000u);
    Scan assigned(10);
    assigned = big;
    EXPECT_GE(assigned.capacity(), 1000u);
    Scan larger(2000);
    larger = big;
    EXPECT_GE(larger.capacity(), 2000u);
    EXPECT_EQ(larger.size(), 1u);
    EXPECT_EQ(Scan().capacity(), Scan::kDefaultNumPointsToReserve);
    EXPECT_EQ(big.getTotalObjectSize(), sizeof(Scan) + sizeof(ScanPoint));
}

// Sends the scan through a point cloud, the cloud's own bytes and back. Records, mid time and
// point channels must survive the detour.
TEST_F(ScanTest, PointCloudOfAScan)
{
    const Scan scan = makeScan(false);
    PointXYZCloud cloud;
    cloud.fromScan(scan);
    const Bytes body = streamBody(cloud);
    PointXYZCloud read;
    ASSERT_TRUE(streamRead(read, body, DataTypePointXYZCloud));
    Scan back;
    read.toScan(back, true);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.getAttributes().getScannerInfos(), scan.getScannerInfos());
    EXPECT_EQ(back.getMidTimestamp(), scan.getMidTimestamp());
    EXPECT_EQ(back[1].getChannel(), 3);
}

// A scan in the current form with points all around the scanner, above and
// below it, and the polar views of its points as computed when they were set.
Scan makeRoundScan(UINT32 n)
{
    Scan scan = makeScan(false);
    // Drops the two points of makeScan but keeps its times, flags, number and record.
    scan.resize(0);
    for (UINT32 i = 0; i < n; ++i) {
        // Angles run from -3.1 rad to just below 3.1, short of the jump at pi. Distances cycle
        // from 0.5 to 67.7 m, so the coordinates also fit the 16-bit centimetres of the oldest
        // form, where 67.7 m is 6770.
        const float a = -3.1f + 6.2f * static_cast<float>(i) / static_cast<float>(n);
        const float d = 0.5f + static_cast<float>(i % 97) * 0.7f;
        ScanPoint& p = scan.addNewPoint();
        p.setCartesian(d * std::cos(a), d * std::sin(a), static_cast<float>(i % 7) - 3.0f, true);
        p.setDeviceID(2);
        p.setChannel(static_cast<UINT8>(i % 4));
    }
    return scan;
}

// A failed ASSERT leaves only this function, so the calling test goes on with its next step.
// Validity is checked before the values of a point are asked for.
void expectSamePolarViews(const Scan& expected, const Scan& actual)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (UINT32 i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(actual[i].isPolarValid()) << "point " << i;
        // Bit for bit: the same arithmetic on the same coordinates.
        ASSERT_EQ(actual[i].getDist(), expected[i].getDist()) << "point " << i;
        ASSERT_EQ(actual[i].getHAngle(), expected[i].getHAngle()) << "point " << i;
        ASSERT_EQ(actual[i].getVAngle(), expected[i].getVAngle()) << "point " << i;
    }
}

// Every field of a point, floats as their bit patterns; the polar view as
// the point's own accessors give it.
std::vector<UINT64> fieldsOf(const ScanPoint& p)
{
    // As bit patterns, a NaN equals the same NaN and 0.0 differs from -0.0; comparing floats would
    // give the opposite in both cases, and the random records can contain either.
    const auto bits = [](float f) { return UINT64(std::bit_cast<UINT32>(f)); };
    // Goes into the list itself, so that a point without a polar view, which gets three zeros,
    // still differs from one whose view is all zeros.
    const bool polar = p.isPolarValid();
    return {bits(p.getX()),
            bits(p.getY()),
            bits(p.getZ()),
            polar,
            polar ? bits(p.getDist()) : 0,
            polar ? bits(p.getHAngle()) : 0,
            polar ? bits(p.getVAngle()) : 0,
            bits(p.getEchoWidth()),
            p.getFlags(),
            p.getDeviceID(),
            p.getChannel(),
            p.getSubchannel(),
            p.getTimeOffsetMilliseconds(),
            p.getTimeOffsetMicroseconds(),
            p.getSegmentId(),
            p.getMeasurementQuality(),
            p.getColor().getRed(),
            p.getColor().getGreen(),
            p.getColor().getBlue(),
            p.isColorSet(),
            UINT64(UINT16(p.getImageColumn())),
            UINT64(UINT16(p.getImageRow()))};
}

// A scan whose points hold values in every field, the form's and the others.
Scan usedScan(UINT32 n)
{
    Scan scan = makeRoundScan(n);
    for (ScanPoint& p : scan) {
        // Color and image position have no place in the 28-byte record. A reader that reuses old
        // points and sets only what the record holds would leave them behind, and the comparison
        // of fields would show it.
        p.setColor(RGBColor(1, 2, 3));
        p.setImagePosition(40, 50);
        p.setSegmentId(7);
        p.setMeasurementQuality(9);
        p.setFlags(0x1234);
    }
    return scan;
}

// Reads one body into scans with different histories and compares each point with one read into a
// brand-new ScanPoint, so nothing of the earlier content may shine through. The stream and the
// byte-pointer variant must agree on this.
TEST_F(ScanTest, ReadPointsAreThePointReadersPointsWhateverTheScanHeldBefore)
{
    // Records of random bytes (NaNs and all) with time offsets at and past
    // the longest one a point holds.
    constexpr UINT32 kPoints = 300;
    Bytes body = streamBody(makeRoundScan(kPoints));
    // The points end the body, so counting back 300 x 28 = 8400 bytes finds them without knowing
    // the sizes of header and record.
    const std::size_t pointsAt = body.size() - kPoints * 28;
    // With a fixed seed the generator gives the same bytes on each run, so a reported point index
    // can be looked up again.
    std::mt19937 rng(11);
    const UINT32 times[] = {0, 999, 1000, 255999, 256000, 0xFFFFFFFFu};
    for (UINT32 i = 0; i < kPoints; ++i) {
        UINT8* record = body.data() + pointsAt + i * 28;
        for (int k = 0; k < 28; ++k) {
            record[k] = static_cast<UINT8>(rng());
        }
        if (i < std::size(times)) {
            // The time offset sits behind four floats and four single bytes. The first six points
            // get the chosen times, among them 255999, the longest a point holds, and 256000 just
            // above it; the others keep random ones.
            UINT8* t = record + 20;
            memwrite<UINT32>(t, times[i]);
        }
    }
    std::vector<std::vector<UINT64>> expected;
    for (UINT32 i = 0; i < kPoints; ++i) {
        ScanPoint p;
        p.readCurrentForm(body.data() + pointsAt + i * 28);
        p.updatePolar();
        expected.push_back(fieldsOf(p));
    }

    struct Target {
        const char* name;
        Scan scan;
    };
    Target targets[] = {{"new scan", Scan()}, {"more points before", usedScan(kPoints + 50)},
                        {"fewer points before", usedScan(5)}, {"as many points before", usedScan(kPoints)}};
    for (Target& t : targets) {
        SCOPED_TRACE(t.name);
        for (const bool viaStream : {true, false}) {
            // A separate copy for each variant, so that the second read meets the same old content
            // as the first.
            Scan scan = t.scan;
            if (viaStream) {
                ASSERT_TRUE(streamRead(scan, body, 0x2209));
            } else {
                const UINT8* p = body.data();
                scan.read(p, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, 0x2209));
                // The pointer must end right behind the body, where a caller would go on reading.
                ASSERT_EQ(p, body.data() + body.size());
            }
            ASSERT_EQ(scan.size(), kPoints);
            for (UINT32 i = 0; i < kPoints; ++i) {
                ASSERT_EQ(fieldsOf(scan[i]), expected[i]) << "point " << i << (viaStream ? " stream" : " pointer");
            }
        }
    }

    // Written again, each point goes out as the point's own writer gives it.
    Scan scan;
    ASSERT_TRUE(streamRead(scan, body, 0x2209));
    // The result is held against the points' own writer and not against body, because a time such
    // as 0xFFFFFFFF is more than a point can hold and cannot come back unchanged.
    const Bytes again = streamBody(scan);
    ASSERT_EQ(again.size(), body.size());
    for (UINT32 i = 0; i < kPoints; ++i) {
        UINT8 record[28];
        scan[i].writeCurrentForm(record);
        ASSERT_EQ(Bytes(record, record + 28), Bytes(again.begin() + std::ptrdiff_t(pointsAt + i * 28),
                                                     again.begin() + std::ptrdiff_t(pointsAt + i * 28 + 28)))
            << "point " << i;
    }

    // A scan without points read into a used one leaves none.
    Scan empty = usedScan(10);
    ASSERT_TRUE(streamRead(empty, streamBody(makeRoundScan(0)), 0x2209));
    EXPECT_EQ(empty.size(), 0u);
}

TEST_F(ScanTest, ReadPointsHaveThePolarViewsOfTheirCoordinatesInEveryForm)
{
    const Scan source = makeRoundScan(300);
    for (const FormCase& form : kForms) {
        SCOPED_TRACE(form.version);
        useVersion(form.version);
        const Bytes body = streamBody(source);
        Scan read;
        ASSERT_TRUE(streamRead(read, body, form.type));
        // The expected views: the coordinates as the form keeps them, through
        // the point's own reader.
        const UINT32 pointVersion = form.version == 1 ? 1u : form.version == 2 ? 2u : 3u;
        // Scan versions 3 to 7 share one point layout, hence the single point version for them.
        // With 16, 26 or 28 bytes per point, the start of the points is again counted from the end
        // of the body.
        const std::size_t pointsAt = body.size() - source.size() * ScanPoint::getSerializedSize(pointVersion);
        Scan expected = read;
        const UINT8* p = body.data() + pointsAt;
        for (ScanPoint& point : expected) {
            point.read(p, pointVersion);
        }
        // Reached through a copy, through the scan itself and after sorting.
        const Scan copy = read;
        // The copy was made before any view of read was asked for and is checked first, so it must
        // deliver its views without help from the original.
        expectSamePolarViews(expected, copy);
        expectSamePolarViews(expected, read);
        read.sort();
        // Both scans are sorted, so equal views must also lead to the same order of points.
        expected.sort();
        expectSamePolarViews(expected, read);
    }
}

TEST_F(ScanTest, PolarViewsFollowTheTransformToVehicleCoordinates)
{
    Scan source = makeRoundScan(200);
    ScannerInfoVector list = source.getScannerInfos();
    // No component is zero, so the transform really moves the points and a view kept from before
    // it would differ.
    list.front().setMountingPosition(MountingPosition(0.3f, 0.05f, -0.1f, 1.2f, -0.4f, 0.8f));
    source.setScannerInfos(list);
    const Bytes body = streamBody(source);
    Scan lazy;
    ASSERT_TRUE(streamRead(lazy, body, 0x2209));
    // The eager path: every point's view computed as it is set.
    Scan eager = lazy;
    for (ScanPoint& point : eager) {
        point.updatePolar();
    }
    // With true, the views must fit the new coordinates afterwards, whether they had been computed
    // before the transform, as in eager, or not asked for yet, as in lazy.
    ASSERT_TRUE(eager.transformToVehicleCoordinatesUnsorted(true));
    ASSERT_TRUE(lazy.transformToVehicleCoordinatesUnsorted(true));
    expectSamePolarViews(eager, lazy);

    Scan stale;
    ASSERT_TRUE(streamRead(stale, body, 0x2209));
    // With false, the points are left without a valid polar view, and sorting then throws instead
    // of ordering them by outdated values.
    ASSERT_TRUE(stale.transformToVehicleCoordinatesUnsorted(false));
    EXPECT_FALSE(stale[0].isPolarValid());
    EXPECT_THROW(stale.sort(), std::runtime_error);
}

// Frames are shared between viewers on several threads: the first readers of
// one scan's polar views meet on all of them at once, while another copies
// the scan and one more writes it.
TEST_F(ScanTest, EightThreadsReadOneScansPolarViewsAtOnce)
{
    // The views of these points were computed as they were set, so the threads have a finished
    // reference that they only read.
    const Scan source = makeRoundScan(5280);
    const Bytes body = streamBody(source);
    constexpr int kThreads = 8;
    for (int round = 0; round < 5; ++round) {
        // A new scan for each round, because only the first access to its views is of interest; a
        // scan used before would already have them.
        auto shared = std::make_unique<Scan>();
        ASSERT_TRUE(streamRead(*shared, body, 0x2209));
        const Scan& scan = *shared;
        std::latch start(kThreads);
        // The threads only count, and the check follows after the join. The counter is atomic
        // because several of them may add to it at once.
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The loop changes t while the threads run, so each takes its own copy. What they
            // capture by reference lives until they are joined below.
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                if (t == kThreads - 1) {
                    const Scan copy(scan);
                    for (UINT32 i = 0; i < copy.size(); ++i) {
                        mismatches += copy[i].getHAngle() != source[i].getHAngle() ? 1 : 0;
                    }
                    return;
                }
                if (t == kThreads - 2) {
                    // Writing the scan while its views are filled in.
                    mismatches += streamBody(scan) != body ? 1 : 0;
                    return;
                }
                // From both ends, so that the threads do not march in step.
                for (UINT32 k = 0; k < scan.size(); ++k) {
                    // Threads 0, 2 and 4 go upwards, 1, 3 and 5 downwards: with 5280 points,
                    // thread 1 begins at 5279.
                    const UINT32 i = (t % 2 == 0) ? k : scan.size() - 1 - k;
                    const ScanPoint& p = scan.getPoint(i);
                    const ScanPoint& q = source[i];
                    mismatches += (p.getDist() != q.getDist() || p.getHAngle() != q.getHAngle() ||
                                   p.getVAngle() != q.getVAngle())
                                      ? 1
                                      : 0;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(mismatches.load(), 0) << "round " << round;
    }
}

// A published 8-layer scan is written by the recorder while a viewer sizes it
// and picks each point's record: both find the cached 8-layer answer for the
// first time at once (ThreadSanitizer tells a plain cache from a shared one).
TEST_F(ScanTest, TwoThreadsWriteOneEightLayerScanAtOnce)
{
    ScannerInfo front = makeInfo(4, Laserscanner::TypeUmboZEL3_8Lines);
    front.setBeamTilt(0.01f);
    ScannerInfo rear = front;
    rear.setBeamTilt(-0.01f);
    Scan source = makeScan();
    source.resize(0);
    source.setScannerInfos(infos({front, rear}));
    // Channels 0 to 7 occur eight times each, so both records have to be found for 32 points.
    for (UINT32 i = 0; i < 64; ++i) {
        ScanPoint& p = source.addNewPoint();
        p.setPolar(1.0f + static_cast<float>(i), 0.01f * static_cast<float>(i), 0.0f);
        p.setDeviceID(4);
        p.setChannel(static_cast<UINT8>(i % 8));
    }
    const Bytes body = streamBody(source);
    for (int round = 0; round < 20; ++round) {
        // Read anew in each round, so that the 8-layer answer is not yet stored when the two
        // threads ask for it.
        auto shared = std::make_unique<Scan>();
        ASSERT_TRUE(streamRead(*shared, body, 0x2209));
        const Scan& scan = *shared;
        std::latch start(2);
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                mismatches += scan.contains8Layers() ? 0 : 1;
                for (UINT32 i = 0; i < scan.size(); ++i) {
                    // Channels 4 to 7 belong to the record tilted down.
                    const ScannerInfo* info = scan.getScannerInfoByScanPoint(scan[i]);
                    // Compared exactly, which relies on the tilt passing through the record bytes
                    // without rounding.
                    const float tilt = (scan[i].getChannel() >= 4) ? -0.01f : 0.01f;
                    mismatches += (info == nullptr || info->getBeamTilt() != tilt) ? 1 : 0;
                }
                mismatches += streamBody(scan) != body ? 1 : 0;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(mismatches.load(), 0) << "round " << round;
    }
}

// Writes the seed corpus of the scan reader's fuzz target beside it: one body
// of each form, as the target takes it (a form byte, a write-version byte,
// the body). Run on purpose only:
//   research_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds'
TEST_F(ScanTest, DISABLED_WriteFuzzSeeds)
{
    // Leads from the folder of this source one level up and down to fuzz/corpus/ScanReader. If the
    // build gives a relative __FILE__, the path depends on the working directory.
    const std::filesystem::path dir =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus" / "ScanReader";
    std::filesystem::create_directories(dir);
    auto save = [&](const std::string& name, UINT8 form, UINT8 writeVersion, const Bytes& body) {
        // Binary mode keeps bytes such as 0A as they are, and truncating lets a new run replace
        // older seeds.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.put(static_cast<char>(form)).put(static_cast<char>(writeVersion));
        out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    };
    for (std::size_t i = 0; i < std::size(kForms); ++i) {
        useVersion(kForms[i].version);
        const UINT8 form = static_cast<UINT8>(i);
        // The write version is the index before the form's own, wrapping round: form 0 gets 6,
        // form 1 gets 0 and form 6 gets 5. No seed is thus paired with its own index.
        save("form" + std::to_string(kForms[i].version) + ".bin", form, static_cast<UINT8>((i + 6) % 7),
             streamBody(makeScan()));
    }
    // Two 8-layer records with a description text, and no records at all.
    useVersion(7);
    Scan scan = makeScan();
    ScannerInfo front = makeInfo(2, Laserscanner::TypeUmboZEL3_8Lines);
    front.setBeamTilt(0.01f);
    front.setAdditionalDescriptionText("front");
    ScannerInfo rear = front;
    rear.setBeamTilt(-0.01f);
    scan.setScannerInfos(infos({front, rear}));
    // 6 is the index of version 7 in kForms and has to match the version set above, because the
    // body itself does not say which form it has.
    save("two-records.bin", 6, 6, streamBody(scan));
    scan.getScannerInfos().clear();
    save("no-records.bin", 6, 0, streamBody(scan));
}

} // namespace

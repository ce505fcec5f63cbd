// Coordinate frames, ordering, offsets and fusion of whole scans.
#include "research/data/Scan.hpp"

#include "research/device/Laserscanner.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/transformation/Geom3D.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

namespace pt = boost::posix_time;

const ptime kT0(boost::gregorian::date(2021, 3, 4), pt::hours(10));

ScannerInfo makeFusionInfo(UINT8 deviceId, UINT8 type, const MountingPosition& mounting = MountingPosition())
{
    ScannerInfo info;
    info.setDeviceID(deviceId);
    info.setScannerType(type);
    info.setMountingPosition(mounting);
    return info;
}

// The last argument of setCartesian asks for the polar view at once, so the angles of these points
// can be read and sorted without a transform first.
ScanPoint cartesian(UINT8 deviceId, float x, float y, float z, UINT8 channel = 0)
{
    ScanPoint p;
    p.setDeviceID(deviceId);
    p.setChannel(channel);
    p.setCartesian(x, y, z, true);
    return p;
}

// Sets no device ID, so the point keeps the default one, which the tests below match with a record
// of ID 0.
ScanPoint polar(float hAngle, UINT8 channel = 0, float distance = 10.0f)
{
    ScanPoint p;
    p.setChannel(channel);
    p.setPolar(distance, hAngle, 0.0f);
    return p;
}

// One scanner's scan: one record of that device with the given angle span,
// start and end time in ms after kT0, and the flags.
Scan makeScan(UINT8 deviceId, UINT8 type, float startAngle, float endAngle, int startMs, int endMs, UINT32 flags)
{
    Scan scan;
    ScannerInfo info = makeFusionInfo(deviceId, type);
    info.setStartAngle(startAngle);
    info.setEndAngle(endAngle);
    info.setScannerStatus(0x33);
    ScannerInfoVector infos;
    infos.push_back(info);
    // The scan takes its own angles, type and device ID from this record; the fusion tests read
    // them from the scan although only the record is given them here.
    scan.setScannerInfos(infos);
    scan.setStartTimestamp(kT0 + pt::milliseconds(startMs));
    scan.setEndTimestamp(kT0 + pt::milliseconds(endMs));
    scan.setFlags(flags);
    // Number and point both depend on the device ID, so after a fusion they show whose values
    // survived: device 1 gives scan number 101 and the point (1, 1, 0), device 2 gives 102 and (1,
    // 2, 0).
    scan.setScanNumber(static_cast<UINT16>(100 + deviceId));
    scan.getPointList().push_back(cartesian(deviceId, 1.0f, deviceId, 0.0f));
    return scan;
}

std::vector<float> hAngles(const Scan& scan)
{
    std::vector<float> out;
    for (const ScanPoint& p : scan) {
        out.push_back(p.getHAngle());
    }
    return out;
}

void expectNear(const ScanPoint& p, float x, float y, float z)
{
    EXPECT_NEAR(p.getX(), x, 1e-5f);
    EXPECT_NEAR(p.getY(), y, 1e-5f);
    EXPECT_NEAR(p.getZ(), z, 1e-5f);
}

// --- coordinate frames ---------------------------------------------------------------

TEST(ScanFusionTest, SingleScannerRoundTripThroughVehicleCoordinates)
{
    Scan scan;
    ScannerInfoVector infos;
    // Six nonzero values, three angles and then the position, so that a way back that undid the
    // steps in the wrong order or dropped one would not return to the start.
    infos.push_back(makeFusionInfo(3, Laserscanner::TypeUmboZEL3, MountingPosition(0.5f, 0.1f, -0.05f, 1.5f, -0.3f, 0.8f)));
    scan.setScannerInfos(infos);
    // Falling angles matter: both transforms sort by falling angle, and back[i] is compared with
    // original[i], so the input must already stand in the order the way back produces.
    for (float h : {0.9f, 0.2f, -0.4f, -1.1f}) {
        ScanPoint p = polar(h, 1, 12.0f + h);
        p.setDeviceID(3);
        scan.getPointList().push_back(p);
    }
    const Scan original = scan;

    bool ok = false;
    Scan vehicle = scan.transformCopyToVehicleCoordinates(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(scan, original);
    EXPECT_TRUE(vehicle.isVehicleCoordinates());
    // The frame is recorded twice, in the scan's flags and in the flags of its records, and both
    // have to change together.
    EXPECT_EQ(vehicle.getScannerInfos()[0].getScanFlags() & Scan::FlagVehicleCoordinates,
              UINT32(Scan::FlagVehicleCoordinates));

    Scan back = vehicle.transformCopyToScannerCoordinates(&ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(back.isVehicleCoordinates());
    EXPECT_EQ(back.getScannerInfos()[0].getScanFlags() & Scan::FlagVehicleCoordinates, 0u);
    ASSERT_EQ(back.size(), original.size());
    for (UINT32 i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        expectNear(back[i], original[i].getX(), original[i].getY(), original[i].getZ());
        EXPECT_NEAR(back[i].getHAngle(), original[i].getHAngle(), 1e-5f);
    }
}

TEST(ScanFusionTest, EachPointUsesTheMountingOfItsDevice)
{
    // Device 1 looks forward from (1, 0, 0.5); device 2 looks backwards from
    // (-1, 0.5, 0), turned by pi.
    Scan scan;
    ScannerInfoVector infos;
    infos.push_back(makeFusionInfo(1, Laserscanner::TypeVardKRT21, MountingPosition(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f)));
    infos.push_back(makeFusionInfo(2, Laserscanner::TypeVardKRT21, MountingPosition(PI, 0.0f, 0.0f, -1.0f, 0.5f, 0.0f)));
    scan.setScannerInfos(infos);
    scan.getPointList().push_back(cartesian(1, 2.0f, 1.0f, 0.0f));
    scan.getPointList().push_back(cartesian(2, 2.0f, 1.0f, 0.0f));

    ASSERT_TRUE(scan.transformToVehicleCoordinatesUnsorted(true));
    // Device 1 is only shifted: (2 + 1, 1 + 0, 0 + 0.5) gives (3, 1, 0.5). For device 2 the turn
    // by pi comes first and makes (2, 1) into (-2, -1); adding (-1, 0.5) gives (-3, -0.5).
    // Shifting before turning would end at (-1, -1.5).
    expectNear(scan[0], 3.0f, 1.0f, 0.5f);
    expectNear(scan[1], -3.0f, -0.5f, 0.0f);
    EXPECT_TRUE(scan.isVehicleCoordinates());
    for (const ScannerInfo& info : scan.getScannerInfos()) {
        EXPECT_NE(info.getScanFlags() & Scan::FlagVehicleCoordinates, 0u);
    }

    // Two records: there is no way back.
    const Scan before = scan;
    TraceCapture trace;
    // Going back needs one mounting for the whole scan, so two records are refused before a point
    // or flag changes. The number 65535 in the message is what a scan has that was not given one.
    EXPECT_FALSE(scan.transformToScannerCoordinates());
    EXPECT_EQ(trace.text(), "Error\tConvertToScannerCoordinates: Scan (#65535) has more than one ScannerInfo (fused "
                            "scan?) - no conversion possible.\n");
    EXPECT_EQ(scan.getFlags(), before.getFlags());
    expectNear(scan[0], 3.0f, 1.0f, 0.5f);
}

TEST(ScanFusionTest, PointOfAnUnknownDeviceStopsTheTransformBeforeAnyChange)
{
    Scan scan;
    ScannerInfoVector infos;
    infos.push_back(makeFusionInfo(1, Laserscanner::TypeVardKRT21, MountingPosition(0.3f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)));
    infos.push_back(makeFusionInfo(2, Laserscanner::TypeVardKRT21, MountingPosition(0.0f, 0.0f, 0.0f, 5.0f, 0.0f, 0.0f)));
    scan.setScannerInfos(infos);
    scan.setScanNumber(42);
    scan.getPointList().push_back(cartesian(1, 1.0f, 0.0f, 0.0f));
    // The point without a record stands between two good ones. A transform that looked records up
    // while moving points would already have moved the first point, which has a nonzero mounting,
    // when it met ID 3.
    scan.getPointList().push_back(cartesian(3, 2.0f, 0.0f, 0.0f));
    scan.getPointList().push_back(cartesian(2, 3.0f, 0.0f, 0.0f));
    const Scan before = scan;

    TraceCapture trace;
    EXPECT_FALSE(scan.transformToVehicleCoordinatesUnsorted(true));
    EXPECT_EQ(trace.text(), "Error\tconvertToVehicleCoordinates: Transformation of Scan (#42) failed.  There is no "
                            "scanner info for device id 3 which is used in at least one point. ScannerInfo vector "
                            "contains info about the following device IDs: 1, 2, \n");
    EXPECT_EQ(scan, before);
    for (UINT32 i = 0; i < scan.size(); ++i) {
        EXPECT_EQ(scan[i].getX(), before[i].getX());
    }
    EXPECT_FALSE(scan.isVehicleCoordinates());
    EXPECT_EQ(scan.getScannerInfos()[0].getScanFlags(), 0u);
}

TEST(ScanFusionTest, RefusalsAndNoOpsOfTheTransforms)
{
    TraceCapture trace;
    Scan empty;
    empty.setScanNumber(7);
    EXPECT_FALSE(empty.transformToVehicleCoordinates());
    EXPECT_EQ(trace.text(),
              "Warning\tconvertToVehicleCoordinates: Scan (#7) has empty ScannerInfos - no conversion possible.\n");

    trace.clear();
    bool ok = false;
    // The check for the current frame comes before the one for records: a scan already in scanner
    // coordinates succeeds with nothing to do, even without a record. ok starts as false to show
    // that the call sets it.
    Scan copy = empty.transformCopyToScannerCoordinates(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(trace.text(),
              "Note\tConvertToScannerCoordinates: Scan (#7) is already in scanner coordinate system. Skipping.\n");

    trace.clear();
    empty.setVehicleCoordinates(true);
    EXPECT_FALSE(empty.transformToScannerCoordinatesUnsorted());
    EXPECT_EQ(trace.text(),
              "Error\tConvertToScannerCoordinates: Scan (#7) has empty ScannerInfos - no conversion possible.\n");
    // The copy forms accept a null result pointer.
    (void)empty.transformCopyToVehicleCoordinates(nullptr);
}

TEST(ScanFusionTest, AScanAlreadyInVehicleCoordinatesIsOnlySorted)
{
    Scan scan;
    ScannerInfoVector infos;
    // A mounting at (9, 9, 9) would move the points far away if it were applied to a scan that is
    // already converted.
    infos.push_back(makeFusionInfo(0, Laserscanner::TypeVardKRT21, MountingPosition(0.0f, 0.0f, 0.0f, 9.0f, 9.0f, 9.0f)));
    scan.setScannerInfos(infos);
    scan.setVehicleCoordinates(true);
    for (float h : {0.1f, 0.3f, -0.2f}) {
        scan.getPointList().push_back(polar(h));
    }
    const float x03 = scan[1].getX();
    EXPECT_TRUE(scan.transformToVehicleCoordinates());
    EXPECT_EQ(hAngles(scan), (std::vector<float>{0.3f, 0.1f, -0.2f}));
    EXPECT_EQ(scan[0].getX(), x03);
}

TEST(ScanFusionTest, UnsortedTransformCanLeaveThePolarViewStale)
{
    Scan scan;
    ScannerInfoVector infos;
    infos.push_back(makeFusionInfo(0, Laserscanner::TypeVardKRT21, MountingPosition(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)));
    scan.setScannerInfos(infos);
    scan.getPointList().push_back(polar(0.5f));
    scan.getPointList().push_back(polar(-0.5f));
    // With false the points move but their polar views are not recomputed. Reading an angle then
    // throws, and does not return the one from before the move.
    ASSERT_TRUE(scan.transformToVehicleCoordinatesUnsorted(false));
    EXPECT_FALSE(scan[0].isPolarValid());
    EXPECT_THROW(scan[0].getHAngle(), std::runtime_error);
}

// The conversion's product for one point, term by term as a 4x4 product
// in single precision gives it.
std::array<float, 3> productOf(const MountingPosition& mounting, float x, float y, float z)
{
    const geom3d::HMatrix m = geom3d::scanner2Vehicle(mounting);
    std::array<float, 3> out{};
    for (std::size_t r = 0; r < 3; ++r) {
        // The order of the sum and the added shift are part of the expected result. Float addition
        // depends on order, and adding a shift of +0.0 turns -0.0 into +0.0, so a shorter formula
        // could differ in the last bit or in the sign.
        out[r] = m(r, 0) * x + m(r, 1) * y + m(r, 2) * z + m(r, 3) * 1.0f;
    }
    return out;
}

TEST(ScanFusionTest, ConversionWithAZeroMountingGivesTheProductsCoordinatesBitForBit)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These values show up a shortcut for a zero mounting. With (inf, 1, 2) the y coordinate is 0
    // * inf + 1 + 0 + 0, and 0 * inf is NaN, so y becomes NaN where a plain copy would keep 1.
    const std::vector<std::array<float, 3>> points = {
        {1.5f, -2.25f, 0.125f}, {-0.0f, 3.0f, -0.0f}, {0.0f, -0.0f, 0.0f}, {-0.0f, -0.0f, -0.0f},
        {inf, 1.0f, 2.0f},      {1.0f, -inf, 2.0f},   {1.0f, 2.0f, nan},   {1e-45f, -1e38f, 7.0f},
    };
    // The zero mounting, and one that only turns the scanner.
    for (const MountingPosition& mounting : {MountingPosition(), MountingPosition(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f)}) {
        Scan scan;
        ScannerInfoVector infos;
        infos.push_back(makeFusionInfo(4, Laserscanner::TypeVardKRT21, mounting));
        scan.setScannerInfos(infos);
        for (const auto& c : points) {
            ScanPoint& p = scan.addNewPoint();
            p.setDeviceID(4);
            p.setCartesian(c[0], c[1], c[2], false);
        }
        ASSERT_TRUE(scan.transformToVehicleCoordinatesUnsorted(true));
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto want = productOf(mounting, points[i][0], points[i][1], points[i][2]);
            const ScanPoint& got = scan[static_cast<UINT32>(i)];
            const float coords[] = {got.getX(), got.getY(), got.getZ()};
            for (std::size_t k = 0; k < 3; ++k) {
                // NaN has many bit patterns, so here it is enough that both are NaN. Numbers are
                // compared by their bits below, because == treats 0.0 and -0.0 as equal.
                if (std::isnan(want[k])) {
                    EXPECT_TRUE(std::isnan(coords[k])) << "point " << i << " coordinate " << k;
                } else {
                    EXPECT_EQ(std::bit_cast<UINT32>(coords[k]), std::bit_cast<UINT32>(want[k]))
                        << "point " << i << " coordinate " << k << ": " << coords[k] << " for " << want[k];
                }
            }
        }
    }
}

// Points whose polar views are still to be computed (converted, not yet
// read) are sorted as a stable sort of their computed angles orders them,
// whether they come in order or not, also at the ends of the angle range,
// at the origin, with equal, adjacent and not finite angles.
TEST(ScanFusionTest, SortBeforeThePolarViewsAreComputedGivesTheStableSortOrder)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<std::array<float, 2>> around;
    for (int i = 0; i < 720; ++i) {
        // Runs once around the circle in steps of half a degree, from just below pi down to just
        // above -pi, so the list already stands in descending order.
        const double a = 3.14159 - i * (2 * 3.14159 / 720);
        around.push_back({static_cast<float>(10 * std::cos(a)), static_cast<float>(10 * std::sin(a))});
    }
    const std::vector<std::vector<std::array<float, 2>>> lists = {
        around,
        // The negative x axis from both sides, where the angle wraps.
        {{-5.0f, tiny}, {-5.0f, 0.0f}, {-5.0f, -0.0f}, {-5.0f, -tiny}, {-5.0f, -1e-7f}, {-5.0f, 1e-7f}},
        {{-1.0f, 1e-6f}, {-1.0f, 2e-7f}, {-1.0f, 1e-8f}, {-1.0f, -1e-8f}, {-1.0f, -2e-7f}, {-1.0f, -1e-6f}},
        // The positive x axis, the origin, signed zeros.
        {{1.0f, 1e-30f}, {1.0f, 0.0f}, {1.0f, -0.0f}, {2.0f, 0.0f}, {1.0f, -1e-30f}, {0.0f, 0.0f}, {-0.0f, -0.0f},
         {-0.0f, 0.0f}, {0.0f, -0.0f}},
        // Angles one float apart, and the same angle at other distances.
        {{1.0f, 1.0f}, {1.0f, std::nextafter(1.0f, 0.0f)}, {2.0f, 2.0f}, {1.0f, std::nextafter(1.0f, 2.0f)},
         {3.0f, 3.0f}},
        // Not finite.
        {{1.0f, 1.0f}, {nan, 1.0f}, {1.0f, -1.0f}, {inf, 1.0f}, {-inf, 1.0f}, {1.0f, inf}, {inf, inf}, {0.5f, nan}},
        {{0.0f, 1.0f}, {0.0f, -1.0f}, {-0.0f, 1.0f}, {-1.0f, -1.0f}, {-1.0f, 1.0f}},
    };
    // A list in order but for one swapped pair, at each place among the
    // first few (where pairs are checked several at a time).
    std::vector<std::vector<std::array<float, 2>>> swapped;
    // k = 1 swaps points 0 and 1, k = 9 swaps points 8 and 9. The other 38 points stay in order,
    // so a check for order that misses this one pair leaves the list wrong.
    for (std::size_t k = 1; k <= 9; ++k) {
        std::vector<std::array<float, 2>> list(around.begin(), around.begin() + 40);
        std::swap(list[k - 1], list[k]);
        swapped.push_back(list);
    }
    const auto run = [](const std::vector<std::array<float, 2>>& coords) {
        Scan scan;
        ScannerInfoVector infos;
        infos.push_back(makeFusionInfo(1, Laserscanner::TypeVardKRT21));
        scan.setScannerInfos(infos);
        for (std::size_t i = 0; i < coords.size(); ++i) {
            ScanPoint& p = scan.addNewPoint();
            p.setDeviceID(1);
            // The segment ID keeps the input position, so points with equal angles can be told
            // apart and the comparison shows whether ties kept their order.
            p.setSegmentId(static_cast<UINT16>(i));
            p.setCartesian(coords[i][0], coords[i][1], 0.5f, false);
        }
        // The eager reference: views computed at once, then a stable sort.
        Scan eager = scan;
        ASSERT_TRUE(eager.transformToVehicleCoordinatesUnsorted(true));
        std::vector<ScanPoint> expected(eager.begin(), eager.end());
        // NaN comes after the numbers, and two NaNs count as equal. A bare a > b would make NaN
        // equal to all angles, which is no valid ordering for std::stable_sort.
        std::stable_sort(expected.begin(), expected.end(), [](const ScanPoint& a, const ScanPoint& b) {
            if (std::isnan(a.getHAngle())) {
                return false;
            }
            return std::isnan(b.getHAngle()) || a.getHAngle() > b.getHAngle();
        });
        ASSERT_TRUE(scan.transformToVehicleCoordinates());
        std::vector<int> got;
        std::vector<int> want;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            got.push_back(scan[static_cast<UINT32>(i)].getSegmentId());
            want.push_back(expected[i].getSegmentId());
            EXPECT_EQ(std::bit_cast<UINT32>(scan[static_cast<UINT32>(i)].getVAngle()),
                      std::bit_cast<UINT32>(expected[i].getVAngle()));
        }
        EXPECT_EQ(got, want);
    };
    for (const auto& list : swapped) {
        run(list);
    }
    for (const auto& list : lists) {
        SCOPED_TRACE(testing::Message() << list.size() << " points");
        run(list);
        // Turning the list round puts a descending list into ascending order and also reverses the
        // ties, whose new input order must then be kept.
        std::vector<std::array<float, 2>> reversed(list.rbegin(), list.rend());
        run(reversed);
        // Moves the first half behind the second. A list that was in order then has one break in
        // the middle with sorted runs on both sides.
        std::vector<std::array<float, 2>> rotated(list);
        std::rotate(rotated.begin(), rotated.begin() + static_cast<std::ptrdiff_t>(rotated.size() / 2), rotated.end());
        run(rotated);
    }
}

// --- records of points ------------------------------------------------------------------

TEST(ScanFusionTest, EightLayerPointsFindTheRecordOfTheirMirrorSide)
{
    Scan scan;
    // One device has two records here that differ in the sign of the beam tilt, so the device ID
    // alone cannot choose; the lookup takes the point's channel as well. Channel 2 leads to the
    // record with positive tilt and channel 5 to the one with negative tilt.
    ScannerInfo up = makeFusionInfo(4, Laserscanner::TypeUmboZEL3_8Lines);
    up.setBeamTilt(0.02f);
    ScannerInfo down = makeFusionInfo(4, Laserscanner::TypeUmboZEL3_8Lines);
    down.setBeamTilt(-0.02f);
    ScannerInfoVector infos;
    infos.push_back(up);
    infos.push_back(down);
    infos.push_back(makeFusionInfo(9, Laserscanner::TypeVardKRT21));
    scan.setScannerInfos(infos);
    ASSERT_TRUE(scan.contains8Layers());

    const ScannerInfoVector& held = scan.getScannerInfos();
    EXPECT_EQ(scan.getScannerInfoByScanPoint(cartesian(4, 1, 0, 0, 5)), &held[1]);
    EXPECT_EQ(scan.getScannerInfoByScanPoint(cartesian(4, 1, 0, 0, 2)), &held[0]);
    EXPECT_EQ(scan.getScannerInfoByScanPoint(cartesian(9, 1, 0, 0, 6)), &held[2]);
    EXPECT_EQ(scan.getScannerInfoByScanPoint(cartesian(5, 1, 0, 0, 0)), nullptr);
    try {
        // Device 9 has just one record, but the lookup by ID is refused for the scan as a whole
        // once it contains eight layers.
        scan.getScannerInfoByDeviceId(9);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Scan::getScannerInfoByDeviceId is deprecated and does not give the correct result "
                               "in this 8-Layer Scan. Replace it by Scan::getScannerInfoByScanPoint!");
    }

    // A record of tilt 0 takes any channel.
    TraceCapture quiet;
    // The first record of device 4 is now taken even for channel 6, though the record with
    // negative tilt is still in the list behind it.
    scan.getScannerInfos()[0].setBeamTilt(0.0f);
    EXPECT_EQ(scan.getScannerInfoByScanPoint(cartesian(4, 1, 0, 0, 6)), &scan.getScannerInfos()[0]);
}

TEST(ScanFusionTest, RecordsOfAnOrdinaryScanAreFoundByDevice)
{
    Scan scan;
    ScannerInfoVector infos;
    infos.push_back(makeFusionInfo(1, Laserscanner::TypeVardKRT21));
    // An eight-line scanner with a single record does not make an eight-layer scan. The lookup by
    // device ID is therefore allowed, and channel 7 finds the record by its device alone.
    infos.push_back(makeFusionInfo(2, Laserscanner::TypeUmboZEL3_8Lines));
    scan.setScannerInfos(infos);
    EXPECT_FALSE(scan.contains8Layers());
    EXPECT_EQ(scan.getScannerInfoByDeviceId(2), &scan.getScannerInfos()[1]);
    EXPECT_EQ(scan.getScannerInfoByDeviceId(3), nullptr);
    EXPECT_EQ(scan.getScannerInfoByScanPoint(cartesian(2, 1, 0, 0, 7)), &scan.getScannerInfos()[1]);
}

// --- ordering and offsets -------------------------------------------------------------------

TEST(ScanFusionTest, SortOrdersByAngleKeepingTiesInPlace)
{
    Scan scan;
    for (float h : {0.1f, 0.3f, -0.2f}) {
        scan.getPointList().push_back(polar(h));
    }
    scan.sort();
    EXPECT_EQ(hAngles(scan), (std::vector<float>{0.3f, 0.1f, -0.2f}));
    scan.sortAscending();
    EXPECT_EQ(hAngles(scan), (std::vector<float>{-0.2f, 0.1f, 0.3f}));

    // Equal angles in several layers keep their order either way; a point
    // without coordinates (NaN angle) goes last.
    Scan ties;
    // The NaN point goes in first, so the sort has to carry it to the end. Its channel is 0.
    ties.getPointList().push_back(ScanPoint());
    for (UINT8 channel : {3, 1, 2}) {
        ties.getPointList().push_back(polar(0.2f, channel));
    }
    ties.getPointList().push_back(polar(0.5f, 9));
    ties.getPointList().push_back(polar(-0.1f, 8));
    ties.sort();
    std::vector<int> channels;
    for (const ScanPoint& p : ties) {
        channels.push_back(p.getChannel());
    }
    EXPECT_EQ(channels, (std::vector<int>{9, 3, 1, 2, 8, 0}));
    // Ascending order is not the reverse of the descending one: the angles turn round, but the
    // ties stay 3, 1, 2 and the NaN point stays last.
    ties.sortAscending();
    channels.clear();
    for (const ScanPoint& p : ties) {
        channels.push_back(p.getChannel());
    }
    EXPECT_EQ(channels, (std::vector<int>{8, 3, 1, 2, 9, 0}));
    EXPECT_TRUE(std::isnan(ties[5].getHAngle()));
}

// A list already in order is left as it is; any other ends as a stable sort
// orders it. Channels tell the points apart; NaN angles belong last.
TEST(ScanFusionTest, SortGivesTheOrderOfAStableSortWhetherOrNotTheListIsInOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Among them are lists already in order for one direction, a list with its only break at the
    // last place, ties and scattered NaNs. With {0.5, 0.2, -0.1, 0.3} the descending sort must
    // move the last point, channel 3, to the second place.
    const std::vector<std::vector<float>> lists = {
        {},
        {0.4f},
        {0.5f, 0.2f, 0.2f, 0.2f, -0.1f, nan, nan},
        {-0.1f, 0.2f, 0.2f, 0.5f, nan},
        {0.5f, 0.2f, -0.1f, 0.3f},
        {nan, 0.1f, 0.1f, nan, 0.3f},
        {0.3f, 0.3f, 0.3f},
    };
    for (const bool descending : {true, false}) {
        for (const std::vector<float>& angles : lists) {
            Scan scan;
            for (std::size_t i = 0; i < angles.size(); ++i) {
                ScanPoint p = std::isnan(angles[i]) ? ScanPoint() : polar(angles[i]);
                p.setChannel(static_cast<UINT8>(i));
                scan.getPointList().push_back(p);
            }
            std::vector<ScanPoint> expected(scan.begin(), scan.end());
            std::stable_sort(expected.begin(), expected.end(), [descending](const ScanPoint& a, const ScanPoint& b) {
                if (std::isnan(a.getHAngle())) {
                    return false;
                }
                return std::isnan(b.getHAngle()) ||
                       (descending ? a.getHAngle() > b.getHAngle() : a.getHAngle() < b.getHAngle());
            });
            descending ? scan.sort() : scan.sortAscending();
            std::vector<int> got;
            std::vector<int> want;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                got.push_back(scan[static_cast<UINT32>(i)].getChannel());
                want.push_back(expected[i].getChannel());
            }
            EXPECT_EQ(got, want) << (descending ? "descending" : "ascending") << ", " << angles.size() << " points";
        }
    }
}

TEST(ScanFusionTest, SortWithAStalePointThrowsAndMovesNothing)
{
    Scan scan;
    scan.getPointList().push_back(polar(-0.3f));
    scan.getPointList().push_back(polar(0.4f));
    ScanPoint stale;
    stale.setCartesian(1.0f, 1.0f, 0.0f, false);
    // The unreadable point stands last, and the two before it are out of order for sort(). An
    // implementation that reordered while reading angles could have swapped them before it threw.
    scan.getPointList().push_back(stale);
    const Scan before = scan;
    EXPECT_THROW(scan.sort(), std::runtime_error);
    EXPECT_THROW(scan.sortAscending(), std::runtime_error);
    EXPECT_EQ(scan, before);
    EXPECT_EQ(scan[0].getHAngle(), -0.3f);
}

TEST(ScanFusionTest, OffsetsMoveEveryPointAndNothingElse)
{
    Scan scan = makeScan(1, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80, Scan::FlagVehicleCoordinates);
    scan.getPointList().push_back(cartesian(1, -2.0f, 0.5f, 0.25f));
    const Scan before = scan;
    scan.addCartesianOffset(1.0f, -1.0f, 0.5f);
    // makeScan put a point at (1, 1, 0), and the offset (1, -1, 0.5) takes it to (2, 0, 0.5). The
    // added point goes from (-2, 0.5, 0.25) to (-1, -0.5, 0.75).
    expectNear(scan[0], 2.0f, 0.0f, 0.5f);
    expectNear(scan[1], -1.0f, -0.5f, 0.75f);
    EXPECT_EQ(scan.getAttributes(), before.getAttributes());

    scan.addPolarOffset(1.0f, 0.0f, 0.0f);
    // The point now lies at (2, 0, 0.5), at a distance of sqrt(4 + 0 + 0.25) = sqrt(4.25), about
    // 2.06; the polar offset adds 1 to that.
    EXPECT_NEAR(scan[0].getDist(), std::sqrt(4.25f) + 1.0f, 1e-5f);
    EXPECT_EQ(scan.getAttributes(), before.getAttributes());
}

// --- fusion ------------------------------------------------------------------------------------

struct SpanCase
{
    const char* rule;
    float s, e, s2, e2;
    float wantS, wantE;
};

TEST(ScanFusionTest, FusionWidensTheAngularSpanByTheFirstRuleThatMatches)
{
    const float nan = NaN;
    // Rule 1 takes the larger start and the smaller end: max(1, 0.5) = 1 and min(-1, -1.5) = -1.5.
    // In rules 3 to 5 the first span runs from -1 down across -pi to 1 and leaves the gap from 1
    // to -1. The other span 2 to -2 closes it, 2 to 0 only moves the end to 0, and 0.5 to -2 only
    // moves the start to 0.5.
    const SpanCase cases[] = {
        {"1 both descending", 1.0f, -1.0f, 0.5f, -1.5f, 1.0f, -1.5f},
        {"2 other crosses +-pi", 1.0f, -1.0f, -2.9f, 2.9f, 1.0f, 2.9f},
        {"3 full circle", -1.0f, 1.0f, 2.0f, -2.0f, PI, -PI},
        {"4 end from the other", -1.0f, 1.0f, 2.0f, 0.0f, -1.0f, 0.0f},
        {"5 start from the other", -1.0f, 1.0f, 0.5f, -2.0f, 0.5f, 1.0f},
        {"6 NaN stays", nan, nan, 1.0f, -1.0f, nan, nan},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.rule);
        Scan a = makeScan(1, Laserscanner::TypeVardKRT21, 0.0f, 0.0f, 0, 80, Scan::FlagVehicleCoordinates);
        Scan b = makeScan(2, Laserscanner::TypeVardKRT21, 0.0f, 0.0f, 0, 80, Scan::FlagVehicleCoordinates);
        Scan::Attributes attr = a.getAttributes();
        attr.setStartScanAngle(c.s);
        attr.setEndScanAngle(c.e);
        a.setAttributes(attr);
        attr = b.getAttributes();
        attr.setStartScanAngle(c.s2);
        attr.setEndScanAngle(c.e2);
        b.setAttributes(attr);
        a.addScan(b);
        if (std::isnan(c.wantS)) {
            EXPECT_TRUE(std::isnan(a.getStartScanAngle()));
            EXPECT_TRUE(std::isnan(a.getEndScanAngle()));
        } else {
            EXPECT_FLOAT_EQ(a.getStartScanAngle(), c.wantS);
            EXPECT_FLOAT_EQ(a.getEndScanAngle(), c.wantE);
        }
    }
}

TEST(ScanFusionTest, FusionOfTwoScannersJoinsPointsRecordsAndTimes)
{
    // The two scans differ in type, mirror flag, angles and times. The mirror flag that the second
    // scan lacks is tolerated without a warning, and the fused scan no longer has it.
    Scan a = makeScan(1, Laserscanner::TypeUmboZEL3, 1.0f, -1.0f, 0, 80,
                      Scan::FlagVehicleCoordinates | Scan::FlagRearMirrorSide);
    a.getPointList().push_back(cartesian(1, 5.0f, 0.0f, 0.0f));
    Scan b = makeScan(2, Laserscanner::TypeVardKRT21, 0.5f, -1.5f, 20, 100, Scan::FlagVehicleCoordinates);

    TraceCapture trace;
    a += b;
    EXPECT_EQ(trace.text(), "");

    EXPECT_EQ(a.getStartTimestamp().getEquivalentUTC(), kT0);
    EXPECT_EQ(a.getEndTimestamp().getEquivalentUTC(), kT0 + pt::milliseconds(100));
    EXPECT_EQ(a.getMidTimestamp(), kT0 + pt::milliseconds(50));
    EXPECT_FLOAT_EQ(a.getStartScanAngle(), 1.0f);
    EXPECT_FLOAT_EQ(a.getEndScanAngle(), -1.5f);
    EXPECT_EQ(a.getScannerStatus(), 0u);
    EXPECT_EQ(a.getFlags(), UINT32(Scan::FlagVehicleCoordinates | Scan::FlagFusion));
    EXPECT_TRUE(a.isFusionScan());
    // Two different types leave type 0, while device ID and scan number stay those of the scan
    // that was added to. With equal types, as for c below, the type is kept.
    EXPECT_EQ(a.getScannerType(), 0);
    EXPECT_EQ(a.getDeviceID(), 1);
    EXPECT_EQ(a.getScanNumber(), 101);

    ASSERT_EQ(a.size(), 3u);
    // The points of the other scan are appended, not merged by angle, and keep their device ID.
    // That is what links them to their record in the joined list.
    EXPECT_EQ(a[0].getDeviceID(), 1);
    EXPECT_EQ(a[1].getX(), 5.0f);
    EXPECT_EQ(a[2].getDeviceID(), 2);
    ASSERT_EQ(a.getScannerInfos().size(), 2u);
    EXPECT_EQ(a.getScannerInfos()[1].getDeviceID(), 2);
    EXPECT_EQ(a.getScannerInfoByScanPoint(a[2]), &a.getScannerInfos()[1]);

    // A second scanner's scan of the same type keeps the type.
    Scan c = makeScan(1, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80, Scan::FlagVehicleCoordinates);
    c.addScan(b);
    EXPECT_EQ(c.getScannerType(), Laserscanner::TypeVardKRT21);
}

TEST(ScanFusionTest, FusionFlagsOutsideTheMaskGiveAWarningAndFusionGoesOn)
{
    Scan a = makeScan(1, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80, Scan::FlagVehicleCoordinates);
    Scan b = makeScan(2, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80,
                      Scan::FlagVehicleCoordinates | Scan::FlagDirtLabeled | Scan::FlagGroundLabeled);
    TraceCapture trace;
    a.addScan(b);
    EXPECT_EQ(trace.text(), "Warning\tThe input scans for fusion have different flags, but this is not allowed.  "
                            "First (this) scan: 0x800 (deviceId=1),second (other): 0x803 (deviceId=2) even though "
                            "we already ignore the flags fffff8fe - ignoring the mismatching flags for now.\n");
    // 0x800 is the vehicle flag, which the first scan carried alone, and 0x200 is the fusion flag
    // that is added. The two label bits 0x003 of the second scan are not taken over.
    EXPECT_EQ(a.getFlags(), 0xA00u);
    EXPECT_EQ(a.size(), 2u);
}

TEST(ScanFusionTest, FusionIntoAnEmptyScanCopiesTheOther)
{
    Scan target(9000);
    // Flags 0 means scanner coordinates. The empty target accepts such a scan as it is, while a
    // fusion of two filled scans refuses it.
    const Scan other = makeScan(2, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80, 0);
    TraceCapture trace;
    target.addScan(other);
    EXPECT_EQ(trace.text(), "");
    EXPECT_EQ(target, other);
    EXPECT_FALSE(target.isFusionScan());
    EXPECT_GE(target.capacity(), 9000u);
}

TEST(ScanFusionTest, FusionRefusesScannerCoordinatesAndChangesNothing)
{
    Scan a = makeScan(1, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80, Scan::FlagVehicleCoordinates);
    const Scan b = makeScan(2, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80, 0);
    const Scan before = a;
    try {
        a.addScan(b);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "Scan::addScan called with a scan that is not in vehicle coordinates. This is not allowed!");
    }
    EXPECT_EQ(a, before);
    // The rule holds for both sides: here the scan that is added to is the one in scanner
    // coordinates. The temporary copy is needed because b is const.
    EXPECT_THROW(Scan(b).addScan(a), std::logic_error);
}

TEST(ScanFusionTest, FusionBeyond255RecordsFailsAndLeavesTheScanAsItWas)
{
    Scan a = makeScan(0, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80, Scan::FlagVehicleCoordinates);
    Scan b = makeScan(0, Laserscanner::TypeVardKRT21, 0.5f, -1.5f, 20, 100, Scan::FlagVehicleCoordinates);
    // makeScan supplied one record, so the loops bring a to 200 and b to 100. Their sum of 300 is
    // above the limit of 255.
    for (int i = 1; i < 200; ++i) {
        a.getScannerInfos().push_back(makeFusionInfo(static_cast<UINT8>(i), Laserscanner::TypeVardKRT21));
    }
    for (int i = 1; i < 100; ++i) {
        b.getScannerInfos().push_back(makeFusionInfo(static_cast<UINT8>(i), Laserscanner::TypeVardKRT21));
    }
    const Scan before = a;

    TraceCapture trace;
    try {
        a.addScan(b);
        FAIL() << "no exception";
    } catch (const std::length_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Scan.cpp:"), std::string::npos) << text;
        EXPECT_NE(text.find(": Length of ScannerInfoVector exceeded in scan fusion: The two scans have a size of "
                            "their ScannerInfoVector of 200 and 100, respectively, which exceeds the maximum "
                            "allowed length which is 255"),
                  std::string::npos)
            << text;
    }
    EXPECT_TRUE(trace.contains("Error\tLength of ScannerInfoVector exceeded in scan fusion"));
    // The length has to be checked before times, flags, status or points are joined; otherwise the
    // scan would be left half fused after the exception.
    EXPECT_EQ(a, before);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.getFlags(), UINT32(Scan::FlagVehicleCoordinates));
    EXPECT_EQ(a.getScannerStatus(), before.getScannerStatus());

    // Up to the limit it goes through.
    b.getScannerInfos().resize(55);
    // 200 + 55 = 255 is exactly the limit and still allowed, and a can be used again after the
    // failed attempt.
    a.addScan(b);
    EXPECT_EQ(a.getScannerInfos().size(), 255u);
}

TEST(ScanFusionTest, FusionWithItselfDoublesThePoints)
{
    Scan a = makeScan(1, Laserscanner::TypeVardKRT21, 1.0f, -1.0f, 0, 80, Scan::FlagVehicleCoordinates);
    a.getPointList().push_back(cartesian(1, 7.0f, 0.0f, 0.0f));
    // Source and target are the same object, so the points come from the very list that grows. The
    // result must be the two points twice, with 7.0 again at index 3. The record is doubled too,
    // so device 1 is then listed twice.
    a += a;
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[3].getX(), 7.0f);
    EXPECT_EQ(a.getScannerInfos().size(), 2u);
}

} // namespace

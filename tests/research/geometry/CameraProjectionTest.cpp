/*
 * Exercises the projection of 3D points into camera pixels, the reverse cast from a pixel onto the
 * street plane, and the drawing and colouring that build on the projection. scanOf turns a list of
 * points into a scan, Image writes a column and row back into its scan points, and the tests
 * compare those with results worked out by hand. Scan projection truncates to whole pixels while
 * the single-point functions round, so the two are checked separately. Misses are reported
 * differently per function: column -1 in a scan, 0xFFFF in a UINT16, a false return for int, and
 * NaN for the street plane.
 */
#include "research/geometry/CameraProjection.hpp"

#include "research/data/Image.hpp"
#include "research/data/Scan.hpp"

#include "support/ImageFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRightAngle = kPi / 2; // tangent of the half angle: 1
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Compared for equality with the captured trace, so the level prefix, the tab and the closing
// newline count too. The single-point projection reports this same text, although it speaks of a
// scan.
const char* const kAngleErrorScan =
    "Error\tCamera opening angle parameters equal to zero. Skipping scan to prevent division-by-zero error. Please "
    "set correct camera opening angles in config file.\n";
// Belongs to the cast onto the street plane, which words its refusal differently from the
// projection.
const char* const kAngleErrorStreet =
    "Error\tCamera opening angle parameters equal to zero. Skipping transformation to prevent division-by-zero "
    "error. Please set correct camera opening angles in config file.\n";

// Numbers the channels from 0 in list order, which DrawScanTest relies on to know the colour of a
// point from its index. Coordinates are narrowed to float here, so NaN and infinity reach the scan
// unchanged. Passing false for vehicleCoordinates yields a scan that the projection refuses.
Scan scanOf(const std::vector<Point3D>& points, bool vehicleCoordinates = true)
{
    Scan scan;
    scan.setVehicleCoordinates(vehicleCoordinates);
    UINT8 channel = 0;
    for (const Point3D& p : points) {
        ScanPoint& point = scan.addNewPoint();
        point.setCartesian(static_cast<float>(p.getX()), static_cast<float>(p.getY()), static_cast<float>(p.getZ()),
                           true);
        point.setChannel(channel++);
    }
    return scan;
}

// A column of -1 marks a point that must not land in the image; the test then skips the row and
// expects 0xFFFF from the UINT16 function.
struct Expected
{
    int column;
    int row; // ignored for points outside
};

// A camera 1.5 m above the vehicle origin, 1 m ahead, looking to the left
// (+y), 90 degrees wide and high.
const MountingPosition kLeftCamera(static_cast<float>(kPi / 2), 0.0f, 0.0f, 1.0f, 0.0f, 1.5f);

// With a right angle the half width spans a tangent of 1, so column = 320 x (1 - left / depth) and
// row = 240 x (1 - up / depth). For 2.6 m to the left at 10 m depth this gives 320 x 0.74 = 236.8,
// which is 236 truncated in the scan and 237 rounded for the point. At 12 m to the left the result
// is -64, outside the image.
TEST(CameraProjectionTest, KnownPointsGiveKnownPixels)
{
    struct Case
    {
        const char* what;
        Point3D point;
        Expected scan;  // truncated
        Expected point2; // rounded
    };
    // In camera coordinates: 10 m ahead; 2.6 m to the left or 1.3 m down.
    const Case cases[] = {
        {"on the optical axis", Point3D(1, 10, 1.5), {320, 240}, {320, 240}},
        {"left of the axis", Point3D(1 - 2.6, 10, 1.5), {236, 240}, {237, 240}},
        {"right of the axis", Point3D(1 + 2.6, 10, 1.5), {403, 240}, {403, 240}},
        {"below the axis", Point3D(1, 10, 1.5 - 1.3), {320, 271}, {320, 271}},
        {"above and left", Point3D(1 - 5.1, 10, 1.5 + 4.1), {156, 141}, {157, 142}},
        {"outside to the left", Point3D(1 - 12, 10, 1.5), {-1, 0}, {-1, 0}},
        {"behind the camera", Point3D(1, -9, 1.5), {-1, 0}, {-1, 0}},
    };
    std::vector<Point3D> points;
    for (const auto& c : cases) {
        points.push_back(c.point);
    }
    Scan scan = scanOf(points);
    // One call projects the whole scan and stores the pixel in the points themselves, so the loop
    // below can match scan points to cases by index.
    ASSERT_TRUE(Image::transformScanToImage(&scan, 640, 480, kLeftCamera, kRightAngle, kRightAngle));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const ScanPoint& p = scan[static_cast<UINT32>(i)];
        EXPECT_EQ(p.getImageColumn(), cases[i].scan.column);
        if (cases[i].scan.column >= 0) {
            EXPECT_EQ(p.getImageRow(), cases[i].scan.row);
        }
        UINT16 column = 0;
        UINT16 row = 0;
        // The UINT16 form returns true even for points outside the image. Callers have to test the
        // column for 0xFFFF, not the return value.
        EXPECT_TRUE(Image::transformPointToImage(cases[i].point, 640, 480, kLeftCamera, kRightAngle, kRightAngle,
                                                 &column, &row));
        if (cases[i].point2.column >= 0) {
            EXPECT_EQ(column, cases[i].point2.column);
            EXPECT_EQ(row, cases[i].point2.row);
        } else {
            EXPECT_EQ(column, 0xFFFF);
        }
    }
}

// A point on the optical axis falls on half the image size, here 320.5 and 240.5. Truncation gives
// 320 and 240, rounding gives 321 and 241, so this input separates the two conversions in both
// directions.
TEST(CameraProjectionTest, OddSizesTruncateInScansAndRoundForPoints)
{
    Scan scan = scanOf({Point3D(10, 0, 0)});
    ASSERT_TRUE(Image::transformScanToImage(&scan, 641, 481, MountingPosition(), 1.0, 0.8));
    EXPECT_EQ(scan[0].getImageColumn(), 320);
    EXPECT_EQ(scan[0].getImageRow(), 240);
    int column = 0;
    int row = 0;
    ASSERT_TRUE(Image::transformPointToImage(Point3D(10, 0, 0), 641, 481, MountingPosition(), 1.0, 0.8, &column, &row));
    EXPECT_EQ(column, 321);
    EXPECT_EQ(row, 241);

    // The valid range is half open: 0 up to but excluding the width or height. The check takes the
    // unrounded position, so 639.9 is still inside although it would round to 640.
    const CameraProjection camera(640, 480, MountingPosition(), 1.0, 1.0);
    EXPECT_TRUE(camera.isInside(639.9, 479.9));
    EXPECT_FALSE(camera.isInside(640.0, 0.0)) << "a column of exactly the width is outside";
    EXPECT_FALSE(camera.isInside(0.0, 480.0));
    EXPECT_FALSE(camera.isInside(-0.1, 0.0));
}

// Covers negative depth, a depth of exactly zero at (0, 1, 1), and NaN or infinity in different
// coordinates. The projection divides by depth, so these have to be sorted out by more than a
// range check on the resulting pixel.
TEST(CameraProjectionTest, PointsBehindTheCameraOrNotFiniteAreNotProjected)
{
    // Mirrored through the centre, (-10, 1, 1) would land inside the image.
    const std::vector<Point3D> points = {Point3D(-10, 1, 1), Point3D(0, 1, 1), Point3D(kNaNf, 0, 0),
                                         Point3D(kInf, 0, 0), Point3D(10, kInf, 0), Point3D(10, 0, -kInf)};
    Scan scan = scanOf(points);
    for (ScanPoint& p : scan) {
        // A valid position is stored beforehand, so the -1 expected below shows that projecting
        // overwrites stale pixels instead of skipping the point.
        p.setImagePosition(5, 5);
    }
    ASSERT_TRUE(Image::transformScanToImage(&scan, 640, 480, MountingPosition(), 1.0, 1.0));
    for (UINT32 i = 0; i < scan.size(); ++i) {
        EXPECT_EQ(scan[i].getImageColumn(), -1) << i;
        // Starting from 7 shows that the int form leaves the column alone when it returns false,
        // in contrast to the UINT16 form, which returns true and writes 0xFFFF.
        int column = 7;
        int row = 7;
        EXPECT_FALSE(Image::transformPointToImage(points[i], 640, 480, MountingPosition(), 1.0, 1.0, &column, &row))
            << i;
        EXPECT_EQ(column, 7);
        UINT16 ucolumn = 0;
        UINT16 urow = 0;
        EXPECT_TRUE(Image::transformPointToImage(points[i], 640, 480, MountingPosition(), 1.0, 1.0, &ucolumn, &urow));
        EXPECT_EQ(ucolumn, 0xFFFF);
    }
}

// Zero, negative and very small opening angles are refused with a logged error and a false return.
// The trace is cleared between calls because it accumulates and is compared as a whole.
TEST(CameraProjectionTest, UnusableAnglesAndScansAreRefused)
{
    Scan scan = scanOf({Point3D(10, 0, 0)});
    TraceCapture trace;
    EXPECT_FALSE(Image::transformScanToImage(&scan, 640, 480, MountingPosition(), 0.0, 1.0));
    EXPECT_EQ(trace.text(), kAngleErrorScan);
    trace.clear();
    EXPECT_FALSE(Image::transformScanToImage(&scan, 640, 480, MountingPosition(), 1.0, -0.5));
    EXPECT_EQ(trace.text(), kAngleErrorScan);
    trace.clear();
    int column = 0;
    int row = 0;
    // An angle of 0.00005 is not zero but is refused as if it were, so the check works with a
    // small threshold rather than an exact comparison.
    EXPECT_FALSE(Image::transformPointToImage(Point3D(10, 0, 0), 640, 480, MountingPosition(), 1.0, 0.00005, &column,
                                              &row));
    EXPECT_EQ(trace.text(), kAngleErrorScan);
    trace.clear();
    UINT16 ucolumn = 0;
    UINT16 urow = 0;
    EXPECT_FALSE(Image::transformPointToImage(Point3D(10, 0, 0), 640, 480, MountingPosition(), 0.0, 1.0, &ucolumn,
                                              &urow));
    EXPECT_EQ(trace.text(), kAngleErrorScan);
    trace.clear();
    // Refused angles leave the result as it was. That differs from a ray that misses the plane,
    // where the result is set to NaN.
    Point3D result(1, 2, 3);
    EXPECT_FALSE(Image::transformImagePointToStreetPlane(1, 1, 640, 480, MountingPosition(), 0.0, 1.0, &result));
    EXPECT_EQ(trace.text(), kAngleErrorStreet);
    EXPECT_EQ(result.getX(), 1.0) << "unchanged";
    trace.clear();

    Scan scannerCoordinates = scanOf({Point3D(10, 0, 0)}, false);
    EXPECT_FALSE(Image::transformScanToImage(&scannerCoordinates, 640, 480, MountingPosition(), 1.0, 1.0));
    EXPECT_EQ(trace.text(), "Error\tScan is not in vehicle coordinates. Skipping.\n");

    // NaN angles pass the test and place no point in the image.
    scan[0].setImagePosition(3, 3);
    EXPECT_TRUE(Image::transformScanToImage(&scan, 640, 480, MountingPosition(), kNaN, kNaN));
    EXPECT_EQ(scan[0].getImageColumn(), -1);
}

// Casts a ray through a pixel and intersects it with the plane z = 0. The call succeeds when the
// hit lies in front of the camera; otherwise it returns false and fills the result with NaN.
TEST(CameraProjectionTest, PixelsCastOntoTheStreetPlane)
{
    // 2 m above the ground, optical axis 45 degrees down.
    const MountingPosition pitched(0.0f, static_cast<float>(kPi / 4), 0.0f, 0.0f, 0.0f, 2.0f);
    Point3D hit;
    // The centre pixel follows the optical axis. From 2 m height at 45 degrees down, the ray
    // reaches the ground 2 m ahead.
    ASSERT_TRUE(Image::transformImagePointToStreetPlane(320, 240, 640, 480, pitched, kRightAngle, kRightAngle, &hit));
    EXPECT_NEAR(hit.getX(), 2.0, 1e-5);
    EXPECT_NEAR(hit.getY(), 0.0, 1e-5);
    EXPECT_NEAR(hit.getZ(), 0.0, 1e-9);

    // Level camera: the image centre looks along the plane.
    const MountingPosition level(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f);
    // The variable still holds the previous hit, so the NaN below must have been written by this
    // call.
    EXPECT_FALSE(Image::transformImagePointToStreetPlane(320, 240, 640, 480, level, kRightAngle, kRightAngle, &hit));
    EXPECT_TRUE(std::isnan(hit.getX()));
    // A pixel below the centre: the ray falls by 2/3 per metre.
    ASSERT_TRUE(Image::transformImagePointToStreetPlane(320, 400, 640, 480, level, kRightAngle, kRightAngle, &hit));
    EXPECT_NEAR(hit.getX(), 3.0, 1e-5);
    // A pixel above the horizon meets the plane only behind the camera.
    EXPECT_FALSE(Image::transformImagePointToStreetPlane(320, 100, 640, 480, level, kRightAngle, kRightAngle, &hit));
    EXPECT_TRUE(std::isnan(hit.getX()));
}

// Supplies a black 64 x 48 image and a scan with one point in each quadrant, one near the centre
// and one behind the camera. GoogleTest builds a new fixture object per test, so pixel positions
// and colours written into the scan do not carry over between tests.
class DrawScanTest : public ::testing::Test
{
protected:
    // Formats other than BGR24BottomUp take the RGB24 path, so JPEG here stands for uncompressed
    // RGB pixels. The mounting position and both angles must be set as well, because drawing and
    // colouring project the scan with the image's own camera data.
    Image imageOf(Image::ImageFormat format)
    {
        Image image;
        const std::vector<UINT8> black(64 * 48 * 3, 0);
        if (format == Image::BGR24BottomUp) {
            image.setBGR24BottomUp(black.data(), 64, 48, DeviceSpecificTime());
        } else {
            image.setRGB24(black.data(), 64, 48, DeviceSpecificTime());
        }
        image.setCamMountingPosition(MountingPosition());
        image.setCamHorizontalOpeningAngle(kRightAngle);
        image.setCamVerticalOpeningAngle(kRightAngle);
        return image;
    }

    // 10 m ahead; column 32 x (1 - y / 10), row 24 x (1 - z / 10).
    Scan scan = scanOf({Point3D(10, 5.1, 5.1), Point3D(10, -5.1, 5.1), Point3D(10, 5.1, -5.1),
                        Point3D(10, -5.1, -5.1), Point3D(10, 1, 0), Point3D(-10, 0, 0)});
};

// Channels 0 to 4 are expected as red, blue, green, yellow and white. The first point, 5.1 m left
// and up at 10 m, lands at 32 x 0.49 = 15.68 and 24 x 0.49 = 11.76, hence pixel (15, 11). Running
// both formats shows that byte order and row order do not affect what getColor returns.
TEST_F(DrawScanTest, ChannelsGetTheirColours)
{
    for (const auto format : {Image::JPEG, Image::BGR24BottomUp}) {
        SCOPED_TRACE(Image::formatToString(format));
        Image image = imageOf(format);
        ASSERT_TRUE(image.drawScan(scan));
        EXPECT_EQ(image.getColor(15, 11), RGBColor(255, 0, 0));
        EXPECT_EQ(image.getColor(48, 11), RGBColor(0, 0, 255));
        EXPECT_EQ(image.getColor(15, 36), RGBColor(0, 255, 0));
        EXPECT_EQ(image.getColor(48, 36), RGBColor(255, 255, 0));
        EXPECT_EQ(image.getColor(28, 24), RGBColor(255, 255, 255));
        EXPECT_EQ(scan[5].getImageColumn(), -1);
        // Pixel (32, 24) is where the point at (-10, 0, 0) would appear if it were mirrored
        // through the centre.
        EXPECT_EQ(image.getColor(32, 24), RGBColor(0, 0, 0)) << "the point behind is not drawn";
        EXPECT_FALSE(image.hasCompressedData());

        // Colouring reads back the very pixels drawing wrote.
        Scan again = scan;
        ASSERT_TRUE(image.setColorOfScanPoints(again));
        EXPECT_EQ(again[0].getColor(), RGBColor(255, 0, 0));
        EXPECT_EQ(again[3].getColor(), RGBColor(255, 255, 0));
        EXPECT_FALSE(again[5].isColorSet());
    }
}

TEST_F(DrawScanTest, ColouringTakesThePixelUnderEachPoint)
{
    const std::vector<UINT8> gradient = testsupport::makeGradientRgb(64, 48);
    Image image = imageOf(Image::JPEG);
    // Replaces the black pixels and relies on the mounting position and angles from imageOf
    // staying in place.
    image.setRGB24(gradient.data(), 64, 48, DeviceSpecificTime());
    ASSERT_TRUE(image.setColorOfScanPoints(scan));
    // Stops before the sixth point, which lies behind the camera: its column of -1 would become
    // 65535 in the cast below.
    for (UINT32 i = 0; i < 5; ++i) {
        const ScanPoint& p = scan[i];
        EXPECT_EQ(p.getColor(),
                  image.getColor(static_cast<UINT16>(p.getImageColumn()), static_cast<UINT16>(p.getImageRow())));
    }

    TraceCapture trace;
    // An image without pixels makes both operations return false and log an error.
    Image empty;
    EXPECT_FALSE(empty.drawScan(scan));
    EXPECT_FALSE(empty.setColorOfScanPoints(scan));
    EXPECT_TRUE(trace.contains("Error\tUnable to get RGB image: There is no current image available."));
}

} // namespace

// The 3D scene on a real OpenGL context: the camera puts a point 100 m ahead
// at the view's centre in its layer colour, and an empty scene shows the
// background only.
#include "GlScene.hpp"
#include "EventPump.hpp"
#include "GuiFrames.hpp"
#include "ShotFile.hpp"
#include "ShellRecordings.hpp"
#include "common/ColorMapper.hpp"
#include "scene/GLWidget2.hpp"

#include "research/data/ScannerInfo.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QScreen>
#include <QMatrix4x4>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>

using namespace vard::research;

namespace {

// Grabs what the widget draws and keeps a copy on disk as "3d-" plus the name. The result of
// save() is not checked, so a shot that can't be written does not fail a test. The image is in
// device pixels, which is why callers take the centre and the projection from image.size() and not
// from the widget's size.
QImage glSceneImage(GLWidget2& widget, const char* name)
{
    // Ten rounds of at least 10 ms give the window system time to deliver pending show, resize and
    // paint events. Grabbing at once could catch the widget before it has its final size.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    QImage image = widget.grabFramebuffer();
    image.save(testsupport::shotPath(QStringLiteral("3d-%1").arg(QLatin1String(name))));
    return image;
}

// Pixels other than the background between the window texts at the top and
// the axes at the origin (bottom centre in the start view).
int glSceneCountNonBackground(const QImage& image, QRgb background)
{
    int count = 0;
    // An image 300 rows high is scanned from row 50 to row 249. One of 100 rows or fewer has no
    // row left and counts 0, so a test that expects 0 needs a taller image to prove something.
    for (int y = 50; y < image.height() - 50; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, so a pixel counts when its red, green or blue differs
            // at all. A faintly blended edge pixel therefore counts as drawn.
            count += (image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF) ? 1 : 0;
        }
    }
    return count;
}

// A mapper that has read a store without any key: every default applies.
struct GlSceneMapper {
    GlSceneMapper()
    {
        // The file does not exist in the new temporary directory, so no lookup finds a key. The
        // QSettings object ends with the constructor, so the mapper has to take what it needs
        // during the call.
        QSettings settings(dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
        mapper.sl_settingsUpdated(&settings);
    }
    QTemporaryDir dir;
    ColorMapper mapper;
};

} // namespace

TEST(GLWidget2Test, APointHundredMetresAheadIsAtTheCentreInItsLayerColour)
{
    struct Case {
        const char* name;
        int channel;
        int echo;
        QRgb colour;
    };
    // Channel and echo are varied together with the expected colour. The third case has echo 1, so
    // it also shows that the subchannel takes part in the choice of colour.
    const Case cases[] = {
        {"layer0", 0, 0, qRgb(255, 0, 0)},
        {"layer1", 1, 0, qRgb(0, 0, 255)},
        {"layer2-echo1", 2, 1, qRgb(77, 255, 77)},
    };
    GlSceneMapper scene;
    ColorMapper& mapper = scene.mapper;
    for (const Case& c : cases) {
        // A new widget for each case keeps the previous case's point out of the picture; the
        // mapper is shared by all three.
        GLWidget2 widget(&mapper);
        // Grid lines would be counted as drawn pixels and would break the upper bound of 36 below.
        widget.setGridMode(GLWidget2::GridNone);
        widget.resize(400, 300);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        // In the start view the scene turns by 90 degrees about z and then moves by -100 along y.
        // The point (100, 0) becomes (0, 100) and then (0, 0), which is the centre of the image.
        Scan scan = testsupport::ShellRecording::makePointScan(1, 100.0f, 0.0f, testsupport::ShellRecording::startTime());
        scan.getPointListBegin()->setChannel(static_cast<UINT8>(c.channel));
        scan.getPointListBegin()->setSubchannel(static_cast<UINT8>(c.echo));
        // make_shared copies the scan, so channel and echo have to be set before this line. A
        // later change to the local scan would not reach the frame.
        widget.newFrame(testsupport::makeGuiFrame({boost::make_shared<Scan>(scan)}));
        widget.rebuild(false, true);
        const QImage image = glSceneImage(widget, c.name);
        ASSERT_FALSE(image.isNull());
        const QPoint centre(image.width() / 2, image.height() / 2);
        bool found = false;
        // A 5 by 5 window around the centre allows for rounding in rasterisation; both loops stop
        // at the first hit.
        for (int dy = -2; dy <= 2 && !found; ++dy) {
            for (int dx = -2; dx <= 2 && !found; ++dx) {
                found = (image.pixel(centre + QPoint(dx, dy)) & 0xFFFFFF) == (c.colour & 0xFFFFFF);
            }
        }
        EXPECT_TRUE(found) << c.name << ": centre pixel " << std::hex << image.pixel(centre);
        // Point size 4: a few pixels, nothing else drawn.
        const int drawn = glSceneCountNonBackground(image, qRgb(0, 0, 0));
        // A point of 4 by 4 covers 16 pixels. The bounds, 2 by 2 and 6 by 6, leave room for how
        // the driver rounds the edges, while a second point or a line would go past 36.
        EXPECT_GE(drawn, 4) << c.name;
        EXPECT_LE(drawn, 36) << c.name;
    }
}

TEST(GLWidget2Test, NoFrameShowsTheBackgroundOnlyAndAFrameGoneClearsTheScan)
{
    GlSceneMapper scene;
    GLWidget2 widget(&scene.mapper);
    widget.setGridMode(GLWidget2::GridNone);
    widget.resize(320, 240);
    widget.setBackgroundColor(QColor(10, 20, 30));
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // The comparison is with exactly this colour, so the check also proves that setBackgroundColor
    // took effect: a black image would count every scanned pixel.
    EXPECT_EQ(glSceneCountNonBackground(glSceneImage(widget, "empty"), qRgb(10, 20, 30)), 0);

    Scan scan = testsupport::ShellRecording::makePointScan(1, 100.0f, 0.0f, testsupport::ShellRecording::startTime());
    widget.newFrame(testsupport::makeGuiFrame({boost::make_shared<Scan>(scan)}));
    widget.rebuild(false, true);
    EXPECT_GT(glSceneCountNonBackground(glSceneImage(widget, "one-point"), qRgb(10, 20, 30)), 0);
    // A null frame stands for no data. The point drawn just before must vanish, so the count has
    // to go from above 0 back to 0.
    widget.newFrame(nullptr);
    widget.rebuild(false, true);
    EXPECT_EQ(glSceneCountNonBackground(glSceneImage(widget, "cleared"), qRgb(10, 20, 30)), 0);
}

namespace {

// Where the scene puts a point: the widget's camera at its start values for
// the plane mode, as pixel coordinates of the grabbed image.
QPoint glSceneProject(const QSize& size, GLWidget2::PlaneMode mode, float x, float y, float z)
{
    // Degrees about x, y and z, one row per plane mode. The mode itself is the index, so the rows
    // have to stay in the order of the enum's values.
    const double rotations[3][3] = {{0, 0, 90}, {-90, 0, 90}, {0, 180, 180}};
    const double* r = rotations[mode];
    const float aspect = static_cast<float>(size.width()) / static_cast<float>(size.height());
    QMatrix4x4 m;
    // The vertical range is -1 to 1 and the horizontal one is widened by the aspect ratio, so a
    // metre has the same length in pixels both ways. With the scale of 0.01, half the image height
    // is 100 m.
    m.ortho(-aspect, aspect, -1, 1, -100, 100);
    m.scale(0.01f);
    // QMatrix4x4 applies the last call first: a point is turned about z, y and x, then moved,
    // scaled and projected. With the first row, (100, 20, 0) turns to (-20, 100, 0), moves to
    // (-20, 0, -10) and ends at x = -0.15, about pixel (170, 150) in a 400 by 300 image.
    m.translate(0, -100, -10);
    m.rotate(static_cast<float>(r[0]), 1, 0, 0);
    m.rotate(static_cast<float>(r[1]), 0, 1, 0);
    m.rotate(static_cast<float>(r[2]), 0, 0, 1);
    const QVector3D ndc = m.map(QVector3D(x, y, z));
    // Image rows run downwards while the projected y runs upwards, hence 1 - y. The cast cuts off
    // the fraction, and the two-pixel search in glSceneColourNear absorbs that.
    return {static_cast<int>((ndc.x() + 1) / 2 * size.width()), static_cast<int>((1 - ndc.y()) / 2 * size.height())};
}

// The pixel of the colour within two pixels of p, or false.
bool glSceneColourNear(const QImage& image, const QPoint& p, QRgb colour, int tolerance = 2)
{
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            // Positions outside the image are skipped, since QImage::pixel needs valid
            // coordinates. A probe that lies wholly outside gives false.
            if (!image.rect().contains(q)) {
                continue;
            }
            const QRgb c = image.pixel(q);
            if (std::abs(qRed(c) - qRed(colour)) <= tolerance && std::abs(qGreen(c) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(c) - qBlue(colour)) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

Scan glScenePointScan(UINT16 number, float x, float y, float z = 0.0f)
{
    Scan scan = testsupport::ShellRecording::makePointScan(number, x, y, testsupport::ShellRecording::startTime());
    // makePointScan is given x and y here but no height, so the point is written again with z.
    scan.getPointListBegin()->setCartesian(x, y, z, true);
    return scan;
}

// A frame of a scan and, when given, a vehicle state at the origin.
GLWidget2::FramePtr glSceneFrame(const Scan& scan, bool withVehicle = false)
{
    if (!withVehicle) {
        return testsupport::makeGuiFrame({boost::make_shared<Scan>(scan)});
    }
    // A state at 0, 0 with course 0 adds no shift or turn, so glSceneProject can predict where
    // recorded scans appear without knowing the vehicle.
    auto state = boost::make_shared<VehicleStateBasic>();
    state->setX(0);
    state->setY(0);
    state->setCourseAngle(0);
    return testsupport::makeGuiFrame({boost::make_shared<Scan>(scan), state});
}

using GlSceneFixture = testsupport::GlScene;

} // namespace

TEST(GLWidget2Test, APointIsItsColourAtItsProjectedPixelInEveryPlaneMode)
{
    struct Case {
        GLWidget2::PlaneMode mode;
        float x, y, z;
    };
    // In these views each point lands at mid-height, 20 m to one side. From the side, (50, 20,
    // 100) turns to (-20, 100, -50), so the height of 100 m takes the place of the distance ahead.
    // From below, (20, -100, 0) turns to (20, 100, 0) and appears on the right.
    const Case cases[] = {
        {GLWidget2::PlaneTop, 100, 20, 0},
        {GLWidget2::PlaneSide, 50, 20, 100},
        {GLWidget2::PlaneBottom, 20, -100, 0},
    };
    for (const Case& c : cases) {
        GlSceneFixture scene;
        ASSERT_TRUE(scene.exposed);
        scene.widget->setPlaneMode(c.mode);
        scene.show(glSceneFrame(glScenePointScan(1, c.x, c.y, c.z)));
        const std::string name = "plane" + std::to_string(c.mode);
        const QImage image = glSceneImage(*scene.widget, name.c_str());
        const QPoint at = glSceneProject(image.size(), c.mode, c.x, c.y, c.z);
        // A probe at the centre would look the same under a mirrored view, so the test insists on
        // one that is off it.
        EXPECT_NE(at, QPoint(image.width() / 2, image.height() / 2)) << "the probe is off the centre";
        EXPECT_TRUE(glSceneColourNear(image, at, qRgb(255, 0, 0))) << name << " at " << at.x() << "," << at.y();
        EXPECT_LE(glSceneCountNonBackground(image, qRgb(0, 0, 0)), 36) << name;
    }
}

TEST(GLWidget2Test, ScanModeOffAndAGroundPointWithItsSwitchOffLeaveTheBackground)
{
    {
        GlSceneFixture scene({{"view/scan", "off"}});
        ASSERT_TRUE(scene.exposed);
        scene.show(glSceneFrame(glScenePointScan(1, 100, 0)));
        // The scan mode acts on drawing and not on building the list: the counter has to rise
        // although the next check finds no pixel.
        EXPECT_EQ(scene.widget->getScanListCompilations() > 0, true) << "compiled, though not drawn";
        EXPECT_EQ(glSceneCountNonBackground(glSceneImage(*scene.widget, "scan-off"), qRgb(0, 0, 0)), 0);
    }
    // Both rounds use the same flagged point and differ in the switch alone. The round with 1
    // proves that the point can be seen at all, which gives the 0 in the other round its meaning.
    for (int groundSwitch : {0, 1}) {
        GlSceneFixture scene({{"view3d/scanGround", groundSwitch}});
        ASSERT_TRUE(scene.exposed);
        Scan scan = glScenePointScan(1, 100, 0);
        scan.getPointListBegin()->setFlags(ScanPoint::FlagGround);
        scene.show(glSceneFrame(scan));
        const int drawn = glSceneCountNonBackground(glSceneImage(*scene.widget, "ground"), qRgb(0, 0, 0));
        if (groundSwitch == 0) {
            EXPECT_EQ(drawn, 0);
        } else {
            EXPECT_GT(drawn, 0);
        }
    }
}

TEST(GLWidget2Test, AfterGlowRingKeepsTheNewestAndALowerDepthKeepsTheOldest)
{
    GlSceneFixture scene;
    ASSERT_TRUE(scene.exposed);
    scene.widget->setShowAfterGlow(true);
    scene.widget->setAfterGlowSize(3);
    for (UINT16 n = 1; n <= 5; ++n) {
        scene.show(glSceneFrame(glScenePointScan(n, 100, 0), true));
    }
    // Reads the buffer anew on each call and lists the scan numbers in buffer order, oldest first.
    const auto numbers = [&] {
        std::vector<int> out;
        for (const auto& record : scene.widget->getAfterGlowBuffer()) {
            out.push_back(record.scan.getScanNumber());
        }
        return out;
    };
    EXPECT_EQ(numbers(), (std::vector<int>{3, 4, 5}));
    // Shrinking cuts at the newest end: of 3, 4, 5 the scan 5 goes. That is the opposite of
    // overflow, where scans 1 and 2 were dropped first.
    scene.widget->setAfterGlowSize(2);
    EXPECT_EQ(numbers(), (std::vector<int>{3, 4}));
    // Off and on again: an empty buffer.
    scene.widget->setShowAfterGlow(false);
    scene.widget->setShowAfterGlow(true);
    EXPECT_TRUE(scene.widget->getAfterGlowBuffer().empty());
}

TEST(GLWidget2Test, AfterGlowOfDepthFourDrawsFourRecordsFromFaintToOpaque)
{
    GlSceneFixture scene;
    ASSERT_TRUE(scene.exposed);
    scene.widget->setShowAfterGlow(true);
    scene.widget->setAfterGlowSize(4);
    // The points lie 20 m apart, 30 pixels in an image 300 high, so the 5 by 5 search around one
    // record can't hit its neighbour.
    const float ys[] = {45, 25, 5, -15};
    for (UINT16 n = 0; n < 4; ++n) {
        scene.show(glSceneFrame(glScenePointScan(n, 100, ys[n]), true));
    }
    // The fifth frame is the current scan. The checks expect the four before it, 0 to 3, as the
    // glow, and this one in its own colour.
    scene.show(glSceneFrame(glScenePointScan(4, 100, -40), true));
    const QImage image = glSceneImage(*scene.widget, "afterglow");
    // White over black in four equal steps: 255 times 1/4, 2/4, 3/4 and 4/4 is 63.75, 127.5,
    // 191.25 and 255. The oldest record is the faintest, and the tolerance of 3 covers rounding in
    // the blending.
    const int greys[] = {64, 128, 191, 255};
    for (int k = 0; k < 4; ++k) {
        const QPoint at = glSceneProject(image.size(), GLWidget2::PlaneTop, 100, ys[k], 0);
        EXPECT_TRUE(glSceneColourNear(image, at, qRgb(greys[k], greys[k], greys[k]), 3))
            << "record " << k << " at " << at.x() << "," << at.y() << ": " << std::hex << image.pixel(at);
    }
    EXPECT_TRUE(glSceneColourNear(image, glSceneProject(image.size(), GLWidget2::PlaneTop, 100, -40, 0), qRgb(255, 0, 0)))
        << "the current scan in its layer colour";
}

namespace {

Scan glScene8LayerScan(UINT16 number, float y)
{
    Scan scan = glScenePointScan(number, 100, y);
    // This is a copy, so the changed type and number count only after setScannerInfos. front()
    // needs the scan to have at least one scanner info.
    ScannerInfoVector infos = scan.getScannerInfos();
    infos.front().setScannerType(detail::TypeUmboZEL3_8Lines);
    infos.front().setScanNumber(number);
    scan.setScannerInfos(infos);
    scan.setScanNumber(number);
    return scan;
}

} // namespace

TEST(GLWidget2Test, ConsecutiveEightLayerScansAreDrawnTogether)
{
    struct Case {
        UINT16 first, second;
        bool merged;
    };
    // Scans belong together when their numbers differ by one, in either order. The wrap from 65535
    // to 0 does not count as consecutive, so the first scan is gone there.
    const Case cases[] = {{7, 8, true}, {8, 7, true}, {65535, 0, false}};
    for (const Case& c : cases) {
        GlSceneFixture scene({{"view/deinterlaceMethod", "Deinterlace"}});
        ASSERT_TRUE(scene.exposed);
        const Scan first = glScene8LayerScan(c.first, 20);
        const Scan second = glScene8LayerScan(c.second, -20);
        // The mapper deinterlaces once it has seen an 8-layer scanner.
        scene.mapper.setScan(&first);
        // The scans of this round are destroyed before the scene, so the mapper is not left
        // pointing at one. The settings are then applied again, and the assertion below checks
        // that deinterlacing is on before a frame is shown.
        scene.mapper.setScan(nullptr);
        scene.mapper.sl_settingsUpdated(scene.settings.get());
        ASSERT_TRUE(scene.mapper.deinterlaceLastPreviousScan());
        scene.show(glSceneFrame(first));
        const auto secondFrame = glSceneFrame(second);
        scene.show(secondFrame);
        const std::string name = "deinterlace-" + std::to_string(c.first) + "-" + std::to_string(c.second);
        const QImage image = glSceneImage(*scene.widget, name.c_str());
        const QPoint firstAt = glSceneProject(image.size(), GLWidget2::PlaneTop, 100, 20, 0);
        const QPoint secondAt = glSceneProject(image.size(), GLWidget2::PlaneTop, 100, -20, 0);
        // The second scan has to show in each case; whether the first is still there tells merged
        // from replaced. At y = 20 and -20 they are 40 m apart, so the searches don't overlap.
        EXPECT_TRUE(glSceneColourNear(image, secondAt, qRgb(255, 0, 0))) << name;
        EXPECT_EQ(glSceneColourNear(image, firstAt, qRgb(255, 0, 0)), c.merged) << name;
        EXPECT_EQ(secondFrame->getScan()->getPointListBegin()->getChannel(), 0) << "the frame's scan is not changed";
    }
}

TEST(GLWidget2Test, TimestampOptionAddsFourTextLines)
{
    for (bool on : {false, true}) {
        GlSceneFixture scene;
        ASSERT_TRUE(scene.exposed);
        scene.widget->setShowTimestamp(on);
        scene.show(glSceneFrame(glScenePointScan(3, 100, 0)));
        const auto& texts = scene.widget->getSceneTexts();
        // The four extra lines come on top of the two that are there in both rounds. Lines stand
        // 20 apart, so six of them end at 120, and the scan number stays at index 1.
        ASSERT_EQ(texts.size(), on ? 6 : 2);
        for (int i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].getWidgetY(), 20 * (i + 1));
        }
        EXPECT_EQ(texts[1].getString(), QStringLiteral("scan #3"));
    }
}

// The red hint of full-screen mode stands at window position (10, 40), its
// baseline: the pixels that differ from the same scene without the hint lie
// in the text's box there.
TEST(GLWidget2Test, TheFullScreenHintStandsAtItsPlace)
{
    GlSceneMapper scene;
    GLWidget2 full(&scene.mapper);
    full.setGridMode(GLWidget2::GridNone);
    full.showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&full));
    // The window system may apply the state and the size some time after the call. Both are
    // awaited, as the grab has to show the final layout.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&full] { return full.isFullScreen() && full.width() > 600; }, 20000))
        << full.width() << "x" << full.height();
    const QImage withHint = glSceneImage(full, "fullscreen-hint");
    // A window of the same size shows the same scene without the hint.
    GLWidget2 plain(&scene.mapper);
    plain.setGridMode(GLWidget2::GridNone);
    // Without a frame the geometry is the drawing area itself, so both windows can reach the same
    // size. The images are compared pixel by pixel and need that.
    plain.setWindowFlag(Qt::FramelessWindowHint);
    plain.setGeometry(full.geometry());
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return plain.size() == full.size(); }, 20000))
        << plain.width() << "x" << plain.height();
    const QImage withoutHint = glSceneImage(plain, "fullscreen-no-hint");
    ASSERT_EQ(withHint.size(), withoutHint.size());

    const QFontMetrics metrics(full.font());
    const qreal dpr = withHint.devicePixelRatio();
    // The y of 40 is the baseline, so the box starts one ascent higher: with an ascent of 12 its
    // top is at 28. These are window units, and the grabbed image is in device pixels, hence the
    // scaling by dpr below, rounded outwards.
    const QRect text(10, 40 - metrics.ascent(), metrics.horizontalAdvance(QStringLiteral("Press F11 to leave fullscreen mode")),
                     metrics.height());
    // In image pixels, with a pixel of margin for anti-aliasing.
    const QRect box(QPoint(static_cast<int>(std::floor((text.left() - 1) * dpr)), static_cast<int>(std::floor((text.top() - 1) * dpr))),
                    QPoint(static_cast<int>(std::ceil((text.right() + 2) * dpr)), static_cast<int>(std::ceil((text.bottom() + 2) * dpr))));
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < withHint.height(); ++y) {
        for (int x = 0; x < withHint.width(); ++x) {
            if (withHint.pixel(x, y) != withoutHint.pixel(x, y)) {
                // Each differing pixel is counted on one side or the other. Requiring 0 outside
                // means that both windows have to render the rest of the scene identically.
                ++(box.contains(x, y) ? inside : outside);
            }
        }
    }
    EXPECT_GT(inside, 20) << "no hint at (10, 40)";
    EXPECT_EQ(outside, 0) << "pixels changed outside the hint's box";
    int red = 0;
    // The box has a margin and may reach past the image, so both ranges are cut to valid pixels.
    for (int y = std::max(0, box.top()); y <= std::min(withHint.height() - 1, box.bottom()); ++y) {
        for (int x = std::max(0, box.left()); x <= std::min(withHint.width() - 1, box.right()); ++x) {
            const QRgb p = withHint.pixel(x, y);
            // Clear red alone counts; anti-aliased edges that blend towards black fall below 180
            // and are left out.
            red += qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80 ? 1 : 0;
        }
    }
    EXPECT_GT(red, 20) << "the hint is red";
}

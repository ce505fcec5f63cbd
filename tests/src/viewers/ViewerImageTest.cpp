/*
 * Tests how camera images reach the screen, both in VideoWidgetPixmap, which scales a picture and
 * draws scan points and polygons over it, and in ViewerImage, which chooses a camera, limits the
 * frame rate and hosts that widget in a player window. Widget tests build a widget() of exact size
 * and compare grabbed pixels with values worked out by hand. Viewer tests use open() and the
 * FakePlayer, with the settings and colour mapper of the fixture. Scans and polygons are set
 * before the image, and the overlay is checked after a grab has drawn it.
 */
#include "EventPump.hpp"
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "QtPrinters.hpp"
#include "support/BusCapture.hpp"
#include "support/TraceCapture.hpp"

#include "common/ColorMapper.hpp"
#include "viewers/VideoWidgetPixmap.hpp"
#include "viewers/ViewerImage.hpp"
#include "viewers/ViewerSpecTemplate.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/data/Image.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/data/Scan.hpp"
#include "ShotFile.hpp"

#include <QImage>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

using testsupport::FakePlayer;
using testsupport::makeGuiFrame;
using vard::research::ColorMapper;
using vard::research::DeviceSpecificTime;
using vard::research::Image;
using vard::research::LogPolygon3D;
using vard::research::LogPolygon3DList;
using vard::research::Point3D;
using vard::research::Polygon3D;
using vard::research::Scan;
using vard::research::UINT8;
using vard::research::VideoWidgetPixmap;
using vard::research::ViewerImage;

namespace {

// With an opening angle of 90 degrees the half angle has a tangent of 1, so a point reaches the
// picture's edge when its sideways offset equals its distance. In a 64 pixel wide picture the
// scale is then 32 pixels times offset over distance.
constexpr double kVideoRightAngle = 1.5707963267948966;

DeviceSpecificTime videoTime()
{
    // The 250 microseconds check that the fraction keeps its leading zeros: the text must end in
    // "07.000250", not in "07.250".
    return DeviceSpecificTime(boost::posix_time::microseconds(0),
                              boost::posix_time::ptime(boost::gregorian::date(2021, 3, 4),
                                                       boost::posix_time::time_duration(5, 6, 7) +
                                                           boost::posix_time::microseconds(250)));
}

// 4 x 2 pixels, upright colours: top row red, green, blue, white; bottom row
// black, grey, yellow, cyan.
const QRgb kVideoUpright[2][4] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)},
                                  {qRgb(0, 0, 0), qRgb(128, 128, 128), qRgb(255, 255, 0), qRgb(0, 255, 255)}};

boost::shared_ptr<Image> bgrBottomUpFixture(UINT8 deviceId = 10)
{
    std::vector<UINT8> bytes;
    // Writes the bottom row first and blue before red, the reverse of the table in both respects.
    // Four pixels of three bytes make 12 bytes a row, already a multiple of four, so row padding
    // plays no part here.
    for (int row = 1; row >= 0; --row) {
        for (int column = 0; column < 4; ++column) {
            const QRgb c = kVideoUpright[row][column];
            bytes.push_back(static_cast<UINT8>(qBlue(c)));
            bytes.push_back(static_cast<UINT8>(qGreen(c)));
            bytes.push_back(static_cast<UINT8>(qRed(c)));
        }
    }
    auto image = boost::make_shared<Image>();
    image->setBGR24BottomUp(bytes.data(), 4, 2, videoTime());
    image->setDeviceID(deviceId);
    return image;
}

// The default of 64 x 48 matches the widgets of the overlay tests, so picture and widget pixels
// coincide, and black lets any overlay colour stand out. Viewer tests that only count images pass
// a smaller size.
boost::shared_ptr<Image> plainImage(UINT8 deviceId, int width = 64, int height = 48, QRgb colour = qRgb(0, 0, 0))
{
    std::vector<UINT8> bytes;
    for (int i = 0; i < width * height; ++i) {
        bytes.push_back(static_cast<UINT8>(qRed(colour)));
        bytes.push_back(static_cast<UINT8>(qGreen(colour)));
        bytes.push_back(static_cast<UINT8>(qBlue(colour)));
    }
    auto image = boost::make_shared<Image>();
    image->setRGB24(bytes.data(), static_cast<vard::research::UINT16>(width),
                    static_cast<vard::research::UINT16>(height), videoTime());
    image->setDeviceID(deviceId);
    return image;
}

boost::shared_ptr<Scan> vehicleScan(std::initializer_list<Point3D> points)
{
    auto scan = boost::make_shared<Scan>();
    // Marks the points as given in vehicle coordinates. As the projections below show, x points
    // ahead and positive y to the left.
    scan->setVehicleCoordinates(true);
    for (const Point3D& p : points) {
        scan->addNewPoint().setPoint3D(p, true);
    }
    return scan;
}

LogPolygon3D videoPolygon(const std::string& group, const std::string& colour)
{
    // An edge 10 ahead, reaching from 2.5 on the left to 2.5 on the right. At 32 pixels times
    // offset over distance, its ends lie 8 pixels on either side of the centre.
    LogPolygon3D polygon(Polygon3D(Point3D(10.0, 2.5, 0.0), Point3D(10.0, -2.5, 0.0)), "");
    // An empty name leaves the group unset, which is a case of its own in the polygon test.
    if (!group.empty()) {
        polygon.setGroup(group);
    }
    polygon.setColor(colour);
    return polygon;
}

// Members are destroyed from the last to the first, so the player goes while the mapper and the
// settings it points to still exist. m_kind is not deleted here because the player, as its parent,
// does that.
class VideoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("video.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        // The mapper reads the settings before the player gets it, so viewers opened later find it
        // ready for use.
        m_mapper.sl_settingsUpdated(m_settings.get());
        m_player->setColorMapper(&m_mapper);
        m_player->resize(900, 700);
        m_player->show();
        // The kind is a child of the shell.
        m_kind = new ViewerSpecTemplate<ViewerImage>(
            m_player.get(), "viewimage", 16, ":/Resources/new/frame_image.png", "Video View", "Enable Video View",
            "", "Shift+2");
        m_player->addViewerSpec(m_kind);
    }

    ViewerImage* open()
    {
        QMdiSubWindow* window = m_kind->addNewViewer();
        // A fatal ASSERT returns without a value and cannot be used in a function that returns
        // one. This check only records the failure, so callers have to test the result for null
        // before they use it.
        EXPECT_NE(window, nullptr);
        return window != nullptr ? qobject_cast<ViewerImage*>(window->widget()) : nullptr;
    }

    // A widget of its own, sized exactly.
    std::unique_ptr<VideoWidgetPixmap> widget(int width, int height)
    {
        auto w = std::make_unique<VideoWidgetPixmap>(&m_mapper);
        // Has to be set before show(): the widget then counts as visible and takes its size
        // without a window appearing on the desktop.
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->setFixedSize(width, height);
        w->show();
        return w;
    }

    static QImage grabImage(QWidget& w, const char* name)
    {
        // The format has a fixed alpha of 255, the same that qRgb() sets, so grabbed pixels can be
        // compared with == against plain colours.
        const QImage image = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        image.save(testsupport::shotPath(QLatin1String(name)));
        return image;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    ColorMapper m_mapper;
    std::unique_ptr<FakePlayer> m_player;
    ViewerSpecTemplate<ViewerImage>* m_kind = nullptr;
};

TEST_F(VideoTest, BgrBottomUpIsShownUprightAndUnscaledAtItsOwnSize)
{
    // The widget is as large as the picture, so each widget pixel is one source pixel. Eight
    // different colours make a flipped row order or swapped channels visible at once.
    auto w = widget(4, 2);
    w->showImage(bgrBottomUpFixture(7));
    EXPECT_EQ(w->getImageSize(), QSize(4, 2));
    EXPECT_EQ(w->getDeviceText(), QStringLiteral("DeviceID 7"));
    EXPECT_EQ(w->getTimeText(), QStringLiteral("2021-03-04T05:06:07.000250"));
    const QImage shot = grabImage(*w, "video-bgr");
    ASSERT_EQ(shot.size(), QSize(4, 2));
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            EXPECT_EQ(shot.pixel(column, row), kVideoUpright[row][column]) << column << "," << row;
        }
    }
}

TEST_F(VideoTest, WiderWidgetScalesToItsHeightAlignedLeft)
{
    // The height allows a factor of 4 / 2 = 2 and the width one of 16 / 4 = 4. The height decides,
    // so the picture covers 8 x 4 and columns 8 to 15 stay free.
    auto w = widget(16, 4);
    w->showImage(bgrBottomUpFixture());
    const QImage shot = grabImage(*w, "video-scaled");
    // 4 x 2 scaled to 8 x 4: each source pixel covers 2 x 2.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 8; ++column) {
            EXPECT_EQ(shot.pixel(column, row), kVideoUpright[row / 2][column / 2]) << column << "," << row;
        }
    }
    // Right of the picture nothing of it is drawn.
    for (int row = 0; row < 4; ++row) {
        for (int column = 8; column < 16; ++column) {
            const QRgb p = shot.pixel(column, row);
            bool fromPicture = false;
            for (const auto& line : kVideoUpright) {
                for (QRgb c : line) {
                    // Black and white are left out of the comparison because the free area may
                    // itself be painted in one of them; the other six colours can only come from
                    // the picture.
                    fromPicture = fromPicture || (p == c && c != qRgb(0, 0, 0) && c != qRgb(255, 255, 255));
                }
            }
            EXPECT_FALSE(fromPicture) << column << "," << row;
        }
    }
}

TEST_F(VideoTest, ShortRgbBufferKeepsThePreviousPictureWithOneErrorLine)
{
    auto w = widget(4, 2);
    w->showImage(bgrBottomUpFixture());
    const QImage before = grabImage(*w, "video-before-short");
    // The capture starts after the first picture was shown, so the single line counted below
    // belongs to the refused call.
    testsupport::TraceCapture trace;
    // 4 x 2 pixels need 24 bytes and this buffer has 23, the smallest possible shortfall.
    std::vector<UINT8> shortBuffer(4 * 2 * 3 - 1, 0xFF);
    EXPECT_FALSE(w->setPicture(shortBuffer.data(), shortBuffer.size(), 4, 2, false));
    EXPECT_EQ(trace.lines().size(), 1u);
    EXPECT_TRUE(trace.contains("image not shown"));
    EXPECT_EQ(grabImage(*w, "video-after-short"), before);
    // An exact buffer is taken, and the pixels are copied: changing the buffer
    // afterwards changes nothing on screen.
    std::vector<UINT8> exact(4 * 2 * 3, 0x00);
    // With false as the last argument the bytes are read as RGB from the top row on, so the first
    // byte is the red of pixel (0, 0) and the other pixels stay black.
    exact[0] = 0xFF;
    ASSERT_TRUE(w->setPicture(exact.data(), exact.size(), 4, 2, false));
    w->update();
    // Overwritten before the grab: a picture that still referred to this buffer would come out
    // grey instead of red and black.
    std::fill(exact.begin(), exact.end(), 0x80);
    const QImage after = grabImage(*w, "video-copied");
    EXPECT_EQ(after.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(after.pixel(1, 0), qRgb(0, 0, 0));
}

TEST_F(VideoTest, ScanPointLandsOnItsProjectedPixel)
{
    auto w = widget(64, 48);
    w->showScanData(true);
    // The image brings no opening angles of its own, so the projection needs the manual ones; the
    // next test shows what happens without them.
    w->useManualParameters(true);
    w->setManualHFieldOfView(kVideoRightAngle);
    w->setManualVFieldOfView(kVideoRightAngle);
    auto scan = vehicleScan({Point3D(10.0, 0.0, 0.0), Point3D(10.0, 5.0, 0.0), Point3D(-10.0, 0.0, 0.0)});
    w->setScan(scan);
    w->showImage(plainImage(10));
    const QImage shot = grabImage(*w, "video-scanpoint");
    // Three points go in and two come out, because the one at x = -10 lies behind the camera.
    ASSERT_EQ(w->getScreenPoints().size(), 2u);
    EXPECT_EQ(w->getScreenPoints()[0].position, QPoint(32, 24));
    // The column is 32 - 32 * 5 / 10 = 16, left of the centre for a positive y. At height 0 the
    // row stays in the middle, at 24.
    EXPECT_EQ(w->getScreenPoints()[1].position, QPoint(16, 24));
    // The expected colour is taken from the mapper that the widget uses too, so the test holds for
    // any colour setting. The scan is set for the lookup and removed afterwards, so that the
    // mapper keeps no pointer to it.
    m_mapper.setScan(scan.get());
    const QColor colour = m_mapper.getScanPointColor((*scan)[0]);
    m_mapper.setScan(nullptr);
    EXPECT_EQ(w->getScreenPoints()[0].color, colour);
    EXPECT_EQ(shot.pixel(32, 24), colour.rgb());
    EXPECT_EQ(shot.pixel(16, 24), colour.rgb());
    EXPECT_EQ(shot.pixel(50, 10), qRgb(0, 0, 0));
    // The frame's scan is left as it was.
    EXPECT_EQ((*scan)[0].getImageColumn(), vard::research::ScanPoint::kNotInImage);
}

TEST_F(VideoTest, NoScanPointBeforeAnImageOrWithTheImagesNaNAngles)
{
    auto w = widget(64, 48);
    w->showScanData(true);
    w->setScan(vehicleScan({Point3D(10.0, 0.0, 0.0)}));
    // Asks for the projection directly, with a scan present but no image yet; the list has to stay
    // empty and the call must cope with the missing picture.
    w->generateScreenPoints();
    EXPECT_TRUE(w->getScreenPoints().empty());
    // The image carries no opening angles: nothing is projected.
    w->showImage(plainImage(10));
    const QImage shot = grabImage(*w, "video-nan-angles");
    EXPECT_TRUE(w->getScreenPoints().empty());
    EXPECT_EQ(shot.pixel(32, 24), qRgb(0, 0, 0));
}

TEST_F(VideoTest, OnlyMarkedLogPolygonsAreDrawn)
{
    auto w = widget(64, 48);
    w->showScanData(true);
    w->setShowDebugElements(true);
    w->useManualParameters(true);
    w->setManualHFieldOfView(kVideoRightAngle);
    w->setManualVFieldOfView(kVideoRightAngle);
    // A scan without points keeps scan colours out of the picture, so whatever is drawn comes from
    // the polygons.
    w->setScan(vehicleScan({}));
    // The single polygon and the list go through separate overloads. Setting the list does not
    // discard the single polygon, which is still the one drawn at the end.
    w->setLogPolygon3D(boost::make_shared<LogPolygon3D>(videoPolygon("%x", "#0000ff")));
    auto list = boost::make_shared<LogPolygon3DList>();
    list->push_back(videoPolygon("x", "#ff00ff"));
    list->push_back(videoPolygon("", "#ff00ff"));
    w->setLogPolygon3D(list);
    w->showImage(plainImage(10));
    const QImage shot = grabImage(*w, "video-polygons");
    // Of the three polygons only the one in group "%x" is left; group "x" and the unset group are
    // passed over although showing debug elements is on.
    ASSERT_EQ(w->getScreenPolygons().size(), 1u);
    const auto& drawn = w->getScreenPolygons().front();
    ASSERT_EQ(drawn.points.size(), 2u);
    // At distance 10 the offsets of +2.5 and -2.5 give 32 - 8 = 24 and 32 + 8 = 40. Pixel (30,
    // 24), checked below, lies between these ends.
    EXPECT_EQ(drawn.points[0], QPoint(24, 24));
    EXPECT_EQ(drawn.points[1], QPoint(40, 24));
    EXPECT_EQ(shot.pixel(30, 24), qRgb(0, 0, 255));
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // A fatal check, so that a wrongly drawn polygon is reported once and not for each of
            // its pixels.
            ASSERT_NE(shot.pixel(x, y), qRgb(255, 0, 255)) << x << "," << y;
        }
    }
}

// One run of the throttle test. The entries of times, in milliseconds, and shown belong together
// by index; the loop takes its length from times, so shown needs at least as many entries.
struct ThrottleCase
{
    Viewer::ViewerHint hint;
    std::vector<int> times;
    std::vector<bool> shown;
};

TEST_F(VideoTest, ThrottleTableOnAnInjectedClock)
{
    // The gap counts from the last image shown, not the last received. With HintNormal 20 ms is
    // too short and 40 ms is enough. With HintBehind 160 ms is still too short and 161 is enough:
    // after 161 the next one passes at 322, not at 321. HintDrawNow lets each image through. In
    // the last run, 500 after 1040 is shown and becomes the new start, so 520 is dropped and 540
    // shown.
    const ThrottleCase cases[] = {
        {Viewer::HintNormal, {0, 20, 40, 60, 80, 100}, {true, false, true, false, true, false}},
        {Viewer::HintDrawNow, {0, 20, 40, 60}, {true, true, true, true}},
        {Viewer::HintBehind, {0, 20, 160, 161, 180, 321, 322}, {true, false, false, true, false, false, true}},
        // A clock that steps back does not hold images back until it catches up.
        {Viewer::HintNormal, {1000, 1040, 500, 520, 540}, {true, true, true, false, true}},
    };
    for (const ThrottleCase& c : cases) {
        // Each case gets a new viewer, so neither the time of the last image nor the counters
        // carry over from the case before.
        ViewerImage* viewer = open();
        ASSERT_NE(viewer, nullptr);
        std::int64_t now = 0;
        // The clock reads now by reference, so assigning to now moves the viewer's time and the
        // test needs no waiting.
        viewer->setClock([&now] { return now; });
        std::uint64_t shownBefore = 0;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            now = c.times[i];
            viewer->newFrame(makeGuiFrame({plainImage(10, 8, 6)}), c.hint);
            // Whether an image was shown is told by the counter rising, since newFrame is not
            // asked for a result.
            const bool shown = viewer->getImagesShown() > shownBefore;
            shownBefore = viewer->getImagesShown();
            EXPECT_EQ(shown, c.shown[i]) << "hint " << c.hint << " at " << c.times[i];
        }
        // Received images are either shown or dropped, so the three counters have to add up
        // whatever the hint.
        EXPECT_EQ(viewer->getImagesDropped(), viewer->getImagesReceived() - viewer->getImagesShown());
        m_player->getViewerWindow(viewer)->close();
        QCoreApplication::processEvents();
    }
}

// A frame grabber announces 640 x 480 whatever its file holds: a 320 x 240
// JPEG (left half red, right half blue) is shown at its own size.
TEST_F(VideoTest, FrameGrabberPictureOfAnotherSizeIsShown)
{
    const int width = 320;
    const int height = 240;
    std::vector<UINT8> rgb;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const bool left = column < width / 2;
            rgb.insert(rgb.end(), {UINT8(left ? 255 : 0), UINT8(0), UINT8(left ? 0 : 255)});
        }
    }
    Image source;
    source.setRGB24(rgb.data(), width, height, videoTime());
    UINT8* jpeg = nullptr;
    vard::research::UINT32 jpegSize = 0;
    // The picture is compressed by the Image class itself, so the test needs no image file of its
    // own.
    ASSERT_TRUE(source.getCompressedBuffer(jpeg, jpegSize));
    const QString path = m_dir.filePath("grabbed.jpg");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the grabber opens it. Binary mode keeps bytes that look like line ends unchanged.
    std::ofstream(path.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(jpeg), jpegSize);

    // The context refers to the bus, and the grabber is created with the context. Declared in this
    // order, both outlive the grabber, which is destroyed before them.
    vard::research::Serializer bus;
    vard::research::BasicDeviceContext context{bus};
    vard::research::DeviceFactory factory;
    vard::research::ConfigValues values("FrameGrabber", "grabber");
    values["DeviceID"] = "31";
    values["InputImage"] = path.toStdString();
    values["MaxFPS"] = "100";
    // Listens before the grabber runs, so the first image cannot be missed.
    testsupport::BusCapture recorder(bus);
    const vard::research::Device::Ptr grabber(factory.create("FrameGrabber", "grabber", context, values));
    ASSERT_NE(grabber, nullptr);
    ASSERT_TRUE(grabber->callInit());
    ASSERT_TRUE(grabber->callRun());
    ASSERT_TRUE(recorder.waitForCount(1));
    // Stops the grabber before the captured messages are read, once at least one image has
    // arrived.
    grabber->callShutdown();
    const auto images = recorder.messages<Image>();
    ASSERT_FALSE(images.empty());
    auto grabbed = boost::make_shared<Image>(images.front());
    // The message claims 640 x 480 although its file holds 320 x 240. The display must go by the
    // decoded picture, or the size check would refuse it.
    EXPECT_EQ(grabbed->getWidth(), 640);
    EXPECT_EQ(grabbed->getHeight(), 480);

    ViewerImage* viewer = open();
    ASSERT_NE(viewer, nullptr);
    m_player->deliverFrame(makeGuiFrame({grabbed}), Viewer::HintDrawNow);
    EXPECT_EQ(viewer->getImagesShown(), 1u);
    EXPECT_EQ(viewer->getVideoWidget()->getImageSize(), QSize(width, height));

    auto w = widget(width, height);
    w->showImage(boost::make_shared<Image>(images.front()));
    EXPECT_EQ(w->getImageSize(), QSize(width, height));
    const QImage shot = grabImage(*w, "video-frame-grabber");
    // JPEG loses some precision, so each channel may differ by up to 23 from the pure colour; red
    // and blue are still far apart.
    const auto near = [](QRgb actual, QRgb expected) {
        return std::abs(qRed(actual) - qRed(expected)) < 24 && std::abs(qGreen(actual) - qGreen(expected)) < 24 &&
               std::abs(qBlue(actual) - qBlue(expected)) < 24;
    };
    // Samples stay 10 pixels away from the borders and from the colour edge at column 160, where
    // compression can blend red and blue.
    for (const int row : {10, height / 2, height - 10}) {
        EXPECT_TRUE(near(shot.pixel(10, row), qRgb(255, 0, 0))) << row;
        EXPECT_TRUE(near(shot.pixel(width / 2 - 10, row), qRgb(255, 0, 0))) << row;
        EXPECT_TRUE(near(shot.pixel(width / 2 + 10, row), qRgb(0, 0, 255))) << row;
        EXPECT_TRUE(near(shot.pixel(width - 10, row), qRgb(0, 0, 255))) << row;
    }
}

TEST_F(VideoTest, TwoViewersTakeTwoCamerasAgainAfterReset)
{
    ViewerImage* first = open();
    ViewerImage* second = open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The second round repeats the first after both viewers were reset, which shows that a reset
    // frees a camera to be chosen again.
    for (int round = 0; round < 2; ++round) {
        m_player->deliverFrame(makeGuiFrame({plainImage(10, 8, 6)}), Viewer::HintDrawNow);
        // Camera 11 comes first in this frame, yet the first viewer keeps 10. The second viewer
        // took nothing from the previous frame, because 10 was already in use, and now takes 11.
        m_player->deliverFrame(makeGuiFrame({plainImage(11, 8, 6), plainImage(10, 8, 6)}), Viewer::HintDrawNow);
        EXPECT_EQ(first->getActiveDeviceID(), 10) << round;
        EXPECT_EQ(second->getActiveDeviceID(), 11) << round;
        // A frame with both cameras: each shows only its own.
        EXPECT_EQ(first->getImagesShown(), static_cast<std::uint64_t>(2 * (round + 1)));
        EXPECT_EQ(second->getImagesShown(), static_cast<std::uint64_t>(round + 1));
        first->reset();
        second->reset();
        // An active device ID of 0 means that the viewer has no camera and will choose one again.
        EXPECT_EQ(first->getActiveDeviceID(), 0);
    }
}

TEST_F(VideoTest, SettingsReachTheDisplay)
{
    // The values are written before open(), so they have to reach the display while the viewer is
    // being set up. No value is written for the timestamp, so its check covers the default.
    m_settings->setValue("videoOverlay/showScanData", 1);
    m_settings->setValue("videoOverlay/useLiveCameraMounting", 1);
    m_settings->setValue("extraCamera/extraCameraHOpenAngle", 0.5);
    m_settings->setValue("extraCamera/mountingOffsetX", 1.5);
    m_settings->setValue("view/debugElements", 0);
    ViewerImage* viewer = open();
    ASSERT_NE(viewer, nullptr);
    VideoWidgetPixmap* display = viewer->getVideoWidget();
    EXPECT_TRUE(display->isShowingScanData());
    EXPECT_FALSE(display->isShowingTimestamp());
    EXPECT_TRUE(display->isUsingManualParameters());
    EXPECT_FALSE(display->isShowingDebugElements());
    EXPECT_DOUBLE_EQ(display->getManualHFieldOfView(), 0.5);
    EXPECT_DOUBLE_EQ(display->getManualMountingPosition().getX(), 1.5);
}

TEST_F(VideoTest, FullScreenDetachesTheDisplayAndF11ReturnsIt)
{
    ViewerImage* viewer = open();
    ASSERT_NE(viewer, nullptr);
    m_player->deliverFrame(makeGuiFrame({plainImage(10, 8, 6)}), Viewer::HintDrawNow);
    VideoWidgetPixmap* display = viewer->getVideoWidget();
    // The full-screen command is given to the player and names no viewer, so the wanted window is
    // made the active one first.
    m_player->getMdiArea()->setActiveSubWindow(m_player->getViewerWindow(viewer));
    m_player->sl_fullscreen();
    ASSERT_EQ(m_player->getCurrentFullscreenViewer(), viewer);
    EXPECT_EQ(display->parentWidget(), nullptr);
    EXPECT_TRUE(display->isWindow());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F11, Qt::NoModifier);
    // The detached display is a window of its own, so the keys go to it and not to the player. It
    // has to pass F11 on for the full screen to end.
    QCoreApplication::sendEvent(display, &press);
    QCoreApplication::sendEvent(display, &release);
    // The return may take place in later events, so the test pumps them until the player has no
    // full-screen viewer or the time limit is reached. Only then is the parent checked.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return m_player->getCurrentFullscreenViewer() == nullptr; }, 5000))
        << "F11 did not end the full screen";
    EXPECT_EQ(display->parentWidget(), viewer);
    EXPECT_FALSE(display->isWindow());
}

} // namespace

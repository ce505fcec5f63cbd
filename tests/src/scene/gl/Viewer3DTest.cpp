// The 3D viewer window: its settings reach the scene widget, the redraw
// throttle on a test clock, the active device and full screen.
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "ShellRecordings.hpp"
#include "TraceCapture.hpp"
#include "common/ColorMapper.hpp"
#include "common/LabeledObjectMap.hpp"
#include "common/SettingsKeys.hpp"
#include "scene/GLToolPointer.hpp"
#include "scene/GLWidget2.hpp"
#include "scene/Viewer3D.hpp"

#include "research/data/ObjectList.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QVector3D>
#include <QTemporaryDir>
#include <QTest>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace vard::research;

namespace {

// Gives each test its own settings file, mapper, fake player and viewer, so no stored value leaks
// from one test to the next or from the user's settings. Time comes from m_now, which moves when a
// test adds to it. Tests that need pixels or mouse input call showViewer() first; the others work
// on the hidden window.
class Viewer3DTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which copes because resetting
        // an empty unique_ptr does nothing.
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("viewer3d.ini")), QSettings::IniFormat);
        // The mapper reads the store before the player and the viewer are built, so both start
        // with a mapper that has its settings.
        m_mapper.sl_settingsUpdated(m_settings.get());
        m_player = std::make_unique<testsupport::FakePlayer>(m_settings.get());
        m_player->setColorMapper(&m_mapper);
        m_viewer = std::make_unique<Viewer3D>(m_settings.get(), QStringLiteral("3D View"), m_player.get());
        // The lambda reads m_now at each call, so "m_now += 10" in a test is seen at the next
        // frame without setting the clock again.
        m_viewer->setClock([this] { return m_now; });
    }

    void TearDown() override
    {
        // The viewer was handed plain pointers to the player and the settings, so it has to go
        // first.
        m_viewer.reset();
        m_player.reset();
    }

    void showViewer()
    {
        m_viewer->resize(400, 300);
        m_viewer->show();
        // A failed ASSERT leaves just this helper, not the calling test. It also forces the return
        // type to be void.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_viewer.get()));
        settle();
    }

    static void settle()
    {
        // Lets show, resize and paint events run for at least 100 ms before a test reads pixels or
        // positions.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }

    static GLWidget2::FramePtr frameOf(UINT8 device, UINT16 number = 1)
    {
        Scan scan = testsupport::ShellRecording::makePointScan(number, 100.0f, 0.0f,
                                                               testsupport::ShellRecording::startTime());
        // The device is written to the scanner info and to the point, so the frame names the same
        // device wherever it is looked up. The infos are a copy and have to be set back.
        ScannerInfoVector infos = scan.getScannerInfos();
        infos.front().setDeviceID(device);
        scan.setScannerInfos(infos);
        scan.getPointListBegin()->setDeviceID(device);
        return testsupport::makeGuiFrame({boost::make_shared<Scan>(scan)});
    }

    // Showing the window may already rebuild the scene, so tests compare differences of this
    // counter and not its absolute value.
    int rebuilds() const { return m_viewer->getGLWidget()->getDynamicRebuilds(); }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    ColorMapper m_mapper;
    std::unique_ptr<testsupport::FakePlayer> m_player;
    std::unique_ptr<Viewer3D> m_viewer;
    qint64 m_now = 1000;
};

} // namespace

// With nothing stored, the view takes the defaults the preferences window
// shows and stores.
TEST_F(Viewer3DTest, AnEmptyStoreGivesThePreferencesDefaults)
{
    m_viewer->sl_settingsUpdated(m_settings.get());
    const GLWidget2::Options& o = m_viewer->getGLWidget()->getOptions();
    EXPECT_EQ(o.gridColor, QColor(Qt::gray));
    // The literal gray and the shared table of defaults are both compared. Changing the default in
    // one place alone makes one of the two checks fail.
    EXPECT_EQ(o.gridColor, getSettingsDefault("view3d/gridColor").value<QColor>());
    EXPECT_EQ(o.backgroundColor, QColor(Qt::black));
    EXPECT_EQ(o.fontSize, 11);
}

TEST_F(Viewer3DTest, EverySettingsKeyReachesItsSceneOption)
{
    // These checks pin the starting values that the table below has to move away from. Debug
    // elements and labelled objects start as on and are therefore stored as 0; a stored 1 could
    // not show that the key is read.
    const GLWidget2::Options defaults = m_viewer->getGLWidget()->getOptions();
    EXPECT_FALSE(defaults.scannerAngleLines) << "key 7 defaults to off";
    EXPECT_EQ(defaults.gridMode, GLWidget2::GridPolar);
    EXPECT_TRUE(defaults.debugElements);
    EXPECT_TRUE(defaults.labeledObjects);
    EXPECT_EQ(defaults.objectVelVectors, GLWidget2::VelVectorsOff);

    const std::pair<const char*, QVariant> values[] = {
        {"units", "imperial"},
        {"view/scanEPW", 1},
        {"general/globalView", 1},
        {"view/scanEPW/mode", "half"},
        {"view/scanAfterGlow", 1},
        {"view/scanAfterGlow/size", 7},
        {"showScannerAngleLines", 1},
        {"showTimestampsInWidgets", 1},
        {"view/showSegmentBoxes", 1},
        {"view/objectContours", 1},
        {"view/objectBoundingBoxes", 1},
        {"view/objectBoxes", 1},
        {"view/objectBoxes/direction", 1},
        {"view/objectVelVectors", "relative"},
        {"view/objectAnnotationsId", 1},
        {"view/objectAnnotationsVAbs", 1},
        {"view/objectAnnotationsVx", 1},
        {"view/objectAnnotationsVy", 1},
        {"view/objectAnnotationsClassification", 1},
        {"view/objectAnnotationsClassificationQuality", 1},
        {"view/objectAnnotationsAge", 1},
        {"view/objectMinimumAge", 12},
        {"view/showOccupancyGrid", 1},
        {"view/showFreeSpaceMap", 1},
        {"view/showGroundMap", 1},
        {"view3d/terrainEnabled", 1},
        {"view/debugElements", 0},
        {"view/labeledObjects", 0},
        {"view/gridmode", "cartesianWithLabels"},
        {"view3d/showRays", 1},
        {"view3d/backGroundColor", QColor(1, 2, 3)},
        {"view3d/gridColor", QColor(4, 5, 6)},
        {"view3d/showAllGroups", 0},
        {"view3d/fontSize", 17},
        {"labelingEnabled", 1},
        {"view3d/showLayerLegend", 1},
    };
    // Fails when a row is added or removed without a look at this number, as a reminder that each
    // key needs its own expectation below.
    ASSERT_EQ(std::size(values), 36u);
    for (const auto& [key, value] : values) {
        m_settings->setValue(QLatin1String(key), value);
    }
    m_settings->beginWriteArray(QStringLiteral("view3d/showGroups"));
    // The empty name in the middle has to be skipped without ending the list: three entries are
    // stored, and "lanes" and "tracks" are expected.
    const char* groups[] = {"lanes", "", "tracks"};
    for (int i = 0; i < 3; ++i) {
        m_settings->setArrayIndex(i);
        m_settings->setValue(QStringLiteral("group"), QLatin1String(groups[i]));
    }
    // Until the array is closed, this QSettings object puts the array's prefix before each key,
    // and the viewer reads from the same object. Closing it also stores the number of entries.
    m_settings->endArray();
    m_viewer->sl_settingsUpdated(m_settings.get());

    // A reference to the widget's live options, not a snapshot. The checks after the second update
    // below read the new values through it.
    const GLWidget2::Options& o = m_viewer->getGLWidget()->getOptions();
    EXPECT_FALSE(o.metricUnits);
    EXPECT_EQ(o.unitSuffix, QStringLiteral(" ft"));
    EXPECT_TRUE(o.showEPW);
    EXPECT_TRUE(o.globalView);
    EXPECT_EQ(o.epwMode, GLWidget2::EPWHalf);
    EXPECT_TRUE(o.afterGlow);
    EXPECT_EQ(o.afterGlowSize, 7);
    // The size has to reach the ring buffer itself and not just the option.
    EXPECT_EQ(m_viewer->getGLWidget()->getAfterGlowBuffer().capacity(), 7u);
    EXPECT_TRUE(o.scannerAngleLines);
    EXPECT_TRUE(o.timestamps);
    EXPECT_TRUE(o.segmentBoxes);
    EXPECT_TRUE(o.objectContours);
    EXPECT_TRUE(o.objectBoundingBox);
    EXPECT_TRUE(o.objectBox);
    EXPECT_TRUE(o.objectBoxDirection);
    EXPECT_EQ(o.objectVelVectors, GLWidget2::VelVectorsRelative);
    EXPECT_TRUE(o.annotationsId);
    EXPECT_TRUE(o.annotationsVabs);
    EXPECT_TRUE(o.annotationsVx);
    EXPECT_TRUE(o.annotationsVy);
    EXPECT_TRUE(o.annotationsClassification);
    EXPECT_TRUE(o.annotationsClassificationQuality);
    EXPECT_TRUE(o.annotationsAge);
    EXPECT_EQ(o.minObjectAge, 12u);
    EXPECT_TRUE(o.occupancyGrid);
    EXPECT_TRUE(o.freeSpaceMap);
    EXPECT_TRUE(o.groundMap);
    EXPECT_TRUE(o.onlineMap3D);
    EXPECT_FALSE(o.debugElements);
    EXPECT_FALSE(o.labeledObjects);
    EXPECT_EQ(o.gridMode, GLWidget2::GridCartesianWithLabels);
    EXPECT_TRUE(o.laserBeams);
    EXPECT_EQ(o.backgroundColor, QColor(1, 2, 3));
    EXPECT_EQ(o.gridColor, QColor(4, 5, 6));
    EXPECT_FALSE(o.logAllGroups);
    EXPECT_EQ(m_viewer->getGLWidget()->getLoggedGroups(), (QStringList{"lanes", "tracks"}));
    EXPECT_EQ(o.fontSize, 17);
    EXPECT_TRUE(o.labelingEnabled);
    EXPECT_TRUE(o.layerLegend);

    // Texts are compared with case; words that match nothing.
    m_settings->setValue(QStringLiteral("view/gridmode"), QStringLiteral("Polar"));
    m_settings->setValue(QStringLiteral("view/objectVelVectors"), QStringLiteral("Absolute"));
    m_settings->setValue(QStringLiteral("view/scanEPW/mode"), QStringLiteral("Full"));
    m_settings->setValue(QStringLiteral("units"), QStringLiteral("furlongs"));
    // Unknown words fall back in different ways. The grid goes off and the units return to metric,
    // while the velocity vectors and the EPW mode keep what they had. "Relative" and "half"
    // therefore come from the first update, so the order of the two updates matters.
    m_viewer->sl_settingsUpdated(m_settings.get());
    EXPECT_EQ(o.gridMode, GLWidget2::GridNone) << "\"Polar\" turns the grid off";
    EXPECT_EQ(o.objectVelVectors, GLWidget2::VelVectorsRelative) << "no call for an unknown word";
    EXPECT_EQ(o.epwMode, GLWidget2::EPWHalf);
    EXPECT_TRUE(o.metricUnits);
}

TEST_F(Viewer3DTest, RedrawThrottleOnTheTestClock)
{
    // The clock starts at 1000 and the frames come at 1100, 1110, 1111 (twice), 1350, 1351 and
    // 1371. The test runs no events between them, so a redraw that waits for the event loop can't
    // disturb the counts.
    showViewer();
    const int start = rebuilds();
    m_now += 100;
    const auto first = frameOf(1, 1);
    m_viewer->newFrame(first, Viewer::HintNormal);
    EXPECT_EQ(rebuilds(), start + 1);
    m_now += 10;
    const auto second = frameOf(1, 2);
    m_viewer->newFrame(second, Viewer::HintNormal);
    EXPECT_EQ(rebuilds(), start + 1) << "10 ms after a redraw";
    // Holding back a redraw must not hold back the data: the widget already has the second frame,
    // though its picture is still the first.
    EXPECT_EQ(m_viewer->getGLWidget()->getCurrentFrame(), second) << "delivered all the same";
    m_now += 1;
    // Two frames at the same clock value both redraw, so this hint ignores the time since the last
    // one. Together they take the count from start + 1 to start + 3.
    m_viewer->newFrame(frameOf(1, 3), Viewer::HintDrawNow);
    m_viewer->newFrame(frameOf(1, 4), Viewer::HintDrawNow);
    EXPECT_EQ(rebuilds(), start + 3) << "hint 1 always redraws";
    // The last redraw was at 1111. At 1350 only 239 ms have passed and the frame waits; one more
    // millisecond makes 240 and it is drawn, so the limit itself counts as reached.
    m_now += 239;
    m_viewer->newFrame(frameOf(1, 5), Viewer::HintBehind);
    EXPECT_EQ(rebuilds(), start + 3);
    m_now += 1;
    m_viewer->newFrame(frameOf(1, 6), Viewer::HintBehind);
    EXPECT_EQ(rebuilds(), start + 4) << "hint 3 after 240 ms";
    // 20 ms are enough for a normal frame and 10 ms were not, so its limit lies between the two.
    m_now += 20;
    m_viewer->newFrame(frameOf(1, 7), Viewer::HintNormal);
    EXPECT_EQ(rebuilds(), start + 5);
}

// A frame the throttle keeps back is drawn when no later frame comes, as
// when a replay pauses right behind it.
TEST_F(Viewer3DTest, AFrameKeptBackIsDrawnWhenNoLaterOneComes)
{
    showViewer();
    m_now += 100;
    m_viewer->newFrame(frameOf(1, 1), Viewer::HintNormal);
    const int drawn = rebuilds();
    for (const Viewer::ViewerHint hint : {Viewer::HintNormal, Viewer::HintBehind}) {
        m_now += 10;
        // The test clock stands still during the wait below, so the late redraw can't depend on
        // m_now moving on.
        m_viewer->newFrame(frameOf(1, 2), hint);
        // Read after the frame is delivered. Had newFrame drawn it at once, this value would
        // include that redraw and the wait would time out.
        const int before = rebuilds();
        EXPECT_TRUE(QTest::qWaitFor([&] { return rebuilds() > before; }, 10000)) << hint;
    }
    // Two frames were held back and each is drawn once; a repeated late redraw would make this
    // larger.
    EXPECT_EQ(rebuilds(), drawn + 2);
}

TEST_F(Viewer3DTest, ActiveDeviceDropsOtherDevicesButRecordsThem)
{
    showViewer();
    m_viewer->setActiveDeviceID(5);
    const auto own = frameOf(5);
    m_now += 100;
    m_viewer->newFrame(own, Viewer::HintDrawNow);
    // Taken after the viewer's own frame was drawn. The foreign frame comes with the hint that
    // gets past the throttle, so an unchanged count is due to the device filter.
    const int before = rebuilds();
    m_viewer->newFrame(frameOf(3), Viewer::HintDrawNow);
    EXPECT_EQ(rebuilds(), before);
    EXPECT_EQ(m_viewer->getGLWidget()->getCurrentFrame(), own);
    // The dropped frame still leaves its device in the set, so it can be offered for selection.
    // Device 0 is in the set as well, although neither frame carries it.
    EXPECT_EQ(m_viewer->getSeenDeviceIDs().count(3), 1u);
    EXPECT_EQ(m_viewer->getSeenDeviceIDs().count(0), 1u);
}

TEST_F(Viewer3DTest, ToolsActivateByName)
{
    ASSERT_EQ(m_viewer->getTools().size(), 1);
    EXPECT_EQ(m_viewer->getActiveTool(), nullptr);
    m_viewer->activatedTool(QStringLiteral("glToolPointer"));
    EXPECT_EQ(m_viewer->getActiveTool(), nullptr) << "names are compared with case";
    m_viewer->activatedTool(QStringLiteral("GLToolPointer"));
    // The active tool is returned through a base pointer; the cast checks the real type and fails
    // on null as well.
    EXPECT_NE(dynamic_cast<GLToolPointer*>(m_viewer->getActiveTool()), nullptr);
    m_viewer->activatedTool(QString());
    EXPECT_EQ(m_viewer->getActiveTool(), nullptr);
}

TEST_F(Viewer3DTest, FullScreenAndBackStillDrawsTheScan)
{
    showViewer();
    m_viewer->newFrame(frameOf(1), Viewer::HintDrawNow);
    settle();
    GLWidget2* widget = m_viewer->getGLWidget();
    // Counts pixels of exactly the red that layer 0 gets by default, ignoring alpha. The scan is
    // recognised by it before, during and after full screen.
    const auto redPixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                n += (image.pixel(x, y) & 0xFFFFFF) == 0xFF0000 ? 1 : 0;
            }
        }
        return n;
    };
    const QImage before = widget->grabFramebuffer();
    before.save(testsupport::shotPath(QStringLiteral("3d-viewer-before")));
    EXPECT_GT(redPixels(before), 0);
    // The widget becomes a window of its own and later a child again, and Qt gives a QOpenGLWidget
    // a new context when its top-level window changes. No new frame is sent, so the red pixels
    // below have to come from the frame the widget already holds, rebuilt in the new context.
    m_viewer->showFullScreen(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    settle();
    const QImage full = widget->grabFramebuffer();
    full.save(testsupport::shotPath(QStringLiteral("3d-viewer-fullscreen")));
    EXPECT_TRUE(widget->isWindow());
    EXPECT_GT(redPixels(full), 0);
    EXPECT_EQ(widget->takeGlError(), 0u);
    m_viewer->showFullScreen(false);
    settle();
    const QImage after = widget->grabFramebuffer();
    after.save(testsupport::shotPath(QStringLiteral("3d-viewer-after")));
    // Being back under the viewer is checked along with the pixels, since a widget left as a
    // separate window could draw the scan just as well.
    EXPECT_EQ(widget->parentWidget(), m_viewer.get());
    EXPECT_GT(redPixels(after), 0);
    EXPECT_EQ(widget->takeGlError(), 0u);
    m_viewer->grab().save(testsupport::shotPath(QStringLiteral("3d-viewer-window")));
}

namespace {

// Where the viewer's scene puts a scene point, in widget pixels.
QPoint viewer3DPixel(const GLWidget2& w, double x, double y)
{
    // project() gives device pixels with y counted from the bottom, while mouse events use widget
    // pixels from the top. With a viewport 600 high, a ratio of 2 and y = 450, the result is (600
    // - 450) / 2 = 75.
    const QRect viewport = w.getDeviceViewport();
    const QVector3D p = QVector3D(static_cast<float>(x), static_cast<float>(y), 0)
                            .project(w.getModelViewMatrix(), w.getProjectionMatrix(), viewport);
    const qreal dpr = w.devicePixelRatioF();
    return QPointF(p.x() / dpr, (viewport.height() - p.y()) / dpr).toPoint();
}

} // namespace

TEST_F(Viewer3DTest, RightPressesOnALabelChooseTheMoveModeByPlaceAndModifier)
{
    // Labelling is off until its key is stored and read again; the assertion below stops the test
    // early if that did not work.
    m_settings->setValue(QStringLiteral("labelingEnabled"), 1);
    m_viewer->sl_settingsUpdated(m_settings.get());
    m_viewer->activatedTool(QStringLiteral("GLToolPointer"));
    showViewer();
    GLWidget2* w = m_viewer->getGLWidget();
    ASSERT_TRUE(w->isLabelingEnabled());
    LabeledObjectMap map;
    LabeledObject label;
    label.x = 100;
    label.height = 40;
    label.width = 40;
    label.tracking_id = 5;
    map.addObject(5, label);
    m_viewer->setCurrentLabeledObjectMap(&map);
    QSignalSpy selected(w, &GLWidget2::sig_labeledObjectSelected);

    struct Case {
        double x, y;
        // The label spans x from 80 to 120, its height, and y from -20 to 20, its width. (119, 0)
        // is 1 m from the edge at 120 and resizes the height, (100, -19) does the same for the
        // width, and (119, 19) is near both and takes the corner. There Shift turns the label
        // instead, and Control moves it without replacing the selection.
        Qt::KeyboardModifiers modifiers;
        GLWidget2::MoveMode mode;
        bool replace;
        Qt::CursorShape cursor;
    };
    // Half extents 20 m; edges are near within 0.025 / scale = 2.5 m.
    const Case cases[] = {
        {100, 0, Qt::NoModifier, GLWidget2::MoveObject, true, Qt::OpenHandCursor},
        {119, 0, Qt::NoModifier, GLWidget2::ResizeObjectHeight, true, Qt::SizeVerCursor},
        {100, -19, Qt::NoModifier, GLWidget2::ResizeObjectWidth, true, Qt::SizeHorCursor},
        {119, 19, Qt::NoModifier, GLWidget2::ResizeObjectCorner, true, Qt::SizeBDiagCursor},
        {119, 19, Qt::ShiftModifier, GLWidget2::RotateObject, true, Qt::UpArrowCursor},
        {119, 19, Qt::ControlModifier, GLWidget2::MoveObject, false, Qt::OpenHandCursor},
    };
    for (const Case& c : cases) {
        // Clearing the spy keeps the count at one per press.
        selected.clear();
        const QPoint at = viewer3DPixel(*w, c.x, c.y);
        QTest::mousePress(w, Qt::RightButton, c.modifiers, at);
        EXPECT_EQ(w->getMoveMode(), c.mode) << c.x << "," << c.y << " modifiers " << c.modifiers;
        EXPECT_EQ(w->cursor().shape(), c.cursor) << c.x << "," << c.y;
        ASSERT_EQ(selected.count(), 1);
        EXPECT_EQ(selected.at(0).at(0).toInt(), 5);
        EXPECT_EQ(selected.at(0).at(1).toBool(), c.replace);
        EXPECT_EQ(w->getCurrentLabeledObject(), map.findObject(5));
        // The release has to end the mode, or the next case would start in the middle of a drag.
        QTest::mouseRelease(w, Qt::RightButton, c.modifiers, at);
        EXPECT_EQ(w->getMoveMode(), GLWidget2::MoveIdle);
    }

    // Dragging the edge at +x further out keeps the edge at -x in place.
    const QPoint edge = viewer3DPixel(*w, 119, 0);
    QTest::mousePress(w, Qt::RightButton, Qt::NoModifier, edge);
    ASSERT_EQ(w->getMoveMode(), GLWidget2::ResizeObjectHeight);
    // A move event carries no button of its own; the held one stands in the buttons state. The
    // event is built by hand so that it says the right button is down.
    QMouseEvent move(QEvent::MouseMove, viewer3DPixel(*w, 130, 0), w->mapToGlobal(viewer3DPixel(*w, 130, 0)),
                     Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    const LabeledObject* resized = map.findObject(5);
    // Before the drag the label reached from 80 to 120. Afterwards it should reach from 80 to
    // about 130, a height near 50 centred near 105, so position and size have to change together.
    EXPECT_NEAR(resized->x - resized->height / 2, 80, 1.0);
    EXPECT_NEAR(resized->x + resized->height / 2, 130, 1.0);
    QTest::mouseRelease(w, Qt::RightButton, Qt::NoModifier, edge);
}

TEST_F(Viewer3DTest, PlacementModesEndWithTheirSignalsAndAClickOnAnObjectReachesTheController)
{
    m_settings->setValue(QStringLiteral("labelingEnabled"), 1);
    m_viewer->sl_settingsUpdated(m_settings.get());
    m_viewer->activatedTool(QStringLiteral("GLToolPointer"));
    showViewer();
    GLWidget2* w = m_viewer->getGLWidget();
    const double s = w->getScale();
    QSignalSpy rect(w, &GLWidget2::sig_leaveRectPlacementMode);

    // A click, no drag: a square of 0.5 / scale, a constant size on the
    // screen, with the corner (x2, y1) at the clicked point; the same at the
    // start zoom and zoomed in three times.
    const QPoint at = viewer3DPixel(*w, 100, 10);
    double x = 0;
    double y = 0;
    QList<double> screenSides;
    for (int zoomSteps : {0, 3}) {
        SCOPED_TRACE("zoomed in " + std::to_string(zoomSteps) + " times");
        // Each round starts from the start zoom, so the steps of one round don't add to the next.
        w->setScale(s);
        for (int i = 0; i < zoomSteps; ++i) {
            w->zoomin();
        }
        const double scale = w->getScale();
        w->enterRectPlacementMode();
        EXPECT_EQ(w->cursor().shape(), Qt::CrossCursor);
        QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, at);
        // The clicked pixel is the same in both rounds but lies over another scene point once
        // zoomed in, so the scene position is asked for again at the current scale.
        w->translateWinCoords(at.x(), at.y(), x, y);
        ASSERT_EQ(rect.count(), 1);
        // Takes the signal out of the spy, so the count of one holds in the next round too. Its
        // first value is false for a rectangle that was placed and true for an abort.
        const QList<QVariant> click = rect.takeFirst();
        EXPECT_FALSE(click.at(0).toBool());
        const double x1 = click.at(1).toDouble();
        const double y1 = click.at(2).toDouble();
        const double x2 = click.at(3).toDouble();
        const double y2 = click.at(4).toDouble();
        EXPECT_NEAR(x2, x, 1e-9);
        EXPECT_NEAR(y1, y, 1e-9);
        // At the start scale of 0.01 the side is 0.5 / 0.01 = 50 m: a click at (100, 10) gives x1
        // = 150, y1 = 10, x2 = 100 and y2 = 60.
        EXPECT_NEAR(x1, x2 + 0.5 / scale, 1e-9);
        EXPECT_NEAR(y2, y1 + 0.5 / scale, 1e-9);
        EXPECT_EQ(w->getMoveMode(), GLWidget2::MoveIdle);
        // The square's side in pixels, as drawn.
        screenSides.append((viewer3DPixel(*w, x1, y1) - viewer3DPixel(*w, x2, y2)).manhattanLength());
    }
    // Each entry is the Manhattan length between opposite corners, so it adds up two sides. The
    // tolerance of 2 pixels covers the rounding of both corners.
    ASSERT_EQ(screenSides.size(), 2);
    EXPECT_NEAR(screenSides[0], screenSides[1], 2.0) << "the same size on the screen at both zooms";
    // The rest of the test uses this pixel with x and y at the start zoom, so scale and position
    // are both restored here.
    w->setScale(s);
    w->translateWinCoords(at.x(), at.y(), x, y);

    // A release without a rectangle is an abort.
    w->enterRectPlacementMode();
    QTest::mouseRelease(w, Qt::RightButton, Qt::NoModifier, at);
    ASSERT_EQ(rect.count(), 1);
    EXPECT_EQ(rect.takeFirst(), (QList<QVariant>{true, 0.0, 0.0, 0.0, 0.0}));

    // Object placement: a new label of 0.5 / scale centred under the cursor.
    LabeledObjectMap map;
    m_viewer->setCurrentLabeledObjectMap(&map);
    QSignalSpy leftPlacement(w, &GLWidget2::sig_leaveObjectPlacementMode);
    QSignalSpy updated(w, &GLWidget2::sig_labeledObjectUpdated);
    QSignalSpy selected(w, &GLWidget2::sig_labeledObjectSelected);
    // The identifier carries a bit above the low 16. The label is expected under 9, which is what
    // remains of 0x10009 without it.
    w->enterObjectPlacementMode(0x10009);
    QTest::mousePress(w, Qt::RightButton, Qt::NoModifier, at);
    const LabeledObject* created = map.findObject(9);
    ASSERT_NE(created, nullptr);
    // The label stores floats and x and y are doubles, so the match is looser than the 1e-9 used
    // for the rectangle.
    EXPECT_NEAR(created->x, x, 1e-3);
    EXPECT_NEAR(created->y, y, 1e-3);
    EXPECT_FLOAT_EQ(created->height, static_cast<float>(0.5 / s));
    EXPECT_FLOAT_EQ(created->width, static_cast<float>(0.5 / s));
    EXPECT_EQ(leftPlacement.count(), 1);
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).toInt(), 9);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0), (QList<QVariant>{9, true}));
    // The press alone places the label and ends the mode; the release that follows has nothing
    // left to finish.
    EXPECT_EQ(w->getMoveMode(), GLWidget2::MoveIdle);
    QTest::mouseRelease(w, Qt::RightButton, Qt::NoModifier, at);

    // Placing under an identifier the map holds already keeps its label,
    // which becomes the current one and is announced as placed.
    {
        testsupport::TraceCapture trace(vard::research::TLNote);
        // A copy by value, since the pointer leads into the map and would show a changed label as
        // equal to itself.
        const LabeledObject kept = *created;
        // Clears the current label first, so that finding label 9 current later proves the
        // placement made it so. The selection count below stays at two, so this call announces
        // nothing.
        w->labeledObjectSelected(0, true);
        ASSERT_EQ(w->getCurrentLabeledObject(), nullptr);
        w->enterObjectPlacementMode(9);
        // The press is at another place than the label, at (90, 5). A label that was moved or
        // created anew would differ from the kept copy.
        QTest::mousePress(w, Qt::RightButton, Qt::NoModifier, viewer3DPixel(*w, 90, 5));
        QTest::mouseRelease(w, Qt::RightButton, Qt::NoModifier, viewer3DPixel(*w, 90, 5));
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(*map.findObject(9), kept);
        EXPECT_EQ(w->getCurrentLabeledObject(), map.findObject(9));
        ASSERT_EQ(selected.count(), 2);
        EXPECT_EQ(selected.at(1), (QList<QVariant>{9, true}));
        ASSERT_EQ(updated.count(), 2);
        EXPECT_EQ(updated.at(1).at(0).toInt(), 9);
        EXPECT_EQ(leftPlacement.count(), 2);
        EXPECT_EQ(w->getMoveMode(), GLWidget2::MoveIdle);
        // The capture began after the first placement, so this line can't stem from it. It is
        // written for the second one, although the label was already there.
        EXPECT_TRUE(trace.contains("Created new labeled object with id 9")) << trace.text();
    }

    // A left click on a tracked object reaches the controller.
    auto list = boost::make_shared<ObjectList>();
    Object object;
    object.setObjectId(7);
    // The object's centre is the scene point under the pixel clicked below, which holds because
    // the start zoom was restored. The frame comes with the hint that redraws at once, so the
    // throttle can't leave the object out of the click.
    object.setCenterPoint(Point2D(100, 10));
    object.setObjectBox(Point2D(10, 10));
    list->push_back(object);
    m_viewer->newFrame(testsupport::makeGuiFrame({list}), Viewer::HintDrawNow);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(m_player->getLastClickedObjectId(), 7);
}

// The 3D scene's content and navigation on a real GL context: axes, grid,
// glyphs, objects, labels and grid-map textures by their pixels, picking and
// the wheel in every plane mode, and the label keys of two scenes.
#include "GlScene.hpp"
#include "GuiFrames.hpp"
#include "ShellRecordings.hpp"
#include "common/ColorMapper.hpp"
#include "common/LabeledObjectMap.hpp"
#include "scene/GLWidget2.hpp"

#include "research/data/LabeledObject.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/ObjectList.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVector3D>
#include <QWheelEvent>

#include <GL/gl.h>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace vard::research;

namespace {

// Lets the event loop run for about 50 ms before grabFramebuffer() renders the frame. It does not
// rebuild the scene, so a caller that changed what is drawn has to do that first. The image is in
// device pixels.
QImage sceneTestGrab(GLWidget2& widget, const QString& name)
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    QImage image = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    image.save(testsupport::shotPath(name));
    return image;
}

// Where the widget's own camera puts a scene point, in logical pixels.
QPointF sceneTestProject(const GLWidget2& widget, double x, double y, double z)
{
    // QVector3D::project() gives window coordinates in device pixels with y counted from the
    // bottom, while widget positions count from the top. With a viewport 400 high, a ratio of 2
    // and w.y() = 100, the result is (400 - 100) / 2 = 150.
    const QRect viewport = widget.getDeviceViewport();
    const QVector3D w = QVector3D(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z))
                            .project(widget.getModelViewMatrix(), widget.getProjectionMatrix(), viewport);
    const qreal dpr = widget.devicePixelRatioF();
    return {w.x() / dpr, (viewport.height() - w.y()) / dpr};
}

// Compares each channel on its own with an inclusive tolerance and ignores alpha.
bool sceneTestClose(QRgb c, QRgb want, int tolerance)
{
    return std::abs(qRed(c) - qRed(want)) <= tolerance && std::abs(qGreen(c) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(c) - qBlue(want)) <= tolerance;
}

// A pixel of the colour within `radius` pixels of p.
bool sceneTestColourNear(const QImage& image, QPointF p, QRgb colour, int radius = 2, int tolerance = 3)
{
    // The point is rounded to the nearest pixel and the search covers a square, 5 x 5 at the
    // default radius. Pixels outside the image are skipped, so a point far off the view gives
    // false.
    const QPoint centre = p.toPoint();
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint q = centre + QPoint(dx, dy);
            if (image.rect().contains(q) && sceneTestClose(image.pixel(q), colour, tolerance)) {
                return true;
            }
        }
    }
    return false;
}

// The centre of the pixels of one colour in the rows above the axes (they
// reach an eighth of the height up from the bottom edge).
QPointF sceneTestCentroid(const QImage& image, QRgb colour)
{
    double sx = 0;
    double sy = 0;
    int n = 0;
    for (int y = 0; y < image.height() * 5 / 6; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (sceneTestClose(image.pixel(x, y), colour, 3)) {
                // Half a pixel is added to count from pixel centres: a single match in column 10
                // gives 10.5.
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
        }
    }
    // No match gives (-1, -1), which no real centroid can be, so callers test for a negative x
    // before they use the result.
    return n == 0 ? QPointF(-1, -1) : QPointF(sx / n, sy / n);
}

using SceneTestFixture = testsupport::GlScene;

// The recording helper takes only x and y, so the first point is written again with all three
// coordinates. The side view needs the height.
Scan sceneTestPointScan(float x, float y, float z)
{
    Scan scan = testsupport::ShellRecording::makePointScan(1, x, y, testsupport::ShellRecording::startTime());
    scan.getPointListBegin()->setCartesian(x, y, z, true);
    return scan;
}

// The box is centred 100 m ahead and, at course angle 0, spans x from 90 to 110 and y from -20 to
// 20. The object test relies on this for its left edge at y = 20, and on id and class for the
// expected colour.
Object sceneTestObject(UINT16 id, UINT32 age)
{
    Object object;
    object.setObjectId(id);
    object.setObjectAge(age);
    object.setClassification(Object::Car);
    object.setCenterPoint(Point2D(100, 0));
    object.setObjectBox(Point2D(20, 40));
    object.setCourseAngle(0);
    return object;
}

// A square centred at (100, 0). With size 20 it covers x from 90 to 110 and y from -10 to 10,
// which the colour test's probe at (94, 6) depends on.
LabeledObject sceneTestLabel(UINT16 id, float size)
{
    LabeledObject label;
    label.x = 100;
    label.y = 0;
    label.height = size;
    label.width = size;
    label.tracking_id = id;
    return label;
}

} // namespace

// Projects known scene points with the widget's own camera and looks for the expected colour
// there, so the test needs no fixed pixel positions.
TEST(GLWidget2SceneTest, AxesLeaveTheOriginInRedAndGreenAndThePolarCircleLiesAtOneStep)
{
    SceneTestFixture scene;
    ASSERT_TRUE(scene.exposed);
    GLWidget2& w = *scene.widget;
    w.setGridMode(GLWidget2::GridPolar);
    // The origin to the middle of the view.
    for (int i = 0; i < 10; ++i) {
        w.sl_cdown();
    }
    // No frame is shown in this test, so the scene is built by hand once the grid mode and the
    // view are set.
    w.rebuild(true, true);
    const QImage image = sceneTestGrab(w, "axes-grid");
    // The axis length is divided by the scale, so it stays the same on the screen at every zoom.
    // At a scale of 0.01 it is 25 m, and the probe at its middle is 12.5 m from the origin. The
    // same probe on the negative side must find no red.
    const double axis = 0.25 / w.getScale();
    const double z0 = 0.01 / w.getScale();
    EXPECT_TRUE(sceneTestColourNear(image, sceneTestProject(w, axis / 2, 0, z0), qRgb(255, 0, 0), 1));
    EXPECT_TRUE(sceneTestColourNear(image, sceneTestProject(w, 0, axis / 2, z0), qRgb(0, 255, 0), 1));
    EXPECT_FALSE(sceneTestColourNear(image, sceneTestProject(w, -axis / 2, 0, z0), qRgb(255, 0, 0), 1));

    const double step = w.getStepSize();
    // Fatal, because the points below are computed from this step.
    ASSERT_DOUBLE_EQ(step, 50);
    // A grey of about (1 - 0.449) * 255 = 140 in each channel. The wider tolerance of 12 in the
    // checks allows for a thin line whose pixels are slightly blended.
    const QRgb grid = QColor::fromCmykF(0, 0, 0, 0.44921875f).rgb();
    // Each direction is probed on the circle at 50 m and again at 0.7 * 50 = 35 m. The second
    // probe must find no grid colour, so a filled disc would not pass for a circle.
    for (double angle : {-90.0, -30.0, 45.0, 200.0}) {
        const double a = angle * M_PI / 180;
        EXPECT_TRUE(sceneTestColourNear(image, sceneTestProject(w, step * std::cos(a), step * std::sin(a), 0), grid, 1,
                                        12))
            << "circle at " << angle;
        EXPECT_FALSE(sceneTestColourNear(image,
                                         sceneTestProject(w, 0.7 * step * std::cos(a), 0.7 * step * std::sin(a), 0),
                                         grid, 1, 12))
            << "inside the circle at " << angle;
    }
}

// Checks the bitmap font through pixels: text has to start at its anchor, and characters outside
// ASCII must leave no trace in the image.
TEST(GLWidget2SceneTest, GlyphsAtTheirPlaceAndBytesAboveAsciiDrawNothing)
{
    SceneTestFixture scene;
    ASSERT_TRUE(scene.exposed);
    GLWidget2& w = *scene.widget;
    w.setGridMode(GLWidget2::GridNone);
    ASSERT_TRUE(w.isFontInitialized());
    // One texture for each of the 128 ASCII codes. The base of the display lists must not be 0,
    // the value glGenLists returns on failure.
    EXPECT_EQ(w.getFont().textures.size(), 128u);
    EXPECT_NE(w.getFont().list_base, 0u);

    // Both texts take the same path of rebuild, add, update and grab at the same anchor, so their
    // images can be compared pixel by pixel.
    const auto textImage = [&](const QString& text, const char* name) {
        w.rebuild(true, true);
        w.addText(100.0, 0.0, 0.0, text, QColor(Qt::white));
        w.update();
        return sceneTestGrab(w, QString::fromLatin1(name));
    };
    const QImage plain = textImage(QStringLiteral("AB"), "glyphs");
    // The text begins at its anchor (the view's centre) and runs to the right.
    const QPointF anchor = sceneTestProject(w, 100, 0, 0);
    int lit = 0;
    for (int y = static_cast<int>(anchor.y()) - 20; y <= static_cast<int>(anchor.y()) + 5; ++y) {
        for (int x = static_cast<int>(anchor.x()) - 2; x <= static_cast<int>(anchor.x()) + 30; ++x) {
            // White text lifts green above 128, and counting bright pixels avoids a dependence on
            // the exact glyph shapes.
            lit += qGreen(plain.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 15);
    int litLeft = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < static_cast<int>(anchor.x()) - 4; ++x) {
            litLeft += qGreen(plain.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    EXPECT_EQ(litLeft, 0) << "nothing left of the anchor";

    // U+0086 is the byte pair C2 86 and U+00C3 the pair C3 83 in the 8-bit
    // encoding; the scene's lists follow the 128 glyph lists.
    const QImage mixed = textImage(QStringLiteral("A") + QChar(0x86) + QChar(0xC3) + QStringLiteral("B"), "glyphs-c3");
    // Equality of the whole image also covers the spacing: the skipped bytes must not move the
    // pen, or B would stand further right than in AB.
    EXPECT_EQ(mixed, plain);
    EXPECT_EQ(w.takeGlError(), static_cast<unsigned>(GL_NO_ERROR));
}

// Follows one object through three states by the width of its box edge in pixels: 0 while it is
// younger than the minimum age, 1 once it is old enough and 3 after a click.
TEST(GLWidget2SceneTest, YoungObjectsDrawNothingAndTheClickedOneHasThreePixelLines)
{
    SceneTestFixture scene;
    ASSERT_TRUE(scene.exposed);
    GLWidget2& w = *scene.widget;
    w.setGridMode(GLWidget2::GridNone);
    w.setShowObjectBox(true);
    w.setShowObjectAnnotationsId(true);
    w.setMinObjectAge(10);
    // The colour depends on id and class, so both have to match what sceneTestObject() sets.
    const QRgb colour = scene.mapper.getObjectIdColor(7, Object::Car).rgb();
    const auto frameOf = [](UINT32 age) {
        auto list = boost::make_shared<ObjectList>();
        list->push_back(sceneTestObject(7, age));
        return testsupport::makeGuiFrame({list});
    };
    // The left edge (y = +20) on the row of the centre: its run of pixels.
    const auto edgeWidth = [&](const QImage& image) {
        // The row through the box's centre crosses the left edge at a right angle, so the matching
        // pixels on it give the line width. The window of 13 pixels allows for rounding in the
        // projection.
        const QPointF edge = sceneTestProject(w, 100, 20, 0);
        const int row = static_cast<int>(edge.y());
        int run = 0;
        for (int x = static_cast<int>(edge.x()) - 6; x <= static_cast<int>(edge.x()) + 6; ++x) {
            run += sceneTestClose(image.pixel(x, row), colour, 3) ? 1 : 0;
        }
        return run;
    };

    // Age 5 is below the minimum of 10 and age 20 above it. The age has to hold back the
    // annotation as well as the box.
    scene.show(frameOf(5));
    EXPECT_TRUE(w.getLocalTexts().isEmpty()) << "no annotation either";
    EXPECT_EQ(edgeWidth(sceneTestGrab(w, "object-young")), 0);

    const GLWidget2::FramePtr grown = frameOf(20);
    scene.show(grown);
    ASSERT_EQ(w.getLocalTexts().size(), 1);
    EXPECT_EQ(w.getLocalTexts().front().getString(), QStringLiteral(" id 7"));
    EXPECT_EQ(edgeWidth(sceneTestGrab(w, "object")), 1);

    QSignalSpy clicked(&w, &GLWidget2::sig_objectClicked);
    // The press is aimed at the projected centre of the box. One left press has two effects: it
    // reports the object's id and also starts moving the view.
    QMouseEvent press(QEvent::MouseButtonPress, sceneTestProject(w, 100, 0, 0), w.mapToGlobal(QPointF(0, 0)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    w.handleMousePressEvent(&press);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 7);
    EXPECT_EQ(w.getMoveMode(), GLWidget2::MoveView);
    // No new frame arrives after the click. The rebuild draws the same object again, now that its
    // id is the clicked one.
    w.rebuild(false, true);
    EXPECT_EQ(edgeWidth(sceneTestGrab(w, "object-clicked")), 3);

    // Empty ground: 0 is reported and the highlight stays.
    QMouseEvent miss(QEvent::MouseButtonPress, QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    // The signal and the stored id differ here: listeners receive 0 while getClickedObjectId()
    // still returns 7.
    w.handleMousePressEvent(&miss);
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked.at(1).at(0).toInt(), 0);
    EXPECT_EQ(w.getClickedObjectId(), 7);
}

TEST(GLWidget2SceneTest, ALabelIsGreenAndRedOnceSelected)
{
    SceneTestFixture scene;
    ASSERT_TRUE(scene.exposed);
    GLWidget2& w = *scene.widget;
    w.setGridMode(GLWidget2::GridNone);
    w.setShowLabeledObjects(true);
    LabeledObjectMap map;
    map.addObject(5, sceneTestLabel(5, 20));
    w.setCurrentLabeledObjectMap(&map);
    // The scan point lies at (150, 80), well away from the label, so it cannot colour the probed
    // pixel.
    scene.show(testsupport::makeGuiFrame({boost::make_shared<Scan>(sceneTestPointScan(150, 80, 0))}));
    // Below the text, inside the label's body.
    const QPointF probe = sceneTestProject(w, 94, 6, 0);
    // Only the hue is fixed: green has to be clearly present and red exactly 0. After the
    // selection the two change places.
    const QRgb unselected = sceneTestGrab(w, "label").pixel(probe.toPoint());
    EXPECT_GT(qGreen(unselected), 50);
    EXPECT_EQ(qRed(unselected), 0);
    ASSERT_EQ(w.getLocalTexts().size() + 0, 0);

    // Neither a new frame nor a rebuild is requested afterwards, so the selection alone has to
    // change the colour in the next grab.
    w.labeledObjectSelected(5, true);
    ASSERT_NE(w.getCurrentLabeledObject(), nullptr);
    const QRgb selected = sceneTestGrab(w, "label-selected").pixel(probe.toPoint());
    EXPECT_GT(qRed(selected), 50);
    EXPECT_EQ(qGreen(selected), 0);
}

// The cell count is (front + 5) / 0.25, which gives 100, 128 and 5000. The texture width is the
// next power of two, so 100 grows to 128 and 128 stays as it is, while 5000 gets no texture.
TEST(GLWidget2SceneTest, AHundredCellMapMakesA128TextureAndAnOversizedMapIsRefused)
{
    struct Case {
        float front;
        int cells;
        int textureWidth;
    };
    // 0.25 m cells with 5 m behind the vehicle.
    const Case cases[] = {{20, 100, 128}, {27, 128, 128}, {1245, 5000, 0}};
    for (const Case& c : cases) {
        // A new scene for each case, so a texture from an earlier map cannot be mistaken for the
        // result of the refused one.
        SceneTestFixture scene;
        ASSERT_TRUE(scene.exposed);
        GLWidget2& w = *scene.widget;
        w.showOccupancyGrid(true);
        auto map = boost::make_shared<gridmap::OccupancyGridMap>(c.front, 5.0f, 0.25f);
        ASSERT_EQ(map->getNumCellsInRow(), c.cells);
        scene.show(testsupport::makeGuiFrame({map}));
        sceneTestGrab(w, QStringLiteral("gridmap-%1").arg(c.cells));
        // The raw GL calls below need the widget's context to be current on this thread. The grab
        // comes before them, so the frame has been painted when the texture is queried.
        w.makeCurrent();
        glBindTexture(GL_TEXTURE_2D, w.getTextureName(0));
        // Starts at -1 to tell a query that wrote nothing from a width of 0, which GL reports for
        // a level without an image.
        GLint width = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glBindTexture(GL_TEXTURE_2D, 0);
        w.doneCurrent();
        EXPECT_EQ(width, c.textureWidth) << c.cells << " cells";
        EXPECT_EQ(w.takeGlError(), static_cast<unsigned>(GL_NO_ERROR));
    }
}

// Draws a single point, finds it in the image and converts its pixel back to scene coordinates,
// once at the initial scale and once after a wheel step. The side view's point has three different
// coordinates, so a mix-up of axes would show.
TEST(GLWidget2SceneTest, TheScenePointUnderAPixelIsTheDrawnOneBeforeAndAfterAWheelStep)
{
    struct Case {
        GLWidget2::PlaneMode mode;
        float x, y, z;
        double a, b;
    };
    // Plane mode 1 gives (z, y).
    const Case cases[] = {
        {GLWidget2::PlaneTop, 100, 20, 0, 100, 20},
        {GLWidget2::PlaneSide, 50, 20, 100, 100, 20},
        {GLWidget2::PlaneBottom, 20, -100, 0, 20, -100},
    };
    for (const Case& c : cases) {
        SceneTestFixture scene;
        ASSERT_TRUE(scene.exposed);
        GLWidget2& w = *scene.widget;
        w.setGridMode(GLWidget2::GridNone);
        w.setPlaneMode(c.mode);
        scene.show(testsupport::makeGuiFrame({boost::make_shared<Scan>(sceneTestPointScan(c.x, c.y, c.z))}));
        const QString name = QStringLiteral("picking-%1").arg(static_cast<int>(c.mode));
        for (int wheel = 0; wheel < 2; ++wheel) {
            // The grab is in device pixels, positions in logical ones.
            const QPointF drawn = sceneTestCentroid(sceneTestGrab(w, name + QString::number(wheel)), qRgb(255, 0, 0)) /
                                  w.devicePixelRatioF();
            // A negative value means that no red pixel was found, and the position would then be
            // meaningless for picking.
            ASSERT_GE(drawn.x(), 0) << name.toStdString() << " step " << wheel;
            double a = 0;
            double b = 0;
            w.translateWinCoords(static_cast<int>(drawn.x()), static_cast<int>(drawn.y()), a, b);
            // One pixel in scene units, and the half pixel the integer position loses.
            const double pixel = 1.0 / (w.getScale() * w.height() / 2.0);
            EXPECT_NEAR(a, c.a, 1.5 * pixel) << name.toStdString() << " step " << wheel;
            EXPECT_NEAR(b, c.b, 1.5 * pixel) << name.toStdString() << " step " << wheel;
            if (wheel == 0) {
                // An angle delta of 120 is one notch of an ordinary wheel. sendEvent() delivers it
                // before returning, so the new scale can be read on the next line.
                QWheelEvent event(drawn, w.mapToGlobal(drawn), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(&w, &event);
                EXPECT_NEAR(w.getScale(), 0.012, 1e-12);
            } else {
                // The zoom keeps the point under the cursor.
                const QPointF before = sceneTestProject(w, c.x, c.y, c.z);
                EXPECT_NEAR(before.x(), drawn.x(), 2.0);
                EXPECT_NEAR(before.y(), drawn.y(), 2.0);
            }
        }
    }
}

// Both scenes hold a label with the same id but in separate maps, so a key that reaches the wrong
// scene shows up as a change in the other map.
TEST(GLWidget2SceneTest, TheLabelKeysOfTwoScenesActOnTheFocusedOrLastUsedOne)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("keys.ini")), QSettings::IniFormat);
    // Declared before the window, so it is destroyed after it and outlives the scenes that point
    // to it.
    ColorMapper mapper;
    mapper.sl_settingsUpdated(&settings);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    // Adding the scenes to the window's layout makes them children of the window, which deletes
    // them.
    GLWidget2* scenes[2] = {new GLWidget2(&mapper), new GLWidget2(&mapper)};
    LabeledObjectMap maps[2];
    for (int i = 0; i < 2; ++i) {
        layout->addWidget(scenes[i]);
        maps[i].addObject(5, sceneTestLabel(5, 4));
        scenes[i]->setCurrentLabeledObjectMap(&maps[i]);
        scenes[i]->setLabelingEnabled(true);
    }
    window.resize(600, 300);
    window.show();
    window.activateWindow();
    // Keyboard focus takes effect only in an active window, so without one the key checks below
    // would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (int i = 0; i < 2; ++i) {
        scenes[i]->setCurrentLabeledObject(maps[i].findObject(5), true);
    }
    // The step shrinks as the view zooms in: at a scale of 0.01 it is 2 m, so D widens the label
    // from 4 to 6. One value serves both scenes, since neither is zoomed.
    const double step = 0.02 / scenes[0]->getScale();
    const auto width = [&](int i) { return static_cast<double>(maps[i].findObject(5)->width); };

    scenes[1]->setFocus();
    QTest::qWait(20);
    QTest::keyClick(scenes[1], Qt::Key_D);
    EXPECT_NEAR(width(1), 4 + step, 1e-3);
    EXPECT_NEAR(width(0), 4, 1e-6);

    // Used last: a press in the first scene.
    QTest::mousePress(scenes[0], Qt::MiddleButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(scenes[0], Qt::MiddleButton, Qt::NoModifier, QPoint(10, 10));
    scenes[0]->setFocus();
    QTest::keyClick(scenes[0], Qt::Key_D);
    EXPECT_NEAR(width(0), 4 + step, 1e-3);
    // The second label keeps the width from its own key press, so the D sent to the first scene
    // acted once and on one label only.
    EXPECT_NEAR(width(1), 4 + step, 1e-3);
    EXPECT_TRUE(scenes[0]->hasActiveLabelKeys());
    EXPECT_FALSE(scenes[1]->hasActiveLabelKeys());

    // Q 53 times from rotation 0 wraps into [-pi, pi).
    float expected = 0;
    for (int i = 0; i < 53; ++i) {
        QTest::keyClick(scenes[0], Qt::Key_Q);
        // Adding PI before the modulo and taking it off afterwards wraps the angle. After 52 steps
        // it is 3.12, still below pi; the 53rd gives 3.18 and wraps to about -3.103. The sum is
        // rounded to float at each step, so that small errors build up as they do in the label.
        expected = static_cast<float>(modulo(static_cast<double>(expected) + 0.06 + PI, 2.0 * PI) - PI);
    }
    const float rotation = maps[0].findObject(5)->rotation;
    EXPECT_FLOAT_EQ(rotation, expected);
    // Checks the wrapped value against a direct calculation, so the test does not rest only on the
    // loop's own formula.
    EXPECT_NEAR(rotation, 3.18 - 2 * M_PI, 1e-4);
    EXPECT_NEAR(maps[1].findObject(5)->rotation, 0, 1e-9);
}

TEST(GLWidget2SceneTest, CartesianGridLabelsRunAlongTheBottomAndLeftEdges)
{
    SceneTestFixture scene;
    ASSERT_TRUE(scene.exposed);
    GLWidget2& w = *scene.widget;
    w.setGridMode(GLWidget2::GridCartesianWithLabels);
    w.rebuild(true, true);
    const QImage image = sceneTestGrab(w, "cartesian");
    // Grid colour or label pixels along the bottom rows, left of the centre
    // line, where the labels of y = 50 and 100 m stand.
    const QRgb grid = QColor::fromCmykF(0, 0, 0, 0.44921875f).rgb();
    int labelPixels = 0;
    for (int y = image.height() - 12; y < image.height(); ++y) {
        for (int x = 0; x < image.width() / 2 - 10; ++x) {
            const QRgb c = image.pixel(x, y);
            // A pixel counts when it is brighter than the background and is not of the grid's
            // colour, which leaves the grid lines out. The test asks only that some label pixels
            // exist and does not read the numbers.
            labelPixels += qGray(c) > 40 && !sceneTestClose(c, grid, 12) ? 1 : 0;
        }
    }
    EXPECT_GT(labelPixels, 0);
}

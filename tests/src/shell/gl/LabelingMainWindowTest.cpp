// Labelling and measuring in the real main window on a virtual display: the
// ruler's line as the 3D view draws it, and a recording labelled by a right
// click and a rectangle, predicted forward, saved as a label file and loaded
// again into the reopened recording.
#include "EventPump.hpp"
#include "LabelingFixtures.hpp"
#include "ScriptedDialogs.hpp"
#include "scene/GLWidget2.hpp"
#include "scene/Ruler.hpp"
#include "scene/Viewer3D.hpp"
#include "shell/LabelWidget.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"
#include "ui_LabelWidget.h"
#include "ShotFile.hpp"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVector3D>

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace vard::research;
using testsupport::LabelingRecording;
using testsupport::TrackedObject;

namespace {

// Drives the real main window with mouse events and actions, then checks both the player's label
// data and the pixels the 3D view drew. The fixture writes a small recording into a temporary
// folder, opens it through scripted file dialogs, and turns scene coordinates into widget pixels
// for clicking and image pixels for sampling. A dialog's answer has to be queued before the action
// that asks for it. Pixel checks go through a grab that first lets the event loop run, and colours
// are compared with the alpha byte masked off.
constexpr QRgb kLabelingRulerColour = 0xCA0303;

// Object 7 a car 4 m x 2 m at (100 - 2k, 0) in frame k of 8.
LabelingRecording labelingWindowRecording()
{
    LabelingRecording recording;
    recording.frames = 8;
    // Age starts at 1 in frame 0. Frame 7, the last, has age 8 and x = 86, so a test can compute
    // the expected position in any frame.
    recording.objects = [](int k) {
        TrackedObject seven;
        seven.id = 7;
        seven.age = static_cast<unsigned>(k + 1);
        seven.x = 100.0f - 2.0f * static_cast<float>(k);
        return std::vector<TrackedObject>{seven};
    };
    return recording;
}

class LabelingMainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        // Without grid lines, colour counts and pixel comparisons see only what the test itself
        // put into the view. The settings are filled in before the window that receives them is
        // built.
        m_settings->setValue(QStringLiteral("view/gridmode"), QStringLiteral("none"));
        m_settings->setValue(QStringLiteral("labelingEnabled"), 1);
        // This factor scales the recorded box: the 4 m car gives a label of height 4 * 1.5 = 6,
        // which the label test expects.
        m_settings->setValue(QStringLiteral("labeling/boxFactor"), 1.5);
        m_path = m_dir.filePath(QStringLiteral("labelled.umr"));
        ASSERT_TRUE(labelingWindowRecording().write(m_path.toStdString()));
        m_window = std::make_unique<PlayerMain>(nullptr, m_settings.get());
        m_window->resize(1000, 700);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_player = m_window->getPlayerWidget();
        m_player->settingsUpdated();
        ASSERT_NE(view(), nullptr);
        // Clicks are handled by the active tool, so the pointer tool is chosen if the settings
        // left none active.
        if (view()->getActiveTool() == nullptr) {
            view()->activatedTool(QStringLiteral("GLToolPointer"));
        }
    }

    // The window holds a raw pointer to the settings, so it goes first, while the settings, the
    // dialog guard and the folder still exist.
    void TearDown() override { m_window.reset(); }

    // Gives null when there is no 3D view or the first one has another type. scene() dereferences
    // the result unchecked and relies on the assertion in SetUp().
    Viewer3D* view() const
    {
        const std::vector<Viewer*> views = m_player->getViewersForSpecName(QStringLiteral("view3d"));
        return views.empty() ? nullptr : dynamic_cast<Viewer3D*>(views.front());
    }
    GLWidget2* scene() const { return view()->getGLWidget(); }

    void open()
    {
        // The dialog takes its answer from this queue, so the path must be in it before the action
        // is triggered.
        m_dialogs->fileNames.push_back(m_path);
        m_window->getOpenAction()->trigger();
        ASSERT_EQ(m_player->getStatus(), Player::StatusStopped);
        settle();
    }

    static void settle()
    {
        // Ten rounds with a 5 ms wait each give queued events and the repaints they cause about 50
        // ms to finish.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }

    // Where the scene draws a scene point, in widget pixels.
    QPoint pixelOf(double x, double y) const
    {
        const GLWidget2& w = *scene();
        const QRect viewport = w.getDeviceViewport();
        // Labels and clicks lie on the ground plane, hence z = 0. The projection yields device
        // pixels counted from the bottom edge.
        const QVector3D p = QVector3D(static_cast<float>(x), static_cast<float>(y), 0)
                                .project(w.getModelViewMatrix(), w.getProjectionMatrix(), viewport);
        const qreal dpr = w.devicePixelRatioF();
        // Flips y to count from the top and goes from device to widget pixels. With a viewport
        // 1400 high and a ratio of 2, (600, 1000) becomes (300, 200).
        return QPointF(p.x() / dpr, (viewport.height() - p.y()) / dpr).toPoint();
    }
    QPoint imagePixelOf(double x, double y) const
    {
        // A grabbed framebuffer is measured in device pixels while mouse events use widget pixels,
        // so the ratio is multiplied back in. Use this for sampling images and pixelOf() for
        // clicking.
        return (QPointF(pixelOf(x, y)) * scene()->devicePixelRatioF()).toPoint();
    }

    QImage shot(const char* name)
    {
        settle();
        const QImage image = scene()->grabFramebuffer();
        image.save(testsupport::shotPath(QStringLiteral("labeling-%1").arg(QLatin1String(name))));
        return image;
    }

    void rightDrag(QPointF from, QPointF to)
    {
        QTest::mousePress(scene(), Qt::RightButton, Qt::NoModifier, from.toPoint());
        // A move has no button of its own, so the held right button appears only in the state
        // argument. sendEvent() delivers it at once, so it is handled before the release.
        QMouseEvent move(QEvent::MouseMove, to, scene()->mapToGlobal(to), Qt::NoButton, Qt::RightButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(scene(), &move);
        QTest::mouseRelease(scene(), Qt::RightButton, Qt::NoModifier, to.toPoint());
    }

    // Declared first and so destroyed last: the settings file and the recordings live in this
    // folder.
    QTemporaryDir m_dir;
    testsupport::ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    QString m_path;
    std::unique_ptr<PlayerMain> m_window;
    Player* m_player = nullptr;
};

int countColour(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops alpha, so 0xFFCA0303 matches 0xCA0303. The match is exact; a blended
            // edge pixel does not count.
            count += (image.pixel(x, y) & 0xFFFFFF) == colour ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST_F(LabelingMainWindowTest, TheRulersLineIsRedAndFourPixelsWideAndGoesWithTheWindow)
{
    open();
    m_player->getRulerAction()->trigger();
    ASSERT_TRUE(m_player->getRuler()->isVisible());
    // Two left clicks 40 m apart across the view: a horizontal line on screen.
    QTest::mouseClick(scene(), Qt::LeftButton, Qt::NoModifier, pixelOf(120, 20));
    QTest::mouseClick(scene(), Qt::LeftButton, Qt::NoModifier, pixelOf(120, -20));
    const Point2D& current = m_player->getRuler()->getCurrentPoint();
    // The second click sets the current point. One metre of tolerance covers rounding to whole
    // pixels.
    EXPECT_NEAR(current.getX(), 120, 1.0);
    EXPECT_NEAR(current.getY(), -20, 1.0);

    const QImage image = shot("ruler");
    const QPoint left = imagePixelOf(120, 20);
    const QPoint right = imagePixelOf(120, -20);
    // Scene y grows to the left on screen, so y = 20 is drawn left of y = -20. The midpoint and
    // the length computed below depend on this order.
    ASSERT_LT(left.x(), right.x());
    ASSERT_NEAR(left.y(), right.y(), 1);
    // Across the middle of the line: four rows of the ruler's red.
    const int column = (left.x() + right.x()) / 2;
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        if ((image.pixel(column, y) & 0xFFFFFF) == kLabelingRulerColour) {
            ++rows;
            // Red rows must lie at the line itself, so red elsewhere in this column cannot make up
            // the count of four.
            EXPECT_NEAR(y, left.y(), 3) << "row " << y;
        }
    }
    EXPECT_EQ(rows, 4);
    // Along it: the line spans the two points and no more.
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        columns += (image.pixel(x, left.y()) & 0xFFFFFF) == kLabelingRulerColour ? 1 : 0;
    }
    EXPECT_NEAR(columns, right.x() - left.x(), 4);

    m_player->getRulerAction()->trigger();
    ASSERT_FALSE(m_player->getRuler()->isVisible());
    // No red left with the ruler hidden also shows that the counts above came from the ruler
    // alone.
    EXPECT_EQ(countColour(shot("ruler-hidden"), kLabelingRulerColour), 0);
    // Shown again, the same line comes back.
    m_player->getRulerAction()->trigger();
    // A full line covers about 4 pixels times its length, and half of that is enough here: at 200
    // pixels long, more than 400 of some 800.
    EXPECT_GT(countColour(shot("ruler-again"), kLabelingRulerColour), 4 * (right.x() - left.x()) / 2);
}

TEST_F(LabelingMainWindowTest, LabelsMadeInTheViewSurviveALabelFileAndShowAgain)
{
    open();
    m_player->getLabelWidgetAction()->trigger();
    LabelWidget* tool = m_player->getLabelWidget();
    ASSERT_TRUE(tool->isVisible());
    Ui_LabelWidget& form = tool->getForm();
    ASSERT_TRUE(form.enableLabelingCheck->isChecked());
    ASSERT_TRUE(scene()->isLabelingEnabled());

    // Frame 0: a right click on object 7.
    QTest::mouseClick(scene(), Qt::RightButton, Qt::NoModifier, pixelOf(100.5, 0.3));
    LabeledObject* seven = m_player->getCurrentLabeledObjectMap()->findObject(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_FLOAT_EQ(seven->height, 6.0f);
    EXPECT_EQ(m_player->getSelectedObjects(), QList<int>{7});

    // Frame 1: a rectangle dragged from its lower right to its upper left.
    m_player->getStepForwardAction()->trigger();
    ASSERT_EQ(m_player->getCurrentFrameNumber(), 1);
    QTest::mouseClick(form.freehandPlacementButton, Qt::LeftButton);
    ASSERT_TRUE(form.freehandPlacementButton->isChecked());
    // Scene x runs up the screen and y to the left. The corners (110, 20) and (130, 40) give
    // centre (120, 30) and 20 m for each side, as checked below.
    rightDrag(pixelOf(110, 20), pixelOf(130, 40));
    // Placement is good for one label: the button releases itself once the drag is done.
    EXPECT_FALSE(form.freehandPlacementButton->isChecked());
    const int handMade = tool->getCurrentLabelId();
    const LabeledObject* rectangle = m_player->getCurrentLabeledObjectMap()->findObject(static_cast<unsigned>(handMade));
    ASSERT_NE(rectangle, nullptr);
    EXPECT_NEAR(rectangle->x, 120, 1.0);
    EXPECT_NEAR(rectangle->y, 30, 1.0);
    EXPECT_NEAR(rectangle->height, 20, 1.0);
    EXPECT_NEAR(rectangle->width, 20, 1.0);

    // Back to frame 0, label 7 selected by a click on it, predicted forward.
    m_player->getStepBackwardAction()->trigger();
    ASSERT_EQ(m_player->getCurrentFrameNumber(), 0);
    QTest::mouseClick(scene(), Qt::RightButton, Qt::NoModifier, pixelOf(100, 0));
    ASSERT_EQ(m_player->getSelectedObjects(), QList<int>{7});
    QTest::mouseClick(form.predictObjectFullButton, Qt::LeftButton);
    // Frame 0 holds the source label, so checking starts at 1. The prediction has to follow the
    // recorded object, for instance x = 94 in frame 3.
    for (unsigned k = 1; k < 8; ++k) {
        const LabeledObject* predicted = m_player->getLabeledObjectFrameMap().findObject(k, 7);
        ASSERT_NE(predicted, nullptr) << k;
        EXPECT_FLOAT_EQ(predicted->x, 100.0f - 2.0f * static_cast<float>(k));
    }
    // A copy, not a reference: reopening the recording empties the player's own map, and the
    // comparison needs the labels as they were saved.
    const LabeledObjectFrameMap before = m_player->getLabeledObjectFrameMap();

    const QString labels = m_dir.filePath(QStringLiteral("labelled.lab"));
    m_dialogs->fileNames.push_back(labels);
    m_player->getLabelSaveAction()->trigger();

    open();
    // The rectangle must be gone after reopening, otherwise finding it later would not prove that
    // the file was loaded.
    EXPECT_EQ(m_player->getLabeledObjectFrameMap().findObject(1, static_cast<unsigned>(handMade)), nullptr);
    const QImage unlabelled = shot("before-loading");
    m_dialogs->fileNames.push_back(labels);
    m_player->getLabelLoadAction()->trigger();

    const LabeledObjectFrameMap& after = m_player->getLabeledObjectFrameMap();
    int compared = 0;
    for (const auto& [frame, map] : before) {
        for (const auto& [id, label] : map) {
            const LabeledObject* back = const_cast<LabeledObjectFrameMap&>(after).findObject(frame, id);
            ASSERT_NE(back, nullptr) << "frame " << frame << " id " << id;
            // Six significant digits in the file.
            for (const auto& [field, a, b] : {std::tuple{"x", back->x, label.x}, std::tuple{"y", back->y, label.y},
                                              std::tuple{"height", back->height, label.height},
                                              std::tuple{"width", back->width, label.width},
                                              std::tuple{"rotation", back->rotation, label.rotation}}) {
                // Near 100 m, six digits leave three decimals: 123.4567 is stored as 123.457,
                // which is off by 0.0003.
                EXPECT_NEAR(a, b, 1e-3) << field << " frame " << frame << " id " << id;
            }
            EXPECT_EQ(back->classification, label.classification) << "frame " << frame << " id " << id;
            EXPECT_EQ(back->alias, label.alias) << "frame " << frame << " id " << id;
            ++compared;
        }
    }
    // Object 7 in eight frames plus one rectangle. The count also keeps the loop from passing on
    // an empty map.
    EXPECT_EQ(compared, 9);

    // Frame 1 shows the rectangle again: tinted green inside (its rear half;
    // the front shows the heading), untouched outside.
    m_player->getStepForwardAction()->trigger();
    ASSERT_EQ(m_player->getCurrentFrameNumber(), 1);
    const QImage labelled = shot("loaded-frame-1");
    // The rectangle spans x from 110 to 120 in its rear half, so 113 lies well inside it. The
    // second point is beyond its edges at x = 130 and y = 40.
    const QPoint inside = imagePixelOf(113, 30);
    const QPoint outside = imagePixelOf(125, 55);
    const QRgb in = labelled.pixel(inside);
    EXPECT_GT(qGreen(in), qRed(in) + 30) << std::hex << in;
    EXPECT_GT(qGreen(in), qBlue(in) + 30) << std::hex << in;
    // The two images show different frames, so this point must also lie away from the moving
    // object.
    EXPECT_EQ(labelled.pixel(outside), unlabelled.pixel(outside));
    EXPECT_EQ(m_window->grab().save(testsupport::shotPath(QStringLiteral("labeling-window"))), true);
}

// The way a user found labelling dead until a restart: a label placed, the
// recording closed, the dummy device connected and disconnected, the
// recording opened again. Place Object and a right click place a label of
// the right size, drawn in the view.
TEST_F(LabelingMainWindowTest, PlaceObjectWorksAfterALiveConnection)
{
    open();
    m_player->getLabelWidgetAction()->trigger();
    Ui_LabelWidget& form = m_player->getLabelWidget()->getForm();
    const auto placeByClick = [&](double x, double y) {
        QTest::mouseClick(form.freehandPlacementButton, Qt::LeftButton);
        EXPECT_TRUE(form.freehandPlacementButton->isChecked());
        QTest::mouseClick(scene(), Qt::RightButton, Qt::NoModifier, pixelOf(x, y));
        EXPECT_FALSE(form.freehandPlacementButton->isChecked());
    };
    placeByClick(120, 20);
    ASSERT_EQ(m_player->getCurrentLabeledObjectMap()->size(), 1u);

    // Closing with an unsaved label asks a question; the answer is queued before the close is
    // triggered.
    m_dialogs->answers.push_back(QMessageBox::Discard);
    m_window->getCloseAction()->trigger();
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
    QComboBox* box = m_window->getAddressBox();
    box->setCurrentIndex(box->findText(QStringLiteral("DummyDevice")));
    m_window->getConnectAction()->trigger();
    // The connected status alone is not enough, as the assertions below need a live frame too.
    testsupport::pumpEventsUntil(
        [this] { return m_player->getStatus() == Player::StatusConnected && m_player->getCurrentFrame(); }, 20000);
    ASSERT_EQ(m_player->getStatus(), Player::StatusConnected);
    ASSERT_TRUE(m_player->getCurrentFrame()) << "live frames are shown";
    EXPECT_FALSE(scene()->isLabelingEnabled()) << "no labelling while live";
    // The same action that connected now disconnects.
    m_window->getConnectAction()->trigger();
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);

    open();
    EXPECT_TRUE(scene()->isLabelingEnabled());
    const QImage before = shot("before-placing-after-live");
    placeByClick(120, 20);
    // Fetched anew, since the map belongs to the recording just reopened.
    LabeledObjectMap* map = m_player->getCurrentLabeledObjectMap();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->size(), 1u);
    const LabeledObject& placed = map->begin()->second;
    EXPECT_EQ(m_player->getLabelWidget()->getCurrentLabelId(), placed.tracking_id);
    // A label placed by a click gets its size from the zoom: a scale of 0.05 would give 0.5 / 0.05
    // = 10 m for both sides.
    EXPECT_FLOAT_EQ(placed.height, static_cast<float>(0.5 / scene()->getScale()));
    EXPECT_FLOAT_EQ(placed.width, static_cast<float>(0.5 / scene()->getScale()));
    // Drawn where it was placed, as the current label (tinted red inside its
    // rear half), and nothing beside it.
    const QImage after = shot("placed-after-live");
    // A quarter of the height behind the centre is the middle of the rear half: 2.5 m back for a
    // 10 m label.
    const QPoint inside = imagePixelOf(placed.x - placed.height / 4, placed.y);
    const QRgb in = after.pixel(inside);
    EXPECT_NE(in, before.pixel(inside));
    EXPECT_GT(qRed(in), qGreen(in) + 30) << std::hex << in;
    // A full width from the centre is half a width beyond the label's side edge.
    const QPoint beside = imagePixelOf(placed.x, placed.y + placed.width);
    EXPECT_EQ(after.pixel(beside), before.pixel(beside));
}

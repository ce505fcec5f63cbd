/*
 * Drives the object graph viewer without a running application: frames are built by hand, handed
 * to newFrame, and the outcome is read from the viewer's history, form labels and redraw counter.
 * The fixture supplies temporary settings, a fake player and a clock that the tests move
 * themselves, so redraw timing does not depend on the speed of the machine. Where the player's
 * current frame matters, a test must call deliverFrame on the player as well as newFrame on the
 * viewer, because the two are separate paths here. The remaining tests cover the export, the bound
 * on the history and the layout at small window sizes.
 */
#include "viewers/ViewerObjectGraph.hpp"

#include "FakePlayer.hpp"
#include "ScriptedDialogs.hpp"
#include "TextFit.hpp"
#include "ui_ObjectGraph.h"

#include "research/measurements/MeasurementList.hpp"
#include "research/data/ObjectList.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "support/TraceCapture.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTemporaryDir>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using namespace vard::research;

namespace {

// Common zero point for absolute times. A record built for 100 ms carries both the 100 ms offset
// and 10:00:00.100, so the relative and absolute times in a test agree.
const ptime kGraphStart = time_from_string("2026-03-01 10:00:00.000");

// Carries a timestamp and no data, so as it stands it also serves as the frame in which nothing
// changed.
boost::shared_ptr<Frame> graphFrame(int ms)
{
    auto frame = boost::make_shared<Frame>();
    frame->setTimestamp(milliseconds(ms));
    return frame;
}

// The velocity (3, 4) is chosen for its whole-number length: sqrt(9 + 16) = 5, which the
// collection test compares exactly as absoluteSpeed.
boost::shared_ptr<ObjectList> objectsWith(UINT16 id, double x, int ms)
{
    auto list = boost::make_shared<ObjectList>();
    Object object;
    object.setObjectId(id);
    object.setCenterPoint(Point2D(x, 2));
    object.setAbsoluteVelocity(Point2D(3, 4));
    object.setTimestamp(DeviceSpecificTime(milliseconds(ms), kGraphStart + milliseconds(ms)));
    list->push_back(object);
    return list;
}

// Mixes three kinds of value in one list: a double, an integer and a text. The keys do not map to
// history slots in key order: the tests read key 84 from slot 0, key 85 from slot 1 and key 87
// from slot 6.
boost::shared_ptr<MeasurementList> measurements(int ms, double accelerationX)
{
    auto list = boost::make_shared<MeasurementList>();
    list->setTimestamp(DeviceSpecificTime(milliseconds(ms), kGraphStart + milliseconds(ms)));
    list->add(static_cast<Measurement::Key>(84), accelerationX);
    list->add(static_cast<Measurement::Key>(87), static_cast<INT32>(2)); // integral: converted
    list->add(static_cast<Measurement::Key>(85), "text");               // not a number: 0
    return list;
}

class ViewerObjectGraphTest : public ::testing::Test
{
protected:
    // Members are initialised in the order they are declared, not in the order written here:
    // settings needs the path from dir, and player needs settings. Moving the declarations would
    // break this constructor.
    ViewerObjectGraphTest() : settings(dir.filePath("s.ini"), QSettings::IniFormat), player(&settings) {}

    std::unique_ptr<ViewerObjectGraph> open()
    {
        auto viewer = std::make_unique<ViewerObjectGraph>(&settings, "Object Graph", &player);
        // The lambda reads the fixture's now on each call, so assigning now moves the viewer's
        // clock at once. It holds the fixture's this pointer, so the viewer must not call it after
        // the fixture is gone.
        viewer->setClock([this] { return now; });
        return viewer;
    }

    QTemporaryDir dir;
    QSettings settings;
    testsupport::FakePlayer player;
    std::int64_t now = 1000;
};

TEST_F(ViewerObjectGraphTest, ListsAndInitialChoice)
{
    auto viewer = open();
    EXPECT_EQ(viewer->form().typeComboHost->count(), 11);
    EXPECT_EQ(viewer->form().typeComboObject->count(), 12);
    EXPECT_EQ(viewer->form().typeComboMeasurement->count(), 19);
    EXPECT_EQ(viewer->form().typeComboObject->itemText(2), "Relativy Y Velocity");
    EXPECT_TRUE(viewer->form().hostRadio->isChecked());
    EXPECT_EQ(viewer->form().idEdit->text(), "--");
    EXPECT_EQ(viewer->getMode(), ViewerObjectGraph::HostAbsoluteVelocity);

    // The click comes before the second viewer exists, so that viewer can only learn of object 7
    // from the player while it is being opened. The first viewer was opened without a selection
    // and therefore started on the host choice.
    player.objectClicked(7);
    auto withObject = open();
    EXPECT_TRUE(withObject->form().objectRadio->isChecked());
    EXPECT_EQ(withObject->form().idEdit->text(), "7");
    EXPECT_EQ(withObject->getMode(), ViewerObjectGraph::CourseAngle); // the checked choice's entry
}

TEST_F(ViewerObjectGraphTest, CollectsObjectHostAndMeasurementValues)
{
    auto viewer = open();
    viewer->sl_objectClicked(5);
    auto first = graphFrame(100);
    first->addSerializable(objectsWith(5, 10, 100));
    auto state = boost::make_shared<VehicleStateBasic>();
    // The 10.f is the host speed in m/s that is read back below. The label shows it as 10 * 3.6 =
    // 36 km/h, while the history keeps the m/s value.
    state->set(kGraphStart + milliseconds(100), 1, 2, 0.f, 10.f, 0.f, 0.f, 0.f);
    first->addSerializable(state);
    viewer->newFrame(first, Viewer::HintNormal);
    ASSERT_EQ(viewer->getHistory().size(), 1u);
    const auto& r = viewer->getHistory()[0];
    EXPECT_EQ(r.distanceX, 10);
    EXPECT_EQ(r.absoluteSpeed, 5);
    EXPECT_EQ(r.hostSpeed, 10);
    EXPECT_EQ(r.hostDistanceX, 0) << "no motion for the first vehicle state";
    EXPECT_EQ(viewer->form().currentValueLabel->text(), "36") << "host speed in km/h";

    // A frame without the object: its values are 0; the ID already selected changes nothing.
    viewer->newFrame(graphFrame(200), Viewer::HintNormal);
    EXPECT_EQ(viewer->getHistory().back().distanceX, 0);
    viewer->sl_objectClicked(5);
    // ID 0 must leave the collected records alone as well, so the size is still 2 after both
    // clicks.
    viewer->sl_objectClicked(0);
    EXPECT_EQ(viewer->getHistory().size(), 2u);

    // The first measurement list resets the history: the current frame plus
    // the interrupted collection.
    testsupport::TraceCapture trace;
    auto withList = graphFrame(300);
    withList->addSerializable(measurements(300, 1.5));
    viewer->newFrame(withList, Viewer::HintNormal);
    EXPECT_EQ(viewer->getHistory().size(), 1u) << "the shell's current frame is empty in this test";
    EXPECT_EQ(viewer->getHistory().back().measurement[0], 1.5);
    EXPECT_NEAR(viewer->getHistory().back().measurement[6], 2, 1e-12);
    EXPECT_EQ(viewer->getHistory().back().measurement[1], 0);
    // The text under key 85 is stored as 0 and also leaves a trace message. The capture has to
    // exist before the frame is handed over, or the message would be missed.
    EXPECT_TRUE(trace.contains("is not a number"));

    // Measurement mode: time since the first list, values graphed in degrees where the table says so.
    viewer->form().measurementRadio->click();
    viewer->sl_activatedMeasurement(6);
    // The frame says 900 ms but its list says 1300 ms. The expected record time of 1000 ms is 1300
    // - 300, measured from the first list, which shows that the list's own time is used and not
    // the frame's.
    auto later = graphFrame(900);
    later->addSerializable(measurements(1300, 2.5));
    viewer->newFrame(later, Viewer::HintNormal);
    EXPECT_EQ(viewer->getHistory().back().timestamp, milliseconds(1000));
    // Slot 6 holds 2 in radians, and the graph reads it as 2 * 180 / pi, about 114.59 degrees. The
    // history itself keeps the unconverted 2.
    EXPECT_NEAR(viewer->getValueForIndex(static_cast<int>(viewer->getHistory().size()) - 1), 2 * 180 / M_PI, 1e-9);
}

TEST_F(ViewerObjectGraphTest, RedrawThrottleOnTheInjectedClock)
{
    auto viewer = open();
    // Adding a vehicle state is what makes a frame count as a change; its contents are left at
    // their defaults.
    const auto changedFrame = [](int ms) {
        auto frame = graphFrame(ms);
        auto state = boost::make_shared<VehicleStateBasic>();
        frame->addSerializable(state);
        return frame;
    };
    struct Step {
        std::int64_t at;
        bool changes;
        Viewer::ViewerHint hint;
        bool redraws;
    };
    // Each interval runs from the last actual redraw, not from the last frame. The skipped frame
    // at 1020 therefore does not delay the one at 1040, which is 40 ms after 1000. Likewise 1100
    // and 1131 are both measured from the forced redraw at 1050. The steps depend on each other,
    // so inserting or reordering one changes what the later ones expect.
    const Step steps[] = {
        {1000, true, Viewer::HintNormal, true},   // first redraw
        {1020, true, Viewer::HintNormal, false},  // within 40 ms
        {1040, true, Viewer::HintNormal, true},   // 40 ms later
        {1050, true, Viewer::HintDrawNow, true},  // always
        {1100, true, Viewer::HintBehind, false},  // 50 ms: not more than 80
        {1131, true, Viewer::HintBehind, true},   // 81 ms
        {1200, false, Viewer::HintNormal, true},  // the trailing redraw after a run of changes
        {1300, false, Viewer::HintNormal, false}, // nothing changed
    };
    int redraws = viewer->getRedrawCount();
    for (const Step& step : steps) {
        // The clock must be moved before the frame is handed over, since the decision to redraw is
        // taken inside newFrame.
        now = step.at;
        viewer->newFrame(step.changes ? changedFrame(static_cast<int>(step.at)) : graphFrame(static_cast<int>(step.at)),
                         step.hint);
        EXPECT_EQ(viewer->getRedrawCount() - redraws, step.redraws ? 1 : 0) << "at " << step.at;
        redraws = viewer->getRedrawCount();
    }
}

TEST_F(ViewerObjectGraphTest, ExportWritesSignedTimestampsAndReportsFailures)
{
    ViewerObjectGraph::ObjectValues negative;
    negative.timestamp = milliseconds(-1500);
    negative.absoluteTime = kGraphStart + milliseconds(250);
    negative.objectTime = boost::posix_time::not_a_date_time;
    negative.classification = 5.9;
    negative.hostSpeed = 12.5;
    std::ostringstream os;
    // Writing to a stream needs no viewer, so one record with awkward values can be checked as
    // text: a time before zero, an object time that was never set, and a classification of 5.9
    // that is written as 5.
    ViewerObjectGraph::writeExport(os, {negative});
    std::istringstream lines(os.str());
    std::string header;
    std::string row;
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_EQ(std::count(header.begin(), header.end(), ';'), 26);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the header begins with these columns.
    EXPECT_EQ(header.rfind("abstimestamp;timestamp;abstimestampObj;courseAngle;", 0), 0u);
    // The row ends with a separator just like the header, so 26 semicolons stand for 26 columns in
    // both.
    EXPECT_EQ(row, "2026-03-01T10:00:00.250000;-1500;<not_a_date_time>;0;0;0;0;0;0;0;0;5;0;0;0;12.5;0;0;0;0;0;0;0;0;0;0;");

    auto viewer = open();
    testsupport::ScriptedDialogs::Guard dialogs;
    const QString good = dir.filePath("out.csv");
    dialogs->fileNames.push_back(good);
    viewer->sl_exportClicked();
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).count('\n'), 1) << "an empty history writes the header only";
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, "save");
    EXPECT_TRUE(dialogs->boxes[0].text.contains("/object0-"));

    // The directory "missing" is never created, so opening the file fails. The name contains
    // markup characters on purpose: the error text must show them escaped, or the message box
    // could interpret them as formatting.
    dialogs->fileNames.push_back(dir.filePath("missing/<b>x</b>.csv"));
    viewer->sl_exportClicked();
    ASSERT_EQ(dialogs->boxes.back().kind, "critical");
    EXPECT_EQ(dialogs->boxes.back().title, "File Error");
    EXPECT_TRUE(dialogs->boxes.back().text.contains("&lt;b&gt;x&lt;/b&gt;.csv")) << dialogs->boxes.back().text.toStdString();
    EXPECT_TRUE(dialogs->boxes.back().text.contains("No such file or directory"));
}

} // namespace

TEST_F(ViewerObjectGraphTest, TheShellsResetForgetsThePreviousRecordingsFrameAndTheButtonKeepsTheCurrentOne)
{
    auto viewer = open();
    // The last frame shown of the recording open before.
    auto old = graphFrame(5000);
    player.deliverFrame(old);
    viewer->newFrame(old, Viewer::HintNormal);
    // A recording is opened: the shell resets its viewers while its current
    // frame is still the old one, then shows the new recording's first frame.
    viewer->reset();
    EXPECT_TRUE(viewer->getHistory().empty());
    auto first = graphFrame(0);
    player.deliverFrame(first);
    viewer->newFrame(first, Viewer::HintDrawNow);
    ASSERT_EQ(viewer->getHistory().size(), 1u);
    EXPECT_EQ(viewer->getHistory()[0].timestamp, milliseconds(0));

    // The Reset button starts again from the frame shown.
    viewer->newFrame(graphFrame(40), Viewer::HintNormal);
    // Frame 40 went to the viewer only, so the player's current frame is still the one at 0 ms.
    // The button restarts from the player's frame, which is why 0 and not 40 is expected.
    viewer->form().resetButton->click();
    ASSERT_EQ(viewer->getHistory().size(), 1u);
    EXPECT_EQ(viewer->getHistory()[0].timestamp, milliseconds(0));
}

TEST_F(ViewerObjectGraphTest, ALongSessionKeepsABoundedHistorySpreadOverTheWholeSpan)
{
    auto viewer = open();
    // Ten times the limit forces the history to be thinned repeatedly, and the extra 7 keeps the
    // run from ending on a round multiple of the limit.
    const int frames = static_cast<int>(ViewerObjectGraph::kMaxHistory) * 10 + 7;
    for (int i = 0; i < frames; ++i) {
        viewer->newFrame(graphFrame(i * 40), Viewer::HintNormal);
        ASSERT_LE(viewer->getHistory().size(), ViewerObjectGraph::kMaxHistory) << i;
    }
    const auto& history = viewer->getHistory();
    EXPECT_GE(history.size(), ViewerObjectGraph::kMaxHistory / 2);
    // The span stays whole: the first frame and the newest are there, and
    // the records in between are evenly spaced.
    EXPECT_EQ(history.front().timestamp, milliseconds(0));
    EXPECT_EQ(history.back().timestamp, milliseconds((frames - 1) * 40));
    const auto step = history[1].timestamp - history[0].timestamp;
    for (std::size_t i = 1; i + 1 < history.size(); ++i) {
        ASSERT_EQ(history[i].timestamp - history[i - 1].timestamp, step) << i;
    }
    // Only the last gap may be shorter than the others, because the newest frame is kept even when
    // it does not fall on the even spacing.
    EXPECT_LE(history.back().timestamp - history[history.size() - 2].timestamp, step);

    // A replay that steps back puts its frame in time order.
    viewer->newFrame(graphFrame(20), Viewer::HintNormal);
    // The frame at 20 ms belongs between the first record at 0 and the next one, so the front
    // stays at 0. The reference taken earlier is read again here, which relies on getHistory
    // handing out the live container.
    EXPECT_TRUE(std::is_sorted(history.begin(), history.end(), ViewerObjectGraph::cmp));
    EXPECT_EQ(history.front().timestamp, milliseconds(0));
}
namespace {

TEST_F(ViewerObjectGraphTest, ItsLabelsFitInTheSmallWindowOfAFirstStart)
{
    player.resize(800, 600);
    player.show();
    // The unique_ptr gives the viewer up because the player's window hosts it from here on;
    // keeping both would leave two owners.
    auto* viewer = open().release();
    QMdiSubWindow* window = player.addViewer(viewer);
    ASSERT_NE(window, nullptr);
    // The first start's tile on a 1600 x 1000 screen, and a larger one.
    for (const QSize size : {QSize(316, 205), QSize(640, 400)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->setGeometry(QRect(QPoint(0, 0), size));
        // Qt delivers resize and layout work through the event loop, so the geometry is not
        // settled until the pending events have run.
        QCoreApplication::processEvents();
        EXPECT_EQ(testsupport::cutTexts(viewer).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(testsupport::overlappingTexts(viewer).join(QLatin1Char('\n')).toStdString(), "");
        // Every control lies inside the window.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 viewer->form().objectRadio, viewer->form().hostRadio, viewer->form().measurementRadio,
                 viewer->form().idEdit, viewer->form().typeComboObject, viewer->form().typeComboHost,
                 viewer->form().typeComboMeasurement, viewer->form().resetButton, viewer->form().exportButton}) {
            // A control's own position is relative to its parent, which need not be the viewer.
            // Mapping it to viewer coordinates makes the comparison with the viewer's rectangle
            // valid.
            const QRect inViewer(control->mapTo(viewer, QPoint(0, 0)), control->size());
            EXPECT_TRUE(viewer->rect().contains(inViewer)) << control->objectName().toStdString();
        }
        player.grab().save(testsupport::shotPath(QStringLiteral("objectgraph-%1x%2").arg(size.width()).arg(size.height())));
    }
}

} // namespace

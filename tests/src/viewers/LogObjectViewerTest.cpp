/*
 * Drives LogObjectViewer with hand-made frames and reads back the files it writes, one per object
 * id. The fixture moves the process into a temporary directory, because the files land in the
 * current one; a test then sets the id field, switches logging on through the button and passes
 * frames to newFrame. The last test needs no files: it places the viewer in a player window at
 * several sizes and checks that its texts fit.
 */
#include "viewers/LogObjectViewer.hpp"

#include "FakePlayer.hpp"
#include "TextFit.hpp"

#include "research/data/ObjectList.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

using boost::posix_time::milliseconds;
using namespace vard::research;

namespace {

// Fourteen columns in a fixed order; the rows spelled out in the tests follow it, so a new column
// means changing them too.
const char* const kObjectLogHeader =
    "timestamp,x,y,vabs_x,vabs_y,vrel_x,vrel_y,width,length,ego_v,ego_yaw,age,closestX,closestY";

boost::shared_ptr<Frame> logFrame(std::initializer_list<UINT16> ids, int ms, bool withState)
{
    auto frame = boost::make_shared<Frame>();
    auto list = boost::make_shared<ObjectList>();
    for (UINT16 id : ids) {
        Object object;
        object.setObjectId(id);
        object.setCenterPoint(Point2D(1.5, -2));
        object.setObjectAge(9);
        // Both times move on by ms, so frames made with 1000 and 1250 lie 250 ms apart by either
        // clock.
        object.setTimestamp(DeviceSpecificTime(milliseconds(ms), boost::posix_time::time_from_string("2026-03-01 10:00:00") +
                                                                     milliseconds(ms)));
        list->push_back(object);
    }
    frame->addSerializable(list);
    if (withState) {
        auto state = boost::make_shared<VehicleStateBasic>();
        // The 4 and 0.25 come out in the ego_v and ego_yaw columns; a frame without this state
        // gives 0.0 in both.
        state->set(boost::posix_time::time_from_string("2026-03-01 10:00:00"), 0, 0, 0.f, 4.f, 0.25f, 0.f, 0.f);
        frame->addSerializable(state);
    }
    return frame;
}

class LogObjectViewerTest : public ::testing::Test
{
protected:
    LogObjectViewerTest()
        : previous(QDir::currentPath()), settings(dir.filePath("s.ini"), QSettings::IniFormat), player(&settings),
          viewer(&settings, "Object Log", &player)
    {
        QDir::setCurrent(dir.path());
    }
    // Leaves the temporary directory before dir is destroyed and removes it, since some systems
    // refuse to delete the current directory.
    ~LogObjectViewerTest() override { QDir::setCurrent(previous); }

    QStringList lines(int id) const
    {
        QFile file(dir.filePath(QString::number(id) + ".objectlog"));
        // A missing file and an empty one both give an empty list, which is how a test sees that
        // an id was not logged.
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void setLogging(bool on)
    {
        // A click flips the button, so it is sent only if the state differs. Going through click()
        // also emits the signals a user's click would.
        if (viewer.getLogButton()->isChecked() != on) {
            viewer.getLogButton()->click();
        }
    }

    // Order matters: settings needs the path of dir, and the viewer is given pointers to settings
    // and player. Destruction runs backwards, so the viewer goes first and the directory last.
    QTemporaryDir dir;
    QString previous;
    QSettings settings;
    testsupport::FakePlayer player;
    LogObjectViewer viewer;
};

TEST_F(LogObjectViewerTest, SelectedObjectsGetHeaderAndLines)
{
    // The empty part and the x are skipped without losing the ids after them; 5 is in the frame
    // but not in the list, so it gets no file.
    viewer.getIdField()->setText("3,,x,7");
    setLogging(true);
    viewer.newFrame(logFrame({3, 5, 7}, 1000, false), Viewer::HintNormal);
    viewer.newFrame(logFrame({3}, 1250, true), Viewer::HintNormal);
    EXPECT_TRUE(lines(5).isEmpty());
    const QStringList three = lines(3);
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(three[0], kObjectLogHeader);
    EXPECT_EQ(three[1], "0,1.5,-2,0,0,0,0,0,0,0.0,0.0,9,0,0");
    // Time counts from the first logged frame: 1000 ms became 0, and 1250 ms becomes 250.
    EXPECT_EQ(three[2], "250,1.5,-2,0,0,0,0,0,0,4,0.25,9,0,0");
    EXPECT_EQ(lines(7).size(), 2);
}

TEST_F(LogObjectViewerTest, RestartAfterAFrameWhileOffWritesOneHeader)
{
    viewer.getIdField()->setText("*");
    viewer.sl_objectIdsChanged();
    setLogging(true);
    // The selection changes while logging is already on, so the files for 3 and 7 have to start
    // without another click.
    viewer.getIdField()->setText("3,7");
    viewer.sl_objectIdsChanged();
    viewer.newFrame(logFrame({3, 7}, 0, false), Viewer::HintNormal);
    setLogging(false);
    viewer.newFrame(logFrame({3, 7}, 100, false), Viewer::HintNormal);
    setLogging(true);
    viewer.newFrame(logFrame({3, 7}, 200, false), Viewer::HintNormal);
    // The text from before the restart is still there, so files are continued, not replaced. The
    // restart adds one header in all, and it goes to file 3.
    EXPECT_EQ(lines(3).count(kObjectLogHeader), 2);
    EXPECT_EQ(lines(7).count(kObjectLogHeader), 1);
    // With the old base of 0 ms this line would start with 200.
    EXPECT_TRUE(lines(3).back().startsWith("0,")) << "the time base starts again";
}

TEST_F(LogObjectViewerTest, EmptyIdFieldLogsNothing)
{
    setLogging(true);
    viewer.newFrame(logFrame({3}, 0, false), Viewer::HintNormal);
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.objectlog"}).isEmpty());
}

} // namespace

namespace {

TEST(LogObjectViewerLayoutTest, TextsWrapToTheWindowAndAreNeverCut)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    testsupport::FakePlayer player(&settings);
    player.resize(800, 600);
    player.show();
    auto* viewer = new LogObjectViewer(&settings, "Object Log", &player);
    QMdiSubWindow* window = player.addViewer(viewer);
    ASSERT_NE(window, nullptr);
    // The first start's tile on a 1600 x 1000 screen, a narrow one and a
    // wide one.
    for (const QSize size : {QSize(270, 135), QSize(200, 260), QSize(600, 200)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->setGeometry(QRect(QPoint(0, 0), size));
        // Lets the layout settle at the new size before the texts are measured.
        QCoreApplication::processEvents();
        // Joining the findings and comparing with an empty string makes a failure print the texts
        // concerned.
        EXPECT_EQ(testsupport::cutTexts(viewer).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(testsupport::overlappingTexts(viewer).join(QLatin1Char('\n')).toStdString(), "");
        // Both texts are shown whole: no line runs past the window's right edge.
        for (QLabel* label : viewer->findChildren<QLabel*>()) {
            EXPECT_LE(label->mapTo(viewer, QPoint(label->width(), 0)).x(), viewer->width()) << label->text().toStdString();
        }
        player.grab().save(testsupport::shotPath(QStringLiteral("objectlog-%1x%2").arg(size.width()).arg(size.height())));
    }
}

} // namespace

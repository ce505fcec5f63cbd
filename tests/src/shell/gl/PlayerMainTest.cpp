// The real main window on a virtual display: a recording whose frame k holds
// one point at a distance growing with k, replayed, paused, stepped and
// dragged; the 3D view, the slider and the time indicator must agree. Also
// the program itself: its answer to a "--trace" without level and to a
// missing display, and a command line that names two recordings (also by
// names that begin with a dash), asks for replay and profiling and sets a
// trace level.
#include "ProgramPath.hpp"
#include "ScriptedDialogs.hpp"
#include "ShellRecordings.hpp"
#include "common/ProgramIdentity.hpp"
#include "scene/GLWidget2.hpp"
#include "scene/Viewer3D.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"
#include "shell/PlayerToolBar.hpp"
#include "ShotFile.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace vard::research;
using testsupport::ShellRecording;

namespace {

class PlayerMainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        // No grid: the scan point alone is measured.
        m_settings->setValue(QStringLiteral("view/gridmode"), QStringLiteral("none"));
        m_recording.timesMs = ShellRecording::evenTimes(9, 40);
        m_recording.firstDistance = 20.0f;
        m_recording.step = 10.0f;
        m_path = m_dir.filePath(QStringLiteral("growing.umr"));
        ASSERT_TRUE(m_recording.write(m_path.toStdString()));
        m_window = std::make_unique<PlayerMain>(nullptr, m_settings.get());
        m_window->resize(1000, 700);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_player = m_window->getPlayerWidget();
        m_player->settingsUpdated();
    }

    void TearDown() override { m_window.reset(); }

    Viewer3D* view() const
    {
        const std::vector<Viewer*> views = m_player->getViewersForSpecName(QStringLiteral("view3d"));
        return views.empty() ? nullptr : dynamic_cast<Viewer3D*>(views.front());
    }

    static void settle()
    {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }

    // The distance ahead of the drawn point, read back from the pixels: the
    // view is 200 m high around the point 100 m ahead.
    double drawnDistance(const char* name)
    {
        settle();
        const QImage image = view()->getGLWidget()->grabFramebuffer();
        image.save(testsupport::shotPath(QStringLiteral("main-%1").arg(QLatin1String(name))));
        // The point in its layer colour; the red x axis runs up the centre
        // column from the origin at the bottom edge for an eighth of the height.
        long sumRows = 0;
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const bool axis = y >= image.height() * 7 / 8 - 1 && std::abs(x - image.width() / 2) <= 1;
                if (!axis && (image.pixel(x, y) & 0xFFFFFF) == 0xFF0000) {
                    sumRows += y;
                    ++count;
                }
            }
        }
        if (count == 0) {
            return -1;
        }
        const double row = static_cast<double>(sumRows) / count + 0.5;
        const double half = image.height() / 2.0;
        return 100.0 + (half - row) / half * 100.0;
    }

    void expectShows(int k, const char* name)
    {
        // The frame reaches the view and its pixels on later turns of the
        // event loop, which a loaded machine takes its time over: wait for
        // them, with a generous deadline, then check.
        const double expected = m_recording.distanceOf(k);
        double drawn = -1;
        QElapsedTimer waited;
        waited.start();
        do {
            drawn = drawnDistance(name);
        } while ((m_player->getCurrentFrameNumber() != k || std::abs(drawn - expected) > 1.5) &&
                 waited.elapsed() < 10000);
        EXPECT_EQ(m_player->getCurrentFrameNumber(), k) << name;
        EXPECT_NEAR(drawn, expected, 1.5) << name;
        EXPECT_EQ(m_window->getPlayerToolBar()->getSlider()->value(), k) << name;
        EXPECT_EQ(m_window->getPlayerToolBar()->getTimeIndicator()->text(),
                  Player::formatFrameTime(boost::posix_time::milliseconds(40 * k)))
            << name;
    }

    QTemporaryDir m_dir;
    testsupport::ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    ShellRecording m_recording;
    QString m_path;
    std::unique_ptr<PlayerMain> m_window;
    Player* m_player = nullptr;
};

// The program's environment with its settings in `home`.
QProcessEnvironment programEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

} // namespace

TEST_F(PlayerMainTest, ReplayPauseStepsAndADragShowTheExpectedFrame)
{
    ASSERT_NE(view(), nullptr) << "a first start opens the 3D view";
    EXPECT_FALSE(m_window->getCloseAction()->isEnabled());
    m_dialogs->fileNames.push_back(m_path);
    m_window->getOpenAction()->trigger();
    ASSERT_EQ(m_player->getStatus(), Player::StatusStopped);
    EXPECT_TRUE(m_window->getCloseAction()->isEnabled());
    EXPECT_TRUE(m_window->windowTitle().endsWith(QStringLiteral("growing.umr")));
    expectShows(0, "opened");

    m_player->getPlayAction()->trigger();
    QElapsedTimer timer;
    timer.start();
    while (m_player->getCurrentFrameNumber() < 3 && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    m_player->getPlayAction()->trigger();
    ASSERT_EQ(m_player->getStatus(), Player::StatusPaused);
    const int paused = m_player->getCurrentFrameNumber();
    ASSERT_GE(paused, 3);
    ASSERT_LE(paused, 7);
    expectShows(paused, "paused");

    m_player->getStepForwardAction()->trigger();
    expectShows(paused + 1, "step-forward");
    m_player->getStepBackwardAction()->trigger();
    m_player->getStepBackwardAction()->trigger();
    expectShows(paused - 1, "step-backward");

    // A drag as the slider reports it: pressed, moved, released.
    QSlider* slider = m_window->getPlayerToolBar()->getSlider();
    slider->setSliderDown(true);
    slider->setSliderPosition(8);
    expectShows(8, "dragging");
    slider->setSliderPosition(1);
    slider->setSliderDown(false);
    expectShows(1, "dragged");
    EXPECT_EQ(m_player->getStatus(), Player::StatusPaused);
    m_window->grab().save(testsupport::shotPath(QStringLiteral("main-window")));
    EXPECT_TRUE(m_dialogs->boxes.size() == 1 && m_dialogs->boxes[0].kind == QStringLiteral("open"));
}

TEST_F(PlayerMainTest, DestroyingTheWindowWhilePlayingTakesTheControllerFirst)
{
    ASSERT_TRUE(m_player->openUMRFile(m_path));
    m_player->sl_playPause();
    QTest::qWait(30);
    m_window.reset();
    SUCCEED();
}

TEST(RangoramProgramTest, TraceWithoutLevelAndMissingDisplayEndWithStatusOne)
{
    QTemporaryDir home;
    struct Case {
        const char* name;
        bool display;
        QStringList arguments;
        const char* text;
    };
    const Case cases[] = {
        {"trace", true, {QStringLiteral("--trace")}, "Option \"--trace\" needs and argument"},
        {"no display", false, {}, "xvfb-run"},
    };
    for (const Case& c : cases) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        if (!c.display) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        process.setProcessEnvironment(env);
        process.start(rangoramProgramPath(), c.arguments);
        ASSERT_TRUE(process.waitForFinished(60000)) << c.name;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(process.exitCode(), 1) << c.name;
        EXPECT_TRUE(process.readAllStandardError().contains(c.text)) << c.name;
    }
}

namespace {

// What a run of the program on a command line showed: its trace, whether it
// still ran when the profiling line came (or the wait ended), and whether
// "runningLive" read 0 meanwhile.
struct ProfiledRun
{
    bool running = false;
    bool runningLiveZero = false;
    QByteArray err;
};

// Starts the program in `folder` (its home and working folder) after a
// previous run that ended while connected, waits for the profiling line
// that only a replay of 120 frames prints, and ends it.
ProfiledRun runUntilProfiled(const QString& folder, const QStringList& arguments)
{
    const QString store = folder + QStringLiteral("/VARD AG/") +
                          QString::fromLatin1(getApplicationName()).simplified().remove(QLatin1Char(' ')) +
                          QStringLiteral(".conf");
    {
        QSettings previous(store, QSettings::IniFormat);
        previous.setValue(QStringLiteral("runningLive"), 1);
    }
    ProfiledRun run;
    QProcess process;
    process.setProcessEnvironment(programEnvironment(folder));
    process.setWorkingDirectory(folder);
    process.start(rangoramProgramPath(), arguments);
    if (!process.waitForStarted(60000)) {
        return run;
    }
    QElapsedTimer clock;
    clock.start();
    // The whole program starts and replays here: under ThreadSanitizer on
    // two loaded cores that took more than two minutes.
    while (clock.elapsed() < 300000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        run.err += process.readAllStandardError();
        run.runningLiveZero =
            run.runningLiveZero ||
            QSettings(store, QSettings::IniFormat).value(QStringLiteral("runningLive"), -1).toInt() == 0;
        if (run.err.contains("Time per frame in microseconds: ") && run.runningLiveZero) {
            break;
        }
    }
    run.running = process.state() == QProcess::Running;
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(30000);
    }
    return run;
}

} // namespace

// A recording too short to reach a block of 120 frame deliveries, and one
// that reaches it when it is replayed to its end: only the long one, named
// last, can print the profiling line. Arguments that begin with a dash and
// are no option of the program name recordings too.
TEST(RangoramProgramTest, TheLastRecordingNamedIsOpenedPlayedAndProfiledAndRunningLiveIsZero)
{
    struct Case {
        const char* name;
        const char* shortName;
        const char* longName;
        QStringList arguments;
    };
    const Case cases[] = {
        // A "note" taken for a recording would have replaced the long one.
        {"options between the names", "short.umr", "long.umr",
         {QStringLiteral("short.umr"), QStringLiteral("--profiling"), QStringLiteral("long.umr"),
          QStringLiteral("--play"), QStringLiteral("--trace"), QStringLiteral("note")}},
        {"names that begin with a dash", "-x", "--help",
         {QStringLiteral("-x"), QStringLiteral("--profiling"), QStringLiteral("--play"), QStringLiteral("--help")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ShellRecording shortOne;
        shortOne.timesMs = ShellRecording::evenTimes(5, 2);
        ShellRecording longOne;
        longOne.timesMs = ShellRecording::evenTimes(130, 2);
        ASSERT_TRUE(shortOne.write(home.filePath(QLatin1String(c.shortName)).toStdString()));
        ASSERT_TRUE(longOne.write(home.filePath(QLatin1String(c.longName)).toStdString()));
        const ProfiledRun run = runUntilProfiled(home.path(), c.arguments);
        EXPECT_TRUE(run.running) << "the program ended by itself: " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("Time per frame in microseconds: ")) << run.err.toStdString();
        EXPECT_TRUE(run.runningLiveZero);
    }
}

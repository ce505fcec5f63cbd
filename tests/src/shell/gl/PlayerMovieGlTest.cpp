// Movie frames of the real main window on a virtual display: one PNG of the
// viewer area per frame shown, named by the start time and a running number,
// each holding the scan that was on display; a folder that is missing, and a
// name planted in advance, stop the movie.
#include "ScriptedDialogs.hpp"
#include "ShellRecordings.hpp"
#include "scene/GLWidget2.hpp"
#include "scene/Viewer3D.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"

#include "research/data/Scan.hpp"
#include "ShotFile.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPalette>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace vard::research;

namespace {

// The first clearly coloured pixel (a scan point in its layer colour; the
// background and the grid are black and grey), or (-1, -1).
QPoint movieColouredPixel(const QImage& image)
{
    // Rows are read from the top and each row from the left, so of several coloured pixels the
    // topmost wins, then the leftmost. Positions from two grabs can therefore be compared.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The spread between the strongest and the weakest channel tells colour from grey at
            // any brightness: (200, 200, 200) gives 0 and is passed over, (0, 200, 0) gives 200
            // and is taken.
            if (std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 40) {
                return {x, y};
            }
        }
    }
    return {-1, -1};
}

// A frame of one scan with a point 100 m ahead (the view's centre).
Player::FramePtr movieFrame(UINT16 number)
{
    // Frame 2 alone is moved sideways. The points of all other frames fall on one spot, so a test
    // that must tell two frames apart by place needs frame 2 as one of them.
    auto scan = boost::make_shared<Scan>(testsupport::ShellRecording::makePointScan(
        number, 100.0f, number == 2 ? 5.0f : 0.0f, testsupport::ShellRecording::startTime()));
    auto frame = boost::make_shared<Frame>();
    frame->setFrameNumber(number);
    frame->addSerializable(scan);
    return frame;
}

// Runs the event loop for a fixed time, at least ten waits of 20 ms, so that queued layout and
// paint work gets done. It checks no condition; a caller that needs a certain state has to test
// for it afterwards.
void movieSettle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

// Gives each test a shown main window with the 3D view filling the viewer area, and the movie
// action ready to trigger. The tests drive it by handing frames to the player and then read the
// PNG files from a folder under m_dir.
class PlayerMovieGlTest : public ::testing::Test
{
protected:
    // A failed ASSERT here ends the setup, and the test body is then not run, so the bodies use
    // m_player, m_view and m_movie without checking them again.
    void SetUp() override
    {
        // Created before the window, which gets only a plain pointer to it. The file lies in the
        // temporary folder, so a test neither reads nor changes the user's own settings.
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        m_window = std::make_unique<PlayerMain>(nullptr, m_settings.get());
        m_window->resize(900, 650);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_player = m_window->getPlayerWidget();
        m_player->settingsUpdated();
        m_player->showInfoPage(false);
        const std::vector<Viewer*> views = m_player->getViewersForSpecName(QStringLiteral("view3d"));
        ASSERT_FALSE(views.empty());
        m_view = dynamic_cast<Viewer3D*>(views.front());
        ASSERT_NE(m_view, nullptr);
        // The 3D view over the other viewers: the grab takes what is on screen.
        QMdiSubWindow* own = m_player->getViewerWindow(m_view);
        for (QMdiSubWindow* window : m_player->getMdiArea()->subWindowList()) {
            if (window != own) {
                window->hide();
            }
        }
        own->showMaximized();
        m_player->getMdiArea()->setActiveSubWindow(own);
        // Lets the hiding and maximizing take effect before any position is measured; a later
        // change of layout would move the scan point away from the place noted for it.
        movieSettle();
        m_movie = m_player->getAction("Start/Stop Movie");
        ASSERT_NE(m_movie, nullptr);
    }
    // The window goes while the settings it points to still exist.
    void TearDown() override { m_window.reset(); }

    // Declared first and so destroyed last: the settings file and the movie folders lie in it, and
    // it deletes them with itself.
    QTemporaryDir m_dir;
    testsupport::ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<PlayerMain> m_window;
    // Shows the frame and gives back where its scan point is in the viewer
    // area, with its colour.
    std::pair<QPoint, QRgb> showAndFindPoint(UINT16 number)
    {
        // Outside a movie this only displays the frame; during one it also makes the player write
        // the image of the frame shown before.
        m_player->newFrame(movieFrame(number), Viewer::HintDrawNow);
        movieSettle();
        const QImage scene = m_view->getGLWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const QPoint p = movieColouredPixel(scene);
        // A missing point is reported, but the function goes on, so the return value below must
        // cope with (-1, -1).
        EXPECT_GE(p.x(), 0) << "frame " << number << " shows its point";
        // The grab counts device pixels, widget positions are logical ones. With a ratio of 2,
        // pixel (401, 300) becomes (200, 150), the half being cut off.
        const qreal dpr = m_view->getGLWidget()->devicePixelRatioF();
        const QPoint logical(static_cast<int>(p.x() / dpr), static_cast<int>(p.y() / dpr));
        // The position is relative to the viewer area because the movie images cover just that
        // area, so it can be used as a pixel position in them. Without a point the colour is 0, as
        // the image must not be read at (-1, -1).
        return {m_view->getGLWidget()->mapTo(m_player->getMdiArea(), logical), p.x() >= 0 ? scene.pixel(p) : 0};
    }

    Player* m_player = nullptr;
    Viewer3D* m_view = nullptr;
    QAction* m_movie = nullptr;
};

TEST_F(PlayerMovieGlTest, EachFrameShownWritesTheImageOfTheFrameBefore)
{
    const QString folder = m_dir.filePath(QStringLiteral("movie"));
    ASSERT_TRUE(QDir().mkpath(folder));
    m_settings->setValue(QStringLiteral("movieFolder"), folder);
    // Point 1 at 100 m, point 2 five metres to the left of it.
    const auto first = showAndFindPoint(1);
    // Starting writes nothing by itself. Frame 2 then brings image 0, showing frame 1, and frame 3
    // brings image 1, showing frame 2.
    m_movie->trigger();
    ASSERT_TRUE(m_player->isMakingMovie());
    const auto second = showAndFindPoint(2);
    m_player->newFrame(movieFrame(3), Viewer::HintDrawNow);
    movieSettle();
    m_movie->trigger();
    EXPECT_FALSE(m_player->isMakingMovie());
    // Comes after the stop and must add no file; the count of two below would otherwise be three.
    m_player->newFrame(movieFrame(4), Viewer::HintDrawNow);

    // The running number has leading zeros, so sorting by name also gives the order in which the
    // images were taken.
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    const QRegularExpression name(QStringLiteral("^dqm-\\d{8}-\\d{6}-0000([01])\\.png$"));
    EXPECT_TRUE(name.match(files[0]).hasMatch()) << files[0].toStdString();
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("-00000.png")));
    EXPECT_TRUE(files[1].endsWith(QStringLiteral("-00001.png")));
    // The first 20 characters are "dqm-" (4), the day (8), a hyphen, the time (6) and another
    // hyphen, which is everything before the running number.
    EXPECT_EQ(files[0].left(20), files[1].left(20)) << "one start time";
    // Each image shows the frame that was on display when the next came.
    const std::pair<QPoint, QRgb> shown[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        const QImage image = QImage(QDir(folder).filePath(files[i])).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        // The image has the logical size of the viewer area, which is what lets the positions from
        // showAndFindPoint be used unscaled.
        EXPECT_EQ(image.size(), m_player->getMdiArea()->size());
        // The last nine characters, such as "00001.png", lose their last four, which gives the
        // shot name "movie-00001".
        image.save(testsupport::shotPath(QStringLiteral("movie-%1").arg(files[i].right(9).chopped(4))));
        ASSERT_TRUE(image.rect().contains(shown[i].first));
        const QRgb p = image.pixel(shown[i].first);
        // Frames 1 and 2 have their points in different places, so an image of the wrong frame
        // would have background here. The margin of 8 per channel allows for small differences
        // between the two ways of grabbing.
        EXPECT_NEAR(qRed(p), qRed(shown[i].second), 8) << i;
        EXPECT_NEAR(qGreen(p), qGreen(shown[i].second), 8) << i;
        EXPECT_NEAR(qBlue(p), qBlue(shown[i].second), 8) << i;
    }
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerMovieGlTest, AWindowOverTheViewerAreaStaysOutOfTheMovie)
{
    const QString folder = m_dir.filePath(QStringLiteral("movie"));
    ASSERT_TRUE(QDir().mkpath(folder));
    m_settings->setValue(QStringLiteral("movieFolder"), folder);
    const auto shown = showAndFindPoint(1);
    // A magenta window of another program over the scan point.
    QWidget cover(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    cover.setAutoFillBackground(true);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    cover.setPalette(palette);
    // The cover is a window of its own and is placed in screen coordinates, so the point is
    // converted from the viewer area first. The square of 120 then has the point in its middle.
    const QPoint centre = m_player->getMdiArea()->mapToGlobal(shown.first);
    cover.setGeometry(centre.x() - 60, centre.y() - 60, 120, 120);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    movieSettle();
    // The screen shows the cover over the point.
    QScreen* screen = cover.screen();
    ASSERT_NE(screen, nullptr);
    // The screen grab counts from the corner of its own screen, while the global position counts
    // from that of the whole desktop; they differ on a second screen.
    const QPoint onScreen = centre - screen->geometry().topLeft();
    const QImage seen = screen->grabWindow(0, onScreen.x() - 2, onScreen.y() - 2, 4, 4).toImage();
    ASSERT_FALSE(seen.isNull());
    // Without this the test could pass for nothing: a cover that never came to the front would
    // leave no magenta in the movie either.
    ASSERT_EQ(seen.pixelColor(1, 1), QColor(255, 0, 255)) << "the cover is on the screen";
    m_movie->trigger();
    m_player->newFrame(movieFrame(3), Viewer::HintDrawNow);
    movieSettle();
    m_movie->trigger();

    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    const QImage image = QImage(QDir(folder).filePath(files[0])).convertToFormat(QImage::Format_RGB32);
    image.save(testsupport::shotPath(QStringLiteral("movie-covered")));
    ASSERT_TRUE(image.rect().contains(shown.first));
    const QRgb p = image.pixel(shown.first);
    EXPECT_NEAR(qRed(p), qRed(shown.second), 8);
    EXPECT_NEAR(qGreen(p), qGreen(shown.second), 8);
    EXPECT_NEAR(qBlue(p), qBlue(shown.second), 8);
    int magenta = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb q = image.pixel(x, y);
            // Shades close to magenta count as well, for instance (210, 50, 210), so a slightly
            // altered colour would still be noticed.
            magenta += qRed(q) > 200 && qGreen(q) < 60 && qBlue(q) > 200 ? 1 : 0;
        }
    }
    EXPECT_EQ(magenta, 0) << "the covering window is in the movie";
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerMovieGlTest, AMissingFolderOrAPlantedNameStopsTheMovie)
{
    m_settings->setValue(QStringLiteral("movieFolder"), m_dir.filePath(QStringLiteral("no-such-folder")));
    m_movie->trigger();
    // The start succeeds even though the folder is missing. The error appears only when the first
    // frame makes the player save an image.
    ASSERT_TRUE(m_movie->isChecked());
    m_player->newFrame(movieFrame(1), Viewer::HintDrawNow);
    // Checked without letting events run: the failed save must have stopped the movie and released
    // the action before newFrame returns.
    EXPECT_FALSE(m_player->isMakingMovie());
    EXPECT_FALSE(m_movie->isChecked());
    ASSERT_EQ(m_dialogs->boxes.size(), 1U);
    EXPECT_EQ(m_dialogs->boxes[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Movie Error"));
    EXPECT_EQ(m_dialogs->boxes[0].text, QStringLiteral("Error saving movie image. Movie stopped."));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("no-such-folder")))) << "not created";

    // A link planted at the first image's name is not followed.
    const QString folder = m_dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(folder));
    m_settings->setValue(QStringLiteral("movieFolder"), folder);
    const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // Emptied so that the count of one below belongs to the second movie alone.
    m_dialogs->boxes.clear();
    m_movie->trigger();
    // The name holds the start time, so it is known only once the movie runs, and the link has to
    // be placed between the start and the first frame. The number 0 padded to five digits gives
    // "00000".
    const QString first = m_player->getMovieFilePattern().arg(0U, 5, 10, QLatin1Char('0'));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(first).constData()), 0);
    m_player->newFrame(movieFrame(2), Viewer::HintDrawNow);
    EXPECT_FALSE(m_player->isMakingMovie());
    ASSERT_EQ(m_dialogs->boxes.size(), 1U);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Movie Error"));
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Writing through the link would have replaced this text with PNG data.
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
}

TEST_F(PlayerMovieGlTest, ALiveFrameThatComesWhileAnImageIsTakenIsShownAfterTheFrameBeforeIt)
{
    const QString folder = m_dir.filePath(QStringLiteral("movie"));
    ASSERT_TRUE(QDir().mkpath(folder));
    m_settings->setValue(QStringLiteral("movieFolder"), folder);
    // Frame 2 has its point five metres to the left of frame 3's.
    const auto left = showAndFindPoint(2);
    const auto centre = showAndFindPoint(3);
    // If both points fell on one spot, the position check at the end could not tell which frame is
    // on display.
    ASSERT_NE(left.first, centre.first);
    m_movie->trigger();
    ASSERT_TRUE(m_player->isMakingMovie());

    // Live frames come from another thread, as the frame reader hands them on.
    const auto fromLiveThread = [this](UINT16 number) {
        // The position in the file is set on a copy: 1000 times the number, so frame 2 must later
        // report 2000.
        auto placed = boost::make_shared<Frame>(*movieFrame(number));
        placed->setFilePos(1000 * number);
        const Player::FramePtr frame = placed;
        std::thread live([this, frame] { m_player->frameHandler(frame); });
        // This thread waits here and handles no events meanwhile, so frameHandler must return
        // without needing it. After the join the frame has been handed over, which fixes the order
        // of the calls that follow.
        live.join();
    };
    // Frame 3 comes first. The image taken before it is shown delivers the
    // pending events: among them one during which frame 2 comes and the
    // events are delivered again.
    fromLiveThread(3);
    QObject during;
    bool delivered = false;
    // Queued behind what frame 3 has posted, so it runs when the events are delivered, not at this
    // call.
    QMetaObject::invokeMethod(
        &during,
        [&] {
            fromLiveThread(2);
            // Delivers at once what frame 2 has just posted, even if frame 3 is still being
            // handled further up the call stack. A player that showed frame 2 right here would
            // afterwards put the older frame 3 over it.
            QCoreApplication::sendPostedEvents();
            delivered = true;
        },
        Qt::QueuedConnection);
    // Waits up to about 5 seconds, until the queued call has run and frame 2 is current. It ends
    // quietly when the time is up; the checks below then tell what is missing.
    for (int i = 0; i < 500 && (!delivered || !m_player->getCurrentFrame() ||
                                m_player->getCurrentFrame()->getFrameNumber() != 2);
         ++i) {
        QTest::qWait(10);
    }
    movieSettle();
    ASSERT_TRUE(delivered);
    // The viewers end on the newest frame, the one the controller holds.
    ASSERT_TRUE(m_player->getCurrentFrame());
    // Newest means last to arrive: frame 2 came after frame 3, though its number is lower.
    EXPECT_EQ(m_player->getCurrentFrame()->getFrameNumber(), 2u);
    EXPECT_EQ(m_player->getCurrentFrame()->getFilePos(), 2000);
    const QImage scene = m_view->getGLWidget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = m_view->getGLWidget()->devicePixelRatioF();
    const QPoint p = movieColouredPixel(scene);
    ASSERT_GE(p.x(), 0);
    const QPoint shown = m_view->getGLWidget()->mapTo(
        m_player->getMdiArea(), QPoint(static_cast<int>(p.x() / dpr), static_cast<int>(p.y() / dpr)));
    // Exact equality works because the position is computed in the same steps as in
    // showAndFindPoint, with the same rounding.
    EXPECT_EQ(shown, left.first) << "the 3D view shows frame 2's point";
    m_movie->trigger();

    // One image per frame, each of the frame shown before it: 3 (centre),
    // then the frame before the movie's first (3 as well).
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerMovieGlTest, AMovieStartedWithinTheSecondOfAnotherSeriesGetsNamesOfItsOwn)
{
    const QString folder = m_dir.filePath(QStringLiteral("movie"));
    ASSERT_TRUE(QDir().mkpath(folder));
    m_settings->setValue(QStringLiteral("movieFolder"), folder);
    // Another series in this second (and the next few, should the clock go
    // on meanwhile), its second series too.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList planted;
    // Both names are taken for each of 30 seconds, 60 files in all. Only image 00000 of each
    // exists, so a series has to be recognised by its first image.
    for (int s = 0; s < 30; ++s) {
        const QString stamp = now.addSecs(s).toString(QStringLiteral("yyyyMMdd-hhmmss"));
        for (const QString& series : {stamp, stamp + QStringLiteral("_2")}) {
            const QString name = QDir(folder).filePath(QStringLiteral("dqm-") + series + QStringLiteral("-00000.png"));
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("earlier");
            planted << name;
        }
    }
    showAndFindPoint(1);
    QStringList patterns;
    // Stopped and started again: each series of its own.
    for (int run = 0; run < 2; ++run) {
        m_movie->trigger();
        ASSERT_TRUE(m_player->isMakingMovie());
        patterns << m_player->getMovieFilePattern();
        m_player->newFrame(movieFrame(2), Viewer::HintDrawNow);
        m_player->newFrame(movieFrame(3), Viewer::HintDrawNow);
        EXPECT_TRUE(m_player->isMakingMovie()) << run;
        m_movie->trigger();
    }
    EXPECT_TRUE(m_dialogs->boxes.empty()) << (m_dialogs->boxes.empty() ? std::string()
                                                                          : m_dialogs->boxes[0].text.toStdString());
    ASSERT_EQ(patterns.size(), 2);
    EXPECT_NE(patterns[0], patterns[1]);
    // The number after the underscore is required, since the plain name is taken for every second
    // covered. The %1 is still in the pattern, as the image number is filled in later.
    const QRegularExpression name(QStringLiteral("/dqm-\\d{8}-\\d{6}_(\\d+)-%1\\.png$"));
    for (const QString& pattern : patterns) {
        EXPECT_TRUE(name.match(pattern).hasMatch()) << pattern.toStdString();
        for (unsigned i = 0; i < 2; ++i) {
            const QString file = pattern.arg(i, 5, 10, QLatin1Char('0'));
            // Loading the image proves more than a file of that name would: it must be a readable
            // picture.
            EXPECT_FALSE(QImage(file).isNull()) << file.toStdString();
        }
    }
    // The earlier series are untouched.
    for (const QString& earlier : planted) {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("earlier")) << earlier.toStdString();
    }
}

TEST(PlayerMovieFolderTest, TheDefaultFolderIsPrivateUnderThePictures)
{
    QTemporaryDir home;
    // The environment belongs to the whole process, so the value is kept and put back at the end.
    const QByteArray oldHome = qgetenv("HOME");
    // Set before the folder is asked for, because the pictures folder is derived from HOME;
    // otherwise the test would work in the user's real one.
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString folder = Player::defaultMovieFolder();
    EXPECT_TRUE(folder.startsWith(home.path())) << folder.toStdString();
    QSettings settings(home.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    testsupport::ScriptedDialogs::Guard dialogs;
    {
        // The settings name no movie folder, so the player falls back on the default. No frame is
        // shown, yet the folder must exist afterwards.
        Player player(nullptr, &settings);
        player.getAction("Start/Stop Movie")->trigger();
        EXPECT_TRUE(player.getMovieFilePattern().startsWith(folder + QStringLiteral("/dqm-")));
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask leaves the permission bits alone, and 0700 gives access to the owner only; a folder
    // with 0755 would fail.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    qputenv("HOME", oldHome);
}

} // namespace

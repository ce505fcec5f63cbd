// The real main window connected to the dummy device on a virtual display:
// its live scans become coloured points in the 3D view, they move, and a
// recording of them replays.
#include "ScriptedDialogs.hpp"
#include "scene/GLWidget2.hpp"
#include "scene/Viewer3D.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"
#include "ShotFile.hpp"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Pixels of `image` that are clearly coloured (not black, white or grey):
// scan points in their layer colours.
int playerLiveGlColouredPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int r = qRed(p);
            const int g = qGreen(p);
            const int b = qBlue(p);
            if (std::max({r, g, b}) - std::min({r, g, b}) > 40) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

// A shown main window on settings of its own, with its 3D view.
class PlayerLiveGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window.resize(1000, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        player = window.getPlayerWidget();
        const std::vector<Viewer*> views = player->getViewersForSpecName(QStringLiteral("view3d"));
        ASSERT_FALSE(views.empty());
        view = dynamic_cast<Viewer3D*>(views.front());
        ASSERT_NE(view, nullptr);
    }

    QTemporaryDir dir;
    testsupport::ScriptedDialogs::Guard dialogs;
    QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
    PlayerMain window{nullptr, &settings};
    Player* player = nullptr;
    Viewer3D* view = nullptr;
};

TEST_F(PlayerLiveGlTest, DummyDeviceScansAreColouredPointsInTheThreeDView)
{
    player->settingsUpdated();

    player->toggleConnect(QStringLiteral("DummyDevice"));
    QElapsedTimer timer;
    timer.start();
    while (player->getStatus() != Player::StatusConnected && timer.elapsed() < 20000) {
        QTest::qWait(10);
    }
    ASSERT_EQ(player->getStatus(), Player::StatusConnected);
    int coloured = 0;
    QImage image;
    timer.restart();
    while (coloured < 50 && timer.elapsed() < 20000) {
        QTest::qWait(50);
        image = view->getGLWidget()->grabFramebuffer();
        coloured = playerLiveGlColouredPixels(image);
    }
    image.save(testsupport::shotPath(QStringLiteral("live-dummy")));
    EXPECT_GE(coloured, 50);

    // Connect again: back to Idle.
    player->toggleConnect(QStringLiteral("DummyDevice"));
    EXPECT_EQ(player->getStatus(), Player::StatusIdle);
    EXPECT_TRUE(dialogs->boxes.empty());
}

namespace {

// Waits, handling events, until `done` holds or `ms` have passed.
bool playerLiveGlWaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QTest::qWait(20);
    }
    return done();
}

} // namespace

TEST_F(PlayerLiveGlTest, DummyDeviceFromTheAddressBoxShowsMovingScansAndItsRecordingReplays)
{

    // As a user: choose "DummyDevice" in the address box, press Connect.
    QComboBox* box = window.getAddressBox();
    const int entry = box->findText(QStringLiteral("DummyDevice"));
    ASSERT_GE(entry, 0) << "the address box offers the synthetic source";
    box->setCurrentIndex(entry);
    window.getConnectAction()->trigger();
    ASSERT_TRUE(playerLiveGlWaitFor([&] { return player->getStatus() == Player::StatusConnected; }));

    // Live scans are drawn, and the picture changes as they come.
    QImage first;
    ASSERT_TRUE(playerLiveGlWaitFor([&] {
        first = view->getGLWidget()->grabFramebuffer();
        return playerLiveGlColouredPixels(first) >= 50;
    }));
    QImage later;
    EXPECT_TRUE(playerLiveGlWaitFor([&] {
        later = view->getGLWidget()->grabFramebuffer();
        return later.size() == first.size() && later != first && playerLiveGlColouredPixels(later) >= 50;
    })) << "the live scans move";
    later.save(testsupport::shotPath(QStringLiteral("live-dummy-moving")));

    // Record for a while, stop, disconnect.
    const QString name = dir.filePath(QStringLiteral("live.umr"));
    dialogs->fileNames.push_back(name);
    player->getRecordAction()->trigger();
    ASSERT_TRUE(player->isRecording());
    QTest::qWait(1500);
    player->getRecordAction()->trigger();
    EXPECT_FALSE(player->isRecording());
    window.getConnectAction()->trigger();
    ASSERT_TRUE(playerLiveGlWaitFor([&] { return player->getStatus() == Player::StatusIdle; }));

    // The recording opens and replays into the 3D view.
    ASSERT_TRUE(player->openUMRFile(name));
    EXPECT_EQ(player->getStatus(), Player::StatusStopped);
    EXPECT_GE(player->getFrameCount(), 8) << "12.5 scans a second for 1.5 s";
    player->sl_playPause();
    // The replay runs in recorded time, which a loaded machine stretches:
    // the deadline is generous.
    EXPECT_TRUE(playerLiveGlWaitFor([&] { return player->getStatus() == Player::StatusPaused; }, 120000))
        << "the replay reaches the end; mode " << player->getStatus() << ", frame "
        << player->getCurrentFrame()->getFrameNumber() << ", boxes " << dialogs->boxes.size();
    EXPECT_EQ(player->getCurrentFrame()->getFrameNumber(), static_cast<unsigned>(player->getFrameCount() - 1));
    QImage replayed;
    EXPECT_TRUE(playerLiveGlWaitFor([&] {
        replayed = view->getGLWidget()->grabFramebuffer();
        return playerLiveGlColouredPixels(replayed) >= 50;
    }));
    replayed.save(testsupport::shotPath(QStringLiteral("live-dummy-replayed")));
    ASSERT_EQ(dialogs->boxes.size(), 1u) << "the recording's file name only";
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("save"));
}

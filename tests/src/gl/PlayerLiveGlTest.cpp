// The real main window connected to the dummy device on a virtual display:
// its live scans become coloured points in the 3D view.
#include "GLWidget2.hpp"
#include "Player.hpp"
#include "PlayerMain.hpp"
#include "ScriptedDialogs.hpp"
#include "Viewer3D.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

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

TEST(PlayerLiveGlTest, DummyDeviceScansAreColouredPointsInTheThreeDView)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::ScriptedDialogs::Guard dialogs;
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    PlayerMain window(nullptr, &settings);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Player* player = window.getPlayerWidget();
    player->settingsUpdated();
    const std::vector<Viewer*> views = player->getViewersForSpecName(QStringLiteral("view3d"));
    ASSERT_FALSE(views.empty());
    auto* view = dynamic_cast<Viewer3D*>(views.front());
    ASSERT_NE(view, nullptr);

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
    image.save(QStringLiteral("/tmp/rangoram-shot-live-dummy.png"));
    EXPECT_GE(coloured, 50);

    // Connect again: back to Idle.
    player->toggleConnect(QStringLiteral("DummyDevice"));
    EXPECT_EQ(player->getStatus(), Player::StatusIdle);
    EXPECT_TRUE(dialogs->boxes.empty());
}

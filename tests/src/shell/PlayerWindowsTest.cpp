// Where the controller puts windows: the first-start tiles around the 3D view
// and the place of a tool window beside the main window, for areas and
// screens of several sizes; the main window's first-start size.
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PlayerWindowsTest, FirstStartTilesNeverCoverTheThreeDViewAndKeepAUsableSize)
{
    const QSize areas[] = {{1340, 760}, {1560, 800}, {1000, 600}, {730, 420}, {400, 300}};
    for (const QSize& area : areas) {
        SCOPED_TRACE(std::to_string(area.width()) + "x" + std::to_string(area.height()));
        const QList<QRect> rects = Player::firstStartGeometries(area, 12);
        ASSERT_EQ(rects.size(), 13);
        const QRect view = rects.front();
        EXPECT_EQ(view.topLeft(), QPoint(0, 0));
        const int viewArea = view.width() * view.height();
        for (qsizetype i = 1; i < rects.size(); ++i) {
            const QRect& tile = rects[i];
            EXPECT_FALSE(tile.intersects(view)) << i;
            EXPECT_GE(tile.width(), 180) << i;
            EXPECT_GE(tile.height(), 120) << i;
            EXPECT_LT(tile.width() * tile.height(), viewArea) << i;
            if (area.width() >= 1000 && area.height() >= 600) {
                // A large area holds every tile without overlaps.
                EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(tile)) << i;
                for (qsizetype j = 1; j < i; ++j) {
                    EXPECT_FALSE(tile.intersects(rects[j])) << i << " and " << j;
                }
            }
        }
    }
    // Without other viewers the 3D view takes the whole area.
    EXPECT_EQ(Player::firstStartGeometries(QSize(900, 700), 0), QList<QRect>({QRect(0, 0, 900, 700)}));
}

TEST(PlayerWindowsTest, AToolWindowGoesBesideTheMainWindowElseOverItBelowItsMenu)
{
    const QRect screen(0, 0, 1600, 1000);
    const QRect centreArea(100, 160, 700, 600); // below menu and tool bars
    struct Case {
        const char* name;
        QRect main;
        QSize tool;
        bool centre;
        QPoint expected;
    };
    const Case cases[] = {
        {"right", QRect(10, 10, 800, 900), QSize(500, 400), true, QPoint(818, 10)},
        {"left", QRect(700, 50, 800, 900), QSize(500, 400), true, QPoint(192, 50)},
        {"centred", QRect(10, 10, 1500, 900), QSize(500, 400), true, QPoint(199, 259)},
        {"taller than the area", QRect(10, 10, 1500, 900), QSize(500, 700), true, QPoint(199, 160)},
        {"in the area's corner", QRect(10, 10, 1500, 900), QSize(500, 400), false, QPoint(300, 360)},
        {"area's corner kept on the screen", QRect(10, 10, 1500, 900), QSize(500, 900), false, QPoint(300, 0)},
        {"kept on the screen", QRect(10, 700, 800, 290), QSize(500, 400), true, QPoint(818, 600)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Player::besidePosition(c.main, centreArea, c.tool, screen, c.centre), c.expected) << c.name;
    }
}

TEST(PlayerWindowsTest, TheFirstStartMainWindowFillsTheScreenLeavingRoomBesideWhenItCan)
{
    // Room for a wizard of 720 pixels beside the window on a wide screen.
    const QRect wide = PlayerMain::firstStartGeometry(QRect(0, 0, 2560, 1440), 720);
    EXPECT_EQ(wide.topLeft(), QPoint(12, 12 + 30));
    EXPECT_EQ(wide.width(), 2560 - 24 - 8 - 720 - 16);
    EXPECT_EQ(wide.height(), 1440 - 24 - 38);
    // On a narrower screen the window keeps the width.
    EXPECT_EQ(PlayerMain::firstStartGeometry(QRect(0, 0, 1600, 1000), 720).width(), 1600 - 24 - 8);
    EXPECT_EQ(PlayerMain::firstStartGeometry(QRect(0, 0, 1280, 800), 720).width(), 1280 - 24 - 8);
    EXPECT_EQ(PlayerMain::firstStartGeometry(QRect(0, 0, 1280, 800), 0).width(), 1280 - 24 - 8);
}

} // namespace

// The icons of the main window's tool bars: every action on a tool bar shows
// an icon of its own, told apart from every other by its pixels, whether it
// comes from the icon theme or from the bundled pictures.
#include "MainWindowFixture.hpp"
#include "common/WorkbenchIcons.hpp"
#include "common/WorkbenchResources.hpp"
#include "ShotFile.hpp"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QToolBar>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

QImage iconImage(const QIcon& icon)
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    return image;
}

// Pixels that differ between two images of the same size.
int differingPixels(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            n += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return n;
}

class ToolBarIconsTest : public testsupport::MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        makeWindow();
    }
};

TEST_F(ToolBarIconsTest, EveryToolBarActionHasAnIconOfItsOwn)
{
    m_window->resize(1600, 400);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));

    struct Shown
    {
        QString text;
        QImage image;
    };
    std::vector<Shown> shown;
    std::vector<QToolBar*> bars = {m_window->getMainToolBar(), m_window->getNetworkToolBar(),
                                   m_window->findChild<QToolBar*>(QStringLiteral("Player Toolbar"))};
    for (QToolBar* bar : bars) {
        ASSERT_NE(bar, nullptr);
        for (QAction* action : bar->actions()) {
            if (action->isSeparator() || bar->widgetForAction(action) == nullptr ||
                action->text() == QLatin1String("&Connect")) {
                continue; // widgets, and the Connect button, which is shown as its text
            }
            if (qobject_cast<QWidgetAction*>(action) != nullptr) {
                continue;
            }
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
            shown.push_back({action->text(), iconImage(action->icon())});
        }
    }
    // The replay's alternative pictures: pause while playing, reverse on.
    Player* player = m_window->getPlayerWidget();
    shown.push_back({QStringLiteral("Pause"), iconImage(workbenchIcon(":/Resources/new/player_pause.png"))});
    shown.push_back({QStringLiteral("Reverse on"), iconImage(workbenchIcon(":/Resources/new/redo-hmirror.png"))});
    ASSERT_GE(shown.size(), 30u) << "open, 13 viewers, view, tools, record, replay and cutting";
    EXPECT_NE(player->getPlayAction(), nullptr);

    for (std::size_t i = 0; i < shown.size(); ++i) {
        // An icon shows something: not a blank square.
        const QImage& image = shown[i].image;
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                drawn += qAlpha(image.pixel(x, y)) > 64;
            }
        }
        EXPECT_GT(drawn, 10) << shown[i].text.toStdString();
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            EXPECT_GT(differingPixels(shown[i].image, shown[j].image), 10)
                << shown[i].text.toStdString() << " and " << shown[j].text.toStdString() << " look alike";
        }
    }

    // The grab of the tool bars, to be looked at.
    QImage grab(1600, 140, QImage::Format_RGB32);
    grab.fill(Qt::white);
    {
        QPainter painter(&grab);
        int y = 0;
        for (QToolBar* bar : bars) {
            painter.drawImage(0, y, bar->grab().toImage());
            y += bar->height() + 4;
        }
    }
    grab.save(testsupport::shotPath(QStringLiteral("toolbars")));
}

TEST(WorkbenchIconsTest, ResourcePathsMapToThemeNamesAndUnknownOnesKeepTheirPicture)
{
    vard::research::initWorkbenchResources();
    EXPECT_EQ(workbenchIconThemeName(":/Resources/new/player_play.png"), QStringLiteral("media-playback-start"));
    EXPECT_EQ(workbenchIconThemeName(":/Resources/new/3d.png"), QStringLiteral("draw-cuboid"));
    EXPECT_TRUE(workbenchIconThemeName(":/Resources/new/compass.png").isEmpty());
    // Every picture the actions name is bundled, for a desktop without the
    // theme.
    for (const char* path :
         {":/Resources/new/player_play.png", ":/Resources/new/player_pause.png", ":/Resources/new/player_stop.png",
          ":/Resources/new/redo.png", ":/Resources/new/redo-hmirror.png", ":/Resources/new/transform-move.png",
          ":/Resources/new/3d.png", ":/Resources/new/open.png", ":/Resources/new/framedata.png"}) {
        EXPECT_TRUE(QFile::exists(QLatin1String(path))) << path;
        EXPECT_FALSE(workbenchIcon(QLatin1String(path)).isNull()) << path;
    }
}

} // namespace

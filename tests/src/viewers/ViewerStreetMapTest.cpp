// The street map's logic on the offscreen platform, where the map is the
// placeholder: refresh rules, the scripts sent to the page, the marker's
// outline and the viewer's input handling. The page itself is tested under a
// virtual X server (web/StreetMapWebTest.cpp).
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "PopupMenus.hpp"
#include "QtPrinters.hpp"

#include "viewers/StreetMapWidget.hpp"
#include "viewers/ViewerStreetMap.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/PositionWGS84.hpp"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

using testsupport::FakePlayer;
using testsupport::makeGuiFrame;
using vard::research::NaN_double;
using vard::research::PositionWGS84;

namespace {

boost::shared_ptr<PositionWGS84> mapPosition(vard::research::UINT8 device, double latitude, double longitude,
                                             double yaw = 0.25, double course = 0.5)
{
    auto position = boost::make_shared<PositionWGS84>();
    position->setDeviceID(device);
    position->setLatitudeInDeg(latitude);
    position->setLongitudeInDeg(longitude);
    position->setYawAngleInRad(yaw);
    position->setCourseAngleInRad(course);
    return position;
}

class StreetMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("map.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(800, 600);
        m_player->show();
        m_viewer = new ViewerStreetMap(m_settings.get(), "Street Map", m_player.get());
        m_viewer->setClock([this] { return m_now; });
        m_player->addViewer(m_viewer);
    }

    int jumps() const
    {
        return static_cast<int>(m_viewer->getMapWidget()->getScripts().filter(QStringLiteral("jumpTo(")).size());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    ViewerStreetMap* m_viewer = nullptr;
    std::int64_t m_now = 100000;
};

TEST_F(StreetMapTest, RefreshTableOnAnInjectedClock)
{
    const double lat0 = StreetMapWidget::kDefaultLatitude;
    const double lon0 = StreetMapWidget::kDefaultLongitude;
    const struct {
        std::int64_t advanceMs;
        double latitude;
        double longitude;
        bool refresh;
        const char* what;
    } cases[] = {
        {0, lat0 + 0.00002, lon0 + 0.00002, false, "near the default centre"},
        {0, NaN_double, NaN_double, false, "no position"},
        {0, lat0 + 0.00004, NaN_double, false, "one coordinate not a number"},
        {0, lat0 + 0.00004, lon0, true, "first move beyond the threshold"},
        {1000, lat0 + 0.001, lon0, false, "one second later"},
        {1000, lat0 + 0.002, lon0, false, "exactly 2000 ms later"},
        {1, lat0 + 0.00405, lon0, true, "more than 2000 ms later"},
        {3000, lat0 + 0.00405 + 0.00002, lon0 + 0.00002, false, "small move"},
        {0, lat0 + 0.00405, lon0 + 0.00004, true, "move in one coordinate"},
        {-60000, lat0 + 0.01, lon0, true, "the clock went back"},
        {1000, lat0 + 0.02, lon0, false, "one second after that"},
    };
    for (const auto& c : cases) {
        m_now += c.advanceMs;
        EXPECT_EQ(m_viewer->evaluateRefresh(c.latitude, c.longitude), c.refresh) << c.what;
    }
    EXPECT_DOUBLE_EQ(m_viewer->getLastRefreshLatitude(), lat0 + 0.01);
}

TEST_F(StreetMapTest, FramesRecentreWithTheScriptText)
{
    m_viewer->newFrame(makeGuiFrame({mapPosition(3, 48.5, 11.25)}), Viewer::HintNormal);
    ASSERT_FALSE(m_viewer->getMapWidget()->getScripts().isEmpty());
    EXPECT_EQ(m_viewer->getMapWidget()->getScripts().last(), QStringLiteral("jumpTo(48.50000000, 11.25000000)"));
    EXPECT_DOUBLE_EQ(m_viewer->getMapWidget()->getHeading(), 0.25);
    // Within 2 s nothing is sent; a NaN yaw takes the course angle later on.
    m_now += 1000;
    m_viewer->newFrame(makeGuiFrame({mapPosition(3, 48.6, 11.25)}), Viewer::HintNormal);
    EXPECT_EQ(jumps(), 1);
    m_now += 1500;
    m_viewer->newFrame(makeGuiFrame({mapPosition(3, 48.6, 11.25, NaN_double, 0.75)}), Viewer::HintNormal);
    EXPECT_EQ(jumps(), 2);
    EXPECT_DOUBLE_EQ(m_viewer->getMapWidget()->getHeading(), 0.75);
}

TEST_F(StreetMapTest, OnlyTheFirstPositionOfTheActiveDeviceIsLookedAt)
{
    m_viewer->newFrame(makeGuiFrame({mapPosition(3, 10.0, 11.0), mapPosition(4, 20.0, 11.0), mapPosition(3, 30.0, 11.0)}),
                       Viewer::HintNormal);
    EXPECT_EQ(m_viewer->getMapWidget()->getScripts().last(), StreetMapWidget::jumpToScript(10.0, 11.0));
    // The visit stops at the first match: device 4 is not met.
    EXPECT_EQ(m_viewer->getSeenDeviceIDs(), (Viewer::DeviceIdSet{3}));
    EXPECT_TRUE(m_viewer->isInterestedInType(vard::research::DataTypePositionWGS84));
    EXPECT_FALSE(m_viewer->isInterestedInType(vard::research::DataTypeScanPointList));
}

TEST_F(StreetMapTest, ResetForgetsDevicesRefreshStateAndTrack)
{
    m_viewer->newFrame(makeGuiFrame({mapPosition(3, 48.5, 11.25)}), Viewer::HintNormal);
    ASSERT_TRUE(m_viewer->hasRefreshed());
    m_viewer->reset();
    EXPECT_TRUE(m_viewer->getSeenDeviceIDs().empty());
    EXPECT_FALSE(m_viewer->hasRefreshed());
    EXPECT_DOUBLE_EQ(m_viewer->getLastRefreshLatitude(), StreetMapWidget::kDefaultLatitude);
    EXPECT_EQ(m_viewer->getMapWidget()->getScripts().last(), QStringLiteral("clearTrack()"));
    EXPECT_DOUBLE_EQ(m_viewer->getMapWidget()->getHeading(), 0.0);
    // At once again: the time rule starts afresh.
    m_viewer->newFrame(makeGuiFrame({mapPosition(5, 48.5, 11.25)}), Viewer::HintNormal);
    EXPECT_EQ(jumps(), 2);
    EXPECT_EQ(m_viewer->getActiveDeviceID(), 5);
}

TEST_F(StreetMapTest, AReplayThatJumpsStartsANewTrack)
{
    const QStringList& scripts = m_viewer->getMapWidget()->getScripts();
    auto clears = [&scripts] { return scripts.count(QStringLiteral("clearTrack()")); };
    const auto before = clears();
    struct Step {
        vard::research::UINT32 frame;
        bool clears;
    };
    // Frame by frame forwards and backwards, and a few frames skipped,
    // continue the track; a rewind, a seek and a loop's new round clear it.
    const Step steps[] = {{5, false}, {6, false}, {7, false}, {6, false}, {12, false}, {12, false},
                          {0, true},  {1, false}, {200, true}, {201, false}, {50, true}};
    auto expected = before;
    double latitude = 48.5;
    for (const Step& step : steps) {
        m_now += 2500;
        latitude += 0.001;
        m_viewer->newFrame(makeGuiFrame({mapPosition(3, latitude, 11.25)}, step.frame), Viewer::HintNormal);
        expected += step.clears ? 1 : 0;
        EXPECT_EQ(clears(), expected) << "frame " << step.frame;
    }
    // Every position was still drawn.
    EXPECT_EQ(jumps(), static_cast<int>(std::size(steps)));
}

TEST_F(StreetMapTest, WithoutAStoredTileSourceTheDefaultOneIsUsed)
{
    // The test programs set the default to none (no tiles beyond loopback).
    EXPECT_TRUE(qEnvironmentVariableIsSet(StreetMapWidget::kTileSourceVariable));
    EXPECT_EQ(m_viewer->getMapWidget()->getTileSource(), StreetMapWidget::defaultTileSource());
    const QByteArray kept = qgetenv(StreetMapWidget::kTileSourceVariable);
    qunsetenv(StreetMapWidget::kTileSourceVariable);
    EXPECT_EQ(StreetMapWidget::defaultTileSource(), QStringLiteral("https://tile.openstreetmap.org/${z}/${x}/${y}.png"));
    qputenv(StreetMapWidget::kTileSourceVariable, "http://127.0.0.1:9/${z}/${x}/${y}.png");
    EXPECT_EQ(StreetMapWidget::defaultTileSource(), QStringLiteral("http://127.0.0.1:9/${z}/${x}/${y}.png"));
    ViewerStreetMap second(m_settings.get(), "Street Map", m_player.get());
    EXPECT_EQ(second.getMapWidget()->getTileSource(), QStringLiteral("http://127.0.0.1:9/${z}/${x}/${y}.png"));
    // A stored source, also an empty one, wins.
    m_settings->setValue("streetmap/tileSource", QString());
    second.sl_settingsUpdated(m_settings.get());
    EXPECT_TRUE(second.getMapWidget()->getTileSource().isEmpty());
    qputenv(StreetMapWidget::kTileSourceVariable, kept);
}

TEST(StreetMapEngineTest, RootTurnsTheSandboxOffOnlyWhenTheVariableIsNotSet)
{
    const QByteArray kept = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    EXPECT_FALSE(StreetMapWidget::prepareProcessEnvironment(false));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    EXPECT_TRUE(StreetMapWidget::prepareProcessEnvironment(true));
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    // A value the user set is left as it is.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "0");
    EXPECT_FALSE(StreetMapWidget::prepareProcessEnvironment(true));
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("0"));
    if (wasSet) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", kept);
    } else {
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }
}

TEST_F(StreetMapTest, WithoutAWebEngineTheViewSaysWhy)
{
    // On the offscreen platform the map is a text that says why.
    StreetMapWidget* map = m_viewer->getMapWidget();
    EXPECT_FALSE(map->hasWebView());
    EXPECT_TRUE(map->getUnavailableText().contains(QStringLiteral("needs a display"))) << map->getUnavailableText().toStdString();
    // The scripts still wait for a page.
    m_viewer->newFrame(makeGuiFrame({mapPosition(3, 48.5, 11.25)}), Viewer::HintNormal);
    EXPECT_FALSE(map->isPageLoaded());
    EXPECT_EQ(jumps(), 1);
}

TEST(StreetMapMarkerTest, OutlineIsAPureFunctionOfSizeAndHeading)
{
    const QPolygon up = StreetMapWidget::markerPolygon(QSize(200, 100), 0.0);
    EXPECT_EQ(up, QPolygon({QPoint(100, 40), QPoint(91, 55), QPoint(100, 50), QPoint(108, 55), QPoint(100, 40)}));
    // No heading: drawn pointing up.
    EXPECT_EQ(StreetMapWidget::markerPolygon(QSize(200, 100), NaN_double), up);
    // A quarter turn points left (counter-clockwise on the screen).
    const QPolygon left = StreetMapWidget::markerPolygon(QSize(200, 100), 1.5707963267948966);
    EXPECT_EQ(left.first(), QPoint(90, 50));
}

TEST(StreetMapMarkerTest, ScriptTextAndTileSourceEscaping)
{
    EXPECT_EQ(StreetMapWidget::jumpToScript(48.5, 11.25), QStringLiteral("jumpTo(48.50000000, 11.25000000)"));
    EXPECT_EQ(StreetMapWidget::jumpToScript(-1.5, 0.0), QStringLiteral("jumpTo(-1.50000000, 0.00000000)"));
    const QString page = StreetMapWidget::pageText(QStringLiteral("http://127.0.0.1:9/${z}/${x}/${y}.png\"</script>"));
    ASSERT_FALSE(page.isEmpty());
    EXPECT_TRUE(page.contains(QStringLiteral("var tileSource = \"http://127.0.0.1:9/${z}/${x}/${y}.png\\\"<\\/script>\";")));
    EXPECT_TRUE(StreetMapWidget::pageText(QString()).contains(QStringLiteral("var tileSource = null;")));
    // The page names its scripts relative to the resource folder only.
    EXPECT_TRUE(page.contains(QStringLiteral("<script src=\"openlayers/OpenLayers.js\"></script>")));
    EXPECT_FALSE(page.contains(QStringLiteral("src=\"http")));
}

TEST_F(StreetMapTest, OnlyHttpTileSourcesAreTaken)
{
    StreetMapWidget* map = m_viewer->getMapWidget();
    map->setTileSource(QStringLiteral("file:///etc/${z}/${x}/${y}"));
    EXPECT_TRUE(map->getTileSource().isEmpty());
    map->setTileSource(QStringLiteral("https://tiles.invalid/${z}/${x}/${y}.png"));
    EXPECT_EQ(map->getTileSource(), QStringLiteral("https://tiles.invalid/${z}/${x}/${y}.png"));
    const QString line = StreetMapWidget::lookUpProxy(QStringLiteral("https://user:secret@tiles.invalid/${z}"));
    EXPECT_FALSE(line.contains(QStringLiteral("secret")));
}

TEST_F(StreetMapTest, RightClickReleaseOpensTheDeviceMenu)
{
    m_viewer->newFrame(makeGuiFrame({mapPosition(3, 48.5, 11.25)}), Viewer::HintNormal);
    StreetMapWidget* map = m_viewer->getMapWidget();
    QString shownMenu;
    testsupport::readAndCloseNextMenu(&shownMenu);
    const QPointF local(20, 20);
    QMouseEvent release(QEvent::MouseButtonRelease, local, map->mapToGlobal(local), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(map, &release) || release.isAccepted());
    EXPECT_TRUE(shownMenu.contains(QStringLiteral("Device ID 3"))) << shownMenu.toStdString();
    // A left release is not the viewer's.
    QMouseEvent left(QEvent::MouseButtonRelease, local, map->mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                     Qt::NoModifier);
    EXPECT_FALSE(m_viewer->eventFilter(map, &left));
}

} // namespace

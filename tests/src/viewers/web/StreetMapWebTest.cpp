// The street map page in Qt WebEngine: it loads from the resources alone,
// follows the positions handed to the viewer, opens the device menu on a
// right-click release, and asks a configured tile source for its tiles.
#include "EventPump.hpp"
#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "PopupMenus.hpp"

#include "viewers/StreetMapWidget.hpp"
#include "viewers/ViewerStreetMap.hpp"

#include "research/geometry/PositionWGS84.hpp"
#include "ShotFile.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using testsupport::FakePlayer;
using testsupport::makeGuiFrame;
using vard::research::PositionWGS84;

namespace {

// An upper limit, not a delay: the waits below return as soon as their condition holds. It is
// generous because the web engine may start slowly.
constexpr int kWebWaitMs = 60000;

// Device 2 is fixed here and comes back as "Device ID 2" in the menu test. The yaw is the same for
// all positions, so the tests vary the place alone.
boost::shared_ptr<PositionWGS84> webPosition(double latitude, double longitude)
{
    auto position = boost::make_shared<PositionWGS84>();
    position->setDeviceID(2);
    position->setLatitudeInDeg(latitude);
    position->setLongitudeInDeg(longitude);
    position->setYawAngleInRad(0.5);
    return position;
}

// Runs a script in the page and waits for its result (invalid on time-out).
QVariant webEvaluate(QWebEngineView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // runJavaScript returns at once and its answer arrives through the event loop, so the loop has
    // to keep events moving. The 50 ms limit makes it look at the clock regularly.
    while (!done && timer.elapsed() < kWebWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return result;
}

// Waits until the script gives true.
bool webWaitFor(QWebEngineView* view, const QString& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kWebWaitMs) {
        // An invalid result converts to false. A condition that names a function the page has not
        // defined yet therefore counts as not fulfilled and is tried again.
        if (webEvaluate(view, condition).toBool()) {
            return true;
        }
        // Waiting this way still processes events, so the page goes on loading between two
        // attempts.
        QTest::qWait(100);
    }
    return false;
}

QJsonObject webTrackState(QWebEngineView* view)
{
    // The state crosses over as one JSON string and is parsed here. Without a result the object is
    // empty, and a missing key then reads as 0.
    const QVariant state = webEvaluate(view, QStringLiteral("JSON.stringify(trackState())"));
    return QJsonDocument::fromJson(state.toString().toUtf8()).object();
}

// A tile server on loopback: answers every request with a small PNG and keeps
// the request lines.
class LoopbackTileServer : public QObject
{
public:
    LoopbackTileServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so they are fetched until none
            // is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces. They are collected per socket until the
                    // blank line that ends the HTTP header.
                    m_buffer[socket] += socket->readAll();
                    if (!m_buffer[socket].contains("\r\n\r\n")) {
                        return;
                    }
                    // Keeps the request line only, such as "GET /17/3/4.png HTTP/1.1", which is
                    // where the tests find the zoom level.
                    m_requests.append(QString::fromLatin1(m_buffer[socket].left(m_buffer[socket].indexOf("\r\n"))));
                    // The key is a plain pointer, so the entry has to go before the socket is
                    // deleted.
                    m_buffer.remove(socket);
                    static const QByteArray png = QByteArray::fromHex(
                        "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c6360f8cf00000301010018dd8db00000000049454e44ae426082");
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(png.size()) + "\r\n\r\n" + png);
                    // Sends what is still buffered before closing. The disconnected signal then
                    // schedules the deletion, which has to be deferred because the socket is still
                    // emitting at that moment.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, so parallel runs do not collide. If listening
        // fails, port() returns 0, and the tile test checks for that.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    const QStringList& requests() const { return m_requests; }

private:
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffer;
    QStringList m_requests;
};

class StreetMapWebTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The attribute has to be set before the application object exists, so the fixture can do
        // no more than check that the test program did so.
        ASSERT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("map.ini"), QSettings::IniFormat);
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_player->resize(900, 700);
        m_player->show();
    }

    void TearDown() override
    {
        // Takes the player and its web views down while the settings still exist, then handles the
        // events this leaves behind, before the next test starts its own page.
        m_player.reset();
        QCoreApplication::processEvents();
    }

    ViewerStreetMap* open()
    {
        auto* viewer = new ViewerStreetMap(m_settings.get(), "Street Map", m_player.get());
        // The viewer reads its time from m_now, so a test lets time pass by adding to it instead
        // of waiting. The lambda refers to the fixture, which therefore has to outlive the viewer;
        // TearDown sees to that.
        viewer->setClock([this] { return m_now; });
        m_player->addViewer(viewer)->resize(500, 400);
        return viewer;
    }

    // Embedded resources and inline data need no network, so these two schemes may appear even
    // without a tile source.
    static bool isPageRequest(const QString& url) { return url.startsWith(QLatin1String("qrc:")) || url.startsWith(QLatin1String("data:")); }

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    std::int64_t m_now = 50000;
};

TEST_F(StreetMapWebTest, PageLoadsFromResourcesAndFollowsPositions)
{
    ViewerStreetMap* viewer = open();
    StreetMapWidget* map = viewer->getMapWidget();
    ASSERT_TRUE(map->hasWebView());
    QWebEngineView* view = map->getWebView();
    // typeof avoids an error while the name is still undefined. As typeof null is also 'object',
    // null has to be ruled out separately.
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("typeof map === 'object' && map !== null")));
    EXPECT_EQ(webEvaluate(view, QStringLiteral("document.title")).toString(), QStringLiteral("OpenStreetMapView"));

    viewer->newFrame(makeGuiFrame({webPosition(48.5, 11.25)}), Viewer::HintNormal);
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("trackState().points === 1")));
    QJsonObject state = webTrackState(view);
    // In Web Mercator x grows linearly with the longitude, and 180 degrees correspond to
    // 20037508.34. 11.25 degrees is a sixteenth of that, about 1252344.27.
    EXPECT_NEAR(state.value("x").toDouble(), 20037508.34 * 11.25 / 180.0, 0.01);
    EXPECT_EQ(state.value("zoom").toInt(), 17);
    // Moves the viewer's clock on, as otherwise no time would pass for it between the two
    // positions.
    m_now += 2500;
    viewer->newFrame(makeGuiFrame({webPosition(48.501, 11.26)}), Viewer::HintNormal);
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("trackState().points === 2")));
    state = webTrackState(view);
    EXPECT_NEAR(state.value("x").toDouble(), 20037508.34 * 11.26 / 180.0, 0.01);
    EXPECT_TRUE(webEvaluate(view, QStringLiteral("trackFeature !== null")).toBool());
    // The page's data is up to date before its picture is, so the map gets a moment to draw before
    // the screenshot.
    QTest::qWait(300);
    m_player->grab().save(testsupport::shotPath(QStringLiteral("streetmap")));

    viewer->reset();
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("trackState().points === 0")));

    // Collected at the end, so that requests caused by the moves and the reset are covered too.
    // The check for a non-empty list keeps the loop below from passing without having looked at
    // anything.
    const QStringList requested = map->getRequestedUrls();
    EXPECT_FALSE(requested.isEmpty());
    for (const QString& url : requested) {
        EXPECT_TRUE(isPageRequest(url)) << url.toStdString();
    }
    EXPECT_TRUE(map->getRefusedUrls().isEmpty()) << map->getRefusedUrls().join(' ').toStdString();
}

TEST_F(StreetMapWebTest, CallsBeforeTheLoadWaitForItAndAJumpClearsTheTrack)
{
    ViewerStreetMap* viewer = open();
    StreetMapWidget* map = viewer->getMapWidget();
    ASSERT_TRUE(map->hasWebView());
    QWebEngineView* view = map->getWebView();
    // At once, before the page has loaded: kept until it has.
    EXPECT_FALSE(map->isPageLoaded());
    // The frame numbers matter in this test: 40 and 41 are consecutive, and the later 0 makes the
    // viewer see a rewind.
    viewer->newFrame(makeGuiFrame({webPosition(48.5, 11.25)}, 40), Viewer::HintNormal);
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return map->isPageLoaded(); }, kWebWaitMs))
        << "the page did not load";
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("trackState().points === 1")));
    m_now += 2500;
    viewer->newFrame(makeGuiFrame({webPosition(48.501, 11.26)}, 41), Viewer::HintNormal);
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("trackState().points === 2")));
    // A rewind: the new track starts at the new position, without a chord
    // from the old end.
    m_now += 2500;
    viewer->newFrame(makeGuiFrame({webPosition(48.49, 11.24)}, 0), Viewer::HintNormal);
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("trackState().points === 1")));
    // A single point could also be an old one; its x shows that the track begins at the new
    // longitude of 11.24.
    EXPECT_NEAR(webTrackState(view).value("x").toDouble(), 20037508.34 * 11.24 / 180.0, 0.01);
}

TEST_F(StreetMapWebTest, ALongDriveKeepsABoundedTrackOverTheWholeWay)
{
    ViewerStreetMap* viewer = open();
    StreetMapWidget* map = viewer->getMapWidget();
    ASSERT_TRUE(map->hasWebView());
    QWebEngineView* view = map->getWebView();
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("typeof map === 'object' && map !== null")));
    // The bound is read from the page, so the test follows when it changes. It must exceed 10 for
    // the thinning and the spacing check to mean anything.
    const int cap = webEvaluate(view, QStringLiteral("maxTrackPoints")).toInt();
    ASSERT_GT(cap, 10);
    // Re-centrings as the program sends them, more than twice the bound;
    // after each the line and the marker must match the track.
    const int jumps = cap * 2 + cap / 2 + 3;
    // Runs the whole drive inside the page, sparing a round trip per step, and counts the steps
    // after which something does not match. With a bound of 100 there are 2 * 100 + 50 + 3 = 253
    // steps. The line is compared from two points on, since one point makes no line.
    const QString drive = QStringLiteral(
                              "(function () { var bad = 0; for (var i = 0; i < %1; ++i) {"
                              " jumpTo(48.0 + i * 0.00001, 11.0 + i * 0.00002);"
                              " var s = trackState(); var last = trackPoints[trackPoints.length - 1];"
                              " if (s.points > maxTrackPoints || (s.points > 1 && s.linePoints !== s.points)"
                              "     || s.x !== last.x || s.y !== last.y) { ++bad; } }"
                              " return bad; })()")
                              .arg(jumps);
    EXPECT_EQ(webEvaluate(view, drive).toInt(), 0);
    const QJsonObject state = webTrackState(view);
    const int points = state.value("points").toInt();
    EXPECT_LE(points, cap);
    // Thinning may remove about half of the points but not more: with a bound of 100, between 50
    // and 100 must remain.
    EXPECT_GE(points, cap / 2);
    EXPECT_EQ(state.value("linePoints").toInt(), points);
    // The whole way stays: from the first position to the newest.
    EXPECT_NEAR(state.value("firstX").toDouble(), 20037508.34 * 11.0 / 180.0, 0.01);
    // The steps count from 0, so the newest one has the index jumps - 1. With 253 steps its
    // longitude is 11 + 252 * 0.00002 = 11.00504.
    EXPECT_NEAR(state.value("x").toDouble(), 20037508.34 * (11.0 + (jumps - 1) * 0.00002) / 180.0, 0.01);
    // The points are spread evenly along it.
    const QString spacing = QStringLiteral(
        "(function () { var d = trackPoints[1].x - trackPoints[0].x, bad = 0;"
        " for (var i = 1; i + 1 < trackPoints.length; ++i) {"
        "   if (Math.abs(trackPoints[i].x - trackPoints[i - 1].x - d) > 0.01) { ++bad; } }"
        " return bad; })()");
    // The first gap is the measure for the others. The last gap is left out, because the newest
    // point is kept wherever the drive has got to. One step is about 2.23 in x, so a tolerance of
    // 0.01 still notices a single misplaced point.
    EXPECT_EQ(webEvaluate(view, spacing).toInt(), 0);
    QTest::qWait(300);
    m_player->grab().save(testsupport::shotPath(QStringLiteral("streetmap-long")));
    viewer->reset();
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("trackState().points === 0")));
}

TEST(StreetMapEngineWebTest, AsRootWithTheSandboxOnTheEngineIsNotStarted)
{
    // With false, for a user other than root, the engine must be available; the other tests here
    // depend on that.
    EXPECT_TRUE(StreetMapWidget::webEngineUnavailableReason(false).isEmpty())
        << StreetMapWidget::webEngineUnavailableReason(false).toStdString();
    const QByteArray sandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Both variables are cleared because Chromium's flags can switch the sandbox off as well. This
    // has to happen before the call, whose answer depends on them.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QString reason = StreetMapWidget::webEngineUnavailableReason(true);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandbox);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    EXPECT_TRUE(reason.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1"))) << reason.toStdString();
    // With the earlier values back, even root is accepted. This holds when the test run's own
    // environment turns the sandbox off.
    EXPECT_TRUE(StreetMapWidget::webEngineUnavailableReason(true).isEmpty());
}

TEST_F(StreetMapWebTest, RightClickReleaseOnTheViewOpensTheDeviceMenu)
{
    ViewerStreetMap* viewer = open();
    StreetMapWidget* map = viewer->getMapWidget();
    QWebEngineView* view = map->getWebView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("typeof map === 'object' && map !== null")));
    // The web view receives its input through an inner widget, which appears some time after the
    // view itself. An event sent before that would have no proper target.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return view->focusProxy() != nullptr; }, kWebWaitMs))
        << "the view got no input widget";
    // Having the widget is not enough: the map must also have recognised it as its own, or it
    // would ignore the click.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return map->isInputObject(view->focusProxy()); }, kWebWaitMs))
        << "the map does not take the view's input widget for its own";
    // Makes device 2 known to the viewer; without a seen device there would be no entry to look
    // for.
    viewer->newFrame(makeGuiFrame({webPosition(48.5, 11.25)}), Viewer::HintNormal);
    QString shownMenu;
    // Has to be set up before the click. sendEvent delivers synchronously, and the text is checked
    // right after it returns, so the menu must be read and closed while that call is still
    // running.
    testsupport::readAndCloseNextMenu(&shownMenu);
    QWidget* input = view->focusProxy();
    const QPointF local(30, 30);
    // For a release, the released button is named as the cause but no longer counts among the
    // pressed ones, hence NoButton.
    QMouseEvent release(QEvent::MouseButtonRelease, local, input->mapToGlobal(local), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(input, &release);
    EXPECT_TRUE(shownMenu.contains(QStringLiteral("Device ID 2"))) << shownMenu.toStdString();
}

TEST_F(StreetMapWebTest, TilesComeFromTheConfiguredSourceOnly)
{
    LoopbackTileServer server;
    ASSERT_NE(server.port(), 0);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    // Must be set before the viewer is opened. The ${z}, ${x} and ${y} stay in the text as they
    // are, to be filled in per tile.
    m_settings->setValue("streetmap/tileSource", origin + QStringLiteral("/${z}/${x}/${y}.png"));
    ViewerStreetMap* viewer = open();
    StreetMapWidget* map = viewer->getMapWidget();
    QWebEngineView* view = map->getWebView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(webWaitFor(view, QStringLiteral("typeof map === 'object' && map !== null")));
    // No position is fed in this test, so the map has to ask for tiles by itself once it is
    // loaded.
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return !server.requests().isEmpty(); }, kWebWaitMs))
        << "no tile was asked for; requested: " << map->getRequestedUrls().join(' ').toStdString()
        << "; refused: " << map->getRefusedUrls().join(' ').toStdString();
    for (const QString& line : server.requests()) {
        // 17 is the zoom level and comes first in the configured path. It is the same zoom the
        // first page test reads from trackState().
        EXPECT_TRUE(line.startsWith(QLatin1String("GET /17/"))) << line.toStdString();
    }
    for (const QString& url : map->getRequestedUrls()) {
        // The slash after the origin ends the port number. Without it, an origin on port 4000
        // would also match addresses on port 40001.
        EXPECT_TRUE(isPageRequest(url) || url.startsWith(origin + QLatin1Char('/'))) << url.toStdString();
    }
    EXPECT_TRUE(map->getRefusedUrls().isEmpty()) << map->getRefusedUrls().join(' ').toStdString();
}

} // namespace

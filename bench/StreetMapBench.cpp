// One re-centring of the street map page after 1,000 and after 200,000
// positions of a drive, on a real (virtual) X display: the widget's own call
// (drawMap, which runs jumpTo in the page and repaints the marker) followed
// by a round trip to the page that reads the track's length, so each
// re-centring is timed until the page has done it. The page keeps a bounded
// track (at most maxTrackPoints points, thinned evenly over the whole way)
// and a re-centring appends one point and moves the marker, so the second
// costs about what the first does: the ratio 200,000 / 1,000 is printed
// beside a floor. The bare round trip (the same read without a re-centring)
// is the baseline every re-centring stands on; jumpTo alone, timed in the
// page, is the page's own share, with the same ratio and floor.
//
// The positions before the timed ones are handed to the page by scripts that
// call jumpTo in a loop, so the feed costs no round trip per position. The
// last 1,000 are drawn one by one, as the widget has them drawn; before
// those, the track layer's drawing is held back and the layer drawn once at
// the end (drawing each of 200,000 positions alone would take minutes). The
// drive goes round a ring of about 20 km at about 50 km/h, one position per
// 2 s (the viewer's fastest re-centring): 200,000 positions are about 110
// hours of a live session.
//
// Every track the page holds is checked (at most maxTrackPoints points, the
// line as long as the track, the marker on the newest position); a track
// that is not ends the run with a message and exit status 1.
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "scene/GLWidget2.hpp"
#include "viewers/StreetMapWidget.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

// Page load and scripts: generous, for a loaded machine.
constexpr qint64 kWebWaitMs = 60000;
// The positions before the timed ones: the last kDrawnPositions drawn one by
// one, kDrawnChunk a script; those before held back, kHeldBackChunk a script.
constexpr long kDrawnPositions = 1000;
constexpr long kDrawnChunk = 500;
constexpr long kHeldBackChunk = 20000;
// Timed re-centrings a figure: few enough that the 1,000 stay about 1,000.
constexpr int kTimedRecentrings = 300;

// The drive: round an ellipse about Munich's centre (radii of about 3.3 km),
// about 28 m a position, with a slow wobble so no two laps lie on each other.
constexpr double kCentreLatitude = StreetMapWidget::kDefaultLatitude;
constexpr double kCentreLongitude = StreetMapWidget::kDefaultLongitude;
constexpr double kRadiusLatitude = 0.03;
constexpr double kRadiusLongitude = 0.045;
constexpr double kStepAngle = 2.0 * M_PI / 720.0;
constexpr double kWobble = 0.002;
constexpr double kWobbleStep = 0.0007;

double driveLatitude(long i)
{
    return kCentreLatitude + (kRadiusLatitude + kWobble * std::sin(i * kWobbleStep)) * std::sin(i * kStepAngle);
}

double driveLongitude(long i)
{
    return kCentreLongitude + (kRadiusLongitude + kWobble * std::sin(i * kWobbleStep)) * std::cos(i * kStepAngle);
}

// The same drive in the page's script: jumpTo for positions `from` to `to`
// (exclusive). Held back, the track layer draws nothing meanwhile and is
// drawn once at the end.
QString driveScript(long from, long to, bool heldBack)
{
    const QString loop = QStringLiteral("for (var i = %1; i < %2; ++i) { var r = %5 * Math.sin(i * %6);"
                                        " jumpTo(%3 + (%7 + r) * Math.sin(i * %9),"
                                        "        %4 + (%8 + r) * Math.cos(i * %9)); }")
                             .arg(from)
                             .arg(to)
                             .arg(kCentreLatitude, 0, 'g', 17)
                             .arg(kCentreLongitude, 0, 'g', 17)
                             .arg(kWobble, 0, 'g', 17)
                             .arg(kWobbleStep, 0, 'g', 17)
                             .arg(kRadiusLatitude, 0, 'g', 17)
                             .arg(kRadiusLongitude, 0, 'g', 17)
                             .arg(kStepAngle, 0, 'g', 17);
    if (!heldBack) {
        return QStringLiteral("(function () { %1 return trackState().points; })()").arg(loop);
    }
    return QStringLiteral("(function () { var draw = trackLayer.drawFeature;"
                          " trackLayer.drawFeature = function () {};"
                          " try { %1 } finally { trackLayer.drawFeature = draw; }"
                          " trackLayer.redraw(); return trackState().points; })()")
        .arg(loop);
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "\nStreetMapBench: FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

StreetMapWidget* g_map = nullptr;
QWebEngineView* g_view = nullptr;

// Runs a script in the page and waits for its result.
QVariant evaluate(const QString& script)
{
    QVariant result;
    bool done = false;
    QEventLoop loop;
    g_view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
        loop.quit();
    });
    if (!done) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(static_cast<int>(kWebWaitMs));
        loop.exec();
    }
    if (!done) {
        fail("the page did not answer \"" + script.left(80).toStdString() + "\" within a minute");
    }
    return result;
}

int trackPoints() { return evaluate(QStringLiteral("trackState().points")).toInt(); }

// The track after `positions` positions, the newest `newest`: bounded, the
// line as long as the track, the marker on the newest position.
void checkTrack(long positions, long newest, int cap)
{
    const QJsonObject state =
        QJsonDocument::fromJson(evaluate(QStringLiteral("JSON.stringify(trackState())")).toString().toUtf8()).object();
    const int points = state.value(QStringLiteral("points")).toInt(-1);
    const int line = state.value(QStringLiteral("linePoints")).toInt(-1);
    const double x = state.value(QStringLiteral("x")).toDouble(NAN);
    const double expectedX = 20037508.34 * driveLongitude(newest) / 180.0;
    char text[256];
    std::snprintf(text, sizeof(text), "after %ld positions: %d track points, %d line points, marker x %.3f", positions,
                  points, line, x);
    if (points < 1 || points > cap) {
        fail(std::string(text) + " (the track is not bounded by " + std::to_string(cap) + ")");
    }
    if (line != points || !(std::fabs(x - expectedX) < 0.01)) {
        fail(std::string(text) + " (the line or the marker does not match the newest position, x " +
             std::to_string(expectedX) + ")");
    }
}

// A new track of `positions` positions of the drive: the last
// kDrawnPositions drawn one by one as the widget has them drawn, those before
// held back.
void feed(long positions)
{
    g_map->clearTrack();
    if (trackPoints() != 0) {
        fail("the track was not cleared");
    }
    const long drawnFrom = std::max<long>(0, positions - kDrawnPositions);
    auto run = [](long from, long to, bool heldBack) {
        const QVariant points = evaluate(driveScript(from, to, heldBack));
        if (!points.isValid() || points.toInt() < 1) {
            fail("the page did not take positions " + std::to_string(from) + " to " + std::to_string(to) +
                 " (its script failed)");
        }
    };
    for (long from = 0; from < drawnFrom; from += kHeldBackChunk) {
        run(from, std::min<long>(from + kHeldBackChunk, drawnFrom), true);
    }
    for (long from = drawnFrom; from < positions; from += kDrawnChunk) {
        run(from, std::min<long>(from + kDrawnChunk, positions), false);
    }
}

int g_cap = 0;

// One re-centring through the widget, awaited with a read of the track.
void BM_StreetMapRecentre(benchmark::State& state)
{
    const long fed = static_cast<long>(state.range(0));
    feed(fed);
    checkTrack(fed, fed - 1, g_cap);
    long next = fed;
    int most = 0;
    for (auto _ : state) {
        g_map->drawMap(driveLatitude(next), driveLongitude(next), 0.5);
        ++next;
        const int points = trackPoints();
        if (points > g_cap) {
            fail("a re-centring after " + std::to_string(next) + " positions left " + std::to_string(points) +
                 " track points (bound " + std::to_string(g_cap) + ")");
        }
        most = std::max(most, points);
    }
    checkTrack(next, next - 1, g_cap);
    state.counters["most_points"] = most;
    state.SetItemsProcessed(state.iterations());
}

// The page's own share: jumpTo alone, timed in the page, one script a
// re-centring as the widget runs them.
void BM_PageJumpTo(benchmark::State& state)
{
    const long fed = static_cast<long>(state.range(0));
    feed(fed);
    long next = fed;
    for (auto _ : state) {
        const QString jump = StreetMapWidget::jumpToScript(driveLatitude(next), driveLongitude(next));
        const QVariant ms =
            evaluate(QStringLiteral("(function () { var t = performance.now(); %1;"
                                    " return performance.now() - t; })()")
                         .arg(jump));
        ++next;
        if (!ms.isValid()) {
            fail("jumpTo failed in the page after " + std::to_string(next) + " positions");
        }
        state.SetIterationTime(ms.toDouble() / 1000.0);
    }
    checkTrack(next, next - 1, g_cap);
    state.counters["points"] = trackPoints();
    state.SetItemsProcessed(state.iterations());
}

// The round trip alone: the same read without a re-centring.
void BM_PageRoundTrip(benchmark::State& state)
{
    feed(1000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(trackPoints());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PageRoundTrip)->Iterations(kTimedRecentrings)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreetMapRecentre)->Arg(1000)->Arg(200000)->Iterations(kTimedRecentrings)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageJumpTo)->Arg(1000)->Arg(200000)->Iterations(kTimedRecentrings)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // No street-map tiles from outside: the page draws the track on its plain
    // background.
    qputenv(StreetMapWidget::kTileSourceVariable, "");
    GLWidget2::setDefaultSurfaceFormat();
    StreetMapWidget::prepareProcessEnvironment(::geteuid() == 0);
    QApplication app(argc, argv);
    benchtrace::quiet();

    const QString reason = StreetMapWidget::webEngineUnavailableReason(::geteuid() == 0);
    if (!reason.isEmpty()) {
        fail(reason.toStdString());
    }
    auto map = std::make_unique<StreetMapWidget>(nullptr, StreetMapWidget::defaultTileSource());
    map->resize(640, 480);
    map->show();
    g_map = map.get();
    g_view = map->getWebView();
    if (g_view == nullptr) {
        fail("the street map has no web view: " + map->getUnavailableText().toStdString());
    }
    QElapsedTimer timer;
    timer.start();
    while (!map->isPageLoaded() || !evaluate(QStringLiteral("typeof map === 'object' && map !== null")).toBool()) {
        if (timer.elapsed() > kWebWaitMs) {
            fail("the street map page did not load within a minute");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    g_cap = evaluate(QStringLiteral("maxTrackPoints")).toInt();
    if (g_cap < 2) {
        fail("the page names no track bound");
    }

    // Each re-centring stands on one round trip; the one after 200,000
    // positions may cost at most what the bound's 2,000 track points cost
    // against the 1,000 (twice), with room for noise. The same for the
    // page's own share.
    const std::string iterations = "/iterations:" + std::to_string(kTimedRecentrings);
    const std::string wall = iterations + "/real_time";
    const std::string page = iterations + "/manual_time";
    benchratio::addRatio("BM_StreetMapRecentre/1000" + wall, "BM_PageRoundTrip" + wall, false);
    benchratio::addRatio("BM_StreetMapRecentre/200000" + wall, "BM_StreetMapRecentre/1000" + wall, false, 3.0);
    benchratio::addRatio("BM_PageJumpTo/200000" + page, "BM_PageJumpTo/1000" + page, false, 3.0);
    const int status = benchratio::runAll(argc, argv);
    g_view = nullptr;
    g_map = nullptr;
    map.reset();
    QCoreApplication::processEvents();
    return status;
}

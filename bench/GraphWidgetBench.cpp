// Painting 10,000 points with the line graph and 10,000 rays with the polar
// graph into a QImage, each beside the plain QPainter call with the same
// points (drawPolyline, drawLines) in the same run; and the object graph's
// redraw (series, layout) after 1,000 and after 200,000 frames, whose bounded
// history makes the second cost what the first does.
//
// The polar graph paints into both formats a window's backing store comes
// in (RGB32 offscreen, ARGB32 premultiplied on X11). Its drawLines baseline
// is there twice: as a plain painter calls it, and under a rectangular clip
// of the painter's own, with which the raster engine writes the pixels of
// thin opaque lines directly (the widget paints so).
#include "BenchRatio.hpp"

#include "FakePlayer.hpp"
#include "research/recording/Frame.hpp"
#include "viewers/GraphWidget.hpp"
#include "viewers/GraphWidgetPolar.hpp"
#include "viewers/ViewerObjectGraph.hpp"

#include <QApplication>
#include <QImage>
#include <QLine>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <cmath>
#include <list>
#include <vector>

namespace {

constexpr int kGraphPoints = 10000;
const QSize kGraphSize(1280, 720);

std::list<GraphWidget::ValuePair> sineSeries()
{
    std::list<GraphWidget::ValuePair> series;
    for (int i = 0; i < kGraphPoints; ++i) {
        series.emplace_back(boost::posix_time::ptime(), boost::posix_time::milliseconds(i * 10), std::sin(i * 0.01) * 50);
    }
    return series;
}

void BM_GraphWidgetPaint(benchmark::State& state)
{
    GraphWidget graph;
    graph.resize(kGraphSize);
    graph.setValues(sineSeries());
    QImage image(kGraphSize, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        graph.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    state.SetItemsProcessed(state.iterations() * kGraphPoints);
}

void BM_PlainPolyline(benchmark::State& state)
{
    GraphWidget graph; // the same pixel positions
    graph.resize(kGraphSize);
    const auto series = sineSeries();
    graph.setValues(series);
    std::vector<QPoint> points;
    for (const auto& p : series) {
        points.emplace_back(graph.getXPos(p.getTimestamp().total_milliseconds() / 1000.0), graph.getYPos(p.getValue()));
    }
    QImage image(kGraphSize, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(QPen(QColor("red"), 1));
        painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
    state.SetItemsProcessed(state.iterations() * kGraphPoints);
}

std::list<GraphWidgetPolar::ValuePair> rays()
{
    std::list<GraphWidgetPolar::ValuePair> list;
    for (int i = 0; i < kGraphPoints; ++i) {
        list.emplace_back(static_cast<float>(-M_PI / 2 + M_PI * i / kGraphPoints), 1000 + (i % 9000), i % 4);
    }
    return list;
}

void polarPaint(benchmark::State& state, QImage::Format format)
{
    GraphWidgetPolar graph;
    graph.resize(kGraphSize);
    graph.setRange(0, 10000);
    graph.setValues(rays());
    QImage image(kGraphSize, format);
    for (auto _ : state) {
        image.fill(Qt::white);
        graph.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    state.SetItemsProcessed(state.iterations() * kGraphPoints);
}

void BM_GraphWidgetPolarPaint(benchmark::State& state) { polarPaint(state, QImage::Format_RGB32); }

void BM_GraphWidgetPolarPaintArgb32(benchmark::State& state)
{
    polarPaint(state, QImage::Format_ARGB32_Premultiplied);
}

// Every ray in one drawLines call.
void plainDrawLines(benchmark::State& state, bool ownRectClip)
{
    const auto g = GraphWidgetPolar::geometry(kGraphSize.width(), kGraphSize.height());
    std::vector<QLine> lines;
    for (const auto& ray : rays()) {
        const int r = GraphWidgetPolar::rayLength(0, 10000, ray.getValue(), g.radius);
        lines.emplace_back(g.centreX, g.centreY, g.centreX + static_cast<int>(r * std::sin(ray.getAngle())),
                           g.centreY - static_cast<int>(r * std::cos(ray.getAngle())));
    }
    QImage image(kGraphSize, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        if (ownRectClip) {
            painter.setClipRect(image.rect());
        }
        painter.setPen(QPen(Qt::red, 1));
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
    state.SetItemsProcessed(state.iterations() * kGraphPoints);
}

void BM_PlainDrawLines(benchmark::State& state) { plainDrawLines(state, false); }

void BM_PlainDrawLinesRectClip(benchmark::State& state) { plainDrawLines(state, true); }

void BM_ObjectGraphRedraw(benchmark::State& state)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    testsupport::FakePlayer player(&settings);
    ViewerObjectGraph viewer(&settings, "Object Graph", &player);
    viewer.resize(kGraphSize);
    auto frame = boost::make_shared<vard::research::Frame>();
    for (int i = 0; i < state.range(0); ++i) {
        frame->setTimestamp(boost::posix_time::milliseconds(i * 40));
        viewer.newFrame(frame, Viewer::HintBehind);
    }
    for (auto _ : state) {
        viewer.redrawValues();
    }
    state.counters["records"] = static_cast<double>(viewer.getHistory().size());
}

BENCHMARK(BM_GraphWidgetPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPolyline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphWidgetPolarPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphWidgetPolarPaintArgb32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDrawLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDrawLinesRectClip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectGraphRedraw)->Arg(1000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchratio::addRatio("BM_GraphWidgetPaint", "BM_PlainPolyline");
    // At most 16 ms where a plain drawLines of every ray takes 21 ms.
    benchratio::addRatio("BM_GraphWidgetPolarPaint", "BM_PlainDrawLines", false, 16.0 / 21.0);
    benchratio::addRatio("BM_GraphWidgetPolarPaintArgb32", "BM_PlainDrawLines", false, 16.0 / 21.0);
    benchratio::addRatio("BM_GraphWidgetPolarPaint", "BM_PlainDrawLinesRectClip", false);
    // A redraw after 200,000 frames: at most about what the bound of 2,000
    // records costs against 1,000 (twice), with room for noise.
    benchratio::addRatio("BM_ObjectGraphRedraw/200000", "BM_ObjectGraphRedraw/1000", false, 3.0);
    return benchratio::runAll(argc, argv);
}

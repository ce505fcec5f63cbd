// Frames per second of the 3D scene for scans of 10k, 100k and 1M points:
// (a) a new frame at every paint (list rebuild and paint) and (b) a repaint of
// the same frame, each beside a minimal OpenGL widget of the same size that
// puts the same points into one vertex buffer and draws them with one
// glDrawArrays. Runs on a real (virtual) X display: see scripts/bench.sh.
#include "BenchRatio.hpp"

#include "ColorMapper.hpp"
#include "GLWidget2.hpp"

#include "research/Frame.hpp"
#include "research/Scan.hpp"
#include "research/ScanPoint.hpp"
#include "research/ScannerInfo.hpp"

#include <QApplication>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QWindow>

#include <GL/gl.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

const QSize kSceneBenchSize(640, 400);

// Shows the widget and waits (at most 5 s) until its window is on screen.
void sceneBenchShow(QWidget& widget)
{
    widget.resize(kSceneBenchSize);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000 && (widget.windowHandle() == nullptr || !widget.windowHandle()->isExposed())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

boost::shared_ptr<const vard::research::Frame> sceneBenchFrame(int points, vard::research::UINT16 number)
{
    using namespace vard::research;
    ScannerInfo info;
    info.setDeviceID(1);
    info.setScannerType(detail::TypeUmboZEL3);
    info.setScanNumber(number);
    auto scan = boost::make_shared<Scan>(static_cast<UINT32>(points));
    scan->setScannerInfos(ScannerInfoVector{info});
    scan->setScanNumber(number);
    for (int i = 0; i < points; ++i) {
        ScanPoint& p = scan->addNewPoint();
        const float a = static_cast<float>(i) * 0.001f;
        const float r = 20.0f + static_cast<float>(i % 1000) * 0.1f;
        p.setCartesian(r * std::cos(a), r * std::sin(a), static_cast<float>(i % 4) * 0.2f, true);
        p.setChannel(static_cast<UINT8>(i % 4));
        p.setSubchannel(0);
        p.setDeviceID(1);
    }
    auto frame = boost::make_shared<Frame>();
    frame->addSerializable(scan);
    return frame;
}

const boost::shared_ptr<const vard::research::Frame>& sceneBenchFrameCached(int points, int which)
{
    static std::map<std::pair<int, int>, boost::shared_ptr<const vard::research::Frame>> cache;
    auto& f = cache[{points, which}];
    if (!f) {
        f = sceneBenchFrame(points, static_cast<vard::research::UINT16>(which + 1));
    }
    return f;
}

// The floor: one vertex buffer of positions and colours, one glDrawArrays.
class PlainPointWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
public:
    void setScan(const vard::research::Scan* scan)
    {
        m_scan = scan;
        m_upload = true;
    }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        glGenBuffers(1, &m_buffer);
    }

    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        if (m_upload && m_scan != nullptr) {
            m_data.clear();
            for (const vard::research::ScanPoint& p : m_scan->getPointList()) {
                m_data.push_back(p.getX() * 0.01f);
                m_data.push_back(p.getY() * 0.01f);
                m_data.push_back(p.getZ() * 0.01f);
                m_data.push_back(1.0f);
            }
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_data.size() * sizeof(float)), m_data.data(),
                         GL_STATIC_DRAW);
            m_count = static_cast<GLsizei>(m_data.size() / 4);
            m_upload = false;
        }
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glPointSize(4);
        glColor4f(1, 0, 0, 1);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 4 * sizeof(float), nullptr);
        glDrawArrays(GL_POINTS, 0, m_count);
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

private:
    const vard::research::Scan* m_scan = nullptr;
    bool m_upload = false;
    GLuint m_buffer = 0;
    GLsizei m_count = 0;
    std::vector<float> m_data;
};

struct SceneBenchScene {
    SceneBenchScene()
    {
        QSettings settings(dir.filePath(QStringLiteral("bench.ini")), QSettings::IniFormat);
        mapper.sl_settingsUpdated(&settings);
        widget = std::make_unique<GLWidget2>(&mapper);
        sceneBenchShow(*widget);
    }
    QTemporaryDir dir;
    vard::research::ColorMapper mapper;
    std::unique_ptr<GLWidget2> widget;
};

void BM_SceneRebuildAndPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SceneBenchScene scene;
    int k = 0;
    for (auto _ : state) {
        scene.widget->newFrame(sceneBenchFrameCached(n, k++ & 1));
        scene.widget->rebuild(false, true);
        benchmark::DoNotOptimize(scene.widget->grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainUploadAndPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    PlainPointWidget widget;
    sceneBenchShow(widget);
    int k = 0;
    for (auto _ : state) {
        widget.setScan(sceneBenchFrameCached(n, k++ & 1)->getScan());
        benchmark::DoNotOptimize(widget.grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SceneRepaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    SceneBenchScene scene;
    scene.widget->newFrame(sceneBenchFrameCached(n, 0));
    scene.widget->rebuild(false, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.widget->grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainRepaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    PlainPointWidget widget;
    sceneBenchShow(widget);
    widget.setScan(sceneBenchFrameCached(n, 0)->getScan());
    for (auto _ : state) {
        benchmark::DoNotOptimize(widget.grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SceneRebuildAndPaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUploadAndPaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneRepaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRepaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    GLWidget2::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    for (const char* n : {"10000", "100000", "1000000"}) {
        benchratio::addRatio(std::string("BM_SceneRebuildAndPaint/") + n, std::string("BM_PlainUploadAndPaint/") + n);
        benchratio::addRatio(std::string("BM_SceneRepaint/") + n, std::string("BM_PlainRepaint/") + n);
    }
    return benchratio::runAll(argc, argv);
}

// Frames per second of the 3D scene for scans of 10k, 100k and 1M points:
// (a) a new frame at every paint (list rebuild and paint) and (b) a repaint of
// the same frame, each beside a minimal OpenGL widget of the same size that
// puts the same points into one vertex buffer and draws them with one
// glDrawArrays. Also a paint of 500 annotated objects (glyph lists) beside
// QPainter::drawText of the same strings, and a grid-map frame of 256^2 to
// 2048^2 cells beside a bare glTexSubImage2D of the same bytes. Runs on a
// real (virtual) X display: see scripts/bench.sh.
#include "BenchRatio.hpp"

#include "common/ColorMapper.hpp"
#include "scene/GLWidget2.hpp"

#include "research/recording/Frame.hpp"
#include "research/data/ObjectList.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"

#include <QApplication>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QVector3D>
#include <QWindow>

#include <GL/gl.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

// Every measurement here comes in a pair: a GLWidget2 scene and a plain widget or bare GL call
// doing the same work, registered as two benchmarks whose ratio main asks for by name. Both sides
// show their widgets through sceneBenchShow at this one size, so they fill the same number of
// pixels. Input is built before the timed loops, and the loops that need a new frame each time
// alternate between two prepared ones.
const QSize kSceneBenchSize(640, 400);

// Shows the widget and waits (at most 5 s) until its window is on screen.
void sceneBenchShow(QWidget& widget)
{
    widget.resize(kSceneBenchSize);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    // windowHandle() is null until the native window has been created, so it is tested before
    // isExposed().
    while (timer.elapsed() < 5000 && (widget.windowHandle() == nullptr || !widget.windowHandle()->isExposed())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // A few more rounds let the events that follow the expose, such as the first paint, run here
    // and not inside a timed loop.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// Builds a frame with one scan whose content depends only on the two arguments. The number goes
// into both the scanner info and the scan; the points are the same for every number.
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
        // The points form a spiral-like pattern: 0.001 rad per point, so about 6283 points make a
        // turn, while the radius climbs from 20 to 119.9 and starts again every 1000 points. Point
        // 1500 lies at 1.5 rad with radius 20 + 500 * 0.1 = 70 and height 0.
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

// Returns a reference into a static map, which stays valid because std::map does not move its
// entries on insertion. The frames live until the program ends, and PlainPointWidget relies on
// that when it holds a bare pointer to a scan.
const boost::shared_ptr<const vard::research::Frame>& sceneBenchFrameCached(int points, int which)
{
    static std::map<std::pair<int, int>, boost::shared_ptr<const vard::research::Frame>> cache;
    // operator[] inserts a null pointer for a new key, and the null test below takes that as "not
    // built yet". Index 0 becomes scan number 1 and index 1 becomes 2.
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
    // Only stores the pointer and marks the buffer as stale; the upload happens in the next
    // paintGL, where the GL context is current. The scan must outlive that paint.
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
        // Without a scan the flag stays set and m_count stays 0, so the early paints during
        // sceneBenchShow draw no points.
        if (m_upload && m_scan != nullptr) {
            // clear() keeps the capacity, so later uploads of the same number of points do not
            // allocate again.
            m_data.clear();
            for (const vard::research::ScanPoint& p : m_scan->getPointList()) {
                // The scale brings metres into the -1 to 1 range that is visible with identity
                // matrices: 20 m lands at 0.2, and what lies beyond 100 m along an axis is
                // clipped.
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
        // With a buffer bound, the null pointer means offset 0 in that buffer. The stride of 16
        // bytes steps over the fourth float of each point, so three coordinates are read from
        // every four values.
        glVertexPointer(3, GL_FLOAT, 4 * sizeof(float), nullptr);
        glDrawArrays(GL_POINTS, 0, m_count);
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

private:
    // Not owned; it points into a frame held by the cache of sceneBenchFrameCached.
    const vard::research::Scan* m_scan = nullptr;
    bool m_upload = false;
    GLuint m_buffer = 0;
    GLsizei m_count = 0;
    std::vector<float> m_data;
};

// A shown GLWidget2 with its own colour mapper. Members are destroyed in reverse order, so the
// widget goes before the mapper it was given a pointer to, and the temporary directory goes last;
// keep the declarations in this order.
struct SceneBenchScene {
    SceneBenchScene()
    {
        // A new ini file in a temporary directory keeps the result independent of any settings
        // stored on the machine.
        QSettings settings(dir.filePath(QStringLiteral("bench.ini")), QSettings::IniFormat);
        mapper.sl_settingsUpdated(&settings);
        widget = std::make_unique<GLWidget2>(&mapper);
        sceneBenchShow(*widget);
    }
    QTemporaryDir dir;
    vard::research::ColorMapper mapper;
    std::unique_ptr<GLWidget2> widget;
};

// The scans are made before the first timed paint, not in it.
void sceneBenchMakeFrames(int points)
{
    sceneBenchFrameCached(points, 0);
    sceneBenchFrameCached(points, 1);
}

void BM_SceneRebuildAndPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    sceneBenchMakeFrames(n);
    SceneBenchScene scene;
    int k = 0;
    for (auto _ : state) {
        // k++ & 1 gives 0, 1, 0, 1, so each pass hands over a different frame object from the one
        // before.
        scene.widget->newFrame(sceneBenchFrameCached(n, k++ & 1));
        scene.widget->rebuild(false, true);
        // grabFramebuffer renders the widget at once and reads the pixels back, so a pass does not
        // depend on the event loop. The read-back is part of the time on both sides of the ratio.
        benchmark::DoNotOptimize(scene.widget->grabFramebuffer());
    }
    // One item is one painted frame, so the reported items per second are frames per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainUploadAndPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    sceneBenchMakeFrames(n);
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
    // The rebuild stands before the loop, so the passes measure painting of an unchanged scene.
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
    // Marks one upload, which the first grab carries out; the grabs after it only draw from the
    // buffer.
    widget.setScan(sceneBenchFrameCached(n, 0)->getScan());
    for (auto _ : state) {
        benchmark::DoNotOptimize(widget.grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations());
}

// --- annotated objects ------------------------------------------------------------------------

constexpr int kSceneBenchObjects = 500;

boost::shared_ptr<const vard::research::Frame> sceneBenchObjectFrame()
{
    using namespace vard::research;
    auto list = boost::make_shared<ObjectList>();
    for (int i = 0; i < kSceneBenchObjects; ++i) {
        Object object;
        object.setObjectId(static_cast<UINT16>(i + 1));
        object.setObjectAge(100);
        object.setClassification(Object::Car);
        // Lays the objects out in 20 rows of 25, with x from 60 to 136.8 and y from -60 to 54. For
        // i = 26 the column is 1 and the row is 1, which gives (63.2, -54).
        object.setCenterPoint(Point2D(60.0f + static_cast<float>(i % 25) * 3.2f, -60.0f + static_cast<float>(i / 25) * 6.0f));
        object.setObjectBox(Point2D(4, 2));
        object.setAbsoluteVelocity(Point2D(static_cast<float>(i % 13), 1.5f));
        list->push_back(object);
    }
    auto frame = boost::make_shared<Frame>();
    frame->addSerializable(list);
    return frame;
}

// The texts the scene writes for those objects, at their window places.
class PlainTextWidget : public QOpenGLWidget
{
public:
    std::vector<std::pair<QPoint, QString>> texts;

protected:
    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        QPainter painter(this);
        painter.setPen(Qt::white);
        for (const auto& [at, text] : texts) {
            painter.drawText(at, text);
        }
    }
};

void BM_SceneAnnotatedObjectsPaint(benchmark::State& state)
{
    SceneBenchScene scene;
    GLWidget2& w = *scene.widget;
    w.setGridMode(GLWidget2::GridNone);
    w.setShowObjectAnnotationsId(true);
    w.setShowObjectAnnotationsVabs(true);
    w.newFrame(sceneBenchObjectFrame());
    w.rebuild(true, true);
    // Expects exactly one text per object. Without this check a scene that wrote no labels would
    // still be timed and would look fast.
    if (w.getLocalTexts().size() != kSceneBenchObjects) {
        state.SkipWithError("the objects were not annotated");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations() * kSceneBenchObjects);
}

void BM_PainterDrawTextObjects(benchmark::State& state)
{
    // The strings and places come from a scene that compiled the same frame.
    SceneBenchScene scene;
    GLWidget2& w = *scene.widget;
    w.setShowObjectAnnotationsId(true);
    w.setShowObjectAnnotationsVabs(true);
    w.newFrame(sceneBenchObjectFrame());
    w.rebuild(true, true);
    PlainTextWidget plain;
    const QRect viewport = w.getDeviceViewport();
    for (const GLWidget2::Text& text : w.getLocalTexts()) {
        // project() yields window coordinates with y counted from the bottom, while QPainter
        // counts from the top, hence the subtraction below: in a viewport 400 high, y = 300
        // becomes 100.
        const QVector3D p = QVector3D(static_cast<float>(text.getSceneX()), static_cast<float>(text.getSceneY()), 0)
                                .project(w.getModelViewMatrix(), w.getProjectionMatrix(), viewport);
        plain.texts.emplace_back(QPoint(static_cast<int>(p.x()), viewport.height() - static_cast<int>(p.y())),
                                 text.getString());
    }
    // The texts are copied by now, so the scene can go and only the plain widget is on screen
    // while timing. The reference w dangles from here on.
    scene.widget.reset();
    sceneBenchShow(plain);
    for (auto _ : state) {
        benchmark::DoNotOptimize(plain.grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations() * kSceneBenchObjects);
}

// --- grid-map uploads ------------------------------------------------------------------------------

boost::shared_ptr<const vard::research::Frame> sceneBenchGridMapFrame(int cells, int which)
{
    // 0.25 m cells, 5 m behind the vehicle.
    auto map = boost::make_shared<vard::research::gridmap::OccupancyGridMap>(
        static_cast<float>(cells) * 0.25f - 5.0f, 5.0f, 0.25f);
    auto& data = map->getMapData();
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Values run from 0 to 100. The second frame is shifted by 13 modulo 101, so every cell
        // differs between the two: cell 20 holds 39 in the first and 52 in the second.
        data[i] = static_cast<unsigned char>((i * 7 + static_cast<std::size_t>(which) * 13) % 101);
    }
    auto frame = boost::make_shared<vard::research::Frame>();
    frame->addSerializable(map);
    return frame;
}

void BM_SceneGridMapFrame(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    SceneBenchScene scene;
    GLWidget2& w = *scene.widget;
    w.showOccupancyGrid(true);
    const boost::shared_ptr<const vard::research::Frame> frames[2] = {sceneBenchGridMapFrame(cells, 0),
                                                                      sceneBenchGridMapFrame(cells, 1)};
    int k = 0;
    for (auto _ : state) {
        w.newFrame(frames[k++ & 1]);
        w.rebuild(false, true);
        w.makeCurrent();
        // GL commands may still be queued when rebuild returns; glFinish waits for them, so their
        // cost falls inside the pass. It acts on the current context, hence makeCurrent before it.
        glFinish();
        w.doneCurrent();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cells) * cells);
}

void BM_TexSubImageOutsideList(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    // The scene serves only as a source of a GL context here, so both sides of the comparison
    // upload in the same kind of widget.
    SceneBenchScene scene;
    GLWidget2& w = *scene.widget;
    std::vector<unsigned char> image[2];
    for (int j = 0; j < 2; ++j) {
        image[j].resize(static_cast<std::size_t>(cells) * cells);
        for (std::size_t i = 0; i < image[j].size(); ++i) {
            // The same formula as in sceneBenchGridMapFrame, so both benchmarks move equal bytes.
            image[j][i] = static_cast<unsigned char>((i * 7 + static_cast<std::size_t>(j) * 13) % 101);
        }
    }
    w.makeCurrent();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are packed without padding; GL otherwise assumes that each starts on a multiple of four
    // bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Allocates the texture storage once, so the loop only overwrites its content.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, cells, cells, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, image[0].data());
    w.doneCurrent();
    int k = 0;
    for (auto _ : state) {
        w.makeCurrent();
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cells, cells, GL_LUMINANCE, GL_UNSIGNED_BYTE, image[k++ & 1].data());
        glFinish();
        w.doneCurrent();
    }
    // The texture can be deleted only with its context current, and the scene still has to exist
    // for that.
    w.makeCurrent();
    glDeleteTextures(1, &texture);
    w.doneCurrent();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cells) * cells);
}

BENCHMARK(BM_SceneAnnotatedObjectsPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PainterDrawTextObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneGridMapFrame)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexSubImageOutsideList)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
// Each Arg is appended to the benchmark name, as in BM_SceneRebuildAndPaint/10000. The strings in
// main are built to match, so a changed argument or name has to be changed there too.
BENCHMARK(BM_SceneRebuildAndPaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUploadAndPaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneRepaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRepaint)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable when the QApplication is constructed, so it is set before that; a
    // value given by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    GLWidget2::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    for (const char* n : {"10000", "100000", "1000000"}) {
        // A new scan every paint: at least 0.67 of the floor's frames per
        // second; a repaint of the same scene: at most 1.2 times its time.
        benchratio::addRatio(std::string("BM_SceneRebuildAndPaint/") + n, std::string("BM_PlainUploadAndPaint/") + n,
                             true, 0.67);
        // Only the pair with 1000000 points gets the limit 1.2; the two smaller ones pass 0.0. The
        // std::string makes the comparison one of text, not of pointers.
        benchratio::addRatio(std::string("BM_SceneRepaint/") + n, std::string("BM_PlainRepaint/") + n, false,
                             std::string(n) == "1000000" ? 1.2 : 0.0);
    }
    benchratio::addRatio("BM_SceneAnnotatedObjectsPaint", "BM_PainterDrawTextObjects");
    for (const char* n : {"256", "512", "1024", "2048"}) {
        benchratio::addRatio(std::string("BM_SceneGridMapFrame/") + n, std::string("BM_TexSubImageOutsideList/") + n);
    }
    // Runs while app is still alive, because the benchmarks create widgets and process events.
    return benchratio::runAll(argc, argv);
}

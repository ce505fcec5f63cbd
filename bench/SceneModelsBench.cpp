// The online 3D map for maps of 100 to 400 cells per row, compiled into the
// scene's list and painted (and, once compiled, repainted), beside a minimal OpenGL widget that draws the
// same triangles (vertices, normals, colours) with one glDrawArrays; and the
// loading of a vehicle model file into buffer objects in MB/s, beside a bare
// QXmlStreamReader pass over the same file. Runs on a real (virtual) X
// display: see scripts/bench.sh.
#include "BenchRatio.hpp"

#include "common/ColorMapper.hpp"
#include "scene/GL3DModel.hpp"
#include "scene/GLWidget2.hpp"

#include "research/recording/Frame.hpp"
#include "research/gridmap/OnlineMap3D.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWindow>
#include <QXmlStreamReader>

#include <GL/gl.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Both widgets get this size, so the pixels filled and read back per paint are the same on either
// side of the ratio.
const QSize kModelsBenchSize(640, 400);

// Shows the widget and pumps events until its window is exposed, for five seconds at the longest,
// after which it goes on regardless. The five extra rounds let resize and paint events that are
// still queued run here instead of inside a timed loop.
void modelsBenchShow(QWidget& widget)
{
    widget.resize(kModelsBenchSize);
    widget.show();
    QElapsedTimer timer;
    timer.start();
    // The window handle is null until Qt has created the native window, so it is tested before
    // isExposed() is asked.
    while (timer.elapsed() < 5000 && (widget.windowHandle() == nullptr || !widget.windowHandle()->isExposed())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// A rolling terrain of n x n cells of 0.5 m around the view's centre.
boost::shared_ptr<vard::research::gridmap::OnlineMap3D> modelsBenchMap(int n)
{
    using vard::research::gridmap::OnlineMap3D;
    // The edge length of the map: for n = 100 it is 50, that is 100 cells of 0.5 m.
    const auto reach = static_cast<float>(n) * 0.5f;
    auto map = boost::make_shared<OnlineMap3D>(0.5, reach, 0.0f);
    OnlineMap3D::CellValType cell;
    // One cell object serves the whole map. The attribute is set once ahead of the loops because
    // only height and colour change from cell to cell.
    cell.setAttrib(OnlineMap3D::CellValType::HeightValid);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // The sum of a sine and a cosine stays between -2 and 2, and neighbouring cells differ
            // in height.
            cell.setHeight(std::sin(static_cast<float>(i) * 0.1f) + std::cos(static_cast<float>(j) * 0.13f));
            // The casts wrap at 256, so in a map of 400 rows row 300 gets 300 - 256 = 44 as its
            // first colour value.
            cell.setColor(static_cast<vard::research::UINT8>(i), static_cast<vard::research::UINT8>(j), 128);
            map->setCell(static_cast<vard::research::UINT32>(i), static_cast<vard::research::UINT32>(j), cell);
        }
    }
    return map;
}

// Owns what the scene widget needs for one benchmark. The widget is given the mapper's address and
// is declared last, so it is destroyed before the mapper; the temporary directory is declared
// first, so it goes after the settings whose file lies in it. Keep this member order.
struct ModelsBenchScene {
    ModelsBenchScene()
    {
        // The ini file lies in a fresh temporary directory and does not exist yet, so the mapper
        // sees empty settings and not those of the user running the benchmark.
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        mapper.sl_settingsUpdated(settings.get());
        widget = std::make_unique<GLWidget2>(&mapper);
        widget->setGridMode(GLWidget2::GridNone);
        widget->setShowOnlineMap3D(true);
        modelsBenchShow(*widget);
    }
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    vard::research::ColorMapper mapper;
    std::unique_ptr<GLWidget2> widget;
};

// The map and its frame are built once outside the timing. Each iteration hands the same frame
// over again, rebuilds and grabs the picture, so the time covers rebuilding, painting and reading
// back the pixels.
void BM_OnlineMapCompileAndPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto frame = boost::make_shared<vard::research::Frame>();
    frame->addSerializable(modelsBenchMap(n));
    ModelsBenchScene scene;
    for (auto _ : state) {
        scene.widget->newFrame(frame);
        scene.widget->rebuild(false, true);
        benchmark::DoNotOptimize(scene.widget->grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations());
    // Read once after the loop. For comparison, the plain widget draws 2 * 98 * 98 = 19208
    // triangles at n = 100.
    state.counters["triangles"] = scene.widget->getTriangleCache().trianglesAdded;
}

// A repaint of a compiled map: the list is called.
void BM_OnlineMapRepaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto frame = boost::make_shared<vard::research::Frame>();
    frame->addSerializable(modelsBenchMap(n));
    ModelsBenchScene scene;
    // Handing over the frame and rebuilding happen once ahead of the loop, which leaves only the
    // repaint and the pixel readback in the timing.
    scene.widget->newFrame(frame);
    scene.widget->rebuild(false, true);
    for (auto _ : state) {
        scene.widget->update();
        benchmark::DoNotOptimize(scene.widget->grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations());
}

// The same triangles as one client-array draw per paint.
class PlainTriangleWidget : public QOpenGLWidget
{
public:
    // Three parallel arrays with three floats per vertex. They must stay equally long: paintGL
    // takes the vertex count from this one alone, and GL would read past the end of a shorter one.
    std::vector<float> vertices;
    std::vector<float> normals;
    std::vector<float> colours;

protected:
    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        // With lighting on, the colour array only takes effect if the material follows the current
        // colour.
        glEnable(GL_COLOR_MATERIAL);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        // With no buffer object bound these are plain client addresses, which GL reads during
        // glDrawArrays. The vectors must not be resized between here and the draw call.
        glVertexPointer(3, GL_FLOAT, 0, vertices.data());
        glNormalPointer(GL_FLOAT, 0, normals.data());
        glColorPointer(3, GL_FLOAT, 0, colours.data());
        // Three floats make one vertex: at n = 100 the 172872 floats give 57624 vertices, or 19208
        // triangles.
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size() / 3));
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
};

void BM_PlainTrianglesPaint(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const auto map = modelsBenchMap(n);
    PlainTriangleWidget widget;
    // Two triangles per quad up to the third-last cell, as the scene draws them.
    for (int i = 0; i + 2 < n; ++i) {
        for (int j = 0; j + 2 < n; ++j) {
            const vard::research::Point3D a = map->getCellPosInVehicleCoordinates(i, j);
            const vard::research::Point3D b = map->getCellPosInVehicleCoordinates(i + 1, j);
            const vard::research::Point3D c = map->getCellPosInVehicleCoordinates(i + 1, j + 1);
            const vard::research::Point3D d = map->getCellPosInVehicleCoordinates(i, j + 1);
            // Splits the quad along the diagonal from a to c. Both triangles run round in the same
            // direction, so they face the same way.
            for (const vard::research::Point3D* p : {&a, &c, &b, &a, &d, &c}) {
                widget.vertices.insert(widget.vertices.end(), {static_cast<float>(p->getX()),
                                                               static_cast<float>(p->getY()),
                                                               static_cast<float>(p->getZ())});
                // Normal and colour are the same for every vertex. They are there so that the draw
                // call moves as much data per vertex as one with varying values.
                widget.normals.insert(widget.normals.end(), {0.0f, 0.0f, 1.0f});
                widget.colours.insert(widget.colours.end(), {0.5f, 0.5f, 0.5f});
            }
        }
    }
    // The arrays are filled before the widget is shown, so the first paint already has its data.
    modelsBenchShow(widget);
    for (auto _ : state) {
        // update() only schedules a paint. The drawing that is timed happens inside
        // grabFramebuffer, which renders at once and then reads the pixels back.
        widget.update();
        benchmark::DoNotOptimize(widget.grabFramebuffer());
    }
    state.SetItemsProcessed(state.iterations());
}

// --- model loading ----------------------------------------------------------------------------------

// A model file of `parts` parts of about 20000 vertices each.
QString modelsBenchFile(const QTemporaryDir& dir, int parts)
{
    const QString path = dir.filePath(QStringLiteral("model.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return path;
    }
    // Declared after the file and so destroyed before it: the stream flushes its text while the
    // file is still open, and the caller can read the complete file as soon as the path is
    // returned.
    QTextStream out(&file);
    constexpr int kVertices = 20000;
    out << "<?xml version=\"1.0\"?>\n<Scene Type=\"Scene\">\n";
    for (int p = 0; p < parts; ++p) {
        out << "<Object Type=\"Model\" Identifier=\"./Part" << p << "\">\n<Object Type=\"Surface\">\n"
            << "<Parameter Name=\"Vertex List\" Type=\"Point3D List\" Value=\"" << kVertices << "\">\n";
        for (int i = 0; i < kVertices; ++i) {
            // Lays the vertices out in rows of 100. The division is an integer one, so vertex 250
            // gets x = 0.5 and y = 0.02.
            out << "<P xyz=\"" << (i % 100) * 0.01 << " " << (i / 100) * 0.01 << " " << std::sin(i * 0.01) << "\"/>\n";
        }
        out << "</Parameter>\n<Parameter Name=\"Normal List\" Type=\"Point3D List\" Value=\"" << kVertices << "\">\n";
        for (int i = 0; i < kVertices; ++i) {
            // A normal of length one, since 0.36 + 0.64 = 1.
            out << "<P xyz=\"0 0.6 0.8\"/>\n";
        }
        out << "</Parameter>\n<Parameter Name=\"Index List\" Type=\"Triangle Index List\" Value=\""
            << kVertices - 2 << "\">\n";
        // Each triangle takes three consecutive vertices, which gives 19998 triangles for 20000
        // vertices, the number written into the list's Value above.
        for (int i = 0; i + 2 < kVertices; ++i) {
            out << "<F ijk=\"" << i << " " << i + 1 << " " << i + 2 << "\"/>\n";
        }
        out << "</Parameter>\n</Object>\n<Object Type=\"Material\">\n"
            << "<Object Type=\"Texture\" Identifier=\"./Diffuse/Constant Texture\" Label=\"Constant Texture\">\n"
            << "<Parameter Name=\"Color\" Type=\"RGB\" Value=\"0.5 0.5 0.5\"/>\n</Object>\n</Object>\n</Object>\n";
    }
    out << "</Scene>\n";
    return path;
}

// Keeps a GL context current on an offscreen surface, because filling buffer objects needs one. It
// must live as long as models are loaded or released. The surface is declared first and so
// outlives the context.
struct ModelsBenchContext {
    ModelsBenchContext()
    {
        surface.setFormat(QSurfaceFormat::defaultFormat());
        surface.create();
        context.setFormat(QSurfaceFormat::defaultFormat());
        // Sharing has to be set before create(). The global context is null unless the application
        // asked for shared contexts, and then nothing is shared.
        context.setShareContext(QOpenGLContext::globalShareContext());
        context.create();
        context.makeCurrent(&surface);
    }
    ~ModelsBenchContext() { context.doneCurrent(); }
    QOffscreenSurface surface;
    QOpenGLContext context;
};

void BM_ModelLoad(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = modelsBenchFile(dir, 3);
    ModelsBenchContext gl;
    for (auto _ : state) {
        // The model goes out of scope at the end of each iteration, while the context is still
        // current, so its release is timed along with its loading.
        auto model = vard::research::VBOBufferList::readFromXml(path, true, true, QColor());
        benchmark::DoNotOptimize(model->getSizeX());
    }
    // The rate counts bytes of the XML file, not of the buffers built from it, which makes it
    // comparable with the bare pass.
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

void BM_BareXmlPass(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = modelsBenchFile(dir, 3);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&file);
        int elements = 0;
        while (!reader.atEnd()) {
            // The comparison adds 1 for a start element and 0 otherwise. The count gives the loop
            // a result that the compiler cannot drop.
            elements += reader.readNext() == QXmlStreamReader::StartElement;
        }
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

// The arguments become part of the run names, such as BM_OnlineMapRepaint/100. main() spells the
// same three sizes in its ratios, so change both together.
BENCHMARK(BM_OnlineMapCompileAndPaint)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlineMapRepaint)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTrianglesPaint)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareXmlPass)->Unit(benchmark::kMillisecond);

} // namespace

// The platform variable and the default surface format are set before QApplication is constructed,
// since the platform plugin is chosen there and contexts created later take up the default format.
int main(int argc, char** argv)
{
    // Applies only when the variable is unset or empty, so a platform chosen by the caller stays
    // in force.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    GLWidget2::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    for (const char* n : {"100", "200", "400"}) {
        benchratio::addRatio(std::string("BM_OnlineMapCompileAndPaint/") + n, std::string("BM_PlainTrianglesPaint/") + n);
        benchratio::addRatio(std::string("BM_OnlineMapRepaint/") + n, std::string("BM_PlainTrianglesPaint/") + n);
    }
    benchratio::addRatio("BM_ModelLoad", "BM_BareXmlPass");
    return benchratio::runAll(argc, argv);
}

/*
 * Draws the scene of a frame: scans, objects, maps, labels and the vehicle. Geometry is compiled
 * into display lists numbered from m_listBase, scan and cloud points go into vertex buffers, and
 * paintGL replays them under the current camera. newFrame stores the frame and informs the
 * painters; rebuild, a separate call, recompiles the static or the per-frame lists. m_frameMutex
 * guards the current frame and is held while lists are rebuilt and painted, so code called from
 * there must not take it again. GL work outside Qt's GL callbacks needs makeCurrent first.
 */
#include "scene/GLWidget2.hpp"

#include "common/ColorMapper.hpp"
#include "common/LabeledObjectMap.hpp"
#include "scene/Painter.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"
#include "research/geometry/transformation/Geom3D.hpp"
#include "research/geometry/transformation/Transformation.hpp"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSettings>
#include <QSurfaceFormat>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace {

const char* const kModuleVersion = "1.0.0";

// Used twice: as the starting limit of the point area when the drawing range option is not
// positive, and as the length of the scanner angle lines.
constexpr float kGlDrawingRange = 400.0f;
constexpr unsigned int kGlAfterGlowScanRoom = 5280;

} // namespace

// --- PointArea, AfterGlowData -------------------------------------------------------------

GLWidget2::PointArea::PointArea(float r) : m_viewMin(r, r), m_viewMax(-r, -r) {}

// Widens the box to take in a point. The constructor puts the minimum at +r and the maximum at -r,
// so with r = 400 a first point (10, 5) makes both corners (10, 5). An area built with NaN stays
// NaN, because comparisons with NaN are false and std::min and std::max then return their first
// argument.
void GLWidget2::PointArea::update(float x, float y)
{
    m_viewMin.setX(std::min(m_viewMin.getX(), x));
    m_viewMin.setY(std::min(m_viewMin.getY(), y));
    m_viewMax.setX(std::max(m_viewMax.getX(), x));
    m_viewMax.setY(std::max(m_viewMax.getY(), y));
    m_updated = true;
}

// Makes the box cover at least -1 to 1 in x and -0.25 to 0.25 in y, so its extent is not zero. An
// area that no point has touched, still running from 400 to -400, becomes exactly this smallest
// box.
void GLWidget2::PointArea::normalize()
{
    m_viewMin.setX(std::min(m_viewMin.getX(), -1.0f));
    m_viewMax.setX(std::max(m_viewMax.getX(), 1.0f));
    m_viewMin.setY(std::min(m_viewMin.getY(), -0.25f));
    m_viewMax.setY(std::max(m_viewMax.getY(), 0.25f));
}

GLWidget2::AfterGlowData::AfterGlowData() : scan(kGlAfterGlowScanRoom) {}

GLWidget2::AfterGlowData::AfterGlowData(const vard::research::VehicleStateBasic& state,
                                        const vard::research::Scan& scanCopy)
    : vehicleState(state), scan(scanCopy)
{
}

// --- construction -----------------------------------------------------------------------------

GLWidget2::GLWidget2(vard::research::ColorMapper* colorMapper, QWidget* parent, Qt::WindowFlags flags)
    : QOpenGLWidget(parent, flags),
      m_colorMapper(colorMapper),
      m_afterGlow(15),
      m_pointArea(std::numeric_limits<float>::quiet_NaN())
{
    // A falling ramp, with the product cut to a whole number before the subtraction: index 0 gives
    // 255, index 50 gives 255 - 127 = 128 and index 99 gives 255 - 252 = 3.
    for (int i = 0; i < 100; ++i) {
        m_onlineMapValues[i] = static_cast<unsigned char>(255 - static_cast<int>(2.55 * i));
    }
    // Without tracking, Qt reports mouse moves only while a button is held; the strong focus
    // policy lets key events reach the widget after a click or a tab.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    createLabelKeys();
}

void GLWidget2::setDefaultSurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    // Display lists, client arrays and the matrix stack, all used by this widget, do not exist in
    // a core profile.
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);
    // Qt reads this attribute while the application object is created, so the method has to run
    // before that. It puts the contexts of separate windows into one share group, which lets
    // buffers loaded in one context be drawn in another.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

GLWidget2::~GLWidget2()
{
    // The base's destruction ends the context; this widget is gone by then.
    QObject::disconnect(m_contextConnection);
    releaseLabelKeys();
    // releaseGL needs a current context and calls reset on the painters, so those in m_painters
    // must still exist when a widget that had GL set up is destroyed.
    if (m_glInitialized && context() != nullptr) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
    std::lock_guard<std::mutex> lock(m_frameMutex);
    m_currentFrame.reset();
}

// --- frames and messages ------------------------------------------------------------------------

void GLWidget2::newFrame(const FramePtr& frame)
{
    // The frame is stored first, so a painter that calls getCurrentFrame from its newFrame gets
    // the new one. The display lists are not touched here and change at the next dynamic rebuild.
    setCurrentFrame(frame);
    for (Painter* painter : m_painters) {
        painter->newFrame(frame);
    }
}

void GLWidget2::setCurrentFrame(const FramePtr& frame)
{
    {
        // Held for the swap alone; it waits while a paint or a rebuild is using the old frame.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_currentFrame = frame;
    }
    if (frame) {
        const vard::research::VehicleStateBasic* state = frame->getVehicleStateBasic();
        // The first vehicle state after the start or a reset becomes the origin of the global view
        // and is kept over later frames.
        if (state != nullptr && !m_referenceSet) {
            m_referenceState = *state;
            m_referenceSet = true;
        }
    }
    // The labelled object being edited is looked up again in the new frame.
    if (m_currentLabeledObject != nullptr) {
        // The old object is read once more for its id; from here on only the id counts. If object
        // 7 is not in the map, or there is no map, 7 is remembered as pending, so a later frame
        // can look for it again.
        const unsigned id = m_currentLabeledObject->tracking_id;
        vard::research::LabeledObject* found = nullptr;
        if (m_labeledObjectMap != nullptr) {
            found = m_labeledObjectMap->findObject(id);
            if (found == nullptr) {
                m_pendingLabeledObjectId = id;
            }
        } else {
            m_pendingLabeledObjectId = id;
        }
        setCurrentLabeledObject(found, true);
    } else if (m_pendingLabeledObjectId != 0 && m_labeledObjectMap != nullptr) {
        setCurrentLabeledObject(m_labeledObjectMap->findObject(m_pendingLabeledObjectId), false);
    } else {
        setCurrentLabeledObject(nullptr, m_pendingLabeledObjectId != 0);
    }
}

// Takes m_frameMutex, which is not recursive: a painter that called this from its paint or rebuild
// would block its own thread.
GLWidget2::FramePtr GLWidget2::getCurrentFrame() const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return m_currentFrame;
}

void GLWidget2::newMessage(const SerializablePtr& message, unsigned char deviceId)
{
    for (Painter* painter : m_painters) {
        painter->newMessage(message, deviceId);
    }
}

// One interested painter is enough; without painters the answer is false.
bool GLWidget2::isInterestedInType(vard::research::DataType type) const
{
    for (Painter* painter : m_painters) {
        if (painter->isInterestedInType(type)) {
            return true;
        }
    }
    return false;
}

void GLWidget2::settingsUpdated(QSettings* settings)
{
    if (settings == nullptr) {
        return;
    }
    // The current option is the default of the lookup, so settings without this key leave it as it
    // is.
    m_options.object3DModels =
        settings->value(QStringLiteral("view/showObject3DModel"), m_options.object3DModels).toBool();
    for (Painter* painter : m_painters) {
        painter->settingsUpdated(settings);
    }
}

void GLWidget2::addPainter(Painter* painter)
{
    if (painter == nullptr) {
        return;
    }
    m_painters.append(painter);
    // A painter added late gets its GL setup here; for one added before the first show,
    // initializeGL does it.
    if (m_glInitialized) {
        makeCurrent();
        painter->initGL();
        doneCurrent();
    }
}

// --- options with side effects ----------------------------------------------------------------

void GLWidget2::deleteList(int offset)
{
    // Without GL there is no list to empty; initializeGL compiles them when a context exists.
    if (!m_glInitialized) {
        return;
    }
    makeCurrent();
    // A deleted list is made empty again, so calling it draws nothing.
    glNewList(m_listBase + offset, GL_COMPILE);
    glEndList();
    doneCurrent();
}

void GLWidget2::setShowSegmentBoxes(bool on)
{
    // Only a change from on to off empties the list at once. Switching on draws nothing new until
    // a dynamic rebuild fills it.
    if (m_options.segmentBoxes && !on) {
        deleteList(ListSegments);
    }
    m_options.segmentBoxes = on;
}

void GLWidget2::setShowOnlineMap3D(bool on)
{
    if (m_options.onlineMap3D && !on) {
        deleteList(ListOnlineMap);
    }
    m_options.onlineMap3D = on;
}

void GLWidget2::setShowAfterGlow(bool on)
{
    // Switching off also drops the recorded scans, so after switching on again the glow builds up
    // anew, one scan with each dynamic rebuild.
    if (m_options.afterGlow && !on) {
        deleteList(ListTrajectory);
        deleteList(ListAfterGlow);
        m_afterGlow.clear();
    }
    m_options.afterGlow = on;
}

void GLWidget2::setAfterGlowSize(unsigned short size)
{
    m_options.afterGlowSize = size;
    // Keeps the oldest records when the buffer holds more.
    m_afterGlow.set_capacity(size);
}

void GLWidget2::setBackgroundColor(const QColor& color)
{
    m_options.backgroundColor = color;
    // Before the first show there is no context to talk to; initializeGL and paintGL take the
    // colour from the options.
    if (m_glInitialized) {
        makeCurrent();
        glClearColor(color.redF(), color.greenF(), color.blueF(), 1.0f);
        doneCurrent();
    }
    update();
}

void GLWidget2::setRuler(double x1, double y1, double x2, double y2)
{
    m_options.rulerX1 = x1;
    m_options.rulerY1 = y1;
    m_options.rulerX2 = x2;
    m_options.rulerY2 = y2;
    // The ruler is a static list. A dynamic rebuild would do needless work and also add the
    // current scan to the after-glow once more.
    rebuild(true, false);
}

void GLWidget2::setUnitMetricFlag(bool metric)
{
    m_options.metricUnits = metric;
    m_options.unitSuffix = metric ? QStringLiteral(" m") : QStringLiteral(" ft");
}

void GLWidget2::addLoggedGroup(const QString& group)
{
    if (!m_loggedGroups.contains(group)) {
        m_loggedGroups.append(group);
    }
}

void GLWidget2::delLoggedGroup(const QString& group)
{
    m_loggedGroups.removeAll(group);
}

void GLWidget2::addSeenGroup(const QString& group)
{
    // Remembering the names makes the signal go out once per group, however often the group turns
    // up.
    if (m_seenGroups.contains(group)) {
        return;
    }
    m_seenGroups.append(group);
    emit sig_encounteredGroup(group);
}

// --- camera --------------------------------------------------------------------------------------

GLWidget2::PointArea GLWidget2::getPointArea() const
{
    // This mutex is separate from the frame's, so the area can be asked for while m_frameMutex is
    // held. Where both are taken, in generateScanGlList, the frame's comes first.
    std::lock_guard<std::mutex> lock(m_pointAreaMutex);
    return m_pointArea;
}

// --- GL resources -----------------------------------------------------------------------------

void GLWidget2::noteGlError()
{
    // glGetError returns one error and clears it. The first one is kept until takeGlError collects
    // it, so errors that follow from it do not hide the cause.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR && m_glError == GL_NO_ERROR) {
        m_glError = error;
    }
}

unsigned int GLWidget2::takeGlError()
{
    // Fetches what GL has pending before the kept error is returned and cleared; a second call
    // straight afterwards gives GL_NO_ERROR unless something failed in between.
    if (m_glInitialized) {
        makeCurrent();
        noteGlError();
        doneCurrent();
    }
    const unsigned int error = m_glError;
    m_glError = GL_NO_ERROR;
    return error;
}

void GLWidget2::releaseGL()
{
    // Makes a repeated call harmless, since both the end of a context and the destructor lead
    // here. The caller must have made the context current.
    if (!m_glInitialized) {
        return;
    }
    for (Painter* painter : m_painters) {
        painter->reset();
    }
    finiFont();
    releaseModels();
    releasePointBuffers();
    glDeleteLists(m_listBase, ListCount);
    glDeleteTextures(kTextureCount, m_textures);
    m_listBase = 0;
    for (int i = 0; i < kTextureCount; ++i) {
        m_textures[i] = 0;
        m_textureDefined[i] = false;
    }
    // From now on the guarded methods leave GL alone until initializeGL has run for the next
    // context.
    m_glInitialized = false;
}

void GLWidget2::initializeGL()
{
    // A new context (first show, or the widget moved to another window):
    // every list and texture is made anew. The old context announces its end
    // and takes its resources with it.
    QObject::disconnect(m_contextConnection);
    m_contextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGL();
        doneCurrent();
    });
    const QColor& bg = m_options.backgroundColor;
    glClearColor(bg.redF(), bg.greenF(), bg.blueF(), 1.0f);
    glShadeModel(GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    initFont();
    m_listBase = glGenLists(ListCount);
    glGenTextures(kTextureCount, m_textures);
    // The default minifying filter expects mipmaps, and a texture given only its base level would
    // count as incomplete and not be drawn. Nearest also keeps the cells sharp instead of blending
    // neighbours.
    for (unsigned int texture : m_textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // glGenLists returns 0 when it cannot reserve the block; valid names start at 1.
    m_glInitialized = m_listBase != 0;
    if (!m_glInitialized) {
        noteGlError();
        return;
    }
    // The generators read m_currentFrame directly, so the lock covers them all, and the painters'
    // initGL runs under it as well.
    std::lock_guard<std::mutex> lock(m_frameMutex);
    clearTextList();
    rebuildStaticLists();
    // A re-made context shows the frame it showed before; its record is
    // already in the after-glow.
    rebuildDynamicLists(m_contextsMade == 0);
    ++m_contextsMade;
    loadModels();
    for (Painter* painter : m_painters) {
        painter->initGL();
    }
    noteGlError();
}

void GLWidget2::resizeGL(int w, int h)
{
    // A height of 0 would divide by zero and gives 1.0 instead; 800 by 400 gives 2.0.
    m_aspect = h > 0 ? static_cast<double>(w) / h : 1.0;
    // QOpenGLWidget sets the viewport in device pixels itself; the
    // projection is the one picking computes.
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(getProjectionMatrix().constData());
    glMatrixMode(GL_MODELVIEW);
}

// --- rebuilding --------------------------------------------------------------------------------

void GLWidget2::rebuild(bool staticLists, bool dynamicLists)
{
    // Without a context only a repaint is asked for, since initializeGL will compile both kinds of
    // lists itself.
    if (m_glInitialized) {
        makeCurrent();
        // The text painting may have left a buffer bound, and client arrays would then be read as
        // offsets into it.
        restoreFixedFunctionState();
        {
            std::lock_guard<std::mutex> lock(m_frameMutex);
            if (staticLists) {
                rebuildStaticLists();
            }
            if (dynamicLists) {
                clearTextList();
                rebuildDynamicLists(true);
            }
            noteGlError();
        }
        doneCurrent();
    }
    // The paint takes the frame lock again: it is released above.
    update();
}

// Needs the context to be current already, unlike deleteList, which sees to that itself.
void GLWidget2::compileEmpty(int offset)
{
    glNewList(m_listBase + offset, GL_COMPILE);
    glEndList();
}

void GLWidget2::rebuildStaticLists()
{
    generateAxesGlList();
    generateGridGlList();
    generateRulerGlList();
    generateRectGlList();
    for (Painter* painter : m_painters) {
        // The flag names the half being rebuilt: true for the static lists, false when the call
        // comes from rebuildDynamicLists.
        painter->rebuild(true);
    }
}

void GLWidget2::rebuildDynamicLists(bool appendAfterGlow)
{
    ++m_dynamicRebuilds;
    // Read without locking, because both callers, initializeGL and rebuild, already hold
    // m_frameMutex.
    const FramePtr frame = m_currentFrame;
    if (frame) {
        const vard::research::Scan* scan = frame->getScan();
        const vard::research::VehicleStateBasic* state = frame->getVehicleStateBasic();
        generateScannerAngleLines(scan);
        generateVehicleStateGlList(state);
        // The cloud is turned into a scan so that it takes the same path of filtering, colouring
        // and upload. It goes before the real scan because each generateScanGlList call replaces
        // m_pointArea, and the scan's area is the one that remains.
        if (const vard::research::PointXYZCloud* cloud = frame->getPointXYZCloud()) {
            vard::research::Scan cloudScan(kGlAfterGlowScanRoom);
            cloud->toScan(cloudScan, false);
            generateScanGlList(ListPointCloud, &cloudScan);
        }
        generateScanGlList(ListScan, scan);
        generateObjectGlList(frame->getObjects());
        generateSegmentsGlList(frame->getSegments());
        generateDebugElementsGlList(frame->getLogMsgVector());
        generateOnlineMap3D(frame->getOnlineMap3D());
        generateGridMaps(frame->getOccupancyGridMap(), frame->getGroundMap(), frame->getFreeSpaceMap());
        regenerateLabelLists(frame);
        if (m_options.afterGlow && state != nullptr && scan != nullptr) {
            generateTrajectoryGlList(state);
            // Compiled before the current scan is recorded, so the glow is made of earlier records
            // and ListScan shows the current one.
            generateAfterglowGlList(state);
            if (appendAfterGlow) {
                m_afterGlow.push_back(AfterGlowData(*state, *scan));
            }
        }
    } else {
        generateScannerAngleLines(nullptr);
        generateVehicleStateGlList(nullptr);
        generateScanGlList(ListScan, nullptr);
        generateObjectGlList(nullptr);
        generateSegmentsGlList(nullptr);
        m_labelTexts.clear();
        generateLabeledObjectGlList(static_cast<LabeledObjectMap*>(nullptr));
        generateCurrentLabeledObjectGlList();
    }
    for (Painter* painter : m_painters) {
        painter->rebuild(false);
    }
}

// Appends red, green, blue and alpha as four bytes, the layout that glColorPointer is given. Each
// vertex needs its own colour, so a line takes two calls.
void GLWidget2::pushColor(std::vector<unsigned char>& colors, const QColor& color)
{
    const QRgb rgba = color.rgba();
    colors.push_back(static_cast<unsigned char>(qRed(rgba)));
    colors.push_back(static_cast<unsigned char>(qGreen(rgba)));
    colors.push_back(static_cast<unsigned char>(qBlue(rgba)));
    colors.push_back(static_cast<unsigned char>(qAlpha(rgba)));
}

void GLWidget2::drawArrays(unsigned int primitive, const std::vector<float>& vertices,
                           const std::vector<unsigned char>& colors)
{
    // The colours must hold four bytes for every three floats of the vertices, as both arrays are
    // read to the same count. No array buffer may be bound, or the data pointers would be taken as
    // offsets.
    if (vertices.empty()) {
        return;
    }
    // Compiled into the list: the arrays are read now, the list keeps the
    // vertices.
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertices.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors.data());
    glDrawArrays(primitive, 0, static_cast<GLsizei>(vertices.size() / 3));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void GLWidget2::traceNoScannerInfoForBeam(const vard::research::ScanPoint& point)
{
    const boost::posix_time::ptime now = vard::research::universalTime();
    // An unset time is not_a_date_time, so the first failure is always traced. After that at most
    // one message appears every two seconds, although a scan can fail at each of its points.
    if (!m_noScannerInfoTraced.is_not_a_date_time() && now - m_noScannerInfoTraced < boost::posix_time::seconds(2)) {
        return;
    }
    m_noScannerInfoTraced = now;
    VARD_TRACE(vard::research::TLError) << "Cannot resolve ScannerInfo for particular ScanPoint " << point.toString()
                                        << ". Failed drawing Laser Beams." << std::endl;
}

void GLWidget2::uploadPoints(PointBuffer& target)
{
    QOpenGLFunctions* f = context()->functions();
    // The buffer holds all positions first, 12 bytes a point, and all colours behind them, 4 bytes
    // a point. drawPoints finds the colours from the count alone, so a change of this layout has
    // to be made in both methods.
    target.count = static_cast<int>(m_pointVertices.size() / 3);
    // The buffer object is kept for the next scan; the count of 0 is what stops drawPoints.
    if (target.count == 0) {
        return;
    }
    if (target.buffer == 0) {
        f->glGenBuffers(1, &target.buffer);
    }
    const auto positionBytes = static_cast<GLsizeiptr>(m_pointVertices.size() * sizeof(float));
    const auto colourBytes = static_cast<GLsizeiptr>(m_pointColors.size());
    f->glBindBuffer(GL_ARRAY_BUFFER, target.buffer);
    f->glBufferData(GL_ARRAY_BUFFER, positionBytes + colourBytes, nullptr, GL_STATIC_DRAW);
    f->glBufferSubData(GL_ARRAY_BUFFER, 0, positionBytes, m_pointVertices.data());
    f->glBufferSubData(GL_ARRAY_BUFFER, positionBytes, colourBytes, m_pointColors.data());
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GLWidget2::drawPoints(const PointBuffer& points)
{
    if (points.count == 0 || points.buffer == 0) {
        return;
    }
    QOpenGLFunctions* f = context()->functions();
    f->glBindBuffer(GL_ARRAY_BUFFER, points.buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    // With a buffer bound the pointer argument is an offset: for 1000 points the colours begin at
    // byte 12000.
    glColorPointer(4, GL_UNSIGNED_BYTE, 0,
                   reinterpret_cast<const void*>(static_cast<std::uintptr_t>(points.count) * 3 * sizeof(float)));
    glDrawArrays(GL_POINTS, 0, points.count);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GLWidget2::releasePointBuffers()
{
    QOpenGLFunctions* f = context()->functions();
    for (PointBuffer* points : {&m_scanPoints, &m_cloudPoints}) {
        // A buffer is made at the first upload that has points, so there may be none yet.
        if (points->buffer != 0) {
            f->glDeleteBuffers(1, &points->buffer);
        }
        *points = PointBuffer();
    }
}

// Works in three steps: the list at listOffset gets the texts and the point size, the points go
// into a vertex buffer, and a second list gets the beam and echo width lines. paintGL draws them
// in the same order. ListScan selects the scan's buffer and line list, any other offset the
// cloud's. Without a scan or a colour mapper both lists end up empty and the point count is 0.
void GLWidget2::generateScanGlList(int listOffset, const vard::research::Scan* scan)
{
    using vard::research::Scan;
    using vard::research::ScannerInfo;
    using vard::research::ScanPoint;
    ++m_scanCompilations;
    const unsigned int list = m_listBase + listOffset;
    PointBuffer& pointBuffer = listOffset == ListScan ? m_scanPoints : m_cloudPoints;
    const unsigned int lineList = m_listBase + (listOffset == ListScan ? ListScanLines : ListPointCloudLines);
    pointBuffer.count = 0;

    // Interlaced 8-layer scanners: two consecutive scans make one picture.
    // The frame's scan is not changed; the merge works on copies.
    const Scan* drawn = scan;
    bool merged = false;
    if (scan != nullptr && m_colorMapper != nullptr && scan->contains8LScannerInfo() &&
        m_colorMapper->deinterlaceLastPreviousScan()) {
        m_incomingScan = *scan;
        // Only neighbours by number are merged, in either direction: 41 and 42 are, 41 and 43 are
        // not. Otherwise the incoming scan is drawn alone and becomes the predecessor for the next
        // one.
        if (m_previousScan &&
            std::abs(static_cast<int>(scan->getScanNumber()) - static_cast<int>(m_previousScan->getScanNumber())) == 1) {
            const auto& infos = m_incomingScan.getScannerInfos();
            // When the first scanner's beam tilt is negative, channels 0 to 3 move up by four, so
            // channel 2 becomes 6, while channels from 4 upwards stay. This happens before the
            // merge, after which the points could no longer be told apart by scan.
            if (!infos.empty() && infos.front().getBeamTilt() < 0) {
                for (ScanPoint& point : m_incomingScan.getPointList()) {
                    if (point.getChannel() <= 3) {
                        point.setChannel(static_cast<vard::research::UINT8>(point.getChannel() + 4));
                    }
                }
            }
            merged = true;
            try {
                // Merges in place: m_previousScan holds both scans until the lists are compiled
                // and is then set back to the incoming one.
                m_previousScan->addScan(m_incomingScan);
                drawn = m_previousScan.get();
            } catch (const std::exception& e) {
                VARD_TRACE(vard::research::TLError)
                    << "Cannot merge scan #" << scan->getScanNumber() << " with its predecessor: " << e.what()
                    << std::endl;
                drawn = &m_incomingScan;
            }
        } else {
            if (m_previousScan) {
                *m_previousScan = m_incomingScan;
            } else {
                m_previousScan = std::make_unique<Scan>(m_incomingScan);
            }
            drawn = m_previousScan.get();
        }
    }
    if (drawn != nullptr && m_colorMapper != nullptr) {
        m_colorMapper->setScan(drawn);
    }
    PointArea area(m_options.drawingRange > 0 ? static_cast<float>(m_options.drawingRange) : kGlDrawingRange);

    glNewList(list, GL_COMPILE);
    if (drawn != nullptr && m_colorMapper != nullptr) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        const QColor& grid = m_options.gridColor;
        // Each row advances y by 20: the device at 20, the scan number at 40, the time stamps from
        // 60 on.
        int y = 20;
        addText(10, y, QStringLiteral("DeviceID #%1").arg(drawn->getDeviceID()), grid);
        addText(10, y += 20, QStringLiteral("scan #%1").arg(drawn->getScanNumber()), grid);
        if (m_options.timestamps) {
            const auto iso = [](const boost::posix_time::ptime& t) {
                return QString::fromStdString(vard::research::to_iso_extended_string(t));
            };
            const double start = vard::research::radToDeg(drawn->getStartScanAngle());
            const double end = vard::research::radToDeg(drawn->getEndScanAngle());
            addText(10, y += 20,
                    QStringLiteral("Start-TS @ %2 deg:  %1").arg(iso(drawn->getStartTimestamp().equivalentUTC())).arg(start),
                    grid);
            // The middle angle is the start less half the sweep, which takes the scan to run from
            // the larger angle to the smaller: start 50 and end -60 give 50 - 55 = -5 degrees.
            addText(10, y += 20,
                    QStringLiteral("Mid-TS @ %2 deg:  %1").arg(iso(drawn->getMidTimestamp())).arg(start - std::fabs(end - start) / 2),
                    grid);
            addText(10, y += 20,
                    QStringLiteral("End-TS @ %2 deg:  %1").arg(iso(drawn->getEndTimestamp().equivalentUTC())).arg(end),
                    grid);
            // The sync angle is taken from the first scanner, so a scan without scanner infos gets
            // no such row.
            if (!drawn->getScannerInfos().empty()) {
                addText(10, y += 20,
                        QStringLiteral("Sync-TS @ %2 deg:  %1")
                            .arg(iso(drawn->getSyncTimestamp()))
                            .arg(static_cast<double>(vard::research::radToDeg(drawn->getScannerInfos().front().getSyncAngle()))),
                        grid);
            }
        }

        // Points: one array of vertices and colours, one glDrawArrays.
        m_pointVertices.clear();
        m_pointColors.clear();
        m_pointVertices.reserve(static_cast<std::size_t>(drawn->getNumPoints()) * 3);
        m_pointColors.reserve(static_cast<std::size_t>(drawn->getNumPoints()) * 4);
        for (const ScanPoint& point : drawn->getPointList()) {
            // A filtered point is skipped before either array grows, which keeps each colour with
            // its vertex, and it does not widen the point area.
            if (!m_colorMapper->isPassingFilters(point)) {
                continue;
            }
            pushColor(m_pointColors, m_colorMapper->getScanPointColor(point));
            m_pointVertices.push_back(point.getX());
            m_pointVertices.push_back(point.getY());
            m_pointVertices.push_back(point.getZ());
            area.update(point.getX(), point.getY());
        }
        // Stored in the list, the size remains set after the list has been called, and drawPoints
        // relies on that because it sets none itself.
        glPointSize(static_cast<GLfloat>(m_colorMapper->getScanPointSize()));
        // Buffer commands are not stored in a display list but carried out at once, so the list is
        // closed before the upload. The lines get a list of their own, which lets paintGL draw the
        // points in between.
        glEndList();
        uploadPoints(pointBuffer);
        glNewList(lineList, GL_COMPILE);

        if (m_options.laserBeams) {
            m_lineVertices.clear();
            m_lineColors.clear();
            for (const ScanPoint& point : drawn->getPointList()) {
                if (!m_colorMapper->isPassingFilters(point)) {
                    continue;
                }
                const ScannerInfo* info = drawn->getScannerInfoByScanPoint(point);
                // Without its scanner the start of the beam is unknown, so the point gets no line.
                if (info == nullptr) {
                    traceNoScannerInfoForBeam(point);
                    continue;
                }
                const QColor color = m_colorMapper->getScanPointColor(point);
                const auto& m = info->getMountingPosition();
                m_lineVertices.insert(m_lineVertices.end(), {m.getX(), m.getY(), m.getZ(), point.getX(), point.getY(),
                                                             point.getZ()});
                pushColor(m_lineColors, color);
                pushColor(m_lineColors, color);
            }
            glLineWidth(1.0f);
            drawArrays(GL_LINES, m_lineVertices, m_lineColors);
        }

        if (m_options.showEPW) {
            m_lineVertices.clear();
            m_lineColors.clear();
            for (const ScanPoint& point : drawn->getPointList()) {
                if (!m_colorMapper->isPassingFilters(point)) {
                    continue;
                }
                const ScannerInfo* info = drawn->getScannerInfoByScanPoint(point);
                if (info == nullptr) {
                    VARD_TRACE(vard::research::TLError)
                        << "Cannot resolve ScannerInfo for particular ScanPoint " << point.toString()
                        << ". Failed showing Echo Pulse Width." << std::endl;
                    for (const ScannerInfo& known : drawn->getScannerInfos()) {
                        VARD_TRACE(vard::research::TLWarning)
                            << "ScannerInfo DeviceID: " << static_cast<int>(known.getDeviceID()) << std::endl;
                    }
                    continue;
                }
                const auto& m = info->getMountingPosition();
                double dx = point.getX() - m.getX();
                double dy = point.getY() - m.getY();
                double dz = point.getZ() - m.getZ();
                const double norm = std::sqrt(dx * dx + dy * dy + dz * dz);
                // A point exactly at the mounting position has no direction. Its differences stay
                // 0 and the line shrinks to the point instead of dividing by zero.
                if (norm > 0) {
                    dx /= norm;
                    dy /= norm;
                    dz /= norm;
                }
                // The line carries the beam on behind the point. With the scanner at the origin, a
                // point (3, 4, 0) and an echo width of 2, the direction is (0.6, 0.8, 0) and the
                // line ends at (4.2, 5.6, 0); in half mode it ends at (3.6, 4.8, 0).
                double length = point.getEchoWidth();
                if (m_options.epwMode == EPWHalf) {
                    length /= 2;
                }
                const auto ex = static_cast<float>(point.getX() + length * dx);
                const auto ey = static_cast<float>(point.getY() + length * dy);
                const auto ez = static_cast<float>(point.getZ() + length * dz);
                const QColor color = m_colorMapper->getScanPointColor(point);
                m_lineVertices.insert(m_lineVertices.end(), {point.getX(), point.getY(), point.getZ(), ex, ey, ez});
                pushColor(m_lineColors, color);
                pushColor(m_lineColors, color);
                // The far end can lie outside the box of the points, so it counts for the area as
                // well.
                area.update(ex, ey);
            }
            glLineWidth(1.0f);
            drawArrays(GL_LINES, m_lineVertices, m_lineColors);
        }
    }
    if (merged) {
        // The next scan is merged with this one alone.
        *m_previousScan = m_incomingScan;
    }
    // Closes whichever list is open: the line list after a drawn scan, otherwise the first one. In
    // the second case the line list is emptied below, or the lines of an earlier scan would stay
    // visible.
    glEndList();
    if (drawn == nullptr || m_colorMapper == nullptr) {
        glNewList(lineList, GL_COMPILE);
        glEndList();
    }
    {
        // The box is grown in a local and handed over in one step, so getPointArea does not see it
        // half done.
        std::lock_guard<std::mutex> lock(m_pointAreaMutex);
        m_pointArea = area;
    }
    if (m_colorMapper != nullptr) {
        // The scan can be a local of the caller, as the one made from the cloud is, so the mapper
        // must not keep the pointer beyond this call.
        m_colorMapper->setScan(nullptr);
    }
}

void GLWidget2::generateScannerAngleLines(const vard::research::Scan* scan)
{
    namespace geom3d = vard::research::geom3d;
    // The list is opened and closed even with nothing to draw, which removes the lines of the
    // previous frame.
    glNewList(m_listBase + ListScannerAngleLines, GL_COMPILE);
    if (scan != nullptr && m_options.scannerAngleLines && !scan->getScannerInfos().empty()) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glLineWidth(1.0f);
        const auto& infos = scan->getScannerInfos();
        m_lineVertices.clear();
        m_lineColors.clear();
        for (const vard::research::ScannerInfo& info : infos) {
            // A single scanner is drawn in the grid colour; with several, the device colours tell
            // them apart, provided there is a mapper to give them.
            const QColor color = infos.size() == 1 || m_colorMapper == nullptr
                                     ? m_options.gridColor
                                     : m_colorMapper->getDeviceIDColor(info.getDeviceID());
            const auto& mount = info.getMountingPosition();
            // The far ends are laid out in the scanner's own frame, 400 away at the start and end
            // angles, and multiplied by this matrix. That way the mounting's rotation and offset
            // both enter the line.
            const geom3d::HMatrix m = geom3d::scanner2Vehicle(mount);
            const float range = kGlDrawingRange;
            const geom3d::HVector far1 =
                boost::numeric::ublas::prod(m, geom3d::makeHVectorPolar(range, info.getStartAngle(), 0.0f));
            const geom3d::HVector far2 =
                boost::numeric::ublas::prod(m, geom3d::makeHVectorPolar(range, info.getEndAngle(), 0.0f));
            for (const geom3d::HVector* far : {&far1, &far2}) {
                m_lineVertices.insert(m_lineVertices.end(),
                                      {mount.getX(), mount.getY(), mount.getZ(), (*far)(0), (*far)(1), (*far)(2)});
                pushColor(m_lineColors, color);
                pushColor(m_lineColors, color);
            }
        }
        drawArrays(GL_LINES, m_lineVertices, m_lineColors);
    }
    glEndList();
}

void GLWidget2::generateAfterglowGlList(const vard::research::VehicleStateBasic* current)
{
    glNewList(m_listBase + ListAfterGlow, GL_COMPILE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const std::size_t n = m_afterGlow.size();
    if (current != nullptr && n > 0 && m_colorMapper != nullptr) {
        // The opacity rises from the oldest record to the newest. With four records the alpha
        // values are 64, 128, 191 and 255. The test for n > 0 above keeps this division valid.
        const float step = 1.0f / static_cast<float>(n);
        glPointSize(static_cast<GLfloat>(m_colorMapper->getScanPointSize()));
        int k = 1;
        for (const AfterGlowData& record : m_afterGlow) {
            // Each record was taken at another vehicle pose. The difference to the current state
            // carries its points over, and as that changes with every new state, all records are
            // transformed anew each time.
            const vard::research::VehicleStateBasic::RelativeVehicle rel(record.vehicleState, *current);
            auto t = vard::research::transformation::Transformation::rotationYaw(rel.getDeltaCourseAngle());
            t.append(vard::research::transformation::Transformation::translation(rel.getDeltaPos().getX(),
                                                                                  rel.getDeltaPos().getY(), 0));
            const auto alpha = static_cast<unsigned char>(std::lround(255.0f * step * static_cast<float>(k)));
            m_pointVertices.clear();
            m_pointColors.clear();
            vard::research::Point3D out;
            for (const vard::research::ScanPoint& point : record.scan.getPointList()) {
                if (!m_colorMapper->isPassingFilters(point)) {
                    continue;
                }
                t.transform(point, out);
                m_pointVertices.insert(m_pointVertices.end(), {static_cast<float>(out.getX()),
                                                               static_cast<float>(out.getY()),
                                                               static_cast<float>(out.getZ())});
                m_pointColors.insert(m_pointColors.end(), {255, 255, 255, alpha});
            }
            drawArrays(GL_POINTS, m_pointVertices, m_pointColors);
            ++k;
        }
    }
    // Blending switched on inside the list would otherwise stay on for whatever is drawn after it.
    glDisable(GL_BLEND);
    glEndList();
}

// --- painting -------------------------------------------------------------------------------------

void GLWidget2::reset()
{
    if (m_glInitialized) {
        makeCurrent();
        // The map lists and the accumulated ones are emptied here. The frame itself and the scan
        // and object lists stay until they are replaced by a new frame and a dynamic rebuild.
        for (int offset : {ListGridMap0, ListGridMap1, ListGridMap2, ListOnlineMap, ListTrajectory, ListAfterGlow}) {
            compileEmpty(offset);
        }
        doneCurrent();
    }
    // The texture names remain reserved; only their contents no longer count as defined.
    for (bool& defined : m_textureDefined) {
        defined = false;
    }
    m_selectedLabeledObjectIds.clear();
    m_afterGlow.clear();
    // Lets the next frame with a vehicle state set a new origin for the global view.
    m_referenceSet = false;
    for (Painter* painter : m_painters) {
        painter->reset();
    }
    update();
}

void GLWidget2::restoreFixedFunctionState()
{
    // QPainter draws with shader programs and generic vertex attributes; the
    // scene's lists use the fixed-function pipeline and client arrays.
    if (QOpenGLContext* ctx = QOpenGLContext::currentContext()) {
        QOpenGLFunctions* f = ctx->functions();
        f->glUseProgram(0);
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        f->glActiveTexture(GL_TEXTURE0);
        GLint attributes = 0;
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
        // An attribute array left enabled would still be read by the next draw call, from the
        // pointer it was last given. At most the first 16 are switched off, fewer if the driver
        // has fewer.
        for (GLint i = 0; i < std::min<GLint>(attributes, 16); ++i) {
            f->glDisableVertexAttribArray(static_cast<GLuint>(i));
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask; with writing off, the depths of the last picture would survive
    // the clear.
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glShadeModel(GL_FLAT);
}

void GLWidget2::paintGL()
{
    {
        // Keeps the frame and the lists unchanged for the whole GL part. The block ends before
        // paintWindowTexts, which therefore runs without the lock.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        if (!m_glInitialized) {
            return;
        }
        restoreFixedFunctionState();
        const QColor& bg = m_options.backgroundColor;
        glClearColor(bg.redF(), bg.greenF(), bg.blueF(), 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The camera picking computes: the same matrices, single precision.
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(getProjectionMatrix().constData());
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(getModelViewMatrix().constData());
        const auto call = [this](int offset) { glCallList(m_listBase + offset); };
        call(ListAxes);
        call(ListGrid);
        m_paintTexts.clear();
        redrawTexts();
        // Axes and grid are already drawn and stay fixed, while everything that follows moves with
        // the vehicle. GL applies the last call first, so points are turned and then shifted: with
        // the vehicle 10 ahead and turned by 90 degrees, its local point (1, 0) appears at (10,
        // 1).
        if (m_currentFrame && m_options.globalView && m_referenceSet) {
            if (const vard::research::VehicleStateBasic* state = m_currentFrame->getVehicleStateBasic()) {
                const vard::research::VehicleStateBasic::RelativeVehicle rel(*state, m_referenceState);
                glTranslatef(rel.getDeltaPos().getX(), rel.getDeltaPos().getY(), 0);
                glRotatef(vard::research::radToDeg(rel.getDeltaCourseAngle()), 0, 0, 1);
            }
        }
        call(ListVehicle);
        // Coinciding end points mean there is no ruler. One that runs along an axis differs in a
        // single coordinate and is still drawn.
        if (m_options.rulerX1 != m_options.rulerX2 || m_options.rulerY1 != m_options.rulerY2) {
            call(ListRuler);
        }
        if (m_rectX1 != m_rectX2 || m_rectY1 != m_rectY2) {
            call(ListPlacementRect);
        }
        // ScanOff hides the after-glow, the scan and the cloud together. Without a mapper the
        // branch is entered, but generateScanGlList has left its lists and buffers with nothing to
        // draw.
        if (m_colorMapper == nullptr || m_colorMapper->getScanMode() != vard::research::ColorMapper::ScanOff) {
            if (m_options.afterGlow) {
                call(ListTrajectory);
                call(ListAfterGlow);
            }
            call(ListScan);
            drawPoints(m_scanPoints);
            call(ListScanLines);
            call(ListPointCloud);
            drawPoints(m_cloudPoints);
            call(ListPointCloudLines);
        }
        call(ListScannerAngleLines);
        call(ListObjects);
        call(ListSegments);
        call(ListGridMap0);
        call(ListGridMap1);
        call(ListGridMap2);
        if (m_options.labeledObjects) {
            call(ListLabeledObjects);
        }
        if (m_currentLabeledObject != nullptr) {
            call(ListSelectedLabeledObjects);
        }
        if (m_options.debugElements) {
            call(ListDebug);
        }
        if (m_options.onlineMap3D) {
            call(ListOnlineMap);
        }
        if (m_options.object3DModels) {
            drawObjectModels();
            drawOwnVehicleModel();
        }
        // Painters come after the lists, still under the frame lock and with the global view's
        // shift and turn in the matrix.
        for (Painter* painter : m_painters) {
            painter->paint();
        }
        redrawTextsLocal();
        noteGlError();
    }
    paintWindowTexts();
}

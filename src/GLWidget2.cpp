/*
 * Draws the points of the current frame's scan from an OpenGL display list. Setting a frame only
 * stores it under m_frameMutex; rebuild() with dynamicLists marks the list as outdated and
 * schedules a paint, and paintGL() then recompiles it before drawing. Colours and filters are
 * therefore fixed at compile time, and a change in the colour mapper shows only after another
 * rebuild. Camera changes need just a repaint.
 */
#include "GLWidget2.hpp"

#include "ColorMapper.hpp"

#include "research/Scan.hpp"
#include "research/ScanPoint.hpp"

#include <GL/gl.h>

namespace {

struct PlaneRotation {
    double x, y, z;
};

// Angles in degrees about x, y and z, indexed by PlaneMode, so the rows must keep the order top,
// side, bottom.
constexpr PlaneRotation kGlPlaneRotations[] = {{0, 0, 90}, {-90, 0, 90}, {0, 180, 180}};

} // namespace

GLWidget2::GLWidget2(vard::research::ColorMapper* colorMapper, QWidget* parent, Qt::WindowFlags flags)
    : QOpenGLWidget(parent, flags), m_colorMapper(colorMapper)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

GLWidget2::~GLWidget2()
{
    // Deleting lists acts on the current context, so it must be made current first. A widget that
    // was never initialised has no lists to delete.
    if (m_glInitialized) {
        makeCurrent();
        glDeleteLists(m_listBase, ListCount);
        doneCurrent();
    }
    std::lock_guard<std::mutex> lock(m_frameMutex);
    m_currentFrame.reset();
}

void GLWidget2::newFrame(const FramePtr& frame)
{
    setCurrentFrame(frame);
}

void GLWidget2::setCurrentFrame(const FramePtr& frame)
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    m_currentFrame = frame;
}

GLWidget2::FramePtr GLWidget2::getCurrentFrame() const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return m_currentFrame;
}

void GLWidget2::rebuild(bool /*staticLists*/, bool dynamicLists)
{
    if (dynamicLists) {
        m_dynamicDirty = true;
    }
    update();
}

void GLWidget2::reset()
{
    update();
}

void GLWidget2::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

void GLWidget2::setPlaneMode(PlaneMode mode)
{
    m_planeMode = mode;
    const PlaneRotation& r = kGlPlaneRotations[mode];
    m_rotX = r.x;
    m_rotY = r.y;
    m_rotZ = r.z;
}

bool GLWidget2::zoomin()
{
    // The step is skipped when it would pass 10: a scale of 9 would become 10.8 and so stays 9.
    // The result is true either way.
    if (m_scale * 1.2 <= 10.0) {
        m_scale *= 1.2;
    }
    return true;
}

bool GLWidget2::zoomout()
{
    m_scale /= 1.2;
    return true;
}

void GLWidget2::refocus()
{
    // Restores the angles of the current plane mode. With scale 0.01 and transY -100 the scene
    // origin lands at y = -1, the lower edge of the view.
    setPlaneMode(m_planeMode);
    m_transX = 0;
    m_transY = -100;
    m_scale = 0.01;
    update();
}

void GLWidget2::initializeGL()
{
    glClearColor(m_backgroundColor.redF(), m_backgroundColor.greenF(), m_backgroundColor.blueF(), 1.0f);
    glShadeModel(GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    // A new context (first show, or the widget moved to another window)
    // starts without lists: every list is made anew.
    m_listBase = glGenLists(ListCount);
    // glGenLists returns 0 on failure; paintGL() then draws nothing.
    m_glInitialized = m_listBase != 0;
    m_dynamicDirty = true;
}

void GLWidget2::resizeGL(int w, int h)
{
    // A view of 800 by 400 gives an aspect of 2 and shows x from -2 to 2 and y from -1 to 1. A
    // height of zero must not be divided by.
    m_aspect = h > 0 ? static_cast<double>(w) / h : 1.0;
    // QOpenGLWidget sets the viewport in device pixels itself.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double H = m_viewHalfHeight;
    glOrtho(-m_aspect * H, m_aspect * H, -H, H, -100 * H, 100 * H);
    glMatrixMode(GL_MODELVIEW);
}

void GLWidget2::compileDynamicLists()
{
    // Read without locking, because paintGL() already holds m_frameMutex and the mutex is not
    // recursive; calling getCurrentFrame() here would lock it twice.
    const FramePtr frame = m_currentFrame;
    generateScanGlList(m_listBase + ListScan, frame ? frame->getScan() : nullptr);
    m_dynamicDirty = false;
}

void GLWidget2::generateScanGlList(unsigned list, const vard::research::Scan* scan)
{
    ++m_scanCompilations;
    glNewList(list, GL_COMPILE);
    // Without a scan or mapper the list is still compiled, but empty, which removes the points of
    // the previous frame.
    if (scan != nullptr && m_colorMapper != nullptr) {
        m_colorMapper->setScan(scan);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glPointSize(static_cast<GLfloat>(m_colorMapper->getScanPointSize()));
        glBegin(GL_POINTS);
        for (auto it = scan->getPointListBegin(); it != scan->getPointListEnd(); ++it) {
            const vard::research::ScanPoint& point = *it;
            if (!m_colorMapper->isPassingFilters(point)) {
                continue;
            }
            const QColor color = m_colorMapper->getScanPointColor(point);
            glColor4f(color.redF(), color.greenF(), color.blueF(), color.alphaF());
            glVertex3f(point.getX(), point.getY(), point.getZ());
        }
        glEnd();
        // The mapper must not keep a pointer to a scan that is released with its frame.
        m_colorMapper->setScan(nullptr);
    }
    glEndList();
}

void GLWidget2::paintGL()
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (!m_glInitialized) {
        return;
    }
    if (m_dynamicDirty) {
        compileDynamicLists();
    }
    glClearColor(m_backgroundColor.redF(), m_backgroundColor.greenF(), m_backgroundColor.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const auto s = static_cast<GLfloat>(m_scale);
    glScalef(s, s, s);
    glTranslatef(static_cast<GLfloat>(m_transX), static_cast<GLfloat>(m_transY), -10.0f);
    glRotatef(static_cast<GLfloat>(m_rotX), 1, 0, 0);
    glRotatef(static_cast<GLfloat>(m_rotY), 0, 1, 0);
    glRotatef(static_cast<GLfloat>(m_rotZ), 0, 0, 1);
    if (m_colorMapper == nullptr || m_colorMapper->getScanMode() != vard::research::ColorMapper::ScanOff) {
        glCallList(m_listBase + ListScan);
    }
}

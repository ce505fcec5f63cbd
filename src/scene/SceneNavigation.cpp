// Navigation and interaction in the 3D scene: the camera on the CPU, pixel
// to scene, the mouse, wheel and key handlers, labelled-object editing, the
// placement rectangle, the camera resets and the label-key shortcuts.
#include "common/LabeledObjectMap.hpp"
#include "scene/GLWidget2.hpp"

#include "research/data/LabeledObject.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/ObjectList.hpp"
#include "research/runtime/Trace.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QVector3D>
#include <QWheelEvent>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

const char* const kModuleVersion = "1.0.0";

// The side of a label placed with a click, divided by the camera scale: a
// constant size on the screen at every zoom.
constexpr double kPlacedLabelSide = 0.5;

struct ScenePlanePreset {
    double x, y, z;
};
// Rotations about x, y and z in degrees, indexed by PlaneMode, so the entries must keep the order
// of the enum from PlaneTop to PlaneBottom.
constexpr ScenePlanePreset kScenePlanePresets[] = {{0, 0, 90}, {-90, 0, 90}, {0, 180, 180}};

// Every scene in creation order, and the one whose label keys act. Scenes
// live on the GUI thread only.
QList<GLWidget2*>& sceneRegistry()
{
    static QList<GLWidget2*> scenes;
    return scenes;
}

// Returns a reference to the pointer, so callers can both read and replace the active scene. It is
// shared by all scenes of the process.
GLWidget2*& sceneWithLabelKeys()
{
    static GLWidget2* active = nullptr;
    return active;
}

double sceneWrapAngle(double r)
{
    const double pi = vard::research::PI;
    // Shifts by half a turn, reduces to one turn and shifts back, which keeps an angle near zero.
    // For example 3.2 becomes 6.342, then 0.058, then -3.083, the same direction.
    return vard::research::modulo(r + pi, 2.0 * pi) - pi;
}

} // namespace

// --- camera --------------------------------------------------------------------------------------

QMatrix4x4 GLWidget2::getModelViewMatrix() const
{
    // Each call multiplies from the right, so a point is rotated about z, y and x first, then
    // translated, then scaled. The translation is thus in unscaled units along the screen's axes,
    // which is why screen distances elsewhere are divided by m_scale before being added to
    // m_transX and m_transY.
    QMatrix4x4 m;
    const auto s = static_cast<float>(m_scale);
    m.scale(s, s, s);
    m.translate(static_cast<float>(m_transX), static_cast<float>(m_transY), -10.0f);
    m.rotate(static_cast<float>(m_rotX), 1, 0, 0);
    m.rotate(static_cast<float>(m_rotY), 0, 1, 0);
    m.rotate(static_cast<float>(m_rotZ), 0, 0, 1);
    return m;
}

QMatrix4x4 GLWidget2::getProjectionMatrix() const
{
    QMatrix4x4 p;
    const auto H = static_cast<float>(m_viewHalfHeight);
    const auto a = static_cast<float>(m_aspect);
    // The window shows 2 * H units in height and 2 * a * H in width. With H = 1 and a = 1.5, x
    // runs from -1.5 to 1.5. The projection is parallel, so depth does not change sizes.
    p.ortho(-a * H, a * H, -H, H, -100 * H, 100 * H);
    return p;
}

QRect GLWidget2::getDeviceViewport() const
{
    const qreal dpr = devicePixelRatioF();
    return {0, 0, static_cast<int>(std::lround(width() * dpr)), static_cast<int>(std::lround(height() * dpr))};
}

// Gives the scene point under a logical pixel, on the plane that belongs to the plane mode. When
// the line of sight runs parallel to that plane, sx and sy are left untouched, so callers must
// give them a usable value beforehand.
void GLWidget2::translateWinCoords(int x, int y, double& sx, double& sy) const
{
    // Mouse positions are logical pixels, the viewport is in device pixels.
    const qreal dpr = devicePixelRatioF();
    const QRect viewport = getDeviceViewport();
    const QMatrix4x4 modelView = getModelViewMatrix();
    const QMatrix4x4 projection = getProjectionMatrix();
    const auto wx = static_cast<float>(x * dpr);
    // Widget y counts down from the top, OpenGL window y up from the bottom.
    const auto wy = static_cast<float>(viewport.height() - y * dpr);
    // Unprojecting depth 0 and depth 1 yields two points on the line of sight. The crossing is
    // interpolated between them: with n.z = 100 and f.z = -100, t is -100 / -200 = 0.5, the
    // midpoint.
    const QVector3D n = QVector3D(wx, wy, 0.0f).unproject(modelView, projection, viewport);
    const QVector3D f = QVector3D(wx, wy, 1.0f).unproject(modelView, projection, viewport);
    switch (m_options.planeMode) {
    case PlaneTop:
    case PlaneBottom: {
        // Where the ray through the pixel meets the plane z = 0.
        const double dz = f.z() - n.z();
        if (dz == 0) {
            return;
        }
        const double t = -n.z() / dz;
        sx = n.x() + t * (f.x() - n.x());
        sy = n.y() + t * (f.y() - n.y());
        break;
    }
    case PlaneSide: {
        // The crossing of the plane x = 0, as (z, y).
        const double dx = f.x() - n.x();
        if (dx == 0) {
            return;
        }
        const double t = -n.x() / dx;
        // In this mode the first result is the scene's z, not x; wheelEvent undoes the swap when
        // it rebuilds a 3D point.
        sx = n.z() + t * (f.z() - n.z());
        sy = n.y() + t * (f.y() - n.y());
        break;
    }
    }
}

bool GLWidget2::zoomin()
{
    // A step that would pass 10 is dropped, not shortened: at 8.4 the next value would be 10.08,
    // so the scale stays 8.4.
    if (m_scale * 1.2 <= 10.0) {
        m_scale *= 1.2;
    }
    return true;
}

bool GLWidget2::zoomout()
{
    // Undoes one step of zoomin. No lower limit is applied here, and m_scale has to stay above
    // zero because it is a divisor throughout the navigation.
    m_scale /= 1.2;
    return true;
}

void GLWidget2::setPlaneMode(PlaneMode mode)
{
    // The mode indexes kScenePlanePresets, so values outside the enum are refused. Nothing is
    // repainted here; the callers do that after their own changes.
    if (mode < PlaneTop || mode > PlaneBottom) {
        return;
    }
    m_options.planeMode = mode;
    const ScenePlanePreset& r = kScenePlanePresets[mode];
    m_rotX = r.x;
    m_rotY = r.y;
    m_rotZ = r.z;
}

void GLWidget2::refocus()
{
    setPlaneMode(m_options.planeMode);
    m_transX = 0;
    // The scale is applied after the translation, so this puts the scene's origin one view unit
    // below the centre at every zoom. The zoom itself is kept.
    m_transY = -1.0 / m_scale;
    update();
}

void GLWidget2::autofocus()
{
    PointArea area = getPointArea();
    // Without points there is nothing to fit, so the default position is used instead.
    if (!area.hasUpdated()) {
        refocus();
        return;
    }
    setPlaneMode(m_options.planeMode);
    area.normalize();
    const double minX = area.getViewMin().getX();
    const double minY = area.getViewMin().getY();
    // The extra 1 leaves half a unit free on each side and keeps the divisor below above zero when
    // all points coincide.
    const double dX = area.getViewMax().getX() - minX + 1;
    const double dY = area.getViewMax().getY() - minY + 1;
    // The longer side is made to span 2 view units. For x from 0 to 9 and y from -2 to 2, dX is 10
    // and dY is 5, so the scale is 0.2.
    m_scale = dX > dY ? 2 / dX : 2 / dY;
    // The 0.5 takes back half of the added 1, leaving the middle of the area: 0 + 5 - 0.5 = 4.5 in
    // the example, so m_transY = -4.5 and m_transX = 0. The axes are crossed because the top view
    // is turned by 90 degrees: scene x points up the screen and scene y to the left.
    m_transY = -(minX + dX / 2 - 0.5);
    m_transX = minY + dY / 2 - 0.5;
    update();
    rebuild(true, false);
}

// The bounds of the points in scene units, not the part of the scene that the camera shows.
QRectF GLWidget2::getViewport() const
{
    const auto& min = m_pointArea.getViewMin();
    const auto& max = m_pointArea.getViewMax();
    return QRectF(QPointF(min.getX(), min.getY()), QPointF(max.getX(), max.getY()));
}

// --- the widget's own events: handed to the active tool --------------------------------------------

void GLWidget2::mousePressEvent(QMouseEvent* event)
{
    activateLabelKeys();
    // The scene does not react by itself: the signal offers the event to the active tool, and the
    // scene's own reaction is in handleMousePressEvent.
    emit sig_toolMouseEvent(event);
}

void GLWidget2::mouseReleaseEvent(QMouseEvent* event)
{
    emit sig_toolMouseEvent(event);
}

void GLWidget2::mouseMoveEvent(QMouseEvent* event)
{
    emit sig_toolMouseEvent(event);
}

void GLWidget2::keyPressEvent(QKeyEvent* event)
{
    if (event != nullptr) {
        emit sig_toolKeyEvent(event);
    }
}

void GLWidget2::keyReleaseEvent(QKeyEvent* event)
{
    if (event != nullptr) {
        emit sig_toolKeyEvent(event);
    }
}

void GLWidget2::focusInEvent(QFocusEvent* event)
{
    activateLabelKeys();
    QOpenGLWidget::focusInEvent(event);
}

// --- mouse ---------------------------------------------------------------------------------------

void GLWidget2::handleMousePressEvent(QMouseEvent* event)
{
    if (event == nullptr) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Stored before anything else, so the first move of a drag is measured from the pressed point.
    m_lastMousePos = pos;
    const FramePtr frame = getCurrentFrame();
    double x = 0;
    double y = 0;
    translateWinCoords(pos.x(), pos.y(), x, y);
    // buttons() holds every button that is down, and the left one is tested first. A right press
    // while the left is held is therefore treated as a left press.
    const Qt::MouseButtons buttons = event->buttons();
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;

    if (buttons & Qt::LeftButton) {
        // The first argument numbers the button: 1 for left, 2 for middle, 3 for right.
        emit sig_mouseClicked(1, x, y, 0);
        if (frame) {
            bool hit = false;
            if (const vard::research::ObjectList* objects = frame->getObjects()) {
                const vard::research::Point2D p(static_cast<float>(x), static_cast<float>(y));
                for (const vard::research::Object& object : *objects) {
                    if (object.getBox().containsPoint(p)) {
                        // The loop goes on after a hit, so overlapping boxes are each reported and
                        // the last one in the list becomes the highlighted object.
                        m_highlightedObject = object.getObjectId();
                        hit = true;
                        emit sig_objectClicked(object.getObjectId());
                    }
                }
            }
            if (!hit) {
                // Id 0 tells the listeners that the click met no object.
                emit sig_objectClicked(0);
            }
        }
        setMoveMode(MoveView);
        return;
    }
    if (buttons & Qt::RightButton) {
        if (!m_options.labelingEnabled) {
            emit sig_mouseClicked(3, x, y, 0);
            return;
        }
        if (m_moveMode == PlaceObject) {
            // A placement id of 0 places nothing, but the mode is still left below.
            if (m_labeledObjectMap != nullptr && m_placementId != 0) {
                vard::research::LabeledObject created;
                created.x = static_cast<float>(x);
                created.y = static_cast<float>(y);
                // Dividing by the scale turns a fixed screen size into scene units: at scale 0.1
                // the side is 0.5 / 0.1 = 5.
                created.height = static_cast<float>(kPlacedLabelSide / m_scale);
                created.width = static_cast<float>(kPlacedLabelSide / m_scale);
                created.rotation = 0;
                created.tracking_id = static_cast<vard::research::UINT16>(m_placementId & 0xFFFF);
                const int id = created.tracking_id;
                // An id already in the map keeps its label, which becomes the
                // current one.
                vard::research::LabeledObject* stored = m_labeledObjectMap->addObject(created.tracking_id, created);
                // Forced, so the label lists are rebuilt and the label is announced even when it
                // was the current one already.
                setCurrentLabeledObject(stored, true);
                emit sig_labeledObjectSelected(id, !ctrl);
                emit sig_labeledObjectUpdated(id);
                VARD_TRACE(vard::research::TLNote) << "Created new labeled object with id " << id << std::endl;
            }
            emit sig_leaveObjectPlacementMode();
            setMoveMode(MoveIdle);
            return;
        }
        if (m_moveMode == PlaceRect) {
            // Both corners start at the pressed point; moves then change the second one only.
            m_rectX1 = m_rectX2 = x;
            m_rectY1 = m_rectY2 = y;
            m_rectActive = true;
            // Mouse handlers run outside the paint, so the GL context must be made current before
            // a display list is compiled.
            makeCurrent();
            generateRectGlList();
            doneCurrent();
            update();
            return;
        }
        setMoveMode(MoveIdle);
        if (m_labeledObjectMap == nullptr) {
            emit sig_mouseClicked(3, x, y, 0);
            return;
        }
        double lx = 0;
        double ly = 0;
        // lx and ly receive the click's place relative to the label's centre along the label's own
        // axes, where height lies along x and width along y.
        vard::research::LabeledObject* object = m_labeledObjectMap->findObjectAt(x, y, lx, ly, true);
        if (object == nullptr) {
            emit sig_mouseClicked(3, x, y, 0);
            return;
        }
        // A border of constant width on the screen. At scale 0.2 it is 0.125 scene units.
        const double margin = 0.025 / m_scale;
        setCurrentLabeledObject(object, false);
        emit sig_labeledObjectSelected(object->tracking_id, !ctrl);
        // Rotation works from pixel steps alone, so it needs no grab offset and returns before one
        // is stored.
        if (shift) {
            setMoveMode(RotateObject);
            return;
        }
        // Control moves the label even when it is grabbed at an edge, where a plain press would
        // resize it.
        if (ctrl) {
            setMoveMode(MoveObject);
        } else {
            // With height 4 and lx = 1.9 the edge is 2 - 1.9 = 0.1 away, less than a margin of
            // 0.125, so the height is resized. Near both edges it is the corner.
            const bool nearX = margin > object->height / 2.0 - std::fabs(lx);
            const bool nearY = margin > object->width / 2.0 - std::fabs(ly);
            setMoveMode(nearX && nearY ? ResizeObjectCorner
                                       : nearX ? ResizeObjectHeight : nearY ? ResizeObjectWidth : MoveObject);
        }
        // Remembers where in the label it was grabbed, so that its centre does not jump to the
        // cursor on the first move.
        m_grabOffsetX = x - object->x;
        m_grabOffsetY = y - object->y;
        return;
    }
    if (buttons & Qt::MiddleButton) {
        emit sig_mouseClicked(2, x, y, 0);
    }
}

void GLWidget2::handleMouseMoveEvent(QMouseEvent* event)
{
    if (event == nullptr) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    // The movement as a share of the window, 1 for its full width. The lower bound of 1 prevents a
    // division by zero for a window without size.
    const double fx = static_cast<double>(pos.x() - m_lastMousePos.x()) / std::max(1, width());
    const double fy = static_cast<double>(pos.y() - m_lastMousePos.y()) / std::max(1, height());
    const Qt::MouseButtons buttons = event->buttons();
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    vard::research::LabeledObject* o = m_currentLabeledObject;

    switch (m_moveMode) {
    case MoveIdle:
    case MoveView:
        if ((buttons & Qt::LeftButton) && !shift && !ctrl) {
            // The window is 2 * a * H view units wide, so this makes the scene follow the cursor
            // exactly. Dragging over a tenth of the width with H = 1, a = 1.5 and scale 0.5 gives
            // 2 * 0.1 / 0.5 * 1.5 = 0.6. y is subtracted because widget y grows downwards.
            m_transX += 2 * fx / m_scale * m_viewHalfHeight * m_aspect;
            m_transY -= 2 * fy / m_scale * m_viewHalfHeight;
            update();
        } else if ((buttons & Qt::MiddleButton) || ((buttons & Qt::LeftButton) && shift)) {
            // A drag across the whole window turns the scene by 180 degrees.
            m_rotX += 180 * fy;
            m_rotZ += 180 * fx;
            update();
        } else if ((buttons & Qt::LeftButton) && ctrl) {
            m_rotX += 180 * fy;
            m_rotY += 180 * fx;
            update();
        } else if (m_options.labelingEnabled) {
            determineCursorType(event);
        }
        break;
    case MoveObject:
        if (o != nullptr) {
            double x = 0;
            double y = 0;
            translateWinCoords(pos.x(), pos.y(), x, y);
            // Just asks for the move; the label is not changed here. The distance is measured from
            // its present position: pressed at 10 with the centre at 9, the offset is 1, and a
            // cursor at 12 requests 12 - 1 - 9 = 2.
            emit sig_labeledObjectMoved(o->tracking_id, x - m_grabOffsetX - o->x, y - m_grabOffsetY - o->y);
        }
        break;
    case ResizeObjectHeight:
    case ResizeObjectWidth:
    case ResizeObjectCorner:
    case RotateObject:
        if (o != nullptr) {
            double x = 0;
            double y = 0;
            translateWinCoords(pos.x(), pos.y(), x, y);
            double lx = 0;
            double ly = 0;
            calculateDistanceFromCenterOfLabeledObject(o, x, y, lx, ly);
            if (m_moveMode == ResizeObjectHeight) {
                double lo = -o->height / 2.0;
                double hi = o->height / 2.0;
                (lx < 0 ? lo : hi) = lx;
                moveLabeledObjectAlongXBy(o, (lo + hi) / 2);
                o->height = static_cast<float>(hi - lo);
            } else if (m_moveMode == ResizeObjectWidth) {
                // Unlike the height, the width grows on both sides of a fixed centre, hence twice
                // the distance. Resizing at a corner does this for both sizes.
                o->width = static_cast<float>(2 * std::fabs(ly));
            } else if (m_moveMode == ResizeObjectCorner) {
                o->height = static_cast<float>(2 * std::fabs(lx));
                o->width = static_cast<float>(2 * std::fabs(ly));
            } else {
                // Dragging across the full window width is one whole turn, since fx is then 1.
                o->rotation = static_cast<float>(sceneWrapAngle(o->rotation + 2 * fx * vard::research::PI));
            }
            labelKeyChanged();
        }
        break;
    case PlaceObject:
        break;
    case PlaceRect:
        if (m_rectActive) {
            // Passed directly, so the corner keeps its last place if the cursor's line of sight
            // misses the plane.
            translateWinCoords(pos.x(), pos.y(), m_rectX2, m_rectY2);
            makeCurrent();
            generateRectGlList();
            doneCurrent();
            update();
        }
        break;
    }
    // Updated last, as the steps above need the previous position. Navigation and rotation add up
    // small steps from one event to the next.
    m_lastMousePos = pos;
}

void GLWidget2::handleMouseReleaseEvent(QMouseEvent* /*event*/)
{
    if (m_moveMode == PlaceRect) {
        setMoveMode(MoveIdle);
        if (m_rectActive) {
            // Multiplying by the scale compares screen sizes, so the same hand movement counts as
            // a click at every zoom. At scale 0.1 both sides must be below 0.5 scene units.
            if (std::fabs(m_rectX2 - m_rectX1) * m_scale < 0.05 && std::fabs(m_rectY2 - m_rectY1) * m_scale < 0.05) {
                // A click rather than a drag: a square of a constant size on
                // the screen, with a corner at the pressed point.
                m_rectX1 = m_rectX2 + kPlacedLabelSide / m_scale;
                m_rectY2 = m_rectY1 + kPlacedLabelSide / m_scale;
            }
            m_rectActive = false;
            emit sig_leaveRectPlacementMode(false, m_rectX1, m_rectY1, m_rectX2, m_rectY2);
        } else {
            // A release without a started rectangle reports true and zeros, which tells the
            // listeners that the placement gave no rectangle.
            emit sig_leaveRectPlacementMode(true, 0, 0, 0, 0);
        }
    } else {
        setMoveMode(MoveIdle);
    }
    rebuild(true, true);
}

void GLWidget2::wheelEvent(QWheelEvent* event)
{
    if (event == nullptr) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Reads the camera anew at each call, so calling it before and after the zoom gives the two
    // scene points that lie under the same pixel.
    const auto scenePoint = [this, pos] {
        double a = 0;
        double b = 0;
        translateWinCoords(pos.x(), pos.y(), a, b);
        // translateWinCoords returns (z, y) in the side view, so the values are put back into
        // their proper axes here.
        return m_options.planeMode == PlaneSide ? QVector3D(0, static_cast<float>(b), static_cast<float>(a))
                                                : QVector3D(static_cast<float>(a), static_cast<float>(b), 0);
    };
    const QVector3D before = scenePoint();
    if (event->angleDelta().y() > 0) {
        zoomin();
    } else {
        zoomout();
    }
    // The camera is computed here, so the new scale is in place at once.
    const QVector3D after = scenePoint();
    // Shift by the rotated difference: the point that was under the cursor
    // is there again (with the default rotation transY += a.x - b.x and
    // transX -= a.y - b.y).
    QMatrix4x4 rotation;
    // The same order as in getModelViewMatrix. The translation is applied after the rotation, so a
    // scene difference must be rotated before it can be added to it, but not scaled. If the zoom
    // is already at its limit, both points agree and the shift is zero.
    rotation.rotate(static_cast<float>(m_rotX), 1, 0, 0);
    rotation.rotate(static_cast<float>(m_rotY), 0, 1, 0);
    rotation.rotate(static_cast<float>(m_rotZ), 0, 0, 1);
    const QVector3D shift = rotation.mapVector(after - before);
    m_transX += shift.x();
    m_transY += shift.y();
    event->accept();
    rebuild(true, true);
}

// --- keys ----------------------------------------------------------------------------------------

void GLWidget2::handleKeyPressEvent(QKeyEvent* event)
{
    if (event == nullptr) {
        return;
    }
    const int key = event->key();
    // While labelling is on, the keys belong to the labels and the camera does not react to them.
    // Keys that neither the label tool nor the arrows claim are ignored, so that Qt can pass them
    // to the parent.
    if (m_options.labelingEnabled) {
        const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
        if ((m_labelToolKeys && m_labelToolKeys(key)) || arrow) {
            sl_labelKeys(key);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    // A constant step on the screen. The scene moves against the arrow, as if the camera went in
    // the arrow's direction.
    const double step = 0.05 / m_scale;
    switch (key) {
    case Qt::Key_Left:
        m_transX += step;
        break;
    case Qt::Key_Up:
        m_transY -= step;
        break;
    case Qt::Key_Right:
        m_transX -= step;
        break;
    case Qt::Key_Down:
        m_transY += step;
        break;
    case Qt::Key_X:
        setPlaneMode(PlaneTop);
        break;
    case Qt::Key_Z:
        setPlaneMode(PlaneSide);
        break;
    case Qt::Key_U:
        setPlaneMode(PlaneBottom);
        break;
    default:
        // Unknown keys return before the rebuild, as nothing has changed.
        event->ignore();
        return;
    }
    rebuild(true, false);
    event->accept();
}

void GLWidget2::handleKeyReleaseEvent(QKeyEvent* /*event*/) {}

// --- labelled objects ----------------------------------------------------------------------------

void GLWidget2::setMoveMode(MoveMode mode)
{
    // Modes without a case of their own get the plain arrow, so leaving a mode also takes back its
    // cursor.
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (mode) {
    case MoveObject:
        shape = Qt::OpenHandCursor;
        break;
    case ResizeObjectHeight:
        shape = Qt::SizeVerCursor;
        break;
    case ResizeObjectWidth:
        shape = Qt::SizeHorCursor;
        break;
    case ResizeObjectCorner:
        shape = Qt::SizeBDiagCursor;
        break;
    case RotateObject:
        shape = Qt::UpArrowCursor;
        break;
    case PlaceRect:
        shape = Qt::CrossCursor;
        break;
    default:
        break;
    }
    setCursor(shape);
    m_moveMode = mode;
}

void GLWidget2::setLabelingEnabled(bool on)
{
    if (on == m_options.labelingEnabled) {
        return;
    }
    // Ends an edit that is under way when the switch changes. The range test relies on the enum
    // listing the label-editing modes together, from MoveObject to RotateObject.
    if (m_moveMode >= MoveObject && m_moveMode <= RotateObject) {
        setMoveMode(MoveIdle);
    }
    m_options.labelingEnabled = on;
}

void GLWidget2::enterObjectPlacementMode(int id)
{
    // Kept until the right click in handleMousePressEvent creates the label with this id.
    m_placementId = id;
    setMoveMode(PlaceObject);
}

void GLWidget2::leaveObjectPlacementMode()
{
    // Tested first, so a late call does not break off another mode that has begun in the meantime.
    if (m_moveMode == PlaceObject) {
        setMoveMode(MoveIdle);
    }
}

void GLWidget2::enterRectPlacementMode()
{
    setMoveMode(PlaceRect);
}

void GLWidget2::leaveRectPlacementMode()
{
    if (m_moveMode == PlaceRect) {
        setMoveMode(MoveIdle);
    }
}

// Makes a label the current one, or none with null. The pointer refers to an object of the label
// map and is not owned. With force, an unchanged label is drawn and announced again.
void GLWidget2::setCurrentLabeledObject(vard::research::LabeledObject* object, bool force)
{
    if (!force && object == m_currentLabeledObject) {
        return;
    }
    // Worked out before the assignment below, which would make every label look unchanged.
    const bool announce = (object != nullptr && object != m_currentLabeledObject) || force;
    m_currentLabeledObject = object;
    // Without an initialised context there are no lists to fill.
    if (m_glInitialized) {
        makeCurrent();
        regenerateLabelLists(getCurrentFrame());
        doneCurrent();
    }
    update();
    if (announce && object != nullptr) {
        // A move by zero: it passes the label to the listeners without changing its place.
        emit sig_labeledObjectMoved(object->tracking_id, 0, 0);
    }
}

void GLWidget2::labeledObjectUpdated(int id)
{
    // Id 0 and ids unknown to the map cause no rebuild.
    if (id != 0 && m_labeledObjectMap != nullptr && m_labeledObjectMap->findObject(static_cast<unsigned>(id)) != nullptr) {
        rebuild(false, true);
    }
}

void GLWidget2::labeledObjectSelected(int id, bool replace)
{
    if (replace) {
        m_selectedLabeledObjectIds.clear();
    }
    // The newest selection goes to the front, and an id already present is neither repeated nor
    // moved.
    if (id != 0 && !m_selectedLabeledObjectIds.contains(id)) {
        m_selectedLabeledObjectIds.prepend(id);
    }
    if (m_labeledObjectMap == nullptr) {
        return;
    }
    // Read before the pointer is replaced, since the rebuild below depends on whether the id has
    // changed. Having no label counts as id 0.
    const int previous = m_currentLabeledObject != nullptr ? m_currentLabeledObject->tracking_id : 0;
    // Looked up again by id; an id missing from the map leaves no current label.
    m_currentLabeledObject = id != 0 ? m_labeledObjectMap->findObject(static_cast<unsigned>(id)) : nullptr;
    if (id != previous) {
        rebuild(false, true);
    }
}

void GLWidget2::calculateDistanceFromCenterOfLabeledObject(const vard::research::LabeledObject* o, double x,
                                                           double y, double& lx, double& ly) const
{
    if (vard::research::fuzzyCompare(o->rotation, 0.0f)) {
        lx = x - o->x;
        ly = y - o->y;
        return;
    }
    const double c = std::cos(o->rotation);
    const double s = std::sin(o->rotation);
    // Turns the difference back by the label's rotation. For a label at the origin rotated by a
    // quarter turn, the point (0, 2) gives lx = 2 and ly = 0: it lies along the label's own x
    // axis.
    lx = c * (x - o->x) + s * (y - o->y);
    ly = -s * (x - o->x) + c * (y - o->y);
}

void GLWidget2::moveLabeledObjectAlongXBy(vard::research::LabeledObject* o, double d)
{
    if (vard::research::fuzzyCompare(o->rotation, 0.0f)) {
        o->x = static_cast<float>(o->x + d);
        return;
    }
    // The direction of the label's x axis is (cos, sin) of its rotation. At a quarter turn, d =
    // 0.5 raises y by 0.5 and leaves x.
    o->x = static_cast<float>(o->x + d * std::cos(o->rotation));
    o->y = static_cast<float>(o->y + d * std::sin(o->rotation));
}

void GLWidget2::determineCursorType(QMouseEvent* event)
{
    // During a drag the cursor belongs to the mode and is set by setMoveMode.
    if (m_moveMode != MoveIdle || event == nullptr) {
        return;
    }
    double x = 0;
    double y = 0;
    const QPoint pos = event->position().toPoint();
    translateWinCoords(pos.x(), pos.y(), x, y);
    double lx = 0;
    double ly = 0;
    const vard::research::LabeledObject* o =
        m_labeledObjectMap != nullptr ? m_labeledObjectMap->findObjectAt(x, y, lx, ly, false) : nullptr;
    if (o == nullptr || (event->modifiers() & Qt::ControlModifier) != 0) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    // Margin and tests must stay equal to those in handleMousePressEvent, so that the cursor
    // announces what a right press there would do.
    const double margin = 0.025 / m_scale;
    const bool nearX = margin > o->height / 2.0 - std::fabs(lx);
    const bool nearY = margin > o->width / 2.0 - std::fabs(ly);
    setCursor(nearX && nearY ? Qt::SizeBDiagCursor
                             : nearX ? Qt::SizeVerCursor : nearY ? Qt::SizeHorCursor : Qt::OpenHandCursor);
}

// --- label keys ----------------------------------------------------------------------------------

void GLWidget2::createLabelKeys()
{
    const struct {
        const char* key;
        void (GLWidget2::*slot)();
    } keys[] = {{"D", &GLWidget2::sl_labelKey_WidthIncr},  {"A", &GLWidget2::sl_labelKey_WidthDecr},
                {"W", &GLWidget2::sl_labelKey_HeightIncr}, {"S", &GLWidget2::sl_labelKey_HeightDecr},
                {"Q", &GLWidget2::sl_labelKey_RotIncr},    {"E", &GLWidget2::sl_labelKey_RotDecr}};
    for (const auto& k : keys) {
        // The scene is the parent, so Qt deletes the shortcuts with it.
        auto* shortcut = new QShortcut(QKeySequence(QLatin1String(k.key)), this);
        // The keys work while the scene's window is active, even if another widget in it has the
        // focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, k.slot);
        m_labelKeys.append(shortcut);
    }
    // The shortcuts must be in m_labelKeys by now, because activateLabelKeys enables what it finds
    // there. The first scene becomes active at once.
    sceneRegistry().append(this);
    if (sceneWithLabelKeys() == nullptr) {
        activateLabelKeys();
    } else {
        // Two scenes with the same window shortcuts would make each key
        // ambiguous: only one scene's keys are enabled at a time.
        for (QShortcut* shortcut : m_labelKeys) {
            shortcut->setEnabled(false);
        }
    }
}

void GLWidget2::activateLabelKeys()
{
    GLWidget2*& active = sceneWithLabelKeys();
    if (active == this) {
        return;
    }
    if (active != nullptr) {
        // The previous scene's keys are disabled before this one's are enabled, so the two sets do
        // not overlap.
        for (QShortcut* shortcut : active->m_labelKeys) {
            shortcut->setEnabled(false);
        }
    }
    active = this;
    for (QShortcut* shortcut : m_labelKeys) {
        shortcut->setEnabled(true);
    }
}

bool GLWidget2::hasActiveLabelKeys() const
{
    return sceneWithLabelKeys() == this;
}

void GLWidget2::releaseLabelKeys()
{
    // Removed first, so the search for a successor below cannot return this scene. The registry
    // holds plain pointers, so this has to run before the scene is destroyed.
    sceneRegistry().removeAll(this);
    GLWidget2*& active = sceneWithLabelKeys();
    if (active == this) {
        // Cleared before the successor takes over; otherwise activateLabelKeys would still reach
        // into this scene's shortcuts.
        active = nullptr;
        if (!sceneRegistry().isEmpty()) {
            // The most recently created of the remaining scenes takes over.
            sceneRegistry().last()->activateLabelKeys();
        }
    }
}

bool GLWidget2::labelKeysAct() const
{
    return m_options.labelingEnabled && m_currentLabeledObject != nullptr;
}

// Shared end of every direct change to the current label, by key or by mouse. A current label must
// exist: the callers test this through labelKeysAct or their own null check.
void GLWidget2::labelKeyChanged()
{
    if (m_glInitialized) {
        makeCurrent();
        regenerateLabelLists(getCurrentFrame());
        doneCurrent();
    }
    update();
    // Sent last, when the label holds its new values and its lists are rebuilt.
    emit sig_labeledObjectUpdated(m_currentLabeledObject->tracking_id);
}

void GLWidget2::sl_labelKey_WidthIncr()
{
    if (!labelKeysAct()) {
        return;
    }
    // The step is divided by the scale, so a key press looks equally large at every zoom. At scale
    // 0.2 it is 0.1 scene units.
    m_currentLabeledObject->width = static_cast<float>(m_currentLabeledObject->width + 0.02 / m_scale);
    labelKeyChanged();
}

void GLWidget2::sl_labelKey_WidthDecr()
{
    const double step = 0.02 / m_scale;
    // Refuses a step that would bring the width to zero or below. With a step of 0.1, a width of
    // 0.15 shrinks to 0.05 and then stays.
    if (!labelKeysAct() || !(m_currentLabeledObject->width > step)) {
        return;
    }
    m_currentLabeledObject->width = static_cast<float>(m_currentLabeledObject->width - step);
    labelKeyChanged();
}

void GLWidget2::sl_labelKey_HeightIncr()
{
    if (!labelKeysAct()) {
        return;
    }
    m_currentLabeledObject->height = static_cast<float>(m_currentLabeledObject->height + 0.02 / m_scale);
    labelKeyChanged();
}

void GLWidget2::sl_labelKey_HeightDecr()
{
    const double step = 0.02 / m_scale;
    // The same lower limit as for the width.
    if (!labelKeysAct() || !(m_currentLabeledObject->height > step)) {
        return;
    }
    m_currentLabeledObject->height = static_cast<float>(m_currentLabeledObject->height - step);
    labelKeyChanged();
}

void GLWidget2::sl_labelKey_RotIncr()
{
    if (!labelKeysAct()) {
        return;
    }
    // Steps of 0.06 radians, about 3.4 degrees. Wrapping keeps the value near zero: 3.10 + 0.06 =
    // 3.16 becomes about -3.12.
    m_currentLabeledObject->rotation = static_cast<float>(sceneWrapAngle(m_currentLabeledObject->rotation + 0.06));
    labelKeyChanged();
}

void GLWidget2::sl_labelKey_RotDecr()
{
    if (!labelKeysAct()) {
        return;
    }
    m_currentLabeledObject->rotation = static_cast<float>(sceneWrapAngle(m_currentLabeledObject->rotation - 0.06));
    labelKeyChanged();
}

void GLWidget2::sl_labelKeys(int key)
{
    if (!m_options.labelingEnabled) {
        return;
    }
    // The label tool comes first: a key it claims is passed on and does not move the label, even
    // if it is an arrow.
    if (m_labelToolKeys && m_labelToolKeys(key)) {
        emit sig_labelWidget_keyPressed(key);
        return;
    }
    if (m_currentLabeledObject == nullptr) {
        return;
    }
    const double step = 0.02 / m_scale;
    double dx = 0;
    double dy = 0;
    switch (key) {
    case Qt::Key_Up:
        // Up adds to x and Left to y because the top view shows scene x upwards and scene y to the
        // left. The steps follow the scene's axes, not those of a rotated label.
        dx = step;
        break;
    case Qt::Key_Down:
        dx = -step;
        break;
    case Qt::Key_Left:
        dy = step;
        break;
    case Qt::Key_Right:
        dy = -step;
        break;
    default:
        break;
    }
    // As with a mouse drag, the move is only requested through the signal.
    emit sig_labeledObjectMoved(m_currentLabeledObject->tracking_id, dx, dy);
    rebuild(false, true);
}

void GLWidget2::sl_setSelectedModel(vard::research::GL3DModel* model)
{
    // The model is not owned, so it must stay alive while selected. With null no own vehicle is
    // drawn; loadModels then falls back to the widget's own model.
    m_selectedModel = model;
    update();
}

// --- placement rectangle -------------------------------------------------------------------------

void GLWidget2::generateRectGlList()
{
    if (m_listBase == 0) {
        return;
    }
    // The list is compiled even when no rectangle is active: an empty list replaces the old one,
    // so an earlier rectangle no longer appears.
    glNewList(m_listBase + ListPlacementRect, GL_COMPILE);
    if (m_moveMode == PlaceRect && m_rectActive) {
        // Recorded in the list and thus carried out when it is called. With lighting on, the line
        // would not appear in its plain colour.
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glColor3ub(202, 3, 3);
        glLineWidth(4.0f);
        glBegin(GL_LINE_LOOP);
        // The corners go round the rectangle and GL_LINE_LOOP closes it. Any two opposite corners
        // will do, so the drag may go in any direction.
        glVertex3d(m_rectX1, m_rectY1, 0);
        glVertex3d(m_rectX2, m_rectY1, 0);
        glVertex3d(m_rectX2, m_rectY2, 0);
        glVertex3d(m_rectX1, m_rectY2, 0);
        glEnd();
        // The width is GL state that outlasts the list, so it is set back for the lines drawn
        // afterwards.
        glLineWidth(1.0f);
    }
    glEndList();
}

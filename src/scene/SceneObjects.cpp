// The tracked objects, segments and labelled objects of the 3D scene, and
// the drawing primitives they share with the debug shapes.
#include "common/ColorMapper.hpp"
#include "common/LabeledObjectMap.hpp"
#include "scene/GLWidget2.hpp"

#include "research/data/LabeledObject.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/ObjectList.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/data/Segment.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// Turns tracked objects, segments and labelled objects into OpenGL display lists at fixed offsets
// from m_listBase. The generate methods open their list first and close it even with nothing to
// draw, so stale content is replaced by an empty list. Geometry goes into the lists, while
// captions are appended to m_localTexts or m_labelTexts at build time and drawn by another pass.
// The shape primitives switch lighting and colour material off and leave them off, so a plain
// glColor shows unchanged. regenerateLabelLists ties the label part together: it clears the label
// texts, then rebuilds the unselected and the selected list.
void sceneObjectColor(const QColor& c)
{
    glColor4f(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

// An alias of 0 counts as no alias: alias 7 with tracking id 152 shows 7, alias 0 shows 152. The
// selection tests of the label lists use this same number, so m_selectedLabeledObjectIds has to
// hold displayed ids, not tracking ids.
int sceneDisplayedId(const vard::research::LabeledObject& object)
{
    return object.alias != 0 ? object.alias : object.tracking_id;
}

// The leading space keeps the caption clear of the point it is anchored to.
QString sceneLabelText(const vard::research::LabeledObject& object)
{
    return QStringLiteral(" id %1").arg(sceneDisplayedId(object)) +
           QStringLiteral(" (%1)").arg(QString::fromStdString(
               vard::research::LabeledObject::classificationToString(object.classification)));
}

} // namespace

// --- primitives ----------------------------------------------------------------------------------

void GLWidget2::drawWireBox(double x, double y, double angle, double length, double width, double height,
                            bool direction)
{
    // The box is built around the local origin and then placed: centre at (x, y), turned by angle
    // in degrees about z, reaching from z = 0 to height. The matrix is restored at the end, the
    // two disabled flags are not.
    glPushMatrix();
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glTranslated(x, y, 0);
    glRotated(angle, 0, 0, 1);
    const double hl = length / 2;
    const double hw = width / 2;
    const auto loop = [hl, hw](double z) {
        glBegin(GL_LINE_LOOP);
        glVertex3d(-hl, hw, z);
        glVertex3d(hl, hw, z);
        glVertex3d(hl, -hw, z);
        glVertex3d(-hl, -hw, z);
        glEnd();
    };
    loop(0);
    if (direction) {
        // The arrow starts at the middle of the front edge and its base lies half a width behind.
        // Length 4 and width 2 give hl = 2, hw = 1 and a base at x = 1. For a box wider than long
        // the difference is negative, and the clamp keeps the base at the centre.
        const double tip = std::max(hl - hw, 0.0);
        glBegin(GL_LINE_LOOP);
        glVertex3d(hl, 0, 0);
        glVertex3d(tip, hw, 0);
        glVertex3d(tip, -hw, 0);
        glVertex3d(hl, 0, 0);
        glEnd();
    }
    // With height 0 this outline falls onto the first one and the uprights shrink to points, which
    // is how flat boxes are drawn.
    loop(height);
    glBegin(GL_LINES);
    for (const auto& [cx, cy] : {std::pair{-hl, hw}, std::pair{hl, hw}, std::pair{hl, -hw}, std::pair{-hl, -hw}}) {
        glVertex3d(cx, cy, 0);
        glVertex3d(cx, cy, height);
    }
    glEnd();
    glPopMatrix();
}

void GLWidget2::drawPrism(double x, double y, double angle, const vard::research::Polygon2D& polygon, double height,
                          unsigned int mode)
{
    // The same polygon is sent up to three times with the caller's mode: base, top and sides. Its
    // points are local, since the position and the angle in degrees are applied through the
    // matrix.
    glPushMatrix();
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glTranslated(x, y, 0);
    glRotated(angle, 0, 0, 1);
    glBegin(mode);
    for (const auto& p : polygon) {
        glVertex3d(p.getX(), p.getY(), 0);
    }
    glEnd();
    // A height of at most 0.01 in magnitude leaves just the base outline; negative heights beyond
    // that extend downwards.
    if (std::fabs(height) > 0.01) {
        glBegin(mode);
        for (const auto& p : polygon) {
            glVertex3d(p.getX(), p.getY(), height);
        }
        glEnd();
        // Base and top points alternate, so a line mode runs up each side and then diagonally down
        // to the next base point.
        glBegin(mode);
        for (const auto& p : polygon) {
            glVertex3d(p.getX(), p.getY(), 0);
            glVertex3d(p.getX(), p.getY(), height);
        }
        glEnd();
    }
    glPopMatrix();
}

void GLWidget2::plotCylinder(double x, double y, double angle, double rx, double ry, double height)
{
    // The ellipse is centred on the origin because drawPrism applies the position and the angle;
    // passing x and y here as well would shift it twice.
    const vard::research::Polygon2D ellipse = vard::research::Polygon2D::fromEllipse(
        vard::research::Point2D(0, 0), static_cast<float>(rx), static_cast<float>(ry), 0.0f, 32);
    drawPrism(x, y, angle, ellipse, height, GL_LINE_LOOP);
}

void GLWidget2::plotLabeledObject(const vard::research::LabeledObject* object, bool /*unused*/, const QColor& fill,
                                  const QColor& nose)
{
    if (object == nullptr) {
        return;
    }
    glPushMatrix();
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    // One unit below z = 0, where the tracked objects have their base, so the filled label does
    // not lie in the same plane as their lines.
    glTranslated(object->x, object->y, -1);
    glRotated(vard::research::radToDeg(object->rotation), 0, 0, 1);
    // In a label, height is the extent along the heading and width the extent across it.
    const double hx = object->height / 2.0;
    const double hy = object->width / 2.0;
    // Same arrow rule as in drawWireBox. Height 4 and width 2 give hx = 2, hy = 1 and tip = 1: the
    // quad covers x from -2 to 1, the triangles the rest up to 2.
    const double tip = std::max(hx - hy, 0.0);
    sceneObjectColor(fill);
    glBegin(GL_QUADS);
    glVertex3d(-hx, hy, 0);
    glVertex3d(tip, hy, 0);
    glVertex3d(tip, -hy, 0);
    glVertex3d(-hx, -hy, 0);
    glEnd();
    // These two corners fill the space beside the nose. Quad, corners and nose meet without
    // overlapping, which matters because translucent colours would blend twice where they overlap.
    glBegin(GL_TRIANGLES);
    glVertex3d(tip, hy, 0);
    glVertex3d(hx, hy, 0);
    glVertex3d(hx, 0, 0);
    glVertex3d(tip, -hy, 0);
    glVertex3d(hx, -hy, 0);
    glVertex3d(hx, 0, 0);
    glEnd();
    sceneObjectColor(nose);
    glBegin(GL_TRIANGLES);
    glVertex3d(hx, 0, 0);
    glVertex3d(tip, hy, 0);
    glVertex3d(tip, -hy, 0);
    glEnd();
    glPopMatrix();
}

// --- objects -------------------------------------------------------------------------------------

void GLWidget2::generateObjectGlList(const vard::research::ObjectList* list)
{
    using vard::research::Object;
    glNewList(m_listBase + ListObjects, GL_COMPILE);
    if (list != nullptr && m_colorMapper != nullptr) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        const bool metric = m_options.metricUnits;
        // 3.6 converts metres per second to kilometres per hour, so 10 becomes 36.0. The other
        // branch scales to an hour and divides by m_mileFactor.
        const double speedFactor = metric ? 3.6 : 3600.0 / m_mileFactor;
        const Options& o = m_options;
        const bool annotate = o.annotationsId || o.annotationsVabs || o.annotationsVx || o.annotationsVy ||
                              o.annotationsAge || o.annotationsClassification || o.annotationsClassificationQuality;
        for (const Object& object : *list) {
            if (!m_colorMapper->isPassingObjectFilter(object.getClassification())) {
                continue;
            }
            // Set anew for each object that passes the filter, so the thick line of the
            // highlighted one does not carry over to the next.
            glLineWidth(object.getObjectId() == m_highlightedObject ? 3.0f : 1.0f);
            // An object whose age equals the minimum is still drawn.
            if (object.getObjectAge() < o.minObjectAge) {
                continue;
            }
            const QColor colour = m_colorMapper->getObjectIdColor(object.getObjectId(), object.getClassification());
            sceneObjectColor(colour);
            const vard::research::Point2D& c = object.getCenterPoint();
            if (o.objectVelVectors == VelVectorsAbsolute || o.objectVelVectors == VelVectorsRelative) {
                const vard::research::Point2D& v = o.objectVelVectors == VelVectorsAbsolute
                                                       ? object.getAbsoluteVelocity()
                                                       : object.getRelativeVelocity();
                glBegin(GL_LINES);
                glVertex3d(c.getX(), c.getY(), 0);
                // The line covers half the velocity: (10, -2) ends 5 further in x and 1 lower in y
                // than the centre.
                glVertex3d(c.getX() + 0.5 * v.getX(), c.getY() + 0.5 * v.getY(), 0);
                glEnd();
            }
            if (o.objectBoundingBox) {
                // The angle is 0 because this box is aligned to the axes; the object box below is
                // turned by the course angle instead.
                drawWireBox(object.getBoundingBoxCenter().getX(), object.getBoundingBoxCenter().getY(), 0,
                            object.getBoundingBox().getX(), object.getBoundingBox().getY(), object.getObjectHeight(),
                            false);
            }
            if (o.objectBox) {
                drawWireBox(c.getX(), c.getY(), vard::research::radToDeg(object.getCourseAngle()),
                            object.getObjectBox().getX(), object.getObjectBox().getY(), object.getObjectHeight(),
                            o.objectBoxDirection);
            }
            if (o.objectContours && !object.getContourPoints().empty()) {
                // Contour points are passed without shift or turn, so they must already be scene
                // coordinates. A line strip leaves the contour open between its last and first
                // point.
                drawPrism(0, 0, 0, object.getContourPoints(), object.getObjectHeight(), GL_LINE_STRIP);
            }
            if (annotate) {
                // Captions use the absolute velocity even when the relative vector is drawn. A
                // velocity of (3, 4) has magnitude 5 and reads " va 18.0" in metric units.
                const vard::research::Point2D& v = object.getAbsoluteVelocity();
                const double vabs = std::hypot(static_cast<double>(v.getX()), static_cast<double>(v.getY()));
                QString text;
                if (o.annotationsId) {
                    text += QStringLiteral(" id %1").arg(object.getObjectId());
                }
                if (o.annotationsVabs) {
                    text += QStringLiteral(" va %1").arg(vabs * speedFactor, 0, 'f', 1);
                }
                if (o.annotationsVx) {
                    text += QStringLiteral(" vx %1").arg(v.getX() * speedFactor, 0, 'f', 1);
                }
                if (o.annotationsVy) {
                    text += QStringLiteral(" vy %1").arg(v.getY() * speedFactor, 0, 'f', 1);
                }
                if (o.annotationsAge) {
                    text += QStringLiteral(" age %1").arg(object.getObjectAge());
                }
                if (o.annotationsClassification) {
                    text += QStringLiteral(" %1").arg(
                        QLatin1String(Object::objectClassificationToShortString(object.getClassification())));
                    // Nested on purpose of layout: the quality appears in brackets behind the
                    // class and has no text of its own.
                    if (o.annotationsClassificationQuality) {
                        text += QStringLiteral(" (%1)").arg(static_cast<double>(object.getClassificationQuality()), 0,
                                                            'f', 2);
                    }
                }
                // This is not a GL call, so it runs once while the list is compiled and is not
                // repeated when the list is replayed.
                addTextLocal(static_cast<double>(c.getX()), static_cast<double>(c.getY()), 0.0, text, colour);
            }
        }
        // State set inside a list stays in force after the list is called, so blending and line
        // width are put back here.
        glDisable(GL_BLEND);
        glLineWidth(1.0f);
    }
    glEndList();
}

// --- segments ------------------------------------------------------------------------------------

void GLWidget2::generateSegmentsGlList(const vard::research::SegmentList* list)
{
    glNewList(m_listBase + ListSegments, GL_COMPILE);
    if (list != nullptr && m_options.segmentBoxes && m_colorMapper != nullptr) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (const vard::research::Segment& segment : *list) {
            sceneObjectColor(m_colorMapper->getSegmentIdColor(segment.getSegmentId()));
            glPointSize(2.0f);
            const vard::research::Point2D& g = segment.getCenterOfGravity();
            glBegin(GL_POINTS);
            glVertex3d(g.getX(), g.getY(), 0);
            glEnd();
            // Without a scan or points there is nothing to take a box from, and the segment keeps
            // just its centre point.
            if (segment.getScan() != nullptr && segment.getNumPoints() > 0) {
                // Catching inside the loop lets the remaining segments be drawn and the list reach
                // glEndList.
                try {
                    const vard::research::Box2D box = segment.getBoundingBox();
                    drawWireBox(box.getCenter().getX(), box.getCenter().getY(), 0, box.getSize().getX(),
                                box.getSize().getY(), 0, true);
                } catch (const std::exception&) {
                    // A segment whose indexes do not fit its scan has no box.
                }
            }
        }
        glDisable(GL_BLEND);
        glLineWidth(1.0f);
    }
    glEndList();
}

// --- labelled objects ----------------------------------------------------------------------------

void GLWidget2::plotLabel(const vard::research::LabeledObject& object, bool selected)
{
    QColor fill = selected ? QColor(Qt::red) : QColor(Qt::green);
    fill.setAlpha(70);
    QColor nose = m_options.backgroundColor;
    nose.setAlpha(70);
    plotLabeledObject(&object, false, fill, nose);
    // The text is appended, so m_labelTexts must be cleared before a full rebuild. A selected
    // label in MoveObject mode adds none, so repeated rebuilds of the selected list then do not
    // pile up captions.
    if (!selected || m_moveMode != MoveObject) {
        m_labelTexts.append(Text(static_cast<double>(object.x), static_cast<double>(object.y), 0.0,
                                 sceneLabelText(object), m_options.gridColor));
    }
}

void GLWidget2::generateLabeledObjectGlList(LabeledObjectMap* map)
{
    glNewList(m_listBase + ListLabeledObjects, GL_COMPILE);
    if (map != nullptr && m_options.labeledObjects) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (const auto& [id, object] : *map) {
            // Selected labels are left to generateCurrentLabeledObjectGlList, which applies the
            // opposite test; a change to one condition needs the same change in the other.
            if (!m_selectedLabeledObjectIds.contains(sceneDisplayedId(object))) {
                plotLabel(object, false);
            }
        }
        glDisable(GL_BLEND);
    }
    glEndList();
}

void GLWidget2::generateLabeledObjectGlList(const vard::research::LabeledObjectList* list)
{
    // Uses the same list number as the map overload, so whichever ran last decides what is shown.
    // Here all labels are drawn as unselected.
    glNewList(m_listBase + ListLabeledObjects, GL_COMPILE);
    if (list != nullptr && m_options.labeledObjects) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (const vard::research::LabeledObject& object : *list) {
            plotLabel(object, false);
        }
        glDisable(GL_BLEND);
    }
    glEndList();
}

void GLWidget2::generateCurrentLabeledObjectGlList()
{
    // The selection has its own list, so it can be compiled again without rebuilding the other
    // labels.
    glNewList(m_listBase + ListSelectedLabeledObjects, GL_COMPILE);
    if (m_labeledObjectMap != nullptr && m_options.labeledObjects) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (const auto& [id, object] : *m_labeledObjectMap) {
            if (m_selectedLabeledObjectIds.contains(sceneDisplayedId(object))) {
                plotLabel(object, true);
            }
        }
        glDisable(GL_BLEND);
    }
    glEndList();
}

void GLWidget2::regenerateLabelLists(const FramePtr& frame)
{
    // Has to come before both generators, since each of them appends its captions through
    // plotLabel.
    m_labelTexts.clear();
    // A label map takes precedence over the labels of the frame. With neither map nor frame, the
    // null pointer yields an empty list.
    if (m_labeledObjectMap != nullptr) {
        generateLabeledObjectGlList(m_labeledObjectMap);
    } else {
        generateLabeledObjectGlList(frame ? frame->getLabeledObjectList() : nullptr);
    }
    generateCurrentLabeledObjectGlList();
}

// The static lists of the 3D scene (axes, grid, ruler) and the frame lists
// of the vehicle outline, the trajectory, the debug shapes and the grid maps.
#include "scene/GLWidget2.hpp"

#include "research/geometry/Box2D.hpp"
#include "research/geometry/Ellipse2D.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/geometry/Polygon3D.hpp"
#include "research/runtime/Trace.hpp"
#include "research/gridmap/FreeSpaceMap.hpp"
#include "research/gridmap/GroundMap.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace {

const char* const kModuleVersion = "1.0.0";

// Places the base of the arrow inside the vehicle outline.
constexpr double kSceneGoldenRatio = 1.618033988749895;

// One row of a step table: the grid step to use for scales below the bound. Rows must be sorted by
// rising bound, because the search takes the first match.
struct SceneStep {
    double bound;
    double step;
};

// Metric steps in metres by scale; the first bound is inclusive.
constexpr SceneStep kSceneMetricSteps[] = {{0.01, 50},  {0.025, 20}, {0.04, 10}, {0.1, 5}, {0.25, 2},
                                           {0.4, 1},    {0.9, 0.5},  {2, 0.2}};
constexpr double kSceneMetricLastStep = 0.1;
// Steps in feet, chosen by the same scale; getStepSize converts them for drawing.
constexpr SceneStep kSceneImperialSteps[] = {{0.01, 150}, {0.05, 100}, {0.1, 50}, {0.5, 10}};
constexpr double kSceneImperialLastStep = 5;

// Returns the step of the first row whose bound lies above the scale, or the last step when none
// does. With the metric table, 0.01 gives 50 through the inclusive first bound, 0.025 is no longer
// below the second bound and gives 10, and 2 gives 0.1.
template <std::size_t N>
double sceneStepFor(const SceneStep (&table)[N], double last, double scale)
{
    if (scale <= table[0].bound) {
        return table[0].step;
    }
    for (std::size_t i = 1; i < N; ++i) {
        if (scale < table[i].bound) {
            return table[i].step;
        }
    }
    return last;
}

void sceneColor(const QColor& c)
{
    glColor4f(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

} // namespace

// --- step size -----------------------------------------------------------------------------------

double GLWidget2::getLocalizedStepSize() const
{
    // The step in the unit the user reads, metres or feet. Code that draws needs getStepSize
    // instead.
    return m_options.metricUnits ? sceneStepFor(kSceneMetricSteps, kSceneMetricLastStep, m_scale)
                                 : sceneStepFor(kSceneImperialSteps, kSceneImperialLastStep, m_scale);
}

double GLWidget2::getStepSize() const
{
    // For imperial units at scale 0.03 the table gives 100 feet, which m_footFactor turns into the
    // length used in the scene.
    const double step = getLocalizedStepSize();
    return m_options.metricUnits ? step : step * m_footFactor;
}

// --- static lists --------------------------------------------------------------------------------

void GLWidget2::generateAxesGlList()
{
    // A display list records the values, not the expressions. The axes depend on m_scale, so a
    // changed scale shows only after this list has been generated again.
    glNewList(m_listBase + ListAxes, GL_COMPILE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glLineWidth(1.0f);
    const double s = m_scale;
    // Lengths shrink as the scale grows, so length times scale stays constant: the arms are 25
    // long at scale 0.01 and 0.25 long at scale 1. The small z0 lifts the x and y axes off the
    // grid lines in z = 0. The scale must not be 0.
    const double z0 = 0.01 / s;
    const double l = 0.25 / s;
    glBegin(GL_LINES);
    glColor3f(1, 0, 0);
    glVertex3d(0, 0, z0);
    glVertex3d(l, 0, z0);
    glColor3f(0, 1, 0);
    glVertex3d(0, 0, z0);
    glVertex3d(0, l, z0);
    glColor3f(0, 0, 1);
    glVertex3d(0, 0, z0);
    glVertex3d(0, 0, l);
    glEnd();
    glEndList();
}

void GLWidget2::generateGridGlList()
{
    glNewList(m_listBase + ListGrid, GL_COMPILE);
    const GridMode mode = m_options.gridMode;
    const double step = getStepSize();
    // With no grid the list is still compiled, but empty, which replaces the previous grid. The
    // test for a positive step also protects the loops below, which would never end with a step of
    // 0.
    if (mode != GridNone && step > 0) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glLineWidth(1.0f);
        const auto R = static_cast<float>(m_options.drawingRange);
        if (mode == GridCartesian || mode == GridCartesianWithLabels) {
            sceneColor(m_options.gridColor);
            // In plane modes 0 and 2 the lines lie in z = 0 as (x, y); in
            // plane mode 1 in x = 0 as (z, y).
            const bool side = m_options.planeMode == PlaneSide;
            const auto vertex = [side](double a, double b) {
                if (side) {
                    glVertex3d(0, b, a);
                } else {
                    glVertex3d(a, b, 0);
                }
            };
            // The two centre lines are drawn by themselves and the loops add a pair on either
            // side, so no line is drawn twice. With R = 10 and step = 5 the lines lie at -5, 0 and
            // 5; the border at 10 is left out because e must stay below R.
            glBegin(GL_LINES);
            vertex(0, R);
            vertex(0, -R);
            for (double e = step; e < R; e += step) {
                vertex(e, R);
                vertex(e, -R);
                vertex(-e, R);
                vertex(-e, -R);
            }
            vertex(R, 0);
            vertex(-R, 0);
            for (double e = step; e < R; e += step) {
                vertex(R, e);
                vertex(-R, e);
                vertex(R, -e);
                vertex(-R, -e);
            }
            glEnd();
        } else {
            // The cross in the colour current when the list runs.
            glBegin(GL_LINES);
            glVertex3d(-0.7, 0, 0);
            glVertex3d(0.7, 0, 0);
            glVertex3d(0, -0.7, 0);
            glVertex3d(0, 0.7, 0);
            glEnd();
            const float pi = vard::research::PI;
            int circles = 0;
            // At most 101 circles are recorded, which bounds the list when the step is small
            // against the range: with step 0.5 and R = 100 the last circle has radius 50.5.
            for (double r = step; r < R && circles < 101; r += step, ++circles) {
                // The segment count follows the circumference and rises for steps below 5. Since r
                // is at least one step, the factor times r is at least 5, so even the smallest
                // circle gets about 31 segments. Step 10 and r = 10 give 62.
                const int segments = static_cast<int>(2.0 * pi * std::max(1.0, 5.0 / step) * r);
                drawArc(0, 0, r, 0, 0, 2.0 * pi, segments);
            }
        }
    }
    glEndList();
}

// Walks along the arc by turning the current point through a fixed angle, so sine and cosine are
// evaluated only once. Angles are in radians, and segments is the count for a full circle, of
// which an arc takes its share.
void GLWidget2::drawArc(double cx, double cy, double r, double z, double start, double arc, int segments)
{
    // The added 1 keeps k above zero for short arcs, so the division for theta is defined. A
    // quarter circle with 40 segments gives 10 + 1 = 11.
    const int k = static_cast<int>(segments * std::fabs(static_cast<float>(arc)) / 6.28318) + 1;
    const double theta = arc / k;
    // A move by t along the tangent followed by a pull of f towards the centre is an exact
    // rotation by theta. From (1, 0) around the origin the move reaches (1, tan theta), and
    // scaling by 1 - f = cos theta gives (cos theta, sin theta).
    const double t = std::tan(theta);
    const double f = 1.0 - std::cos(theta);
    double px = cx + r * std::cos(start);
    double py = cy + r * std::sin(start);
    sceneColor(QColor::fromCmykF(0, 0, 0, 0.44921875f));
    glLineStipple(1, 0x8888);
    glBegin(GL_LINE_STRIP);
    // Runs k + 1 times, since k segments need k + 1 points; the last point of a full circle falls
    // on the first.
    for (int i = 0; i <= k; ++i) {
        glVertex3f(static_cast<GLfloat>(px), static_cast<GLfloat>(py), static_cast<GLfloat>(z));
        // Both tangent parts are taken from the old point before px or py changes; mixing old and
        // new values would bend the path off the circle.
        const double tx = -(py - cy);
        const double ty = px - cx;
        px += t * tx;
        py += t * ty;
        px += f * (cx - px);
        py += f * (cy - py);
    }
    glEnd();
}

void GLWidget2::generateRulerGlList()
{
    glNewList(m_listBase + ListRuler, GL_COMPILE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glLineWidth(4.0f);
    sceneColor(m_options.rulerColor);
    glBegin(GL_LINES);
    glVertex3d(m_options.rulerX1, m_options.rulerY1, 0);
    glVertex3d(m_options.rulerX2, m_options.rulerY2, 0);
    glEnd();
    // Line width is GL state that outlives the list, so it is put back for whatever is drawn next.
    glLineWidth(1.0f);
    glEndList();
}

// --- vehicle and trajectory ----------------------------------------------------------------------

void GLWidget2::generateVehicleStateGlList(const vard::research::VehicleStateBasic* state)
{
    glNewList(m_listBase + ListVehicle, GL_COMPILE);
    // Without a state an empty list is compiled, which removes the vehicle drawn before.
    if (state != nullptr) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        sceneColor(m_options.gridColor);
        // The outline is in the vehicle's own frame, with x pointing forward from its origin. The
        // rear distance is taken as a positive length, hence the minus signs on b below.
        const double f = state->getOriginToVehicleFront();
        const double b = state->getOriginToVehicleRear();
        const double w = state->getVehicleWidth();
        const double L = state->getVehicleLength();
        glBegin(GL_LINE_LOOP);
        glVertex3d(f, w / 2, 0);
        glVertex3d(f, -w / 2, 0);
        glVertex3d(-b, -w / 2, 0);
        glVertex3d(-b, w / 2, 0);
        glEnd();
        // The arrow has its tip at the middle of the front and its base at length / golden ratio
        // from the rear. A length of 4.5 and a rear distance of 1 put the base at x = 1.78.
        const double g = L / kSceneGoldenRatio - b;
        glBegin(GL_LINE_LOOP);
        glVertex3d(f, 0, 0);
        glVertex3d(g, w / 2, 0);
        glVertex3d(g, -w / 2, 0);
        glEnd();
    }
    glEndList();
}

void GLWidget2::generateTrajectoryGlList(const vard::research::VehicleStateBasic* state)
{
    glNewList(m_listBase + ListTrajectory, GL_COMPILE);
    if (state != nullptr) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        sceneColor(QColor(Qt::red));
        glLineWidth(3.0f);
        glBegin(GL_LINE_STRIP);
        for (const AfterGlowData& record : m_afterGlow) {
            // Each stored state is expressed relative to the current one, so the whole path has to
            // be computed again whenever the vehicle moves.
            const vard::research::VehicleStateBasic::RelativeVehicle rel(record.vehicleState, *state);
            glVertex3d(rel.getDeltaPos().getX(), rel.getDeltaPos().getY(), 0);
        }
        // The current vehicle is the origin of this frame, so the strip ends there. It joins the
        // records in the order m_afterGlow holds them, and the last record is the one linked to
        // the vehicle.
        glVertex3d(0, 0, 0);
        glEnd();
        glLineWidth(1.0f);
    }
    glEndList();
}

// --- debug shapes --------------------------------------------------------------------------------

void GLWidget2::generateDebugElementsGlList(const std::vector<const vard::research::LogMsg*>& messages)
{
    using namespace vard::research;
    glNewList(m_listBase + ListDebug, GL_COMPILE);
    const bool on = m_options.debugElements;
    if (on) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // The loop runs even when debug drawing is off, because acceptDebugShape also registers the
    // groups it meets. Messages that are not shapes are skipped.
    for (const LogMsg* message : messages) {
        const auto* shape = dynamic_cast<const LogShape*>(message);
        if (shape == nullptr) {
            continue;
        }
        const bool draw = acceptDebugShape(*shape);
        const bool hasMsg = !shape->getMsg().empty();
        if (!on || !draw) {
            continue;
        }
        // Two colours are kept: the named one for points and label text, and a copy carrying the
        // shape's own alpha for lines and areas.
        const QColor named = QColor::fromString(QString::fromStdString(shape->getColor()));
        QColor colour = named;
        // QColor accepts alpha only from 0 to 255, so values outside are clamped: 300 becomes 255.
        colour.setAlpha(std::clamp(shape->getAlpha(), 0, 255));
        sceneColor(colour);
        // OpenGL rejects a line width of 0 or less and would keep the width of the previous shape.
        glLineWidth(std::max<GLfloat>(1.0f, shape->getWidth()));
        const bool filled = shape->isFilled();
        const double zIndex = shape->getzIndex();
        const QString text = QString::fromStdString(shape->getText());
        const auto label = [&](double x, double y, double z) {
            if (hasMsg) {
                addTextLocal(x, y, z, text, named);
            }
        };
        // The first matching type draws the shape. A shape of none of these types draws nothing
        // and leaves only its colour and line width behind.
        if (const auto* box = dynamic_cast<const LogBox2D*>(shape)) {
            const double angle = radToDeg(box->getRotation());
            const Point2D& c = box->getCenter();
            label(c.getX(), c.getY(), 0);
            if (filled) {
                // The corners are given around the box's own centre. OpenGL applies the last
                // transform first, so the box is rotated about that centre and then moved into
                // place. A size of (4, 2) gives corners at x = 2 or -2 and y = 1 or -1.
                glPushMatrix();
                glTranslated(c.getX(), c.getY(), 0);
                glRotated(angle, 0, 0, 1);
                const double hl = box->getSize().getX() / 2.0;
                const double hw = box->getSize().getY() / 2.0;
                glBegin(GL_QUADS);
                glVertex3d(-hl, hw, 0);
                glVertex3d(hl, hw, 0);
                glVertex3d(hl, -hw, 0);
                glVertex3d(-hl, -hw, 0);
                glEnd();
                glPopMatrix();
            } else {
                drawWireBox(c.getX(), c.getY(), angle, box->getSize().getX(), box->getSize().getY(), zIndex, false);
            }
        } else if (const auto* polygon = dynamic_cast<const LogPolygon2D*>(shape)) {
            const Polygon2D& points = polygon->getValue();
            // The label sits at the first corner, and front() must not be called on an empty
            // polygon.
            if (!points.empty()) {
                label(points.front().getX(), points.front().getY(), 0);
            }
            drawPrism(0, 0, 0, points, zIndex / 100.0, filled ? GL_POLYGON : GL_LINE_STRIP);
        } else if (const auto* polygon3 = dynamic_cast<const LogPolygon3D*>(shape)) {
            const Polygon3D& points = polygon3->getValue();
            if (!points.empty()) {
                label(points.front().getX(), points.front().getY(), points.front().getZ());
            }
            // An unfilled polygon is an open strip: the edge back to the start appears only if the
            // data repeats the first point. GL_POLYGON fills reliably only when the outline is
            // convex.
            glBegin(filled ? GL_POLYGON : GL_LINE_STRIP);
            for (const Point3D& p : points) {
                glVertex3d(p.getX(), p.getY(), p.getZ());
            }
            glEnd();
        } else if (const auto* point = dynamic_cast<const LogPoint2D*>(shape)) {
            label(point->getValue().getX(), point->getValue().getY(), zIndex);
            // Points ignore the line width and need their own size, which must be positive too.
            glPointSize(std::max<GLfloat>(1.0f, shape->getWidth()));
            sceneColor(named);
            glBegin(GL_POINTS);
            glVertex3d(point->getValue().getX(), point->getValue().getY(), 0);
            glEnd();
        } else if (const auto* point3 = dynamic_cast<const LogPoint3D*>(shape)) {
            const Point3D& p = point3->getValue();
            label(p.getX(), p.getY(), p.getZ());
            glPointSize(std::max<GLfloat>(1.0f, shape->getWidth()));
            sceneColor(named);
            glBegin(GL_POINTS);
            glVertex3d(p.getX(), p.getY(), p.getZ());
            glEnd();
        } else if (const auto* ellipse = dynamic_cast<const LogEllipse2D*>(shape)) {
            const double angle = radToDeg(ellipse->getRotation());
            const Point2D& c = ellipse->getCenter();
            label(c.getX(), c.getY(), 0);
            plotCylinder(c.getX(), c.getY(), angle, ellipse->getRadius().getX(), ellipse->getRadius().getY(), zIndex);
        }
    }
    if (on) {
        // Blending and line width would otherwise carry over to what is drawn after this list.
        glDisable(GL_BLEND);
    }
    glLineWidth(1.0f);
    glEndList();
}

bool GLWidget2::acceptDebugShape(const vard::research::LogMsg& shape)
{
    // A shape with an empty message is drawn only when all groups are logged, and its group is not
    // registered.
    if (shape.getMsg().empty()) {
        return m_options.logAllGroups;
    }
    const QString group = QString::fromStdString(shape.getGroup());
    // The decision is made before the group is registered, so a group first met here is drawn only
    // if it was already selected or all groups are logged.
    const bool draw = m_loggedGroups.contains(group) || m_options.logAllGroups;
    addSeenGroup(group);
    return draw;
}

// --- grid maps -----------------------------------------------------------------------------------

void GLWidget2::checkGlError(const char* where)
{
    // Reading the error also clears it in OpenGL. The first one is kept in m_glError, and later
    // ones are only traced.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        if (m_glError == GL_NO_ERROR) {
            m_glError = error;
        }
        VARD_TRACE(vard::research::TLWarning)
            << "GL error: " << reinterpret_cast<const char*>(gluErrorString(error)) << " in " << where << std::endl;
    }
}

void GLWidget2::generateGridMaps(const vard::research::gridmap::OccupancyGridMap* occupancy,
                                 const vard::research::gridmap::GroundMap* ground,
                                 const vard::research::gridmap::FreeSpaceMap* freeSpace)
{
    using vard::research::gridmap::GridMapChar;
    // A map that is switched off is treated like one that is absent, so the choices below need to
    // test only for null.
    const GridMapChar* occ = m_options.occupancyGrid ? occupancy : nullptr;
    const GridMapChar* grd = m_options.groundMap ? ground : nullptr;
    const GridMapChar* free = m_options.freeSpaceMap ? freeSpace : nullptr;

    // The base is the first present map in the order occupancy, free space, ground. With none, the
    // method returns and leaves the existing lists as they are.
    const GridMapChar* base = occ != nullptr ? occ : (free != nullptr ? free : grd);
    if (base == nullptr) {
        return;
    }
    // The overlays after the base, in the order free space, ground.
    const GridMapChar* overlays[2] = {nullptr, nullptr};
    QColor overlayColours[2];
    int n = 0;
    // The base must not also appear as an overlay. With all three maps free space takes overlay 0
    // and ground overlay 1; without the occupancy grid free space is the base and ground moves up
    // to overlay 0.
    if (free != nullptr && free != base) {
        overlays[n] = free;
        overlayColours[n++] = QColor(Qt::green);
    }
    if (grd != nullptr && grd != base) {
        overlays[n] = grd;
        overlayColours[n++] = QColor(Qt::blue);
    }
    // The layers are stacked below the plane z = 0, with the base lowest at -1, so overlays lie
    // above it and the grid and vehicle above them all.
    const double zs[2] = {-0.75, -0.5};
    for (int i = n - 1; i >= 0; --i) {
        // Overlay i uses list ListGridMap1 + i and texture 1 + i, so the list numbers must be
        // consecutive. Each call uploads its image before it returns, which lets all maps share
        // m_gridMapImage.
        generateGridMap(overlays[i], m_listBase + ListGridMap1 + i, m_textures[1 + i], zs[i], m_textureDefined[1 + i],
                        overlayColours[i], false);
    }
    generateGridMap(base, m_listBase + ListGridMap0, m_textures[0], -1.0, m_textureDefined[0], QColor(Qt::white), true);
}

void GLWidget2::generateGridMap(const vard::research::gridmap::GridMapChar* map, unsigned int list,
                                unsigned int texture, double z, bool& textureDefined, const QColor& colour,
                                bool luminance)
{
    if (map == nullptr) {
        return;
    }
    const int cells = map->getNumCellsInRow();
    // Starts at 0 so that a failed query gives a limit of 0, and every map is then refused.
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    // The test below refuses maps that are empty, not square or short of data. The sign of cells
    // is checked before it is converted, and the product is formed in size_t so that a large count
    // cannot overflow an int.
    const int limit = std::min(kMaxGridMapCells, static_cast<int>(maxTexture));
    // A map comes from a recording or a device: its size is checked before
    // anything is allocated for it.
    if (cells <= 0 || cells > limit ||
        static_cast<std::size_t>(map->getNumCellsTotal()) != static_cast<std::size_t>(cells) * cells ||
        map->getMapData().size() < static_cast<std::size_t>(cells) * cells) {
        VARD_TRACE(vard::research::TLWarning)
            << "Grid map of " << cells << " cells per row (" << map->getNumCellsTotal()
            << " in all) is not drawn: at most " << limit << " cells per row fit a texture" << std::endl;
        return;
    }
    // The texture side is rounded up to a power of two: 600 cells per row use a texture of 1024.
    const int size = freetype::next_p2(cells);
    // Rows reversed: image row i holds map row cells - 1 - i. The pixels
    // beyond the map's cells are never shown and keep what they hold.
    m_gridMapImage.resize(static_cast<std::size_t>(size) * size);
    // When the sizes agree the cells can go straight into the image. Otherwise they are first
    // copied tightly packed and then spread out, because a row of the image is longer than a row
    // of the map.
    if (cells == size) {
        map->copyToImageDataField(reinterpret_cast<char*>(m_gridMapImage.data()),
                                  static_cast<vard::research::UINT32>(m_gridMapImage.size()));
    } else {
        m_gridMapCells.resize(static_cast<std::size_t>(cells) * cells);
        map->copyToImageDataField(m_gridMapCells.data(), static_cast<vard::research::UINT32>(m_gridMapCells.size()));
        for (int row = 0; row < cells; ++row) {
            // With 3 cells in a texture of 4, row 1 is read from offset 3 and written to offset 4.
            std::copy_n(m_gridMapCells.data() + static_cast<std::ptrdiff_t>(row) * cells, cells,
                        m_gridMapImage.data() + static_cast<std::ptrdiff_t>(row) * size);
        }
    }

    // The texture is filled now, outside the list: a list that defined it
    // and was replaced before it ran would leave it undefined, and every list
    // would keep a copy of the image.
    glBindTexture(GL_TEXTURE_2D, texture);
    // One byte per pixel means that rows of a texture 1 or 2 wide are not multiples of 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const bool mipmaps = size >= maxTexture;
    if (!mipmaps) {
        // The base shows its cell values as brightness. An overlay uses them as opacity, so its
        // colour from the list shows strongly where the value is high and the base stays visible
        // where it is low.
        const GLenum format = luminance ? GL_LUMINANCE : GL_ALPHA;
        // glTexSubImage2D only overwrites storage that already exists, so the first upload has to
        // define the texture with glTexImage2D.
        if (textureDefined) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, format, GL_UNSIGNED_BYTE, m_gridMapImage.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), size, size, 0, format, GL_UNSIGNED_BYTE,
                         m_gridMapImage.data());
            textureDefined = true;
        }
        checkGlError("GLWidget2::generateGridMap - glTexImage2D");
    } else {
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_LUMINANCE, size, size, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                          m_gridMapImage.data());
        // Clearing the flag makes the next upload without mipmaps define the texture anew, with
        // its own format.
        textureDefined = false;
        checkGlError("GLWidget2::generateGridMap - gluBuild2DMipmaps");
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);

    glNewList(list, GL_COMPILE);
    glEnable(GL_TEXTURE_2D);
    sceneColor(colour);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only alpha textures need blending. The mipmap path uploads luminance for overlays as well,
    // so it is left out here.
    if (!mipmaps && !luminance) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glPushMatrix();
    // Turning by minus the heading brings the map into the vehicle's frame. The heading is in
    // radians and OpenGL expects degrees.
    glRotated(-vard::research::radToDeg(map->getVehPsi()), 0, 0, 1);
    const double cell = map->getCellSize();
    // This shift acts before the rotation and puts the vehicle at the origin, so the map turns
    // about the vehicle. The 0.5 refers to the middle of its cell: cell 200 with a size of 0.1 and
    // no offset inside the cell gives -20.05.
    glTranslated(-(map->getVehOriginX() + 0.5) * cell - map->getPositionInsideCell().getX(),
                 -(map->getVehOriginY() + 0.5) * cell - map->getPositionInsideCell().getY(), z);
    // The share of the texture that holds cells, which keeps the padding out of view: 600 of 1024
    // gives 0.586.
    const auto c = static_cast<GLfloat>(static_cast<double>(cells) / size);
    // The map is square, so the one length from back to front serves for both sides.
    const GLfloat d = map->getViewFront() + map->getViewBack();
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, c);
    glVertex3f(0, d, 0);
    glTexCoord2f(c, c);
    glVertex3f(d, d, 0);
    glTexCoord2f(c, 0);
    glVertex3f(d, 0, 0);
    glEnd();
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glEndList();
}

// --- grid-map switches ---------------------------------------------------------------------------

void GLWidget2::showOccupancyGrid(bool on)
{
    // Switching the occupancy grid off makes another map the base, so the overlays change slots.
    // With both other maps on, slots 1 and 2 were in use; with one of them, only slot 1. The lists
    // go because they would still show the old arrangement.
    if (m_options.occupancyGrid && !on) {
        if (m_options.groundMap && m_options.freeSpaceMap) {
            deleteList(ListGridMap1);
            deleteList(ListGridMap2);
            // Base and overlay textures have different formats, so a slot that changes its role
            // must be defined again instead of overwritten.
            m_textureDefined[1] = m_textureDefined[2] = false;
        } else if (m_options.groundMap || m_options.freeSpaceMap) {
            deleteList(ListGridMap1);
            m_textureDefined[1] = false;
        }
    }
    // Slot 0 is cleared in both directions, because switching the occupancy grid on also takes the
    // base away from another map.
    deleteList(ListGridMap0);
    m_textureDefined[0] = false;
    // Set last, since the tests above need the previous state.
    m_options.occupancyGrid = on;
}

void GLWidget2::showFreeSpaceMap(bool on)
{
    if (m_options.freeSpaceMap && !on) {
        // Without the occupancy grid free space was the base, and ground, if shown, now moves from
        // slot 1 to slot 0.
        if (!m_options.occupancyGrid) {
            deleteList(ListGridMap0);
            m_textureDefined[0] = false;
        }
        deleteList(ListGridMap1);
        m_textureDefined[1] = false;
        // Ground sits in slot 2 only while all three maps are shown; it then moves to slot 1, so
        // its old list must not remain.
        if (m_options.groundMap) {
            deleteList(ListGridMap2);
            m_textureDefined[2] = false;
        }
    }
    m_options.freeSpaceMap = on;
}

void GLWidget2::showGroundMap(bool on)
{
    if (m_options.groundMap && !on) {
        // Slot 0 holds ground or free space here, depending on whether free space is on; either
        // way it is built again.
        if (!m_options.occupancyGrid) {
            deleteList(ListGridMap0);
            m_textureDefined[0] = false;
        }
        deleteList(ListGridMap1);
        m_textureDefined[1] = false;
        // With the occupancy grid on as well, ground was in slot 2 and free space in slot 1.
        if (m_options.freeSpaceMap) {
            deleteList(ListGridMap2);
            m_textureDefined[2] = false;
        }
    } else if (m_options.occupancyGrid && m_options.freeSpaceMap) {
        // With all three maps shown, free space belongs in slot 1 and ground in slot 2, so both
        // overlays start afresh.
        deleteList(ListGridMap1);
        deleteList(ListGridMap2);
        m_textureDefined[1] = m_textureDefined[2] = false;
    }
    m_options.groundMap = on;
}

// The online 3D map: a lit, coloured triangle surface over the map's height
// cells, batched through the triangle cache into vertex arrays.
#include "scene/GLWidget2.hpp"

#include "research/geometry/transformation/Geom3D.hpp"

#include <GL/gl.h>

namespace {

using OnlineMapCell = vard::research::gridmap::OnlineMap3D::CellValType;

// Compiles the height map into one display list of lit triangles. Four neighbouring cells form a
// quad that gives up to two triangles, coloured by calcQColorFrom3Cells and collected in the
// triangle cache. The cache draws itself when full, and generateOnlineMap3D flushes the rest
// before it closes the list. The light is chosen first, from the map's front and back vision, and
// the vertex colours act as its material.
void setOnlineMapLight(bool near)
{
    if (near) {
        const GLfloat ambient[] = {0.4f, 0.4f, 0.4f, 0.0f};
        const GLfloat diffuse[] = {0.4f, 0.4f, 0.4f, 1.0f};
        // The last component of 1 makes this a positional light, 10 above the origin. The position
        // is transformed by the modelview matrix in force when the list is replayed, so it follows
        // the scene.
        const GLfloat position[] = {0.0f, 0.0f, 10.0f, 1.0f};
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        glLightfv(GL_LIGHT0, GL_POSITION, position);
        return;
    }
    const GLfloat ambient[] = {0.1f, 0.1f, 0.1f, 0.0f};
    const GLfloat diffuse[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat specular[] = {0.8f, 0.8f, 0.8f, 1.0f};
    const GLfloat position[] = {-30.0f, 0.0f, 30.0f, 1.0f};
    // Points from the light to the origin: 30 steps of (1, 0, -1) lead from (-30, 0, 30) to (0, 0,
    // 0).
    const GLfloat direction[] = {1.0f, 0.0f, -1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, direction);
    // A cutoff of 90 degrees lights the whole half space in front of the lamp, and exponent 0
    // keeps the cone evenly bright.
    glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 90.0f);
    glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 0.0f);
    // The light fades with 1 / (0.5 + 2d); at distance 10 that is 1 / 20.5, about 0.05.
    glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 0.5f);
    glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 2.0f);
    glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, 0.0f);
}

} // namespace

void GLWidget2::TriangleCache::addTriangle(float ax, float ay, float az, float bx, float by, float bz, float cx,
                                           float cy, float cz, float nx, float ny, float nz, const QColor& colour)
{
    // Drawing the full buffer first sets count back to 0, which keeps the index below within the
    // arrays.
    if (count == kCapacity) {
        flush();
    }
    const float r = colour.redF();
    const float g = colour.greenF();
    const float b = colour.blueF();
    float* v = vertices[count];
    v[0] = ax, v[1] = ay, v[2] = az, v[3] = bx, v[4] = by, v[5] = bz, v[6] = cx, v[7] = cy, v[8] = cz;
    float* n = normals[count];
    float* c = colours[count];
    // All three corners get the same normal and colour, so a triangle looks flat even under smooth
    // shading. The alpha of the colour is dropped.
    for (int k = 0; k < 9; k += 3) {
        n[k] = nx, n[k + 1] = ny, n[k + 2] = nz;
        c[k] = r, c[k + 1] = g, c[k + 2] = b;
    }
    ++count;
    // Unlike count, this total is not reset by a flush.
    ++trianglesAdded;
}

void GLWidget2::TriangleCache::flush()
{
    if (count == 0) {
        return;
    }
    // While a list is compiled, client state calls run at once and glDrawArrays copies the array
    // contents into the list. The buffers can therefore be refilled right after this method.
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glColorPointer(3, GL_FLOAT, 0, colours);
    glNormalPointer(GL_FLOAT, 0, normals);
    glVertexPointer(3, GL_FLOAT, 0, vertices);
    // count is in triangles, the call wants vertices.
    glDrawArrays(GL_TRIANGLES, 0, count * 3);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    count = 0;
    ++drawCalls;
}

QColor GLWidget2::calcQColorFrom3Cells(const OnlineMapCell* c1, const OnlineMapCell* c2, const OnlineMapCell* c3,
                                       bool byAttributes, const vard::research::gridmap::OnlineMap3D* map)
{
    // One matching cell is enough, and the tests run in order of rank: falling slope, rising
    // slope, invalid height, then white.
    if (byAttributes) {
        const OnlineMapCell* cells[] = {c1, c2, c3};
        const auto any = [&cells](bool (OnlineMapCell::*flag)() const) {
            for (const OnlineMapCell* c : cells) {
                if ((c->*flag)()) {
                    return true;
                }
            }
            return false;
        };
        if (any(&OnlineMapCell::isFallingSlope)) {
            return QColor(Qt::red);
        }
        if (any(&OnlineMapCell::isRisingSlope)) {
            return QColor(Qt::darkRed);
        }
        const auto invalid = [](const OnlineMapCell* c) { return !c->isHeightValid(); };
        if (invalid(c1) || invalid(c2) || invalid(c3)) {
            return QColor(Qt::yellow);
        }
        return QColor(Qt::white);
    }
    // The highest of the three; ties go to the later cell.
    const OnlineMapCell* pick = nullptr;
    // Heights 2, 2, 1 fail the first test and pick c2; heights 2, 1, 2 pick c3.
    if (c1->getHeight() > c2->getHeight()) {
        pick = c1->getHeight() > c3->getHeight() ? c1 : c3;
    } else {
        pick = c2->getHeight() > c3->getHeight() ? c2 : c3;
    }
    const vard::research::RGBColor rgb = pick->getSaturatedColor(map->getColorSaturationFactor());
    return QColor(rgb.getRed(), rgb.getGreen(), rgb.getBlue(), 255);
}

void GLWidget2::generateOnlineMap3D(const vard::research::gridmap::OnlineMap3D* map)
{
    using vard::research::Point3D;
    glNewList(m_listBase + ListOnlineMap, GL_COMPILE);
    m_triangleCache.resetCounters();
    const unsigned int n = map != nullptr ? map->getNumOfCellsPerRow() : 0U;
    // A missing or empty map still opens and closes the list, which removes the surface drawn
    // before.
    if (n == 0) {
        glEndList();
        return;
    }
    m_triangleCache.reset();
    const bool byAttributes = map->getUseCellAttribsForColor();
    glPushMatrix();
    setOnlineMapLight(map->getFrontVision() < 5 && map->getBackVision() < 5);
    glEnable(GL_LIGHT0);
    glShadeModel(GL_SMOOTH);
    // Chosen before colour material is enabled, so the current colour is not first written into
    // other material parameters.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    // Quads start at n - 3 at most: the last row and column are not drawn.
    for (unsigned int i = 0; i + 2 < n; ++i) {
        Point3D pA = map->getCellPosInVehicleCoordinates(i, 0);
        Point3D pD = map->getCellPosInVehicleCoordinates(i, 1);
        Point3D pB = map->getCellPosInVehicleCoordinates(i + 1, 0);
        Point3D pC = map->getCellPosInVehicleCoordinates(i + 1, 1);
        for (unsigned int j = 0; j + 2 < n; ++j) {
            // The right edge of the last quad becomes the left edge of this one, which saves two
            // position lookups. This must stay ahead of the continue below, or a skipped quad
            // would leave the corners one column behind.
            if (j > 0) {
                pA = pD;
                pB = pC;
                pD = map->getCellPosInVehicleCoordinates(i, j + 1);
                pC = map->getCellPosInVehicleCoordinates(i + 1, j + 1);
            }
            const OnlineMapCell& a = map->getCell(i, j);
            const OnlineMapCell& b = map->getCell(i + 1, j);
            const OnlineMapCell& c = map->getCell(i + 1, j + 1);
            const OnlineMapCell& d = map->getCell(i, j + 1);
            // a and c span the diagonal shared by both triangles, so without either of them
            // neither can be drawn; b and d each decide about one.
            if (!a.isSet() || !c.isSet()) {
                continue;
            }
            if (b.isSet()) {
                const QColor colour = calcQColorFrom3Cells(&a, &c, &b, byAttributes, map);
                // The normal is taken from the corners in drawing order and negated when handed
                // over. Both triangles must keep this order and sign to be lit alike.
                const Point3D nm = vard::research::geom3d::calcTriangleNormale(pA, pC, pB);
                m_triangleCache.addTriangle(pA.getX(), pA.getY(), pA.getZ(), pC.getX(), pC.getY(), pC.getZ(),
                                            pB.getX(), pB.getY(), pB.getZ(), -nm.getX(), -nm.getY(), -nm.getZ(),
                                            colour);
            }
            if (d.isSet()) {
                const QColor colour = calcQColorFrom3Cells(&a, &d, &c, byAttributes, map);
                const Point3D nm = vard::research::geom3d::calcTriangleNormale(pA, pD, pC);
                m_triangleCache.addTriangle(pA.getX(), pA.getY(), pA.getZ(), pD.getX(), pD.getY(), pD.getZ(),
                                            pC.getX(), pC.getY(), pC.getZ(), -nm.getX(), -nm.getY(), -nm.getZ(),
                                            colour);
            }
        }
    }
    // Must precede glEndList, otherwise the triangles still in the buffer would be missing from
    // the list.
    m_triangleCache.flush();
    glPopMatrix();
    glEndList();
}

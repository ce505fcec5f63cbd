/*
 * Models a rectangle given by centre, size and rotation in radians, answers geometric questions
 * about it and converts it to and from a compact binary form. The point tests turn the point into
 * the box's own axes and compare it with the half sizes, while the outline and the bounding box
 * turn the corners outwards instead. Odd values are repaired with a warning rather than refused:
 * construction mends negative sizes, whereas resizing, reading and writing also replace NaN and
 * normalise the rotation. The buffer overloads of read and write hold the byte layout, and the
 * stream and BodyReader forms go through them.
 */
#include "research/geometry/Box2D.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

// The angle travels as one INT16, which is the 2 that getSerializedSize adds to the two points.
void readCompressedRadians(const BYTE*& buf, float& radians)
{
    radians = decompressRadians(memread<INT16>(buf));
}

Box2D::Box2D(const Point2D& center, const Point2D& size, float rotation)
    : m_center(center), m_size(size), m_rotation(rotation)
{
    // Boxes are built from device and recording values: a negative size is
    // repaired, not refused.
    repairNegativeSize();
}

Box2D::Box2D(float centerX, float centerY, float length, float width, float rotation)
    : m_center(centerX, centerY), m_size(length, width), m_rotation(rotation)
{
    // NaN and an out-of-range rotation pass through construction unchanged; they stay until
    // setSize, a read or a write runs the full repair.
    repairNegativeSize();
}

void Box2D::setSize(const Point2D& size)
{
    m_size = size;
    // Checks the rotation as well, so changing the size can also normalise the angle.
    verifyNumericRanges();
}

// Rotates the four half-size corners about the centre, starting at local (+hx, +hy) and going on
// through (+hx, -hy), (-hx, -hy) and (-hx, +hy).
Polygon2D Box2D::toPolygon() const
{
    const float hx = m_size.getX() / 2.0f;
    const float hy = m_size.getY() / 2.0f;
    const float c = std::cos(m_rotation);
    const float s = std::sin(m_rotation);
    const float a = hx * c;
    const float b = hx * s;
    const float cc = hy * c;
    const float d = hy * s;
    Polygon2D corners(m_center + Point2D(a - d, b + cc), m_center + Point2D(a + d, b - cc),
                      m_center + Point2D(d - a, -b - cc), m_center + Point2D(-a - d, cc - b));
    // Repeating the first corner closes the outline, so callers get five points.
    corners.push_back(corners.front());
    return corners;
}

// Projects the rotated half sizes onto the axes; the absolute sine and cosine make it hold in
// every quadrant. A 4 by 2 box turned by 90 degrees gives 2 by 4.
Box2D Box2D::toBoundingBox() const
{
    const float hx = m_size.getX() / 2.0f;
    const float hy = m_size.getY() / 2.0f;
    const float c = std::fabs(std::cos(m_rotation));
    const float s = std::fabs(std::sin(m_rotation));
    return Box2D(m_center, Point2D(2.0f * (hx * c + hy * s), 2.0f * (hx * s + hy * c)), 0.0f);
}

std::pair<float, float> Box2D::getBoundingAngles() const
{
    // With the origin inside or on the border, the box surrounds the viewpoint and corner angles
    // would not bound it, hence the full circle.
    if (containsPoint(Point2D(0.0f, 0.0f))) {
        return {-PI, PI};
    }
    const Polygon2D corners = toPolygon();
    float smallest = corners.front().angle();
    float largest = smallest;
    for (const Point2D& p : corners) {
        smallest = std::min(smallest, p.angle());
        largest = std::max(largest, p.angle());
    }
    return {smallest, largest};
}

bool Box2D::containsPoint(const Point2D& p) const
{
    const float hx = m_size.getX() / 2.0f;
    const float hy = m_size.getY() / 2.0f;
    const float dx = p.getX() - m_center.getX();
    const float dy = p.getY() - m_center.getY();
    if (fuzzyCompare(m_rotation, 0.0f)) {
        return std::fabs(dx) <= hx && std::fabs(dy) <= hy;
    }
    // Cheap rejection before the trigonometry.
    if (std::max(std::fabs(dx), std::fabs(dy)) > hx + hy) {
        // No point of the box lies further than hx + hy from the centre along either axis,
        // whatever the rotation, so this never rejects a contained point.
        return false;
    }
    const float c = std::cos(m_rotation);
    const float s = std::sin(m_rotation);
    // Rotates the offset by the negative angle into box axes; the comparison below counts the
    // border as inside.
    const float u = c * dx + s * dy;
    const float v = -s * dx + c * dy;
    return std::fabs(u) <= hx && std::fabs(v) <= hy;
}

// The distance is positive on both sides of the outline, so it does not tell inside from outside;
// use containsPoint for that.
float Box2D::distanceFromOutline(const Point2D& p) const
{
    const float hx = m_size.getX() / 2.0f;
    const float hy = m_size.getY() / 2.0f;
    const float dx = p.getX() - m_center.getX();
    const float dy = p.getY() - m_center.getY();
    float u = dx;
    float v = dy;
    if (!fuzzyCompare(m_rotation, 0.0f)) {
        const float c = std::cos(m_rotation);
        const float s = std::sin(m_rotation);
        u = c * dx + s * dy;
        v = -s * dx + c * dy;
    }
    const float au = std::fabs(u);
    const float av = std::fabs(v);
    if (au > hx && av > hy) {
        // Beyond both sides the nearest outline point is a corner. For a 4 by 2 box, local (5, 5)
        // is 3 and 4 away, giving 5.
        return hypot(au - hx, av - hy);
    }
    if (au > hx) {
        return au - hx;
    }
    if (av > hy) {
        return av - hy;
    }
    // Inside, the nearer side counts: the centre of a 4 by 2 box yields min(2, 1) = 1.
    return std::min(hx - au, hy - av);
}

Box2D Box2D::orientatedBox(float orientation, const Polygon2D& points)
{
    return calcOrientatedBox(orientation, points.begin(), points.end());
}

// Const because write needs it too, so the size must be mutable. NaN compares false here and is
// left to repairRanges.
void Box2D::repairNegativeSize() const
{
    if (m_size.getX() < 0.0f || m_size.getY() < 0.0f) {
        VARD_TRACE(TLWarning) << "Size of Box2D was given as negative value (" << m_size.getX() << ","
                              << m_size.getY() << ") - silently using the absolute value instead." << std::endl;
        m_size.setXY(std::fabs(m_size.getX()), std::fabs(m_size.getY()));
    }
}

void Box2D::verifyNumericRanges()
{
    repairRanges();
}

void Box2D::repairRanges() const
{
    repairNegativeSize();
    if (isNaN(m_size.getX())) {
        m_size.setX(0.0f);
        VARD_TRACE(TLWarning) << "Size.getX() of Box2D was given as NaN value - silently using Zero instead."
                              << std::endl;
    }
    if (isNaN(m_size.getY())) {
        m_size.setY(0.0f);
        VARD_TRACE(TLWarning) << "Size.getY() of Box2D was given as NaN value - silently using Zero instead."
                              << std::endl;
    }
    if (isNaN(m_rotation)) {
        m_rotation = 0.0f;
        VARD_TRACE(TLWarning) << "Rotation of Box2D was given as NaN value - silently using Zero instead."
                              << std::endl;
    }
    // Runs after the NaN replacement so that it works on a real number; the fuzzy comparison
    // avoids rewriting and warning over rounding differences.
    const float normalized = normalizeRadians(m_rotation);
    if (!fuzzyCompare(normalized, m_rotation)) {
        VARD_TRACE(TLWarning) << "Rotation of Box2D (" << m_rotation
                              << ") was outside of its [-pi,pi] definition range - silently normalizing it back "
                                 "into that range ("
                              << normalized << ")." << std::endl;
        m_rotation = normalized;
    }
}

std::size_t Box2D::getSerializedSize(UINT32 version)
{
    return 2 * Point2D::getSerializedSize(version) + 2;
}

// The order centre, size, rotation must match write. Repair comes last, once all three are filled.
void Box2D::read(const BYTE*& buf, UINT32 version)
{
    m_center.read(buf, version);
    m_size.read(buf, version);
    readCompressedRadians(buf, m_rotation);
    verifyNumericRanges();
}

void Box2D::read(BodyReader& in, UINT32 version)
{
    const BYTE* p = in.take(getSerializedSize(version));
    read(p, version);
}

std::istream& Box2D::read(std::istream& is, UINT32 version)
{
    // Leaves 16 bytes for the two points beside the 2-byte angle; a version with larger points
    // needs a bigger buffer here and in the stream write.
    BYTE buf[18];
    const std::size_t n = getSerializedSize(version);
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    // Decoding starts only after all n bytes arrived, so a short stream leaves the box unchanged.
    if (is.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n))) {
        const BYTE* p = buf;
        read(p, version);
    }
    return is;
}

void Box2D::write(BYTE*& buf, UINT32 version) const
{
    // Refuse an unknown version before anything is repaired or written.
    getSerializedSize(version);
    // May change the stored size and rotation although write is const, so the box afterwards
    // matches what was sent, apart from the angle's compression.
    repairRanges();
    m_center.write(buf, version);
    m_size.write(buf, version);
    memwrite(buf, compressRadians(m_rotation));
}

std::ostream& Box2D::write(std::ostream& os, UINT32 version) const
{
    BYTE buf[18];
    BYTE* p = buf;
    write(p, version);
    os.write(reinterpret_cast<const char*>(buf), static_cast<std::streamsize>(p - buf));
    return os;
}

std::string Box2D::toString() const
{
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const Box2D& box)
{
    return os << "[ Center=" << box.getCenter() << " Size=" << box.getSize() << " Rotation=" << box.getRotation()
              << "]";
}

} // namespace vard::research


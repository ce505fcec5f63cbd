/*
 * Keeps a rotated ellipse in a valid numeric state, tests points against it and converts it to and
 * from an 18-byte record. Constructors, the radius and rotation setters, read and write all pass
 * through verifyNumericRanges, so the containment test can work on the stored values without
 * checking them again. The circle variant shares this state and replaces only the containment test
 * with a simpler one.
 */
#include "research/geometry/Ellipse2D.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

constexpr UINT32 kEllipseVersion = 2;

// Guards the record format before any byte is consumed or written. Builds with assertions stop at
// the assert; with NDEBUG the exception path reports the mismatch, using the line passed in by the
// caller.
void requireVersion2(UINT32 version, int line)
{
    assert(version == kEllipseVersion);
    if (version != kEllipseVersion) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(
            __FILE__, line, "Ellipse2D: only version 2 is read and written, not " + std::to_string(version));
    }
}
} // namespace

Ellipse2D::Ellipse2D(const Point2D& center, const Point2D& radius, float rotation)
    : m_center(center), m_radius(radius), m_rotation(rotation)
{
    verifyNumericRanges();
}

Ellipse2D::Ellipse2D(float centerX, float centerY, float radiusX, float radiusY, float rotation)
    : m_center(centerX, centerY), m_radius(radiusX, radiusY), m_rotation(rotation)
{
    verifyNumericRanges();
}

void Ellipse2D::setRadius(const Point2D& radius)
{
    m_radius = radius;
    verifyNumericRanges();
}

void Ellipse2D::setRadius(float radiusX, float radiusY)
{
    m_radius.setXY(radiusX, radiusY);
    verifyNumericRanges();
}

void Ellipse2D::setRotation(float rotation)
{
    m_rotation = rotation;
    verifyNumericRanges();
}

// Repairs run in a fixed order: sign, NaN radii, NaN rotation, then range. A NaN compares false
// with 0, so it passes the sign test and survives fabs, to be replaced by the checks that follow.
// Radii (-2, 3) become (2, 3).
void Ellipse2D::verifyNumericRanges()
{
    if (m_radius.getX() < 0.0f || m_radius.getY() < 0.0f) {
        m_radius.setXY(std::fabs(m_radius.getX()), std::fabs(m_radius.getY()));
        VARD_TRACE(TLWarning)
            << "Radius of Ellipse2D was given as negative value - silently using the absolute value instead."
            << std::endl;
    }
    if (isNaN(m_radius.getX())) {
        m_radius.setX(0.0f);
        VARD_TRACE(TLWarning) << "Radius.getX() of Ellipse2D was given as NaN value - silently using Zero instead."
                              << std::endl;
    }
    if (isNaN(m_radius.getY())) {
        m_radius.setY(0.0f);
        VARD_TRACE(TLWarning) << "Radius.getY() of Ellipse2D was given as NaN value - silently using Zero instead."
                              << std::endl;
    }
    if (isNaN(m_rotation)) {
        m_rotation = 0.0f;
        VARD_TRACE(TLWarning) << "Rotation of Ellipse2D was given as NaN value - silently using Zero instead."
                              << std::endl;
    }
    // The rotation can no longer be NaN here, which the comparison below relies on. An angle of
    // 4.712 (3 pi / 2) becomes about -1.571, while a difference within the tolerance of
    // fuzzyCompare leaves the stored value alone and writes no trace.
    const float normalized = normalizeRadians(m_rotation);
    if (!fuzzyCompare(normalized, m_rotation)) {
        VARD_TRACE(TLWarning) << "Rotation of Ellipse2D (" << m_rotation
                              << ") was outside of its [-pi,pi] definition range - silently normalizing it back "
                                 "into that range ("
                              << normalized << ")." << std::endl;
        m_rotation = normalized;
    }
}

bool Ellipse2D::containsPoint(const Point2D& p) const
{
    const float dx = p.getX() - m_center.getX();
    const float dy = p.getY() - m_center.getY();
    const float rx = m_radius.getX();
    const float ry = m_radius.getY();
    if (fuzzyCompare(m_rotation, 0.0f)) {
        // Without rotation the offsets already lie along the ellipse's axes. A zero radius gives
        // infinity or NaN in the quotient, and neither is below 1, so a degenerate ellipse
        // contains no point.
        return sqr(dx / rx) + sqr(dy / ry) < 1.0f;
    }
    // Cheap rejection before the trigonometry.
    if (std::max(std::fabs(dx), std::fabs(dy)) > rx + ry) {
        // No point of the ellipse is farther from the centre than the larger radius, so exceeding
        // rx + ry rules it out at any rotation.
        return false;
    }
    const float c = std::cos(m_rotation);
    const float s = std::sin(m_rotation);
    // Turns the offset by -rotation into the ellipse's axes. With rotation pi / 2, radii (3, 1)
    // and offset (0, 2), u is about 2 and v about 0, so the sum is 4/9 and the point is inside.
    const float u = c * dx + s * dy;
    const float v = -s * dx + c * dy;
    return sqr(u / rx) + sqr(v / ry) < 1.0f;
}

std::size_t Ellipse2D::getSerializedSize(UINT32 version)
{
    return 2 * Point2D::getSerializedSize(version) + 2;
}

void Ellipse2D::read(const BYTE*& buf, UINT32 version)
{
    requireVersion2(version, __LINE__);
    m_center.read(buf, version);
    m_radius.read(buf, version);
    m_rotation = decompressRadians(memread<INT16>(buf));
    verifyNumericRanges();
}

void Ellipse2D::read(BodyReader& in, UINT32 version)
{
    requireVersion2(version, __LINE__);
    // Takes the whole record in one step; the pointer overload then decodes it and advances only
    // the local p.
    const BYTE* p = in.take(getSerializedSize(version));
    read(p, version);
}

void Ellipse2D::write(BYTE*& buf, UINT32 version)
{
    requireVersion2(version, __LINE__);
    // Repairing first keeps NaN and out-of-range angles away from compressRadians, and is the
    // reason this method is not const.
    verifyNumericRanges();
    m_center.write(buf, version);
    m_radius.write(buf, version);
    memwrite(buf, compressRadians(m_rotation));
}

std::string Ellipse2D::toString() const
{
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const Ellipse2D& e)
{
    return os << "[ Center=" << e.getCenter() << " Radius=" << e.getRadius() << " Rotation=" << e.getRotation()
              << "]";
}

// Hides the base test rather than overriding it, so a call through an Ellipse2D reference runs the
// ellipse version. It uses just the x radius and ignores the rotation. With radius 5 the offset
// (3, 4) lies on the boundary and counts as outside.
bool Circle2D::containsPoint(const Point2D& p) const
{
    const float dx = p.getX() - m_center.getX();
    const float dy = p.getY() - m_center.getY();
    const float r = m_radius.getX();
    if (std::max(std::fabs(dx), std::fabs(dy)) > r) {
        return false;
    }
    return hypot(dx, dy) < r;
}

} // namespace vard::research

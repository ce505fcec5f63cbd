/*
 * Polar conversion, rotation, scaling and serialization of a point in the plane. Two binary forms
 * exist, chosen by the version argument: 1 packs each coordinate into a 16-bit integer, 2 stores
 * two floats. The byte pointer read and write hold the actual format, and the stream and
 * BodyReader forms obtain or pass on the bytes and delegate to them. A new version therefore has
 * to be added to the size, the pointer read and the pointer write together.
 */
#include "research/geometry/Point2D.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/Point3D.hpp"

#include <cassert>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// Callers pass their own __LINE__ so the trace points at the switch that failed. Being noreturn,
// it also lets getSerializedSize end without a return value.
[[noreturn]] void throwUnknownVersion(int line, UINT32 version)
{
    exception::traceErrorAndThrow<exception::InvalidArgumentException>(
        __FILE__, line, "Point2D: unknown serialization version " + std::to_string(version));
}
} // namespace

Point2D::Point2D(const Point3D& p) : m_x(static_cast<float>(p.getX())), m_y(static_cast<float>(p.getY())) {}

float Point2D::angle() const
{
    return std::atan2(m_y, m_x);
}

float Point2D::angleTo(const Point2D& p) const
{
    // Cross product over dot product gives the signed angle from this point to p, already within
    // -pi to pi, where subtracting two angle() results would need wrapping. From (1, 0) to (0, 1)
    // the cross product is 1 and the dot product 0, so the result is pi/2.
    return std::atan2(m_x * p.m_y - m_y * p.m_x, m_x * p.m_x + m_y * p.m_y);
}

void Point2D::toPolar(float& dist, float& angle) const
{
    dist = this->dist();
    angle = this->angle();
}

void Point2D::setPolar(float dist, float angle)
{
    m_x = dist * std::cos(angle);
    m_y = dist * std::sin(angle);
}

Point2D Point2D::fromPolar(float dist, float angle)
{
    Point2D p;
    p.setPolar(dist, angle);
    return p;
}

Point2D Point2D::rotated(float angle) const
{
    // Cosine and sine in double precision, rounded once, so results match
    // between hosts whatever their float trigonometry does.
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    // Counter-clockwise for a positive angle: (1, 0) turned by pi/2 becomes (0, 1) up to rounding.
    return Point2D(m_x * c - m_y * s, m_x * s + m_y * c);
}

void Point2D::normalize()
{
    if (isZero()) {
        return;
    }
    // Taken once before either coordinate changes; calling dist() again after the first division
    // would use a mixed point. The zero point has returned above, which avoids 0 / 0.
    const float d = dist();
    m_x /= d;
    m_y /= d;
}

Point3D Point2D::toPoint3D() const
{
    return Point3D(m_x, m_y, 0.0);
}

Point2D& Point2D::operator/=(float divisor)
{
    assert(!fuzzyCompare(divisor, 0.0f) && "divisor != 0");
    m_x /= divisor;
    m_y /= divisor;
    return *this;
}

Point2D operator/(const Point2D& p, float divisor)
{
    assert(!fuzzyCompare(divisor, 0.0f) && "divisor != 0");
    return Point2D(p.getX() / divisor, p.getY() / divisor);
}

std::size_t Point2D::getSerializedSize(UINT32 version)
{
    switch (version) {
    case 1:
        return 4;
    case 2:
        return 8;
    default:
        throwUnknownVersion(__LINE__, version);
    }
}

void Point2D::read(const BYTE*& buf, UINT32 version)
{
    switch (version) {
    case 1:
        // x and y are read in separate statements because their order in the buffer matters. An
        // unknown version throws before the pointer moves.
        m_x = decompressMeters(memread<INT16>(buf));
        m_y = decompressMeters(memread<INT16>(buf));
        break;
    case 2:
        m_x = memread<float>(buf);
        m_y = memread<float>(buf);
        break;
    default:
        throwUnknownVersion(__LINE__, version);
    }
}

void Point2D::read(BodyReader& in, UINT32 version)
{
    // The size is worked out first, so an unknown version throws before any bytes are taken from
    // the reader.
    const BYTE* p = in.take(getSerializedSize(version));
    read(p, version);
}

std::istream& Point2D::read(std::istream& is, UINT32 version)
{
    // Eight bytes hold the larger of the two forms; a longer form needs a larger buffer here and
    // in the stream write.
    BYTE buf[8];
    const std::size_t n = getSerializedSize(version);
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    is.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
    // Decoding only after a complete read leaves the point unchanged when the stream ends early.
    if (!is.fail()) {
        const BYTE* p = buf;
        read(p, version);
    }
    return is;
}

void Point2D::write(BYTE*& buf, UINT32 version) const
{
    switch (version) {
    case 1:
        memwrite(buf, compressMeters(m_x));
        memwrite(buf, compressMeters(m_y));
        break;
    case 2:
        memwrite(buf, m_x);
        memwrite(buf, m_y);
        break;
    default:
        throwUnknownVersion(__LINE__, version);
    }
}

std::ostream& Point2D::write(std::ostream& os, UINT32 version) const
{
    BYTE buf[8];
    BYTE* p = buf;
    write(p, version);
    // The pointer write has advanced p past the encoded bytes, so p - buf is 4 for version 1 and 8
    // for version 2.
    os.write(reinterpret_cast<const char*>(buf), static_cast<std::streamsize>(p - buf));
    return os;
}

std::string Point2D::toString() const
{
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const Point2D& p)
{
    return os << "(" << p.getX() << ", " << p.getY() << ")";
}

} // namespace vard::research

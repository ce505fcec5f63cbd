/*
 * Carries the out-of-line parts of the 3D vector types: angles, rotations, scaling, a line and
 * plane intersection, text output and byte records. Point3D records open with a version byte that
 * its readers check before they touch a coordinate, while Point3DFloat has no such byte and sends
 * all its byte traffic through the one field list in serialize. The pointer forms carry no length,
 * so their callers must provide enough bytes; the BodyReader forms ask for the full size first,
 * and the stream forms report trouble through the stream state.
 */
#include "research/geometry/Point3D.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/MembufWrapper.hpp"

#include <cassert>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

constexpr UINT8 kPoint3DVersion = 1;

// Shared by the throwing reader and the stream reader, so both report the same text.
// std::to_string prints the byte as a number, not as a character.
std::string badVersionText(UINT8 version)
{
    return "Point3D: unknown record version " + std::to_string(version) + ", expected 1";
}
} // namespace

// --- Point3D ---------------------------------------------------------------------

double Point3D::angle(const Point3D& p) const
{
    // The cross product's length and the dot product both scale with the two lengths, so neither
    // vector needs normalizing. For (1, 0, 0) and (0, 2, 0) this is atan2(2, 0), a quarter turn.
    // Unlike acos, atan2 stays accurate near 0 and pi.
    return std::atan2(vectorProduct(*this, p).length(), scalarProduct(p));
}

double Point3D::getAngleAroundZ() const
{
    return std::atan2(m_y, m_x);
}

double Point3D::getAngleAroundY() const
{
    return std::atan2(m_x, m_z);
}

double Point3D::getAngleAroundX() const
{
    return std::atan2(m_z, m_y);
}

void Point3D::rotateAroundZ(double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // The new x waits in a local because the next line still needs the old one. Turning (1, 0, 0)
    // by pi/2 gives (0, 1, 0).
    const double x = m_x * c - m_y * s;
    m_y = m_x * s + m_y * c;
    m_x = x;
}

void Point3D::rotateAroundX(double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double y = m_y * c - m_z * s;
    m_z = m_y * s + m_z * c;
    m_y = y;
}

void Point3D::rotateAroundY(double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // The signs of s are swapped compared with the other two rotations, which keeps this one
    // right-handed: +z turns towards +x, so (0, 0, 1) turned by pi/2 becomes (1, 0, 0).
    const double x = m_x * c + m_z * s;
    m_z = -m_x * s + m_z * c;
    m_x = x;
}

void Point3D::normalize()
{
    if (isZero()) {
        return;
    }
    const double len = length();
    // operator/= asserts that its divisor is not close to 0, so such a length must not reach it.
    if (fuzzyCompare(len, 0.0)) {
        return;
    }
    *this /= len;
}

Point3D& Point3D::operator*=(double factor)
{
    assert(!fuzzyCompare(factor, 0.0) && "factor != 0");
    m_x *= factor;
    m_y *= factor;
    m_z *= factor;
    return *this;
}

Point3D& Point3D::operator/=(double divisor)
{
    assert(!fuzzyCompare(divisor, 0.0) && "divisor != 0");
    m_x /= divisor;
    m_y /= divisor;
    m_z /= divisor;
    return *this;
}

Point3D Point3D::calcIntersectionPointOfVectorWithPlane(const Point3D& planePoint, const Point3D& planeNormal,
                                                        const Point3D& linePoint, const Point3D& direction)
{
    const double d = planeNormal * direction;
    if (fuzzyCompare(d, 0.0)) {
        return Point3D(NaN_double, NaN_double, NaN_double);
    }
    // The signed number of direction lengths from linePoint to the plane; negative means the plane
    // lies behind. For the plane z = 2 with normal (0, 0, 1) and a line from the origin along (1,
    // 0, 1), d is 1 and t is 2, which gives (2, 0, 2). Neither vector has to be of length 1.
    const double t = (planeNormal * (planePoint - linePoint)) / d;
    return linePoint + t * direction;
}

void Point3D::read(const BYTE*& buf)
{
    // The version is only peeked at; buf moves once it is accepted, so a refused record leaves
    // both the caller's pointer and the point unchanged.
    const UINT8 version = buf[0];
    if (version != kPoint3DVersion) {
        exception::traceErrorAndThrow<exception::FormatException>(__FILE__, __LINE__, badVersionText(version));
    }
    ++buf;
    m_x = memread<double>(buf);
    m_y = memread<double>(buf);
    m_z = memread<double>(buf);
}

void Point3D::read(BodyReader& in)
{
    in.require(getSerializedSize());
    // Decoding advances a local pointer, and the reader is then moved by the same 25 bytes. If the
    // version is refused, the exception leaves before the skip.
    const BYTE* p = in.position();
    read(p);
    in.skip(getSerializedSize());
}

std::istream& Point3D::read(std::istream& is)
{
    // A stream with just eofbit set is not good() but has not failed either; setting failbit lets
    // callers detect the missing record with fail().
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    char version = 0;
    if (!is.get(version)) {
        return is;
    }
    if (static_cast<UINT8>(version) != kPoint3DVersion) {
        VARD_TRACE(TLError) << badVersionText(static_cast<UINT8>(version)) << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    BYTE buf[24];
    // The coordinates change only when all 24 bytes have arrived, so a short read sets the fail
    // state and leaves the point as it was.
    if (is.read(reinterpret_cast<char*>(buf), sizeof(buf))) {
        const BYTE* p = buf;
        m_x = memread<double>(p);
        m_y = memread<double>(p);
        m_z = memread<double>(p);
    }
    return is;
}

void Point3D::write(BYTE*& buf) const
{
    memwrite(buf, kPoint3DVersion);
    memwrite(buf, m_x);
    memwrite(buf, m_y);
    memwrite(buf, m_z);
}

std::ostream& Point3D::write(std::ostream& os) const
{
    BYTE buf[getSerializedSize()];
    BYTE* p = buf;
    // p moves along while buf keeps the start of the record for the output call.
    write(p);
    os.write(reinterpret_cast<const char*>(buf), sizeof(buf));
    return os;
}

std::string Point3D::toString() const
{
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const Point3D& p)
{
    return os << "(" << p.getX() << ", " << p.getY() << ", " << p.getZ() << ")";
}

// --- Point3DFloat ----------------------------------------------------------------

void Point3DFloat::normalize()
{
    if (isZero()) {
        return;
    }
    const float len = length();
    if (fuzzyCompare(len, 0.0f)) {
        return;
    }
    *this /= len;
}

Point3DFloat& Point3DFloat::operator/=(float divisor)
{
    assert(!fuzzyCompare(divisor, 0.0f) && "divisor != 0");
    m_x /= divisor;
    m_y /= divisor;
    m_z /= divisor;
    return *this;
}

Point3DFloat operator/(const Point3DFloat& p, float divisor)
{
    assert(!fuzzyCompare(divisor, 0.0f) && "divisor != 0");
    return Point3DFloat(p.getX() / divisor, p.getY() / divisor, p.getZ() / divisor);
}

std::istream& Point3DFloat::read(std::istream& is)
{
    // Decode into a copy so that a short read leaves the point as it was.
    Point3DFloat p(*this);
    p.serialize(is, 0);
    if (!is.fail()) {
        *this = p;
    }
    return is;
}

void Point3DFloat::read(const BYTE*& buf)
{
    MembufWrapper ar(buf);
    serialize(ar, 0);
}

void Point3DFloat::read(BodyReader& in)
{
    // Asks for all 12 bytes at once, before the first field is decoded.
    in.require(getSerializedSize());
    serialize(in, 0);
}

std::ostream& Point3DFloat::write(std::ostream& os) const
{
    // serialize is non-const because the same field list also reads into the members; the cast
    // lets a const point use it for output.
    const_cast<Point3DFloat*>(this)->serialize(os, 0);
    return os;
}

void Point3DFloat::write(BYTE*& buf) const
{
    MembufWrapper ar(buf);
    const_cast<Point3DFloat*>(this)->serialize(ar, 0);
}

std::string Point3DFloat::toString() const
{
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const Point3DFloat& p)
{
    return os << "(" << p.getX() << ", " << p.getY() << ", " << p.getZ() << ")";
}

} // namespace vard::research

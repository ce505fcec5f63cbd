/*
 * A six-value sensor pose with its conversions, its fixed binary record and its text form. The
 * constructors funnel into the one taking six floats, and the stream, byte pointer and bounded
 * reader forms share one field order: yaw, pitch, roll, x, y, z. Reading and writing must keep
 * that order in step, and the record size must match it. Angles stay in radians throughout and
 * turn into degrees only for text.
 */
#include "research/geometry/MountingPosition.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"

#include <cassert>
#include <istream>
#include <ostream>
#include <sstream>

namespace vard::research {

namespace {
// Six fields of four bytes each. The BodyReader form takes this many bytes before decoding, so a
// change to the field list must change this too.
constexpr std::size_t kRecordSize = 6 * 4;
} // namespace

MountingPosition::MountingPosition(float yaw, float pitch, float roll, float x, float y, float z)
    : m_yawAngle(yaw), m_pitchAngle(pitch), m_rollAngle(roll), m_x(x), m_y(y), m_z(z)
{
}

MountingPosition::MountingPosition(float yaw, float pitch, float roll, const Point3D& xyz)
    : MountingPosition(yaw, pitch, roll, static_cast<float>(xyz.getX()), static_cast<float>(xyz.getY()),
                       static_cast<float>(xyz.getZ()))
{
}

MountingPosition::MountingPosition(const Position3D& pose)
    : MountingPosition(static_cast<float>(pose.getYawAngle()), static_cast<float>(pose.getPitchAngle()),
                       static_cast<float>(pose.getRollAngle()), pose.getPoint())
{
}

MountingPosition& MountingPosition::set(float yaw, float pitch, float roll, float x, float y, float z)
{
    m_yawAngle = yaw;
    m_pitchAngle = pitch;
    m_rollAngle = roll;
    m_x = x;
    m_y = y;
    m_z = z;
    return *this;
}

bool MountingPosition::operator==(const MountingPosition& other) const
{
    return m_yawAngle == other.m_yawAngle && m_pitchAngle == other.m_pitchAngle &&
           m_rollAngle == other.m_rollAngle && m_x == other.m_x && m_y == other.m_y && m_z == other.m_z;
}

Position3D MountingPosition::toPosition3D() const
{
    return Position3D(m_yawAngle, m_pitchAngle, m_rollAngle, toPoint3D());
}

Point3D MountingPosition::toPoint3D() const
{
    return Point3D(m_x, m_y, m_z);
}

// Drops the height and the angles; only the position in the x-y plane remains.
Point2D MountingPosition::toPoint2D() const
{
    return Point2D(m_x, m_y);
}

// Has to be called explicitly: the constructors, set and the reads keep angles as they are given,
// so two poses that differ by a full turn compare unequal until both are normalized.
void MountingPosition::normalizeAngles()
{
    m_yawAngle = normalizeRadians(m_yawAngle);
    m_pitchAngle = normalizeRadians(m_pitchAngle);
    m_rollAngle = normalizeRadians(m_rollAngle);
}

std::istream& MountingPosition::read(std::istream& is, UINT32 version)
{
    // The assert vanishes in builds with NDEBUG, where any version is then handled as version 1;
    // the cast to void keeps the parameter from being reported as unused there.
    assert(version == 1);
    (void)version;
    // The values are collected here first, so a stream that fails after, say, four floats does not
    // leave a half-updated pose.
    float v[6] = {};
    for (float& f : v) {
        // The qualified name is required: inside the class, the member functions called read hide
        // the free function for scalars.
        vard::research::read(is, f);
    }
    if (!is.fail()) {
        set(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    return is;
}

bool MountingPosition::read(const BYTE*& buf, UINT32 version)
{
    assert(version == 1);
    (void)version;
    // One statement per field fixes the order of the reads. As arguments of a single call to set
    // they could be evaluated in any order and mix up the fields. The pointer ends up 24 bytes
    // further on, with no bounds check here.
    m_yawAngle = memread<float>(buf);
    m_pitchAngle = memread<float>(buf);
    m_rollAngle = memread<float>(buf);
    m_x = memread<float>(buf);
    m_y = memread<float>(buf);
    m_z = memread<float>(buf);
    return true;
}

void MountingPosition::read(BodyReader& in, UINT32 version)
{
    // Asking for the whole record up front means a short body throws before any member changes.
    // The decoding then advances only the local pointer p.
    const BYTE* p = in.take(getSerializedSize(version));
    read(p, version);
}

std::ostream& MountingPosition::write(std::ostream& os, UINT32 version) const
{
    assert(version == 1);
    (void)version;
    vard::research::write(os, m_yawAngle);
    vard::research::write(os, m_pitchAngle);
    vard::research::write(os, m_rollAngle);
    vard::research::write(os, m_x);
    vard::research::write(os, m_y);
    vard::research::write(os, m_z);
    return os;
}

bool MountingPosition::write(BYTE*& buf, UINT32 version) const
{
    assert(version == 1);
    (void)version;
    // Writes 24 bytes and leaves buf just behind them; the caller must provide that room.
    memwrite<float>(buf, m_yawAngle);
    memwrite<float>(buf, m_pitchAngle);
    memwrite<float>(buf, m_rollAngle);
    memwrite<float>(buf, m_x);
    memwrite<float>(buf, m_y);
    memwrite<float>(buf, m_z);
    return true;
}

std::size_t MountingPosition::getSerializedSize(UINT32 version)
{
    assert(version == 1);
    (void)version;
    return kRecordSize;
}

std::string MountingPosition::toString() const
{
    std::ostringstream os;
    os << "(x " << m_x << ", y " << m_y << ", z " << m_z << "m"
       << "; yaw " << radToDeg(m_yawAngle) << ", pitch " << radToDeg(m_pitchAngle) << ", roll "
       << radToDeg(m_rollAngle) << "deg)";
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const MountingPosition& m)
{
    return os << m.toString();
}

} // namespace vard::research

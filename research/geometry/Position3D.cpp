/*
 * Keeps three angles and a 3D point together, with arithmetic, comparison and a versioned binary
 * form. Sums and differences work component by component, not by combining rotations, and
 * normalize the angles afterwards; the constructors, set and the readers store angles as given.
 * Readers and writers share the order version, yaw, pitch, roll, x, y, z, so a change to it has to
 * be made in all of them. An unknown version makes the buffer readers return false and the stream
 * reader set failbit.
 */
#include "research/geometry/Position3D.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <cassert>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

constexpr UINT32 kPositionVersion = 1;
// The version and six doubles: 52 bytes.
constexpr std::size_t kRecordSize = 4 + 6 * 8;
} // namespace

Position3D::Position3D(double yaw, double pitch, double roll, double x, double y, double z)
    : m_yawAngle(yaw), m_pitchAngle(pitch), m_rollAngle(roll), m_point(x, y, z)
{
}

Position3D::Position3D(const Point3D& point) : m_point(point) {}

Position3D::Position3D(double yaw, double pitch, double roll, const Point3D& point)
    : m_yawAngle(yaw), m_pitchAngle(pitch), m_rollAngle(roll), m_point(point)
{
}

Position3D& Position3D::set(double yaw, double pitch, double roll, double x, double y, double z)
{
    m_yawAngle = yaw;
    m_pitchAngle = pitch;
    m_rollAngle = roll;
    m_point.setXYZ(x, y, z);
    return *this;
}

bool Position3D::operator==(const Position3D& other) const
{
    // The angles are compared as stored. Two that differ by a whole turn mean the same direction
    // but are different numbers here; makeAnglesValid on both sides beforehand brings them
    // together.
    return m_point == other.m_point && fuzzyCompare(m_yawAngle, other.m_yawAngle) &&
           fuzzyCompare(m_pitchAngle, other.m_pitchAngle) && fuzzyCompare(m_rollAngle, other.m_rollAngle);
}

Position3D& Position3D::operator+=(const Position3D& other)
{
    m_point += other.m_point;
    m_yawAngle += other.m_yawAngle;
    m_rollAngle += other.m_rollAngle;
    m_pitchAngle += other.m_pitchAngle;
    makeAnglesValid();
    return *this;
}

Position3D& Position3D::operator-=(const Position3D& other)
{
    m_point -= other.m_point;
    m_yawAngle -= other.m_yawAngle;
    m_rollAngle -= other.m_rollAngle;
    m_pitchAngle -= other.m_pitchAngle;
    makeAnglesValid();
    return *this;
}

Position3D& Position3D::operator*=(double factor)
{
    // Scaling applies to the point alone; the angles keep their values.
    m_point *= factor;
    return *this;
}

Position3D& Position3D::operator/=(double divisor)
{
    m_point /= divisor;
    return *this;
}

void Position3D::makeAnglesValid()
{
    m_yawAngle = normalizeRadians(m_yawAngle);
    m_rollAngle = normalizeRadians(m_rollAngle);
    m_pitchAngle = normalizeRadians(m_pitchAngle);
}

bool Position3D::read(const BYTE*& buf)
{
    // On another version the fields stay as they were, but buf has already moved past the four
    // version bytes.
    if (memread<UINT32>(buf) != kPositionVersion) {
        return false;
    }
    m_yawAngle = memread<double>(buf);
    m_pitchAngle = memread<double>(buf);
    m_rollAngle = memread<double>(buf);
    const double x = memread<double>(buf);
    const double y = memread<double>(buf);
    const double z = memread<double>(buf);
    m_point.setXYZ(x, y, z);
    return true;
}

bool Position3D::read(BodyReader& in)
{
    if (in.read<UINT32>() != kPositionVersion) {
        return false;
    }
    // The whole record first, so a short body changes nothing.
    const BYTE* p = in.take(kRecordSize - 4);
    m_yawAngle = memread<double>(p);
    m_pitchAngle = memread<double>(p);
    m_rollAngle = memread<double>(p);
    const double x = memread<double>(p);
    const double y = memread<double>(p);
    const double z = memread<double>(p);
    m_point.setXYZ(x, y, z);
    return true;
}

std::istream& Position3D::read(std::istream& is)
{
    UINT32 version = 0;
    vard::research::read(is, version);
    if (is.fail()) {
        return is;
    }
    if (version != kPositionVersion) {
        VARD_TRACE(TLError) << "Invalid Position3D version #" << version << std::endl;
        is.setstate(std::ios::failbit);
        return is;
    }
    // Collected first, so that a stream ending midway leaves the position unchanged. One test
    // after the loop is enough, because the fail state stays set once a read has failed.
    double v[6] = {};
    for (double& d : v) {
        vard::research::read(is, d);
    }
    if (is.fail()) {
        return is;
    }
    m_yawAngle = v[0];
    m_pitchAngle = v[1];
    m_rollAngle = v[2];
    m_point.setXYZ(v[3], v[4], v[5]);
    return is;
}

bool Position3D::write(BYTE*& buf) const
{
    // The caller provides room for 52 bytes; buf ends up just behind them.
    memwrite<UINT32>(buf, kPositionVersion);
    memwrite<double>(buf, m_yawAngle);
    memwrite<double>(buf, m_pitchAngle);
    memwrite<double>(buf, m_rollAngle);
    memwrite<double>(buf, m_point.getX());
    memwrite<double>(buf, m_point.getY());
    memwrite<double>(buf, m_point.getZ());
    return true;
}

std::ostream& Position3D::write(std::ostream& os) const
{
    vard::research::write(os, kPositionVersion);
    vard::research::write(os, m_yawAngle);
    vard::research::write(os, m_pitchAngle);
    vard::research::write(os, m_rollAngle);
    vard::research::write(os, m_point.getX());
    vard::research::write(os, m_point.getY());
    vard::research::write(os, m_point.getZ());
    return os;
}

std::size_t Position3D::getSerializedSize(UINT32 version)
{
    if (version != kPositionVersion) {
        // Where assertions are compiled out, another version gets the same 52 bytes as version 1.
        assert(false);
    }
    return kRecordSize;
}

Position3D operator+(const Position3D& a, const Position3D& b)
{
    // Working on a copy through += also normalizes the result, so even adding all zeros can change
    // the angles if those of a were out of range.
    Position3D r(a);
    r += b;
    return r;
}

Position3D operator-(const Position3D& a, const Position3D& b)
{
    Position3D r(a);
    r -= b;
    return r;
}

std::ostream& operator<<(std::ostream& os, const Position3D& p)
{
    // The point comes before the angles here, while the binary form puts the angles first.
    return os << "(" << p.getX() << ", " << p.getY() << ", " << p.getZ() << ", " << p.getYawAngle() << ", "
              << p.getPitchAngle() << ", " << p.getRollAngle() << ")";
}

} // namespace vard::research

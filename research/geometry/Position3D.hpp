// A pose in double precision: three angles (radians) and a point (metres).
// Arithmetic adds and subtracts the six values as plain numbers and keeps the
// angles in [-pi, pi).
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>

namespace vard::research {

class Position3D
{
public:
    Position3D() = default;
    Position3D(double yaw, double pitch, double roll, double x, double y, double z);
    explicit Position3D(const Point3D& point);
    Position3D(double yaw, double pitch, double roll, const Point3D& point);

    double getYawAngle() const { return m_yawAngle; }
    double getPitchAngle() const { return m_pitchAngle; }
    double getRollAngle() const { return m_rollAngle; }
    double getX() const { return m_point.getX(); }
    double getY() const { return m_point.getY(); }
    double getZ() const { return m_point.getZ(); }
    const Point3D& getPoint() const { return m_point; }

    void setYawAngle(double yaw) { m_yawAngle = yaw; }
    void setPitchAngle(double pitch) { m_pitchAngle = pitch; }
    void setRollAngle(double roll) { m_rollAngle = roll; }
    void setX(double x) { m_point.setX(x); }
    void setY(double y) { m_point.setY(y); }
    void setZ(double z) { m_point.setZ(z); }
    void setPoint(const Point3D& point) { m_point = point; }
    Position3D& set(double yaw, double pitch, double roll, double x, double y, double z);

    // Points by the Point3D tolerance, angles by the double fuzzyCompare.
    bool operator==(const Position3D& other) const;

    Position3D& operator+=(const Position3D& other);
    Position3D& operator-=(const Position3D& other);
    // Scale the point only; the factor or divisor must not be within 1e-11 of 0.
    Position3D& operator*=(double factor);
    Position3D& operator/=(double divisor);

    // Each angle into [-pi, pi).
    void makeAnglesValid();

    // Version (UINT32, always 1), then yaw, pitch, roll, x, y, z as doubles.
    // A record of another version is refused after its version word: the
    // position stays unchanged, the pointer and byte-pointer forms return
    // false, the stream form writes an Error line and fails the stream.
    bool read(const BYTE*& buf);
    // As the byte-pointer form; a short body throws TruncatedDataException.
    bool read(BodyReader& in);
    std::istream& read(std::istream& is);
    bool write(BYTE*& buf) const;
    std::ostream& write(std::ostream& os) const;
    // 52 for version 1, the only version.
    static std::size_t getSerializedSize(UINT32 version);

private:
    double m_yawAngle = 0.0;
    double m_pitchAngle = 0.0;
    double m_rollAngle = 0.0;
    Point3D m_point;
};

Position3D operator+(const Position3D& a, const Position3D& b);
Position3D operator-(const Position3D& a, const Position3D& b);

// "(x, y, z, yaw, pitch, roll)" in the stream's formatting, angles in radians.
std::ostream& operator<<(std::ostream& os, const Position3D& p);

} // namespace vard::research

// The pose of a sensor (scanner, camera, inertial unit) in vehicle
// coordinates, single precision: yaw, pitch, roll in radians and x, y, z in
// metres. It maps sensor coordinates to vehicle coordinates by
// T(x, y, z) * Rz(yaw) * Ry(pitch) * Rx(roll) on column vectors.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/Position3D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace vard::research {

class MountingPosition
{
public:
    MountingPosition() = default;
    MountingPosition(float yaw, float pitch, float roll, float x, float y, float z);
    MountingPosition(float yaw, float pitch, float roll, const Point3D& xyz);
    // All six narrowed to float.
    explicit MountingPosition(const Position3D& pose);

    float getYawAngle() const { return m_yawAngle; }
    float getPitchAngle() const { return m_pitchAngle; }
    float getRollAngle() const { return m_rollAngle; }
    float getX() const { return m_x; }
    float getY() const { return m_y; }
    float getZ() const { return m_z; }

    MountingPosition& set(float yaw, float pitch, float roll, float x, float y, float z);

    // All six exactly equal; a NaN anywhere makes it false.
    bool operator==(const MountingPosition& other) const;

    Position3D toPosition3D() const;
    Point3D toPoint3D() const;
    Point2D toPoint2D() const;

    // Each angle into [-pi, pi).
    void normalizeAngles();

    // Version 1, the only layout (the enclosing body chooses it): yaw, pitch,
    // roll, x, y, z as big-endian floats, 24 bytes. Another version is a
    // programming error. A failed stream read leaves the position unchanged;
    // the BodyReader form throws TruncatedDataException on a short body.
    std::istream& read(std::istream& is, UINT32 version);
    bool read(const BYTE*& buf, UINT32 version);
    void read(BodyReader& in, UINT32 version);
    std::ostream& write(std::ostream& os, UINT32 version) const;
    bool write(BYTE*& buf, UINT32 version) const;
    static std::size_t getSerializedSize(UINT32 version);

    // "(x 0, y 0, z 0m; yaw 0, pitch 0, roll 0deg)", angles in degrees.
    std::string toString() const;

private:
    float m_yawAngle = 0.0f;
    float m_pitchAngle = 0.0f;
    float m_rollAngle = 0.0f;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_z = 0.0f;
};

std::ostream& operator<<(std::ostream& os, const MountingPosition& m);

} // namespace vard::research

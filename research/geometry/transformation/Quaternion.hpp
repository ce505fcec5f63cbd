// An orientation as a quaternion (w, x, y, z), T = float or double: the
// orientation fields of the vehicle state (double) and of the 3D objects
// (float). No operation normalises it.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Types.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace vard::research::transformation {

template <class T>
class Quaternion
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);

public:
    using value_type = T;

    Quaternion() = default;
    Quaternion(T w, T x, T y, T z) : m_w(w), m_x(x), m_y(y), m_z(z) {}

    T getQw() const { return m_w; }
    T getQx() const { return m_x; }
    T getQy() const { return m_y; }
    T getQz() const { return m_z; }
    // w, x, y, z.
    std::array<T, 4> getCoefficients() const { return {m_w, m_x, m_y, m_z}; }

    // The quaternion of Rz(yaw) * Ry(pitch) * Rx(roll), computed in T.
    void setFromEulerAngles(T roll, T pitch, T yaw)
    {
        const T cr = std::cos(roll / T(2));
        const T sr = std::sin(roll / T(2));
        const T cp = std::cos(pitch / T(2));
        const T sp = std::sin(pitch / T(2));
        const T cy = std::cos(yaw / T(2));
        const T sy = std::sin(yaw / T(2));
        m_w = cr * cp * cy + sr * sp * sy;
        m_x = sr * cp * cy - cr * sp * sy;
        m_y = cr * sp * cy + sr * cp * sy;
        m_z = cr * cp * sy - sr * sp * cy;
    }

    // The Euler angles of the pose convention, computed in double.
    T getRollAngle() const
    {
        const double w = m_w, x = m_x, y = m_y, z = m_z;
        return static_cast<T>(std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y)));
    }
    // NaN for a quaternion far from unit length; rounding just past +-1 in a
    // unit quaternion (pitch +-pi/2) still gives +-pi/2.
    T getPitchAngle() const
    {
        const double w = m_w, x = m_x, y = m_y, z = m_z;
        double s = 2.0 * (w * y - z * x);
        if (std::fabs(s) > 1.0 && std::fabs(s) <= 1.0 + kRoundingSlack) {
            s = std::copysign(1.0, s);
        }
        return static_cast<T>(std::asin(s));
    }
    T getYawAngle() const
    {
        const double w = m_w, x = m_x, y = m_y, z = m_z;
        return static_cast<T>(std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)));
    }

    // All four exactly equal; NaN is never equal.
    bool operator==(const Quaternion& other) const
    {
        return m_w == other.m_w && m_x == other.m_x && m_y == other.m_y && m_z == other.m_z;
    }

    // w, x, y, z big-endian, 16 bytes for float, 32 for double.
    static constexpr std::size_t getSerializedSize() { return 4 * sizeof(T); }

    void read(const BYTE*& buf)
    {
        m_w = memread<T>(buf);
        m_x = memread<T>(buf);
        m_y = memread<T>(buf);
        m_z = memread<T>(buf);
    }
    // Throws TruncatedDataException, changing nothing, when the record is short.
    void read(BodyReader& in)
    {
        const BYTE* p = in.take(getSerializedSize());
        read(p);
    }
    // A failed read leaves the quaternion unchanged.
    std::istream& read(std::istream& is)
    {
        T c[4] = {};
        for (T& v : c) {
            vard::research::read(is, v);
        }
        if (!is.fail()) {
            m_w = c[0];
            m_x = c[1];
            m_y = c[2];
            m_z = c[3];
        }
        return is;
    }
    void write(BYTE*& buf) const
    {
        memwrite<T>(buf, m_w);
        memwrite<T>(buf, m_x);
        memwrite<T>(buf, m_y);
        memwrite<T>(buf, m_z);
    }
    std::ostream& write(std::ostream& os) const
    {
        vard::research::write(os, m_w);
        vard::research::write(os, m_x);
        vard::research::write(os, m_y);
        vard::research::write(os, m_z);
        return os;
    }

    // "Yaw: <deg> deg, Pitch: <deg> deg, Roll: <deg> deg" and a line break.
    std::string toString() const
    {
        std::ostringstream os;
        os << "Yaw: " << radToDeg(getYawAngle()) << " deg, Pitch: " << radToDeg(getPitchAngle())
           << " deg, Roll: " << radToDeg(getRollAngle()) << " deg" << '\n';
        return os.str();
    }

private:
    // Covers the rounding of float components; an unnormalised quaternion
    // overshoots by far more.
    static constexpr double kRoundingSlack = 1e-6;

    T m_w = T(0);
    T m_x = T(0);
    T m_y = T(0);
    T m_z = T(0);
};

} // namespace vard::research::transformation

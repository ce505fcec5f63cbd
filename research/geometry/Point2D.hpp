// A 2D point or vector of single-precision floats, metres. Angles are radians,
// counted from +x towards +y.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace vard::research {

class Point3D;

// What the point types take from a scan point: its Cartesian coordinates and
// its per-point attributes. Keeps the geometry free of the scan types.
template <class T>
concept ScanPointLike = requires(const T& p) {
    p.getX();
    p.getY();
    p.getZ();
    p.getEchoWidth();
    p.getFlags();
    p.getDeviceID();
    p.getChannel();
    p.getSubchannel();
    p.getSegmentId();
};

class Point2D
{
public:
    using value_type = float;

    Point2D() = default;
    Point2D(float x, float y) : m_x(x), m_y(y) {}
    template <ScanPointLike SP>
    explicit Point2D(const SP& p) : m_x(static_cast<float>(p.getX())), m_y(static_cast<float>(p.getY()))
    {
    }
    // x and y narrowed to float.
    explicit Point2D(const Point3D& p);

    float getX() const { return m_x; }
    float getY() const { return m_y; }
    void setX(float x) { m_x = x; }
    void setY(float y) { m_y = y; }
    void setXY(float x, float y)
    {
        m_x = x;
        m_y = y;
    }

    // Distance from the origin.
    float dist() const { return hypot(m_x, m_y); }
    float getDist() const { return dist(); }
    float dist(const Point2D& p) const { return hypot(m_x - p.m_x, m_y - p.m_y); }
    template <ScanPointLike SP>
    float dist(const SP& p) const
    {
        return dist(Point2D(p));
    }
    float distSquare(const Point2D& p) const
    {
        const float dx = m_x - p.m_x;
        const float dy = m_y - p.m_y;
        return dx * dx + dy * dy;
    }

    // atan2(y, x); 0 for the zero vector.
    float angle() const;
    // Signed angle turning this vector onto p, positive counter-clockwise.
    float angleTo(const Point2D& p) const;

    void toPolar(float& dist, float& angle) const;
    void setPolar(float dist, float angle);
    static Point2D fromPolar(float dist, float angle);

    // Counter-clockwise about the origin.
    Point2D rotated(float angle) const;
    void rotate(float angle) { *this = rotated(angle); }

    bool isZero() const { return fuzzyCompare(m_x, 0.0f) && fuzzyCompare(m_y, 0.0f); }
    // Scales to length 1; a zero vector stays as it is.
    void normalize();
    Point2D normalized() const
    {
        Point2D p(*this);
        p.normalize();
        return p;
    }

    Point3D toPoint3D() const;

    Point2D& operator+=(const Point2D& p)
    {
        m_x += p.m_x;
        m_y += p.m_y;
        return *this;
    }
    Point2D& operator-=(const Point2D& p)
    {
        m_x -= p.m_x;
        m_y -= p.m_y;
        return *this;
    }
    Point2D& operator*=(float factor)
    {
        m_x *= factor;
        m_y *= factor;
        return *this;
    }
    // The divisor must not be within 1e-6 of 0.
    Point2D& operator/=(float divisor);

    // Version 1: two compressed 16-bit distance codes (4 bytes); version 2:
    // two floats (8 bytes); the containing format chooses. Big-endian.
    static std::size_t getSerializedSize(UINT32 version);
    void read(const BYTE*& buf, UINT32 version);
    void read(BodyReader& in, UINT32 version);
    std::istream& read(std::istream& is, UINT32 version);
    void write(BYTE*& buf, UINT32 version) const;
    std::ostream& write(std::ostream& os, UINT32 version) const;

    // "(x, y)"
    std::string toString() const;

private:
    float m_x = 0.0f;
    float m_y = 0.0f;
};

// Each coordinate within 1e-6, or NaN on both sides (not transitive).
inline bool operator==(const Point2D& a, const Point2D& b)
{
    const auto same = [](float u, float v) { return fuzzyCompare(u, v) || (isNaN(u) && isNaN(v)); };
    return same(a.getX(), b.getX()) && same(a.getY(), b.getY());
}

inline Point2D operator+(const Point2D& a, const Point2D& b)
{
    return Point2D(a.getX() + b.getX(), a.getY() + b.getY());
}
inline Point2D operator-(const Point2D& a, const Point2D& b)
{
    return Point2D(a.getX() - b.getX(), a.getY() - b.getY());
}
inline Point2D operator-(const Point2D& p)
{
    return Point2D(-p.getX(), -p.getY());
}
inline Point2D operator*(const Point2D& p, float f)
{
    return Point2D(p.getX() * f, p.getY() * f);
}
inline Point2D operator*(float f, const Point2D& p)
{
    return p * f;
}
// The divisor must not be within 1e-6 of 0.
Point2D operator/(const Point2D& p, float divisor);

std::ostream& operator<<(std::ostream& os, const Point2D& p);

} // namespace vard::research

// 3D points and vectors: Point3D in double precision, Point3DFloat in single
// precision. Metres and radians; rotations are right-handed.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/MembufWrapper.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace vard::research {

class Point3D
{
public:
    using value_type = double;

    Point3D() = default;
    Point3D(double x, double y, double z) : m_x(x), m_y(y), m_z(z) {}
    template <ScanPointLike SP>
    explicit Point3D(const SP& p)
        : m_x(static_cast<double>(p.getX())), m_y(static_cast<double>(p.getY())), m_z(static_cast<double>(p.getZ()))
    {
    }
    // z = 0.
    explicit Point3D(const Point2D& p) : m_x(p.getX()), m_y(p.getY()), m_z(0.0) {}

    double getX() const { return m_x; }
    double getY() const { return m_y; }
    double getZ() const { return m_z; }
    void setX(double x) { m_x = x; }
    void setY(double y) { m_y = y; }
    void setZ(double z) { m_z = z; }
    void setXYZ(double x, double y, double z)
    {
        m_x = x;
        m_y = y;
        m_z = z;
    }

    // All three coordinates within 1e-11 of 0.
    bool isZero() const { return fuzzyCompare(m_x, 0.0) && fuzzyCompare(m_y, 0.0) && fuzzyCompare(m_z, 0.0); }

    double dist(const Point3D& p) const { return hypot(m_x - p.m_x, m_y - p.m_y, m_z - p.m_z); }
    static double getDistanceBetweenPoints(const Point3D& a, const Point3D& b) { return a.dist(b); }
    double distFromOrigin() const { return hypot(m_x, m_y, m_z); }
    double length() const { return distFromOrigin(); }

    Point2D toPoint2D() const { return Point2D(static_cast<float>(m_x), static_cast<float>(m_y)); }

    // The cross product a x b.
    static Point3D vectorProduct(const Point3D& a, const Point3D& b)
    {
        return Point3D(a.m_y * b.m_z - b.m_y * a.m_z, a.m_z * b.m_x - a.m_x * b.m_z, a.m_x * b.m_y - b.m_x * a.m_y);
    }
    double scalarProduct(const Point3D& p) const { return m_x * p.m_x + m_y * p.m_y + m_z * p.m_z; }

    // Unsigned angle between the two vectors, in [0, pi].
    double angle(const Point3D& p) const;
    double getAngleAroundZ() const; // atan2(y, x)
    double getAngleAroundY() const; // atan2(x, z)
    double getAngleAroundX() const; // atan2(z, y)

    void rotateAroundZ(double angle);
    void rotateAroundX(double angle);
    void rotateAroundY(double angle);

    // Scales to length 1; a zero vector stays as it is.
    void normalize();

    Point3D& operator+=(const Point3D& p)
    {
        m_x += p.m_x;
        m_y += p.m_y;
        m_z += p.m_z;
        return *this;
    }
    Point3D& operator-=(const Point3D& p)
    {
        m_x -= p.m_x;
        m_y -= p.m_y;
        m_z -= p.m_z;
        return *this;
    }
    // The factor must not be within 1e-11 of 0 (use the free product for that).
    Point3D& operator*=(double factor);
    // The divisor must not be within 1e-11 of 0.
    Point3D& operator/=(double divisor);

    // Where the line through linePoint along direction meets the plane through
    // planePoint with normal planeNormal; (NaN, NaN, NaN) when they are parallel.
    static Point3D calcIntersectionPointOfVectorWithPlane(const Point3D& planePoint, const Point3D& planeNormal,
                                                          const Point3D& linePoint, const Point3D& direction);

    // A version byte (1) and x, y, z as big-endian doubles. A record of another
    // version throws exception::FormatException (stream forms: fail state).
    static constexpr std::size_t getSerializedSize() { return 25; }
    void read(const BYTE*& buf);
    void read(BodyReader& in);
    std::istream& read(std::istream& is);
    void write(BYTE*& buf) const;
    std::ostream& write(std::ostream& os) const;

    // "(x, y, z)"
    std::string toString() const;

private:
    double m_x = 0.0;
    double m_y = 0.0;
    double m_z = 0.0;
};

// Each coordinate within 1e-11, or NaN on both sides (not transitive).
inline bool operator==(const Point3D& a, const Point3D& b)
{
    const auto same = [](double u, double v) { return fuzzyCompare(u, v) || (isNaN(u) && isNaN(v)); };
    return same(a.getX(), b.getX()) && same(a.getY(), b.getY()) && same(a.getZ(), b.getZ());
}

inline Point3D operator+(const Point3D& a, const Point3D& b)
{
    return Point3D(a.getX() + b.getX(), a.getY() + b.getY(), a.getZ() + b.getZ());
}
inline Point3D operator-(const Point3D& a, const Point3D& b)
{
    return Point3D(a.getX() - b.getX(), a.getY() - b.getY(), a.getZ() - b.getZ());
}
inline Point3D operator-(const Point3D& p)
{
    return Point3D(-p.getX(), -p.getY(), -p.getZ());
}
// Any factor, 0 included.
inline Point3D operator*(double f, const Point3D& p)
{
    return Point3D(f * p.getX(), f * p.getY(), f * p.getZ());
}
inline Point3D operator*(const Point3D& p, double f)
{
    return f * p;
}
// The dot product.
inline double operator*(const Point3D& a, const Point3D& b)
{
    return a.scalarProduct(b);
}

std::ostream& operator<<(std::ostream& os, const Point3D& p);

class Point3DFloat
{
public:
    using value_type = float;

    Point3DFloat() = default;
    Point3DFloat(float x, float y, float z) : m_x(x), m_y(y), m_z(z) {}
    template <ScanPointLike SP>
    explicit Point3DFloat(const SP& p)
        : m_x(static_cast<float>(p.getX())), m_y(static_cast<float>(p.getY())), m_z(static_cast<float>(p.getZ()))
    {
    }
    // z = 0.
    explicit Point3DFloat(const Point2D& p) : m_x(p.getX()), m_y(p.getY()), m_z(0.0f) {}
    explicit Point3DFloat(const Point3D& p)
        : m_x(static_cast<float>(p.getX())), m_y(static_cast<float>(p.getY())), m_z(static_cast<float>(p.getZ()))
    {
    }

    float getX() const { return m_x; }
    float getY() const { return m_y; }
    float getZ() const { return m_z; }
    void setX(float x) { m_x = x; }
    void setY(float y) { m_y = y; }
    void setZ(float z) { m_z = z; }
    void setXYZ(float x, float y, float z)
    {
        m_x = x;
        m_y = y;
        m_z = z;
    }

    // All three coordinates within 1e-6 of 0.
    bool isZero() const { return fuzzyCompare(m_x, 0.0f) && fuzzyCompare(m_y, 0.0f) && fuzzyCompare(m_z, 0.0f); }
    float dist(const Point3DFloat& p) const { return hypot(m_x - p.m_x, m_y - p.m_y, m_z - p.m_z); }
    float distFromOrigin() const { return hypot(m_x, m_y, m_z); }
    float length() const { return distFromOrigin(); }

    Point2D toPoint2D() const { return Point2D(m_x, m_y); }
    Point3D toPoint3D() const { return Point3D(m_x, m_y, m_z); }

    // Scales to length 1; a zero vector stays as it is.
    void normalize();

    Point3DFloat& operator*=(float factor)
    {
        m_x *= factor;
        m_y *= factor;
        m_z *= factor;
        return *this;
    }
    // The divisor must not be within 1e-6 of 0.
    Point3DFloat& operator/=(float divisor);

    // One field list for reading, writing and counting: x, y, z.
    template <class Archive>
    void serialize(Archive& ar, unsigned int /*version*/)
    {
        ar & m_x;
        ar & m_y;
        ar & m_z;
    }

    // x, y, z as big-endian floats, no version byte.
    static constexpr std::size_t getSerializedSize() { return 12; }
    std::istream& read(std::istream& is);
    void read(const BYTE*& buf);
    void read(BodyReader& in);
    std::ostream& write(std::ostream& os) const;
    void write(BYTE*& buf) const;

    // "(x, y, z)"
    std::string toString() const;

private:
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_z = 0.0f;
};

// Each coordinate within 1e-6, or NaN on both sides (not transitive).
inline bool operator==(const Point3DFloat& a, const Point3DFloat& b)
{
    const auto same = [](float u, float v) { return fuzzyCompare(u, v) || (isNaN(u) && isNaN(v)); };
    return same(a.getX(), b.getX()) && same(a.getY(), b.getY()) && same(a.getZ(), b.getZ());
}

// Any factor, 0 included.
inline Point3DFloat operator*(float f, const Point3DFloat& p)
{
    return Point3DFloat(f * p.getX(), f * p.getY(), f * p.getZ());
}
// The divisor must not be within 1e-6 of 0.
Point3DFloat operator/(const Point3DFloat& p, float divisor);

std::ostream& operator<<(std::ostream& os, const Point3DFloat& p);

} // namespace vard::research

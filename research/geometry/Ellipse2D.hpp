// A rotated ellipse in the plane. Its values are kept valid: a negative or
// NaN radius and a NaN or out-of-range rotation are corrected on every change
// with a Warning trace line.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace vard::research {

class Ellipse2D
{
public:
    using value_type = float;

    Ellipse2D() = default;
    Ellipse2D(const Point2D& center, const Point2D& radius, float rotation);
    Ellipse2D(float centerX, float centerY, float radiusX, float radiusY, float rotation);

    const Point2D& getCenter() const { return m_center; }
    // x: half-axis along the ellipse's own x axis, y: along its own y axis.
    const Point2D& getRadius() const { return m_radius; }
    // The ellipse's own x axis against the frame's x axis, in [-pi, pi).
    float getRotation() const { return m_rotation; }

    void setCenter(const Point2D& center) { m_center = center; }
    void setRadius(const Point2D& radius);
    void setRadius(float radiusX, float radiusY);
    void setRotation(float rotation);

    // Absolute radii, NaN radii and rotation to 0, rotation into [-pi, pi).
    void verifyNumericRanges();

    // Strictly inside; the boundary is outside.
    bool containsPoint(const Point2D& p) const;

    // Centre and radius as two floats each, then the rotation as a compressed
    // angle code: 18 bytes. Only version 2 is read and written.
    static std::size_t getSerializedSize(UINT32 version);
    void read(const BYTE*& buf, UINT32 version);
    void read(BodyReader& in, UINT32 version);
    // Corrects the ellipse itself before writing it.
    void write(BYTE*& buf, UINT32 version);

    // "[ Center=(x, y) Radius=(x, y) Rotation=r]"
    std::string toString() const;

protected:
    Point2D m_center;
    Point2D m_radius;
    float m_rotation = 0.0f;
};

std::ostream& operator<<(std::ostream& os, const Ellipse2D& e);

// An ellipse with equal radii and no rotation.
class Circle2D : public Ellipse2D
{
public:
    Circle2D() = default;
    Circle2D(const Point2D& center, float radius) : Ellipse2D(center, Point2D(radius, radius), 0.0f) {}
    Circle2D(float centerX, float centerY, float radius) : Ellipse2D(centerX, centerY, radius, radius, 0.0f) {}

    using Ellipse2D::setRadius;
    void setRadius(float radius) { Ellipse2D::setRadius(radius, radius); }

    bool containsPoint(const Point2D& p) const;
};

} // namespace vard::research

// A rectangle in the plane with a centre, a size and a rotation: object
// boxes, debug drawing boxes, and the box of a given orientation around a set
// of points.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/runtime/Types.hpp"

#include <cmath>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace vard::research {

class Polygon2D;

// Reads a big-endian compressed angle code at buf, advances buf by 2 and
// stores the decoded radians.
void readCompressedRadians(const BYTE*& buf, float& radians);

class Box2D
{
public:
    using value_type = float;

    Box2D() = default;
    // A negative size component is repaired to its absolute value with a
    // Warning trace line; the rotation is stored as given.
    Box2D(const Point2D& center, const Point2D& size, float rotation);
    Box2D(float centerX, float centerY, float length, float width, float rotation);

    const Point2D& getCenter() const { return m_center; }
    // x: length along the box's own x axis, y: width along its own y axis.
    const Point2D& getSize() const { return m_size; }
    float getRotation() const { return m_rotation; }

    void setCenter(const Point2D& center) { m_center = center; }
    void setCenter(float x, float y) { m_center.setXY(x, y); }
    // Stores the size, then repairs the box with verifyNumericRanges().
    void setSize(const Point2D& size);
    // Stores the size as given.
    void setSize(float length, float width) { m_size.setXY(length, width); }
    // Stores the angle as given.
    void setRotation(float rotation) { m_rotation = rotation; }

    void moveBy(const Point2D& offset) { m_center += offset; }
    Box2D movedBy(const Point2D& offset) const
    {
        Box2D b(*this);
        b.moveBy(offset);
        return b;
    }

    // The four corners, closed (five points), starting at (+length/2, +width/2)
    // in box axes.
    Polygon2D toPolygon() const;
    // The axis-parallel box around this one.
    Box2D toBoundingBox() const;
    // (smallest, largest) corner angle seen from the origin; (-pi, pi) when
    // the box contains the origin. The cut at +-pi is not treated.
    std::pair<float, float> getBoundingAngles() const;
    // Boundary inclusive.
    bool containsPoint(const Point2D& p) const;

    // Distance from the outline, 0 on it, never negative.
    float distanceFromOutline(const Point2D& p) const;
    template <ScanPointLike SP>
    float distanceFromOutline(const SP& p) const
    {
        return distanceFromOutline(Point2D(p.getX(), p.getY()));
    }
    // The mean distance over the points; 0 for none.
    float distanceFromOutline(const std::vector<Point2D>& points) const
    {
        return distanceFromOutline(points.begin(), points.end());
    }
    // Any range of points or scan points (a segment's points included).
    template <class IterT>
    float distanceFromOutline(const IterT& begin, const IterT& end) const
    {
        float sum = 0.0f;
        std::size_t count = 0;
        for (IterT it = begin; it != end; ++it) {
            sum += distanceFromOutline(Point2D((*it).getX(), (*it).getY()));
            ++count;
        }
        return count == 0 ? 0.0f : sum / static_cast<float>(count);
    }

    // The smallest box of that orientation around the points; the default box
    // for none. The orientation is kept as given.
    template <class IterT>
    static Box2D calcOrientatedBox(float orientation, const IterT& begin, const IterT& end);
    static Box2D orientatedBox(float orientation, const Polygon2D& points);
    static Box2D orientatedBox(float orientation, const std::vector<Point2D>& points)
    {
        return calcOrientatedBox(orientation, points.begin(), points.end());
    }
    template <class IterT>
    static Box2D orientatedBox(float orientation, const IterT& begin, const IterT& end)
    {
        return calcOrientatedBox(orientation, begin, end);
    }

    // Absolute sizes, NaN sizes and rotation to 0, rotation into [-pi, pi);
    // each repair writes a Warning trace line.
    void verifyNumericRanges();

    // Centre and size as Point2D of that version, then the rotation as a
    // compressed angle code: 10 bytes (version 1) or 18 (version 2). Reading
    // and writing repair the box with verifyNumericRanges().
    static std::size_t getSerializedSize(UINT32 version);
    void read(const BYTE*& buf, UINT32 version);
    void read(BodyReader& in, UINT32 version);
    std::istream& read(std::istream& is, UINT32 version);
    void write(BYTE*& buf, UINT32 version) const;
    std::ostream& write(std::ostream& os, UINT32 version) const;

    // "[ Center=(x, y) Size=(x, y) Rotation=r]"
    std::string toString() const;

private:
    void repairNegativeSize() const;
    void repairRanges() const;

    Point2D m_center;
    // Writing repairs a box in place although it does not change it
    // otherwise, so the repaired fields may change in a const box.
    mutable Point2D m_size;
    mutable float m_rotation = 0.0f;
};

std::ostream& operator<<(std::ostream& os, const Box2D& box);

template <class IterT>
Box2D Box2D::calcOrientatedBox(float orientation, const IterT& begin, const IterT& end)
{
    if (begin == end) {
        return Box2D();
    }
    const float c = static_cast<float>(std::cos(static_cast<double>(orientation)));
    const float s = static_cast<float>(std::sin(static_cast<double>(orientation)));
    float uMin = 0.0f;
    float uMax = 0.0f;
    float vMin = 0.0f;
    float vMax = 0.0f;
    bool first = true;
    for (IterT it = begin; it != end; ++it) {
        const float x = static_cast<float>((*it).getX());
        const float y = static_cast<float>((*it).getY());
        const float u = x * c + y * s;
        const float v = -x * s + y * c;
        if (first) {
            uMin = uMax = u;
            vMin = vMax = v;
            first = false;
        } else {
            uMin = u < uMin ? u : uMin;
            uMax = u > uMax ? u : uMax;
            vMin = v < vMin ? v : vMin;
            vMax = v > vMax ? v : vMax;
        }
    }
    const float uc = (uMin + uMax) / 2.0f;
    const float vc = (vMin + vMax) / 2.0f;
    Box2D box;
    box.m_center = Point2D(c * uc - s * vc, s * uc + c * vc);
    box.m_size = Point2D(uMax - uMin, vMax - vMin);
    box.m_rotation = orientation;
    return box;
}

} // namespace vard::research

// A straight line segment between two points in the plane.
#pragma once

#include "research/geometry/Point2D.hpp"

#include <iosfwd>

namespace vard::research {

class Polygon2D;

class Line2D
{
public:
    // What isIntersecting found.
    enum IntersectingType { NotIntersecting = 0, LineIntersecting = 1, OutsideIntersecting = 2 };

    Line2D() = default;
    Line2D(const Point2D& p1, const Point2D& p2) : m_p1(p1), m_p2(p2) {}
    Line2D(float x1, float y1, float x2, float y2) : m_p1(x1, y1), m_p2(x2, y2) {}

    const Point2D& getP1() const { return m_p1; }
    const Point2D& getP2() const { return m_p2; }
    void setP1(const Point2D& p) { m_p1 = p; }
    void setP2(const Point2D& p) { m_p2 = p; }
    void setPoints(const Point2D& p1, const Point2D& p2)
    {
        m_p1 = p1;
        m_p2 = p2;
    }

    // Both end points are zero points.
    bool isZero() const { return m_p1.isZero() && m_p2.isZero(); }

    Point2D getDiff() const { return m_p2 - m_p1; }
    float getLength() const { return getDiff().dist(); }
    float length() const { return getLength(); }
    Point2D getCenterPoint() const { return m_p1 + 0.5f * (m_p2 - m_p1); }

    // Direction of P2 - P1 in radians; +-pi/2 for a vertical segment.
    float getInclination() const;
    // The segment from P1 of length 1 in the same direction.
    Line2D getUnitVector() const;

    // Foot of the perpendicular from p on the infinite line; p itself for a
    // segment of length 0.
    Point2D projectOntoLine(const Point2D& p) const;
    // Distance of p from the infinite line.
    float distanceToPoint(const Point2D& p) const;
    // Distance of p from the segment.
    float distanceFromLineSegment(const Point2D& p) const;
    bool containsPoint(const Point2D& p) const;

    // 1 when the segments intersect, 2 when only the infinite lines do, 0 when
    // parallel (or a line is zero). The crossing of the infinite lines goes to
    // `intersection` when given (see the source for the exact cases).
    int isIntersecting(const Line2D& other, Point2D* intersection = nullptr) const;

    // The regression segment through the points over their x range; the zero
    // line for fewer than 2 points.
    static Line2D fromLinearRegression(const Polygon2D& points);

    // [P1, P2]
    Polygon2D toPolygon2D() const;
    // samplePoints evenly spaced points from P1 to P2 inclusive; empty for
    // fewer than 2.
    Polygon2D toPolygon2D(unsigned int samplePoints) const;

private:
    Point2D m_p1;
    Point2D m_p2;
};

inline float dot_product(const Point2D& a, const Point2D& b)
{
    return a.getX() * b.getX() + a.getY() * b.getY();
}

// "[(x1, y1) -> (x2, y2)]"
std::ostream& operator<<(std::ostream& os, const Line2D& l);

} // namespace vard::research

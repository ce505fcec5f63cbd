/*
 * Plane geometry on a segment held as two end points: direction, projection, distances, crossings,
 * line fitting and sampling. The queries work from the difference P2 - P1 and answer either for
 * the infinite line or for the segment between the ends, so a caller has to pick the method that
 * matches. Projection and distances use dot and cross products, while the crossing test works with
 * slopes and so treats vertical segments apart. No method here changes the segment it is called
 * on.
 */
#include "research/geometry/Line2D.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/Polygon2D.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vard::research {

namespace {
constexpr float kHalfPi = 1.5707964f;

// Whether the segment p1p2 touches or crosses the line through p3 and p4
// (both ends on one side, strictly, means it does not).
bool endsStraddleLine(const Point2D& p1, const Point2D& p2, const Point2D& p3, const Point2D& p4)
{
    // The line as a x + b y + c = 0; the sign of the left side tells on which side a point lies.
    // For the line (0, 0) to (2, 0), b is -2, so (1, 1) gives -2 and (1, -1) gives 2: the ends
    // straddle it. An exact 0 means the end is on the line and counts as touching.
    const float a = p4.getY() - p3.getY();
    const float b = p3.getX() - p4.getX();
    const float c = p4.getX() * p3.getY() - p3.getX() * p4.getY();
    const float r1 = a * p1.getX() + b * p1.getY() + c;
    const float r2 = a * p2.getX() + b * p2.getY() + c;
    const bool sameSide = r1 != 0.0f && r2 != 0.0f && ((r1 > 0.0f) == (r2 > 0.0f));
    return !sameSide;
}
} // namespace

float Line2D::getInclination() const
{
    const Point2D d = getDiff();
    // A segment without length also takes this branch and yields -pi/2, since its P2 is not above
    // P1.
    if (fuzzyCompare(d.getX(), 0.0f)) {
        return m_p2.getY() > m_p1.getY() ? kHalfPi : -kHalfPi;
    }
    return std::atan2(d.getY(), d.getX());
}

Line2D Line2D::getUnitVector() const
{
    const float len = getLength();
    // A segment without length has no direction to keep.
    if (fuzzyCompare(len, 0.0f)) {
        return *this;
    }
    return Line2D(m_p1, m_p1 + getDiff() / len);
}

Point2D Line2D::projectOntoLine(const Point2D& p) const
{
    const Point2D d = getDiff();
    if (fuzzyCompare(getLength(), 0.0f)) {
        return p;
    }
    // t is the foot's position in units of the segment, 0 at P1 and 1 at P2. It is not clamped:
    // for (0, 0) to (4, 0) and p = (6, 3), t is 24 / 16 = 1.5 and the foot (6, 0) lies beyond P2.
    const float t = dot_product(p - m_p1, d) / dot_product(d, d);
    return m_p1 + t * d;
}

float Line2D::distanceToPoint(const Point2D& p) const
{
    return (p - projectOntoLine(p)).dist();
}

float Line2D::distanceFromLineSegment(const Point2D& p) const
{
    const Point2D d = getDiff();
    const float lengthSquare = dot_product(d, d);
    if (lengthSquare == 0.0f) {
        return p.dist(m_p1);
    }
    // Same parameter as in projectOntoLine. Within 0 to 1 the foot lies on the segment and the
    // perpendicular counts; outside, the nearer end does. For (0, 0) to (4, 0), p = (1, 3) gives
    // 12 / 16 * 4 = 3, and p = (6, 3) gives its distance to P2, sqrt(13).
    const float r = dot_product(p - m_p1, d) / lengthSquare;
    if (r >= 0.0f && r <= 1.0f) {
        const float cross = d.getX() * (m_p1.getY() - p.getY()) - d.getY() * (m_p1.getX() - p.getX());
        return std::fabs(cross) / lengthSquare * std::sqrt(lengthSquare);
    }
    return std::min(p.dist(m_p1), p.dist(m_p2));
}

bool Line2D::containsPoint(const Point2D& p) const
{
    return fuzzyCompare(distanceFromLineSegment(p), 0.0f);
}

int Line2D::isIntersecting(const Line2D& other, Point2D* intersection) const
{
    if (isZero() || other.isZero()) {
        return NotIntersecting;
    }
    const Point2D& p3 = other.m_p1;
    const Point2D& p4 = other.m_p2;
    // Both tests are needed: a short segment can cross the other's infinite line far away from the
    // other segment.
    const bool segmentsMeet = endsStraddleLine(p3, p4, m_p1, m_p2) && endsStraddleLine(m_p1, m_p2, p3, p4);

    const bool thisVertical = fuzzyCompare(m_p2.getX() - m_p1.getX(), 0.0f);
    const bool otherVertical = fuzzyCompare(p4.getX() - p3.getX(), 0.0f);
    if (thisVertical && otherVertical) {
        // Two vertical lines store (0, 0) here, while the parallel exit for equal slopes further
        // down leaves the output untouched. Read the point only when the result is not
        // NotIntersecting.
        if (intersection != nullptr) {
            *intersection = Point2D(0.0f, 0.0f);
        }
        return NotIntersecting;
    }

    float x = 0.0f;
    float y = 0.0f;
    if (thisVertical) {
        const float e = (p4.getY() - p3.getY()) / (p4.getX() - p3.getX());
        x = m_p1.getX();
        y = p3.getY() + e * (x - p3.getX());
    } else if (otherVertical) {
        const float h = (m_p2.getY() - m_p1.getY()) / (m_p2.getX() - m_p1.getX());
        x = p3.getX();
        y = m_p1.getY() + h * (x - m_p1.getX());
    } else {
        const float h = (m_p2.getY() - m_p1.getY()) / (m_p2.getX() - m_p1.getX());
        const float e = (p4.getY() - p3.getY()) / (p4.getX() - p3.getX());
        if (h == e) {
            return NotIntersecting;
        }
        // Equating both lines y = y1 + h (x - x1) and y = y3 + e (x - x3) gives this x. For (0, 0)
        // to (2, 2) and (0, 2) to (2, 0), h is 1 and e is -1, so x = -2 / -2 = 1 and y = 1.
        x = (m_p1.getY() - p3.getY() + e * p3.getX() - h * m_p1.getX()) / (e - h);
        y = m_p1.getY() + h * (x - m_p1.getX());
    }
    if (intersection != nullptr) {
        *intersection = Point2D(x, y);
    }
    return segmentsMeet ? LineIntersecting : OutsideIntersecting;
}

Line2D Line2D::fromLinearRegression(const Polygon2D& points)
{
    if (points.size() < 2) {
        return Line2D();
    }
    const Point2D center = points.getCenterOfGravity();
    const double cx = center.getX();
    const double cy = center.getY();
    double sxy = 0.0;
    double sxx = 0.0;
    float minX = points.front().getX();
    float maxX = minX;
    float minY = points.front().getY();
    float maxY = minY;
    for (const Point2D& p : points) {
        // Sums about the centre, in double. With centre (1, 3) and points (0, 1) and (2, 5), sxy
        // is 4 and sxx is 2, so the slope is 2, the offset 1 and the result runs from (0, 1) to
        // (2, 5).
        const double dx = p.getX() - cx;
        sxy += (p.getY() - cy) * dx;
        sxx += dx * dx;
        minX = std::min(minX, p.getX());
        maxX = std::max(maxX, p.getX());
        minY = std::min(minY, p.getY());
        maxY = std::max(maxY, p.getY());
    }
    if (sxx == 0.0) {
        // All x equal: no slope to fit; the points lie on the vertical through them.
        return Line2D(Point2D(center.getX(), minY), Point2D(center.getX(), maxY));
    }
    const float m = static_cast<float>(sxy / sxx);
    const float b = static_cast<float>(cy - m * cx);
    return Line2D(Point2D(minX, m * minX + b), Point2D(maxX, m * maxX + b));
}

Polygon2D Line2D::toPolygon2D() const
{
    return Polygon2D(m_p1, m_p2);
}

Polygon2D Line2D::toPolygon2D(unsigned int samplePoints) const
{
    Polygon2D result;
    if (samplePoints < 2) {
        return result;
    }
    result.reserve(samplePoints);
    const Point2D diff = getDiff();
    // At least 1, because counts below 2 have already returned. Five samples make four intervals,
    // so the loop adds the points at 1/4, 2/4 and 3/4.
    const float intervals = static_cast<float>(samplePoints - 1);
    result.push_back(m_p1);
    for (unsigned int i = 1; i + 1 < samplePoints; ++i) {
        result.push_back(m_p1 + (static_cast<float>(i) * diff) / intervals);
    }
    // P2 is added as stored, so the last sample carries no rounding from the interpolation.
    result.push_back(m_p2);
    return result;
}

std::ostream& operator<<(std::ostream& os, const Line2D& l)
{
    return os << "[" << l.getP1() << " -> " << l.getP2() << "]";
}

} // namespace vard::research

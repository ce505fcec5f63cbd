// An ordered sequence of 2D points, bounded to 65535: outlines, contours and
// paths. Most operations treat it as an open chain of edges between
// consecutive points, a closed outline repeating its first point at the end;
// the area and the containment test add the closing edge themselves.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Ellipse2D.hpp"
#include "research/geometry/Line2D.hpp"
#include "research/runtime/MaxSizeAllocator.hpp"
#include "research/geometry/MembufWrapper.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace vard::research {

class Box2D;

class Polygon2D : public std::vector<Point2D, MaxSizeAllocator<Point2D, 65535>>
{
public:
    using base_type = std::vector<Point2D, MaxSizeAllocator<Point2D, 65535>>;
    using value_type = Point2D;
    using floatingpoint_type = float;
    // Growing beyond this throws std::length_error and changes nothing.
    static constexpr std::size_t kMaxPoints = 65535;

    using base_type::base_type;
    Polygon2D() = default;
    explicit Polygon2D(const Point2D& p1);
    Polygon2D(const Point2D& p1, const Point2D& p2);
    Polygon2D(const Point2D& p1, const Point2D& p2, const Point2D& p3);
    Polygon2D(const Point2D& p1, const Point2D& p2, const Point2D& p3, const Point2D& p4);
    explicit Polygon2D(const Line2D& line);
    Polygon2D(const base_type& points) : base_type(points) {}
    explicit Polygon2D(const std::vector<Point2D>& points);
    // Parsed with fromString.
    explicit Polygon2D(const std::string& text);

    Polygon2D& append(const Polygon2D& other);
    Polygon2D& append(const Point2D& p);
    Polygon2D& append(float x, float y);
    std::vector<Point2D> toStdVector() const { return std::vector<Point2D>(begin(), end()); }

    // samplingPoints points on the ellipse from startAngle to endAngle
    // (counter-clockwise when endAngle > startAngle); empty for fewer than 2.
    static Polygon2D fromArc(const Ellipse2D& ellipse, float startAngle, float endAngle, unsigned int samplingPoints);
    // The end angle is first moved by whole turns so that the arc runs the
    // asked way round.
    static Polygon2D fromArc(const Ellipse2D& ellipse, float startAngle, float endAngle, unsigned int samplingPoints,
                             bool clockwise);
    // The closed outline: the last of the samplingPoints points repeats the first.
    static Polygon2D fromEllipse(const Ellipse2D& ellipse, unsigned int samplingPoints);
    static Polygon2D fromEllipse(const Point2D& center, float radiusX, float radiusY, float rotation,
                                 unsigned int samplingPoints);
    static Polygon2D fromCircle(const Point2D& center, float radius, unsigned int samplingPoints);
    // Closed, counter-clockwise, starting at the left corner.
    static Polygon2D rhombus(const Point2D& center, float radius);
    // a, (a.x, b.y), b, (b.x, a.y); not closed.
    static Polygon2D createRectangle(const Point2D& a, const Point2D& b);

    // The separators of the text form: "()[],; \t\"'".
    static const char* getSeparatorCharacters();

    // Unsigned area including the closing edge.
    double getArea() const;
    // The mean of the stored points (not the area centroid).
    Point2D getCenterOfGravity() const;
    // Not empty and the last point equals the first.
    bool isClosed() const;
    // (smallest, largest) angle under which the points are seen from the origin.
    std::pair<float, float> getBoundingAngles() const;
    // Even-odd rule over all edges including the closing one.
    bool containsPoint(const Point2D& p) const;
    bool isColliding(const Polygon2D& other) const;
    // The points where the line crosses the edges (no closing edge), in edge order.
    base_type isIntersecting(const Line2D& line) const;
    // Smallest distance to the first point and the edges (no closing edge).
    float distanceToPoint(const Point2D& p) const;
    // Without the interior points that lie exactly on the way between their
    // neighbours.
    Polygon2D getSimplified() const;
    // The axis-parallel box around the points.
    Box2D getBoundingBox() const;

    // "[ (x, y), (x, y) ]" with that many significant digits.
    std::string toString(UINT16 precision = 6) const;
    // Replaces the points by those of the text: numbers separated by any
    // run of separator characters, taken in pairs. Throws std::runtime_error
    // for an odd count and boost::bad_lexical_cast for a token that is not a
    // number; the points before the failure stay.
    void fromString(const std::string& text);

    // A UINT16 count, then the points in that Point2D version (1 or 2).
    std::size_t getSerializedSize(UINT32 version) const;
    // Trusts the count: the caller holds the body the count implies.
    void read(const BYTE*& buf, UINT32 version);
    // Checks the count against the bytes left before taking anything.
    void read(BodyReader& in, UINT32 version);
    // A short read fails the stream and leaves the polygon as it was.
    std::istream& read(std::istream& is, UINT32 version);
    void write(BYTE*& buf, UINT32 version) const;
    std::ostream& write(std::ostream& os, UINT32 version) const;
};

std::ostream& operator<<(std::ostream& os, const Polygon2D& polygon);

// A contour that travels as a count byte and the points (two floats each):
// the pair of the count field and the polygon, for one serialize routine.
// Writing requires the count to match the polygon; reading takes the count and
// then that many points.
using CountedPolygon2D = std::pair<UINT8*, Polygon2D*>;

std::istream& operator&(std::istream& is, const CountedPolygon2D& contour);
std::ostream& operator&(std::ostream& os, const CountedPolygon2D& contour);
MembufCounter& operator&(MembufCounter& counter, const CountedPolygon2D& contour);
BodyReader& operator&(BodyReader& in, const CountedPolygon2D& contour);
MembufWrapper& operator&(MembufWrapper& ar, const CountedPolygon2D& contour);

} // namespace vard::research

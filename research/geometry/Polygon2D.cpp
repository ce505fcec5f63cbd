/*
 * Implements a polygon that is itself a sequence of Point2D: building it from points, arcs or
 * text, answering geometric queries, and converting it to and from bytes. getArea and
 * containsPoint join the last point to the first by themselves, while isIntersecting,
 * distanceToPoint and getSimplified walk stored neighbours, so they see a closing side when the
 * first point is repeated at the end. The ellipse, circle and rhombus factories repeat it;
 * createRectangle does not. The read and write methods use a 16-bit count and a caller-chosen
 * point version, the CountedPolygon2D operators a one-byte count held outside the polygon.
 */
#include "research/geometry/Polygon2D.hpp"

#include "research/geometry/Box2D.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/tokenizer.hpp>

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

constexpr float kTwoPiArc = 2.0f * PI;
// Turning the end angle by whole turns gets nowhere beyond this; such angles
// are far outside float resolution of a turn anyway.
constexpr int kMaxTurnAdjustments = 100000;

using Tokenizer = boost::tokenizer<boost::char_separator<char>>;
} // namespace

Polygon2D::Polygon2D(const Point2D& p1)
{
    push_back(p1);
}

Polygon2D::Polygon2D(const Point2D& p1, const Point2D& p2)
{
    reserve(2);
    push_back(p1);
    push_back(p2);
}

Polygon2D::Polygon2D(const Point2D& p1, const Point2D& p2, const Point2D& p3)
{
    reserve(3);
    push_back(p1);
    push_back(p2);
    push_back(p3);
}

Polygon2D::Polygon2D(const Point2D& p1, const Point2D& p2, const Point2D& p3, const Point2D& p4)
{
    reserve(4);
    push_back(p1);
    push_back(p2);
    push_back(p3);
    push_back(p4);
}

Polygon2D::Polygon2D(const Line2D& line) : Polygon2D(line.getP1(), line.getP2()) {}

Polygon2D::Polygon2D(const std::vector<Point2D>& points) : base_type(points.begin(), points.end()) {}

Polygon2D::Polygon2D(const std::string& text)
{
    fromString(text);
}

Polygon2D& Polygon2D::append(const Polygon2D& other)
{
    // Inserting a range of a sequence into itself would use iterators that the insertion can
    // invalidate, so appending a polygon to itself goes through a copy: [a, b] becomes [a, b, a,
    // b].
    if (&other == this) {
        const Polygon2D copy(other);
        insert(end(), copy.begin(), copy.end());
    } else {
        insert(end(), other.begin(), other.end());
    }
    return *this;
}

Polygon2D& Polygon2D::append(const Point2D& p)
{
    push_back(p);
    return *this;
}

Polygon2D& Polygon2D::append(float x, float y)
{
    push_back(Point2D(x, y));
    return *this;
}

// --- factories -----------------------------------------------------------------

Polygon2D Polygon2D::fromArc(const Ellipse2D& ellipse, float startAngle, float endAngle, unsigned int samplingPoints)
{
    // Samples the arc at equal angle steps, both ends included, in the direction given by the sign
    // of endAngle - startAngle. Fewer than two samples give an empty polygon, which also keeps the
    // step's divisor above 0. Five samples from 0 to pi are pi/4 apart.
    Polygon2D result;
    if (samplingPoints < 2) {
        return result;
    }
    result.reserve(samplingPoints);
    const float step = (endAngle - startAngle) / static_cast<float>(samplingPoints - 1);
    const float rx = ellipse.getRadius().getX();
    const float ry = ellipse.getRadius().getY();
    const float cr = std::cos(ellipse.getRotation());
    const float sr = std::sin(ellipse.getRotation());
    const Point2D& c = ellipse.getCenter();
    float a = startAngle;
    for (unsigned int k = 0; k < samplingPoints; ++k) {
        // Adding the step over and over gathers rounding errors, so the last sample takes the end
        // angle itself.
        if (k + 1 == samplingPoints) {
            a = endAngle;
        }
        const float ca = std::cos(a);
        const float sa = std::sin(a);
        // The point (rx cos a, ry sin a) on the unrotated ellipse is turned by the ellipse's
        // rotation and then moved to its centre. With radii 2 and 1, rotation pi/2 and a = 0, the
        // offset from the centre is (0, 2).
        result.push_back(c + Point2D(rx * ca * cr - ry * sa * sr, rx * ca * sr + ry * sa * cr));
        a += step;
    }
    return result;
}

Polygon2D Polygon2D::fromArc(const Ellipse2D& ellipse, float startAngle, float endAngle, unsigned int samplingPoints,
                             bool clockwise)
{
    // Shifts the end angle by whole turns until it lies on the requested side of the start, then
    // samples as usual. From 0 to pi/2 clockwise, the end becomes -3 pi/2 and the arc sweeps three
    // quarters of a turn the other way. Equal angles are not shifted, so they give an arc without
    // sweep.
    int adjustments = 0;
    if (clockwise) {
        while (endAngle > startAngle && adjustments++ < kMaxTurnAdjustments) {
            endAngle -= kTwoPiArc;
        }
    } else {
        while (endAngle < startAngle && adjustments++ < kMaxTurnAdjustments) {
            endAngle += kTwoPiArc;
        }
    }
    return fromArc(ellipse, startAngle, endAngle, samplingPoints);
}

Polygon2D Polygon2D::fromEllipse(const Ellipse2D& ellipse, unsigned int samplingPoints)
{
    Polygon2D result = fromArc(ellipse, 0.0f, kTwoPiArc, samplingPoints);
    if (result.size() >= 2) {
        // In float, the sine and cosine of a full turn do not land exactly on the values for 0, so
        // the first point is copied over the last to close the ring. samplingPoints includes this
        // repeat: 5 samples give 4 distinct points. The size check covers the empty result for
        // fewer than two samples.
        result.back() = result.front();
    }
    return result;
}

Polygon2D Polygon2D::fromEllipse(const Point2D& center, float radiusX, float radiusY, float rotation,
                                 unsigned int samplingPoints)
{
    return fromEllipse(Ellipse2D(center, Point2D(radiusX, radiusY), rotation), samplingPoints);
}

Polygon2D Polygon2D::fromCircle(const Point2D& center, float radius, unsigned int samplingPoints)
{
    return fromEllipse(Circle2D(center, radius), samplingPoints);
}

// Runs counter-clockwise from the left corner through the bottom, right and top ones, and repeats
// the left corner, so the result has five points and isClosed() holds.
Polygon2D Polygon2D::rhombus(const Point2D& center, float radius)
{
    const float x = center.getX();
    const float y = center.getY();
    Polygon2D result(Point2D(x - radius, y), Point2D(x, y - radius), Point2D(x + radius, y), Point2D(x, y + radius));
    result.push_back(Point2D(x - radius, y));
    return result;
}

// a and b are opposite corners, and the sides are parallel to the axes. The four corners are
// stored without repeating a. The turning direction depends on how a and b lie: (0, 0) and (2, 1)
// give a clockwise order.
Polygon2D Polygon2D::createRectangle(const Point2D& a, const Point2D& b)
{
    return Polygon2D(a, Point2D(a.getX(), b.getY()), b, Point2D(b.getX(), a.getY()));
}

// These characters cover the brackets, commas and blanks that operator<< puts around and between
// points, so fromString can split that output again. A line break is not among them and would end
// up inside a number token.
const char* Polygon2D::getSeparatorCharacters()
{
    return "()[],; \t\"'";
}

// --- queries ---------------------------------------------------------------------

double Polygon2D::getArea() const
{
    if (empty()) {
        return 0.0;
    }
    double sum = 0.0;
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2D& a = (*this)[i];
        // The modulo pairs the last point with the first. If the polygon already repeats its first
        // point, that pair adds 0, so open and closed forms have the same area.
        const Point2D& b = (*this)[(i + 1) % n];
        sum += static_cast<double>(a.getX() * b.getY() - b.getX() * a.getY());
    }
    // The sign of the sum depends on the turning direction and is dropped here. The corners (0,
    // 0), (0, 1), (2, 1), (2, 0) sum to -4 and give an area of 2. In an outline that crosses
    // itself, parts with opposite directions cancel each other.
    return std::fabs(sum / 2.0);
}

Point2D Polygon2D::getCenterOfGravity() const
{
    if (empty()) {
        return Point2D();
    }
    Point2D sum;
    for (const Point2D& p : *this) {
        sum += p;
    }
    // This is the plain mean of the stored points, not weighted by area, and a repeated closing
    // point counts twice. The early return for an empty polygon keeps the divisor at 1 or more.
    return sum / static_cast<float>(size());
}

// Compares with Point2D's tolerance of 1e-6 per coordinate. A single point counts as closed, an
// empty polygon does not.
bool Polygon2D::isClosed() const
{
    return !empty() && front() == back();
}

std::pair<float, float> Polygon2D::getBoundingAngles() const
{
    if (empty()) {
        return {0.0f, 0.0f};
    }
    // Seen from inside the outline, the polygon covers every direction, so the full circle is
    // returned.
    if (containsPoint(Point2D(0.0f, 0.0f))) {
        return {-PI, PI};
    }
    float smallest = front().angle();
    float largest = smallest;
    // Points on the negative x axis, where the angle jumps from pi to -pi,
    // only tell which end of the range to open.
    bool onNegativeXAxis = false;
    for (const Point2D& p : *this) {
        if (std::fabs(p.getY()) < 1e-6f && p.getX() < 0.0f) {
            onNegativeXAxis = true;
            continue;
        }
        const float a = p.angle();
        smallest = std::min(smallest, a);
        largest = std::max(largest, a);
    }
    // When the other points lie on one side of the x axis, the range is extended to the end on
    // that side: (0, 1) followed by (-1, 0) gives [pi/2, pi], and (0, -1) followed by (-1, 0)
    // gives [-pi, -pi/2]. With points on both sides, one interval without a wrap cannot be
    // narrower than the full circle.
    if (onNegativeXAxis) {
        if (largest <= 0.0f) {
            smallest = -PI;
        } else if (smallest >= 0.0f) {
            largest = PI;
        } else {
            return {-PI, PI};
        }
    }
    return {smallest, largest};
}

// Counts how often a ray from p towards +x crosses the outline; an odd count means inside. In the
// square from (0, 0) to (2, 2), the ray from (1, 1) meets only the side x = 2. A point on the left
// side of that square counts as inside, one on the right side as outside.
bool Polygon2D::containsPoint(const Point2D& p) const
{
    if (empty()) {
        return false;
    }
    bool inside = false;
    const std::size_t n = size();
    // j trails i by one and starts at the last point, so the closing side is tested too.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point2D& pi = (*this)[i];
        const Point2D& pj = (*this)[j];
        // The strict comparison on both ends counts a vertex level with the ray for just one of
        // two sides passing through it. It also rejects horizontal sides, so it must stay ahead of
        // the division, whose divisor would be 0 for them.
        if ((pi.getY() > p.getY()) != (pj.getY() > p.getY()) &&
            pi.getX() + (p.getY() - pi.getY()) * (pj.getX() - pi.getX()) / (pj.getY() - pi.getY()) > p.getX()) {
            inside = !inside;
        }
    }
    return inside;
}

bool Polygon2D::isColliding(const Polygon2D& other) const
{
    if (empty() || other.empty()) {
        return false;
    }
    // Single points have no sides to intersect, so they are handled first: two points collide when
    // they are equal within tolerance, and one point collides when the other polygon contains it.
    if (size() == 1 && other.size() == 1) {
        return front() == other.front();
    }
    if (other.size() == 1) {
        return containsPoint(other.front());
    }
    if (size() == 1) {
        return other.containsPoint(front());
    }
    if (other.size() == 2 && (containsPoint(other[0]) || containsPoint(other[1]))) {
        return true;
    }
    if (size() == 2 && (other.containsPoint((*this)[0]) || other.containsPoint((*this)[1]))) {
        return true;
    }
    for (std::size_t k = 0; k + 1 < other.size(); ++k) {
        if (!isIntersecting(Line2D(other[k], other[k + 1])).empty()) {
            return true;
        }
    }
    // Without a crossing, one outline may still lie wholly inside the other. One vertex of each is
    // tested, in both directions, because either polygon may be the larger one.
    return containsPoint(other.front()) || other.containsPoint(front());
}

// Collects the crossing points in the order of the sides, which run between stored neighbours.
// Fewer than two points or a zero line give an empty result.
Polygon2D::base_type Polygon2D::isIntersecting(const Line2D& line) const
{
    base_type result;
    if (size() < 2 || line.isZero()) {
        return result;
    }
    for (std::size_t i = 1; i < size(); ++i) {
        Point2D crossing;
        if (Line2D((*this)[i - 1], (*this)[i]).isIntersecting(line, &crossing) == Line2D::LineIntersecting) {
            result.push_back(crossing);
        }
    }
    return result;
}

float Polygon2D::distanceToPoint(const Point2D& p) const
{
    if (empty()) {
        return 0.0f;
    }
    // Starting from the first vertex gives a single-point polygon its distance. The result is
    // measured to the outline, so a point well inside still has a distance above 0. An empty
    // polygon returns 0, which a caller can tell from a touching point only through empty().
    float best = p.dist(front());
    for (std::size_t i = 1; i < size(); ++i) {
        best = std::min(best, Line2D((*this)[i - 1], (*this)[i]).distanceFromLineSegment(p));
    }
    return best;
}

Polygon2D Polygon2D::getSimplified() const
{
    if (size() <= 2) {
        return *this;
    }
    Polygon2D result;
    result.push_back(front());
    for (std::size_t i = 1; i + 1 < size(); ++i) {
        // Each inner point is measured against the segment from the last kept point to its
        // successor and dropped if it lies within 1e-6 of it. For (0, 0), (1, 0), (2, 0), (2, 1),
        // the point (1, 0) goes and (2, 0) stays. Both ends are kept, so a closed polygon stays
        // closed.
        if (Line2D(result.back(), (*this)[i + 1]).distanceFromLineSegment((*this)[i]) >= 1e-6f) {
            result.push_back((*this)[i]);
        }
    }
    result.push_back(back());
    return result;
}

Box2D Polygon2D::getBoundingBox() const
{
    if (empty()) {
        return Box2D();
    }
    float minX = front().getX();
    float maxX = minX;
    float minY = front().getY();
    float maxY = minY;
    for (const Point2D& p : *this) {
        minX = std::min(minX, p.getX());
        maxX = std::max(maxX, p.getX());
        minY = std::min(minY, p.getY());
        maxY = std::max(maxY, p.getY());
    }
    // Box2D is built from a centre, a size and a rotation of 0: x from 1 to 5 and y from 2 to 4
    // give centre (3, 3) and size (4, 2).
    return Box2D(Point2D((minX + maxX) / 2.0f, (minY + maxY) / 2.0f), Point2D(maxX - minX, maxY - minY), 0.0f);
}

// --- text ------------------------------------------------------------------------

std::string Polygon2D::toString(UINT16 precision) const
{
    std::ostringstream os;
    os.precision(precision);
    os << *this;
    return os.str();
}

// Numbers are paired purely by order; brackets and commas merely separate them, so "1 2 3 4" and
// "[ (1, 2), (3, 4) ]" both give two points. Text without any token gives an empty polygon. The
// old points are cleared first, so after an exception the polygon holds the points parsed up to
// then.
void Polygon2D::fromString(const std::string& text)
{
    clear();
    const boost::char_separator<char> separators(getSeparatorCharacters());
    const Tokenizer tokens(text, separators);
    for (auto it = tokens.begin(); it != tokens.end();) {
        const float x = boost::lexical_cast<float>(*it);
        ++it;
        // The end iterator must not be dereferenced, so an odd number of values is caught before y
        // is read.
        if (it == tokens.end()) {
            throw std::runtime_error("When parsing a Polygon2D string, the last point only has a x component.");
        }
        const float y = boost::lexical_cast<float>(*it);
        ++it;
        push_back(Point2D(x, y));
    }
}

std::ostream& operator<<(std::ostream& os, const Polygon2D& polygon)
{
    os << "[ ";
    bool first = true;
    for (const Point2D& p : polygon) {
        if (!first) {
            os << ", ";
        }
        first = false;
        os << p;
    }
    return os << " ]";
}

// --- bytes -----------------------------------------------------------------------

std::size_t Polygon2D::getSerializedSize(UINT32 version) const
{
    // The 16-bit count, then the points: three points take 2 + 3 * 4 = 14 bytes in version 1 and 2
    // + 3 * 8 = 26 in version 2.
    return 2 + size() * Point2D::getSerializedSize(version);
}

void Polygon2D::read(const BYTE*& buf, UINT32 version)
{
    Point2D::getSerializedSize(version); // refuses an unknown version before anything changes
    // The buffer's length is unknown here; the caller must make sure that the count and all the
    // points it announces are readable.
    const UINT16 count = memread<UINT16>(buf);
    clear();
    reserve(count);
    for (UINT16 i = 0; i < count; ++i) {
        Point2D p;
        p.read(buf, version);
        push_back(p);
    }
}

void Polygon2D::read(BodyReader& in, UINT32 version)
{
    const std::size_t pointSize = Point2D::getSerializedSize(version);
    const UINT16 count = in.read<UINT16>();
    // The count comes from the data, so it is checked against the reader before memory is reserved
    // for it.
    in.requireCount(count, pointSize, "Polygon2D points");
    const BYTE* p = in.take(count * pointSize);
    // The points are decoded into a local polygon and swapped in at the end, so an exception on
    // the way leaves this polygon unchanged.
    Polygon2D points;
    points.reserve(count);
    for (UINT16 i = 0; i < count; ++i) {
        Point2D point;
        point.read(p, version);
        points.push_back(point);
    }
    swap(points);
}

std::istream& Polygon2D::read(std::istream& is, UINT32 version)
{
    const std::size_t pointSize = Point2D::getSerializedSize(version);
    UINT16 count = 0;
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    // The qualified name is needed because inside this class a plain read would find the member
    // functions and hide the namespace's one.
    vard::research::read(is, count);
    if (is.fail()) {
        return is;
    }
    // At most 65535 points of 8 bytes: the buffer stays small.
    std::vector<BYTE> buf(count * pointSize);
    // A count of 0 skips the read and yields an empty polygon. A short read returns with the
    // stream failed and the old points still in place, though the bytes read so far are consumed.
    if (!buf.empty() && !is.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()))) {
        return is;
    }
    Polygon2D points;
    points.reserve(count);
    const BYTE* p = buf.data();
    for (UINT16 i = 0; i < count; ++i) {
        Point2D point;
        point.read(p, version);
        points.push_back(point);
    }
    swap(points);
    return is;
}

void Polygon2D::write(BYTE*& buf, UINT32 version) const
{
    Point2D::getSerializedSize(version); // refuses an unknown version before the count goes out
    // The bound keeps the count within 16 bits.
    memwrite(buf, static_cast<UINT16>(size()));
    for (const Point2D& p : *this) {
        p.write(buf, version);
    }
}

std::ostream& Polygon2D::write(std::ostream& os, UINT32 version) const
{
    // The buffer is sized by getSerializedSize, so that method and the pointer form of write must
    // agree on the layout to the byte.
    std::vector<BYTE> buf(getSerializedSize(version));
    BYTE* p = buf.data();
    write(p, version);
    os.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    return os;
}

// --- a count byte and its points ---------------------------------------------------

namespace {
// Stops a count byte and its polygon from being written when they disagree, since a reader relies
// on the count to find the end of the points. The caller passes its own line so that the trace
// names the operator that was used.
void requireMatchingCount(const CountedPolygon2D& contour, int line)
{
    if (*contour.first != contour.second->size()) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(
            __FILE__, line,
            "Contour count " + std::to_string(*contour.first) + " does not match its " +
                std::to_string(contour.second->size()) + " points");
    }
}
} // namespace

std::istream& operator&(std::istream& is, const CountedPolygon2D& contour)
{
    UINT8 count = 0;
    is & count;
    if (is.fail()) {
        return is;
    }
    *contour.first = count;
    // The polygon gets its final size first and is then filled in place, so count and size agree
    // even if the stream fails among the points.
    contour.second->assign(count, Point2D(0.0f, 0.0f));
    for (Point2D& p : *contour.second) {
        is & p;
    }
    return is;
}

std::ostream& operator&(std::ostream& os, const CountedPolygon2D& contour)
{
    // Checked before the first byte goes out, so a mismatch leaves the stream untouched.
    requireMatchingCount(contour, __LINE__);
    os & *contour.first;
    for (const Point2D& p : *contour.second) {
        os & p;
    }
    return os;
}

MembufCounter& operator&(MembufCounter& counter, const CountedPolygon2D& contour)
{
    // Adds the count byte and the points at their archive version, matching what the writing
    // operators emit. The size comes from the polygon; the count byte is not consulted.
    counter.add(1 + contour.second->size() * Point2D::getSerializedSize(detail::kArchivePoint2DVersion));
    return counter;
}

BodyReader& operator&(BodyReader& in, const CountedPolygon2D& contour)
{
    const UINT8 count = in.read<UINT8>();
    // Runs before the count and the polygon are changed.
    in.requireCount(count, Point2D::getSerializedSize(detail::kArchivePoint2DVersion), "contour points");
    *contour.first = count;
    contour.second->assign(count, Point2D(0.0f, 0.0f));
    for (Point2D& p : *contour.second) {
        in & p;
    }
    return in;
}

MembufWrapper& operator&(MembufWrapper& ar, const CountedPolygon2D& contour)
{
    // One operator serves both directions: reading sets the count and resizes the polygon to it,
    // while writing requires the two to agree already and leaves the size alone.
    if (ar.isReading()) {
        UINT8 count = 0;
        ar & count;
        *contour.first = count;
        contour.second->assign(count, Point2D(0.0f, 0.0f));
        for (Point2D& p : *contour.second) {
            ar & p;
        }
    } else {
        requireMatchingCount(contour, __LINE__);
        ar & *contour.first;
        for (Point2D& p : *contour.second) {
            ar & p;
        }
    }
    return ar;
}

} // namespace vard::research

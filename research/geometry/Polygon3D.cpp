/*
 * Fills, prints, sorts, offsets and serializes a sequence of 3D points held in the inherited
 * vector alone. Parsing text works on the polygon itself, so a failure midway leaves the points
 * stored before it. The three binary readers instead collect into a local polygon and swap it in
 * at the end, so that an exception or a failed stream keeps the old points. The binary methods
 * check the version first and share one layout, a 32-bit count and then the points; a change to it
 * has to be made in the readers, the writers and getSerializedSize together.
 */
#include "research/geometry/Polygon3D.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/runtime/Trace.hpp"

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

constexpr UINT32 kPolygon3DVersion = 1;
// The most points reserved ahead of reading them, so that a damaged count
// cannot reserve more than the data actually delivers.
constexpr std::size_t kMaxReserveAhead = 1024;

using Tokenizer = boost::tokenizer<boost::char_separator<char>>;

// Callers pass their own __LINE__, so the error points at the method that was given the wrong
// version and not at this helper.
void requireVersion1(UINT32 version, int line)
{
    if (version != kPolygon3DVersion) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(
            __FILE__, line, "Polygon3D: unknown serialization version " + std::to_string(version));
    }
}
} // namespace

Polygon3D::Polygon3D(const Point3D& p1)
{
    push_back(p1);
}

Polygon3D::Polygon3D(const Point3D& p1, const Point3D& p2)
{
    reserve(2);
    push_back(p1);
    push_back(p2);
}

Polygon3D::Polygon3D(const Point3D& p1, const Point3D& p2, const Point3D& p3)
{
    reserve(3);
    push_back(p1);
    push_back(p2);
    push_back(p3);
}

Polygon3D::Polygon3D(const Polygon2D& points, double z)
{
    reserve(points.size());
    for (const Point2D& p : points) {
        push_back(Point3D(p.getX(), p.getY(), z));
    }
}

Polygon3D::Polygon3D(const std::string& text)
{
    fromString(text);
}

void Polygon3D::fromString(const std::string& text)
{
    clear();
    const boost::char_separator<char> separators(Polygon2D::getSeparatorCharacters());
    const Tokenizer tokens(text, separators);
    auto it = tokens.begin();
    // The token being converted, for the trace of a bad one.
    std::string current;
    // Must not be called at the end of the tokens, hence the test before each component.
    // Converting through float rounds to single precision: "0.1" is stored as about 0.10000000149.
    const auto next = [&]() {
        current = *it;
        ++it;
        return static_cast<double>(boost::lexical_cast<float>(current));
    };
    try {
        while (it != tokens.end()) {
            const double x = next();
            if (it == tokens.end()) {
                throw std::runtime_error("When parsing a Polygon3D string, the last point only has a x component.");
            }
            const double y = next();
            // For "1 2 3 4 5" the point (1, 2, 3) is already stored when the missing z throws. The
            // handler below takes only bad_lexical_cast, so this error reaches the caller.
            if (it == tokens.end()) {
                throw std::runtime_error(
                    "When parsing a Polygon3D string, the last point only has a x and y component.");
            }
            const double z = next();
            push_back(Point3D(x, y, z));
        }
    } catch (const boost::bad_lexical_cast& e) {
        VARD_TRACE(TLError) << "Parser error at Polygon3D::fromString when trying to parse the string \"" << current
                            << "\":" << e.what() << ". Stopping reading of the Polygon3D." << std::endl;
    }
}

std::string Polygon3D::toString() const
{
    std::ostringstream os;
    os << *this;
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const Polygon3D& polygon)
{
    os << "[ ";
    bool first = true;
    for (const Point3D& p : polygon) {
        if (!first) {
            os << ", ";
        }
        first = false;
        os << p;
    }
    return os << " ]";
}

// std::sort is not stable, so points at equal angles may change places. The order begins at -pi:
// (0, -1) at -pi/2 comes before (1, 0) at 0.
void Polygon3D::sortForAngleXYPlane()
{
    // NaN angles sort last so that the ordering stays strict and weak.
    std::sort(begin(), end(), [](const Point3D& a, const Point3D& b) {
        const double u = a.getAngleAroundZ();
        const double v = b.getAngleAroundZ();
        if (isNaN(u)) {
            return false;
        }
        return isNaN(v) || u < v;
    });
}

Polygon3D Polygon3D::getMovedPath(double distance) const
{
    Polygon3D result;
    if (empty()) {
        return result;
    }
    if (size() == 1) {
        result.push_back(front() + Point3D(0.0, distance, 0.0));
        return result;
    }
    result.reserve(size());
    Point3D prev = front();
    // Starting from the first segment's own heading makes delta zero in the first pass, so the
    // start point moves at right angles to that segment by exactly the distance.
    double headingPrev = ((*this)[1] - front()).getAngleAroundZ();
    Point3D offset;
    for (std::size_t i = 1; i < size(); ++i) {
        const double heading = ((*this)[i] - prev).getAngleAroundZ();
        // Headings jump at +-pi. Going from 3.0 to -3.0 is a turn of about 0.28, but the plain
        // difference is 6.0, and half of that would put the offset on the wrong side of the path.
        const double delta = normalizeRadians(headingPrev - heading);
        const double half = delta / 2.0;
        const double c = std::fabs(std::cos(half));
        // A turn of about 157.5 degrees or more would push the vertex far
        // away; it is left out.
        if (c > 0.195) {
            // Dividing by c keeps both shifted segments at the full distance. For a left turn from
            // heading 0 to pi/2 and distance 1, half is -pi/4 and c about 0.707, so an offset of
            // length 1.414 is turned by pi/4 to (-1, 1), and a corner at (10, 0) moves to (9, 1).
            offset = Point3D(0.0, distance / c, 0.0);
            offset.rotateAroundZ(headingPrev - half);
            result.push_back(prev + offset);
        }
        headingPrev = heading;
        prev = (*this)[i];
    }
    result.push_back(back() + offset);
    return result;
}

std::size_t Polygon3D::getSerializedSize(UINT32 version) const
{
    requireVersion1(version, __LINE__);
    return 4 + Point3D::getSerializedSize() * size();
}

void Polygon3D::read(const BYTE*& buf, UINT32 version)
{
    requireVersion1(version, __LINE__);
    const UINT32 count = memread<UINT32>(buf);
    Polygon3D points;
    // The count is not checked here; a damaged one must not reserve gigabytes.
    points.reserve(std::min<std::size_t>(count, kMaxReserveAhead));
    for (UINT32 i = 0; i < count; ++i) {
        Point3D p;
        p.read(buf);
        points.push_back(p);
    }
    swap(points);
}

void Polygon3D::read(BodyReader& in, UINT32 version)
{
    requireVersion1(version, __LINE__);
    const UINT32 count = in.read<UINT32>();
    // Has to come before the reserve, which takes the full count here; the other two readers cap
    // theirs instead.
    in.requireCount(count, Point3D::getSerializedSize(), "Polygon3D points");
    Polygon3D points;
    points.reserve(count);
    for (UINT32 i = 0; i < count; ++i) {
        Point3D p;
        p.read(in);
        points.push_back(p);
    }
    swap(points);
}

std::istream& Polygon3D::read(std::istream& is, UINT32 version)
{
    requireVersion1(version, __LINE__);
    // A stream that has merely reached its end is not good() but has not failed either, so failbit
    // is set for callers that test fail().
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    UINT32 count = 0;
    vard::research::read(is, count);
    if (is.fail()) {
        return is;
    }
    Polygon3D points;
    points.reserve(std::min<std::size_t>(count, kMaxReserveAhead));
    for (UINT32 i = 0; i < count; ++i) {
        Point3D p;
        if (!p.read(is)) {
            return is;
        }
        points.push_back(p);
    }
    swap(points);
    return is;
}

void Polygon3D::write(BYTE*& buf, UINT32 version) const
{
    requireVersion1(version, __LINE__);
    memwrite(buf, static_cast<UINT32>(size()));
    for (const Point3D& p : *this) {
        p.write(buf);
    }
}

std::ostream& Polygon3D::write(std::ostream& os, UINT32 version) const
{
    requireVersion1(version, __LINE__);
    vard::research::write(os, static_cast<UINT32>(size()));
    for (const Point3D& p : *this) {
        // The count is already written, so a failure here leaves a truncated record, and the
        // stream state is what tells the caller.
        if (!p.write(os)) {
            break;
        }
    }
    return os;
}

} // namespace vard::research

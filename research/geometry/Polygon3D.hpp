// An ordered sequence of 3D points (no bound), with the path operations of
// 3D drawing.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class Polygon2D;

class Polygon3D : public std::vector<Point3D>
{
public:
    using base_type = std::vector<Point3D>;
    using value_type = Point3D;
    using floatingpoint_type = double;

    using base_type::base_type;
    Polygon3D() = default;
    explicit Polygon3D(const Point3D& p1);
    Polygon3D(const Point3D& p1, const Point3D& p2);
    Polygon3D(const Point3D& p1, const Point3D& p2, const Point3D& p3);
    Polygon3D(const base_type& points) : base_type(points) {}
    // Every point of the 2D polygon at height z.
    Polygon3D(const Polygon2D& points, double z);
    // Parsed with fromString.
    explicit Polygon3D(const std::string& text);

    // Replaces the points by those of the text, numbers taken in triples and
    // separated as in Polygon2D. An incomplete last triple throws
    // std::runtime_error; a token that is not a number ends the reading with
    // an Error trace line, keeping the points read so far.
    void fromString(const std::string& text);
    // "[ (x, y, z), (x, y, z) ]"
    std::string toString() const;

    // By ascending atan2(y, x); points with a NaN angle go last.
    void sortForAngleXYPlane();

    // The path shifted sideways in the xy plane, to the left of the direction
    // of travel for a positive distance; vertices move along the bisector of
    // their segments, reversals are dropped, z stays.
    Polygon3D getMovedPath(double distance) const;

    // A UINT32 count, then the points (25 bytes each). Version 1 only.
    std::size_t getSerializedSize(UINT32 version) const;
    // Trusts the count: the caller holds the body the count implies.
    void read(const BYTE*& buf, UINT32 version);
    // Checks the count against the bytes left before taking anything.
    void read(BodyReader& in, UINT32 version);
    // A short or bad read fails the stream and leaves the polygon as it was.
    std::istream& read(std::istream& is, UINT32 version);
    void write(BYTE*& buf, UINT32 version) const;
    std::ostream& write(std::ostream& os, UINT32 version) const;
};

std::ostream& operator<<(std::ostream& os, const Polygon3D& polygon);

} // namespace vard::research

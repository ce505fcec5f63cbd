// Small stand-ins for a scan point, a scan and a segment, for testing the
// geometry that takes them as template arguments.
#pragma once

#include "research/runtime/Types.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace testsupport {

// Coordinates start as NaN, so a point that was never set differs from one at the origin. NaN is
// unequal even to itself, so check for it with std::isnan.
struct FakeScanPoint
{
    float x = std::numeric_limits<float>::quiet_NaN();
    float y = std::numeric_limits<float>::quiet_NaN();
    float z = std::numeric_limits<float>::quiet_NaN();
    float echoWidth = 0.0f;
    vard::research::UINT16 flags = 0;
    vard::research::UINT8 deviceId = 0;
    vard::research::UINT8 channel = 0;
    vard::research::UINT8 subchannel = 0;
    vard::research::UINT16 segmentId = 0;
    // Holds the updatePolar argument of the latest setCartesian call; no polar values are computed
    // here.
    bool polarValid = false;
    // The constructor and direct writes to x, y and z do not count.
    int setCartesianCalls = 0;
    // An attribute the point types do not carry.
    vard::research::UINT8 measurementQuality = 0;

    FakeScanPoint() = default;
    FakeScanPoint(float px, float py, float pz, vard::research::UINT16 segment = 0)
        : x(px), y(py), z(pz), segmentId(segment)
    {
    }

    float getX() const { return x; }
    float getY() const { return y; }
    float getZ() const { return z; }
    float getEchoWidth() const { return echoWidth; }
    vard::research::UINT16 getFlags() const { return flags; }
    vard::research::UINT8 getDeviceID() const { return deviceId; }
    vard::research::UINT8 getChannel() const { return channel; }
    vard::research::UINT8 getSubchannel() const { return subchannel; }
    vard::research::UINT16 getSegmentId() const { return segmentId; }

    void setEchoWidth(float v) { echoWidth = v; }
    void setFlags(vard::research::UINT16 v) { flags = v; }
    void setDeviceID(vard::research::UINT8 v) { deviceId = v; }
    void setChannel(vard::research::UINT8 v) { channel = v; }
    void setSubchannel(vard::research::UINT8 v) { subchannel = v; }
    void setSegmentId(vard::research::UINT16 v) { segmentId = v; }
    // A later call with updatePolar false clears a polarValid set earlier. Returns the point
    // itself so that calls can be chained.
    FakeScanPoint& setCartesian(float px, float py, float pz, bool updatePolar)
    {
        x = px;
        y = py;
        z = pz;
        polarValid = updatePolar;
        ++setCartesianCalls;
        return *this;
    }
};

struct FakeScan
{
    std::vector<FakeScanPoint> points;
};

// A segment over [first, last] of a scan.
class FakeSegment
{
public:
    // Nothing is checked or derived: numPoints is independent of first and last, so a segment over
    // [2, 5] with numPoints 0 can be built, and getPoint then throws.
    FakeSegment(const FakeScan* scan, vard::research::UINT16 id, vard::research::UINT16 first,
                vard::research::UINT16 last, vard::research::UINT16 numPoints)
        : m_scan(scan), m_id(id), m_first(first), m_last(last), m_numPoints(numPoints)
    {
    }

    vard::research::UINT16 getSegmentId() const { return m_id; }
    vard::research::UINT16 getFirstPointIndex() const { return m_first; }
    vard::research::UINT16 getLastPointIndex() const { return m_last; }
    // The index counts from the start of the scan, not of the segment: for [2, 5], getPoint(2) is
    // the segment's first point. An index outside the segment but inside the scan still returns a
    // point; one beyond the scan throws std::out_of_range.
    const FakeScanPoint& getPoint(vard::research::UINT32 i) const
    {
        if (m_scan == nullptr) {
            throw std::invalid_argument("Segment has no Scan and thus cannot have any point.");
        }
        if (m_numPoints == 0) {
            throw std::invalid_argument("Segment has no points.");
        }
        return m_scan->points.at(i);
    }

private:
    // Not owned, so the scan must outlive the segment. It may be null as long as getPoint is
    // expected to throw.
    const FakeScan* m_scan;
    vard::research::UINT16 m_id;
    vard::research::UINT16 m_first;
    vard::research::UINT16 m_last;
    vard::research::UINT16 m_numPoints;
};

} // namespace testsupport

// A field given as directions from the scanner, each with the distances at
// which the field begins and ends.
#pragma once

#include "research/data/FieldDescription.hpp"

#include <vector>

namespace vard::research {

class FieldSegmentedPoint
{
public:
    // Radians and metres; a NaN distance means the direction has no such
    // boundary.
    FieldSegmentedPoint(double angle, double startDist, double endDist)
        : m_angle(angle), m_startDist(startDist), m_endDist(endDist)
    {
    }
    double getAngle() const { return m_angle; }
    double getStartDist() const { return m_startDist; }
    double getEndDist() const { return m_endDist; }

private:
    double m_angle;
    double m_startDist;
    double m_endDist;
};

class FieldSegmented : public FieldDescription
{
public:
    FieldSegmented() { m_fieldType = FieldTypeSegmented; }

    using FieldDescription::read;
    using FieldDescription::write;

    // The outer boundary in point order, then the inner boundary back, or the
    // scanner's origin when no direction has an inner boundary. Throws
    // std::length_error when the outline would exceed a polygon's 65535 points.
    void computePolygon() override;
    UINT32 getSerializedSize() const override;
    void read(BodyReader& in) override;
    void write(UINT8*& p) const override;
    boost::shared_ptr<FieldDescription> clone() const override;

    void addPoint(const FieldSegmentedPoint& point) { m_points.push_back(point); }
    const std::vector<FieldSegmentedPoint>& getPoints() const { return m_points; }

private:
    std::vector<FieldSegmentedPoint> m_points;
};

} // namespace vard::research

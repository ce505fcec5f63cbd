// One boundary of a driving lane: a parabola approximation plus the measured
// boundary points, with three values carried along unchanged. The message
// DataTypeLaneBoundary (0x6910). Byte form, big-endian: UINT32 boundary code,
// the parabola in the Polynom form, the points as a Polygon2D of two-float
// points, the boundary value (double) and the boundary flag (one byte).
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Parabola.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "research/messages/Serializable.hpp"

#include <iosfwd>

namespace vard::research {

class LaneBoundary : public Serializable
{
public:
    LaneBoundary() = default;
    LaneBoundary(const LaneBoundary&) = default;
    LaneBoundary& operator=(const LaneBoundary&) = default;
    ~LaneBoundary() override = default;

    // The header is not consulted. A short stream fails it and leaves the
    // boundary unchanged.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeLaneBoundary; }

    const Parabola& getParabolaApproximation() const { return m_parabolaApproximation; }
    Parabola& getParabolaApproximation() { return m_parabolaApproximation; }
    void setParabolaApproximation(const Parabola& p) { m_parabolaApproximation = p; }
    const Polygon2D& getBoundaryPoints() const { return m_boundaryPoints; }
    Polygon2D& getBoundaryPoints() { return m_boundaryPoints; }
    void setBoundaryPoints(const Polygon2D& points) { m_boundaryPoints = points; }

    UINT32 getBoundaryCode() const { return m_boundaryCode; }
    void setBoundaryCode(UINT32 code) { m_boundaryCode = code; }
    double getBoundaryValue() const { return m_boundaryValue; }
    void setBoundaryValue(double value) { m_boundaryValue = value; }
    bool getBoundaryFlag() const { return m_boundaryFlag; }
    void setBoundaryFlag(bool flag) { m_boundaryFlag = flag; }

    // This boundary's parabola at x minus the other's (signed, along y).
    double getDistance(const LaneBoundary& other, double x) const;

    // The byte form as a record inside other bodies.
    void read(BodyReader& in);
    std::istream& read(std::istream& is);
    void write(UINT8*& p) const;

private:
    UINT32 m_boundaryCode = 1;
    Parabola m_parabolaApproximation;
    Polygon2D m_boundaryPoints;
    double m_boundaryValue = 1.0;
    bool m_boundaryFlag = true;
};

} // namespace vard::research

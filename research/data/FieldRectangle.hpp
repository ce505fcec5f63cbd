// A rectangular field: a reference point seen from the scanner, a rotation,
// and the length along the rotation with the width to its right.
#pragma once

#include "research/data/FieldDescription.hpp"

namespace vard::research {

class FieldRectangle : public FieldDescription
{
public:
    FieldRectangle() { m_fieldType = FieldTypeRectangle; }

    using FieldDescription::read;
    using FieldDescription::write;

    // P0, P0 + A, P0 + A + B, P0 + B with P0 the reference point, A the
    // length along the rotation angle and B the width a quarter turn clockwise.
    void computePolygon() override;
    UINT32 getSerializedSize() const override { return 40; }
    void read(BodyReader& in) override;
    void write(UINT8*& p) const override;
    boost::shared_ptr<FieldDescription> clone() const override;

    // Radians and metres.
    double getRefPointAngle() const { return m_refPointAngle; }
    void setRefPointAngle(double v) { m_refPointAngle = v; }
    double getRefPointDist() const { return m_refPointDist; }
    void setRefPointDist(double v) { m_refPointDist = v; }
    double getRotAngle() const { return m_rotAngle; }
    void setRotAngle(double v) { m_rotAngle = v; }
    double getWidth() const { return m_width; }
    void setWidth(double v) { m_width = v; }
    double getLength() const { return m_length; }
    void setLength(double v) { m_length = v; }

protected:
    void readRectangle(BodyReader& in);
    void writeRectangle(UINT8*& p) const;

private:
    double m_refPointAngle = 0.0;
    double m_refPointDist = 0.0;
    double m_rotAngle = 0.0;
    double m_width = 0.0;
    double m_length = 0.0;
};

} // namespace vard::research

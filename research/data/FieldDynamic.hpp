// A speed-dependent rectangular field: the rectangle plus the device's
// maximum length and maximum speed, carried unchanged.
#pragma once

#include "research/data/FieldRectangle.hpp"

namespace vard::research {

class FieldDynamic : public FieldRectangle
{
public:
    FieldDynamic() { m_fieldType = FieldTypeDynamic; }

    using FieldDescription::read;
    using FieldDescription::write;

    UINT32 getSerializedSize() const override { return 56; }
    void read(BodyReader& in) override;
    void write(UINT8*& p) const override;
    boost::shared_ptr<FieldDescription> clone() const override;

    double getMaxLength() const { return m_maxLength; }
    void setMaxLength(double v) { m_maxLength = v; }
    double getSpeedMax() const { return m_speedMax; }
    void setSpeedMax(double v) { m_speedMax = v; }

private:
    double m_maxLength = 0.0;
    double m_speedMax = 0.0;
};

} // namespace vard::research

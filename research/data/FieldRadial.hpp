// A radial sector in the device's units. It travels without a body and
// computes no polygon.
#pragma once

#include "research/data/FieldDescription.hpp"

namespace vard::research {

class FieldRadial : public FieldDescription
{
public:
    FieldRadial() { m_fieldType = FieldTypeRadial; }

    using FieldDescription::read;
    using FieldDescription::write;

    // The polygon stays empty.
    void computePolygon() override {}
    UINT32 getSerializedSize() const override { return 0; }
    void read(BodyReader& in) override;
    void write(UINT8*& p) const override;
    boost::shared_ptr<FieldDescription> clone() const override;

    UINT16 getFirstAngle() const { return m_firstAngle; }
    void setFirstAngle(UINT16 v) { m_firstAngle = v; }
    UINT16 getLastAngle() const { return m_lastAngle; }
    void setLastAngle(UINT16 v) { m_lastAngle = v; }
    UINT32 getMinDist() const { return m_minDist; }
    void setMinDist(UINT32 v) { m_minDist = v; }
    UINT32 getMaxDist() const { return m_maxDist; }
    void setMaxDist(UINT32 v) { m_maxDist = v; }

private:
    UINT16 m_firstAngle = 0;
    UINT16 m_lastAngle = 0;
    UINT32 m_minDist = 0;
    UINT32 m_maxDist = 0;
};

} // namespace vard::research

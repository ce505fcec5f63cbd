// The fixed properties of a scanner type: layers per measurement, echoes per
// beam, vertical beam divergence and whether it is an 8-layer type. Built once
// per type from a table in code; immutable, so records are shared between
// scanner information records and threads.
#pragma once

#include "research/data/ScannerType.hpp"
#include "research/runtime/Types.hpp"

namespace vard::research {

class ScannerProperties
{
public:
    // Type 0, no layers, no echoes, NaN divergence; traces nothing.
    ScannerProperties();
    // The row of the type; a type without a row keeps the defaults and writes
    // a Note line.
    explicit ScannerProperties(detail::LaserscannerType type);

    detail::LaserscannerType getScannerType() const { return m_scannerType; }
    UINT8 getNumLayers() const { return m_numLayers; }
    UINT8 getMaxNumEchos() const { return m_maxNumEchos; }
    // Radians.
    float getVerticalBeamDivergence() const { return m_verticalBeamDivergence; }
    // Follows from the type alone.
    bool is8L() const;

private:
    detail::LaserscannerType m_scannerType;
    UINT8 m_numLayers;
    UINT8 m_maxNumEchos;
    float m_verticalBeamDivergence;
};

} // namespace vard::research

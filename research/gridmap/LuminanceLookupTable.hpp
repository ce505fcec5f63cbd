// Lookup tables that turn a grid-map cell value into the grey value (0 black
// to 255 white) in which the 3D view draws the cell.
#pragma once

#include "research/runtime/Types.hpp"

#include <array>

namespace vard::research::gridmap {

class LuminanceLookupTable
{
public:
    virtual UINT8 getLuminance(UINT8 value) const = 0;
    virtual ~LuminanceLookupTable() = default;
};

// The value itself.
class DefaultLookupTable : public LuminanceLookupTable
{
public:
    UINT8 getLuminance(UINT8 value) const override { return value; }
};

// Occupancy values on a scale of 0 (free, white) to 100 (occupied, nearly
// black); values above 100 are black.
class OccupancyGridLookupTable : public LuminanceLookupTable
{
public:
    OccupancyGridLookupTable();
    UINT8 getLuminance(UINT8 value) const override { return m_table[value]; }

private:
    std::array<UINT8, 256> m_table;
};

} // namespace vard::research::gridmap

#include "research/gridmap/LuminanceLookupTable.hpp"

namespace vard::research::gridmap {

OccupancyGridLookupTable::OccupancyGridLookupTable()
{
    // 255 - floor(i * 2.55) with the double nearest 2.55, which lies a hair
    // below it: the whole-number products (i = 20, 40, ...) fall just short.
    // In integers that is 255 - floor((255 i - 1) / 100).
    m_table.fill(0);
    m_table[0] = 255;
    for (int i = 1; i <= 100; ++i) {
        m_table[static_cast<std::size_t>(i)] = static_cast<UINT8>(255 - (255 * i - 1) / 100);
    }
}

} // namespace vard::research::gridmap

/*
 * Puts one extra byte in front of the grid body and leaves the rest to GridMapChar.
 */
#include "research/gridmap/GroundMap.hpp"

namespace vard::research::gridmap {

GroundMap::GroundMap() : GridMapChar(std::make_shared<DefaultLookupTable>()) {}

GroundMap::GroundMap(float viewFront, float viewBack, float cellSize, UINT8 b)
    : GridMapChar(viewFront, viewBack, cellSize, 0, std::make_shared<DefaultLookupTable>()), m_groundMapByte(b)
{
}

void GroundMap::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const UINT8 b = in.read<UINT8>();
    GridMapChar::readBody(in, header);
    // Stored only once the grid was accepted, so a refused body leaves the old byte.
    m_groundMapByte = b;
}

void GroundMap::writeBody(UINT8*& p) const
{
    memwrite<UINT8>(p, m_groundMapByte);
    GridMapChar::writeBody(p);
}

} // namespace vard::research::gridmap

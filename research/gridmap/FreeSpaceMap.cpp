/*
 * Adds the maximum distance to the ground map's body, reading and writing it first.
 */
#include "research/gridmap/FreeSpaceMap.hpp"

namespace vard::research::gridmap {

FreeSpaceMap::FreeSpaceMap(float viewFront, float viewBack, float cellSize, char b)
    : GroundMap(viewFront, viewBack, cellSize, static_cast<UINT8>(b))
{
}

void FreeSpaceMap::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const float maxDist = in.read<float>();
    GroundMap::readBody(in, header);
    // Assigned last, so a throw from the base read keeps the old distance.
    m_maxDist = maxDist;
}

void FreeSpaceMap::writeBody(UINT8*& p) const
{
    memwrite<float>(p, m_maxDist);
    GroundMap::writeBody(p);
}

} // namespace vard::research::gridmap

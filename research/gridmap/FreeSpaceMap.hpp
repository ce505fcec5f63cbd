// The free-space map: a ground map with a maximum distance. Message 0x2233;
// its body carries the maximum distance (float) and the ground-map byte in
// front of the grid.
#pragma once

#include "research/gridmap/GroundMap.hpp"

namespace vard::research::gridmap {

class FreeSpaceMap : public GroundMap
{
public:
    // Default geometry, default value 0, maximum distance 0.
    FreeSpaceMap() = default;
    // Default value 0; b becomes the ground-map byte.
    FreeSpaceMap(float viewFront, float viewBack, float cellSize, char b);
    FreeSpaceMap(const FreeSpaceMap&) = default;
    FreeSpaceMap& operator=(const FreeSpaceMap&) = default;
    ~FreeSpaceMap() override = default;

    DataType getDataType() const override { return DataTypeFreeSpaceMap; }
    UINT32 getSerializedSize() const override { return 4 + GroundMap::getSerializedSize(); }

    float getMaxDist() const { return m_maxDist; }
    void setMaxDist(float d) { m_maxDist = d; }

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    float m_maxDist = 0.0f;
};

} // namespace vard::research::gridmap

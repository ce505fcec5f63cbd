// A grid map that counts scan points per cell (saturating at 255), drawn
// through the default lookup table. Message 0x2232; its body carries one byte
// in front of the grid, which the map keeps and writes back.
#pragma once

#include "research/geometry/Point2D.hpp"
#include "research/gridmap/GridMapChar.hpp"

namespace vard::research::gridmap {

class GroundMap : public GridMapChar
{
public:
    // Default geometry, default value 0, ground-map byte 0.
    GroundMap();
    // Default value 0; b becomes the ground-map byte.
    GroundMap(float viewFront, float viewBack, float cellSize, UINT8 b);
    GroundMap(const GroundMap&) = default;
    GroundMap& operator=(const GroundMap&) = default;
    ~GroundMap() override = default;

    DataType getDataType() const override { return DataTypeGroundMap; }
    UINT32 getSerializedSize() const override { return 1 + getGridBodySize(); }

    UINT8 getGroundMapByte() const { return m_groundMapByte; }
    void setGroundMapByte(UINT8 b) { m_groundMapByte = b; }

    // Adds the increment to the point's cell when it lies inside the map.
    template <ScanPointLike SP>
    void insertScanPoint(const SP& point, UINT8 increment)
    {
        UINT16 x = 0;
        UINT16 y = 0;
        getCellIndexFromScanPoint(point, x, y);
        if (isInsideMap(x, y)) {
            increaseCellValue(x, y, increment);
        }
    }
    // cell + increment, saturating at 255. The cell must lie inside the map.
    void increaseCellValue(UINT16 x, UINT16 y, UINT8 increment)
    {
        UINT8& cell = getCellAt(x, y);
        cell = (cell < 255 - increment) ? static_cast<UINT8>(cell + increment) : UINT8(255);
    }

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    UINT8 m_groundMapByte = 0;
};

} // namespace vard::research::gridmap

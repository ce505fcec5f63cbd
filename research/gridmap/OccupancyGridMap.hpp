// The occupancy grid: cell values on a scale of 0 (free) to 100 (occupied),
// drawn through the occupancy lookup table. Current form 0x2231; the obsolete
// online-map form 0x2230 is still read.
#pragma once

#include "research/gridmap/GridMapChar.hpp"

namespace vard::research::gridmap {

class OccupancyGridMap : public GridMapChar
{
public:
    static constexpr UINT8 kDefaultOccupancy = 50;

    // Default geometry, default value 0.
    OccupancyGridMap();
    // Default value 50.
    OccupancyGridMap(float viewFront, float viewBack, float cellSize);
    OccupancyGridMap(const OccupancyGridMap&) = default;
    OccupancyGridMap& operator=(const OccupancyGridMap&) = default;
    ~OccupancyGridMap() override = default;

    DataType getDataType() const override { return DataTypeOccupancyGrid; }

    // Requires bufferSize == number of cells: the image row order of
    // copyToImageDataField with the cell values unchanged.
    void copyToCharArrayUpperLeftCoordinateSystem(char* dst, UINT32 bufferSize) const;

    // The ring offset of the last obsolete-form message read.
    UINT32 getRingOffset() const { return m_ringOffset; }

protected:
    // Dispatches on the header's data type: 0x2230 is the obsolete form.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;

private:
    // Throws std::out_of_range for a version other than 1 (nothing changed),
    // exception::FormatException for runs or a ring offset that do not fit
    // the cells (nothing changed).
    void readObsoleteBody(BodyReader& in);
};

} // namespace vard::research::gridmap

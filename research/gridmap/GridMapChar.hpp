// The grid map of one byte per cell that travels as a message: GridMap plus
// the Serializable base plus a luminance lookup table for drawing, shared by
// copies. The cells travel run-length coded after the geometry part:
//     UINT32 number of runs r, r run values (one byte each), r run lengths
//     (UINT16 each, little-endian: the in-memory array as one block).
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/gridmap/GridMap.hpp"
#include "research/gridmap/LuminanceLookupTable.hpp"

#include <iosfwd>
#include <memory>

namespace vard::research::gridmap {

class GridMapChar : public GridMap<unsigned char>, public Serializable
{
public:
    using LookupTablePtr = std::shared_ptr<LuminanceLookupTable>;

    // The table must not be null (std::invalid_argument).
    explicit GridMapChar(LookupTablePtr table);
    GridMapChar(float viewFront, float viewBack, float cellSize, UINT8 defaultValue, LookupTablePtr table);
    // Copies every field and shares the table; a stale copy is compressed at once.
    GridMapChar(const GridMapChar& other);
    GridMapChar& operator=(const GridMapChar& other);
    ~GridMapChar() override = default;

    // Compress first when the run data is stale.
    UINT32 getSerializedSize() const override;
    // Reads the body the header announces. A body whose runs do not describe
    // exactly the cells of its geometry is refused before anything is
    // allocated for it: an Error line and the stream's fail state, the map
    // unchanged.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    std::ostream& write(std::ostream& os) const override;
    // Fills the cells from valid run data (std::logic_error when it is stale
    // or does not fit the cells).
    void decompress() override;

    // Requires bufferSize >= number of cells; the cells row 0 first.
    void copyToCharArray(char* dst, UINT32 bufferSize) const;
    // Marks the run data stale.
    char* getPointerToCharArray();
    // Requires bufferSize == number of cells: an image of n rows, top row
    // first (output row k is map row n - 1 - k), every cell through the table.
    void copyToImageDataField(char* dst, UINT32 bufferSize) const;

    const LookupTablePtr& getLuminanceLookupTable() const { return m_luminanceLookupTable; }

protected:
    // The body from the fields of the message type on; subclasses read their
    // own fields in front and then call the base.
    virtual void readBody(BodyReader& in, const UmboDataHeader& header);
    virtual void writeBody(UINT8*& p) const;
    // Bytes of the geometry part and the runs, compressing first when stale.
    UINT32 getGridBodySize() const;
    // Rows n - 1 down to 0 into dst, each through `map` when given.
    void copyRowsUpsideDown(char* dst, const UINT8* map) const;

private:
    LookupTablePtr m_luminanceLookupTable;
};

} // namespace vard::research::gridmap

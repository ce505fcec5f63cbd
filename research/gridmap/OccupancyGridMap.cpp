/*
 * Reads occupancy maps in two body forms and fills the same cells from either. The header's data
 * type picks the form: the obsolete one is decoded here from value and length pairs that describe
 * a rotated ring of cells, anything else goes to GridMapChar. The ring is unrolled while reading,
 * so the cells end up as plain rows.
 */
#include "research/gridmap/OccupancyGridMap.hpp"

#include <cstring>
#include <stdexcept>

namespace vard::research::gridmap {

OccupancyGridMap::OccupancyGridMap() : GridMapChar(std::make_shared<OccupancyGridLookupTable>()) {}

OccupancyGridMap::OccupancyGridMap(float viewFront, float viewBack, float cellSize)
    : GridMapChar(viewFront, viewBack, cellSize, kDefaultOccupancy, std::make_shared<OccupancyGridLookupTable>())
{
}

void OccupancyGridMap::copyToCharArrayUpperLeftCoordinateSystem(char* dst, UINT32 bufferSize) const
{
    if (bufferSize != m_mapData.size()) {
        throw std::invalid_argument("OccupancyGridMap::copyToCharArrayUpperLeftCoordinateSystem: buffer of " +
                                    std::to_string(bufferSize) + " bytes for " + std::to_string(m_mapData.size()) +
                                    " cells");
    }
    copyRowsUpsideDown(dst, nullptr);
}

void OccupancyGridMap::readBody(BodyReader& in, const UmboDataHeader& header)
{
    if (header.getDataType() == DataTypeOnlineMap) {
        readObsoleteBody(in);
    } else {
        GridMapChar::readBody(in, header);
    }
}

void OccupancyGridMap::readObsoleteBody(BodyReader& in)
{
    const UINT32 version = in.read<UINT32>();
    if (version != 1) {
        // Not a FormatException, so GridMapChar::read lets it through to the caller instead of
        // setting the stream's fail state.
        throw std::out_of_range("Invalid version field (!= 0x01) of OnlineMap.");
    }
    GridPart g;
    g.numCellsInRow = in.read<UINT16>();
    g.cellSize = decompressMeters(in.read<INT16>());
    in.skip(2);
    g.viewFront = static_cast<float>(in.read<UINT16>());
    g.viewBack = static_cast<float>(in.read<UINT16>());
    const UINT32 ringOffset = in.read<UINT32>();
    g.vehOriginX = in.read<UINT16>();
    g.vehOriginY = in.read<UINT16>();
    const float insideX = decompressMeters(in.read<INT16>());
    const float insideY = decompressMeters(in.read<INT16>());
    g.positionInsideCell = Point2D(insideX, insideY);
    // The angle travels in the compressed-metres code.
    g.vehPsi = decompressMeters(in.read<INT16>());
    // The obsolete body carries none of these three, so the scan number and the default are fixed
    // and the map keeps its own timestamp.
    g.scanNumber = 0;
    g.defaultValue = kDefaultOccupancy;
    g.timestamp = m_timestamp;

    const UINT64 total = g.numCellsTotal();
    detail::requireDecodedSize(total, total * sizeof(value_type), in.size());
    const UINT32 runs = in.read<UINT32>();
    in.requireCount(runs, 2, "runs");
    const UINT8* pairs = in.take(2 * std::size_t(runs));
    UINT64 covered = 0;
    for (UINT32 i = 0; i < runs; ++i) {
        covered += pairs[2 * std::size_t(i) + 1];
    }
    if (covered != total) {
        throw exception::FormatException("the runs of the online map add up to " + std::to_string(covered) +
                                         " cells, but the map of " + std::to_string(g.numCellsInRow) +
                                         " cells per row has " + std::to_string(total));
    }
    // An offset equal to the number of cells passes; the modulo below turns it into 0.
    if (ringOffset > total) {
        throw exception::FormatException("ring offset " + std::to_string(ringOffset) +
                                         " of the online map exceeds its " + std::to_string(total) + " cells");
    }

    applyGridPart(g);
    m_ringOffset = ringOffset;
    m_mapData.resize(m_numCellsTotal);
    // Expanded entry j becomes cell (j - o) mod n^2, so that cell k holds
    // entry (k + o) mod n^2: the runs are written straight into the cells.
    const std::size_t offset = (total == 0) ? 0 : std::size_t(ringOffset % total);
    UINT8* cells = m_mapData.data();
    // With 4 cells and offset 1, entry 0 lands in cell 3 and entry 1 in cell 0. The outer modulo
    // sends an offset of 0 to cell 0 instead of one past the end.
    std::size_t target = (total - offset) % (total == 0 ? 1 : total);
    for (UINT32 i = 0; i < runs; ++i) {
        const UINT8 value = pairs[2 * std::size_t(i)];
        std::size_t length = pairs[2 * std::size_t(i) + 1];
        while (length > 0) {
            // A run that crosses the end is split: with 4 cells, target 3 and length 3, one byte
            // goes to cell 3 and two go to cells 0 and 1.
            const std::size_t chunk = std::min<std::size_t>(length, std::size_t(total) - target);
            std::memset(cells + target, value, chunk);
            length -= chunk;
            target += chunk;
            if (target == total) {
                target = 0;
            }
        }
    }
    // The cells were written directly, so the stored runs no longer match; the next sizing or
    // writing compresses again.
    m_compressedValid = false;
}

} // namespace vard::research::gridmap

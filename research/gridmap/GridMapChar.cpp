/*
 * Moves a map of one byte per cell between memory, its run-length coded message body and flat
 * image buffers. The cells and the run arrays are two forms of the same data, and sizing, writing
 * or copying compresses first when the runs no longer match. Reading checks the geometry and the
 * runs as a whole, stores the runs and then expands them into the cells. The stream forms go
 * through the virtual body methods, so a subclass can put fields of its own in front of the grid.
 */
#include "research/gridmap/GridMapChar.hpp"

#include "research/messages/DataType.hpp"
#include "research/gridmap/MessageBody.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace vard::research::gridmap {

namespace {

constexpr const char* kModuleVersion = "1.1.0";

void requireTable(const GridMapChar::LookupTablePtr& table)
{
    if (!table) {
        exception::traceErrorAndThrow<std::invalid_argument>(__FILE__, __LINE__,
                                                             "GridMapChar needs a luminance lookup table.");
    }
}

} // namespace

GridMapChar::GridMapChar(LookupTablePtr table) : m_luminanceLookupTable(std::move(table))
{
    // Tests the member, because the parameter was moved into it and is empty by now.
    requireTable(m_luminanceLookupTable);
}

GridMapChar::GridMapChar(float viewFront, float viewBack, float cellSize, UINT8 defaultValue, LookupTablePtr table)
    : GridMap<unsigned char>(viewFront, viewBack, cellSize, defaultValue), m_luminanceLookupTable(std::move(table))
{
    requireTable(m_luminanceLookupTable);
}

GridMapChar::GridMapChar(const GridMapChar& other)
    : GridMap<unsigned char>(other), Serializable(other), m_luminanceLookupTable(other.m_luminanceLookupTable)
{
    if (!isCompressedValid()) {
        compress();
    }
}

GridMapChar& GridMapChar::operator=(const GridMapChar& other)
{
    if (this != &other) {
        GridMap<unsigned char>::operator=(other);
        Serializable::operator=(other);
        m_luminanceLookupTable = other.m_luminanceLookupTable;
        if (!isCompressedValid()) {
            compress();
        }
    }
    return *this;
}

UINT32 GridMapChar::getGridBodySize() const
{
    if (!isCompressedValid()) {
        compress();
    }
    // The compression above must come first, since it decides the run count. Each run takes one
    // value byte and two length bytes after the 4-byte count, so 10 runs add 34 bytes to the
    // geometry part.
    return kGridPartSize + 4 + 3 * m_compressedSize;
}

UINT32 GridMapChar::getSerializedSize() const
{
    return getGridBodySize();
}

void GridMapChar::readBody(BodyReader& in, const UmboDataHeader& /*header*/)
{
    const GridPart g = readGridPart(in);
    const UINT64 total = g.numCellsTotal();
    detail::requireDecodedSize(total, total * sizeof(value_type), in.size());
    const UINT32 runs = in.read<UINT32>();
    // A count above the number of cells is refused before the run bytes are looked at: a 2 x 2 map
    // has 4 cells, so 5 runs fail here.
    if (runs > total) {
        throw exception::FormatException(std::to_string(runs) + " runs for a map of only " +
                                         std::to_string(total) + " cells");
    }
    in.requireCount(runs, 3, "runs");
    const UINT8* values = in.take(runs);
    const UINT8* lengths = in.take(2 * std::size_t(runs));
    // 64 bits hold the sum of any 32-bit number of 16-bit lengths, so a wrapped total cannot pass
    // the comparison below.
    UINT64 covered = 0;
    for (UINT32 i = 0; i < runs; ++i) {
        covered += research::detail::memreadcLE<UINT16>(lengths + 2 * std::size_t(i));
    }
    // Checked before the cells are sized for the geometry, so a damaged body
    // that claims a huge edge is refused without allocating for it.
    if (covered != total) {
        throw exception::FormatException("the run lengths add up to " + std::to_string(covered) +
                                         " cells, but the map of " + std::to_string(g.numCellsInRow) +
                                         " cells per row has " + std::to_string(total));
    }

    // The checks of the body end here and the members change from now on, which is why a refused
    // body leaves the map as it was.
    applyGridPart(g);
    m_mapData.resize(m_numCellsTotal);
    m_runValues.resize(runs);
    m_runLengths.resize(runs);
    if (runs != 0) {
        std::memcpy(m_runValues.data(), values, runs);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(m_runLengths.data(), lengths, 2 * std::size_t(runs));
        } else {
            for (UINT32 i = 0; i < runs; ++i) {
                m_runLengths[i] = research::detail::memreadcLE<UINT16>(lengths + 2 * std::size_t(i));
            }
        }
    }
    // decompress() refuses stale runs, so the count and the flag are set before the call. The runs
    // stay valid afterwards, and writing the map back needs no new compression.
    m_compressedSize = runs;
    m_compressedValid = true;
    decompress();
}

void GridMapChar::writeBody(UINT8*& p) const
{
    if (!isCompressedValid()) {
        compress();
    }
    writeGridPart(p);
    memwrite<UINT32>(p, m_compressedSize);
    if (m_compressedSize != 0) {
        std::memcpy(p, m_runValues.data(), m_compressedSize);
        p += m_compressedSize;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p, m_runLengths.data(), 2 * std::size_t(m_compressedSize));
            p += 2 * std::size_t(m_compressedSize);
        } else {
            for (UINT32 i = 0; i < m_compressedSize; ++i) {
                memwriteLE<UINT16>(p, m_runLengths[i]);
            }
        }
    }
}

std::istream& GridMapChar::read(std::istream& is, const UmboDataHeader& header)
{
    std::vector<UINT8> bytes;
    if (!detail::readMessageBody(is, header.getSizeOfThisMsg(), bytes)) {
        detail::refuseBody(is, dataTypeToString(getDataType()).c_str(), header.getDataType(),
                           "the stream does not hold the " + std::to_string(header.getSizeOfThisMsg()) +
                               " bytes of the body");
        return is;
    }
    BodyReader in(bytes.data(), bytes.size());
    try {
        // Only a FormatException turns into the stream's fail state. Other exceptions from an
        // overriding readBody, such as std::out_of_range for an unknown version, reach the caller.
        readBody(in, header);
    } catch (const exception::FormatException& e) {
        detail::refuseBody(is, dataTypeToString(getDataType()).c_str(), header.getDataType(), e.what());
    }
    return is;
}

std::ostream& GridMapChar::write(std::ostream& os) const
{
    // The virtual size includes what a subclass writes in front, and asking for it has compressed
    // stale runs before writeBody starts.
    std::vector<UINT8> bytes(getSerializedSize());
    UINT8* p = bytes.data();
    writeBody(p);
    detail::writeMessageBody(os, bytes);
    return os;
}

void GridMapChar::decompress()
{
    if (!isCompressedValid()) {
        throw std::logic_error("GridMapChar::decompress needs valid run data");
    }
    if (m_compressedSize > m_runValues.size() || m_compressedSize > m_runLengths.size()) {
        throw std::logic_error("GridMapChar::decompress: the run count exceeds the run data");
    }
    UINT8* cells = m_mapData.data();
    const std::size_t total = m_mapData.size();
    std::size_t pos = 0;
    for (UINT32 k = 0; k < m_compressedSize; ++k) {
        const std::size_t length = m_runLengths[k];
        // pos never exceeds total, so the subtraction cannot wrap. With 16 cells and pos at 10, a
        // run of 6 still fits and a run of 7 throws.
        if (length > total - pos) {
            throw std::logic_error("GridMapChar::decompress: a run reaches past the last cell");
        }
        std::memset(cells + pos, m_runValues[k], length);
        pos += length;
    }
}

void GridMapChar::copyToCharArray(char* dst, UINT32 bufferSize) const
{
    if (bufferSize < m_mapData.size()) {
        throw std::invalid_argument("GridMapChar::copyToCharArray: buffer of " + std::to_string(bufferSize) +
                                    " bytes for " + std::to_string(m_mapData.size()) + " cells");
    }
    if (!m_mapData.empty()) {
        std::memcpy(dst, m_mapData.data(), m_mapData.size());
    }
}

char* GridMapChar::getPointerToCharArray()
{
    // This call marks the runs stale, not the writes through the pointer, so fetch it again before
    // changing cells once the map was sized or written.
    return reinterpret_cast<char*>(get());
}

void GridMapChar::copyRowsUpsideDown(char* dst, const UINT8* map) const
{
    const std::size_t n = m_numCellsInRow;
    for (std::size_t k = 0; k < n; ++k) {
        // m_rowAccessIndex gives the offset where a row starts. With n = 3 the output rows 0, 1
        // and 2 take map rows 2, 1 and 0; dst must hold n * n bytes and not overlap the cells.
        const UINT8* src = m_mapData.data() + m_rowAccessIndex[n - 1 - k];
        UINT8* out = reinterpret_cast<UINT8*>(dst) + m_rowAccessIndex[k];
        if (map != nullptr) {
            for (std::size_t x = 0; x < n; ++x) {
                out[x] = map[src[x]];
            }
        } else {
            std::memcpy(out, src, n);
        }
    }
}

void GridMapChar::copyToImageDataField(char* dst, UINT32 bufferSize) const
{
    if (bufferSize != m_mapData.size()) {
        throw std::invalid_argument("GridMapChar::copyToImageDataField: buffer of " + std::to_string(bufferSize) +
                                    " bytes for " + std::to_string(m_mapData.size()) + " cells");
    }
    requireTable(m_luminanceLookupTable);
    // The table once per value instead of one virtual call per cell.
    UINT8 luminance[256];
    bool identity = true;
    for (int v = 0; v < 256; ++v) {
        luminance[v] = m_luminanceLookupTable->getLuminance(static_cast<UINT8>(v));
        // Stays true only if all 256 values map to themselves, as with DefaultLookupTable; the
        // rows are then copied whole. OccupancyGridLookupTable turns 0 into 255 and so goes cell
        // by cell.
        identity = identity && luminance[v] == v;
    }
    copyRowsUpsideDown(dst, identity ? nullptr : luminance);
}

} // namespace vard::research::gridmap

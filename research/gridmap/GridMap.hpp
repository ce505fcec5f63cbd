// A square, vehicle-centred grid map with one value per cell: the geometry
// (cell size, extent ahead of and behind the vehicle, the vehicle's cell and
// pose inside the map), the cells, their run-length form and the conversions
// between vehicle coordinates and cell indices.
//
// The x index runs along the vehicle's forward axis, the y index across it.
// The cells are stored row after row: cell (x, y) is entry y * n + x. The run
// data is a cache of the cells that is either valid or stale; compress()
// rebuilds it.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/NTPTime.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "research/gridmap/MessageBody.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace vard::research::gridmap {

namespace detail {

// Non-template parts, so the trace lines and exceptions carry one source file.
void traceVehPsiNormalized(float given, float normalized);
[[noreturn]] void throwTooManyCellsPerRow();
[[noreturn]] void throwVehOriginTooLarge(bool isX, UINT16 value, UINT16 numCells);
// Writes the Error line of a map body that was refused and fails the stream.
void refuseBody(std::istream& is, const char* typeName, UINT16 dataType, const std::string& reason);

inline bool is_nonnegative(int v)
{
    return v >= 0;
}
inline bool is_nonnegative(UINT16)
{
    return true;
}

// The cell offset of a coordinate already divided by the cell size. NaN,
// infinities and absurdly far points land far outside every map instead of
// in the vehicle's cell (the rounding helper turns NaN into 0).
inline INT64 cellOffset(float cells)
{
    if (!(std::fabs(cells) < 1.0e12f)) {
        return -(INT64(1) << 40);
    }
    return round<INT64>(cells);
}

inline int toIntIndex(INT64 v)
{
    return static_cast<int>(std::clamp<INT64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Negative and too large indices become 65535, which no map (n <= 65535) holds.
inline UINT16 toUInt16Index(INT64 v)
{
    return (v < 0 || v > 65535) ? UINT16(65535) : static_cast<UINT16>(v);
}

} // namespace detail

template <class T>
class GridMap
{
public:
    using value_type = T;

    static constexpr float kDefaultViewFront = 40.0f;
    static constexpr float kDefaultViewBack = 10.0f;
    static constexpr float kDefaultCellSize = 0.25f;
    static constexpr UINT32 kMaxRunLength = 65535;
    static constexpr UINT32 kMaxCellsPerRow = 65535;
    // Bytes of the geometry part that every grid-map body begins with.
    static constexpr UINT32 kGridPartSize = 43;

    GridMap() : GridMap(kDefaultViewFront, kDefaultViewBack, kDefaultCellSize, T()) {}
    // Throws std::invalid_argument "Number of cells per row exceeded." when
    // (viewBack + viewFront) / cellSize rounds to more than 65535.
    GridMap(float viewFront, float viewBack, float cellSize, T defaultValue);
    GridMap(const GridMap&) = default;
    GridMap& operator=(const GridMap&) = default;
    virtual ~GridMap() = default;

    // The bare map travels as its geometry part only (it has no cell form).
    virtual UINT32 getSerializedSize() const { return kGridPartSize; }
    // Takes the geometry of a map of the same edge; any other body fails the
    // stream, since the geometry part carries no cells.
    virtual std::istream& read(std::istream& is, const UmboDataHeader& header);
    virtual std::ostream& write(std::ostream& os) const;
    virtual void decompress() { throw std::runtime_error("Not yet implemented!"); }

    // --- geometry -------------------------------------------------------------
    float getViewFront() const { return m_viewFront; }
    float getViewBack() const { return m_viewBack; }
    float getCellSize() const { return m_cellSize; }
    UINT16 getNumCellsInRow() const { return m_numCellsInRow; }
    UINT16 getNumCellsInColumn() const { return m_numCellsInRow; }
    UINT32 getNumCellsTotal() const { return m_numCellsTotal; }
    UINT16 getVehOriginX() const { return m_vehOriginX; }
    UINT16 getVehOriginY() const { return m_vehOriginY; }
    const Point2D& getPositionInsideCell() const { return m_positionInsideCell; }
    float getVehPsi() const { return m_vehPsi; }
    const T& getDefaultValue() const { return m_defaultValue; }
    const ptime& getTimestamp() const { return m_timestamp; }
    UINT32 getScanNumber() const { return m_scanNumber; }
    const std::vector<UINT32>& getRowAccessIndex() const { return m_rowAccessIndex; }

    // Throw std::invalid_argument when the origin would lie outside the map.
    void setVehOriginX(UINT16 x);
    void setVehOriginY(UINT16 y);
    void setPositionInsideCell(const Point2D& p) { m_positionInsideCell = p; }
    // Normalises into [-pi, pi), with a Warning line when that changed the angle.
    void setVehPsi(float psi);
    void setScanNumber(UINT32 scanNumber) { m_scanNumber = scanNumber; }
    void setTimestamp(const ptime& t) { m_timestamp = t; }
    void resetCellValues();

    // --- run-length form ------------------------------------------------------
    UINT32 getCompressedSize() const { return m_compressedSize; }
    bool isCompressedValid() const { return m_compressedValid; }
    bool hasBeenCompressed() const { return m_compressedValid; }
    void setCompressedValid(bool valid) { m_compressedValid = valid; }
    // Only the first getCompressedSize() entries count.
    const std::vector<UINT8>& getRunValues() const { return m_runValues; }
    const std::vector<UINT16>& getRunLengths() const { return m_runLengths; }
    // Rebuilds the run data from the cells (runs of at most 65535 cells); const
    // because the run data is a cache of the cells.
    void compress() const;

    // --- cells ----------------------------------------------------------------
    bool isInsideMap(int x, int y) const
    {
        return detail::is_nonnegative(x) && detail::is_nonnegative(y) && x < int(m_numCellsInRow) &&
               y < int(m_numCellsInRow);
    }
    bool isInsideMap(UINT16 x, UINT16 y) const { return x < m_numCellsInRow && y < m_numCellsInRow; }
    template <ScanPointLike SP>
    bool isInsideMap(const SP& p) const
    {
        int x = 0;
        int y = 0;
        getCellIndexFromScanPoint(p, x, y);
        return isInsideMap(x, y);
    }

    // The cell, or the default value outside the map.
    const T& getValueAt(int x, int y) const
    {
        return isInsideMap(x, y) ? cell(UINT32(x), UINT32(y)) : m_defaultValue;
    }
    const T& getValueAt(UINT16 x, UINT16 y) const
    {
        return isInsideMap(x, y) ? cell(x, y) : m_defaultValue;
    }
    // Ignored outside the map.
    void setValueAt(int x, int y, const T& value)
    {
        if (isInsideMap(x, y)) {
            getCellAt(static_cast<UINT16>(x), static_cast<UINT16>(y)) = value;
        }
    }
    void setValueAt(UINT16 x, UINT16 y, const T& value)
    {
        if (isInsideMap(x, y)) {
            getCellAt(x, y) = value;
        }
    }

    void getCellIndexFromVehicleCoordinates(const Point2D& p, int& x, int& y) const
    {
        INT64 cx = 0;
        INT64 cy = 0;
        cellIndex(p, cx, cy);
        x = detail::toIntIndex(cx);
        y = detail::toIntIndex(cy);
    }
    void getCellIndexFromVehicleCoordinates(const Point2D& p, UINT16& x, UINT16& y) const
    {
        INT64 cx = 0;
        INT64 cy = 0;
        cellIndex(p, cx, cy);
        x = detail::toUInt16Index(cx);
        y = detail::toUInt16Index(cy);
    }
    template <ScanPointLike SP>
    void getCellIndexFromScanPoint(const SP& p, int& x, int& y) const
    {
        getCellIndexFromVehicleCoordinates(Point2D(p), x, y);
    }
    template <ScanPointLike SP>
    void getCellIndexFromScanPoint(const SP& p, UINT16& x, UINT16& y) const
    {
        getCellIndexFromVehicleCoordinates(Point2D(p), x, y);
    }

    // The centre of the cell in vehicle coordinates; (NaN, NaN) outside.
    Point2D getVehicleCoordinatesFromCellIndex(int x, int y) const;
    const T& getCellValueFromVehicleCoordinates(const Point2D& p) const
    {
        int x = 0;
        int y = 0;
        getCellIndexFromVehicleCoordinates(p, x, y);
        return getValueAt(x, y);
    }
    template <ScanPointLike SP>
    const T& getCellValueFromVehicleCoordinates(const SP& p) const
    {
        return getCellValueFromVehicleCoordinates(Point2D(p));
    }
    // In map axes, without rotation; NaN outside the map.
    float getDistanceToVehicle(UINT16 x, UINT16 y) const;

    const std::vector<T>& getMapData() const { return m_mapData; }
    // The writable forms mark the run data stale.
    std::vector<T>& getMapData()
    {
        m_compressedValid = false;
        return m_mapData;
    }
    T* get()
    {
        m_compressedValid = false;
        return m_mapData.data();
    }
    // Throws std::out_of_range outside the map.
    T& getCellAt(UINT16 x, UINT16 y)
    {
        if (!isInsideMap(x, y)) {
            throw std::out_of_range("GridMap::getCellAt: cell (" + std::to_string(x) + ", " + std::to_string(y) +
                                    ") is outside a map of " + std::to_string(m_numCellsInRow) + " cells per row");
        }
        m_compressedValid = false;
        return m_mapData[m_rowAccessIndex[y] + x];
    }

protected:
    // The geometry part of a body, decoded but not yet taken over.
    struct GridPart
    {
        UINT32 scanNumber = 0;
        T defaultValue{};
        float cellSize = 0.0f;
        UINT16 numCellsInRow = 0;
        Point2D positionInsideCell;
        ptime timestamp;
        UINT16 vehOriginX = 0;
        UINT16 vehOriginY = 0;
        float vehPsi = 0.0f;
        float viewBack = 0.0f;
        float viewFront = 0.0f;

        UINT32 numCellsTotal() const { return UINT32(numCellsInRow) * UINT32(numCellsInRow); }
    };

    static GridPart readGridPart(BodyReader& in);
    void writeGridPart(UINT8*& p) const;
    // Takes over the geometry (and the cell count and row index, not the cells).
    void applyGridPart(const GridPart& g);

    void calculateNumberOfCellsPerRow();
    void calculateNumberOfCellsTotal() { m_numCellsTotal = UINT32(m_numCellsInRow) * UINT32(m_numCellsInRow); }
    void calculateInitialVehicleOriginX() { m_vehOriginX = round<UINT16>(m_viewBack / m_cellSize); }
    void calculateInitialVehicleOriginY() { m_vehOriginY = static_cast<UINT16>(m_numCellsInRow / 2); }
    static void assertLessOrEqualMaxCellsPerRow(UINT32 cellsPerRow)
    {
        if (cellsPerRow > kMaxCellsPerRow) {
            detail::throwTooManyCellsPerRow();
        }
    }
    void createRowAccessIndex();

    const T& cell(UINT32 x, UINT32 y) const { return m_mapData[m_rowAccessIndex[y] + x]; }
    void cellIndex(const Point2D& p, INT64& x, INT64& y) const
    {
        const Point2D r = p.rotated(m_vehPsi);
        x = INT64(m_vehOriginX) + detail::cellOffset((r.getX() + m_positionInsideCell.getX()) / m_cellSize);
        y = INT64(m_vehOriginY) + detail::cellOffset((r.getY() + m_positionInsideCell.getY()) / m_cellSize);
    }

    T m_defaultValue;
    float m_viewFront;
    float m_viewBack;
    float m_cellSize;
    UINT16 m_numCellsInRow = 0;
    UINT32 m_numCellsTotal = 0;
    UINT16 m_vehOriginX = 0;
    UINT16 m_vehOriginY = 0;
    Point2D m_positionInsideCell;
    float m_vehPsi = 0.0f;
    std::vector<T> m_mapData;
    std::vector<UINT32> m_rowAccessIndex;
    ptime m_timestamp;
    UINT32 m_scanNumber = 0;
    // The run data: a cache of the cells, rebuilt by the const compress().
    mutable bool m_compressedValid = false;
    mutable UINT32 m_compressedSize = 1;
    mutable std::vector<UINT8> m_runValues;
    mutable std::vector<UINT16> m_runLengths;
    // The ring offset of the last message of the obsolete form that was read.
    UINT32 m_ringOffset = 0;
};

// --- implementation -----------------------------------------------------------

template <class T>
GridMap<T>::GridMap(float viewFront, float viewBack, float cellSize, T defaultValue)
    : m_defaultValue(defaultValue), m_viewFront(viewFront), m_viewBack(viewBack), m_cellSize(cellSize)
{
    calculateNumberOfCellsPerRow();
    calculateNumberOfCellsTotal();
    calculateInitialVehicleOriginX();
    calculateInitialVehicleOriginY();
    m_positionInsideCell = Point2D(0.0f, 0.0f);
    m_vehPsi = 0.0f;
    m_mapData.assign(m_numCellsTotal, m_defaultValue);
    createRowAccessIndex();
    m_timestamp = ptime(boost::posix_time::not_a_date_time);
    m_scanNumber = 0;
    m_compressedValid = false;
    m_compressedSize = 1;
    // Room for the worst case of one run per cell, so compressing allocates nothing.
    m_runValues.assign(m_numCellsTotal, 0);
    m_runLengths.assign(m_numCellsTotal, 0);
}

template <class T>
void GridMap<T>::calculateNumberOfCellsPerRow()
{
    const float cellsPerRow = (m_viewBack + m_viewFront) / m_cellSize;
    assertLessOrEqualMaxCellsPerRow(round<UINT32>(cellsPerRow));
    m_numCellsInRow = round<UINT16>(cellsPerRow);
}

template <class T>
void GridMap<T>::createRowAccessIndex()
{
    m_rowAccessIndex.resize(m_numCellsInRow);
    for (UINT32 y = 0; y < m_numCellsInRow; ++y) {
        m_rowAccessIndex[y] = y * m_numCellsInRow;
    }
}

template <class T>
void GridMap<T>::setVehOriginX(UINT16 x)
{
    if (x >= m_numCellsInRow) {
        detail::throwVehOriginTooLarge(true, x, m_numCellsInRow);
    }
    m_vehOriginX = x;
}

template <class T>
void GridMap<T>::setVehOriginY(UINT16 y)
{
    if (y >= m_numCellsInRow) {
        detail::throwVehOriginTooLarge(false, y, m_numCellsInRow);
    }
    m_vehOriginY = y;
}

template <class T>
void GridMap<T>::setVehPsi(float psi)
{
    const float normalized = normalizeRadians(psi);
    if (!fuzzyCompare(normalized, psi)) {
        detail::traceVehPsiNormalized(psi, normalized);
    }
    m_vehPsi = normalized;
}

template <class T>
void GridMap<T>::resetCellValues()
{
    std::fill(m_mapData.begin(), m_mapData.end(), m_defaultValue);
    m_compressedValid = false;
}

template <class T>
void GridMap<T>::compress() const
{
    const std::size_t total = m_mapData.size();
    if (m_runValues.size() < total) {
        m_runValues.resize(total);
        m_runLengths.resize(total);
    }
    const T* cells = m_mapData.data();
    UINT32 runs = 0;
    std::size_t i = 0;
    while (i < total) {
        const T value = cells[i];
        const std::size_t limit = std::min<std::size_t>(total, i + kMaxRunLength);
        // Short runs cell by cell; a run that reaches 8 cells goes on eight
        // cells at a time, where the first byte that differs ends it.
        std::size_t end = i + 1;
        const std::size_t shortLimit = std::min(limit, i + 8);
        while (end < shortLimit && cells[end] == value) {
            ++end;
        }
        if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
            if (end == shortLimit) {
                const UINT64 pattern = 0x0101010101010101ull * static_cast<UINT8>(value);
                while (end + 8 <= limit) {
                    UINT64 word;
                    std::memcpy(&word, cells + end, 8);
                    const UINT64 diff = word ^ pattern;
                    if (diff != 0) {
                        end += static_cast<std::size_t>(std::endian::native == std::endian::little
                                                            ? std::countr_zero(diff)
                                                            : std::countl_zero(diff)) /
                               8;
                        break;
                    }
                    end += 8;
                }
            }
        }
        while (end < limit && cells[end] == value) {
            ++end;
        }
        m_runValues[runs] = static_cast<UINT8>(value);
        m_runLengths[runs] = static_cast<UINT16>(end - i);
        ++runs;
        i = end;
    }
    // A map without cells has no runs.
    m_compressedSize = runs;
    m_compressedValid = true;
}

template <class T>
Point2D GridMap<T>::getVehicleCoordinatesFromCellIndex(int x, int y) const
{
    if (!isInsideMap(x, y)) {
        return Point2D(NaN, NaN);
    }
    const Point2D q(float(x - int(m_vehOriginX)) * m_cellSize - m_positionInsideCell.getX(),
                    float(y - int(m_vehOriginY)) * m_cellSize - m_positionInsideCell.getY());
    return q.rotated(-m_vehPsi);
}

template <class T>
float GridMap<T>::getDistanceToVehicle(UINT16 x, UINT16 y) const
{
    if (!isInsideMap(x, y)) {
        return NaN;
    }
    const Point2D vehicle =
        Point2D(float(m_vehOriginX) * m_cellSize, float(m_vehOriginY) * m_cellSize) + m_positionInsideCell;
    return vehicle.dist(Point2D(float(x) * m_cellSize, float(y) * m_cellSize));
}

template <class T>
typename GridMap<T>::GridPart GridMap<T>::readGridPart(BodyReader& in)
{
    GridPart g;
    g.scanNumber = in.read<UINT32>();
    g.defaultValue = static_cast<T>(in.read<UINT8>());
    g.cellSize = in.read<float>();
    g.numCellsInRow = in.read<UINT16>();
    g.positionInsideCell.read(in, 2);
    g.timestamp = NTPTime::readNTP64(in);
    g.vehOriginX = in.read<UINT16>();
    g.vehOriginY = in.read<UINT16>();
    g.vehPsi = in.read<float>();
    g.viewBack = in.read<float>();
    g.viewFront = in.read<float>();
    return g;
}

template <class T>
void GridMap<T>::writeGridPart(UINT8*& p) const
{
    memwrite<UINT32>(p, m_scanNumber);
    memwrite<UINT8>(p, static_cast<UINT8>(m_defaultValue));
    memwrite<float>(p, m_cellSize);
    memwrite<UINT16>(p, m_numCellsInRow);
    m_positionInsideCell.write(p, 2);
    NTPTime::writeNTP64(p, m_timestamp);
    memwrite<UINT16>(p, m_vehOriginX);
    memwrite<UINT16>(p, m_vehOriginY);
    memwrite<float>(p, m_vehPsi);
    memwrite<float>(p, m_viewBack);
    memwrite<float>(p, m_viewFront);
}

template <class T>
void GridMap<T>::applyGridPart(const GridPart& g)
{
    m_scanNumber = g.scanNumber;
    m_defaultValue = g.defaultValue;
    m_cellSize = g.cellSize;
    m_numCellsInRow = g.numCellsInRow;
    m_positionInsideCell = g.positionInsideCell;
    m_timestamp = g.timestamp;
    m_vehOriginX = g.vehOriginX;
    m_vehOriginY = g.vehOriginY;
    m_vehPsi = g.vehPsi;
    m_viewBack = g.viewBack;
    m_viewFront = g.viewFront;
    calculateNumberOfCellsTotal();
    createRowAccessIndex();
}

template <class T>
std::istream& GridMap<T>::read(std::istream& is, const UmboDataHeader& header)
{
    std::vector<UINT8> bytes;
    if (!detail::readMessageBody(is, header.getSizeOfThisMsg(), bytes)) {
        return is;
    }
    BodyReader in(bytes.data(), bytes.size());
    try {
        const GridPart g = readGridPart(in);
        if (g.numCellsInRow != m_numCellsInRow) {
            throw exception::FormatException("the geometry part describes " + std::to_string(g.numCellsInRow) +
                                             " cells per row, but the map has " +
                                             std::to_string(m_numCellsInRow));
        }
        applyGridPart(g);
    } catch (const exception::FormatException& e) {
        detail::refuseBody(is, "GridMap", header.getDataType(), e.what());
    }
    return is;
}

template <class T>
std::ostream& GridMap<T>::write(std::ostream& os) const
{
    std::vector<UINT8> bytes(kGridPartSize);
    UINT8* p = bytes.data();
    writeGridPart(p);
    detail::writeMessageBody(os, bytes);
    return os;
}

} // namespace vard::research::gridmap

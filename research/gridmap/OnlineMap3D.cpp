/*
 * Keeps a square map of cells with height, colour and attribute that scrolls along with the
 * vehicle. The cells stay where they are in memory while m_indexOffset moves, and only the columns
 * and rows that enter the map are reset. A motion update moves the pose, scrolls by whole cells to
 * hold the vehicle near its target place and marks the cached matrices stale; the next
 * transformation rebuilds them. The byte form lists the cells in storage order as records with
 * gaps between them, so the offset travels along.
 */
#include "research/gridmap/OnlineMap3D.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"
#include "research/gridmap/GridMap.hpp"
#include "research/gridmap/MessageBody.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace vard::research::gridmap {

namespace {

constexpr const char* kModuleVersion = "0.0.4";

UINT8 saturatedChannel(double v)
{
    // The negated test sends NaN to 0 as well, since converting it to a byte would be undefined.
    if (!(v > 0.0)) {
        return 0;
    }
    return v >= 255.0 ? UINT8(255) : static_cast<UINT8>(v);
}

// A cell coordinate from a coordinate already divided by the cluster size:
// NaN and far-away points land outside every map instead of in the centre.
INT32 cellCoordinate(INT64 centre, double cells)
{
    // The negated test also catches NaN, and the limit keeps the number within the range of INT64.
    if (!(std::fabs(cells) < 1.0e12)) {
        return std::numeric_limits<INT32>::min();
    }
    const INT64 v = centre + round<INT64>(cells);
    // Clamping instead of a plain cast keeps far points far: 4294967301 would otherwise wrap to
    // cell 5.
    return static_cast<INT32>(
        std::clamp<INT64>(v, std::numeric_limits<INT32>::min(), std::numeric_limits<INT32>::max()));
}

} // namespace

// --- CellValType ----------------------------------------------------------------

RGBColor OnlineMap3D::CellValType::getSaturatedColor(double s) const
{
    // Mixes each channel with the other two: s = 1 keeps the colour, s = 0 gives the grey 0.33 *
    // (r + g + b). For (100, 0, 0) and s = 0.5, a is 0.165 and w is 0.665, so the result is (66,
    // 16, 16). With s above 1, a turns negative and saturatedChannel cuts off the overshoot.
    const double a = (1.0 - s) * 0.33;
    const double w = s + a;
    const double r = m_color.getRed();
    const double g = m_color.getGreen();
    const double b = m_color.getBlue();
    return RGBColor(saturatedChannel(w * r + a * g + a * b), saturatedChannel(a * r + w * g + a * b),
                    saturatedChannel(a * r + a * g + w * b));
}

std::istream& OnlineMap3D::CellValType::read(std::istream& is)
{
    char bytes[8];
    if (!is.good()) {
        return is;
    }
    if (is.rdbuf()->sgetn(bytes, sizeof(bytes)) != static_cast<std::streamsize>(sizeof(bytes))) {
        is.setstate(std::ios::eofbit | std::ios::failbit);
        return is;
    }
    BodyReader in(reinterpret_cast<const UINT8*>(bytes), sizeof(bytes));
    read(in);
    return is;
}

std::ostream& OnlineMap3D::CellValType::write(std::ostream& os) const
{
    UINT8 bytes[8];
    UINT8* p = bytes;
    write(p);
    if (os.good() && os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes), sizeof(bytes)) !=
                         static_cast<std::streamsize>(sizeof(bytes))) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return os;
}

void OnlineMap3D::CellValType::read(BodyReader& in)
{
    // Demands the whole record first, so that a truncated one does not leave a half-read cell.
    in.require(getSerializedSize());
    m_height = in.read<float>();
    m_color.read(in);
    m_attrib = in.read<UINT8>();
}

void OnlineMap3D::CellValType::write(UINT8*& p) const
{
    memwrite<float>(p, m_height);
    m_color.write(p);
    memwrite<UINT8>(p, m_attrib);
}

static_assert(sizeof(OnlineMap3D::CellValType) == 8, "a cell is 8 bytes in memory");

// --- construction -----------------------------------------------------------------

OnlineMap3D::OnlineMap3D()
{
    Init();
}

OnlineMap3D::OnlineMap3D(double clusterSize, float frontVision, float backVision)
    : m_frontVision(frontVision), m_backVision(backVision), m_clusterSize(clusterSize)
{
    if (backVision < 0.0f) {
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__, "OnlineMap3D viewBack is negative but must be non-negative!");
    }
    if (frontVision < 0.0f) {
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__, "OnlineMap3D viewFront is negative but must be non-negative!");
    }
    if (clusterSize <= 0.0) {
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__, "OnlineMap3D clusterSize is negative or zero but must be positive!");
    }
    // Small positive sizes are raised to the minimum rather than refused, so the cells can be
    // coarser than asked for.
    if (m_clusterSize < kMinClusterSize) {
        m_clusterSize = kMinClusterSize;
    }
    Init();
    // The comparison below is negated so that a NaN is refused too. Its margin of 0.5 matches the
    // rounding: 65535.4 becomes 65535 cells and passes, 65535.5 would become 65536.
    const double cellsPerRow = (double(m_frontVision) + double(m_backVision)) / m_clusterSize;
    // n^2 must fit the 32-bit cell count; beyond that the map would wrap.
    if (!(cellsPerRow < double(kMaxCellsPerRow) + 0.5)) {
        exception::traceErrorAndThrow<std::invalid_argument>(
            __FILE__, __LINE__,
            "OnlineMap3D would have " + toS(cellsPerRow) + " cells per row, but at most 65535 are possible!");
    }
    m_numCellsPerRow = round<UINT32>(cellsPerRow);
    m_numCells = m_numCellsPerRow * m_numCellsPerRow;
    m_cells.assign(m_numCells, CellValType());
}

void OnlineMap3D::Init()
{
    markTransformationsStale();
    m_useCellAttribsForColor = false;
    // Comes to (front - back) / 2: with 60 ahead and 20 behind, the vehicle starts 20 behind the
    // map centre, at x = -20.
    m_centerDistance = (double(m_frontVision) + double(m_backVision)) / 2.0 - double(m_backVision);
    m_vehiclePos = Position3D(0.0, 0.0, 0.0, -m_centerDistance, 0.0, 0.0);
}

// --- cells ------------------------------------------------------------------------

const OnlineMap3D::CellValType& OnlineMap3D::getCell(UINT32 x, UINT32 y) const
{
    if (m_numCells == 0) {
        return m_emptyCell;
    }
    return m_cells[entryIndex(x, y)];
}

OnlineMap3D::CellValType* OnlineMap3D::getCellPtr(UINT32 x, UINT32 y)
{
    if (m_numCells == 0) {
        return nullptr;
    }
    return &m_cells[entryIndex(x, y)];
}

void OnlineMap3D::setCell(UINT32 x, UINT32 y, const CellValType& value)
{
    if (CellValType* c = getCellPtr(x, y)) {
        *c = value;
    }
}

bool OnlineMap3D::setCellValue(const IntPoint& p, const CellValType& value)
{
    // Tested while the coordinates are still signed, since the casts below would turn a negative
    // one into a huge index.
    if (!isInsideMap(p)) {
        return false;
    }
    setCell(UINT32(p.x), UINT32(p.y), value);
    return true;
}

void OnlineMap3D::setIndexOffset(UINT32 a)
{
    if (m_numCells == 0) {
        return;
    }
    // Adds to the offset rather than replacing it; 64 bits keep the sum from wrapping before the
    // modulo. With 9 cells, offset 7 and a = 4 give 2.
    m_indexOffset = static_cast<UINT32>((UINT64(m_indexOffset) + a) % m_numCells);
}

void OnlineMap3D::moveIndexOffset(INT64 entries)
{
    if (m_numCells == 0) {
        return;
    }
    const INT64 n = m_numCells;
    // The % operator keeps the sign of entries, so n is added to bring the step into 0 to n - 1:
    // with n = 9, -1 becomes 8, which is one entry back.
    const INT64 step = ((entries % n) + n) % n;
    setIndexOffset(static_cast<UINT32>(step));
}

void OnlineMap3D::clearColor()
{
    for (CellValType& c : m_cells) {
        c.clearColor();
    }
}

void OnlineMap3D::clearAttrib()
{
    for (CellValType& c : m_cells) {
        c.clearTempAttrib();
    }
}

void OnlineMap3D::clearColorAndAttrib()
{
    for (CellValType& c : m_cells) {
        c.clearColor();
        c.clearTempAttrib();
    }
}

void OnlineMap3D::scrollMap(const IntPoint& shift)
{
    if (m_numCells == 0) {
        return;
    }
    const INT64 n = m_numCellsPerRow;
    // A shift of n or more along an axis resets every cell.
    if (shift.x != 0) {
        // The offset moves first, because getCellPtr must already see the new layout when the
        // entering columns are reset. With n = 100, a shift of 2 clears columns 99 and 98, a shift
        // of -2 columns 0 and 1.
        moveIndexOffset(shift.x);
        const INT64 columns = std::min<INT64>(std::abs(INT64(shift.x)), n);
        for (INT64 i = 0; i < columns; ++i) {
            const UINT32 x = static_cast<UINT32>(shift.x > 0 ? n - 1 - i : i);
            for (INT64 j = 0; j < n; ++j) {
                getCellPtr(x, UINT32(j))->reset();
            }
        }
    }
    if (shift.y != 0) {
        moveIndexOffset(n * INT64(shift.y));
        const INT64 rows = std::min<INT64>(std::abs(INT64(shift.y)), n);
        for (INT64 i = 0; i < rows; ++i) {
            const UINT32 y = static_cast<UINT32>(shift.y > 0 ? n - 1 - i : i);
            for (INT64 j = 0; j < n; ++j) {
                getCellPtr(UINT32(j), y)->reset();
            }
        }
    }
}

// --- vehicle pose -----------------------------------------------------------------

void OnlineMap3D::updateVehiclePosition(const Position3D& delta)
{
    Position3D step = delta;
    Point3D motion = step.getPoint();
    // The vertical part of the delta is dropped; height comes in through updateVehicleHeight. The
    // rest is in vehicle axes and is turned by the yaw from before the step.
    motion.setZ(0.0);
    motion.rotateAroundZ(m_vehiclePos.getYawAngle());
    step.setPoint(motion);
    m_vehiclePos += step;

    // The target depends on the yaw, so a pure turn can scroll the map as well. With cells of 0.5,
    // a centre distance of 20 and yaw 0, a vehicle at x = -19 is 2 cells past its target at -20;
    // the map scrolls by 2 and x drops by 1 to -20.
    const IntPoint vehicleCell = getGridCellCoordinates(m_vehiclePos);
    const IntPoint targetCell = getGridCellCoordinates(calcSollPos());
    const IntPoint shift = vehicleCell - targetCell;
    scrollMap(shift);
    // Only whole cells are taken off, so motion smaller than a cell is kept for the next update.
    m_vehiclePos.setX(m_vehiclePos.getX() - double(shift.x) * m_clusterSize);
    m_vehiclePos.setY(m_vehiclePos.getY() - double(shift.y) * m_clusterSize);
    markTransformationsStale();
}

// NaN leaves the height as it is. Height, pitch and roll enter only the 3D matrix, so their three
// setters leave the 2D one valid.
void OnlineMap3D::updateVehicleHeight(double z)
{
    if (!isNaN(z)) {
        m_vehiclePos.setZ(z);
        m_transformationValid = false;
    }
}

void OnlineMap3D::updateVehiclePitchAngle(double pitch)
{
    if (!isNaN(pitch)) {
        m_vehiclePos.setPitchAngle(pitch);
        m_transformationValid = false;
    }
}

void OnlineMap3D::updateVehicleRollAngle(double roll)
{
    if (!isNaN(roll)) {
        m_vehiclePos.setRollAngle(roll);
        m_transformationValid = false;
    }
}

// Gives the place where the vehicle is held: m_centerDistance behind the map centre, against the
// heading. For a distance of 20 and a yaw of 90 degrees that is (0, -20).
Point2D OnlineMap3D::calcSollPos(double /*unused*/) const
{
    const double yaw = m_vehiclePos.getYawAngle();
    return Point2D(static_cast<float>(-m_centerDistance * std::cos(yaw)),
                   static_cast<float>(-m_centerDistance * std::sin(yaw)));
}

IntPoint OnlineMap3D::getGridCellCoordinates(const Point2D& p) const
{
    // The map centre is the origin. Results may lie outside the map, so test them before indexing
    // cells. With 160 cells of 0.5 the centre cell is 80, and x = 0.3 gives 0.6, rounded to 1,
    // hence cell 81.
    const INT64 centre = round<UINT32>(double(m_numCellsPerRow) / 2.0);
    return IntPoint(cellCoordinate(centre, double(p.getX()) / m_clusterSize),
                    cellCoordinate(centre, double(p.getY()) / m_clusterSize));
}

Point3D OnlineMap3D::getCellPosInVehicleCoordinates(UINT32 x, UINT32 y) const
{
    if (!isInsideMap(x, y)) {
        return Point3D(NaN_double, NaN_double, NaN_double);
    }
    const double half = double(m_numCellsPerRow) / 2.0;
    Point3D p((double(x) + 0.5 - half) * m_clusterSize, (double(y) + 0.5 - half) * m_clusterSize, 0.0);
    // Moves the origin to the vehicle before turning by the negative yaw; the other order would
    // turn around the map centre. Pitch and roll do not enter.
    p.setX(p.getX() - m_vehiclePos.getX());
    p.setY(p.getY() - m_vehiclePos.getY());
    p.rotateAroundZ(-m_vehiclePos.getYawAngle());
    p.setZ(double(getCell(x, y).getHeight()) - m_vehiclePos.getZ());
    return p;
}

// --- transformations --------------------------------------------------------------

void OnlineMap3D::createTransformationMatrix() const
{
    m_transformation = geom3d::scanner2Vehicle(
        static_cast<float>(m_vehiclePos.getX()), static_cast<float>(m_vehiclePos.getY()),
        static_cast<float>(m_vehiclePos.getZ()), static_cast<float>(m_vehiclePos.getYawAngle()),
        static_cast<float>(m_vehiclePos.getPitchAngle()), static_cast<float>(m_vehiclePos.getRollAngle()));
    m_transformationValid = true;
}

void OnlineMap3D::create2DTransformationMatrix() const
{
    m_transformation2D =
        geom3d::scanner2Vehicle(static_cast<float>(m_vehiclePos.getX()), static_cast<float>(m_vehiclePos.getY()),
                                0.0f, static_cast<float>(m_vehiclePos.getYawAngle()), 0.0f, 0.0f);
    m_transformation2DValid = true;
}

void OnlineMap3D::transformWith(const geom3d::HMatrix& m, Point3D& p)
{
    const geom3d::HVector v = boost::numeric::ublas::prod(m, geom3d::makeHVectorRect(p.getX(), p.getY(), p.getZ()));
    p.setXYZ(v(0), v(1), v(2));
}

void OnlineMap3D::transformFromVehicleToTerrainMap(Point3D* p) const
{
    if (p == nullptr) {
        return;
    }
    // The matrix is a cache: pose changes only clear the flag, and the next transformation
    // rebuilds it.
    if (!m_transformationValid) {
        createTransformationMatrix();
    }
    transformWith(m_transformation, *p);
}

void OnlineMap3D::transformFromVehicleToTerrainMap2D(Point3D* p) const
{
    if (p == nullptr) {
        return;
    }
    if (!m_transformation2DValid) {
        create2DTransformationMatrix();
    }
    transformWith(m_transformation2D, *p);
}

void OnlineMap3D::transformFromVehicleToTerrainMap(Polygon3D* polygon) const
{
    if (polygon == nullptr) {
        return;
    }
    for (Point3D& p : *polygon) {
        transformFromVehicleToTerrainMap(&p);
    }
}

void OnlineMap3D::transformFromVehicleToTerrainMap2D(Polygon3D* polygon) const
{
    if (polygon == nullptr) {
        return;
    }
    for (Point3D& p : *polygon) {
        transformFromVehicleToTerrainMap2D(&p);
    }
}

OnlineMap3D::CellValType* OnlineMap3D::getCellPtrFromVehicleCoordinates(const Point3D& p)
{
    // Works on a copy, so the caller's point keeps its vehicle coordinates.
    Point3D q = p;
    return getCellPtrFromVehicleCoordinatesAndTransformPoint(&q);
}

OnlineMap3D::CellValType* OnlineMap3D::getCellPtrFromVehicleCoordinatesAndTransformPoint(Point3D* p)
{
    if (p == nullptr) {
        return nullptr;
    }
    // The point is overwritten even when its cell turns out to be outside and the result is null.
    transformFromVehicleToTerrainMap(p);
    const IntPoint cell = getGridCellCoordinates(*p);
    return isInsideMap(cell) ? getCellPtr(cell) : nullptr;
}

const OnlineMap3D::CellValType& OnlineMap3D::getCellValueFromVehicleCoordinates(const Point3D& p, bool* inside) const
{
    Point3D q = p;
    // Uses the flat matrix, so unlike getCellPtrFromVehicleCoordinates the lookup ignores the
    // vehicle's height, pitch and roll. Points outside yield the shared empty cell, and the inside
    // flag tells it from an empty cell of the map.
    transformFromVehicleToTerrainMap2D(&q);
    const IntPoint cell = getGridCellCoordinates(q);
    const bool in = isInsideMap(cell);
    if (inside != nullptr) {
        *inside = in;
    }
    return in ? getCell(cell) : m_emptyCell;
}

// --- byte form --------------------------------------------------------------------

UINT32 OnlineMap3D::getNumCellsForSerialization() const
{
    // Must count exactly as writeBody writes, because the buffer is sized from it. The gap is the
    // distance to the previous record, and an unset cell is written as filler when the gap reaches
    // kMaxGap: at 254, with cells 0, 3 and 300 set, the records are at 0, 3, 257 and 300.
    UINT32 records = 0;
    UINT32 gap = 0;
    for (const CellValType& c : m_cells) {
        if (c.isSet() || gap == kMaxGap) {
            ++records;
            gap = 0;
        }
        ++gap;
    }
    return records;
}

UINT32 OnlineMap3D::getSerializedSize() const
{
    // A record is one gap byte and 8 cell bytes. The 98 fixed bytes hold 45 bytes of plain fields,
    // the vehicle position and the end mark.
    return 52 + 9 * getNumCellsForSerialization() + 46;
}

void OnlineMap3D::writeBody(UINT8*& p) const
{
    memwrite<UINT32>(p, kCurrentVersion);
    memwrite<UINT32>(p, m_indexOffset);
    memwrite<UINT32>(p, m_numCellsPerRow);
    // The vision ranges travel as whole numbers, so 59.6 comes back as 60; the centre distance and
    // the cell size travel as doubles.
    memwrite<UINT32>(p, round<UINT32>(m_frontVision));
    memwrite<UINT32>(p, round<UINT32>(m_backVision));
    memwrite<double>(p, m_centerDistance);
    memwrite<double>(p, m_clusterSize);
    memwrite<double>(p, m_colorSaturationFactor);
    memwrite<UINT8>(p, m_useCellAttribsForColor ? 1 : 0);
    m_vehiclePos.write(p);
    UINT32 gap = 0;
    for (const CellValType& c : m_cells) {
        if (c.isSet() || gap == kMaxGap) {
            memwrite<UINT8>(p, static_cast<UINT8>(gap));
            c.write(p);
            gap = 0;
        }
        ++gap;
    }
    memwrite<UINT8>(p, kEndOfRecords);
}

std::ostream& OnlineMap3D::write(std::ostream& os) const
{
#ifdef RANGORAM_CONVERTER_BUILD
    const auto start = std::chrono::steady_clock::now();
#endif
    const UINT32 records = getNumCellsForSerialization();
    std::vector<UINT8> bytes(52 + 9 * std::size_t(records) + 46);
    UINT8* p = bytes.data();
    writeBody(p);
    detail::writeMessageBody(os, bytes);
#ifdef RANGORAM_CONVERTER_BUILD
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    VARD_TRACE(TLNote) << "duration for writing " << (52 + 9 * records + 38) / 1024 << " KB: " << ms << " ms"
                       << std::endl;
#endif
    return os;
}

void OnlineMap3D::readBody(BodyReader& in)
{
    const UINT32 version = in.read<UINT32>();
    m_version = version;
    if (version != 2 && version != 3) {
        throw std::out_of_range("Invalid version field (!= 2) of OnlineMap3D.");
    }
    const UINT32 indexOffset = in.read<UINT32>();
    const UINT32 cellsPerRow = in.read<UINT32>();
    if (cellsPerRow > kMaxCellsPerRow) {
        throw exception::FormatException(std::to_string(cellsPerRow) +
                                         " cells per row, but at most 65535 are possible");
    }
    const UINT32 numCells = cellsPerRow * cellsPerRow;
    // At 8 bytes per cell the free 64 MiB admit up to 2896 cells per row whatever the body size,
    // and the upper limit of 256 MiB up to 5792.
    detail::requireDecodedSize(numCells, UINT64(numCells) * sizeof(CellValType), in.size());
    const float frontVision = static_cast<float>(in.read<UINT32>());
    const float backVision = static_cast<float>(in.read<UINT32>());
    const double centerDistance = in.read<double>();
    const double clusterSize = in.read<double>();
    // Version 2 has no saturation field, so the map's present factor stays.
    double saturation = m_colorSaturationFactor;
    if (version == 3) {
        saturation = in.read<double>();
    }
    const bool useAttribs = in.read<UINT8>() != 0;
    Position3D vehiclePos;
    if (!vehiclePos.read(in)) {
        throw exception::FormatException("the vehicle position record has an unknown version");
    }
    // Every body the writer makes holds a record at least every 254 entries,
    // so the cells an edge announces need this many bytes; checked before the
    // cells are allocated.
    const UINT64 minRecords = numCells == 0 ? 0 : (UINT64(numCells) - 1) / kMaxGap;
    // For 100 cells per row that is 9999 / 254 = 39 records, or 352 bytes with the end mark.
    if (in.remaining() < 9 * minRecords + 1) {
        throw exception::FormatException(
            "a map of " + std::to_string(cellsPerRow) + " cells per row needs at least " +
            std::to_string(9 * minRecords + 1) + " bytes of cell records, but only " +
            std::to_string(in.remaining()) + " are left");
    }

    // The head has passed its checks, and the map's geometry changes from here on. An error in the
    // records below leaves the new geometry with the cells read so far.
    m_indexOffset = indexOffset;
    m_numCellsPerRow = cellsPerRow;
    m_numCells = numCells;
    m_frontVision = frontVision;
    m_backVision = backVision;
    m_centerDistance = centerDistance;
    m_clusterSize = clusterSize;
    m_colorSaturationFactor = saturation;
    m_useCellAttribsForColor = useAttribs;
    m_vehiclePos = vehiclePos;
    markTransformationsStale();
    m_cells.assign(numCells, CellValType());

    UINT64 index = 0;
    for (;;) {
        const UINT8 gap = in.read<UINT8>();
        if (gap == kEndOfRecords) {
            break;
        }
        index += gap;
        // index sums the gaps, so gaps 0, 3 and 254 reach cells 0, 3 and 257. A sum past the last
        // cell makes at() throw std::out_of_range, which read() passes on to the caller.
        m_cells.at(static_cast<std::size_t>(index)).read(in);
    }
}

std::istream& OnlineMap3D::read(std::istream& is, const UmboDataHeader& header)
{
#ifdef RANGORAM_CONVERTER_BUILD
    const auto start = std::chrono::steady_clock::now();
#endif
    std::vector<UINT8> bytes;
    if (!detail::readMessageBody(is, header.getSizeOfThisMsg(), bytes)) {
        detail::refuseBody(is, "OnlineMap3D", header.getDataType(),
                           "the stream does not hold the " + std::to_string(header.getSizeOfThisMsg()) +
                               " bytes of the body");
    } else {
        BodyReader in(bytes.data(), bytes.size());
        try {
            readBody(in);
        } catch (const exception::FormatException& e) {
            detail::refuseBody(is, "OnlineMap3D", header.getDataType(), e.what());
        }
    }
#ifdef RANGORAM_CONVERTER_BUILD
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    VARD_TRACE(TLNote) << "duration for reading: " << ms << " ms" << std::endl;
#endif
    return is;
}

} // namespace vard::research::gridmap

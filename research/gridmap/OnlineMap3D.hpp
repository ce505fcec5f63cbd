// A square elevation map that travels with the vehicle (message 0x2234): each
// cell holds a terrain height, a colour and attribute bits. The map keeps the
// vehicle's pose in map coordinates, whose origin is the centre of the map;
// when the vehicle moves, the map scrolls by whole cells so that its centre
// stays a fixed distance ahead of the vehicle. Scrolling shifts a ring-buffer
// offset and resets only the cells that enter: cell (x, y) is vector entry
// (x + y * n + index offset) mod n^2.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/geometry/Point3D.hpp"
#include "research/geometry/Polygon3D.hpp"
#include "research/geometry/Position3D.hpp"
#include "research/data/RGBColor.hpp"
#include "research/messages/Serializable.hpp"
#include "research/geometry/transformation/Geom3D.hpp"

#include <iosfwd>
#include <vector>

namespace vard::research::gridmap {

struct IntPoint
{
    INT32 x = 0;
    INT32 y = 0;

    IntPoint() = default;
    IntPoint(INT32 px, INT32 py) : x(px), y(py) {}

    bool operator==(const IntPoint&) const = default;
};

inline IntPoint operator-(const IntPoint& a, const IntPoint& b)
{
    return IntPoint(a.x - b.x, a.y - b.y);
}

class OnlineMap3D : public Serializable
{
public:
    // One cell: 8 bytes in memory and on the wire.
    class CellValType
    {
    public:
        enum Attribute : UINT8 { HeightValid = 0x01, FallingSlope = 0x02, RisingSlope = 0x04 };
        // Bits 0, 3, 6 and 7 last; bits 1, 2, 4 and 5 are temporary.
        static constexpr UINT8 kLastingAttributes = 0xC9;

        // Height NaN (not set), colour white, no attributes.
        CellValType() = default;

        bool isSet() const { return !isNaN(m_height); }
        float getHeight() const { return m_height; }
        void setHeight(float h) { m_height = h; }
        const RGBColor& getColor() const { return m_color; }
        void setColor(const RGBColor& c) { m_color = c; }
        void setColor(UINT8 r, UINT8 g, UINT8 b) { m_color = RGBColor(r, g, b); }
        UINT8 getAttrib() const { return m_attrib; }
        void setAttrib(UINT8 a) { m_attrib = a; }
        bool isHeightValid() const { return (m_attrib & HeightValid) != 0; }
        bool isFallingSlope() const { return (m_attrib & FallingSlope) != 0; }
        bool isRisingSlope() const { return (m_attrib & RisingSlope) != 0; }

        void reset()
        {
            m_height = NaN;
            m_attrib = 0;
            clearColor();
        }
        void clearColor() { m_color = RGBColor(255, 255, 255); }
        void clearAllAttrib() { m_attrib = 0; }
        void clearTempAttrib() { m_attrib &= kLastingAttributes; }

        // s = 1 gives the colour itself, s = 0 the grey 0.33 (r + g + b).
        RGBColor getSaturatedColor(double s) const;

        // Height (float), red, green, blue, attributes; big-endian.
        static constexpr UINT32 getSerializedSize() { return 8; }
        std::istream& read(std::istream& is);
        std::ostream& write(std::ostream& os) const;
        void read(BodyReader& in);
        void write(UINT8*& p) const;

    private:
        float m_height = NaN;
        RGBColor m_color = RGBColor(255, 255, 255);
        UINT8 m_attrib = 0;
    };

    static constexpr UINT32 kCurrentVersion = 3;
    // n^2 must fit in 32 bits.
    static constexpr UINT32 kMaxCellsPerRow = 65535;
    static constexpr double kMinClusterSize = 0.001;
    // The gap byte that ends the cell records; no gap exceeds 254.
    static constexpr UINT8 kEndOfRecords = 0xFF;
    static constexpr UINT32 kMaxGap = 254;

    // No cells, cluster size NaN.
    OnlineMap3D();
    // Throws std::invalid_argument for a negative back or front vision or a
    // cluster size of 0 or below (tested in that order), and for a map of
    // more than 65535 cells per row; cluster sizes below 1 mm become 1 mm.
    OnlineMap3D(double clusterSize, float frontVision, float backVision);
    OnlineMap3D(const OnlineMap3D&) = default;
    OnlineMap3D& operator=(const OnlineMap3D&) = default;
    ~OnlineMap3D() override = default;

    // Transformations stale, centre distance from the visions, the vehicle at
    // its target position for heading 0.
    void Init();

    // Reads version 2 or 3 (std::out_of_range otherwise, only the version
    // changed). A body too short for the cells its edge announces is refused
    // before any cell is allocated; a body that ends before the end byte
    // fails the stream; a record beyond the last cell throws std::out_of_range
    // with the records before it in place.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Always version 3.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeOnlineMap3D; }
    // The cell records of the byte form: every set cell, plus a filler record
    // wherever 254 entries passed without one.
    UINT32 getNumCellsForSerialization() const;

    UINT32 getVersion() const { return m_version; }
    UINT32 getIndexOffset() const { return m_indexOffset; }
    UINT32 getNumOfCells() const { return m_numCells; }
    UINT32 getNumOfCellsPerRow() const { return m_numCellsPerRow; }
    float getFrontVision() const { return m_frontVision; }
    float getBackVision() const { return m_backVision; }
    double getCenterDistance() const { return m_centerDistance; }
    double getClusterSize() const { return m_clusterSize; }
    bool getUseCellAttribsForColor() const { return m_useCellAttribsForColor; }
    void setUseCellAttribsForColor(bool use) { m_useCellAttribsForColor = use; }
    double getColorSaturationFactor() const { return m_colorSaturationFactor; }
    void setColorSaturationFactor(double s) { m_colorSaturationFactor = s; }
    const CellValType& getEmptyCell() const { return m_emptyCell; }

    // --- cells (the index is taken modulo the cell count) ----------------------
    // A map without cells answers with the empty cell, a null pointer, or
    // nothing done.
    const CellValType& getCell(UINT32 x, UINT32 y) const;
    const CellValType& getCell(const IntPoint& p) const { return getCell(UINT32(p.x), UINT32(p.y)); }
    CellValType* getCellPtr(UINT32 x, UINT32 y);
    CellValType* getCellPtr(const IntPoint& p) { return getCellPtr(UINT32(p.x), UINT32(p.y)); }
    void setCell(UINT32 x, UINT32 y, const CellValType& value);
    // Sets the cell when it lies inside the map; returns whether it did.
    bool setCellValue(const IntPoint& p, const CellValType& value);
    bool isInsideMap(UINT32 x, UINT32 y) const { return x < m_numCellsPerRow && y < m_numCellsPerRow; }
    // Negative coordinates are outside.
    bool isInsideMap(const IntPoint& p) const { return isInsideMap(UINT32(p.x), UINT32(p.y)); }
    // index offset = (index offset + a) mod cell count.
    void setIndexOffset(UINT32 a);
    void clearColor();
    // The temporary attributes of every cell.
    void clearAttrib();
    void clearColorAndAttrib();

    // --- vehicle pose ------------------------------------------------------------
    const Position3D& getVehiclePos() const { return m_vehiclePos; }
    // delta is a motion in vehicle coordinates (its z is ignored); the map
    // scrolls so that the vehicle stays within half a cell of its target.
    void updateVehiclePosition(const Position3D& delta);
    // Each ignores NaN.
    void updateVehicleHeight(double z);
    void updateVehiclePitchAngle(double pitch);
    void updateVehicleRollAngle(double roll);
    // The vehicle's target position relative to the map centre, for its
    // current yaw (the argument is not used).
    Point2D calcSollPos(double unused = 0.0) const;

    // The cell of a point in map coordinates.
    IntPoint getGridCellCoordinates(const Point2D& p) const;
    IntPoint getGridCellCoordinates(const Point3D& p) const { return getGridCellCoordinates(p.toPoint2D()); }
    IntPoint getGridCellCoordinates(const Position3D& p) const
    {
        return getGridCellCoordinates(p.getPoint().toPoint2D());
    }
    // The cell's centre and height in vehicle coordinates; NaN outside.
    Point3D getCellPosInVehicleCoordinates(UINT32 x, UINT32 y) const;
    Point3D getCellPosInVehicleCoordinates(const IntPoint& p) const
    {
        return getCellPosInVehicleCoordinates(UINT32(p.x), UINT32(p.y));
    }

    // --- vehicle to map coordinates ------------------------------------------------
    // The transformations are caches of the pose, built on first use.
    void createTransformationMatrix() const;
    void create2DTransformationMatrix() const;
    bool hasValidTransformationMatrix() const { return m_transformationValid; }
    bool hasValid2DTransformationMatrix() const { return m_transformation2DValid; }
    void transformFromVehicleToTerrainMap(Point3D* p) const;
    void transformFromVehicleToTerrainMap2D(Point3D* p) const;
    void transformFromVehicleToTerrainMap(Polygon3D* polygon) const;
    void transformFromVehicleToTerrainMap2D(Polygon3D* polygon) const;

    // Full pose; null outside the map.
    CellValType* getCellPtrFromVehicleCoordinates(const Point3D& p);
    // The caller's point is transformed in place; null outside the map.
    CellValType* getCellPtrFromVehicleCoordinatesAndTransformPoint(Point3D* p);
    // 2D pose; the empty cell outside the map.
    const CellValType& getCellValueFromVehicleCoordinates(const Point3D& p, bool* inside = nullptr) const;

    void scrollMap(const IntPoint& shift);

private:
    UINT64 entryIndex(UINT32 x, UINT32 y) const
    {
        return (UINT64(x) + UINT64(y) * m_numCellsPerRow + m_indexOffset) % m_numCells;
    }
    // The offset moved by any signed number of entries.
    void moveIndexOffset(INT64 entries);
    void markTransformationsStale()
    {
        m_transformationValid = false;
        m_transformation2DValid = false;
    }
    static void transformWith(const geom3d::HMatrix& m, Point3D& p);
    void writeBody(UINT8*& p) const;
    void readBody(BodyReader& in);

    UINT32 m_version = kCurrentVersion;
    UINT32 m_indexOffset = 0;
    UINT32 m_numCells = 0;
    UINT32 m_numCellsPerRow = 0;
    float m_frontVision = 0.0f;
    float m_backVision = 0.0f;
    double m_centerDistance = 0.0;
    double m_clusterSize = NaN_double;
    Position3D m_vehiclePos;
    mutable geom3d::HMatrix m_transformation;
    mutable geom3d::HMatrix m_transformation2D;
    mutable bool m_transformationValid = false;
    mutable bool m_transformation2DValid = false;
    bool m_useCellAttribsForColor = false;
    double m_colorSaturationFactor = 1.0;
    std::vector<CellValType> m_cells;
    CellValType m_emptyCell;
};

} // namespace vard::research::gridmap

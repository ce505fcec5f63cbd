/*
 * Checks a height map that keeps its place on the ground while the vehicle moves through it. Cells
 * sit in a ring: scrolling changes an index offset and clears the cells that come into view, and
 * pose updates scroll so that the vehicle keeps its distance to the map centre. Message bodies
 * hold a fixed part, then nine-byte records for the set cells with fillers across long gaps, then
 * an end byte. Bodies that claim more cells than they can back or than the memory bound allows are
 * refused before the map changes. Failures later on, among the records, keep what has been read.
 */
#include "research/gridmap/OnlineMap3D.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/PeakMemory.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vard::research;
using namespace vard::research::gridmap;
using testsupport::ByteBuilder;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

using Cell = OnlineMap3D::CellValType;

Cell cellOfHeight(float h)
{
    Cell c;
    c.setHeight(h);
    return c;
}

// The fixed part of a version-3 body of a map of n cells per row, before the records.
ByteBuilder fixedPart(UINT32 n, UINT32 version = 3)
{
    // After the version come the index offset, the edge, the view ranges in whole metres, the
    // centre distance and the cell size. Only version 3 adds the saturation factor; the colour
    // flag and the vehicle position follow. That is 97 bytes for version 3 and 89 for the others.
    ByteBuilder b;
    b.put<UINT32>(version).put<UINT32>(0).put<UINT32>(n).put<UINT32>(2).put<UINT32>(1);
    b.put<double>(0.5).put<double>(1.0);
    if (version == 3) {
        b.put<double>(0.25);
    }
    b.put<UINT8>(1);
    b.put<UINT32>(1).put<double>(0.0).put<double>(0.0).put<double>(0.0);
    b.put<double>(-0.5).put<double>(0.0).put<double>(0.0);
    return b;
}

TEST(OnlineMap3DTest, Geometry)
{
    const OnlineMap3D map(0.5, 40.0f, 10.0f);
    EXPECT_EQ(map.getNumOfCellsPerRow(), 100u);
    EXPECT_EQ(map.getNumOfCells(), 10000u);
    // The map centre lies (40 - 10) / 2 = 15 m ahead of the vehicle, so the vehicle is at x = -15
    // in map coordinates. In cells that is -15 / 0.5 = -30 from the middle cell 50, which gives
    // 20.
    EXPECT_DOUBLE_EQ(map.getCenterDistance(), 15.0);
    EXPECT_DOUBLE_EQ(map.getVehiclePos().getX(), -15.0);
    EXPECT_DOUBLE_EQ(map.getVehiclePos().getY(), 0.0);
    EXPECT_EQ(map.getVersion(), 3u);
    EXPECT_DOUBLE_EQ(map.getColorSaturationFactor(), 1.0);
    EXPECT_FALSE(map.getUseCellAttribsForColor());
    EXPECT_EQ(map.getGridCellCoordinates(map.getVehiclePos()), IntPoint(20, 50));
    EXPECT_EQ(map.getGridCellCoordinates(Point2D(0.0f, 0.0f)), IntPoint(50, 50));
    // 0.25 / 0.5 is half a cell and rounds up to 51; -0.26 / 0.5 = -0.52 rounds to -1 and gives
    // 49. The height is not used.
    EXPECT_EQ(map.getGridCellCoordinates(Point3D(0.25, -0.26, 7.0)), IntPoint(51, 49));
    EXPECT_FALSE(map.isInsideMap(map.getGridCellCoordinates(Point2D(NAN, 0.0f))));

    // A positive cell size below 1 mm is raised to 1 mm, so 1 m gives 1000 cells and not 2000.
    const OnlineMap3D fine(0.0005, 1.0f, 0.0f);
    EXPECT_DOUBLE_EQ(fine.getClusterSize(), 0.001);
    EXPECT_EQ(fine.getNumOfCellsPerRow(), 1000u);
}

TEST(OnlineMap3DTest, ConstructorRefusesBadSizes)
{
    struct Case
    {
        double clusterSize;
        float front;
        float back;
        const char* text;
    };
    // The first two cases break several rules at once and so fix the order of the checks: back
    // view, front view, then cell size. A size of zero is refused, not raised to the minimum.
    const Case cases[] = {
        {-1.0, -1.0f, -1.0f, "OnlineMap3D viewBack is negative but must be non-negative!"},
        {-1.0, -1.0f, 0.0f, "OnlineMap3D viewFront is negative but must be non-negative!"},
        {0.0, 1.0f, 1.0f, "OnlineMap3D clusterSize is negative or zero but must be positive!"},
        {0.001, 70.0f, 0.0f, "OnlineMap3D would have 70000 cells per row, but at most 65535 are possible!"},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        try {
            OnlineMap3D map(c.clusterSize, c.front, c.back);
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        EXPECT_TRUE(trace.contains(std::string("Error\t") + c.text));
    }
}

TEST(OnlineMap3DTest, MapWithoutCells)
{
    OnlineMap3D map;
    EXPECT_EQ(map.getNumOfCells(), 0u);
    EXPECT_TRUE(std::isnan(map.getClusterSize()));
    EXPECT_FALSE(map.getCell(0, 0).isSet());
    EXPECT_EQ(map.getCellPtr(3, 4), nullptr);
    EXPECT_FALSE(map.setCellValue(IntPoint(0, 0), cellOfHeight(1.0f)));
    map.setCell(0, 0, cellOfHeight(1.0f));
    // With no cells there is nothing an offset could point to, so it stays 0 here and after the
    // scroll.
    map.setIndexOffset(5);
    map.scrollMap(IntPoint(2, -3));
    EXPECT_EQ(map.getIndexOffset(), 0u);
    // The receiving map starts with four cells, so the count of 0 shows that an empty body
    // replaces them.
    OnlineMap3D back(1.0, 1.0f, 1.0f);
    ASSERT_TRUE(streamRead(back, streamBody(map), DataTypeOnlineMap3D));
    EXPECT_EQ(back.getNumOfCells(), 0u);
}

TEST(OnlineMap3DTest, CellOperations)
{
    Cell c;
    EXPECT_FALSE(c.isSet());
    EXPECT_TRUE(c.getColor().isWhite());
    EXPECT_EQ(c.getAttrib(), 0);
    c.setHeight(1.0f);
    c.setColor(200, 100, 50);
    // With every bit set, both slope tests report true at once.
    c.setAttrib(0xFF);
    EXPECT_TRUE(c.isHeightValid());
    EXPECT_TRUE(c.isFallingSlope());
    EXPECT_TRUE(c.isRisingSlope());
    EXPECT_EQ(c.getSaturatedColor(1.0), RGBColor(200, 100, 50));
    // Factor 0 leaves one grey in the three channels. Factor 2 doubles the distance from that
    // grey: red would reach about 285 and blue about -15, which is where the clamping below sets
    // in.
    EXPECT_EQ(c.getSaturatedColor(0.0), RGBColor(115, 115, 115));
    EXPECT_EQ(c.getSaturatedColor(2.0), RGBColor(255, 84, 0)); // clamped to 0..255
    c.clearTempAttrib();
    // 0xFF becomes 0xC9, so the bits 0x36 are the temporary ones, and the falling slope is among
    // them.
    EXPECT_EQ(c.getAttrib(), 0xC9);
    EXPECT_FALSE(c.isFallingSlope());
    c.clearAllAttrib();
    EXPECT_EQ(c.getAttrib(), 0);
    c.clearColor();
    EXPECT_TRUE(c.getColor().isWhite());
    c.setAttrib(3);
    c.reset();
    EXPECT_FALSE(c.isSet());
    EXPECT_EQ(c.getAttrib(), 0);
}

TEST(OnlineMap3DTest, GoldenBody)
{
    OnlineMap3D map(1.0, 2.0f, 1.0f); // 3 x 3 cells, centre 0.5 m ahead
    Cell first = cellOfHeight(1.5f);
    first.setColor(1, 2, 3);
    first.setAttrib(4);
    map.setCell(0, 0, first);
    map.setCell(0, 1, cellOfHeight(-2.0f)); // entry 3
    EXPECT_EQ(map.getNumCellsForSerialization(), 2u);
    EXPECT_EQ(map.getSerializedSize(), 98u + 18u);
    // A record is the step from the previous entry, the height, three colour bytes and the
    // attributes. The first step is 0; the second is 3, as cell (0, 1) is entry 3 in rows of
    // three. The colour left unset is written as white, FF FF FF, and the last FF ends the body.
    EXPECT_EQ(toHex(streamBody(map)),
              "00 00 00 03 00 00 00 00 00 00 00 03 00 00 00 02 00 00 00 01 "
              "3F E0 00 00 00 00 00 00 3F F0 00 00 00 00 00 00 3F F0 00 00 00 00 00 00 00 "
              "00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "BF E0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 3F C0 00 00 01 02 03 04 03 C0 00 00 00 FF FF FF 00 FF");
}

TEST(OnlineMap3DTest, UnsetCellsWriteFillerRecords)
{
    const OnlineMap3D map(0.5, 40.0f, 10.0f);
    // A step has to fit below the end byte 255, so it is at most 254. Crossing 10000 empty cells
    // therefore takes 9999 / 254 = 39 filler records.
    EXPECT_EQ(map.getNumCellsForSerialization(), 39u);
    const auto body = streamBody(map);
    ASSERT_EQ(body.size(), 98u + 9u * 39u);
    for (std::size_t k = 0; k < 39; ++k) {
        // The first step byte follows the 97 fixed bytes, and the next ones are nine bytes apart.
        EXPECT_EQ(body[97 + 9 * k], 254) << k;
    }
    EXPECT_EQ(body.back(), 0xFF);
    OnlineMap3D back;
    ASSERT_TRUE(streamRead(back, body, DataTypeOnlineMap3D));
    EXPECT_EQ(back.getNumOfCells(), 10000u);
    EXPECT_FALSE(back.getCell(53, 9).isSet());
}

TEST(OnlineMap3DTest, WriteAndReadBack)
{
    // 50.4 m / 0.5 m gives 101 cells per row. The body carries the front view only as 40 m, from
    // which 100 would follow, so the reader has to take the edge from its own field.
    OnlineMap3D map(0.5, 40.4f, 10.0f);
    map.setColorSaturationFactor(0.75);
    map.setUseCellAttribsForColor(true);
    // Setting the offset before the cells makes them land in a turned ring, so the body must
    // restore the offset as well as the entries.
    map.setIndexOffset(1234);
    for (UINT32 i = 0; i < 100; i += 7) {
        Cell c = cellOfHeight(float(i) / 10.0f);
        c.setColor(UINT8(i), 2, 3);
        c.setAttrib(UINT8(i));
        map.setCell(i, (i * 3) % 100, c);
    }
    // Turning and moving by uneven amounts scrolls the map and leaves a vehicle position that is
    // not a round number, which has to survive exactly.
    map.updateVehiclePosition(Position3D(0.1, 0.0, 0.0, 3.3, 0.2, 0.0));
    const auto body = streamBody(map);

    OnlineMap3D back;
    std::size_t consumed = 0;
    ASSERT_TRUE(streamRead(back, body, DataTypeOnlineMap3D, &consumed));
    EXPECT_EQ(consumed, body.size());
    EXPECT_FLOAT_EQ(back.getFrontVision(), 40.0f); // whole metres on the wire
    EXPECT_FLOAT_EQ(back.getBackVision(), 10.0f);
    EXPECT_EQ(back.getNumOfCellsPerRow(), map.getNumOfCellsPerRow());
    EXPECT_DOUBLE_EQ(back.getCenterDistance(), map.getCenterDistance());
    EXPECT_EQ(back.getIndexOffset(), map.getIndexOffset());
    EXPECT_DOUBLE_EQ(back.getColorSaturationFactor(), 0.75);
    EXPECT_TRUE(back.getUseCellAttribsForColor());
    EXPECT_EQ(back.getVehiclePos(), map.getVehiclePos());
    const UINT32 n = map.getNumOfCellsPerRow();
    ASSERT_EQ(n, 101u);
    for (UINT32 y = 0; y < n; ++y) {
        for (UINT32 x = 0; x < n; ++x) {
            const Cell& a = map.getCell(x, y);
            const Cell& b = back.getCell(x, y);
            ASSERT_EQ(a.isSet(), b.isSet()) << x << "," << y;
            if (a.isSet()) {
                EXPECT_EQ(a.getHeight(), b.getHeight());
                EXPECT_EQ(a.getColor(), b.getColor());
                EXPECT_EQ(a.getAttrib(), b.getAttrib());
            }
        }
    }
    // Writing the copy again must give the same bytes, which also covers fields without a
    // comparison above.
    EXPECT_EQ(streamBody(back), body);
}

TEST(OnlineMap3DTest, VersionTwoKeepsTheSaturationFactor)
{
    ByteBuilder b = fixedPart(3, 2);
    // The step 4 leads to entry 4, cell (1, 1) in rows of three.
    b.put<UINT8>(4).put<float>(1.0f).fill(4, 0).put<UINT8>(0xFF);
    OnlineMap3D map(1.0, 2.0f, 1.0f);
    map.setColorSaturationFactor(0.3);
    ASSERT_TRUE(streamRead(map, b.get(), DataTypeOnlineMap3D));
    EXPECT_EQ(map.getVersion(), 2u);
    // Version 2 carries no saturation factor, so the map's own 0.3 remains. The flag behind the
    // gap is still read properly, which shows that the reader did not skip bytes for the factor.
    EXPECT_DOUBLE_EQ(map.getColorSaturationFactor(), 0.3);
    EXPECT_TRUE(map.getUseCellAttribsForColor());
    EXPECT_FLOAT_EQ(map.getCell(1, 1).getHeight(), 1.0f);
}

TEST(OnlineMap3DTest, UnknownVersionThrows)
{
    OnlineMap3D map(1.0, 2.0f, 1.0f);
    ByteBuilder b = fixedPart(5, 4);
    b.put<UINT8>(0xFF);
    try {
        streamRead(map, b.get(), DataTypeOnlineMap3D);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid version field (!= 2) of OnlineMap3D.");
    }
    // The version is taken over before the check throws, while the edge of 5 in the body is not.
    EXPECT_EQ(map.getVersion(), 4u);
    EXPECT_EQ(map.getNumOfCellsPerRow(), 3u);
}

TEST(OnlineMap3DTest, RecordBeyondTheLastCellThrowsKeepingEarlierRecords)
{
    ByteBuilder b = fixedPart(3);
    b.put<UINT8>(2).put<float>(5.0f).fill(4, 0);   // entry 2
    b.put<UINT8>(7).put<float>(6.0f).fill(4, 0);   // entry 9: beyond the 9 cells
    b.put<UINT8>(0xFF);
    OnlineMap3D map;
    // The steps add up: 2, then 2 + 7 = 9, one past the last entry 8. Records are stored as they
    // are read, so the height at entry 2 outlasts the exception.
    EXPECT_THROW(streamRead(map, b.get(), DataTypeOnlineMap3D), std::out_of_range);
    EXPECT_FLOAT_EQ(map.getCell(2, 0).getHeight(), 5.0f);
}

TEST(OnlineMap3DTest, BodyWithoutEndByteFails)
{
    ByteBuilder b = fixedPart(3);
    b.put<UINT8>(0).put<float>(5.0f).fill(4, 0);
    OnlineMap3D map;
    TraceCapture trace;
    EXPECT_FALSE(streamRead(map, b.get(), DataTypeOnlineMap3D));
    EXPECT_TRUE(trace.contains("Error\tRefusing a OnlineMap3D body of data type 0x2234"));
    // The failure shows only when the body runs out, after the map has taken its new size and the
    // first record. A caller must not expect the old contents after such a false.
    EXPECT_FLOAT_EQ(map.getCell(0, 0).getHeight(), 5.0f);
    EXPECT_FALSE(map.getCell(1, 0).isSet());
}

TEST(OnlineMap3DTest, HugeEdgeInAShortBodyIsRefusedWithoutAllocating)
{
    struct Case
    {
        const char* what;
        UINT32 n;
    };
    // A cell takes 8 bytes, so an edge of 1000 needs only 8 MB and would pass a pure memory limit.
    // It has to be refused because the 3937 filler records of a million empty cells are not in the
    // body. 65536 is one more than the largest edge.
    const Case cases[] = {{"edge 65535", 65535}, {"edge 1000", 1000}, {"edge beyond 65535", 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixed part and the end byte, without the filler records that
        // every body of so many cells holds.
        ByteBuilder b = fixedPart(c.n);
        b.put<UINT8>(0xFF);
        ASSERT_EQ(b.size(), 98u);
        OnlineMap3D map(1.0, 2.0f, 1.0f);
        TraceCapture trace;
        const long peakBefore = testsupport::peakResidentKb();
        EXPECT_FALSE(streamRead(map, b.get(), DataTypeOnlineMap3D));
        EXPECT_LT(testsupport::peakResidentKb() - peakBefore, 10 * 1024);
        EXPECT_EQ(map.getNumOfCellsPerRow(), 3u);
        EXPECT_TRUE(trace.contains("Error\tRefusing a OnlineMap3D body"));
    }
    // A 60-byte body: it ends inside the fixed part.
    ByteBuilder sixty = fixedPart(65535);
    std::vector<std::uint8_t> body(sixty.get().begin(), sixty.get().begin() + 60);
    OnlineMap3D map(1.0, 2.0f, 1.0f);
    TraceCapture trace;
    const long peakBefore = testsupport::peakResidentKb();
    EXPECT_FALSE(streamRead(map, body, DataTypeOnlineMap3D));
    EXPECT_LT(testsupport::peakResidentKb() - peakBefore, 10 * 1024);
    // The edge lies within the 60 bytes and could be read, yet the map must not take it over
    // before the fixed part is complete.
    EXPECT_EQ(map.getNumOfCellsPerRow(), 3u);
}

// A body as the writer makes it, with a filler record every 254 cells, holds
// about 28 cells per byte: a 14 MB body can still claim 3.2 GB of cells. The
// memory is bounded absolutely as well.
TEST(OnlineMap3DTest, BodyOfAHugeMapIsRefusedWithoutAllocating)
{
    const UINT32 n = 20000;
    ByteBuilder b = fixedPart(n);
    // With this many filler records the body is long enough for its 400 million cells, so a check
    // of the length alone would let it pass and the limit on memory has to refuse it.
    const UINT64 records = (UINT64(n) * n - 1) / 254 + 1;
    std::vector<std::uint8_t> body = b.get();
    body.reserve(body.size() + 9 * records + 1);
    ByteBuilder record;
    // A filler has a NaN height, which marks an unset cell, so it moves the position forward
    // without setting anything.
    record.put<UINT8>(254).put<float>(std::numeric_limits<float>::quiet_NaN()).fill(4, 0xFF);
    for (UINT64 i = 0; i < records; ++i) {
        body.insert(body.end(), record.get().begin(), record.get().end());
    }
    body.push_back(0xFF);
    EXPECT_GT(body.size(), 14000000u);
    OnlineMap3D map(1.0, 2.0f, 1.0f);
    TraceCapture trace;
    const long peakBefore = testsupport::peakResidentKb();
    EXPECT_FALSE(streamRead(map, body, DataTypeOnlineMap3D));
    // The body's own copies (stream and read buffer), not the 3.2 GB of
    // cells; a sanitizer's shadow of those copies (ThreadSanitizer keeps
    // several bytes of it per byte) stays far below that too.
    EXPECT_LT(testsupport::peakResidentKb() - peakBefore, 512 * 1024);
    EXPECT_EQ(map.getNumOfCellsPerRow(), 3u);
    EXPECT_TRUE(trace.contains("Error\tRefusing a OnlineMap3D body of data type 0x2234: a map of 400000000 cells "
                               "would take 3200000000 bytes, more than the 268435456 allowed"))
        << trace.text();
}

// A 3 x 3 map whose cell (x, y) has the height 10 x + y.
OnlineMap3D numberedMap()
{
    OnlineMap3D map(1.0, 2.0f, 1.0f);
    for (UINT32 y = 0; y < 3; ++y) {
        for (UINT32 x = 0; x < 3; ++x) {
            map.setCell(x, y, cellOfHeight(float(10 * x + y)));
        }
    }
    return map;
}

TEST(OnlineMap3DTest, ScrollMap)
{
    OnlineMap3D map = numberedMap();
    // Cells stay where they are in memory and only the offset moves: cell (x, y) is entry (3 y + x
    // + offset) % 9. Cell (2, 0) now falls on entry 3, which held the old (0, 1), so the column
    // coming into view has to be cleared.
    map.scrollMap(IntPoint(1, 0));
    EXPECT_EQ(map.getIndexOffset(), 1u);
    EXPECT_FLOAT_EQ(map.getCell(0, 1).getHeight(), 11.0f); // the old (1, 1)
    EXPECT_FLOAT_EQ(map.getCell(1, 2).getHeight(), 22.0f);
    for (UINT32 j = 0; j < 3; ++j) {
        EXPECT_FALSE(map.getCell(2, j).isSet()) << j;
    }

    OnlineMap3D down = numberedMap();
    down.scrollMap(IntPoint(0, -1));
    // One row down is an offset of -3, which wraps to 6 among nine entries. Cell (1, 1) is then
    // entry (4 + 6) % 9 = 1, the old (1, 0).
    EXPECT_EQ(down.getIndexOffset(), 6u);
    EXPECT_FLOAT_EQ(down.getCell(1, 1).getHeight(), 10.0f); // the old (1, 0)
    for (UINT32 j = 0; j < 3; ++j) {
        EXPECT_FALSE(down.getCell(j, 0).isSet()) << j;
    }

    OnlineMap3D back = numberedMap();
    back.scrollMap(IntPoint(-1, 1));
    // The offset becomes 3 - 1 = 2, so cell (1, 0) is entry 3. Both the left column and the top
    // row come into view and must be empty.
    EXPECT_FLOAT_EQ(back.getCell(1, 0).getHeight(), 1.0f); // the old (0, 1)
    EXPECT_FALSE(back.getCell(0, 1).isSet());
    EXPECT_FALSE(back.getCell(1, 2).isSet());

    // A step of three or more cells along either axis leaves nothing of the old map. The step of
    // -2000000000 is close to the 32-bit limit, where careless index arithmetic would overflow.
    for (const IntPoint far : {IntPoint(3, 0), IntPoint(-7, 0), IntPoint(0, 100), IntPoint(-2000000000, 5)}) {
        OnlineMap3D cleared = numberedMap();
        cleared.scrollMap(far);
        for (UINT32 i = 0; i < 9; ++i) {
            EXPECT_FALSE(cleared.getCell(i % 3, i / 3).isSet()) << far.x << "," << far.y << ": " << i;
        }
    }
}

TEST(OnlineMap3DTest, MovingOneClusterForwardScrollsByOneCell)
{
    OnlineMap3D map(0.5, 40.0f, 10.0f);
    map.setCell(30, 50, cellOfHeight(3.0f));
    // The arguments are three angles, yaw first, and then x, y and z. Moving 0.5 m would put the
    // vehicle at -14.5; scrolling by one 0.5 m cell brings it back to -15 and shifts the cell from
    // 30 to 29.
    map.updateVehiclePosition(Position3D(0.0, 0.0, 0.0, 0.5, 0.0, 0.0));
    EXPECT_EQ(map.getIndexOffset(), 1u);
    EXPECT_DOUBLE_EQ(map.getVehiclePos().getX(), -15.0);
    EXPECT_DOUBLE_EQ(map.getVehiclePos().getY(), 0.0);
    EXPECT_FLOAT_EQ(map.getCell(29, 50).getHeight(), 3.0f);

    // A quarter turn, then one cluster forward: the motion is along +y now.
    OnlineMap3D turned(0.5, 40.0f, 10.0f);
    turned.updateVehiclePosition(Position3D(M_PI / 2, 0.0, 0.0, 0.0, 0.0, 0.0));
    const Position3D afterTurn = turned.getVehiclePos();
    // The centre has to stay 15 m ahead, which is now along +y, so the vehicle belongs at (0,
    // -15). Scrolling works in whole cells, which leaves up to half a cell, 0.25 m, on each axis.
    EXPECT_NEAR(afterTurn.getX(), 0.0, 0.25);
    EXPECT_NEAR(afterTurn.getY(), -15.0, 0.25);
    turned.updateVehiclePosition(Position3D(0.0, 0.0, 0.0, 0.5, 0.0, 7.0));
    EXPECT_NEAR(turned.getVehiclePos().getY(), afterTurn.getY(), 1e-9);
    EXPECT_DOUBLE_EQ(turned.getVehiclePos().getZ(), 0.0); // the z of a motion is ignored
}

TEST(OnlineMap3DTest, PoseUpdatesIgnoreNaN)
{
    OnlineMap3D map(0.5, 40.0f, 10.0f);
    // Both matrices are built first so that the checks below can tell whether an update discards
    // them.
    map.createTransformationMatrix();
    map.create2DTransformationMatrix();
    map.updateVehicleHeight(NAN);
    map.updateVehiclePitchAngle(NAN);
    map.updateVehicleRollAngle(NAN);
    // A NaN must neither reach the pose nor discard the matrix, which still fits the unchanged
    // pose.
    EXPECT_TRUE(map.hasValidTransformationMatrix());
    map.updateVehicleHeight(1.5);
    map.updateVehiclePitchAngle(0.1);
    map.updateVehicleRollAngle(0.2);
    EXPECT_FALSE(map.hasValidTransformationMatrix());
    // Height, pitch and roll do not enter the 2D matrix, so it stays usable while the 3D one has
    // to be built again.
    EXPECT_TRUE(map.hasValid2DTransformationMatrix());
    EXPECT_DOUBLE_EQ(map.getVehiclePos().getZ(), 1.5);
    EXPECT_DOUBLE_EQ(map.getVehiclePos().getPitchAngle(), 0.1);
    EXPECT_DOUBLE_EQ(map.getVehiclePos().getRollAngle(), 0.2);
}

TEST(OnlineMap3DTest, LookupsFromVehicleCoordinates)
{
    OnlineMap3D map(0.5, 40.0f, 10.0f);
    map.setCell(50, 50, cellOfHeight(2.0f));
    // 15 m ahead of the vehicle is the map centre.
    bool inside = false;
    EXPECT_FLOAT_EQ(map.getCellValueFromVehicleCoordinates(Point3D(15.0, 0.0, 0.0), &inside).getHeight(), 2.0f);
    EXPECT_TRUE(inside);
    // Outside the map the reference is to an unset white cell, so callers may read it but need the
    // flag to tell it from an empty cell inside.
    const Cell& outside = map.getCellValueFromVehicleCoordinates(Point3D(100.0, 0.0, 0.0), &inside);
    EXPECT_FALSE(inside);
    EXPECT_FALSE(outside.isSet());
    EXPECT_TRUE(outside.getColor().isWhite());

    ASSERT_NE(map.getCellPtrFromVehicleCoordinates(Point3D(15.0, 0.0, 0.0)), nullptr);
    // 20 m behind the vehicle is x = -35, beyond the rear edge at -25.
    EXPECT_EQ(map.getCellPtrFromVehicleCoordinates(Point3D(-20.0, 0.0, 0.0)), nullptr);
    Point3D p(15.0, 1.0, 0.5);
    ASSERT_NE(map.getCellPtrFromVehicleCoordinatesAndTransformPoint(&p), nullptr);
    // The point is changed in place to map coordinates: 15 m ahead of a vehicle at x = -15 is x =
    // 0.
    EXPECT_NEAR(p.getX(), 0.0, 1e-5);
    EXPECT_NEAR(p.getY(), 1.0, 1e-5);
    EXPECT_NEAR(p.getZ(), 0.5, 1e-5);

    const Point3D centre = map.getCellPosInVehicleCoordinates(50, 50);
    // The position is taken half a cell further on both axes, 15 + 0.25 and 0 + 0.25, and its z is
    // the cell's height. An unset cell therefore has a NaN z.
    EXPECT_DOUBLE_EQ(centre.getX(), 15.25);
    EXPECT_DOUBLE_EQ(centre.getY(), 0.25);
    EXPECT_DOUBLE_EQ(centre.getZ(), 2.0);
    EXPECT_TRUE(std::isnan(map.getCellPosInVehicleCoordinates(IntPoint(-1, 0)).getX()));
    EXPECT_TRUE(std::isnan(map.getCellPosInVehicleCoordinates(10, 10).getZ())); // unset cell

    Polygon3D polygon;
    polygon.push_back(Point3D(1.0, 0.0, 0.0));
    map.updateVehicleHeight(3.0);
    map.transformFromVehicleToTerrainMap(&polygon);
    // 1 m ahead of x = -15 is -14, and the vehicle's height of 3 m is added to z.
    EXPECT_NEAR(polygon[0].getX(), -14.0, 1e-5);
    EXPECT_NEAR(polygon[0].getZ(), 3.0, 1e-5);
    map.transformFromVehicleToTerrainMap2D(&polygon);
    // The corner was already in map coordinates, so the second call shifts it by -15 again, from
    // -14 to -29. The 2D transformation leaves z alone.
    EXPECT_NEAR(polygon[0].getX(), -29.0, 1e-5);
    EXPECT_NEAR(polygon[0].getZ(), 3.0, 1e-5);
}

TEST(OnlineMap3DTest, ConverterBuildTimesItsReadsAndWrites)
{
    const OnlineMap3D map(0.5, 4.0f, 1.0f);
    TraceCapture trace;
    const auto body = streamBody(map);
    OnlineMap3D back;
    ASSERT_TRUE(streamRead(back, body, DataTypeOnlineMap3D));
#ifdef RANGORAM_CONVERTER_BUILD
    // 100 unset cells need no filler record, so the body is just 98 bytes and is reported as 0 KB.
    // The durations vary, so the expected text stops before them.
    EXPECT_TRUE(trace.contains("Note\tduration for writing 0 KB: "));
    EXPECT_TRUE(trace.contains("Note\tduration for reading: "));
#else
    // Without the macro, reading and writing must not trace anything.
    EXPECT_EQ(trace.text(), "");
#endif
}

} // namespace

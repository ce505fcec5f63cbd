/*
 * Checks the occupancy grid map, above all its reading of the obsolete online-map body. A helper
 * builds such bodies byte by byte from value and length pairs. The reader expands the pairs, turns
 * the cells by the ring offset and takes the geometry from the header; afterwards the map is
 * written in the current form. A wrong version throws, while a body whose sizes disagree makes the
 * read return false, and in both cases the map keeps its former cells.
 */
#include "research/gridmap/OccupancyGridMap.hpp"

#include "support/MessageBytes.hpp"
#include "support/PeakMemory.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using namespace vard::research::gridmap;
using testsupport::ByteBuilder;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::TraceCapture;

namespace {

// One run of the obsolete body, value before length. The length is a single byte, so a run covers
// at most 255 cells.
struct Pair
{
    UINT8 value;
    UINT8 length;
};

// An obsolete online-map body of a map with n cells per row.
std::vector<std::uint8_t> onlineMapBody(UINT16 n, UINT32 ringOffset, const std::vector<Pair>& pairs,
                                        UINT32 version = 1)
{
    ByteBuilder b;
    b.put<UINT32>(version).put<UINT16>(n).put<INT16>(50); // 0.5 m cells
    b.put<UINT16>(0xBEEF).put<UINT16>(1).put<UINT16>(0).put<UINT32>(ringOffset);
    // The lengths are in centimetres and the angle in hundredths of a radian: 10, -5 and 157 are
    // read as 0.1 m, -0.05 m and 1.57.
    b.put<UINT16>(0).put<UINT16>(1).put<INT16>(10).put<INT16>(-5).put<INT16>(157);
    // The run count starts at byte 28, behind 28 bytes of fixed fields; a test below overwrites it
    // there.
    b.put<UINT32>(static_cast<UINT32>(pairs.size()));
    for (const Pair& p : pairs) {
        b.put<UINT8>(p.value).put<UINT8>(p.length);
    }
    return b.get();
}

const std::vector<Pair> kPairs = {{10, 1}, {20, 3}}; // expands to 10 20 20 20

TEST(OccupancyGridMapTest, Construction)
{
    const OccupancyGridMap sized(40.0f, 10.0f, 0.25f);
    EXPECT_EQ(sized.getNumCellsInRow(), 200);
    EXPECT_EQ(sized.getDefaultValue(), 50);
    EXPECT_EQ(sized.getMapData(), std::vector<UINT8>(40000, 50));
    // Index 200 is one past the last cell of a row, so this is the default value and not a stored
    // cell.
    EXPECT_EQ(sized.getValueAt(200, 100), 50);
    EXPECT_EQ(sized.getDataType(), DataTypeOccupancyGrid);
    EXPECT_EQ(sized.getLuminanceLookupTable()->getLuminance(100), 1);

    // Without arguments the default value is 0, not the 50 of the constructor with sizes.
    const OccupancyGridMap plain;
    EXPECT_EQ(plain.getDefaultValue(), 0);
    EXPECT_EQ(plain.getNumCellsInRow(), 200);
}

TEST(OccupancyGridMapTest, ObsoleteFormAndRingOffset)
{
    struct Case
    {
        UINT32 ringOffset;
        std::vector<UINT8> cells;
    };
    // Cell i holds expanded entry (i + offset) % 4. For offset 3 the first cell takes entry 3, a
    // 20, and the second wraps to entry 0, the 10. An offset of 4, equal to the cell count, is
    // still accepted and changes nothing.
    const Case cases[] = {
        {0, {10, 20, 20, 20}},
        {1, {20, 20, 20, 10}}, // the first cell holds expanded entry 1
        {3, {20, 10, 20, 20}},
        {4, {10, 20, 20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ringOffset);
        OccupancyGridMap map(40.0f, 10.0f, 0.25f);
        // The map starts with a time, a scan number and valid run data, to show what a read does
        // to them: the time stays, the scan number becomes 0 and the run data turns stale.
        const ptime kept = testsupport::at(2019, 3, 4, 5, 6, 7);
        map.setTimestamp(kept);
        map.setScanNumber(99);
        map.compress();
        ASSERT_TRUE(streamRead(map, onlineMapBody(2, c.ringOffset, kPairs), DataTypeOnlineMap));
        EXPECT_EQ(map.getMapData(), c.cells);
        EXPECT_EQ(map.getRingOffset(), c.ringOffset);
        EXPECT_EQ(map.getNumCellsInRow(), 2);
        EXPECT_EQ(map.getNumCellsTotal(), 4u);
        EXPECT_EQ(map.getRowAccessIndex(), (std::vector<UINT32>{0, 2}));
        EXPECT_FLOAT_EQ(map.getCellSize(), 0.5f);
        EXPECT_FLOAT_EQ(map.getViewFront(), 1.0f);
        EXPECT_FLOAT_EQ(map.getViewBack(), 0.0f);
        EXPECT_EQ(map.getVehOriginX(), 0);
        EXPECT_EQ(map.getVehOriginY(), 1);
        EXPECT_FLOAT_EQ(map.getPositionInsideCell().getX(), 0.1f);
        EXPECT_FLOAT_EQ(map.getPositionInsideCell().getY(), -0.05f);
        EXPECT_FLOAT_EQ(map.getVehPsi(), 1.57f);
        EXPECT_EQ(map.getScanNumber(), 0u);
        EXPECT_EQ(map.getDefaultValue(), 50);
        EXPECT_EQ(map.getTimestamp(), kept);
        EXPECT_FALSE(map.isCompressedValid());
    }
}

TEST(OccupancyGridMapTest, ObsoleteFormIsWrittenBackInTheCurrentForm)
{
    OccupancyGridMap map;
    ASSERT_TRUE(streamRead(map, onlineMapBody(2, 1, kPairs), DataTypeOnlineMap));
    const auto body = streamBody(map);
    // The turned cells 20 20 20 10 form two runs of three bytes behind 47 fixed bytes.
    EXPECT_EQ(body.size(), 47u + 3u * 2u);
    OccupancyGridMap back;
    ASSERT_TRUE(streamRead(back, body, DataTypeOccupancyGrid));
    EXPECT_EQ(back.getMapData(), map.getMapData());
    // This map began with the default value 0, so the 50 is a result of the read.
    EXPECT_EQ(back.getDefaultValue(), 50);
}

TEST(OccupancyGridMapTest, ObsoleteVersionOtherThanOneThrows)
{
    OccupancyGridMap map(40.0f, 10.0f, 0.25f);
    try {
        streamRead(map, onlineMapBody(2, 0, kPairs, 2), DataTypeOnlineMap);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid version field (!= 0x01) of OnlineMap.");
    }
    // The exception leaves the map's old size and cells untouched.
    EXPECT_EQ(map.getNumCellsInRow(), 200);
    EXPECT_EQ(map.getMapData(), std::vector<UINT8>(40000, 50));
}

TEST(OccupancyGridMapTest, ObsoleteBodiesThatDoNotFitAreRefused)
{
    std::vector<Pair> fullRuns(4, Pair{1, 255});
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> body;
    };
    std::vector<std::uint8_t> bigCount = onlineMapBody(2, 0, kPairs);
    // The count is big-endian, so changing its first byte turns 2 into 0x7F000002 while the body
    // still holds only two pairs.
    bigCount[28] = 0x7F; // run count 0x7F000002
    // A 2 x 2 map needs exactly four cells: the first two bodies expand to 5 and 3. Offset 5 is
    // the first one beyond the four cells. The last body claims 65535 * 65535 cells, but its four
    // runs give only 1020.
    const Case cases[] = {
        {"runs expand to more cells", onlineMapBody(2, 0, {{1, 2}, {2, 3}})},
        {"runs expand to fewer cells", onlineMapBody(2, 0, {{1, 3}})},
        {"ring offset beyond the cells", onlineMapBody(2, 5, kPairs)},
        {"run count beyond the body", bigCount},
        {"edge 65535 in 40 bytes", onlineMapBody(65535, 0, fullRuns)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OccupancyGridMap map(1.0f, 0.0f, 0.5f);
        TraceCapture trace;
        const long peakBefore = testsupport::peakResidentKb();
        EXPECT_FALSE(streamRead(map, c.body, DataTypeOnlineMap));
        // An edge of 65535 would need over 4 GB of one-byte cells, so a growth below 10 MB shows
        // that the sizes were checked before memory was taken.
        EXPECT_LT(testsupport::peakResidentKb() - peakBefore, 10 * 1024);
        EXPECT_TRUE(trace.contains("Error\tRefusing a DataTypeOccupancyGrid body of data type 0x2230"));
        EXPECT_EQ(map.getMapData(), std::vector<UINT8>(4, 50));
        EXPECT_EQ(map.getNumCellsInRow(), 2);
    }
}

} // namespace

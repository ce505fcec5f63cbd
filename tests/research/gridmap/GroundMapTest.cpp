/*
 * Checks the ground map and the free-space map: how counts gather in cells, and how both maps
 * travel as message bodies. Scan points and direct increments add to a cell up to the limit of a
 * byte. The cells are then written as runs behind a header that starts with the map's own fields,
 * and a second map reads them back. Further tests cover the row order of the exported image and a
 * truncated body that must leave the map as it was.
 */
#include "research/gridmap/FreeSpaceMap.hpp"
#include "research/gridmap/GroundMap.hpp"

#include "support/FakeScan.hpp"
#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using namespace vard::research::gridmap;
using testsupport::FakeScanPoint;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;

namespace {

TEST(GroundMapTest, IncreaseCellValueSaturates)
{
    struct Case
    {
        UINT8 cell;
        UINT8 increment;
        UINT8 result;
    };
    // 250 + 10 = 260 has to stay at 255, as a wrapping byte would give 4. 244 and 245 sit on
    // either side of the limit with 254 and exactly 255.
    const Case cases[] = {{250, 10, 255}, {244, 10, 254}, {245, 10, 255}, {0, 0, 0}, {255, 0, 255}, {0, 255, 255}};
    for (const Case& c : cases) {
        GroundMap map(40.0f, 10.0f, 0.25f, 1);
        map.setValueAt(3, 4, c.cell);
        map.increaseCellValue(3, 4, c.increment);
        EXPECT_EQ(map.getValueAt(3, 4), c.result) << int(c.cell) << " + " << int(c.increment);
    }
}

TEST(GroundMapTest, InsertScanPoint)
{
    // The last argument is the ground map byte, not the default cell value, which stays 0.
    GroundMap map(40.0f, 10.0f, 0.25f, 1);
    EXPECT_EQ(map.getDefaultValue(), 0);
    EXPECT_EQ(map.getGroundMapByte(), 1);
    // Two points at different heights fall into the same cell, 1 / 0.25 = 4 cells ahead of 40, and
    // add 3 + 3 = 6. The 39999 zeros below show that no other cell changed.
    map.insertScanPoint(FakeScanPoint(1.0f, 0.0f, 0.0f), 3);
    map.insertScanPoint(FakeScanPoint(1.0f, 0.0f, 5.0f), 3);
    map.insertScanPoint(FakeScanPoint(100.0f, 0.0f, 0.0f), 3); // outside: ignored
    map.insertScanPoint(FakeScanPoint(), 3);                   // no coordinates: ignored
    EXPECT_EQ(map.getValueAt(44, 100), 6);
    EXPECT_EQ(std::count(map.getMapData().begin(), map.getMapData().end(), 0), 39999);
}

TEST(GroundMapTest, GoldenBodiesAndReadBack)
{
    GroundMap ground(1.0f, 0.0f, 0.5f, 0xAB);
    EXPECT_EQ(ground.getDataType(), DataTypeGroundMap);
    EXPECT_EQ(ground.getSerializedSize(), 51u);
    const auto groundBody = streamBody(ground);
    // The ground map byte leads the body. The final seven bytes are a run count of 1 and a single
    // run: length 4, value 0, for the 2 x 2 equal cells.
    EXPECT_EQ(toHex(groundBody), "AB 00 00 00 00 00 3F 00 00 00 00 02 00 00 00 00 00 00 00 00 "
                                 "FF FF FF FF FF FF FF FF 00 00 00 01 00 00 00 00 00 00 00 00 3F 80 00 00 "
                                 "00 00 00 01 00 04 00");
    GroundMap groundBack;
    ASSERT_TRUE(streamRead(groundBack, groundBody, DataTypeGroundMap));
    EXPECT_EQ(groundBack.getGroundMapByte(), 0xAB);
    EXPECT_EQ(groundBack.getNumCellsInRow(), 2);

    FreeSpaceMap free(1.0f, 0.0f, 0.5f, 'x');
    free.setMaxDist(12.5f);
    free.setValueAt(0, 1, 3);
    EXPECT_EQ(free.getDataType(), DataTypeFreeSpaceMap);
    // The cells are 0 0 3 0 and form three runs of three bytes.
    EXPECT_EQ(free.getSerializedSize(), 52u + 3u * 3u);
    const auto freeBody = streamBody(free);
    // The float 12.5 is 41 48 00 00 in big-endian order and comes before the ground map byte, here
    // 78 for 'x'.
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(freeBody.begin(), freeBody.begin() + 6)), "41 48 00 00 78 00");
    FreeSpaceMap freeBack;
    EXPECT_FLOAT_EQ(freeBack.getMaxDist(), 0.0f);
    ASSERT_TRUE(streamRead(freeBack, freeBody, DataTypeFreeSpaceMap));
    EXPECT_FLOAT_EQ(freeBack.getMaxDist(), 12.5f);
    EXPECT_EQ(freeBack.getGroundMapByte(), 'x');
    EXPECT_EQ(freeBack.getMapData(), free.getMapData());
    EXPECT_EQ(streamBody(freeBack), freeBody);
}

TEST(GroundMapTest, ImageIsTheCellsUpsideDown)
{
    GroundMap map(1.0f, 0.0f, 0.5f, 0);
    map.setValueAt(0, 0, 1);
    map.setValueAt(1, 0, 2);
    map.setValueAt(0, 1, 3);
    map.setValueAt(1, 1, 250);
    char image[4];
    // Row y = 1 comes out first, as 3 and 250 (FA), followed by row y = 0; the order within a row
    // is unchanged.
    map.copyToImageDataField(image, 4);
    EXPECT_EQ(toHex(std::string(image, 4)), "03 FA 01 02");
}

TEST(GroundMapTest, RefusedBodyKeepsTheGroundMapByte)
{
    GroundMap map(1.0f, 0.0f, 0.5f, 5);
    auto body = streamBody(GroundMap(1.0f, 0.0f, 0.5f, 9));
    // The ground map byte comes first and is still readable in the shortened body, so the 9 must
    // not be taken over before the rest has been read.
    body.resize(body.size() - 1);
    EXPECT_FALSE(streamRead(map, body, DataTypeGroundMap));
    EXPECT_EQ(map.getGroundMapByte(), 5);
}

} // namespace

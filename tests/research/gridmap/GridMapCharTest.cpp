/*
 * Checks square grid maps of one byte per cell: their geometry, copies, export to plain buffers
 * and run-length coded bodies. A map holds its cells and, beside them, run data with a validity
 * flag; changing a cell makes the runs stale, and compress, copying or reading a body makes them
 * valid again. Bodies are written, compared byte by byte and read back. Hand-built bodies with
 * contradictory or oversized claims must be refused, leaving the target map unchanged and memory
 * use low.
 */
#include "research/gridmap/GridMapChar.hpp"
#include "research/gridmap/GroundMap.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/PeakMemory.hpp"
#include "support/TimeFixtures.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

using namespace vard::research;
using namespace vard::research::gridmap;
using testsupport::ByteBuilder;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// A 2 x 2 occupancy map: rows [0, 20] and [50, 101].
OccupancyGridMap smallMap()
{
    // The arguments are front view, back view and cell size, so a row has (1 + 0) / 0.5 = 2 cells.
    // setValueAt takes the column first, then the row.
    OccupancyGridMap map(1.0f, 0.0f, 0.5f);
    map.setValueAt(0, 0, 0);
    map.setValueAt(1, 0, 20);
    map.setValueAt(0, 1, 50);
    map.setValueAt(1, 1, 101);
    return map;
}

// The geometry part of a body claiming n cells per row.
ByteBuilder gridPart(UINT16 n)
{
    ByteBuilder b;
    // Scan number, default value, cell size, cells per row, and two floats for the position inside
    // the cell. put writes big-endian; the run lengths that follow this part need putLE.
    b.put<UINT32>(0).put<UINT8>(0).put<float>(0.25f).put<UINT16>(n).put<float>(0.0f).put<float>(0.0f);
    // The same eight FF bytes that a map without a set timestamp writes.
    b.put<UINT32>(0xFFFFFFFF).put<UINT32>(0xFFFFFFFF);
    // Vehicle origin x and y, heading, then the back view before the front view. The part ends
    // after 43 bytes.
    b.put<UINT16>(0).put<UINT16>(0).put<float>(0.0f).put<float>(10.0f).put<float>(40.0f);
    return b;
}

// A minimal concrete map that inherits the base constructors, so a test can hand in a null lookup
// table directly.
class AnyMap : public GridMapChar
{
public:
    using GridMapChar::GridMapChar;
    DataType getDataType() const override { return DataTypeGroundMap; }
};

TEST(GridMapCharTest, NeedsALookupTable)
{
    TraceCapture trace;
    EXPECT_THROW(AnyMap(nullptr), std::invalid_argument);
    EXPECT_THROW(AnyMap(40.0f, 10.0f, 0.25f, 0, nullptr), std::invalid_argument);
    const AnyMap map(std::make_shared<DefaultLookupTable>());
    // The default views of 40 and 10 at a cell size of 0.25 give 50 / 0.25 = 200 cells.
    EXPECT_EQ(map.getNumCellsInRow(), 200);
}

TEST(GridMapCharTest, CopiesShareTheTableAndCompressAtOnce)
{
    OccupancyGridMap map = smallMap();
    ASSERT_FALSE(map.isCompressedValid());
    const OccupancyGridMap copy(map);
    // Copying compresses the copy and leaves the source with its stale run data.
    EXPECT_FALSE(map.isCompressedValid());
    EXPECT_TRUE(copy.isCompressedValid());
    // The four cells all differ, so each needs its own run.
    EXPECT_EQ(copy.getCompressedSize(), 4u);
    EXPECT_EQ(copy.getLuminanceLookupTable(), map.getLuminanceLookupTable());
    EXPECT_EQ(copy.getMapData(), map.getMapData());

    OccupancyGridMap assigned;
    assigned = map;
    EXPECT_TRUE(assigned.isCompressedValid());
    EXPECT_EQ(assigned.getNumCellsInRow(), 2);
    EXPECT_EQ(assigned.getLuminanceLookupTable(), map.getLuminanceLookupTable());
}

TEST(GridMapCharTest, CopiesToBuffers)
{
    const OccupancyGridMap map = smallMap();
    char cells[4];
    map.copyToCharArray(cells, 4);
    EXPECT_EQ(toHex(std::string(cells, 4)), "00 14 32 65");

    char image[4];
    map.copyToImageDataField(image, 4);
    // Top row first: map row 1 (50 -> 128, 101 -> 0), then row 0 (0 -> 255, 20 -> 205).
    EXPECT_EQ(toHex(std::string(image, 4)), "80 00 FF CD");

    char upperLeft[4];
    map.copyToCharArrayUpperLeftCoordinateSystem(upperLeft, 4);
    // Swaps the rows as the image form does but keeps the raw cell values, without the lookup
    // table.
    EXPECT_EQ(toHex(std::string(upperLeft, 4)), "32 65 00 14");

    char tooSmall[3];
    // The size passed in must fit the map: three bytes are too few for four cells, and the two
    // calls below refuse eight as too many.
    EXPECT_THROW(map.copyToCharArray(tooSmall, 3), std::invalid_argument);
    char big[8];
    EXPECT_THROW(map.copyToImageDataField(big, 8), std::invalid_argument);
    EXPECT_THROW(map.copyToCharArrayUpperLeftCoordinateSystem(big, 8), std::invalid_argument);

    OccupancyGridMap writable = smallMap();
    writable.compress();
    writable.getPointerToCharArray()[0] = 7;
    // Handing out a writable pointer drops the run data, because the map cannot notice what is
    // written through it.
    EXPECT_FALSE(writable.isCompressedValid());
    EXPECT_EQ(writable.getValueAt(0, 0), 7);
}

TEST(GridMapCharTest, GoldenBody)
{
    OccupancyGridMap map(1.0f, 0.0f, 0.5f);
    map.setScanNumber(7);
    map.setValueAt(1, 1, 100);
    EXPECT_EQ(map.getSerializedSize(), 53u);
    // The body ends with the run count, then all values, then all lengths. The lengths are
    // little-endian, unlike the fields before them: three cells of 50 (0x32) and one of 100
    // (0x64).
    EXPECT_EQ(toHex(streamBody(map)), "00 00 00 07 32 3F 00 00 00 00 02 00 00 00 00 00 00 00 00 "
                                      "FF FF FF FF FF FF FF FF 00 00 00 01 00 00 00 00 00 00 00 00 3F 80 00 00 "
                                      "00 00 00 02 32 64 03 00 01 00");
    // A map of one value is 50 bytes of body.
    EXPECT_EQ(OccupancyGridMap(40.0f, 10.0f, 0.25f).getSerializedSize(), 50u);
}

TEST(GridMapCharTest, MapWithoutCellsTravelsWithoutRuns)
{
    // 0.1 / 0.25 is less than one cell, so the map has no cells, and its body stops after a run
    // count of 0.
    const OccupancyGridMap empty(0.1f, 0.0f, 0.25f);
    ASSERT_EQ(empty.getNumCellsTotal(), 0u);
    EXPECT_EQ(empty.getSerializedSize(), 47u);
    const auto body = streamBody(empty);
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.end() - 4, body.end())), "00 00 00 00");
    OccupancyGridMap back;
    ASSERT_TRUE(streamRead(back, body, DataTypeOccupancyGrid));
    EXPECT_EQ(back.getNumCellsTotal(), 0u);
    // Without any cells a lookup falls back to the default value.
    EXPECT_EQ(back.getValueAt(0, 0), 50);
}

TEST(GridMapCharTest, AlternatingCellsGiveOneRunPerCell)
{
    OccupancyGridMap map(5.0f, 10.0f, 0.25f); // 60 x 60
    for (std::size_t i = 0; i < map.getMapData().size(); ++i) {
        map.get()[i] = static_cast<UINT8>(i % 2);
    }
    // The worst case for the coding: one value byte and two length bytes for each of the 3600
    // cells, more than the plain cells would take.
    EXPECT_EQ(map.getSerializedSize(), 47u + 3u * 3600u);
    OccupancyGridMap back;
    ASSERT_TRUE(streamRead(back, streamBody(map), DataTypeOccupancyGrid));
    EXPECT_EQ(std::as_const(back).getMapData(), std::as_const(map).getMapData());
}

TEST(GridMapCharTest, WriteAndReadBack)
{
    OccupancyGridMap map(20.0f, 5.0f, 0.5f);
    map.setScanNumber(4711);
    map.setTimestamp(testsupport::at(2021, 6, 1, 12, 30, 15, 250000));
    map.setVehPsi(0.5f);
    map.setPositionInsideCell(Point2D(0.1f, -0.2f));
    map.setVehOriginX(12);
    // The diagonal holds 0 to 49, never the default 50, so each of its cells breaks a run: 50
    // single cells and 49 gaps of 50 cells make 99 runs.
    for (int x = 0; x < 50; ++x) {
        map.setValueAt(x, x, static_cast<UINT8>(x));
    }
    const auto body = streamBody(map);

    TraceCapture trace;
    OccupancyGridMap back;
    std::size_t consumed = 0;
    ASSERT_TRUE(streamRead(back, body, DataTypeOccupancyGrid, &consumed));
    EXPECT_EQ(consumed, body.size());
    EXPECT_EQ(trace.text(), "");
    // Reads through const access, since the run data of back is still to be checked for validity
    // below.
    EXPECT_EQ(std::as_const(back).getMapData(), std::as_const(map).getMapData());
    EXPECT_EQ(back.getNumCellsInRow(), 50);
    EXPECT_EQ(back.getNumCellsTotal(), 2500u);
    EXPECT_EQ(back.getRowAccessIndex().size(), 50u);
    EXPECT_EQ(back.getScanNumber(), 4711u);
    EXPECT_EQ(back.getTimestamp(), map.getTimestamp());
    EXPECT_FLOAT_EQ(back.getVehPsi(), 0.5f);
    EXPECT_EQ(back.getPositionInsideCell(), map.getPositionInsideCell());
    EXPECT_EQ(back.getVehOriginX(), 12);
    // The y origin was not set, so it is the middle of the 50 rows.
    EXPECT_EQ(back.getVehOriginY(), 25);
    EXPECT_FLOAT_EQ(back.getViewFront(), 20.0f);
    EXPECT_FLOAT_EQ(back.getViewBack(), 5.0f);
    EXPECT_FLOAT_EQ(back.getCellSize(), 0.5f);
    EXPECT_EQ(back.getDefaultValue(), 50);
    EXPECT_TRUE(back.isCompressedValid());
    ASSERT_EQ(back.getCompressedSize(), map.getCompressedSize());
    for (UINT32 k = 0; k < map.getCompressedSize(); ++k) {
        EXPECT_EQ(back.getRunValues()[k], map.getRunValues()[k]);
        EXPECT_EQ(back.getRunLengths()[k], map.getRunLengths()[k]);
    }
    // Writing the map again must reproduce the body byte for byte.
    EXPECT_EQ(streamBody(back), body);
}

// One malformed body and the text that names it in a failure message.
struct DamagedBody
{
    const char* what;
    std::vector<std::uint8_t> body;
};

std::vector<DamagedBody> damagedBodies()
{
    std::vector<DamagedBody> cases;
    // 60 bytes claiming an edge of 65535: four full runs cover 262140 cells.
    ByteBuilder huge = gridPart(65535);
    huge.put<UINT32>(4).fill(4, 1);
    for (int i = 0; i < 4; ++i) {
        huge.putLE<UINT16>(65535);
    }
    // Pads the body to 60 bytes: 43 + 4 + 4 + 8 + 1.
    huge.fill(1, 0);
    cases.push_back({"edge 65535 in 60 bytes", huge.get()});
    ByteBuilder count = gridPart(65535);
    // The 13 bytes after the count have room for four runs of three bytes, far fewer than claimed.
    count.put<UINT32>(0xFFFFFFFF).fill(13, 0);
    cases.push_back({"run count beyond the body", count.get()});
    ByteBuilder tooManyRuns = gridPart(2);
    tooManyRuns.put<UINT32>(5).fill(5, 1);
    for (int i = 0; i < 5; ++i) {
        // Runs of length 0 cover nothing, so five of them can be claimed for four cells.
        tooManyRuns.putLE<UINT16>(0);
    }
    cases.push_back({"more runs than cells", tooManyRuns.get()});
    ByteBuilder shortRuns = gridPart(2);
    // 1 + 2 covers three of the four cells.
    shortRuns.put<UINT32>(2).fill(2, 1).putLE<UINT16>(1).putLE<UINT16>(2);
    cases.push_back({"runs cover too few cells", shortRuns.get()});
    ByteBuilder longRuns = gridPart(2);
    // 3 + 2 reaches a fifth cell in a map of four.
    longRuns.put<UINT32>(2).fill(2, 1).putLE<UINT16>(3).putLE<UINT16>(2);
    cases.push_back({"runs reach past the last cell", longRuns.get()});
    ByteBuilder cut = gridPart(2);
    // Two values but a single length, so two bytes are missing at the end.
    cut.put<UINT32>(2).fill(2, 1).putLE<UINT16>(3);
    cases.push_back({"body ends in the run lengths", cut.get()});
    const std::vector<std::uint8_t> geometry = gridPart(2).get();
    // 20 of the 43 geometry bytes.
    cases.push_back({"body ends in the geometry", std::vector<std::uint8_t>(geometry.begin(), geometry.begin() + 20)});
    return cases;
}

TEST(GridMapCharTest, DamagedBodiesAreRefusedWithoutAllocating)
{
    for (const DamagedBody& c : damagedBodies()) {
        SCOPED_TRACE(c.what);
        // A known map as the target shows whether a refused body has altered the size or the
        // cells.
        OccupancyGridMap map = smallMap();
        const auto before = map.getMapData();
        TraceCapture trace;
        // The peak is a high-water mark in kB, so even memory already released again would count.
        // A rise of 10 MB is the limit.
        const long peakBefore = testsupport::peakResidentKb();
        EXPECT_FALSE(streamRead(map, c.body, DataTypeOccupancyGrid));
        EXPECT_LT(testsupport::peakResidentKb() - peakBefore, 10 * 1024);
        EXPECT_TRUE(trace.contains("Error\tRefusing a DataTypeOccupancyGrid body of data type 0x2231: "));
        EXPECT_EQ(map.getNumCellsInRow(), 2);
        EXPECT_EQ(map.getMapData(), before);
    }
}

// A uniform map of n x n cells of value 7 in as few runs as the coding allows.
std::vector<std::uint8_t> uniformBody(UINT16 n)
{
    // Widened before multiplying, because 65535 * 65535 overflows int.
    UINT64 left = UINT64(n) * n;
    std::vector<UINT16> lengths;
    while (left > 0) {
        // A length field has 16 bits, so longer stretches are split: 8192 * 8192 cells take 1024
        // full runs and one of 1024 cells.
        lengths.push_back(static_cast<UINT16>(std::min<UINT64>(left, 65535)));
        left -= lengths.back();
    }
    ByteBuilder b = gridPart(n);
    b.put<UINT32>(static_cast<UINT32>(lengths.size())).fill(lengths.size(), 7);
    for (const UINT16 length : lengths) {
        b.putLE<UINT16>(length);
    }
    return b.get();
}

// Runs of up to 65535 cells in three bytes each: a small body can claim a
// huge map. The memory a map takes is bounded by its body (and absolutely);
// uniform maps of a sane size still read.
TEST(GridMapCharTest, DecodedSizeIsBoundedByTheBody)
{
    struct Case
    {
        UINT16 n;
        bool accepted;
    };
    // 8192 squared is 67108864 cells and is still accepted; one more cell per edge makes 67125249
    // and is refused.
    const Case cases[] = {{200, true}, {8192, true}, {8193, false}, {65535, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const auto body = uniformBody(c.n);
        if (c.n == 65535) {
            // 65535 runs of three bytes after 47 bytes of geometry and count.
            EXPECT_EQ(body.size(), 196652u) << "a 4.29 GB map";
        }
        OccupancyGridMap map = smallMap();
        TraceCapture trace;
        const long peakBefore = testsupport::peakResidentKb();
        EXPECT_EQ(streamRead(map, body, DataTypeOccupancyGrid), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(map.getNumCellsInRow(), c.n);
            EXPECT_EQ(map.getMapData().size(), std::size_t(c.n) * c.n);
            EXPECT_EQ(map.getMapData().back(), 7);
            EXPECT_EQ(trace.text(), "");
        } else {
            EXPECT_LT(testsupport::peakResidentKb() - peakBefore, 10 * 1024);
            EXPECT_EQ(map.getNumCellsInRow(), 2);
            EXPECT_TRUE(trace.contains("Error\tRefusing a DataTypeOccupancyGrid body of data type 0x2231: a map of " +
                                       std::to_string(UINT64(c.n) * c.n) + " cells would take"))
                << trace.text();
        }
    }
}

TEST(GridMapCharTest, ShortStreamFails)
{
    OccupancyGridMap map = smallMap();
    auto body = streamBody(map);
    // Drops the last byte while the header below still announces the full size.
    std::istringstream is(std::string(body.begin(), body.end() - 1));
    TraceCapture trace;
    map.read(is, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, DataTypeOccupancyGrid));
    EXPECT_TRUE(is.fail());
    EXPECT_TRUE(trace.contains("does not hold the " + std::to_string(body.size()) + " bytes of the body"));
}

TEST(GridMapCharTest, DecompressNeedsValidRunData)
{
    OccupancyGridMap map = smallMap();
    // The cells were set one by one and never compressed, so there are no valid runs to expand.
    EXPECT_THROW(map.decompress(), std::logic_error);
    map.compress();
    map.setValueAt(0, 0, 77);
    // Setting the flag by hand makes the map accept runs that predate the 77. decompress rebuilds
    // the cells from them, which brings back the 0 and shows that it does not look at the cells.
    map.setCompressedValid(true);
    map.decompress();
    EXPECT_EQ(map.getValueAt(0, 0), 0);
}

} // namespace

/*
 * Checks a grid map with one-byte cells: how metres around the vehicle become cell indices, what
 * the accessors do at the edges, and how the run-length form is built and goes stale. View ranges
 * and cell size fix the cell count and the vehicle's origin cell, on which the coordinate
 * conversions rest. A point passes through heading and position inside the cell to an index, and
 * the index then goes to the cell accessors. Compression is a separate step: it describes the
 * cells at the time of the call and has to be repeated after writable access, which a valid flag
 * records.
 */
#include "research/gridmap/GridMap.hpp"

#include "support/FakeScan.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace vard::research;
using vard::research::gridmap::GridMap;
using testsupport::FakeScanPoint;
using testsupport::TraceCapture;

namespace {

using CharMap = GridMap<unsigned char>;

TEST(GridMapTest, DefaultGeometry)
{
    // A view of 40 m ahead and 10 m behind at 0.25 m per cell gives 50 / 0.25 = 200 cells per
    // edge. The vehicle stands 10 / 0.25 = 40 cells from the rear edge and halfway across, at 200
    // / 2 = 100.
    const CharMap map;
    EXPECT_FLOAT_EQ(map.getViewFront(), 40.0f);
    EXPECT_FLOAT_EQ(map.getViewBack(), 10.0f);
    EXPECT_FLOAT_EQ(map.getCellSize(), 0.25f);
    EXPECT_EQ(map.getNumCellsInRow(), 200);
    EXPECT_EQ(map.getNumCellsInColumn(), 200);
    EXPECT_EQ(map.getNumCellsTotal(), 40000u);
    EXPECT_EQ(map.getVehOriginX(), 40);
    EXPECT_EQ(map.getVehOriginY(), 100);
    EXPECT_EQ(map.getDefaultValue(), 0);
    EXPECT_EQ(map.getMapData().size(), 40000u);
    EXPECT_TRUE(map.getTimestamp().is_not_a_date_time());
    EXPECT_EQ(map.getScanNumber(), 0u);
    EXPECT_FALSE(map.isCompressedValid());
    // The size is 1 although nothing has been compressed, so it means something only while
    // isCompressedValid() is true.
    EXPECT_EQ(map.getCompressedSize(), 1u);
    ASSERT_EQ(map.getRowAccessIndex().size(), 200u);
    // The index holds the first entry of a row: row 3 starts at 3 * 200 = 600.
    EXPECT_EQ(map.getRowAccessIndex()[3], 600u);

    const CharMap sized(20.0f, 5.0f, 0.5f, 7);
    EXPECT_EQ(sized.getNumCellsInRow(), 50);
    EXPECT_EQ(sized.getVehOriginX(), 10);
    EXPECT_EQ(sized.getVehOriginY(), 25);
    EXPECT_EQ(sized.getValueAt(0, 0), 7);
    // Reading outside the map yields the default value instead of throwing.
    EXPECT_EQ(sized.getValueAt(-1, 0), 7);
}

TEST(GridMapTest, TooManyCellsPerRowIsRefused)
{
    TraceCapture trace;
    try {
        // 50 m / 0.0005 m asks for 100000 cells per row, more than a 16-bit cell index can
        // address, so the constructor has to throw.
        CharMap map(40.0f, 10.0f, 0.0005f, 0);
        FAIL() << "a map of 100000 cells per row was built";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("Number of cells per row exceeded."), std::string::npos);
    }
    EXPECT_TRUE(trace.contains("Error\tNumber of cells per row exceeded."));
}

// One point in vehicle coordinates with its expected cell. For points outside, cellX and cellY are
// not compared; only the refusal by isInsideMap counts.
struct CellCase
{
    float x;
    float y;
    int cellX;
    int cellY;
    bool inside;
};

class GridMapCellIndexTest : public ::testing::TestWithParam<CellCase>
{
};

TEST_P(GridMapCellIndexTest, VehicleCoordinatesToCell)
{
    const CellCase c = GetParam();
    CharMap map(40.0f, 10.0f, 0.25f, 50);
    int x = 0;
    int y = 0;
    map.getCellIndexFromVehicleCoordinates(Point2D(c.x, c.y), x, y);
    if (c.inside) {
        EXPECT_EQ(x, c.cellX);
        EXPECT_EQ(y, c.cellY);
    }
    EXPECT_EQ(map.isInsideMap(x, y), c.inside);

    // The 16-bit overload cannot hold a negative index such as -2, so it has to deliver some value
    // that isInsideMap still refuses, not one that wraps onto a real cell.
    UINT16 ux = 0;
    UINT16 uy = 0;
    map.getCellIndexFromVehicleCoordinates(Point2D(c.x, c.y), ux, uy);
    EXPECT_EQ(map.isInsideMap(ux, uy), c.inside);
    if (c.inside) {
        EXPECT_EQ(ux, c.cellX);
        EXPECT_EQ(uy, c.cellY);
    }

    // For an outside point the write must have no effect, and the lookup by coordinates then
    // returns the default 50 instead of 99.
    map.setValueAt(x, y, 99);
    EXPECT_EQ(map.getCellValueFromVehicleCoordinates(Point2D(c.x, c.y)), c.inside ? 99 : 50);
}

INSTANTIATE_TEST_SUITE_P(
    Rounding, GridMapCellIndexTest,
    ::testing::Values(CellCase{0.0f, 0.0f, 40, 100, true},      // the vehicle reference point
                      CellCase{39.9f, 0.0f, 200, 100, false},   // 159.6 cells ahead rounds to x = 200
                      CellCase{-10.1f, 0.0f, 0, 100, true},     // -40.4 rounds to -40
                      CellCase{-10.4f, 0.0f, -2, 100, false},   // -41.6 rounds to -42
                      CellCase{0.125f, 0.0f, 41, 100, true},    // half a cell rounds away from zero
                      CellCase{0.124f, 0.0f, 40, 100, true},
                      CellCase{0.0f, -0.125f, 40, 99, true},
                      CellCase{0.0f, 24.9f, 40, 200, false},
                      CellCase{NAN, 0.0f, 0, 0, false},         // an invalid point is in no cell
                      CellCase{-INFINITY, 0.0f, 0, 0, false},
                      CellCase{1.0e30f, 0.0f, 0, 0, false}));

TEST(GridMapTest, RotationAndPositionInsideCellRoundTrip)
{
    CharMap map;
    // With a quarter turn to the left, 1 m ahead of the vehicle lies along +y: 1 / 0.25 = 4 cells,
    // from (40, 100) to (40, 104). The way back undoes the turn, with a tolerance because the
    // cosine of a float pi / 2 is not exactly zero.
    map.setVehPsi(static_cast<float>(M_PI / 2));
    int x = 0;
    int y = 0;
    map.getCellIndexFromVehicleCoordinates(Point2D(1.0f, 0.0f), x, y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 104);
    const Point2D back = map.getVehicleCoordinatesFromCellIndex(x, y);
    EXPECT_NEAR(back.getX(), 1.0f, 1e-5);
    EXPECT_NEAR(back.getY(), 0.0f, 1e-5);

    CharMap shifted;
    // The vehicle now stands 0.1 m ahead of the centre of its origin cell, so that centre has x =
    // -0.1 seen from the vehicle.
    shifted.setPositionInsideCell(Point2D(0.1f, 0.0f));
    const Point2D origin = shifted.getVehicleCoordinatesFromCellIndex(40, 100);
    EXPECT_FLOAT_EQ(origin.getX(), -0.1f);
    EXPECT_FLOAT_EQ(origin.getY(), 0.0f);
    // 0.05 m ahead lies 0.15 m from the origin cell's centre: the next cell.
    shifted.getCellIndexFromVehicleCoordinates(Point2D(0.05f, 0.0f), x, y);
    EXPECT_EQ(x, 41);

    // An index outside the map has no position; NaN in both coordinates marks that.
    const Point2D outside = shifted.getVehicleCoordinatesFromCellIndex(-1, 0);
    EXPECT_TRUE(std::isnan(outside.getX()));
    EXPECT_TRUE(std::isnan(outside.getY()));
}

TEST(GridMapTest, DistanceToVehicle)
{
    CharMap map;
    // 4 cells ahead and 3 to the side are 5 cells by Pythagoras, and 5 * 0.25 m = 1.25 m.
    EXPECT_FLOAT_EQ(map.getDistanceToVehicle(44, 103), 1.25f);
    EXPECT_FLOAT_EQ(map.getDistanceToVehicle(40, 100), 0.0f);
    EXPECT_TRUE(std::isnan(map.getDistanceToVehicle(200, 0)));
}

TEST(GridMapTest, ScanPointForms)
{
    CharMap map(40.0f, 10.0f, 0.25f, 3);
    const FakeScanPoint inside(1.0f, 2.0f, 9.0f);
    const FakeScanPoint outside(100.0f, 0.0f, 0.0f);
    const FakeScanPoint invalid; // NaN coordinates
    EXPECT_TRUE(map.isInsideMap(inside));
    EXPECT_FALSE(map.isInsideMap(outside));
    EXPECT_FALSE(map.isInsideMap(invalid));
    UINT16 x = 0;
    UINT16 y = 0;
    map.getCellIndexFromScanPoint(inside, x, y);
    // 1 m / 0.25 m = 4 cells ahead of 40 and 2 m / 0.25 m = 8 cells beside 100. The third
    // coordinate, 9 m, has no influence on the cell.
    EXPECT_EQ(x, 44);
    EXPECT_EQ(y, 108);
    map.setValueAt(x, y, 8);
    EXPECT_EQ(map.getCellValueFromVehicleCoordinates(inside), 8);
    EXPECT_EQ(map.getCellValueFromVehicleCoordinates(outside), 3);
}

TEST(GridMapTest, SetVehPsiNormalisesWithOneWarning)
{
    CharMap map;
    {
        // The inner scope ends this capture before the second one starts, so the single warning
        // counted below comes from the second call alone.
        TraceCapture trace;
        map.setVehPsi(3.0f);
        EXPECT_FLOAT_EQ(map.getVehPsi(), 3.0f);
        EXPECT_EQ(trace.text(), "");
    }
    TraceCapture trace;
    map.setVehPsi(4.0f);
    EXPECT_NEAR(map.getVehPsi(), 4.0 - 2 * M_PI, 1e-6);
    ASSERT_EQ(trace.lines().size(), 1u);
    // 4 - 2 pi is about -2.283; the expected text stops after -2.28 so that further digits do not
    // matter.
    EXPECT_TRUE(trace.contains("Warning\tGridMap::setVehPsi was called with angle 4 which is outside of its "
                               "[-pi,pi) definition range (but the calling function should have ensured to "
                               "normalize into that interval) - normalizing it back into that range now (-2.28"));
}

TEST(GridMapTest, VehicleOriginMustLieInsideTheMap)
{
    CharMap map;
    map.setVehOriginX(199);
    EXPECT_EQ(map.getVehOriginX(), 199);
    try {
        map.setVehOriginX(200);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "New VehOriginX=200 was greater than or equal to the number of cells in a row = 200");
    }
    // The refused call leaves the last accepted origin in place; 199 is the largest index in a row
    // of 200 cells.
    EXPECT_EQ(map.getVehOriginX(), 199);
    try {
        map.setVehOriginY(250);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "New VehOriginY=250 was greater than or equal to the number of cells in a column = 200");
    }
    EXPECT_EQ(map.getVehOriginY(), 100);
}

// A map filled by pattern and the runs it must compress to. expectedLengths lists only the leading
// runs to compare, while expectedRuns is the full count, so 3600 runs need just three entries.
struct RunCase
{
    float viewFront;
    int pattern; // 0 uniform, 1 alternating
    std::vector<UINT16> expectedLengths;
    UINT32 expectedRuns;
};

TEST(GridMapTest, CompressionRuns)
{
    const RunCase cases[] = {
        {40.0f, 0, {40000}, 1},
        {65.0f, 0, {65535, 24465}, 2}, // 300 x 300 cells
        {5.0f, 1, {1, 1, 1}, 3600},    // 60 x 60 alternating: one run per cell
    };
    for (const RunCase& c : cases) {
        CharMap map(c.viewFront, 10.0f, 0.25f, 9);
        if (c.pattern == 1) {
            for (std::size_t i = 0; i < map.getMapData().size(); ++i) {
                // Writing by entry number makes neighbours differ across row ends as well, so no
                // two cells can share a run.
                map.get()[i] = static_cast<unsigned char>(i % 2);
            }
        }
        map.compress();
        ASSERT_TRUE(map.isCompressedValid());
        ASSERT_EQ(map.getCompressedSize(), c.expectedRuns) << c.viewFront;
        for (std::size_t k = 0; k < c.expectedLengths.size(); ++k) {
            EXPECT_EQ(map.getRunLengths()[k], c.expectedLengths[k]);
            EXPECT_EQ(map.getRunValues()[k], c.pattern == 1 ? (k % 2) : 9);
        }
    }
}

// The runs cell by cell, as the run-length form defines them.
std::vector<std::pair<UINT8, UINT16>> referenceRuns(const std::vector<unsigned char>& cells)
{
    std::vector<std::pair<UINT8, UINT16>> runs;
    for (unsigned char c : cells) {
        // A run length is a UINT16: incrementing it at 65535 would wrap to 0, so a longer stretch
        // has to open a new run with the same value.
        if (!runs.empty() && runs.back().first == c && runs.back().second < 65535) {
            ++runs.back().second;
        } else {
            runs.emplace_back(c, 1);
        }
    }
    return runs;
}

TEST(GridMapTest, CompressionMatchesTheRunsCellByCell)
{
    // 300 x 300 cells: runs of 1 to 40 cells ending anywhere within a word,
    // then a run of 70000 equal cells that must split at 65535.
    CharMap map(65.0f, 10.0f, 0.25f, 0);
    // The fixed seed makes the cells the same on each run of the test, and unsigned arithmetic
    // wraps without undefined behaviour.
    unsigned seed = 12345;
    std::size_t i = 0;
    std::vector<unsigned char>& cells = map.getMapData();
    while (i < 20000) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = 1 + (seed >> 16) % 40;
        // Only the values 0 to 2 occur, so two random stretches in a row can share a value and
        // merge. The expected runs are therefore counted from the finished cells, not from these
        // lengths.
        const unsigned char value = static_cast<unsigned char>((seed >> 8) % 3);
        for (std::size_t k = 0; k < length && i < cells.size(); ++k) {
            cells[i++] = value;
        }
    }
    // The random part can overshoot entry 20000 by up to 39 cells, which this overwrites. Since 7
    // does not occur before it, the run starts exactly at 20000 and splits into 65535 + 4465
    // cells.
    std::fill(cells.begin() + 20000, cells.begin() + 90000, 7);
    const auto expected = referenceRuns(std::as_const(map).getMapData());
    map.compress();
    ASSERT_EQ(map.getCompressedSize(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(map.getRunValues()[k], expected[k].first) << k;
        ASSERT_EQ(map.getRunLengths()[k], expected[k].second) << k;
    }
}

TEST(GridMapTest, RunDataTurnsStaleOnWritableAccess)
{
    CharMap map;
    map.compress();
    // Reading through a const reference picks the const overload, which leaves the run data valid.
    const CharMap& view = map;
    EXPECT_EQ(view.getMapData().size(), 40000u);
    EXPECT_TRUE(map.isCompressedValid());
    map.setValueAt(1, 1, 5);
    EXPECT_FALSE(map.isCompressedValid());
    map.compress();
    // Cell (1, 1) is entry 201, so the runs are 201 zeros, a single 5 and 39798 zeros.
    EXPECT_EQ(map.getCompressedSize(), 3u);
    map.setValueAt(-5, 1, 5); // outside: ignored, the run data stays valid
    EXPECT_TRUE(map.isCompressedValid());
    // The result is unused on purpose: the map cannot see writes through the returned reference,
    // so handing it out already counts as a change. getCellAt below follows the same rule.
    map.getMapData();
    EXPECT_FALSE(map.isCompressedValid());
    map.compress();
    map.getCellAt(0, 0);
    EXPECT_FALSE(map.isCompressedValid());
    map.compress();
    map.resetCellValues();
    EXPECT_FALSE(map.isCompressedValid());
    EXPECT_EQ(map.getValueAt(1, 1), 0);
    // This sets only the flag; no compression has run since the reset.
    map.setCompressedValid(true);
    EXPECT_TRUE(map.hasBeenCompressed());
    // getCellAt has to return a reference to a real cell, so outside the map it throws, unlike
    // getValueAt and setValueAt.
    EXPECT_THROW(map.getCellAt(200, 0), std::out_of_range);
}

TEST(GridMapTest, BareTemplateCannotDecompress)
{
    CharMap map;
    try {
        map.decompress();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not yet implemented!");
    }
}

} // namespace

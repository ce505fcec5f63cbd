/*
 * Checks the tables that turn a cell value into a brightness: the occupancy table falls from white
 * at 0 to black above 100, and the default table returns the value itself.
 */
#include "research/gridmap/LuminanceLookupTable.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using namespace vard::research::gridmap;

namespace {

TEST(LuminanceLookupTableTest, OccupancyValues)
{
    const OccupancyGridLookupTable table;
    const std::pair<int, int> values[] = {{0, 255}, {1, 253}, {2, 250}, {20, 205}, {40, 154}, {50, 128},
                                          {60, 103}, {80, 52},  {99, 3},   {100, 1},  {101, 0},  {255, 0}};
    for (const auto& [value, luminance] : values) {
        EXPECT_EQ(table.getLuminance(static_cast<UINT8>(value)), luminance) << value;
    }
    // The counter is an int because a UINT8 would wrap from 255 to 0 and the loop would not end.
    for (int v = 101; v < 256; ++v) {
        EXPECT_EQ(table.getLuminance(static_cast<UINT8>(v)), 0) << v;
    }
    // The strict fall keeps the values 0 to 100 distinguishable, and 100 with its luminance 1
    // apart from the black of 101 and above.
    for (int v = 1; v <= 100; ++v) {
        EXPECT_LT(table.getLuminance(static_cast<UINT8>(v)), table.getLuminance(static_cast<UINT8>(v - 1))) << v;
    }
}

TEST(LuminanceLookupTableTest, DefaultIsTheValue)
{
    const DefaultLookupTable table;
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(table.getLuminance(static_cast<UINT8>(v)), v);
    }
}

} // namespace

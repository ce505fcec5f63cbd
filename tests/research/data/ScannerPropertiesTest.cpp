/*
 * Checks that a scanner type number selects the right layer count, echo count, beam divergence and
 * is8L() flag. Known types are compared with a table, one object built per row, and must leave the
 * trace empty. Types outside the table must keep the defaults and write a note that names the type
 * in hex.
 */
#include "research/device/Laserscanner.hpp"
#include "research/data/ScannerProperties.hpp"

#include "research/runtime/MathUtil.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace vard::research;

namespace {

struct Row
{
    int type;
    int layers;
    int echoes;
    float divergence; // rad; NaN for none
    bool is8L;
};

// These angles are in radians: 0.8, 0.5 and 0.08 degrees, each times pi / 180.
constexpr float kDeg08 = 0.0139626339f;
constexpr float kDeg05 = 0.0087266462f;
constexpr float kDeg008 = 0.0013962634f;

const Row kRows[] = {
    {3, 4, 4, kDeg08, false},    {5, 4, 3, kDeg08, false},    {6, 4, 3, kDeg08, false},
    {7, 4, 3, kDeg08, false},    {8, 4, 3, kDeg08, true},     {16, 4, 3, kDeg08, false},
    {17, 4, 3, kDeg08, false},   {24, 4, 3, kDeg08, true},    {25, 4, 3, kDeg08, true},
    {32, 4, 3, kDeg08, false},   {33, 4, 3, kDeg08, false},   {40, 4, 3, kDeg08, true},
    {41, 4, 3, kDeg08, true},    {42, 4, 3, kDeg08, true},    {80, 1, 1, kDeg08, false},
    {81, 1, 2, 0.015f, false},   {82, 1, 2, kDeg08, false},   {83, 1, 5, 0.0047f, false},
    {84, 1, 1, kDeg05, false},   {85, 1, 1, kDeg08, false},   {86, 1, 1, kDeg08, false},
    {87, 1, 1, NaN, false},      {88, 1, 2, 0.015f, false},   {89, 1, 5, 0.0047f, false},
    {96, 1, 1, kDeg08, false},   {129, 1, 1, kDeg008, false}, {130, 1, 1, kDeg008, false},
    {131, 1, 5, 0.0047f, false}, {255, 1, 1, 0.002f, false},
};

} // namespace

TEST(ScannerPropertiesTest, EveryTypeTakesTheValuesOfItsRow)
{
    // One capture spans the whole loop, so the empty text checked at the end covers each row, not
    // just the last.
    testsupport::TraceCapture trace;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.type);
        const ScannerProperties p(static_cast<Laserscanner::ScannerType>(row.type));
        EXPECT_EQ(p.getScannerType(), row.type);
        EXPECT_EQ(p.getNumLayers(), row.layers);
        EXPECT_EQ(p.getMaxNumEchos(), row.echoes);
        // NaN compares unequal to itself, so a row without a divergence (type 87) needs isnan();
        // EXPECT_FLOAT_EQ would fail even on the expected NaN.
        if (std::isnan(row.divergence)) {
            EXPECT_TRUE(std::isnan(p.getVerticalBeamDivergence()));
        } else {
            EXPECT_FLOAT_EQ(p.getVerticalBeamDivergence(), row.divergence);
        }
        EXPECT_EQ(p.is8L(), row.is8L);
    }
    EXPECT_EQ(trace.text(), "");
}

TEST(ScannerPropertiesTest, TypesWithoutARowKeepTheDefaultsAndSaySo)
{
    const ScannerProperties defaults;
    EXPECT_EQ(defaults.getScannerType(), 0);
    EXPECT_EQ(defaults.getNumLayers(), 0);
    EXPECT_TRUE(std::isnan(defaults.getVerticalBeamDivergence()));
    EXPECT_FALSE(defaults.is8L());

    struct Case
    {
        int type;
        const char* hex;
    };
    // The hex form is padded to eight digits with capital letters: 240 must print as 0x000000F0.
    const Case cases[] = {{48, "0x00000030"}, {0, "0x00000000"}, {1, "0x00000001"}, {2, "0x00000002"},
                          {4, "0x00000004"},  {9, "0x00000009"}, {240, "0x000000F0"}};
    for (const Case& c : cases) {
        // A new capture for each case keeps the notes apart, so the text must be exactly one note.
        testsupport::TraceCapture trace;
        const ScannerProperties p(static_cast<Laserscanner::ScannerType>(c.type));
        // The unknown number itself is kept; it is not replaced by the default type 0.
        EXPECT_EQ(p.getScannerType(), c.type);
        EXPECT_EQ(p.getNumLayers(), 0);
        EXPECT_EQ(p.getMaxNumEchos(), 0);
        EXPECT_TRUE(std::isnan(p.getVerticalBeamDivergence()));
        EXPECT_FALSE(p.is8L());
        EXPECT_EQ(trace.text(), std::string("Note\tUnknown scanner type ") + c.hex +
                                    " - using default properties (NaN and zero).\n");
    }
}

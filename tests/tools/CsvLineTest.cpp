// Number formats of the converter tables (converter program, RANGORAM_CONVERTER_BUILD).
// Only the converter test program links the converter; the workbench one
// compiles this file empty.
#ifdef RANGORAM_CONVERTER_BUILD
#include "CsvLine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string printfG5(double v)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.5g", v);
    return text;
}

TEST(CsvLineTest, GeneralFormatIsPrintfG5)
{
    // The examples of the table format and the edges of the notation.
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {50.0, "50"},         {-49.875, "-49.875"},  {12.34567, "12.346"}, {0.0, "0"},
        {-0.0, "-0"},         {0.0001, "0.0001"},    {0.00001, "1e-05"},   {99999.0, "99999"},
        {100000.0, "1e+05"},  {123456.0, "1.2346e+05"}, {1.5f, "1.5"},     {3.4028234663852886e38, "3.4028e+38"},
    };
    for (const auto& c : cases) {
        CsvLine line;
        line.appendGeneral5(c.value);
        EXPECT_EQ(line.view(), c.text) << c.value;
        EXPECT_EQ(line.view(), printfG5(c.value)) << c.value;
    }
    // Ties, decade edges and values that round up into the next decade.
    for (const double v : {12.3125, 1.03125, 99999.5, 99999.4, 9.99995, 9.999951, 0.000123455, 0.00099999,
                           0.000099999, 1e-4, 99995.0, 0.5, 2.5e-3, 1e4, 123.45, -0.0012345}) {
        CsvLine line;
        line.appendGeneral5(v);
        EXPECT_EQ(line.view(), printfG5(v)) << v;
    }
    for (int e = -7; e <= 7; ++e) {
        for (int m = 1; m < 100000; m += 997) {
            const double v = m * std::pow(10.0, e - 4) * (m % 2 ? 1 : -1);
            CsvLine line;
            line.appendGeneral5(static_cast<float>(v));
            EXPECT_EQ(line.view(), printfG5(static_cast<float>(v))) << v;
        }
    }
    // Awkward roundings agree with printf over a spread of values.
    for (int i = -2000; i <= 2000; ++i) {
        const double v = i * 0.0123456789 + (i % 7) * 1e-7;
        CsvLine line;
        line.appendGeneral5(static_cast<float>(v));
        EXPECT_EQ(line.view(), printfG5(static_cast<float>(v))) << v;
    }
}

TEST(CsvLineTest, CellsOfARowAreThePrintfTextsEachWithItsSeparator)
{
    // Float bit patterns from 1e-6 to 1e6 of both signs, as table cells
    // take them, in one long row.
    CsvLine line;
    std::string expected;
    std::uint32_t state = 12345;
    for (int i = 0; i < 100000; ++i) {
        state = state * 1664525u + 1013904223u;
        const float magnitude = std::pow(10.0f, static_cast<float>(state % 12000) / 1000.0f - 6.0f);
        const float v = (state & 0x80000000u) ? -magnitude : magnitude;
        line.appendGeneral5Cell(v);
        expected += printfG5(v) + ";";
    }
    for (const float v : {0.0f, -0.0f, 1e-4f, 99999.0f, 99999.5f}) {
        line.appendGeneral5Cell(v);
        expected += printfG5(v) + ";";
    }
    ASSERT_EQ(line.size(), expected.size());
    EXPECT_TRUE(line.view() == expected);
}

TEST(CsvLineTest, FloatCellsOfARowArePrintfTextsAndEmptyCellsStayEmpty)
{
    // Float bit patterns across every binade of both signs, the ties that
    // printf rounds to even, the edges of the notation, and the special
    // values, with empty cells among them.
    std::vector<float> cells;
    std::uint32_t state = 98765;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t mantissa = state >> 9;
        state = state * 1664525u + 1013904223u;
        // Every other one from the binades around 1e-4 to 1e5.
        const std::uint32_t exponent = i % 2 ? 108 + (state >> 8) % 40 : (state >> 8) % 255;
        const std::uint32_t bits = (state & 0x80000000u) | exponent << 23 | mantissa;
        cells.push_back(std::bit_cast<float>(bits));
        if (i % 7 == 0) {
            cells.push_back(CsvLine::kEmptyCell);
        }
    }
    for (const float v : {12.3125f, 1.03125f, 10000.5f, 10001.5f, 99999.5f, 99999.49f, 9.99995f, 0.000099999f, 1e-4f,
                          0.00012345f, -0.0012345f, 65536.0f, 131072.0f, 0.0f, -0.0f, 1e-40f,
                          -std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        cells.push_back(v);
        cells.push_back(CsvLine::kEmptyCell);
    }
    std::string expected;
    for (const float v : cells) {
        expected += (v == CsvLine::kEmptyCell ? std::string() : printfG5(v)) + ";";
    }
    CsvLine line;
    line.appendText("row;");
    line.appendGeneral5Cells(cells.data(), cells.size());
    const std::string_view row = line.view().substr(4);
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(row.begin(), row.end(), expected.begin(), expected.end()).first - row.begin());
    const std::size_t from = at < 40 ? 0 : at - 40;
    EXPECT_EQ(at, expected.size()) << "written: " << row.substr(from, 80) << "\nprintf: " << expected.substr(from, 80);
    EXPECT_EQ(row.size(), expected.size());
}

TEST(CsvLineTest, HexWithBaseIsPrintfSharpX)
{
    const struct
    {
        unsigned value;
        const char* text;
    } cases[] = {{0, "0"}, {0x2345, "0x2345"}, {0xffff, "0xffff"}, {0xA, "0xa"}};
    for (const auto& c : cases) {
        CsvLine line;
        line.appendHexWithBase(c.value);
        EXPECT_EQ(line.view(), c.text);
    }
}

TEST(CsvLineTest, IntegersSeparatorsAndLineEnd)
{
    CsvLine line;
    line.appendSigned(std::numeric_limits<long long>::max() - 1);
    line.appendSeparator();
    line.appendSigned(-40000);
    line.appendSeparators(3);
    line.appendUnsigned(65535);
    std::ostringstream os;
    line.writeTo(os);
    line.writeLineTo(os, true);
    EXPECT_EQ(os.str(), "9223372036854775806;-40000;;;65535"
                        "9223372036854775806;-40000;;;65535\n");
}

} // namespace

#endif // RANGORAM_CONVERTER_BUILD

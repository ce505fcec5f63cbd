/*
 * Checks the colour's conversions to and from a one-byte code, from predefined names, and to and
 * from three raw bytes on a stream. The code keeps three bits of red, three of green and two of
 * blue, from the top bit down, so it loses detail that the three-byte form preserves. A stream
 * that ends early leaves the colour as it was.
 */
#include "research/data/RGBColor.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace vard::research;

namespace {

TEST(RGBColorTest, EightBitCodeKeepsTheTopBitsOfEachChannel)
{
    struct Case
    {
        UINT8 code;
        UINT8 red, green, blue;
    };
    // 0x25 is 001 001 01 in binary, which gives 1 << 5 = 32 for red and green and 1 << 6 = 64 for
    // blue. Unpacking does not stretch the range, so 0xFF becomes 224, 224, 192 and not white.
    const Case cases[] = {{0xFF, 224, 224, 192}, {0x25, 32, 32, 64}, {0x00, 0, 0, 0}, {0xE0, 224, 0, 0},
                          {0x1C, 0, 224, 0},     {0x03, 0, 0, 192}};
    for (const Case& c : cases) {
        const RGBColor color(c.code);
        // The cast to int makes a failure print the code as a number and not as a character.
        EXPECT_EQ(color, RGBColor(c.red, c.green, c.blue)) << int(c.code);
        EXPECT_EQ(color.getRGB8(), c.code) << int(c.code);
    }
    EXPECT_EQ(RGBColor(255, 255, 255).getRGB8(), 0xFF);
    // Lower channel bits do not survive the packing.
    EXPECT_EQ(RGBColor(RGBColor(33, 40, 100).getRGB8()), RGBColor(32, 32, 64));
}

TEST(RGBColorTest, PredefinedColors)
{
    struct Case
    {
        RGBColor::PredefinedColor name;
        UINT8 red, green, blue;
    };
    const Case cases[] = {{RGBColor::White, 255, 255, 255}, {RGBColor::Black, 0, 0, 0},
                          {RGBColor::Red, 255, 0, 0},       {RGBColor::Green, 0, 255, 0},
                          {RGBColor::Blue, 0, 0, 255},      {RGBColor::Cyan, 0, 255, 255},
                          {RGBColor::Magenta, 255, 0, 255}, {RGBColor::Yellow, 255, 255, 0},
                          {RGBColor::Gray, 160, 160, 160}};
    for (const Case& c : cases) {
        EXPECT_EQ(RGBColor(c.name), RGBColor(c.red, c.green, c.blue)) << int(c.name);
        EXPECT_EQ(predefinedToRGBColor(c.name), RGBColor(c.red, c.green, c.blue));
    }
    EXPECT_TRUE(RGBColor(RGBColor::White).isWhite());
    // One step off in a single channel is enough to be no longer white.
    EXPECT_FALSE(RGBColor(255, 255, 254).isWhite());
    EXPECT_TRUE(RGBColor() == RGBColor(RGBColor::Black));
}

TEST(RGBColorTest, ThreeBytesOnAStream)
{
    std::stringstream ss;
    RGBColor(0x12, 0x34, 0xAB).write(ss);
    EXPECT_EQ(testsupport::toHex(ss.str()), "12 34 AB");
    RGBColor c;
    EXPECT_TRUE(c.read(ss));
    EXPECT_EQ(c, RGBColor(0x12, 0x34, 0xAB));

    std::istringstream shortStream(std::string("\x01\x02", 2));
    RGBColor d(9, 9, 9);
    EXPECT_FALSE(d.read(shortStream));
    EXPECT_EQ(d, RGBColor(9, 9, 9));
}

} // namespace

/*
 * Checks the name and bit number of a signal, the mask derived from the bit, and their byte form:
 * name length, name, bit.
 */
#include "research/measurements/BitSignal.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

TEST(BitSignalTest, DefaultsBitAndMask)
{
    BitSignal signal;
    EXPECT_EQ(signal.getName(), "unnamedBitSignal");
    EXPECT_EQ(signal.getBit(), 0);
    EXPECT_EQ(signal.getMask(), 1u);
    EXPECT_EQ(signal.getSerializedSize(), 21u);
    signal.setBit(5);
    EXPECT_EQ(signal.getMask(), 0x20u);
    signal.setBit(31);
    EXPECT_EQ(signal.getMask(), 0x80000000u);
    // Bit 32 has no place in a 32-bit mask, and C++ leaves a shift by the full width undefined, so
    // the expected mask is 0.
    signal.setBit(32);
    EXPECT_EQ(signal.getMask(), 0u);
    EXPECT_EQ(BitSignal(3, "x").getMask(), 8u);
}

TEST(BitSignalTest, OwnPartGoldenBytesAndStreamRoundTrip)
{
    const BitSignal signal(7, "door");
    std::ostringstream os;
    signal.write(os);
    EXPECT_EQ(toHex(os.str()), "00 00 00 04 64 6F 6F 72 07");

    const std::vector<UINT8> bytes = fromHex("00 00 00 04 64 6F 6F 72 07");
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    BitSignal back;
    back.read(is);
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(back.getName(), "door");
    EXPECT_EQ(back.getMask(), 0x80u);

    // A name length far beyond the stream fails it.
    std::istringstream shortStream(std::string("\xFF\xFF\xFF\xF0" "ab", 6));
    // The length reads as 0xFFFFFFF0 while two bytes follow. The literal is split before "ab"
    // because those letters would otherwise continue the hex escape.
    back.read(shortStream);
    EXPECT_TRUE(shortStream.fail());
}

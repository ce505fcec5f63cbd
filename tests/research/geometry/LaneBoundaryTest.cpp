/*
 * Checks the defaults, the byte form and the distance calculation of a lane boundary, which
 * combines a code, a parabola, a list of points, a value and a flag. Bodies are written to a
 * stream and read back both through streamRead and through a BodyReader, and the two must agree on
 * good input and on truncated input.
 */
#include "research/geometry/LaneBoundary.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;

namespace {

// The 51 bytes are the code (4), the parabola (36), the point count (2), the value as a double (8)
// and the flag (1). The bytes 3F F0 followed by zeros are the default value 1.0.
TEST(LaneBoundaryTest, DefaultBytes)
{
    const LaneBoundary b;
    EXPECT_EQ(b.getBoundaryCode(), 1u);
    EXPECT_DOUBLE_EQ(b.getBoundaryValue(), 1.0);
    EXPECT_TRUE(b.getBoundaryFlag());
    EXPECT_TRUE(b.getBoundaryPoints().empty());
    EXPECT_EQ(b.getDataType(), DataTypeLaneBoundary);
    EXPECT_EQ(b.getSerializedSize(), 51u);
    EXPECT_EQ(toHex(streamBody(b)), "00 00 00 01 00 03 " + toHex(std::vector<std::uint8_t>(24, 0)) +
                                        " 00 02 00 00 00 00 00 00 00 00 00 00 3F F0 00 00 00 00 00 00 01");
}

// The code, value and flag differ from their defaults, so a field that reading skips would show
// up. Two points add 8 bytes each to the 51 of an empty boundary, giving 67.
TEST(LaneBoundaryTest, WriteAndReadBack)
{
    LaneBoundary b;
    b.setBoundaryCode(0xA1B2C3D4);
    b.setBoundaryValue(-0.25);
    b.setBoundaryFlag(false);
    b.getParabolaApproximation().setA(0.01);
    b.getParabolaApproximation().setC(1.75);
    b.getBoundaryPoints().push_back(Point2D(1.0f, 2.0f));
    b.getBoundaryPoints().push_back(Point2D(3.0f, -4.5f));
    const auto body = streamBody(b);
    ASSERT_EQ(body.size(), 13u + 36u + 2u + 16u);

    LaneBoundary back;
    ASSERT_TRUE(streamRead(back, body, DataTypeLaneBoundary));
    EXPECT_EQ(back.getBoundaryCode(), 0xA1B2C3D4);
    EXPECT_DOUBLE_EQ(back.getBoundaryValue(), -0.25);
    EXPECT_FALSE(back.getBoundaryFlag());
    EXPECT_EQ(back.getParabolaApproximation().getCoefficients(), b.getParabolaApproximation().getCoefficients());
    EXPECT_EQ(back.getBoundaryPoints(), b.getBoundaryPoints());
    EXPECT_EQ(streamBody(back), body);

    BodyReader in(body);
    LaneBoundary fromRecord;
    fromRecord.read(in);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(fromRecord.getBoundaryPoints(), b.getBoundaryPoints());

    // Any non-zero flag byte reads as true.
    auto flagged = body;
    // The flag is the last byte of the body. It was read as false above, so the true expected
    // below comes from this changed byte.
    flagged.back() = 0x02;
    ASSERT_TRUE(streamRead(back, flagged, DataTypeLaneBoundary));
    EXPECT_TRUE(back.getBoundaryFlag());
}

// Reading has to decode the complete body before it changes the object; otherwise the code 9 would
// be lost. With one point the body has 59 bytes: cutting at 58 drops the flag, 45 ends inside the
// point, and 3 ends inside the code. streamRead reports this by returning false, the BodyReader
// form by throwing.
TEST(LaneBoundaryTest, ShortBodyLeavesTheBoundary)
{
    LaneBoundary b;
    b.getBoundaryPoints().push_back(Point2D(1.0f, 2.0f));
    const auto body = streamBody(b);
    for (std::size_t cut : {body.size() - 1, std::size_t(45), std::size_t(3)}) {
        LaneBoundary target;
        target.setBoundaryCode(9);
        EXPECT_FALSE(streamRead(target, std::vector<std::uint8_t>(body.begin(), body.begin() + cut),
                                DataTypeLaneBoundary))
            << cut;
        EXPECT_EQ(target.getBoundaryCode(), 9u);
        EXPECT_TRUE(target.getBoundaryPoints().empty());
        BodyReader in(body.data(), cut);
        EXPECT_THROW(target.read(in), exception::FormatException);
        EXPECT_EQ(target.getBoundaryCode(), 9u);
    }
}

// The distance is signed: this boundary's offset at x minus the other's. At x = 2 the right
// parabola gives -1.5 + 0.5 x 2 = -0.5, so left to right is 1.5 + 0.5 = 2, and swapping the two
// flips the sign.
TEST(LaneBoundaryTest, Distance)
{
    LaneBoundary left;
    LaneBoundary right;
    left.getParabolaApproximation().setC(1.5);
    right.getParabolaApproximation().setC(-1.5);
    right.getParabolaApproximation().setB(0.5);
    EXPECT_DOUBLE_EQ(left.getDistance(right, 0.0), 3.0);
    EXPECT_DOUBLE_EQ(left.getDistance(right, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(right.getDistance(left, 2.0), -2.0);
}

} // namespace

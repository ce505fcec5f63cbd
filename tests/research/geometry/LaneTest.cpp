/*
 * Checks a lane made of two boundaries plus a code, a flag and a timestamp. Width and direction
 * are derived from the parabolas of the boundaries, and the byte form nests both boundaries ahead
 * of the lane's own fields. The timestamp survives copying but is not part of the bytes.
 */
#include "research/geometry/Lane.hpp"

#include "support/Hex.hpp"
#include "support/MessageBytes.hpp"
#include "support/TimeFixtures.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::streamBody;
using testsupport::streamRead;
using testsupport::toHex;

namespace {

// Builds the line y + slope * x; the quadratic coefficient keeps its default of zero.
LaneBoundary straight(double y, double slope)
{
    LaneBoundary b;
    b.getParabolaApproximation().setC(y);
    b.getParabolaApproximation().setB(slope);
    return b;
}

// The width is a magnitude: it stays 3 when the first boundary lies at -1.5 and the second at 1.5.
// The direction is the mean of the two slopes, (0.1 + 0.3) / 2 = 0.2, with a tolerance for
// rounding.
TEST(LaneTest, WidthAndDirection)
{
    Lane lane;
    lane.setFirstBoundary(straight(1.5, 0.0));
    lane.setSecondBoundary(straight(-1.5, 0.0));
    for (double x : {-10.0, 0.0, 7.0}) {
        EXPECT_DOUBLE_EQ(lane.getWidth(x), 3.0) << x;
    }
    lane.setFirstBoundary(straight(-1.5, 0.1));
    lane.setSecondBoundary(straight(1.5, 0.3));
    EXPECT_DOUBLE_EQ(lane.getWidth(0.0), 3.0);
    EXPECT_NEAR(lane.getDirection(), 0.2, 1e-15);
}

// Two empty boundaries of 51 bytes and 5 bytes for code and flag make 107. The first 51 bytes must
// equal a boundary written on its own, so a change to the boundary format changes the lane format
// too.
TEST(LaneTest, DefaultsAndBytes)
{
    const Lane lane;
    EXPECT_EQ(lane.getLaneCode(), 0u);
    EXPECT_FALSE(lane.getLaneFlag());
    EXPECT_TRUE(lane.getTimestamp().is_not_a_date_time());
    EXPECT_EQ(lane.getDataType(), DataTypeLane);
    EXPECT_EQ(lane.getSerializedSize(), 5u + 2u * 51u);
    const auto body = streamBody(lane);
    ASSERT_EQ(body.size(), 107u);
    EXPECT_EQ(toHex(std::vector<std::uint8_t>(body.end() - 5, body.end())), "00 00 00 00 00");
    EXPECT_EQ(std::vector<std::uint8_t>(body.begin(), body.begin() + 51),
              streamBody(LaneBoundary()));
}

TEST(LaneTest, WriteAndReadBack)
{
    Lane lane;
    lane.setFirstBoundary(straight(1.5, 0.1));
    lane.getSecondBoundary().getBoundaryPoints().push_back(Point2D(5.0f, -1.0f));
    lane.getSecondBoundary().setBoundaryCode(3);
    lane.setLaneCode(77);
    lane.setLaneFlag(true);
    lane.setTimestamp(testsupport::at(2020, 5, 6, 7, 8, 9));
    // Copying keeps the timestamp, in contrast to the round trip through bytes below.
    const Lane copy(lane);
    EXPECT_EQ(copy.getTimestamp(), lane.getTimestamp());

    const auto body = streamBody(lane);
    Lane back;
    std::size_t consumed = 0;
    ASSERT_TRUE(streamRead(back, body, DataTypeLane, &consumed));
    EXPECT_EQ(consumed, body.size());
    EXPECT_EQ(back.getLaneCode(), 77u);
    EXPECT_TRUE(back.getLaneFlag());
    EXPECT_TRUE(back.getTimestamp().is_not_a_date_time()); // not serialised
    EXPECT_EQ(back.getSecondBoundary().getBoundaryCode(), 3u);
    EXPECT_EQ(back.getSecondBoundary().getBoundaryPoints(), lane.getSecondBoundary().getBoundaryPoints());
    EXPECT_DOUBLE_EQ(back.getFirstBoundary().getParabolaApproximation().getB(), 0.1);
    EXPECT_EQ(streamBody(back), body);

    // Without the last byte both boundaries can still be decoded in full, yet the lane must keep
    // its code 5 and its empty second boundary. Reading therefore may not store the boundaries
    // before the rest has been read.
    Lane cut;
    cut.setLaneCode(5);
    EXPECT_FALSE(streamRead(cut, std::vector<std::uint8_t>(body.begin(), body.end() - 1), DataTypeLane));
    EXPECT_EQ(cut.getLaneCode(), 5u);
    EXPECT_TRUE(cut.getSecondBoundary().getBoundaryPoints().empty());
}

} // namespace

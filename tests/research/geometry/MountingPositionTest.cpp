/*
 * Checks a mounting position made of three angles and three coordinates: its 24 byte record, its
 * text form, equality, conversions and angle normalization. The sample constant and its hex form
 * describe the same six values, so the writing tests compare bytes and the reading tests compare
 * objects against one reference. Record and constructor put the angles first, whereas the text
 * puts the coordinates first. Angles are kept in radians and shown in degrees.
 */
#include "research/geometry/MountingPosition.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// yaw 1, pitch -1.5, roll 0.5, x 2, y 3, z 4.
const char* const kSampleHex = "3F800000 BFC00000 3F000000 40000000 40400000 40800000";
const MountingPosition kSample(1.0f, -1.5f, 0.5f, 2.0f, 3.0f, 4.0f);

// Writes into a buffer of exactly the announced size and checks that the pointer ends at its end,
// so a wrong getSerializedSize shows up in the tests that use this helper.
std::vector<UINT8> writeBytes(const MountingPosition& m)
{
    std::vector<UINT8> bytes(MountingPosition::getSerializedSize(1));
    UINT8* p = bytes.data();
    EXPECT_TRUE(m.write(p, 1));
    EXPECT_EQ(p, bytes.data() + bytes.size());
    return bytes;
}

TEST(MountingPositionTest, DefaultWritesZerosAndPrintsZeros)
{
    const MountingPosition m;
    EXPECT_EQ(toHex(writeBytes(m)), toHex(std::vector<UINT8>(24, 0)));
    EXPECT_EQ(m.toString(), "(x 0, y 0, z 0m; yaw 0, pitch 0, roll 0deg)");
}

TEST(MountingPositionTest, RecordIsSixBigEndianFloatsInAngleFirstOrder)
{
    EXPECT_EQ(MountingPosition::getSerializedSize(1), 24u);
    // The constant is grouped by float, so it goes through fromHex and toHex to get the same
    // spacing as the written bytes.
    EXPECT_EQ(toHex(writeBytes(kSample)), toHex(fromHex(kSampleHex)));

    std::ostringstream os;
    kSample.write(os, 1);
    EXPECT_EQ(toHex(os.str()), toHex(fromHex(kSampleHex)));
}

TEST(MountingPositionTest, AllReadFormsRestoreTheRecord)
{
    const std::vector<UINT8> bytes = fromHex(kSampleHex);

    MountingPosition fromPointer;
    const UINT8* p = bytes.data();
    EXPECT_TRUE(fromPointer.read(p, 1));
    EXPECT_EQ(p, bytes.data() + 24);
    EXPECT_EQ(fromPointer, kSample);

    MountingPosition fromReader;
    BodyReader in(bytes);
    fromReader.read(in, 1);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(fromReader, kSample);

    MountingPosition fromStream;
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    fromStream.read(is, 1);
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(fromStream, kSample);
}

TEST(MountingPositionTest, ShortInputLeavesThePositionUnchanged)
{
    const std::vector<UINT8> bytes = fromHex(kSampleHex);
    const MountingPosition before(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f);

    MountingPosition fromReader = before;
    // With 23 of 24 bytes only the last float is incomplete, yet the five before it must not be
    // stored either. The reader reports this by throwing, the stream below by its fail state.
    BodyReader in(bytes.data(), 23);
    EXPECT_THROW(fromReader.read(in, 1), exception::TruncatedDataException);
    EXPECT_EQ(fromReader, before);

    MountingPosition fromStream = before;
    std::istringstream is(std::string(bytes.begin(), bytes.begin() + 23));
    fromStream.read(is, 1);
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(fromStream, before);
}

TEST(MountingPositionTest, EqualityIsExactAndNaNIsNeverEqual)
{
    EXPECT_EQ(kSample, MountingPosition(kSample));
    // nextafter gives the closest float above 4, the smallest possible difference, and it already
    // makes the positions unequal.
    EXPECT_FALSE(kSample == MountingPosition(1.0f, -1.5f, 0.5f, 2.0f, 3.0f, std::nextafter(4.0f, 5.0f)));

    const MountingPosition withNaN(0, kNaN, 0, 1, 2, 3);
    const MountingPosition copy = withNaN;
    EXPECT_FALSE(withNaN == copy);
    // Even an object compared with itself is unequal once it holds a NaN, so equality cannot be
    // used to find such a position again.
    EXPECT_FALSE(withNaN == withNaN);
}

TEST(MountingPositionTest, TextShowsMetresAndDegrees)
{
    const MountingPosition m(static_cast<float>(M_PI / 2), -static_cast<float>(M_PI / 4), 0.0f, 1.5f, -2.0f,
                             0.25f);
    EXPECT_EQ(m.toString(), "(x 1.5, y -2, z 0.25m; yaw 90, pitch -45, roll 0deg)");
}

TEST(MountingPositionTest, ConversionsKeepTheSixValues)
{
    const MountingPosition fromPoint(0.1f, 0.2f, 0.3f, Point3D(1.25, -2.5, 1e-12));
    // The doubles are narrowed to float, and the tiny 1e-12 must survive rather than be rounded to
    // 0.
    EXPECT_EQ(fromPoint, MountingPosition(0.1f, 0.2f, 0.3f, 1.25f, -2.5f, 1e-12f));

    const Position3D pose = kSample.toPosition3D();
    EXPECT_DOUBLE_EQ(pose.getYawAngle(), 1.0);
    EXPECT_DOUBLE_EQ(pose.getPitchAngle(), -1.5);
    EXPECT_DOUBLE_EQ(pose.getRollAngle(), 0.5);
    EXPECT_EQ(pose.getPoint(), Point3D(2, 3, 4));
    // The round trip is exact because a float widened to double and narrowed again keeps its
    // value.
    EXPECT_EQ(MountingPosition(pose), kSample);
    EXPECT_EQ(kSample.toPoint2D(), Point2D(2, 3));

    MountingPosition m;
    EXPECT_EQ(&m.set(1.0f, -1.5f, 0.5f, 2.0f, 3.0f, 4.0f), &m);
    EXPECT_EQ(m, kSample);
}

TEST(MountingPositionTest, NormalizeAnglesBringsEachIntoHalfOpenRange)
{
    // Yaw 4 is above pi and loses one turn, about -2.283; roll -7 gains one, about -0.717. The
    // float nearest pi comes out as -pi, since the upper end is not part of the range.
    MountingPosition m(4.0f, static_cast<float>(M_PI), -7.0f, 1, 2, 3);
    m.normalizeAngles();
    EXPECT_NEAR(m.getYawAngle(), 4.0 - 2 * M_PI, 1e-6);
    EXPECT_FLOAT_EQ(m.getPitchAngle(), -static_cast<float>(M_PI));
    EXPECT_NEAR(m.getRollAngle(), -7.0 + 2 * M_PI, 1e-6);
    EXPECT_EQ(m.getX(), 1.0f);

    // Constructors and setters store angles as given.
    EXPECT_EQ(MountingPosition(4.0f, 0, 0, 0, 0, 0).getYawAngle(), 4.0f);
}

} // namespace

/*
 * Checks a position made of three angles and a point: arithmetic, comparison, the binary record
 * and the printed form. Arithmetic brings angles into the range from -pi up to but not including
 * pi, while construction and scaling leave them as they are. The record is tried through pointer,
 * reader and stream, first intact, then with a foreign version and then cut short. In both failure
 * cases the target must keep its former values.
 */
#include "research/geometry/Position3D.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::TraceCapture;

namespace {

// Version 1; yaw 0.5, pitch -2.5, roll 1, x 2, y 3, z 10.
const char* const kSampleHex = "00000001"
                               " 3FE0000000000000 C004000000000000 3FF0000000000000"
                               " 4000000000000000 4008000000000000 4024000000000000";
// Each value is a short binary fraction, so it passes through text, bytes and back without
// rounding.
const Position3D kSample(0.5, -2.5, 1.0, 2.0, 3.0, 10.0);

// Compares the fields exactly. The equality operator of the class allows a tolerance and could
// hide a small decoding error.
void expectSame(const Position3D& a, const Position3D& b)
{
    EXPECT_EQ(a.getYawAngle(), b.getYawAngle());
    EXPECT_EQ(a.getPitchAngle(), b.getPitchAngle());
    EXPECT_EQ(a.getRollAngle(), b.getRollAngle());
    EXPECT_EQ(a.getX(), b.getX());
    EXPECT_EQ(a.getY(), b.getY());
    EXPECT_EQ(a.getZ(), b.getZ());
}

TEST(Position3DTest, ArithmeticNormalisesTheAngles)
{
    const Position3D big(4.0, 0, 0, 1, 2, 3);
    EXPECT_EQ(big.getYawAngle(), 4.0); // stored as given
    // Adding a zero position is enough to normalise: 4 - 2pi is about -2.283.
    const Position3D sum = big + Position3D();
    EXPECT_NEAR(sum.getYawAngle(), 4.0 - 2 * M_PI, 1e-15);
    EXPECT_EQ(sum.getPoint(), Point3D(1, 2, 3));

    Position3D p(3.0, 0.25, -0.5, 1, 1, 1);
    p += Position3D(0.5, 0.25, -0.5, 1, 2, 3);
    // The sum 3 + 0.5 passes pi and wraps to about -2.783; pitch and roll stay in range and are
    // simply added.
    EXPECT_NEAR(p.getYawAngle(), 3.5 - 2 * M_PI, 1e-15);
    EXPECT_DOUBLE_EQ(p.getPitchAngle(), 0.5);
    EXPECT_DOUBLE_EQ(p.getRollAngle(), -1.0);
    EXPECT_EQ(p.getPoint(), Point3D(2, 3, 4));

    // Pi reached by arithmetic becomes -pi.
    const Position3D half(M_PI / 2, 0, 0, 0, 0, 0);
    EXPECT_EQ((half + half).getYawAngle(), -M_PI);

    // Wraps in the other direction: -3 - 1 = -4 lies below -pi and becomes about 2.283.
    const Position3D diff = Position3D(-3.0, 0, 0, 5, 5, 5) - Position3D(1.0, 0, 0, 1, 2, 3);
    EXPECT_NEAR(diff.getYawAngle(), -4.0 + 2 * M_PI, 1e-15);
    EXPECT_EQ(diff.getPoint(), Point3D(4, 3, 2));
}

TEST(Position3DTest, ScalingTouchesOnlyThePoint)
{
    // The roll of 4.0 is beyond pi on purpose; it must come through the scaling unchanged and not
    // normalised.
    Position3D p(0.5, 0.25, 4.0, 1, -2, 3);
    p *= 2.0;
    EXPECT_EQ(p.getPoint(), Point3D(2, -4, 6));
    EXPECT_EQ(p.getYawAngle(), 0.5);
    EXPECT_EQ(p.getRollAngle(), 4.0);
    p /= 4.0;
    EXPECT_EQ(p.getPoint(), Point3D(0.5, -1, 1.5));
    EXPECT_EQ(p.getPitchAngle(), 0.25);
}

TEST(Position3DTest, EqualityUsesTheDoubleTolerances)
{
    const Position3D base(0.1, 0.2, 0.3, 1, 2, 3);
    // The limit lies between the two offsets used here: a difference of 1e-12 is accepted and one
    // of 2e-11 is not.
    EXPECT_TRUE(base == Position3D(0.1 + 1e-12, 0.2, 0.3, 1, 2, 3 + 1e-12));
    EXPECT_FALSE(base == Position3D(0.1, 0.2 + 2e-11, 0.3, 1, 2, 3));
    EXPECT_FALSE(base == Position3D(0.1, 0.2, 0.3 - 2e-11, 1, 2, 3));
    EXPECT_FALSE(base == Position3D(0.1, 0.2, 0.3, 1, 2, 3.001));
}

TEST(Position3DTest, RecordRoundTripsThroughEveryForm)
{
    // A 4-byte version and six 8-byte doubles, 4 + 6 * 8 = 52.
    EXPECT_EQ(Position3D::getSerializedSize(1), 52u);
    const std::vector<UINT8> golden = fromHex(kSampleHex);

    std::vector<UINT8> bytes(52);
    UINT8* w = bytes.data();
    EXPECT_TRUE(kSample.write(w));
    // The pointer is left one past the record, ready for whatever follows it.
    EXPECT_EQ(w, bytes.data() + 52);
    EXPECT_EQ(toHex(bytes), toHex(golden));
    std::ostringstream os;
    kSample.write(os);
    EXPECT_EQ(toHex(os.str()), toHex(golden));

    Position3D fromPointer;
    const UINT8* r = golden.data();
    EXPECT_TRUE(fromPointer.read(r));
    EXPECT_EQ(r, golden.data() + 52);
    expectSame(fromPointer, kSample);

    Position3D fromReader;
    BodyReader in(golden);
    EXPECT_TRUE(fromReader.read(in));
    EXPECT_TRUE(in.atEnd());
    expectSame(fromReader, kSample);

    Position3D fromStream;
    std::istringstream is(os.str());
    fromStream.read(is);
    EXPECT_FALSE(is.fail());
    expectSame(fromStream, kSample);
}

TEST(Position3DTest, OtherVersionIsRefusedWithoutTouchingThePosition)
{
    std::vector<UINT8> bytes = fromHex(kSampleHex);
    // The version is stored high byte first, so its fourth byte turns 1 into 2.
    bytes[3] = 2;
    const Position3D before(0.1, 0.2, 0.3, 4, 5, 6);

    Position3D fromPointer = before;
    const UINT8* r = bytes.data();
    EXPECT_FALSE(fromPointer.read(r));
    // Just the version was consumed. A caller that goes on after a refusal has to skip the
    // remaining 48 bytes itself.
    EXPECT_EQ(r, bytes.data() + 4);
    expectSame(fromPointer, before);

    Position3D fromReader = before;
    BodyReader in(bytes);
    EXPECT_FALSE(fromReader.read(in));
    expectSame(fromReader, before);

    TraceCapture trace;
    Position3D fromStream = before;
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    fromStream.read(is);
    // Failure is the one state set: the bytes were there, so neither end of file nor a broken
    // stream may be reported.
    EXPECT_TRUE(is.fail());
    EXPECT_FALSE(is.bad());
    EXPECT_FALSE(is.eof());
    // Needed before tellg, which returns -1 while the stream is in a failed state.
    is.clear();
    EXPECT_EQ(is.tellg(), 4);
    expectSame(fromStream, before);
    EXPECT_EQ(trace.text(), "Error\tInvalid Position3D version #2\n");
}

TEST(Position3DTest, ShortRecordChangesNothing)
{
    const std::vector<UINT8> bytes = fromHex(kSampleHex);
    const Position3D before(0.1, 0.2, 0.3, 4, 5, 6);

    Position3D fromReader = before;
    // One byte short, so five of the six values decode completely; none of them may show up in the
    // target.
    BodyReader in(bytes.data(), 51);
    EXPECT_THROW(fromReader.read(in), exception::TruncatedDataException);
    expectSame(fromReader, before);

    Position3D fromStream = before;
    std::istringstream is(std::string(bytes.begin(), bytes.begin() + 51));
    fromStream.read(is);
    EXPECT_TRUE(is.fail());
    expectSame(fromStream, before);
}

TEST(Position3DTest, StreamOutputListsPointThenAngles)
{
    std::ostringstream os;
    // Printing puts the point before the angles, the reverse of the constructor and the record, so
    // this text cannot be matched to them field by field.
    os << kSample;
    EXPECT_EQ(os.str(), "(2, 3, 10, 0.5, -2.5, 1)");
}

} // namespace

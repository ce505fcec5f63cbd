/*
 * Checks a vector of x, y and z that carries a fourth component along in storage and in its binary
 * record. Setters, equality and text work on the first three components, while getVector,
 * setVector and the record cover all four. The tests therefore plant a non-zero fourth value
 * through setVector and look for where it shows up and where it does not.
 */
#include "research/geometry/transformation/PositionVector.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace vard::research;
using namespace vard::research::transformation;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

TEST(PositionVectorTest, ConstructionLeavesTheFourthComponentZero)
{
    const PositionVector<double> v(1, 2, 3);
    EXPECT_EQ(v.getVector(), (std::array<double, 4>{1, 2, 3, 0}));
    EXPECT_EQ(PositionVector<float>().getVector(), (std::array<float, 4>{0, 0, 0, 0}));

    PositionVector<double> w = v;
    w.setX(-1);
    w.setY(-2);
    w.setZ(-3);
    EXPECT_EQ(w.getVector(), (std::array<double, 4>{-1, -2, -3, 0}));
}

TEST(PositionVectorTest, EqualityIgnoresTheFourthComponentButNotNaN)
{
    PositionVector<double> a(1, 2, 3);
    PositionVector<double> b;
    b.setVector({1, 2, 3, 7});
    EXPECT_EQ(a, b);
    // The comparison has no tolerance, so a difference in the seventh decimal already counts.
    EXPECT_FALSE(a == PositionVector<double>(1, 2, 3.0000001));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PositionVector<double> withNaN(nan, 0, 0);
    EXPECT_FALSE(withNaN == withNaN);
}

TEST(PositionVectorTest, RecordCarriesAllFourComponents)
{
    // A non-zero fourth component must survive the round trip.
    PositionVector<double> d;
    // These values are exact in binary, so the expected bytes hold without rounding: -2.5 is
    // C004000000000000.
    d.setVector({1.0, -2.5, 0.5, 3.0});
    EXPECT_EQ(PositionVector<double>::getSerializedSize(), 32u);
    std::vector<UINT8> bytes(32);
    UINT8* w = bytes.data();
    d.write(w);
    // write moves the caller's pointer to just past the record, so records can be written back to
    // back.
    EXPECT_EQ(w, bytes.data() + 32);
    EXPECT_EQ(toHex(bytes),
              toHex(fromHex("3FF0000000000000 C004000000000000 3FE0000000000000 4008000000000000")));
    PositionVector<double> back;
    BodyReader in(bytes);
    back.read(in);
    EXPECT_TRUE(in.atEnd());
    // Compares the arrays because operator== would not notice a lost fourth component.
    EXPECT_EQ(back.getVector(), d.getVector());

    PositionVector<float> f;
    f.setVector({1.0f, -1.5f, 0.5f, 2.0f});
    EXPECT_EQ(PositionVector<float>::getSerializedSize(), 16u);
    std::ostringstream os;
    f.write(os);
    EXPECT_EQ(toHex(os.str()), "3F 80 00 00 BF C0 00 00 3F 00 00 00 40 00 00 00");
    PositionVector<float> fromStream;
    std::istringstream is(os.str());
    fromStream.read(is);
    EXPECT_FALSE(is.fail());
    EXPECT_EQ(fromStream.getVector(), f.getVector());
    const std::string raw = os.str();
    const UINT8* r = reinterpret_cast<const UINT8*>(raw.data());
    PositionVector<float> fromPointer;
    fromPointer.read(r);
    EXPECT_EQ(fromPointer.getVector(), f.getVector());
}

TEST(PositionVectorTest, ShortRecordChangesNothing)
{
    // 31 bytes hold three whole doubles and seven bytes of the fourth. A reader that stored each
    // value as it arrived would already have overwritten x, y and z.
    const std::vector<UINT8> bytes(31, 0x40);
    PositionVector<double> v(1, 2, 3);
    BodyReader in(bytes);
    EXPECT_THROW(v.read(in), exception::TruncatedDataException);
    EXPECT_EQ(v.getVector(), (std::array<double, 4>{1, 2, 3, 0}));

    // The stream form reports the short record through the fail bit, where BodyReader throws.
    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    v.read(is);
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(v.getVector(), (std::array<double, 4>{1, 2, 3, 0}));
}

TEST(PositionVectorTest, TextHasNoBlanksAndNoFourthComponent)
{
    PositionVector<float> v;
    v.setVector({1.5f, -2.0f, 0.25f, 9.0f});
    EXPECT_EQ(v.toString(), "(1.5,-2,0.25)");
    // Numbers appear with six significant digits, so 123456789 becomes 1.23457e+08 and the text
    // cannot restore the value.
    EXPECT_EQ(PositionVector<double>(1.0 / 3.0, 1e-7, 123456789).toString(), "(0.333333,1e-07,1.23457e+08)");
}

} // namespace

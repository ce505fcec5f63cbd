/*
 * Checks a quaternion in float and double: conversion from and to Euler angles, exact equality,
 * text in degrees, and the binary record. The typed tests run once per precision and choose
 * tolerances to match. Angles go in as roll, pitch, yaw in radians, whereas the text lists yaw
 * first. The record tests write a known quaternion and read it back through a BodyReader, a stream
 * or a raw pointer, and then confirm that a cut record leaves the target as it was.
 */
#include "research/geometry/transformation/Quaternion.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

using namespace vard::research;
using namespace vard::research::transformation;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

template <class T>
class QuaternionTest : public testing::Test
{
};
using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(QuaternionTest, Precisions);

TYPED_TEST(QuaternionTest, EulerAnglesRoundTrip)
{
    using T = TypeParam;
    const double tol = std::is_same_v<T, float> ? 2e-6 : 1e-13;
    // The fixed seed gives the engine the same sequence in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    // Stays short of pi, where an angle could come back as its equivalent with the other sign,
    // such as 3.15 as about -3.133.
    std::uniform_real_distribution<double> angle(-3.1, 3.1);
    // Stays inside a quarter turn (about 1.5708). At that pitch roll and yaw turn about the same
    // axis and can no longer be told apart.
    std::uniform_real_distribution<double> pitchAngle(-1.5, 1.5);
    for (int i = 0; i < 300; ++i) {
        const T roll = T(angle(rng)), pitch = T(pitchAngle(rng)), yaw = T(angle(rng));
        Quaternion<T> q;
        q.setFromEulerAngles(roll, pitch, yaw);
        ASSERT_NEAR(q.getRollAngle(), roll, tol);
        ASSERT_NEAR(q.getPitchAngle(), pitch, tol);
        ASSERT_NEAR(q.getYawAngle(), yaw, tol);
        // The casts make the products and the sum run in double, so for float the check measures
        // the stored coefficients and not its own rounding.
        const double norm = std::sqrt(double(q.getQw()) * q.getQw() + double(q.getQx()) * q.getQx() +
                                      double(q.getQy()) * q.getQy() + double(q.getQz()) * q.getQz());
        ASSERT_NEAR(norm, 1.0, tol);
    }
}

TYPED_TEST(QuaternionTest, NeutralAndZeroQuaternionsReportNoTurn)
{
    using T = TypeParam;
    Quaternion<T> q;
    q.setFromEulerAngles(0, 0, 0);
    EXPECT_EQ(q, Quaternion<T>(1, 0, 0, 0));
    EXPECT_EQ(q.toString(), "Yaw: 0 deg, Pitch: 0 deg, Roll: 0 deg\n");

    const Quaternion<T> zero;
    EXPECT_EQ(zero.getYawAngle(), T(0));
    EXPECT_EQ(zero.getPitchAngle(), T(0));
    EXPECT_EQ(zero.getRollAngle(), T(0));
}

TYPED_TEST(QuaternionTest, QuarterPitchIsNotLostToRounding)
{
    using T = TypeParam;
    for (T sign : {T(1), T(-1)}) {
        Quaternion<T> q;
        // Rounding can push the sine of this pitch slightly above 1, where std::asin returns NaN.
        q.setFromEulerAngles(T(0.3), sign * T(M_PI / 2), T(-0.2));
        EXPECT_FALSE(std::isnan(q.getPitchAngle()));
        // The arcsine is very steep near 1: a sine too small by 1e-7 shifts the angle by about
        // 4.5e-4, hence the wide tolerance.
        EXPECT_NEAR(q.getPitchAngle(), sign * M_PI / 2, 1e-3);
    }
    // Far from unit length the pitch is undefined.
    EXPECT_TRUE(std::isnan(Quaternion<T>(2, 0, 2, 0).getPitchAngle()));
}

TYPED_TEST(QuaternionTest, EqualityIsExactAndNaNIsNeverEqual)
{
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    EXPECT_EQ(Quaternion<T>(1, 2, 3, 4), Quaternion<T>(1, 2, 3, 4));
    // nextafter yields the neighbouring representable value, the smallest difference the type can
    // express.
    EXPECT_FALSE(Quaternion<T>(1, 2, 3, 4) == Quaternion<T>(1, 2, 3, std::nextafter(T(4), T(5))));
    const Quaternion<T> withNaN(1, nan, 0, 0);
    EXPECT_FALSE(withNaN == withNaN);
}

TYPED_TEST(QuaternionTest, TextShowsDegrees)
{
    using T = TypeParam;
    Quaternion<T> q;
    q.setFromEulerAngles(0, 0, T(M_PI / 2));
    EXPECT_EQ(q.toString(), "Yaw: 90 deg, Pitch: 0 deg, Roll: 0 deg\n");
}

TEST(QuaternionRecordTest, RecordsAreBigEndianWFirst)
{
    {
        const Quaternion<double> q(1.0, -2.5, 0.5, 3.0);
        const std::string hex = "3FF0000000000000 C004000000000000 3FE0000000000000 4008000000000000";
        EXPECT_EQ(Quaternion<double>::getSerializedSize(), 32u);
        std::vector<UINT8> bytes(32);
        UINT8* w = bytes.data();
        q.write(w);
        EXPECT_EQ(w, bytes.data() + 32);
        EXPECT_EQ(toHex(bytes), toHex(fromHex(hex)));

        Quaternion<double> back;
        BodyReader in(bytes);
        back.read(in);
        EXPECT_EQ(back, q);
        // Confirms the order w, x, y, z, the same as in the constructor.
        EXPECT_EQ(back.getCoefficients(), (std::array<double, 4>{1.0, -2.5, 0.5, 3.0}));
    }
    {
        const Quaternion<float> q(1.0f, -1.5f, 0.5f, 2.0f);
        EXPECT_EQ(Quaternion<float>::getSerializedSize(), 16u);
        std::ostringstream os;
        q.write(os);
        EXPECT_EQ(toHex(os.str()), "3F 80 00 00 BF C0 00 00 3F 00 00 00 40 00 00 00");

        Quaternion<float> back;
        std::istringstream is(os.str());
        back.read(is);
        EXPECT_FALSE(is.fail());
        EXPECT_EQ(back, q);

        // Keeps a named copy because os.str() returns a temporary, and r would dangle once that
        // was destroyed.
        const std::string bytes = os.str();
        const UINT8* r = reinterpret_cast<const UINT8*>(bytes.data());
        Quaternion<float> fromPointer;
        fromPointer.read(r);
        EXPECT_EQ(fromPointer, q);
    }
}

TEST(QuaternionRecordTest, ShortRecordChangesNothing)
{
    // 14 bytes: three whole floats and half of the fourth.
    const std::vector<UINT8> bytes = fromHex("3F800000 BFC00000 3F000000 4000");
    // The nines differ from the values in the record, so a partial read would show.
    Quaternion<float> q(9, 9, 9, 9);
    BodyReader in(bytes);
    EXPECT_THROW(q.read(in), exception::TruncatedDataException);
    EXPECT_EQ(q, Quaternion<float>(9, 9, 9, 9));

    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    q.read(is);
    EXPECT_TRUE(is.fail());
    EXPECT_EQ(q, Quaternion<float>(9, 9, 9, 9));
}

} // namespace

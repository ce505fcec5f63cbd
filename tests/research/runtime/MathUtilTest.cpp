/*
 * Checks the numeric helpers: rounding, angle arithmetic, the 16-bit wire codes for metres and
 * radians, a checksum over 16-bit words and number-to-text conversion. Most functions exist for
 * float and double, and both are tested because constants and tolerances differ between them. The
 * edge cases matter most here: range ends, NaN, infinities and values that do not fit the target
 * type.
 */
#include "research/runtime/MathUtil.hpp"

#include "research/runtime/Exception.hpp"
#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

using namespace vard::research;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kPi = 3.141592653589793;

// Halves go away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3. Adding 0.5 and
// rounding down would give -2 for the latter.
TEST(MathUtilTest, RoundsHalfAwayFromZero)
{
    EXPECT_EQ(round<int>(2.5f), 3);
    EXPECT_EQ(round<int>(-2.5f), -3);
    EXPECT_EQ(round<int>(2.4999f), 2);
    EXPECT_EQ(round<int>(-0.5f), -1);
    EXPECT_EQ(round<int>(0.0f), 0);
    EXPECT_EQ(round<int>(2.5), 3);
    EXPECT_EQ(round<int>(-2.5), -3);
    EXPECT_EQ(round<unsigned char>(254.5), 255);
    // This value is above the largest int, so the result must not pass through a 32-bit signed
    // type.
    EXPECT_EQ(round<unsigned int>(3000000000.0f), 3000000000u);
    EXPECT_EQ(round<long>(-1234567.5f), -1234568L);
}

TEST(MathUtilTest, RoundAddsTheHalfInDoublePrecision)
{
    // In single precision 0.49999997f + 0.5f would give 1.
    EXPECT_EQ(round<short>(0.49999997f), 0);
    EXPECT_EQ(round<short>(-0.49999997f), 0);
}

TEST(MathUtilTest, RoundOfUnrepresentableValuesIsDefined)
{
    // NaN becomes 0 and values beyond the range of long stop at its limits. A plain cast of such
    // values would be undefined behaviour in C++.
    EXPECT_EQ(round<int>(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(round<long>(1e30), std::numeric_limits<long>::max());
    EXPECT_EQ(round<long>(-1e30f), std::numeric_limits<long>::min());
    // Narrow types keep the low bits.
    EXPECT_EQ(round<unsigned short>(-1.0f), 0xFFFF);
    // 40000 does not fit a signed 16-bit number; keeping the low 16 bits gives 40000 - 65536 =
    // -25536.
    EXPECT_EQ(round<short>(40000.0f), static_cast<short>(40000 - 65536));
}

TEST(MathUtilTest, SquaresAndHypot)
{
    EXPECT_FLOAT_EQ(sqr(1.5f), 2.25f);
    EXPECT_DOUBLE_EQ(sqr(-3.0), 9.0);
    EXPECT_EQ(sqr(65536u), 0u); // wraps modulo 2^32
    // 65535 squared is 4294836225, or 0xFFFE0001, and its low 16 bits are 1. The result has the
    // narrow type of the argument.
    EXPECT_EQ(sqr(static_cast<unsigned short>(65535)), 1);
    EXPECT_FLOAT_EQ(hypot(3.0f, 4.0f), 5.0f);
    EXPECT_DOUBLE_EQ(hypot(1.0, 2.0, 2.0), 3.0);
}

TEST(MathUtilTest, IsNaNAndConstants)
{
    EXPECT_TRUE(isNaN(NaN));
    EXPECT_TRUE(isNaN(NaN_double));
    EXPECT_FALSE(isNaN(0.0f));
    EXPECT_FALSE(isNaN(kInf));
    // This is the float nearest to pi and slightly larger than pi itself, so float and double
    // range ends are not the same number.
    EXPECT_EQ(PI, 3.1415927f);
}

TEST(MathUtilTest, DegreeConversions)
{
    EXPECT_FLOAT_EQ(radToDeg(PI), 180.0f);
    EXPECT_DOUBLE_EQ(radToDeg(kPi / 2), 90.0);
    EXPECT_FLOAT_EQ(degToRad(90.0f), PI / 2);
    EXPECT_DOUBLE_EQ(degToRad(-180.0), -kPi);
    EXPECT_FLOAT_EQ(degToRad(0.8f), 0.0139626339f);
}

TEST(MathUtilTest, FuzzyCompareIsStrictWithinItsTolerance)
{
    EXPECT_TRUE(fuzzyCompare(1.0f, 1.0000005f));
    // A difference equal to the tolerance does not count as equal: 1e-6 for float and, further
    // down, 1e-11 for double.
    EXPECT_FALSE(fuzzyCompare(0.0f, 1e-6f));
    EXPECT_TRUE(fuzzyCompare(0.0f, 0.9e-6f));
    // NaN is not equal to anything, itself included, so isNaN() is needed to test for it.
    EXPECT_FALSE(fuzzyCompare(NaN, NaN));
    EXPECT_TRUE(fuzzyCompare(1.0, 1.0 + 5e-12));
    EXPECT_FALSE(fuzzyCompare(0.0, 1e-11));
    EXPECT_FALSE(fuzzyCompare(1.0, 1.0 + 1e-10));
}

TEST(MathUtilTest, NormalizeRadiansGivesHalfOpenRange)
{
    // The range includes -pi and excludes pi, so each direction has one representation and pi
    // itself moves to -pi.
    EXPECT_EQ(normalizeRadians(PI), -PI);
    EXPECT_EQ(normalizeRadians(-PI), -PI);
    EXPECT_EQ(normalizeRadians(kPi), -kPi);
    EXPECT_EQ(normalizeRadians(-kPi), -kPi);
    EXPECT_NEAR(normalizeRadians(3 * PI / 2), -PI / 2, 1e-6);
    EXPECT_NEAR(normalizeRadians(3 * kPi / 2), -kPi / 2, 1e-12);
    // One full turn is added: -7 + 6.2832 is about -0.7168.
    EXPECT_NEAR(normalizeRadians(-7.0), -7.0 + 2 * kPi, 1e-12);
    EXPECT_EQ(normalizeRadians(1.0f), 1.0f); // in range: unchanged
    EXPECT_TRUE(isNaN(normalizeRadians(NaN)));
    EXPECT_TRUE(isNaN(normalizeRadians(NaN_double)));

    // Covers -40 to 40 radians, more than six turns each way, to show that any number of turns is
    // removed and that rounding never yields the excluded upper end.
    for (int i = -400; i <= 400; ++i) {
        const float f = normalizeRadians(i * 0.1f);
        EXPECT_GE(f, -PI) << i;
        EXPECT_LT(f, PI) << i;
        const double d = normalizeRadians(i * 0.1);
        EXPECT_GE(d, -kPi) << i;
        EXPECT_LT(d, kPi) << i;
    }
}

TEST(MathUtilTest, AngularDifferences)
{
    // The plain difference is 6, but the short way round the circle is 2 pi - 6, about 0.283.
    EXPECT_NEAR(abs_diff_unwrap(3.0f, -3.0f), 2 * kPi - 6.0, 1e-6);
    EXPECT_NEAR(abs_diff_unwrap(3.0, -3.0), 2 * kPi - 6.0, 1e-12);
    // Opposite directions give pi itself, not -pi: the result is a distance from 0 to pi with both
    // ends included.
    EXPECT_FLOAT_EQ(abs_diff_unwrap(0.0f, PI), PI);
    EXPECT_DOUBLE_EQ(abs_diff_unwrap(0.0, kPi), kPi);
    EXPECT_NEAR(abs_diff_unwrap(0.5, 0.5 + 4 * kPi), 0.0, 1e-12);

    EXPECT_NEAR(diff_unwrap_pi(0.1f, 0.2f), 0.1f, 1e-6);
    EXPECT_NEAR(diff_unwrap_pi(0.1, 0.2), 0.1, 1e-12);
    // The difference is second minus first, taken modulo pi: 3.1 - 0.1 = 3.0 is brought to 3.0 -
    // pi, about -0.142. Directions half a turn apart therefore count as equal, unlike in
    // abs_diff_unwrap().
    EXPECT_NEAR(diff_unwrap_pi(0.1f, 3.1f), 3.1 - kPi - 0.1, 1e-6);
    EXPECT_NEAR(diff_unwrap_pi(0.1, 3.1), 3.1 - kPi - 0.1, 1e-12);
    EXPECT_NEAR(diff_unwrap_pi(3.1, 0.1), 0.1 + kPi - 3.1, 1e-12);
}

TEST(MathUtilTest, ModuloHasTheSignOfTheDivisor)
{
    EXPECT_DOUBLE_EQ(modulo(7.5, 2.0), 1.5);
    // The quotient is rounded down: -7.5 / 2 becomes -4, and -7.5 + 8 is 0.5. std::fmod would give
    // -1.5, with the sign of the dividend.
    EXPECT_DOUBLE_EQ(modulo(-7.5, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(modulo(7.5, -2.0), -0.5);
    EXPECT_FLOAT_EQ(modulo(-1.0f, 360.0f), 359.0f);
    EXPECT_FLOAT_EQ(modulo(720.0f, 360.0f), 0.0f);
    // A zero divisor is outside the domain and gives NaN rather than a number.
    EXPECT_TRUE(isNaN(modulo(1.0, 0.0)));
    EXPECT_TRUE(isNaN(modulo(0.0f, 0.0f)));
}

// The decoded value is stored separately because the code is coarser than a float and sends large
// distances to infinity.
struct MetersCase
{
    float meters;
    INT16 code;
    float decoded;
};

TEST(MathUtilTest, CompressedMetersTable)
{
    // Up to 100 m a code step is 1 cm, beyond that 10 cm: 150 m is 10000 + 50 * 10 = 10500. 100.05
    // m falls on half a coarse step and rounds to 10001, which reads back as 100.1 m. The codes
    // 32767 and -32767 stand for the infinities, so 2376.6 m is the largest finite distance.
    const MetersCase cases[] = {
        {0.0f, 0, 0.0f},
        {1.234f, 123, 1.23f},
        {-1.234f, -123, -1.23f},
        {100.0f, 10000, 100.0f},
        {100.05f, 10001, 100.1f},
        {150.0f, 10500, 150.0f},
        {-100.0f, -10000, -100.0f},
        {-150.0f, -10500, -150.0f},
        {2376.6f, 32766, 2376.6f},
        {-2376.6f, -32766, -2376.6f},
        {2376.65f, 32767, kInf},
        {3000.0f, 32767, kInf},
        {kInf, 32767, kInf},
        {-3000.0f, -32767, -kInf},
        {-kInf, -32767, -kInf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meters);
        EXPECT_EQ(compressMeters(c.meters), c.code);
        EXPECT_FLOAT_EQ(decompressMeters(c.code), c.decoded);
        EXPECT_FLOAT_EQ(normalizeMeters(c.meters), c.decoded);
    }
    // The one code left over, -32768, stands for NaN in both directions.
    EXPECT_EQ(compressMeters(NaN), -32768);
    EXPECT_TRUE(isNaN(decompressMeters(-32768)));
    // Both codes next to the fine range decode to the limit.
    EXPECT_FLOAT_EQ(decompressMeters(-9999), -99.99f);
    EXPECT_FLOAT_EQ(decompressMeters(10001), 100.1f);
}

TEST(MathUtilTest, EveryMetersCodeSurvivesARoundTrip)
{
    // The counter is an int because an INT16 could never exceed 32767 and the loop would not end.
    for (int code = -32768; code <= 32767; ++code) {
        const auto c = static_cast<INT16>(code);
        ASSERT_EQ(compressMeters(decompressMeters(c)), c) << code;
    }
}

TEST(MathUtilTest, CompressedRadians)
{
    // The unit is a ten-thousandth of a radian, and the angle is normalized first: pi becomes -pi
    // and so -31416, and 4.0 becomes 4 - 2 pi = -2.2832, hence -22832.
    EXPECT_EQ(compressRadians(PI), -31416);
    EXPECT_EQ(decompressRadians(-31416), -PI);
    // 3.1416 is already above pi, so this code decodes to -PI and the half-open range holds after
    // decoding too.
    EXPECT_EQ(decompressRadians(31416), -PI);
    EXPECT_EQ(compressRadians(4.0f), -22832);
    EXPECT_EQ(compressRadians(3.14159f), 31416); // just below pi rounds up
    EXPECT_EQ(compressRadians(-PI), -31416);
    EXPECT_EQ(compressRadians(0.12345f), 1235);
    EXPECT_EQ(compressRadians(-0.12345f), -1235);
    EXPECT_FLOAT_EQ(decompressRadians(1235), 0.1235f);
    EXPECT_FLOAT_EQ(quantizeRadians(1.00004f), 1.0f);
    EXPECT_FLOAT_EQ(quantizeRadians(PI), -PI);
    // Both end codes stand for angles just outside the range, so decoding has to correct them; the
    // loop checks that no code escapes it.
    for (int code = -31416; code <= 31416; ++code) {
        const float r = decompressRadians(static_cast<INT16>(code));
        ASSERT_GE(r, -PI) << code;
        ASSERT_LT(r, PI) << code;
    }
}

TEST(MathUtilTest, ReadsCompressedValues)
{
    // Three codes, high byte first: 0x2710 is 10000 and gives 100 m, 0x8000 is the NaN code, and
    // the last pair is read as an angle.
    const std::vector<UINT8> bytes = testsupport::fromHex("27 10 80 00 85 30");
    const UINT8* p = bytes.data();
    float meters = 0;
    readCompressedMeters(p, meters);
    EXPECT_FLOAT_EQ(meters, 100.0f);
    readCompressedMeters(p, meters);
    EXPECT_TRUE(isNaN(meters));
    // Each read moves the pointer by two bytes, also for the NaN code.
    EXPECT_EQ(p, bytes.data() + 4);

    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    readCompressedMeters(is, meters);
    EXPECT_FLOAT_EQ(meters, 100.0f);
    // Skips the NaN code so that the angle is read next.
    is.ignore(2);
    float radians = 0;
    readCompressedRadians(is, radians); // 0x8530 = -31440
    // The result is below -pi: reading from a stream does not bring the angle into the normalized
    // range.
    EXPECT_FLOAT_EQ(radians, -3.144f);
    EXPECT_TRUE(is.good());

    // A stream that runs dry reads the code 0 and reports it in its state.
    meters = 5.0f;
    readCompressedMeters(is, meters);
    // The target is overwritten with 0 even though the read failed, so the value alone looks like
    // a valid distance and the caller must check the stream.
    EXPECT_EQ(meters, 0.0f);
    EXPECT_TRUE(is.fail());
}

struct ChecksumCase
{
    std::vector<UINT16> words;
    UINT32 checksum;
};

TEST(MathUtilTest, ChecksumVectors)
{
    // The low half starts at 1 and adds each word, the high half adds up the low halves, both
    // modulo 65521. For 1 and 2 the low half goes 1, 2, 4 and the high half 0, 2, 6, which gives
    // 0x00060004.
    const ChecksumCase cases[] = {
        {{}, 0x00000001u},
        {{0x0001, 0x0002}, 0x00060004u},
        {{0xFFFF}, 0x000F000Fu},
        {{0xFFF0, 0xFFF0}, 0xFFF0FFF0u},
        {{0xFFF0}, 0x00000000u}, // 1 + 0xFFF0 = 65521 wraps to 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const UINT16* begin = c.words.data();
        EXPECT_EQ(computeChecksum(begin, begin + c.words.size()), c.checksum);
    }
}

TEST(MathUtilTest, ChecksumOverSeveralRangesEqualsOneBlock)
{
    std::vector<UINT16> words;
    for (int i = 0; i < 5000; ++i) {
        // The words run from 65535 down to 30542, large enough for the sums to pass the modulus
        // many times.
        words.push_back(static_cast<UINT16>(0xFFFF - i * 7));
    }
    const UINT32 whole = computeChecksum(words.data(), words.data() + words.size());

    UINT32 pieces = initMultiBlockChecksum();
    // The pieces hold 2, 1 and 4997 words. The running checksum carries the whole state, so where
    // the cuts fall must not matter.
    updateMultiBlockChecksum(words.data(), words.data() + 2, pieces);
    updateMultiBlockChecksum(words.data() + 2, words.data() + 3, pieces);
    updateMultiBlockChecksum(words.data() + 3, words.data() + words.size(), pieces);
    EXPECT_EQ(pieces, whole);

    // Both sums stay below the modulus.
    UINT16 low = 0;
    UINT16 high = 0;
    splitChecksum(whole, low, high);
    EXPECT_LT(low, 65521);
    EXPECT_LT(high, 65521);
}

TEST(MathUtilTest, InvalidChecksumStaysInvalid)
{
    const UINT16 words[] = {1, 2, 3};
    // Valid halves are below 65521, so a computed checksum cannot have all bits set. That leaves
    // this value free as a mark for "invalid", which further updates must not turn into a
    // valid-looking sum.
    UINT32 checksum = 0xFFFFFFFFu;
    updateMultiBlockChecksum(words, words + 3, checksum);
    EXPECT_EQ(checksum, 0xFFFFFFFFu);
    EXPECT_FALSE(isValidChecksum(0xFFFFFFFFu));
    // Only the exact mark is rejected; the halves are not checked against the modulus.
    EXPECT_TRUE(isValidChecksum(0xFFFFFFFEu));
    EXPECT_TRUE(isValidChecksum(initMultiBlockChecksum()));
}

TEST(MathUtilTest, ChecksumRefusesBrokenRanges)
{
    testsupport::TraceCapture trace;
    const UINT16 words[] = {1, 2, 3};
    UINT32 checksum = initMultiBlockChecksum();
    // One null end or a reversed range would make the loop over the words run through foreign
    // memory, so each is refused with an exception.
    EXPECT_THROW(updateMultiBlockChecksum(nullptr, words + 3, checksum), exception::InvalidArgumentException);
    EXPECT_THROW(updateMultiBlockChecksum(words, nullptr, checksum), exception::InvalidArgumentException);
    EXPECT_THROW(updateMultiBlockChecksum(words + 3, words, checksum), exception::InvalidArgumentException);
    // The refused calls must leave the running checksum as it was.
    EXPECT_EQ(checksum, initMultiBlockChecksum());
    EXPECT_TRUE(trace.contains("Error\t"));
    // An empty vector's data() may be null: an empty range either way.
    EXPECT_EQ(computeChecksum(nullptr, nullptr), 1u);
}

TEST(MathUtilTest, SplitAndJoinChecksum)
{
    // The first argument becomes the low half and the second the high half, the same order in
    // which splitChecksum() returns them.
    const UINT32 joined = joinChecksum(0x1234, 0xABCD);
    EXPECT_EQ(joined, 0xABCD1234u);
    UINT16 low = 0;
    UINT16 high = 0;
    splitChecksum(joined, low, high);
    EXPECT_EQ(low, 0x1234);
    EXPECT_EQ(high, 0xABCD);
}

enum CanConstant { CanFirst = 3, CanSecond = 700 };
// The underlying type is a byte, which a stream would print as a character; the text must be the
// number 9.
enum class ScopedConstant : UINT8 { Value = 9 };

TEST(MathUtilTest, TextForms)
{
    EXPECT_EQ(toString(42), "42");
    EXPECT_EQ(toString(4000000000u), "4000000000");
    EXPECT_EQ(toString(static_cast<unsigned short>(65535)), "65535");
    EXPECT_EQ(toString(-1.5), "-1.5");
    // toString() prints a float with nine significant digits, enough to get the same float back.
    // toS() below uses six, which reads better but loses digits: 1234567 becomes 1.23457e+06.
    EXPECT_EQ(toString(0.1f), "0.100000001");
    EXPECT_EQ(toString(CanSecond), "700");
    EXPECT_EQ(toString(ScopedConstant::Value), "9");

    EXPECT_EQ(toS(0.1f), "0.1");
    EXPECT_EQ(toS(1234567.0), "1.23457e+06");
    EXPECT_EQ(toS(-17), "-17");
    EXPECT_EQ(toS(CanFirst), "3");
}

} // namespace

/*
 * Checks integer parameters of several widths, which fall into two groups. The 8-bit kinds report
 * a number outside their type separately from unreadable text and keep the old value on failure,
 * whereas the wider kinds take over whatever the stream's reader leaves behind. Tables of texts
 * run through runCases, which binds a fresh variable for every row. A range passed to the
 * constructor is enforced by validate and for defaults, not by set.
 */
#include "research/config/ParamInteger.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

using UINT8Param = ParamInteger<unsigned char, Param::IntegerUINT8>;
using INT8Param = ParamInteger<signed char, Param::IntegerINT8>;
using INT16Param = ParamInteger<short, Param::IntegerINT16>;
using UINT16Param = ParamInteger<unsigned short, Param::IntegerUINT16>;
using INT32Param = ParamInteger<int, Param::IntegerINT32>;
using UINT64Param = ParamInteger<unsigned long long, Param::IntegerUINT64>;

// One row for runCases. An empty trace text means that nothing at all may be traced, not that the
// trace goes unchecked.
struct Case
{
    std::string text;
    bool ok;
    // Holding each width in one signed type means that the largest unsigned 64-bit value appears
    // here as -1.
    long long value; // the bound value afterwards
    std::string trace;
};

template <class P>
void runCases(const std::vector<Case>& cases, typename P::value_type start)
{
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // Every row starts from the same value, so a result of 9 in the tables below means the
        // variable was not touched.
        typename P::value_type value = start;
        P param(0u, "N", value);
        TraceCapture trace;
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_EQ(static_cast<long long>(value), c.value);
        if (c.trace.empty()) {
            EXPECT_EQ(trace.text(), "");
        } else {
            EXPECT_TRUE(trace.contains("Error\t" + c.trace)) << trace.text();
        }
    }
}

TEST(ParamIntegerTest, EightBitKindsRefuseNumbersOutsideTheirType)
{
    // The prefix decides the base: "0x1F" is 1 * 16 + 15 = 31 and "010" is octal 8, while a lone
    // "0" is still zero. 256 and -1 each miss the range 0 to 255 by one.
    runCases<UINT8Param>({{"255", true, 255, ""},
                          {"0x1F", true, 31, ""},
                          {"0X1f", true, 31, ""},
                          {"010", true, 8, ""},
                          {"0", true, 0, ""},
                          {"256", false, 9, "Value out of range for UINT8 parameter 'N'"},
                          {"-1", false, 9, "Value out of range for UINT8 parameter 'N'"},
                          {"x", false, 9, "Cannot parse value for UINT8 parameter 'N'"},
                          {"", false, 9, "Cannot parse value for UINT8 parameter 'N'"}},
                         9);
    // A sign may stand before the prefix, so "-0x10" gives -16. The lower limit reaches one
    // further than the upper one, -128 against 127.
    runCases<INT8Param>({{"-128", true, -128, ""},
                         {"127", true, 127, ""},
                         {"-0x10", true, -16, ""},
                         {"128", false, 9, "Value out of range for INT8 parameter 'N'"},
                         {"-129", false, 9, "Value out of range for INT8 parameter 'N'"},
                         {"a", false, 9, "Cannot parse value for INT8 parameter 'N'"}},
                        9);
}

TEST(ParamIntegerTest, WiderKindsFollowTheStreamAndAreGivenEvenOnFailure)
{
    // Beyond the type: its limit; not a number: 0; nothing: unchanged.
    runCases<INT16Param>({{"40000", false, 32767, "Cannot parse value for IntegerINT16 integer parameter 'N'"},
                          {"-40000", false, -32768, "Cannot parse value for IntegerINT16 integer parameter 'N'"},
                          {"x", false, 0, "Cannot parse value for IntegerINT16 integer parameter 'N'"},
                          {"", false, 9, "Cannot parse value for IntegerINT16 integer parameter 'N'"},
                          {"0x7fff", true, 32767, ""},
                          {"-010", true, -8, ""}},
                         9);
    // One past the maximum fails, yet the variable ends at 65535, so code that ignores the result
    // of set would go on with the limit.
    runCases<UINT16Param>({{"65535", true, 65535, ""},
                           {"65536", false, 65535, "Cannot parse value for IntegerUINT16 integer parameter 'N'"}},
                          9);
    // Both texts are 2 to the power of 64 minus 1, and the cast to long long in runCases turns
    // that into -1.
    runCases<UINT64Param>({{"18446744073709551615", true, -1, ""}, {"0xFFFFFFFFFFFFFFFF", true, -1, ""}}, 9);

    short value = 1;
    INT16Param param(0u, "N", value);
    TraceCapture trace;
    EXPECT_FALSE(param.set("40000"));
    // A failed set still marks this kind as given, so the flag alone does not prove that a
    // readable value arrived.
    EXPECT_TRUE(param.isGiven());
}

TEST(ParamIntegerTest, RangeIsLeftToValidation)
{
    int value = 0;
    INT32Param param("N", value, "", "5", Param::Maintainer, "", 0, 10);
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(param.isGiven());
    // Here 11 is stored although the limit is 10. The limit itself is valid, as the check below
    // shows.
    EXPECT_TRUE(param.set("11"));
    EXPECT_FALSE(param.validate());
    EXPECT_TRUE(param.set("10"));
    EXPECT_TRUE(param.validate());
    TraceCapture trace;
    // As a default the same 11 throws, so a default is held to the range as well as to the syntax.
    EXPECT_THROW(INT32Param("N", value, "", "11", Param::Maintainer, "", 0, 10), std::runtime_error);
    EXPECT_THROW(INT32Param("N", value, "", "ten", Param::Maintainer, "", 0, 10), std::runtime_error);
}

TEST(ParamIntegerTest, WritesDecimalWhateverTheStreamBase)
{
    // 65 is the character code of "A" in ASCII, so streaming the variable as a character would
    // write a letter instead of the number.
    unsigned char u8 = 65;
    signed char i8 = -5;
    long long i64 = std::numeric_limits<long long>::min();
    EXPECT_EQ(UINT8Param(u8).get(), "65");
    EXPECT_EQ(INT8Param(i8).get(), "-5");
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the template list.
    EXPECT_EQ((ParamInteger<long long, Param::IntegerINT64>(i64).get()), "-9223372036854775808");

    int value = 255;
    INT32Param param(value);
    std::ostringstream os;
    os << std::hex << param;
    // The hex setting of the stream must not reach the parameter, or this would be "ff".
    EXPECT_EQ(os.str(), "255");
    std::istringstream is("0x10 20");
    is >> std::oct >> param;
    // The prefix in "0x10" decides, giving 16 despite the octal setting, and reading stops before
    // the 20. The caller's octal flag must still be set afterwards.
    EXPECT_EQ(value, 16);
    EXPECT_TRUE(is.flags() & std::ios::oct);
}

TEST(ParamIntegerTest, WrittenFormReadsBack)
{
    for (const long long v : {0LL, 1LL, -1LL, 12345678901LL, std::numeric_limits<long long>::max()}) {
        long long value = v;
        ParamInteger<long long, Param::IntegerINT64> param(value);
        const std::string text = param.get();
        // Replacing the value with 7, which is not among the tested numbers, ensures that the
        // read-back has to store something.
        value = 7;
        ASSERT_TRUE(param.set(text));
        EXPECT_EQ(value, v);
    }
}

} // namespace

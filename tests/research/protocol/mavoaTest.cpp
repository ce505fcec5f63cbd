/*
 * Checks the text form of the protocol both ways: writers put hex or signed decimal text into a
 * byte buffer, and readers turn such tokens back into numbers and strings. The integer readers run
 * in two forms, one on a bare token and one that takes the token from a TokenCursor. The cursor
 * holds the reading position, so consecutive reads in a test depend on their order. Integer
 * readers refuse bad characters with std::out_of_range, while the real reader answers with NaN or
 * 0.0. The last test strips the framing from received bytes.
 */
#include "research/protocol/mavoa.hpp"

#include "support/Hex.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cmath>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Runs the writer on a zeroed 64-byte buffer and returns the bytes it claims to have written. The
// writer is not told the size, so the text of a case, with a trailing NUL if there is one, has to
// fit into 64 bytes.
std::string mavoaWritten(const std::function<UINT16(UINT8*)>& writer, UINT16* length = nullptr)
{
    UINT8 buf[64] = {};
    const UINT16 n = writer(buf);
    if (length != nullptr) {
        *length = n;
    }
    // Built from the returned count, not up to the first NUL, so a writer that counted one byte
    // too many shows up as a mismatch.
    return std::string(reinterpret_cast<const char*>(buf), n);
}

struct MavoaWriterCase {
    const char* what;
    std::function<UINT16(UINT8*)> writer;
    const char* expected;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<MavoaWriterCase>& mavoaWriterCases()
{
    // Unsigned values are written as upper-case hex without leading zeros. INT32 uses the two's
    // complement pattern, so -2 becomes FFFFFFFE. INT8 is decimal with an explicit sign, and zero
    // counts as positive: "+0".
    static const std::vector<MavoaWriterCase> cases = {
        {"UINT32 0", [](UINT8* b) { return mavoa::addUINT32ToBuffer(b, 0); }, "0"},
        {"UINT32 26", [](UINT8* b) { return mavoa::addUINT32ToBuffer(b, 26); }, "1A"},
        {"UINT32 max", [](UINT8* b) { return mavoa::addUINT32ToBuffer(b, 0xFFFFFFFFu); }, "FFFFFFFF"},
        {"UINT32 0x10000", [](UINT8* b) { return mavoa::addUINT32ToBuffer(b, 0x10000); }, "10000"},
        {"UINT16 255", [](UINT8* b) { return mavoa::addUINT16ToBuffer(b, 255); }, "FF"},
        {"UINT8 0", [](UINT8* b) { return mavoa::addUINT8ToBuffer(b, 0); }, "0"},
        {"INT32 -1", [](UINT8* b) { return mavoa::addINT32ToBuffer(b, -1); }, "FFFFFFFF"},
        {"INT32 -2", [](UINT8* b) { return mavoa::addINT32ToBuffer(b, -2); }, "FFFFFFFE"},
        {"INT8 0", [](UINT8* b) { return mavoa::addINT8ToBuffer(b, 0); }, "+0"},
        {"INT8 5", [](UINT8* b) { return mavoa::addINT8ToBuffer(b, 5); }, "+5"},
        {"INT8 100", [](UINT8* b) { return mavoa::addINT8ToBuffer(b, 100); }, "+100"},
        {"INT8 127", [](UINT8* b) { return mavoa::addINT8ToBuffer(b, 127); }, "+127"},
        {"INT8 -7", [](UINT8* b) { return mavoa::addINT8ToBuffer(b, -7); }, "-7"},
        {"INT8 -10", [](UINT8* b) { return mavoa::addINT8ToBuffer(b, -10); }, "-10"},
        {"INT8 -128", [](UINT8* b) { return mavoa::addINT8ToBuffer(b, -128); }, "-128"},
        {"string", [](UINT8* b) { return mavoa::addStringToBuffer(b, "DeviceIdent"); }, "DeviceIdent"},
        {"empty string", [](UINT8* b) { return mavoa::addStringToBuffer(b, ""); }, ""},
    };
    return cases;
}

TEST(MavoaWriterTest, WritesTheTableOfValues)
{
    for (const auto& c : mavoaWriterCases()) {
        UINT16 length = 0;
        EXPECT_EQ(mavoaWritten(c.writer, &length), c.expected) << c.what;
        // The length is filled in by the call on the line before, so this check has to come
        // second.
        EXPECT_EQ(length, std::string(c.expected).size()) << c.what;
    }
}

TEST(MavoaWriterTest, StringWriterStoresANulBehindTheText)
{
    UINT8 buf[8];
    // The fill with 'x' (0x78) shows which bytes were written: 41 42 is the text, 00 the NUL, and
    // the 78 behind it is untouched. The result 2 leaves the NUL out, so a write that follows at
    // that offset replaces it.
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(mavoa::addStringToBuffer(buf, "AB"), 2);
    EXPECT_EQ(toHex(std::vector<UINT8>(buf, buf + 4)), "41 42 00 78");
}

TEST(MavoaWriterTest, FramesAPayload)
{
    const std::string payload = "RN DeviceIdent";
    UINT8 frame[32];
    // In and out parameter: it goes in as the payload size, 14, and comes back as the frame size,
    // 17, which adds STX, the letter 's' (0x73) and ETX. The target needs room for those three
    // extra bytes.
    UINT16 length = static_cast<UINT16>(payload.size());
    mavoa::addFrameToBuffer(frame, reinterpret_cast<const UINT8*>(payload.data()), &length);
    EXPECT_EQ(length, payload.size() + 3);
    EXPECT_EQ(toHex(std::vector<UINT8>(frame, frame + length)),
              "02 73 52 4E 20 44 65 76 69 63 65 49 64 65 6E 74 03");
}

TEST(MavoaWriterTest, NibblesAndDigitValues)
{
    EXPECT_EQ(mavoa::nibbleToAscii(0), '0');
    EXPECT_EQ(mavoa::nibbleToAscii(9), '9');
    EXPECT_EQ(mavoa::nibbleToAscii(10), 'A');
    EXPECT_EQ(mavoa::nibbleToAscii(15), 'F');
    testsupport::TraceCapture trace;
    try {
        mavoa::nibbleToAscii(16);
        // Leaves the test when no exception came, so a silently accepted 16 cannot pass.
        FAIL() << "16 is not a nibble";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("Tried to convert value > 0x0f into hex-nibble: 16"), std::string::npos);
    }
    EXPECT_EQ(mavoa::getValueOfChar('7'), 7);
    EXPECT_EQ(mavoa::getValueOfChar('C'), 12);
    // getValueOfChar takes upper-case digits and throws on 'c'; GetNibble accepts the same 'c' and
    // reports failure by its result.
    EXPECT_THROW(mavoa::getValueOfChar('c'), std::out_of_range);
    // Starts at a value neither call produces, so 12 and then 0 must have been stored by
    // GetNibble. A failed call overwrites the output with 0 and does not keep the previous value.
    UINT8 value = 99;
    EXPECT_TRUE(mavoa::GetNibble('c', value));
    EXPECT_EQ(value, 12);
    EXPECT_FALSE(mavoa::GetNibble('G', value));
    EXPECT_EQ(value, 0);
}

TEST(MavoaWriterTest, DecimalWriterUsesSeventeenDigitsAndWarns)
{
    testsupport::TraceCapture trace;
    EXPECT_EQ(mavoaWritten([](UINT8* b) { return mavoa::detail::writeToBuffer(b, 1.5); }), "1.5");
    // Seventeen significant digits are enough to bring a double back exactly, which is why 0.1
    // shows its rounding error while 1.5 stays short.
    EXPECT_EQ(mavoaWritten([](UINT8* b) { return mavoa::detail::writeToBuffer(b, 0.1); }), "0.10000000000000001");
    EXPECT_EQ(mavoaWritten([](UINT8* b) { return mavoa::detail::writeToBuffer(b, -2e20); }), "-2e+20");
    // One warning per written value: three writes, three lines.
    EXPECT_EQ(trace.lines().size(), 3u);
    EXPECT_TRUE(trace.contains(
        "Warning\tWarning:: Writing of floating-point values has not been cross-checked in MaVo-A format!"));
}

// --- Readers

struct MavoaIntegerCase {
    const char* token;
    long long expected; // the value, or kMavoaThrows
};
// Shares the field with real results, so no case may expect -999999 as a value.
constexpr long long kMavoaThrows = -999999;

// Sends each token through both forms of a reader and expects the same outcome. Where the token is
// valid, the cursor must stand on NEXT afterwards, which shows that the token and the blank behind
// it were consumed. After an exception the cursor position is not checked.
void checkMavoaIntegerCases(const char* reader, const std::vector<MavoaIntegerCase>& cases,
                            const std::function<long long(std::string_view)>& tokenForm,
                            const std::function<long long(mavoa::TokenCursor*)>& consumingForm)
{
    testsupport::TraceCapture trace;
    for (const auto& c : cases) {
        // A named string, because the cursor reads in place and keeps no copy; the text has to
        // outlive it.
        const std::string text = std::string(c.token) + " NEXT";
        mavoa::TokenCursor cursor(text);
        if (c.expected == kMavoaThrows) {
            EXPECT_THROW(tokenForm(c.token), std::out_of_range) << reader << " " << c.token;
            EXPECT_THROW(consumingForm(&cursor), std::out_of_range) << reader << " " << c.token;
        } else {
            EXPECT_EQ(tokenForm(c.token), c.expected) << reader << " " << c.token;
            EXPECT_EQ(consumingForm(&cursor), c.expected) << reader << " " << c.token;
            EXPECT_EQ(cursor.rest(), "NEXT") << reader << " " << c.token;
        }
    }
}

TEST(MavoaReaderTest, UnsignedReadersTakeHexOrPlusDecimal)
{
    // A plain token is hex, a token with '+' is decimal. The 32-bit reader wraps instead of
    // refusing: 100000000 in hex and +4294967296 are both 2^32 and give 0. Letters also count as
    // digits behind a '+', so +1A is 1 * 10 + 10 = 20.
    checkMavoaIntegerCases(
        "decodeUINT32",
        {{"+255", 255}, {"FF", 255}, {"0", 0}, {"FFFFFFFF", 4294967295LL}, {"100000000", 0}, {"+4294967296", 0},
         {"+1A", 20}, {"ff", kMavoaThrows}, {"-1", kMavoaThrows}, {"1G", kMavoaThrows}},
        [](std::string_view t) { return static_cast<long long>(mavoa::decodeUINT32(t)); },
        [](mavoa::TokenCursor* c) { return static_cast<long long>(mavoa::decodeUINT32(c)); });
    // Unlike the 32-bit reader, the narrower ones check the range: hex 10000 is 65536, one more
    // than fits, and throws.
    checkMavoaIntegerCases(
        "decodeUINT16", {{"FFFF", 65535}, {"+65535", 65535}, {"10000", kMavoaThrows}, {"+65536", kMavoaThrows}},
        [](std::string_view t) { return static_cast<long long>(mavoa::decodeUINT16(t)); },
        [](mavoa::TokenCursor* c) { return static_cast<long long>(mavoa::decodeUINT16(c)); });
    checkMavoaIntegerCases(
        "decodeUINT8", {{"FF", 255}, {"+7", 7}, {"100", kMavoaThrows}, {"+256", kMavoaThrows}},
        [](std::string_view t) { return static_cast<long long>(mavoa::decodeUINT8(t)); },
        [](mavoa::TokenCursor* c) { return static_cast<long long>(mavoa::decodeUINT8(c)); });
}

TEST(MavoaReaderTest, SignedReadersTakeSignsAndPatterns)
{
    // Without a sign the token is a bit pattern, so FFFFFFF4 is -12. With a sign it is decimal,
    // and a second sign is an unknown character.
    checkMavoaIntegerCases(
        "decodeINT32",
        {{"-12", -12}, {"FFFFFFF4", -12}, {"+12", 12}, {"7FFFFFFF", 2147483647LL}, {"-0", 0}, {"--1", kMavoaThrows}},
        [](std::string_view t) { return static_cast<long long>(mavoa::decodeINT32(t)); },
        [](mavoa::TokenCursor* c) { return static_cast<long long>(mavoa::decodeINT32(c)); });
    // Here hex is not taken as a 16-bit pattern: 8000 means 32768, which is above 32767 and
    // throws. Negative values in this table need the minus sign.
    checkMavoaIntegerCases(
        "decodeINT16",
        {{"7FFF", 32767}, {"-32768", -32768}, {"+32767", 32767}, {"8000", kMavoaThrows}, {"-32769", kMavoaThrows},
         {"+32768", kMavoaThrows}},
        [](std::string_view t) { return static_cast<long long>(mavoa::decodeINT16(t)); },
        [](mavoa::TokenCursor* c) { return static_cast<long long>(mavoa::decodeINT16(c)); });
}

TEST(MavoaReaderTest, BadCharacterAndEmptyTokenThrowWithTheirText)
{
    testsupport::TraceCapture trace;
    try {
        mavoa::decodeUINT32("ff");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find(": Unknown character where 0..9 or A..F was expected: 'f'"),
                  std::string::npos);
    }
    EXPECT_TRUE(trace.contains("Error\tUnknown character where 0..9 or A..F was expected: 'f'"));
    EXPECT_THROW(mavoa::decodeUINT32(""), std::out_of_range);
    // A default string_view has a null data pointer, so looking at its first character before
    // checking the length would read through null.
    EXPECT_THROW(mavoa::decodeINT32(std::string_view()), std::out_of_range);
    // Blanks hold no token; the reader must throw and not return 0.
    mavoa::TokenCursor blanks("   ");
    EXPECT_THROW(mavoa::decodeUINT32(&blanks), std::out_of_range);
}

// NaN is written as a negative expectation.
void checkMavoaRealCases()
{
    struct Case {
        const char* token;
        double expected;
    };
    const double nan = std::nan("");
    // Without a sign, exactly eight hex digits of either case give a single-precision pattern:
    // 3F800000 is 1.0. Seven digits, a stray character or an unsigned "1.5" give NaN. Behind a
    // sign the longest decimal prefix counts, so "+1.5xyz" is 1.5 and "+abc" is 0.0. Too large a
    // value becomes HUGE_VAL.
    const Case cases[] = {
        {"3F800000", 1.0}, {"3f800000", 1.0}, {"C0000000", -2.0}, {"+1.5", 1.5}, {"-2e3", -2000.0},
        {"+1.5xyz", 1.5},  {"+abc", 0.0},     {"-", 0.0},         {"+", 0.0},    {"3F80000", nan},
        {"3F80000G", nan}, {"", nan},         {"1.5", nan},       {"+1e999", HUGE_VAL},
        {"-1e-999", -0.0}, {"+0.25", 0.25},
    };
    for (const auto& c : cases) {
        const double got = mavoa::decodeReal(std::string_view(c.token));
        // NaN is unequal even to itself, so EXPECT_EQ could not pass for these cases.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.token << " gave " << got;
        } else {
            // Compares with ==, for which -0.0 and 0.0 are equal; the sign of a zero is not
            // checked.
            EXPECT_EQ(got, c.expected) << c.token;
        }
    }
    const std::string text = "+1.5 3F800000";
    mavoa::TokenCursor cursor(text);
    // Two reads from one cursor, first a decimal and then a pattern: the form is chosen anew for
    // each token.
    EXPECT_EQ(mavoa::decodeReal(&cursor), 1.5);
    EXPECT_EQ(mavoa::decodeReal(&cursor), 1.0);
}

// The cases sit in a function so that the locale fixture below can run the same table under a
// decimal comma.
TEST(MavoaReaderTest, RealReaderTakesDecimalsAndSinglePrecisionPatterns) { checkMavoaRealCases(); }

// Decimal reading and writing must not follow the process locale.
class MavoaDecimalCommaLocaleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With a null name setlocale just queries. Its result may be overwritten by the next
        // setlocale call, so the name is copied into a string before the locale is changed.
        m_saved = std::setlocale(LC_ALL, nullptr);
        // The same locale goes by different names on different systems; the first one that is
        // installed is taken.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                m_active = true;
                break;
            }
        }
        if (!m_active) {
            // A skip in SetUp leaves out the test body, but TearDown still runs, so m_saved has to
            // be set by then.
            GTEST_SKIP() << "no decimal-comma locale installed (scripts/setup.sh makes de_DE.UTF-8)";
        }
        // Without a comma in effect the test would pass and prove nothing.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    // The locale belongs to the whole process, so tests that run later would inherit the comma if
    // it were not put back.
    void TearDown() override { std::setlocale(LC_ALL, m_saved.c_str()); }

    std::string m_saved;
    bool m_active = false;
};

TEST_F(MavoaDecimalCommaLocaleTest, DecimalsReadAndWriteAsInTheCLocale)
{
    checkMavoaRealCases();
    testsupport::TraceCapture trace;
    EXPECT_EQ(mavoaWritten([](UINT8* b) { return mavoa::detail::writeToBuffer(b, 1.5); }), "1.5");
    // Parsing stops at the comma and gives 1.0. A reader that followed the locale would return
    // 1.5.
    EXPECT_EQ(mavoa::decodeReal(std::string_view("+1,5")), 1.0);
}

TEST(MavoaReaderTest, XByteAssemblesLittleEndianBytes)
{
    testsupport::TraceCapture trace;
    const std::string text = "1 2 3";
    mavoa::TokenCursor cursor(text);
    // The first token is the lowest byte: 1 | 2 << 8 is 0x0201. The third token stays in the
    // cursor.
    EXPECT_EQ(mavoa::decodeXByte(&cursor, 2), 0x0201u);
    EXPECT_EQ(cursor.rest(), "3");
    const std::string big = "1 100";
    mavoa::TokenCursor bigCursor(big);
    // Tokens are hex, so 100 is 256 and does not fit into a byte.
    EXPECT_THROW(mavoa::decodeXByte(&bigCursor, 2), std::out_of_range);
    mavoa::TokenCursor fiveCursor(text);
    // Five exceeds both the three tokens present and the four bytes of a 32-bit value; a refusal
    // for either reason passes.
    EXPECT_THROW(mavoa::decodeXByte(&fiveCursor, 5), std::out_of_range);
    const std::string four = "78 56 34 12";
    mavoa::TokenCursor fourCursor(four);
    EXPECT_EQ(mavoa::decodeXByte(&fourCursor, 4), 0x12345678u);
}

TEST(MavoaReaderTest, XByteOverTokenizerLeavesTheIteratorOnTheLastToken)
{
    testsupport::TraceCapture trace;
    const std::string text = "1 2 3";
    const boost::char_separator<char> separator(" ");
    // The tokenizer keeps iterators into the text, so the string must outlive it.
    const boost::tokenizer<boost::char_separator<char>> tokens(text, separator);
    struct Case {
        UINT16 count;
        UINT32 expected;
        const char* leftOn;
    };
    // The iterator stops on the last token read, not behind it, so a caller has to step on before
    // reading further. A count of 4 over three tokens uses what is there and does not throw, and a
    // count of 0 does not move the iterator.
    for (const Case c : {Case{2, 0x0201, "2"}, Case{3, 0x030201, "3"}, Case{4, 0x030201, "3"}, Case{0, 0, "1"}}) {
        auto it = tokens.begin();
        EXPECT_EQ(mavoa::decodeXByte(it, tokens.end(), c.count), c.expected) << c.count;
        // Fatal on purpose: dereferencing the end iterator on the next line would be undefined.
        ASSERT_NE(it, tokens.end());
        EXPECT_EQ(*it, c.leftOn) << c.count;
    }
    auto it = tokens.end();
    EXPECT_EQ(mavoa::decodeXByte(it, tokens.end(), 2), 0u);
    const std::string bad = "1 100";
    const boost::tokenizer<boost::char_separator<char>> badTokens(bad, separator);
    auto badIt = badTokens.begin();
    EXPECT_THROW(mavoa::decodeXByte(badIt, badTokens.end(), 2), std::out_of_range);
}

TEST(MavoaReaderTest, StringReaderTakesLengthOrToken)
{
    struct Case {
        const char* text;
        UINT16 length;
        const char* result;
        const char* rest;
    };
    // A length counts characters, blanks included, so 3 takes "A B" from "A B C". One more
    // character is then skipped whatever it is, which is why "ABC" with length 2 leaves nothing.
    // Length 0 takes the next token instead.
    for (const Case c : {Case{"XY", 2, "XY", ""}, Case{"XY Z", 2, "XY", "Z"}, Case{"A B", 0, "A", "B"},
                         Case{"A B C", 3, "A B", "C"}, Case{"ABC", 2, "AB", ""}}) {
        mavoa::TokenCursor cursor(c.text);
        EXPECT_EQ(mavoa::decodeString(&cursor, c.length), c.result) << c.text;
        EXPECT_EQ(cursor.rest(), c.rest) << c.text;
    }
    testsupport::TraceCapture trace;
    mavoa::TokenCursor shortCursor("XY");
    EXPECT_THROW(mavoa::decodeString(&shortCursor, 3), std::out_of_range);
}

TEST(MavoaTokenCursorTest, TakesTokensAndKeepsTheLastOne)
{
    mavoa::TokenCursor cursor("  A B");
    EXPECT_TRUE(cursor.hasToken());
    EXPECT_EQ(cursor.countTokens(), 2u);
    EXPECT_EQ(mavoa::getNextStringToken(&cursor), "A");
    EXPECT_EQ(cursor.rest(), "B");
    EXPECT_TRUE(cursor.hasToken());
    EXPECT_EQ(mavoa::getNextStringToken(&cursor), "B");
    // When the text ends right behind the last token, that token stays: rest() and
    // getNextStringToken() keep returning it. The end is therefore recognised by hasToken(), not
    // by an empty rest().
    EXPECT_EQ(cursor.rest(), "B");
    EXPECT_FALSE(cursor.hasToken());
    EXPECT_EQ(cursor.countTokens(), 0u);
    EXPECT_EQ(mavoa::getNextStringToken(&cursor), "B");

    mavoa::TokenCursor trailing("A  ");
    EXPECT_EQ(trailing.next(), "A");
    // One blank is consumed with the token and the second remains. It holds no token, so the next
    // call throws and does not repeat "A".
    EXPECT_EQ(trailing.rest(), " ");
    EXPECT_FALSE(trailing.hasToken());
    testsupport::TraceCapture trace;
    EXPECT_THROW(trailing.next(), std::out_of_range);
    mavoa::TokenCursor empty("");
    EXPECT_FALSE(empty.hasToken());
    EXPECT_THROW(mavoa::getNextStringToken(&empty), std::out_of_range);
}

TEST(MavoaTokenCursorTest, ReadsAWholeTelegramWithoutCopyingIt)
{
    const std::string text = "SN LMDscandata 1 +5 FFFFFFFE 3F800000";
    mavoa::TokenCursor cursor(text);
    EXPECT_EQ(cursor.next(), "SN");
    const std::string_view name = cursor.next();
    EXPECT_EQ(name, "LMDscandata");
    // The same address shows that the token is a view into the text, offset 3 being just behind
    // "SN ". Tokens become invalid together with the string.
    EXPECT_EQ(name.data(), text.data() + 3);
    EXPECT_EQ(mavoa::decodeUINT8(&cursor), 1);
    EXPECT_EQ(mavoa::decodeUINT16(&cursor), 5);
    EXPECT_EQ(mavoa::decodeINT32(&cursor), -2);
    EXPECT_EQ(mavoa::decodeReal(&cursor), 1.0);
    EXPECT_FALSE(cursor.hasToken());
}

// --- Received frames

TEST(MavoaFrameTest, ReceivedTextLosesFramingAndHubPrefix)
{
    struct Case {
        const char* frameHex;
        const char* text;
    };
    const Case cases[] = {
        // STX 's' "{ 00 01 82}" "RA X" ETX
        {"02 73 7B 20 30 30 20 30 31 20 38 32 7D 52 41 20 58 03", "RA X"},
        {"02 73 52 41 20 58 03", "RA X"},
        {"02 73 03", ""},
        // a NUL inside ends the text
        {"02 73 52 41 00 58 03", "RA"},
    };
    for (const auto& c : cases) {
        auto frame = fromHex(c.frameHex);
        // A copy to compare with, since getTelegramText has to leave the frame as it was.
        const auto unchanged = frame;
        EXPECT_EQ(mavoa::getTelegramText(frame), c.text) << c.frameHex;
        EXPECT_EQ(frame, unchanged);
        // Runs after getTelegramText because it changes the buffer: the last byte, the ETX, is
        // replaced by 0.
        EXPECT_EQ(mavoa::convertRxBufferToString(frame.data(), static_cast<UINT16>(frame.size())), c.text)
            << c.frameHex;
        EXPECT_EQ(frame.back(), 0) << "the ETX is overwritten";
    }
    // Two bytes cannot hold STX, letter and ETX; both functions answer with an empty text and do
    // not throw.
    UINT8 tiny[2] = {0x02, 0x73};
    EXPECT_EQ(mavoa::convertRxBufferToString(tiny, 2), "");
    EXPECT_EQ(mavoa::getTelegramText(std::span<const UINT8>(tiny, 2)), "");
}

} // namespace

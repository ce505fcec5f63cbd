/*
 * Exercises the string helpers and the path-based ftruncate() against literal expectations. Where
 * one function has many cases, a local Case table is looped over and the inputs are streamed into
 * the failure message, so a broken row can be told from its neighbours. The two ftruncate tests
 * work on real files in a temporary directory of their own; failing calls are judged by return
 * value, by trace text and, where it matters, by the state of the file afterwards.
 */
#include "research/runtime/StringUtil.hpp"

#include "research/runtime/Trace.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vard::research;
namespace fs = std::filesystem;

namespace {

// Owns a fresh directory for the lifetime of one test. Files placed in it go away with the object,
// and the unique name keeps parallel runs apart.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp() replaces the six X characters in place, so it needs a writable buffer, and the
        // string holds the real directory name only after the call. That is why m_path is set
        // last.
        std::string pattern = (fs::temp_directory_path() / "rangoram-stringutil-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // An empty name yields the directory path with a trailing separator, which the last ftruncate
    // failure case uses.
    fs::path file(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

void writeFile(const fs::path& path, const std::string& content)
{
    // The stream closes when the function returns, so the bytes have left its buffer before the
    // caller reopens the file by path.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators hand over raw bytes, so whitespace and NULs survive; the extension
    // check in the ftruncate test depends on that. A file that cannot be opened reads as an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(StringUtilTest, WildcmpMatchesWholeText)
{
    struct Case {
        const char* pattern;
        const char* text;
        int match;
    };
    const Case cases[] = {
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"*.umr", "a.umr", 1},
        {"*.umr", ".umr", 1},
        {"*.umr", "a.umr.bak", 0},
        {"*", "", 1},
        {"", "", 1},
        {"", "a", 0},
        {"?", "", 0},
        {"A*", "abc", 0},
        {"a*", "abc", 1},
        {"abc", "ab", 0},
        {"ab", "abc", 0},
        {"a**b", "ab", 1},
        {"a*b*c", "axxbyyc", 1},
        {"a*b*c", "axxbyy", 0},
        // Needs backtracking: the first "ab" after the star is a false start.
        {"*abc", "ababc", 1},
        {"*a?c*d", "xabcabcxd", 1},
        {"*?", "", 0},
        {"*?", "x", 1},
        {"scan_*_??.umr", "scan_2024_01.umr", 1},
        {"scan_*_??.umr", "scan_2024_1.umr", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcmp(c.pattern, c.text), c.match) << '"' << c.pattern << "\" vs \"" << c.text << '"';
    }
    // A null pointer behaves like an empty string on either side: it matches "" or "*", but a null
    // pattern does not match "a".
    EXPECT_EQ(wildcmp(nullptr, ""), 1);
    EXPECT_EQ(wildcmp("*", nullptr), 1);
    EXPECT_EQ(wildcmp(nullptr, "a"), 0);
}

TEST(StringUtilTest, CaseInsensitiveLessThan)
{
    struct Case {
        std::string lhs;
        std::string rhs;
        bool less;
    };
    // The relation is a strict order, as sorting needs: "ABC" and "abc" are not less than each
    // other and so count as equivalent, and a proper prefix comes first. "Zeta" is not less than
    // "alpha", although a plain byte comparison would put 'Z' (0x5A) before 'a' (0x61).
    const Case cases[] = {
        {"abc", "ABD", true}, {"ABD", "abc", false}, {"ABC", "abc", false}, {"abc", "ABC", false},
        {"ab", "abc", true},  {"abc", "ab", false},  {"", "a", true},       {"", "", false},
        {"Zeta", "alpha", false},
        // Bytes above 0x7F sort after ASCII letters rather than as negative chars.
        {"a", "\xE9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringCompare_CaseInsensitive(c.lhs, c.rhs), c.less) << c.lhs << " < " << c.rhs;
    }
}

TEST(StringUtilTest, CaseInsensitiveIdentityComparesCommonPrefix)
{
    struct Case {
        std::string a;
        std::string b;
        int maxLength;
        bool identical;
    };
    // The number of characters compared is the smallest of both lengths and maxLength. "Hello" and
    // "Help" agree over 3 characters ("Hel") but differ at the fourth. When that number is zero or
    // negative the answer is false, so two strings are not identical merely because nothing was
    // compared.
    const Case cases[] = {
        {"Hello", "hELLO world", 100, true},
        {"Hello", "hELLO world", 0, false},
        {"Hello", "hELLO world", -1, false},
        {"", "hello", 100, false},
        {"hello", "", 100, false},
        {"Hello", "Help", 3, true},
        {"Hello", "Help", 4, false},
        {"abc", "abd", INT_MAX, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(areStringsIdentical_CaseInsensitive(c.a, c.b, c.maxLength), c.identical)
            << c.a << " / " << c.b << " / " << c.maxLength;
    }
}

TEST(StringUtilTest, CaseMappingCopies)
{
    const std::string text = "Scan 42 ok";
    EXPECT_EQ(toLower(text), "scan 42 ok");
    EXPECT_EQ(toUpper(text), "SCAN 42 OK");
    // The argument must stay as it was; the mapping works on a copy.
    EXPECT_EQ(text, "Scan 42 ok");
}

TEST(StringUtilTest, TokenizeAppendsNonEmptyRuns)
{
    struct Case {
        std::string text;
        std::string delimiters;
        std::vector<std::string> tokens;
    };
    // The delimiters form a set of single characters, not a separator string, and runs of them
    // yield no empty tokens: " a,,b " gives just "a" and "b". Without delimiters the whole text is
    // one token.
    const std::vector<Case> cases = {
        {" a,,b ", " ,", {"a", "b"}},
        {"a", " ,", {"a"}},
        {"", " ,", {}},
        {" ,, ", " ,", {}},
        {"one two  three", " ", {"one", "two", "three"}},
        {"a b", "", {"a b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        tokenize(c.text, tokens, c.delimiters);
        EXPECT_EQ(tokens, c.tokens) << '"' << c.text << '"';
    }

    // Tokens are added behind what the vector already holds, so a caller that reuses a vector has
    // to clear it first.
    std::vector<std::string> tokens = {"kept"};
    tokenize("x y", tokens, " ");
    EXPECT_EQ(tokens, (std::vector<std::string>{"kept", "x", "y"}));
}

TEST(StringUtilTest, StrToIntReadsLeadingNumber)
{
    struct Case {
        std::string text;
        int value;
    };
    // Leading whitespace and one sign directly before the digits are accepted, and reading stops
    // at the first character that is no digit: "3.9" gives 3 and "0x1F" gives the 0 before the
    // 'x'. Text without a leading number also gives 0, so the result alone does not tell "0" from
    // "abc".
    const Case cases[] = {
        {" 42abc", 42},     {"abc", 0},  {"", 0},        {"-17", -17},  {"+5", 5},
        {"\t\n 7 8", 7},    {"3.9", 3},  {"- 3", 0},     {"0x1F", 0},   {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strToInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(StringUtilTest, PrefixSuffixAndContainment)
{
    EXPECT_TRUE(startsWith("LMS511", "LMS"));
    EXPECT_FALSE(startsWith("LMS511", "lms"));
    // A prefix or suffix longer than the text is simply not found. An empty one is found in every
    // text, the empty text included.
    EXPECT_FALSE(startsWith("LM", "LMS"));
    EXPECT_TRUE(startsWith("", ""));
    EXPECT_TRUE(startsWith("abc", ""));

    EXPECT_TRUE(endsWith("file.umr", ".umr"));
    EXPECT_FALSE(endsWith("file.umr", ".UMR"));
    EXPECT_FALSE(endsWith("mr", ".umr"));
    EXPECT_TRUE(endsWith("abc", ""));
    EXPECT_TRUE(endsWith("abc", "abc"));

    EXPECT_TRUE(contains("width=3###color", "###"));
    EXPECT_FALSE(contains("width", "###"));
    EXPECT_TRUE(contains("", ""));
    EXPECT_TRUE(contains("abc", ""));
    EXPECT_FALSE(contains("", "a"));
}

TEST(StringUtilTest, PrintableAsciiIsSpaceToTilde)
{
    // The counter is an int because a char could not reach 256 and end the loop. Where char is
    // signed, bytes from 0x80 up become negative in the cast and still have to be refused.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        EXPECT_EQ(isPrintableAscii(c), byte >= 0x20 && byte <= 0x7E) << byte;
    }
    // A string is printable when no character in it fails the test, hence true for an empty one.
    EXPECT_TRUE(isPrintableAscii(std::string()));
    EXPECT_TRUE(isPrintableAscii(std::string("Hello, world ~")));
    EXPECT_FALSE(isPrintableAscii(std::string("tab\there")));
    EXPECT_FALSE(isPrintableAscii(std::string("caf\xE9")));
    // The explicit length keeps the NUL inside the string; built from the bare literal, it would
    // end at "nul" and count as printable.
    EXPECT_FALSE(isPrintableAscii(std::string("nul\0", 4)));
}

TEST(StringUtilTest, TerminationHelpers)
{
    // Length 5 makes the NUL a real fifth character, which is what isTerminated() looks for.
    std::string terminated("text\0", 5);
    EXPECT_TRUE(isTerminated(terminated));
    eraseTermination(terminated);
    EXPECT_EQ(terminated, "text");
    EXPECT_FALSE(isTerminated(terminated));
    // Without a NUL at the end the call changes nothing, so repeating it does not eat into the
    // text.
    eraseTermination(terminated);
    EXPECT_EQ(terminated, "text");

    // One call removes one NUL, not the whole run.
    std::string twoNuls("a\0\0", 3);
    eraseTermination(twoNuls);
    EXPECT_EQ(twoNuls, std::string("a\0", 2));

    std::string empty;
    EXPECT_FALSE(isTerminated(empty));
    // Both erasing helpers have to accept an empty string and leave it empty.
    eraseTermination(empty);
    eraseLastCharacter(empty);
    EXPECT_EQ(empty, "");

    std::string word = "abc";
    eraseLastCharacter(word);
    EXPECT_EQ(word, "ab");
}

TEST(StringUtilTest, ToAsciiKeepsLowSevenBits)
{
    // The top bit is masked off: 0xE9 & 0x7F = 0x69, the letter 'i'. No character is dropped, so
    // 0x80 turns into a NUL and the length stays 3 in the last check.
    EXPECT_EQ(toASCII("\xE9"), "\x69");
    EXPECT_EQ(toASCII("plain text"), "plain text");
    EXPECT_EQ(toASCII(std::string("\x80\xFF\0", 3)), std::string("\x00\x7F\x00", 3));
}

TEST(StringUtilTest, DoubleToStringFixedDigits)
{
    struct Case {
        double value;
        int digits;
        std::string text;
    };
    // 2.5 and 0.125 are exact in binary, so they are true ties here and go to the even digit: "2"
    // and "0.1". Negative zero keeps its sign.
    const Case cases[] = {
        {3.14159, 2, "3.14"}, {-1.5, 2, "-1.50"},   {2.5, 0, "2"},       {0.125, 1, "0.1"},
        {1e6, 3, "1000000.000"}, {-0.0, 1, "-0.0"}, {7.0, 0, "7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doubleToString(c.value, c.digits), c.text) << c.value << " / " << c.digits;
    }
}

// A width far beyond a double's exact digits comes out exact, without the
// stream's stack buffer of the whole width (which overflows the stack).
TEST(StringUtilTest, DoubleToStringHugePrecision)
{
    const std::string s = doubleToString(0.5, 20000000);
    // Two characters for "0." plus 20000000 decimals.
    ASSERT_EQ(s.size(), 20000002u);
    EXPECT_EQ(s.substr(0, 3), "0.5");
    EXPECT_EQ(s.find_first_not_of('0', 3), std::string::npos);

    const std::string tiny = doubleToString(std::numeric_limits<double>::denorm_min(), 1200);
    ASSERT_EQ(tiny.size(), 1202u);
    // 2^-1074: first significant digit at place 324, last (a 5) at place 1074.
    EXPECT_EQ(tiny.substr(2, 323).find_first_not_of('0'), std::string::npos);
    // Place n after the point sits at index n + 1, because "0." takes the first two characters.
    // Place 324 is therefore index 325, and the three characters from index 1073 are places 1072
    // to 1074.
    EXPECT_EQ(tiny.substr(325, 10), "4940656458");
    EXPECT_EQ(tiny.substr(1073, 3), "625");
    EXPECT_EQ(tiny.find_first_not_of('0', 1076), std::string::npos);
}

TEST(StringUtilTest, DoubleToStringAlignsPoints)
{
    struct Case {
        double value;
        UINT32 before;
        UINT32 after;
        std::string text;
    };
    // The first width counts the characters before the point, sign included: -12.5 with width 4
    // gets one leading space. It is a minimum, so 12345.5 with width 2 is not cut.
    const Case cases[] = {
        {3.14159, 4, 2, "   3.14"},
        {-12.5, 4, 1, " -12.5"},
        {7.0, 3, 0, "7   "},
        {12345.5, 2, 1, "12345.5"},
        {1.0, 0, 0, "1"},
        {1.25, 1, 2, "1.25"},
        {0.5, 3, 3, "  0.500"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doubleToString(c.value, c.before, c.after), c.text) << c.value;
    }
    // 4 characters before the point, the point itself and 2 after it.
    EXPECT_EQ(doubleToString(3.14159, 4, 2).size(), 7u);
}

TEST(StringUtilTest, TransformKeepsContainerType)
{
    const std::string upper = algorithm::transform(std::string("a1b"), [](char c) {
        // toupper() is undefined for negative values other than EOF, hence the detour through
        // unsigned char.
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    EXPECT_EQ(upper, "A1B");

    const std::vector<int> squares = algorithm::transform(std::vector<int>{1, 2, 3}, [](int x) { return x * x; });
    EXPECT_EQ(squares, (std::vector<int>{1, 4, 9}));

    const std::list<int> negated = algorithm::transform(std::list<int>{3, 1}, [](int x) { return -x; });
    EXPECT_EQ(negated, (std::list<int>{-3, -1}));

    // The results 1, 2, 2 go into a set again, so the equal ones merge and the result can be
    // smaller than the input.
    const std::set<int> halves = algorithm::transform(std::set<int>{2, 4, 5}, [](int x) { return x / 2; });
    EXPECT_EQ(halves, (std::set<int>{1, 2}));

    EXPECT_TRUE(algorithm::transform(std::vector<int>{}, [](int x) { return x; }).empty());
}

TEST(StringUtilTest, FtruncateShortensExtendsAndKeeps)
{
    TempDir dir;
    const fs::path path = dir.file("rec.umr");
    writeFile(path, "0123456789");

    // The string argument selects the library's function over the POSIX ftruncate() from unistd.h,
    // which takes a file descriptor. The steps below build on each other: each starts from the
    // length the one before left.
    EXPECT_TRUE(ftruncate(path.string(), 10));
    EXPECT_EQ(readFile(path), "0123456789");

    EXPECT_TRUE(ftruncate(path.string(), 4));
    EXPECT_EQ(readFile(path), "0123");

    EXPECT_TRUE(ftruncate(path.string(), 6));
    // Growing pads with NULs; the old bytes '4' and '5' must not come back. The length 6 is
    // spelled out so that the expected string contains the padding.
    EXPECT_EQ(readFile(path), std::string("0123\0\0", 6));

    EXPECT_TRUE(ftruncate(path.string(), 0));
    EXPECT_EQ(fs::file_size(path), 0u);

    // Beyond 4 GiB: the length must not be cut to 32 bits (sparse, no disk use).
    const INT64 large = (INT64{1} << 32) + 3;
    // Cut to 32 bits, this length would be 3.
    EXPECT_TRUE(ftruncate(path.string(), large));
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(large));
}

TEST(StringUtilTest, FtruncateFailuresTraceTheSystemReason)
{
    TempDir dir;
    const fs::path missing = dir.file("missing.umr");
    {
        // Only file and level are captured beside the message, which keeps the expected line free
        // of changing parts such as a time. Each failing call gets a capture of its own.
        testsupport::TraceCapture trace(TLDebug, TraceFieldFile | TraceFieldLevel);
        EXPECT_FALSE(ftruncate(missing.string(), 0));
        EXPECT_EQ(trace.text(), "StringUtil.cpp\tError\tError at ftruncate(\"" + missing.string() +
                                    "\"): No such file or directory\n");
    }
    // A failed call must not leave a newly created file behind.
    EXPECT_FALSE(fs::exists(missing));

    const fs::path existing = dir.file("keep.umr");
    writeFile(existing, "abc");
    {
        testsupport::TraceCapture trace(TLDebug, TraceFieldFile | TraceFieldLevel);
        // The system refuses a negative length, and the content has to survive the attempt.
        EXPECT_FALSE(ftruncate(existing.string(), -1));
        EXPECT_EQ(trace.text(), "StringUtil.cpp\tError\tError at ftruncate(\"" + existing.string() +
                                    "\"): Invalid argument\n");
    }
    EXPECT_EQ(readFile(existing), "abc");

    {
        testsupport::TraceCapture trace(TLDebug, TraceFieldFile | TraceFieldLevel);
        // The empty name makes this the directory itself. Just the start of the message is
        // checked, leaving the system's reason open.
        EXPECT_FALSE(ftruncate(dir.file("").string(), 0));
        EXPECT_NE(trace.text().find("Error at ftruncate("), std::string::npos);
    }
}

#include "research/config/ParamString.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

// --- ParamString ----------------------------------------------------------------

TEST(ParamStringTest, SetByStringTakesQuotedOrLiteralText)
{
    struct Case
    {
        std::string text;
        std::string value;
    };
    // Quotes around the text are removed and what follows the closing one is dropped, so "abc"xyz
    // gives abc. Without a leading quote the text is taken literally, outer blanks, tabs and
    // carriage returns included. Empty text is a valid empty value.
    const std::vector<Case> cases = {
        {"\"a b\"", "a b"},       {"\"\"", ""},          {"abc", "abc"},       {"  a b  ", "  a b  "},
        {"\"abc\"xyz", "abc"},    {"", ""},              {"a\tb\r", "a\tb\r"},
    };
    for (const Case& c : cases) {
        // A start value that no row expects, so a row with an empty result proves that the
        // variable was written.
        std::string value = "old";
        ParamString param("S", value, "", "");
        EXPECT_TRUE(param.setByString(c.text)) << c.text;
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(param.isGiven());
        EXPECT_EQ(param.get(), "\"" + c.value + "\"");
    }
}

TEST(ParamStringTest, RefusesWhatItCouldNotWriteBack)
{
    struct Case
    {
        std::string text;
        std::string trace;
    };
    // The last quote counts as the closing one: "a"b" leaves a"b, which still holds a quote and is
    // refused. A single leading quote has no partner, so the text is taken as bare and its own
    // quote is the fault.
    const std::vector<Case> cases = {
        {"a\"b", "String parameters may not contain any double-quotes: a\"b in parameter 'S'"},
        {"\"a\"b\"", "String parameters may not contain any double-quotes: a\"b in parameter 'S'"},
        {"\"abc", "String parameters may not contain any double-quotes: \"abc in parameter 'S'"},
        {"\"", "String parameters may not contain any double-quotes: \" in parameter 'S'"},
        {"a\nb", "String parameters may not contain any line feeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value = "old";
        ParamString param("S", value, "", "");
        TraceCapture trace;
        EXPECT_FALSE(param.setByString(c.text));
        EXPECT_EQ(value, "old");
        EXPECT_FALSE(param.isGiven());
        EXPECT_TRUE(trace.contains("Error\t" + c.trace)) << trace.text();
        EXPECT_EQ(param.get(), "\"old\"");
    }
}

TEST(ParamStringTest, StreamFormNeedsBothQuotes)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::string value;
        std::string trace;
    };
    // Leading blanks are skipped and reading ends at the closing quote, so the tail is ignored.
    // The message for "abc shows a blank after the c because set() appends one. A line feed ends
    // the search for the closing quote, which is why just "ab appears for the two-line text.
    const std::vector<Case> cases = {
        {"\"a b\" tail", true, "a b", ""},
        {"  \"x\"", true, "x", ""},
        {"\"\"", true, "", ""},
        {"abc", false, "old", "Expected a string enclosed by double-quotes for parameter 'S'."},
        {"", false, "old", "Expected a string enclosed by double-quotes for parameter 'S'."},
        {"\"abc", false, "old", "Missing double-quote at end of line: \"abc \" in parameter 'S'"},
        {"\"ab\ncd\"", false, "old", "Missing double-quote at end of line: \"ab\" in parameter 'S'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value = "old";
        ParamString param("S", value, "", "");
        TraceCapture trace;
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_EQ(value, c.value);
        if (!c.trace.empty()) {
            EXPECT_TRUE(trace.contains("Error\t" + c.trace)) << trace.text();
        }
    }
}

TEST(ParamStringTest, ValueWithAQuoteSetDirectlyIsNotWritten)
{
    // Put into the variable directly, which bypasses the checks made on reading; get() has to make
    // them again.
    std::string value = "a\"b";
    ParamString param(0u, "S", value);
    TraceCapture trace;
    EXPECT_EQ(param.get(), "???");
    EXPECT_TRUE(trace.contains("String parameters may not contain any double-quotes: a\"b in parameter 'S'"));
}

TEST(ParamStringTest, DefaultWithOrWithoutQuotesAndValidation)
{
    std::string value;
    // A default reaches the variable but does not count as given. Quotes around it are optional.
    ParamString bare("S", value, "", "abc");
    EXPECT_EQ(value, "abc");
    EXPECT_FALSE(bare.isGiven());
    ParamString quoted("S", value, "", "\"x y\"");
    EXPECT_EQ(value, "x y");

    // The variable still holds x y from the quoted default. It must be empty here, since an empty
    // value is what a required parameter fails on and an optional one passes.
    value.clear();
    ParamString required("R", value, "", "");
    EXPECT_FALSE(required.validate());
    ParamString optional(0u, "O", value);
    EXPECT_TRUE(optional.validate());
}

// --- ParamPath ------------------------------------------------------------------

TEST(ParamPathTest, ReadsEscapedAndQuotedPaths)
{
    struct Case
    {
        std::string text;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"a\\ b\\\\c", "a b\\c"},
        {"/tmp/x y", "/tmp/x"},
        {"  /tmp/file.umr", "/tmp/file.umr"},
        {"\"/data/my files/a.umr\"", "/data/my files/a.umr"},
        {"\\\"abc", "\"abc"},
        {"a\"b", "a\"b"},
        {"C:\\\\dir", "C:\\dir"},
        {"\"\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value = "old";
        ParamPath param(0u, "P", value);
        EXPECT_TRUE(param.set(c.text));
        EXPECT_EQ(value, c.path);
        EXPECT_TRUE(param.isGiven());
    }
}

TEST(ParamPathTest, WrittenFormReadsBackToTheSamePath)
{
    // Characters that need care when written: blank, backslash, a leading quote, bytes beyond
    // ASCII and a control character. The trailing backslash must be doubled, or it would escape
    // the blank that set() appends.
    const std::vector<std::string> paths = {"a b\\c", "/plain/path", "\"quoted start", "a\"b", "", " lead",
                                            "trail\\", "\xC3\xA4rger/\x01"};
    for (const std::string& original : paths) {
        SCOPED_TRACE(original);
        std::string value = original;
        ParamPath param(0u, "P", value);
        const std::string text = param.get();
        ASSERT_NE(text, "???");
        value = "other";
        ASSERT_TRUE(param.set(text)) << text;
        EXPECT_EQ(value, original);
    }
    std::string value = "a b\\c";
    EXPECT_EQ(ParamPath(value).get(), "a\\ b\\\\c");
    value.clear();
    // An empty path needs the quotes because set() refuses empty text.
    EXPECT_EQ(ParamPath(value).get(), "\"\"");
}

TEST(ParamPathTest, RefusesWhiteSpaceItCannotWrite)
{
    struct Case
    {
        std::string text;
        std::string trace;
    };
    // Quoting or escaping gets these characters past the end-of-path rule, but they are then
    // refused with their ASCII code. Text of blanks alone is an error too; an intended empty path
    // is written as two quotes.
    const std::vector<Case> cases = {
        {"\"a\tb\"", "Invalid character (ASCII code 9) in path 'a\tb'"},
        {"\"a\rb\"", "Invalid character (ASCII code 13) in path 'a\rb'"},
        {"\"a\vb\"", "Invalid character (ASCII code 11) in path 'a\vb'"},
        {"\"a\fb\"", "Invalid character (ASCII code 12) in path 'a\fb'"},
        {"a\\\tb", "Invalid character (ASCII code 9) in path 'a\tb'"},
        {"a\\\rb", "Invalid character (ASCII code 13) in path 'a\rb'"},
        {"", "Path parameter \"P\" has empty value or contains only whitespaces, which is not allowed for PathParams."},
        {" \t ", "Path parameter \"P\" has empty value or contains only whitespaces"},
        {"\"a/b", "Missing double-quote at end of line: \"a/b \" in parameter 'P'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value = "old";
        ParamPath param(0u, "P", value);
        TraceCapture trace;
        EXPECT_FALSE(param.set(c.text));
        EXPECT_EQ(value, "old");
        EXPECT_TRUE(trace.contains("Error\t" + c.trace)) << trace.text();
    }
}

TEST(ParamPathTest, PathWithATabSetDirectlyIsNotWritten)
{
    std::string value = "a\tb";
    ParamPath param(value);
    TraceCapture trace;
    EXPECT_EQ(param.get(), "???");
    EXPECT_TRUE(trace.contains("Invalid character (ASCII code 9) in path 'a\tb'"));
}

TEST(ParamPathTest, DefaultsAndValidation)
{
    std::string value;
    // A default is taken whole, blank included, where set() would have stopped after /var/log/x.
    ParamPath param("P", value, "", "/var/log/x y.txt");
    EXPECT_EQ(value, "/var/log/x y.txt");
    EXPECT_FALSE(param.isGiven());
    TraceCapture trace;
    try {
        // A refused default makes the constructor throw, so no half-configured parameter exists.
        ParamPath bad("P", value, "", "a\tb");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Path Parameter \"P\" could not correctly set() the given default value \"a\tb\" - "
                               "please fix the default value!");
    }
    // The same empty path is valid for an optional parameter and invalid for a required one.
    value.clear();
    EXPECT_TRUE(ParamPath(0u, "O", value).validate());
    EXPECT_FALSE(ParamPath("R", value, "", "").validate());
}

} // namespace

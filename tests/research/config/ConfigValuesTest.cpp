/*
 * Checks ConfigValues, a block of named texts, through its text form, its XML form and its rules
 * for names. The checked way in is insert(), which refuses a name that differs from an existing
 * one only in case, while operator[] enters names unchecked and lets a test build blocks that
 * insert() would refuse. Reading text reports bad syntax with ConfigSyntaxError and keeps the
 * entries read before it. The XML cases go through ticpp elements, and the large inputs check
 * reading time and the limit on line length.
 */
#include "research/config/ConfigValues.hpp"

#include "research/config/ConfigSyntaxError.hpp"
#include "research/config/ticpp.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>

using vard::research::ConfigSyntaxError;
using vard::research::ConfigValues;

namespace {

// The second printer argument turns on compact output, so expected texts need no line breaks or
// indentation.
std::string compact(const ticpp::Node& node)
{
    tinyxml2::XMLPrinter printer(nullptr, true);
    node.Accept(&printer);
    return printer.CStr();
}

} // namespace

TEST(ConfigValues, DefaultAndNamedBlocks)
{
    const ConfigValues empty;
    // The long name is type, blank and quoted name, so two empty parts still leave a blank and a
    // pair of quotes.
    EXPECT_EQ(empty.getLongName(), " \"\"");
    EXPECT_FALSE(empty.hasBeenAccessed());
    ConfigValues block("Dummy", "one");
    EXPECT_EQ(block.getLongName(), "Dummy \"one\"");
    block.setHasBeenAccessed(true);
    // The accessed flag travels with a copy; it is not reset for the new object.
    const ConfigValues copy = block;
    EXPECT_TRUE(copy.hasBeenAccessed());
}

TEST(ConfigValues, WritesHeaderEntriesInNameOrderAndTrailer)
{
    ConfigValues block("Dummy", "one");
    // Entered before "a" on purpose: the output follows the order of the names, not the order of
    // entry.
    block["b"] = "\"x\"";
    block["a"] = "1";
    EXPECT_EQ(block.toString(), "BEGIN Dummy \"one\"\n  a = 1\n  b = \"x\"\nEND\n");
    std::ostringstream indented;
    block.write(indented, "\t", 1);
    // The given indentation goes before each line, header and trailer included, and the two blanks
    // of an entry come after it.
    EXPECT_EQ(indented.str(), "\tBEGIN Dummy \"one\"\n\t  a = 1\n\t  b = \"x\"\n\tEND\n");
    EXPECT_EQ(block.getSerializedSize(), block.toString().size());
    std::ostringstream streamed;
    streamed << block;
    EXPECT_EQ(streamed.str(), block.toString());
}

TEST(ConfigValues, InsertRefusesANameInAnotherCase)
{
    testsupport::TraceCapture trace;
    ConfigValues block("Dummy", "one");
    EXPECT_TRUE(block.insert({"Rate", "1"}).second);
    // The message quotes both spellings with their values, the refused one first, so that a user
    // can find both lines in the file.
    const std::string expected =
        "Duplicate parameter name in configuration Dummy \"one\": Name \"rate\" (= \"2\") was already used before "
        "but with a different upper/lower case spelling: \"Rate\" (= \"1\"). This is not allowed - parameter names "
        "must be case insensitive unique.";
    try {
        block.insert({"rate", "2"});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), expected);
    }
    EXPECT_TRUE(trace.contains("Error\t" + expected));
    // The same spelling is refused as well: insert() throws where a std::map would return false,
    // and the value stays "1".
    EXPECT_THROW(block.insert({"Rate", "3"}), std::invalid_argument);
    EXPECT_EQ(block.at("Rate"), "1");
    EXPECT_EQ(block.size(), 1U);
}

// The case-blind lookup behind insert, over a block that holds spellings
// which only operator[] can make (it skips the check).
TEST(ConfigValues, FindIgnoringCaseFindsEverySpellingAndNothingElse)
{
    ConfigValues block("T", "n");
    for (const char* name : {"Rate", "rate2", "RATE_3", "a", "A1", "Zed", "x-y", "\xC4ra", "Mixed.Name"}) {
        block[name] = name;
    }
    // Case is folded for ASCII letters alone: \xC4RA finds \xC4ra because the first byte is equal,
    // but \xE4ra finds nothing. "Rat" and "Rates" make sure that neither a prefix nor a longer
    // name counts as a match.
    const struct
    {
        const char* asked;
        const char* found; // null: none
    } cases[] = {
        {"Rate", "Rate"},   {"rate", "Rate"},     {"RATE", "Rate"},   {"rAtE2", "rate2"},
        {"rate_3", "RATE_3"}, {"A", "a"},         {"a1", "A1"},       {"zED", "Zed"},
        {"X-Y", "x-y"},     {"\xC4RA", "\xC4ra"}, {"\xE4ra", nullptr}, {"mixed.name", "Mixed.Name"},
        {"Rat", nullptr},   {"Rates", nullptr},   {"", nullptr},      {"rate_", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto at = block.findIgnoringCase(c.asked);
        if (c.found == nullptr) {
            EXPECT_EQ(at, block.end());
        } else {
            ASSERT_NE(at, block.end());
            EXPECT_EQ(at->first, c.found);
        }
    }
    // The exact spelling wins over another one.
    block["RATE"] = "upper";
    EXPECT_EQ(block.findIgnoringCase("RATE")->first, "RATE");
    EXPECT_EQ(block.findIgnoringCase("Rate")->first, "Rate");
    // Both "Rate" and "RATE" match here and neither is exact, so the test leaves open which of
    // them is returned.
    EXPECT_NE(block.findIgnoringCase("rate"), block.end());
}

// Inserting and finding cost no pass over the block: a block of 50,000
// parameters reads in far less time than a pass per parameter would take.
TEST(ConfigValues, LargeBlockReadsInLinearTime)
{
    // Comparing each new name with all names before it would take about 50,000 * 49,999 / 2, or
    // 1.25 billion, comparisons.
    const int count = 50000;
    std::string text = "BEGIN Big \"b\"\n";
    for (int i = 0; i < count; ++i) {
        text += "  Param" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    text += "END\n";
    std::istringstream in(text);
    ConfigValues block;
    // The clock starts after the text is built, so the limit applies to read() alone.
    const auto start = std::chrono::steady_clock::now();
    block.read(in, 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(block.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(block.at("Param12345"), "12345");
    // Linear: a few seconds at the most under the sanitizers; a comparison
    // with every name before takes minutes.
    EXPECT_LT(took, std::chrono::seconds(60));
    // A fast lookup must still find a clash in another case, here with the last name that was
    // read.
    EXPECT_THROW(block.insert({"PARAM49999", "x"}), std::invalid_argument);
}

// Every line of a block is bounded like the BEGIN line: a huge value or name
// is refused with the line's start, and is never read whole.
TEST(ConfigValues, OverlongLinesInsideABlockAreRefused)
{
    // 65,536 bytes; the rows below use one byte more, the smallest length that must fail.
    const std::size_t bound = 64 * 1024;
    const struct
    {
        const char* what;
        std::string text;
        const char* start;
    } cases[] = {
        {"value", "BEGIN T \"n\"\n  a = 1\n  big = " + std::string(bound + 1, 'v') + "\nEND\n", "vvvv"},
        {"name", "BEGIN T \"n\"\n  a = 1\n  " + std::string(bound + 1, 'N') + " = 1\nEND\n", "NNNN"},
        {"comment", "BEGIN T \"n\"\n  a = 1\n  ; " + std::string(bound + 1, 'c') + "\nEND\n", "cccc"},
        {"END line", "BEGIN T \"n\"\n  a = 1\nEND " + std::string(bound + 1, 'e') + "\n", "eeee"},
        {"BEGIN line", "BEGIN T \"" + std::string(bound + 1, 'b') + "\"\n  a = 1\nEND\n", "bbbb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        ConfigValues block;
        try {
            block.read(in, 1);
            ADD_FAILURE() << "no exception";
        } catch (const ConfigSyntaxError& e) {
            const std::string text = e.what();
            // The message must begin with this text, quote a piece of the long part and stay under
            // 1000 bytes, which shows that the line is shortened and not copied whole.
            EXPECT_EQ(text.rfind("A line of the configuration is longer than 65536 bytes: \"", 0), 0u) << text;
            EXPECT_NE(text.find(c.start), std::string::npos);
            EXPECT_LT(text.size(), 1000u);
            // The position must be a real offset; a failed stream would report -1 from tellg().
            EXPECT_GE(static_cast<std::streamoff>(e.getLastGoodPos()), 0);
        }
        EXPECT_TRUE(in.fail());
        // With an overlong BEGIN line the read stops before any entry. In the other rows "a" comes
        // first and must still be there after the exception.
        if (std::string(c.what) != "BEGIN line") {
            EXPECT_EQ(block.at("a"), "1");
        }
    }

    // Lines up to the bound are read as before.
    const std::string value(bound - 16, 'v');
    std::istringstream in("BEGIN T \"n\"\n  big = " + value + "\n  " + std::string(bound, 'N') + " = 2\nEND\n");
    ConfigValues block;
    block.read(in, 1);
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(block.at("big"), value);
    EXPECT_EQ(block.at(std::string(bound, 'N')), "2");
}

TEST(ConfigValues, ReadsOneBlockOnItsOwn)
{
    // Text after the quoted name and after END is dropped together with its line. The stream must
    // then stand at the start of "next", so that a caller can read several blocks in a row.
    std::istringstream in("BEGIN Dummy \"my name\" trailing\n  Rate = 5\n  ; comment\nEND rest of line\nnext");
    ConfigValues block;
    block.read(in, 1);
    EXPECT_EQ(block.getType(), "Dummy");
    EXPECT_EQ(block.getName(), "my name");
    EXPECT_EQ(block.at("Rate"), "5");
    EXPECT_TRUE(in.good());
    std::string next;
    in >> next;
    EXPECT_EQ(next, "next");
}

TEST(ConfigValues, ReadingEndsCleanlyRightAfterEnd)
{
    // No line break follows END, so the read reaches the end of the stream. That sets eofbit, but
    // it must not count as a failure.
    std::istringstream in("BEGIN Dummy \"a\"\n  Rate = 5\nEND");
    ConfigValues block;
    block.read(in, 1);
    EXPECT_FALSE(in.fail());
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(block.at("Rate"), "5");
}

TEST(ConfigValues, ReadFailsLeaveTheEntriesBefore)
{
    // There is no BEGIN line: the entries go straight into the block, which already has its type
    // and name. The name "b" without a value throws, and "a" stays, as read() does not undo what
    // it has entered.
    std::istringstream in("  a = 1\n  b\nEND\n");
    ConfigValues block("T", "n");
    EXPECT_THROW(block.read(in, 1), ConfigSyntaxError);
    EXPECT_EQ(block.size(), 1U);
    EXPECT_EQ(block.at("a"), "1");
}

TEST(ConfigValues, XmlFormRoundTrips)
{
    ConfigValues block("Dummy", "one");
    block["b"] = "\"x\"";
    block["a"] = "1";
    block["empty"] = "";
    block["spaced"] = "5 ; note";
    // Without a parent the caller owns the returned element, hence the unique_ptr.
    std::unique_ptr<ticpp::Element> xml(block.exportXML(nullptr));
    // Entries come out in name order, and an empty value keeps its param element. The semicolon in
    // "5 ; note" is plain value text here and does not start a comment.
    EXPECT_EQ(compact(*xml), "<config type=\"Dummy\" name=\"one\"><param name=\"a\">1</param>"
                             "<param name=\"b\">\"x\"</param><param name=\"empty\"></param>"
                             "<param name=\"spaced\">5 ; note</param></config>");

    ticpp::Document doc;
    doc.Parse(compact(*xml));
    const ConfigValues back(doc.FirstChildElement("config"));
    EXPECT_EQ(back, block);
    EXPECT_EQ(back.toString(), block.toString());
}

TEST(ConfigValues, XmlValuesAreReadWithCondensedWhiteSpace)
{
    ticpp::Document doc;
    // Runs of white space become one blank and the ends are trimmed, so "  5  ;\r\n note " turns
    // into "5 ; note". A line break written as the character reference &#10; is treated the same
    // way.
    doc.Parse("<config type=\"T\" name=\"n\"><param name=\"a\">  5  ;\r\n note </param>"
              "<param name=\"b\">x&#10;y</param></config>");
    const ConfigValues block(doc.FirstChildElement("config"));
    EXPECT_EQ(block.at("a"), "5 ; note");
    // No line break reaches the text form, where it would end the value.
    EXPECT_EQ(block.at("b"), "x y");
}

TEST(ConfigValues, ExportAppendsToAParent)
{
    ticpp::Document doc;
    auto* root = new ticpp::Element("root");
    doc.LinkEndChild(root);
    // Deletes the ticpp wrapper and not the linked node: the document still finds "root" below.
    delete root;
    const ConfigValues block = ConfigValues::create("a", "1");
    std::unique_ptr<ticpp::Element> xml(block.exportXML(doc.FirstChildElement("root")));
    // Likewise, dropping the returned element leaves its node under the parent, as the printed
    // document shows.
    xml.reset();
    EXPECT_EQ(compact(doc), "<root><config type=\"\" name=\"\"><param name=\"a\">1</param></config></root>");
}

TEST(ConfigValues, XmlImportFailures)
{
    struct Row
    {
        const char* xml;
        const char* text; // start of what() of the exception
        bool invalidArgument;
    };
    // Missing attributes come from ticpp as its own exception type. The clash of "A" and "a" comes
    // from the name check and is a std::invalid_argument, so the flag tells which handler must be
    // reached.
    const Row rows[] = {
        {"<config type=\"T\"/>", "Attribute \"name\" does not exist in element \"config\"", false},
        {"<config name=\"n\"/>", "Attribute \"type\" does not exist in element \"config\"", false},
        {"<config type=\"T\" name=\"n\"><param>1</param></config>",
         "Attribute \"name\" does not exist in element \"param\"", false},
        {"<config type=\"T\" name=\"n\"><param name=\"A\">1</param><param name=\"a\">2</param></config>",
         "Duplicate parameter name in configuration T \"n\"", true},
    };
    testsupport::TraceCapture trace;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        ticpp::Document doc;
        doc.Parse(row.xml);
        ConfigValues block;
        try {
            block.importXML(doc.FirstChildElement("config"));
            ADD_FAILURE() << "no exception";
        } catch (const ticpp::Exception& e) {
            EXPECT_FALSE(row.invalidArgument);
            EXPECT_EQ(std::string(e.what()).rfind(row.text, 0), 0U) << e.what();
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(row.invalidArgument);
            EXPECT_EQ(std::string(e.what()).rfind(row.text, 0), 0U) << e.what();
        }
    }
}

TEST(ConfigValues, CreateEntersTheNamedPairs)
{
    // A later pair with an empty name is skipped, and a repeated name replaces the earlier value
    // instead of throwing, so four pairs leave two entries.
    const ConfigValues block = ConfigValues::create("a", "1", "", "skipped", "c", "3", "a", "later");
    EXPECT_EQ(block.size(), 2U);
    EXPECT_EQ(block.at("a"), "later");
    EXPECT_EQ(block.at("c"), "3");
    EXPECT_EQ(block.getType(), "");
    // The first pair is entered even when its name is empty; skipping applies to the pairs after
    // it.
    EXPECT_EQ(ConfigValues::create("", "v").at(""), "v");
}

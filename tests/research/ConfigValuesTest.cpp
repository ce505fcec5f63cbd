/*
 * Checks a configuration block that acts as a map from parameter name to value and carries a type,
 * a name and an accessed flag. Blocks are filled through operator[], insert, create, read or
 * importXML, then written as text or XML and compared as whole strings or looked up entry by
 * entry. The expected strings rely on entries coming out in name order, not in the order they were
 * entered. Where an error must be both traced and thrown, the trace is captured and compared with
 * the exception's text.
 */
#include "research/ConfigValues.hpp"

#include "research/ConfigSyntaxError.hpp"
#include "research/ticpp.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>

using vard::research::ConfigSyntaxError;
using vard::research::ConfigValues;

namespace {

// The second printer argument turns on tinyxml2's compact mode, so the result has no line breaks
// or indentation and fits one literal. Returning a std::string copies the text before the printer
// that owns the buffer is destroyed.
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
    // The long name is the type, a space and the quoted name, so with both empty a leading space
    // and two quotes remain.
    EXPECT_EQ(empty.getLongName(), " \"\"");
    EXPECT_FALSE(empty.hasBeenAccessed());
    ConfigValues block("Dummy", "one");
    EXPECT_EQ(block.getLongName(), "Dummy \"one\"");
    block.setHasBeenAccessed(true);
    const ConfigValues copy = block;
    EXPECT_TRUE(copy.hasBeenAccessed());
}

TEST(ConfigValues, WritesHeaderEntriesInNameOrderAndTrailer)
{
    ConfigValues block("Dummy", "one");
    block["b"] = "\"x\"";
    block["a"] = "1";
    EXPECT_EQ(block.toString(), "BEGIN Dummy \"one\"\n  a = 1\n  b = \"x\"\nEND\n");
    std::ostringstream indented;
    block.write(indented, "\t", 1);
    // The given indentation goes in front of every line, BEGIN and END included; the two blanks of
    // an entry follow it.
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
    // Unlike std::map::insert, a second insert of the very same spelling throws as well, and the
    // stored value stays "1".
    EXPECT_THROW(block.insert({"Rate", "3"}), std::invalid_argument);
    EXPECT_EQ(block.at("Rate"), "1");
    EXPECT_EQ(block.size(), 1U);
}

TEST(ConfigValues, ReadsOneBlockOnItsOwn)
{
    // Text after the quoted name, the comment line and the rest of the END line are all passed
    // over, so the next extraction starts at "next".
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
    std::istringstream in("BEGIN Dummy \"a\"\n  Rate = 5\nEND");
    ConfigValues block;
    block.read(in, 1);
    EXPECT_FALSE(in.fail());
    // Reaching the end of input right behind END sets eof but not fail, so a caller can tell a
    // complete block from a broken one.
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(block.at("Rate"), "5");
}

TEST(ConfigValues, ReadFailsLeaveTheEntriesBefore)
{
    // There is no BEGIN line, so the block keeps its type and name and reads entries at once. The
    // line "b" has no "=" and throws, with "a" already entered.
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
    // The caller owns the returned element, with or without a parent.
    std::unique_ptr<ticpp::Element> xml(block.exportXML(nullptr));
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
    // Deleting the wrapper after linking leaves the node in the document, as the lookup of "root"
    // below shows. The same holds for the exported element reset further down.
    delete root;
    const ConfigValues block = ConfigValues::create("a", "1");
    std::unique_ptr<ticpp::Element> xml(block.exportXML(doc.FirstChildElement("root")));
    xml.reset();
    EXPECT_EQ(compact(doc), "<root><config type=\"\" name=\"\"><param name=\"a\">1</param></config></root>");
}

TEST(ConfigValues, XmlImportFailures)
{
    struct Row
    {
        const char* xml;
        const char* text; // start of what() of the exception
        // True where the duplicate name raises std::invalid_argument instead of ticpp::Exception.
        bool invalidArgument;
    };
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
    // A pair with an empty name is skipped here and the second "a" overwrites the first, so four
    // pairs leave two entries. As the first name, an empty string is entered like any other.
    const ConfigValues block = ConfigValues::create("a", "1", "", "skipped", "c", "3", "a", "later");
    EXPECT_EQ(block.size(), 2U);
    EXPECT_EQ(block.at("a"), "later");
    EXPECT_EQ(block.at("c"), "3");
    EXPECT_EQ(block.getType(), "");
    EXPECT_EQ(ConfigValues::create("", "v").at(""), "v");
}

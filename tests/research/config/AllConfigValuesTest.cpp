/*
 * Checks the text form of a set of configuration blocks, each running from a BEGIN line with type
 * and quoted name to END. Tables of texts drive the reader: valid ones are compared with the
 * canonical form written back, faulty ones with the error message and the marked position. Further
 * tests cover lookups by type, the header scanner on its own and conversion through XML. A stray
 * word or END between blocks ends the reading quietly, while an error inside a block throws and
 * leaves the earlier blocks in the set.
 */
#include "research/config/AllConfigValues.hpp"

#include "research/config/ConfigSyntaxError.hpp"
#include "research/config/ticpp.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

using vard::research::AllConfigValues;
using vard::research::ConfigSyntaxError;
using vard::research::ConfigValues;

namespace {

// The canonical form: two blanks of indent, blanks around the equal sign, and quotes kept as part
// of a value. Rate stands before b, which agrees with byte order (0x52 before 0x62).
const std::string kTwoBlocks = "BEGIN Dev \"one\"\n"
                               "  Rate = 5\n"
                               "  b = \"x\"\n"
                               "END\n"
                               "\n"
                               "BEGIN Dev \"two\"\n"
                               "  Rate = 1\n"
                               "END\n";

AllConfigValues readText(const std::string& text)
{
    std::istringstream in(text);
    AllConfigValues set;
    set.read(in, 1);
    return set;
}

// A temporary file holding a text, removed at the end.
class TextFile
{
public:
    // The process ID keeps parallel runs apart, but within one process the path is the same, so
    // one object at a time may exist.
    explicit TextFile(const std::string& text)
        : m_path((std::filesystem::temp_directory_path() /
                  ("AllConfigValuesTest." + std::to_string(::getpid()) + ".txt"))
                     .string())
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before anyone opens the path. Binary mode keeps carriage returns and offsets unchanged.
        std::ofstream(m_path, std::ios::binary) << text;
    }
    ~TextFile() { std::filesystem::remove(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

TEST(AllConfigValues, WritesBlocksInLongNameOrderWithOneEmptyLineBetween)
{
    AllConfigValues set;
    ConfigValues two("Dev", "two");
    two["Rate"] = "1";
    ConfigValues one("Dev", "one");
    one["b"] = "\"x\"";
    one["Rate"] = "5";
    set.insert(two);
    set.insert(one);
    EXPECT_EQ(set.toString(), kTwoBlocks);
    EXPECT_EQ(set.getSerializedSize(), kTwoBlocks.size());
    // A present block stays.
    ConfigValues changed("Dev", "one");
    EXPECT_FALSE(set.insert(changed).second);
    // `changed` is empty, so a size of 2 shows that the first block was not replaced.
    EXPECT_EQ(set.at("Dev \"one\"").size(), 2U);
}

TEST(AllConfigValues, ValidTextsReadAsExpected)
{
    struct Row
    {
        const char* what;
        std::string text;
        // The set written back after reading.
        std::string written;
    };
    // The rows fix these rules: a blank or tab must follow the name, the equal sign is optional,
    // and a value runs to the end of its line, taking notes and carriage returns with it. Comment
    // lines are dropped, so they are missing from the written text. After a stray END block B is
    // not read at all.
    const Row rows[] = {
        {"canonical form", kTwoBlocks, kTwoBlocks},
        {"equal sign with blanks", "BEGIN A \"a\"\n  Rate = 5\nEND\n", "BEGIN A \"a\"\n  Rate = 5\nEND\n"},
        {"no equal sign", "BEGIN A \"a\"\nRate 5\nEND\n", "BEGIN A \"a\"\n  Rate = 5\nEND\n"},
        {"blanks before the equal sign only", "BEGIN A \"a\"\n\tRate    =5\nEND\n", "BEGIN A \"a\"\n  Rate = 5\nEND\n"},
        {"note after the value is kept", "BEGIN A \"a\"\n  Rate = 5 ; note \nEND\n",
         "BEGIN A \"a\"\n  Rate = 5 ; note \nEND\n"},
        {"carriage returns stay in values", "BEGIN A \"a\"\r\n  Rate = 5\r\nEND\r\n",
         "BEGIN A \"a\"\n  Rate = 5\r\nEND\n"},
        {"comments and blank lines", "; head\n\nBEGIN A \"a\"\n  # hash\n\n  // slashes\n  ;semi\n  Rate = 5\nEND\n",
         "BEGIN A \"a\"\n  Rate = 5\nEND\n"},
        {"no object name", "BEGIN A\n  Rate = 5\nEND\n", "BEGIN A \"\"\n  Rate = 5\nEND\n"},
        {"ends right after END", "BEGIN A \"a\"\n  Rate = 5\nEND", "BEGIN A \"a\"\n  Rate = 5\nEND\n"},
        {"stray END stops the reading", "BEGIN A \"a\"\n  x = 1\nEND\nEND\nBEGIN B \"b\"\n  y = 2\nEND\n",
         "BEGIN A \"a\"\n  x = 1\nEND\n"},
        {"same type, other object names", "BEGIN A \"1\"\n  x = 1\nEND\nBEGIN A \"2\"\n  x = 2\nEND\n",
         "BEGIN A \"1\"\n  x = 1\nEND\n\nBEGIN A \"2\"\n  x = 2\nEND\n"},
        {"empty text", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::istringstream in(row.text);
        AllConfigValues set;
        set.read(in, 1);
        // Reaching the end of the input is normal and must not leave the stream failed.
        EXPECT_FALSE(in.fail());
        EXPECT_EQ(set.toString(), row.written);
        // Written text reads back to an equal set.
        EXPECT_EQ(readText(set.toString()), set);
    }
}

TEST(AllConfigValues, ForeignWordBetweenBlocksEndsTheReadingQuietly)
{
    testsupport::TraceCapture trace;
    // '#' starts a comment inside a block but not between blocks, so block B stays unread.
    std::istringstream in("BEGIN A \"a\"\n  x = 1\nEND\n# between\nBEGIN B \"b\"\n  y = 2\nEND\n");
    AllConfigValues set;
    set.read(in, 1);
    EXPECT_EQ(set.size(), 1U);
    // The line break right after '#' keeps this from matching the longer message below, so both
    // traces have to be there.
    EXPECT_TRUE(trace.contains("Error\tExpected 'BEGIN' instead of '#'\n"));
    EXPECT_TRUE(trace.contains(
        "Error\tExpected 'BEGIN' instead of '#' - ignoring because this might be an erroneous network stream.\n"));
}

TEST(AllConfigValues, SyntaxErrorsNameTheLineAndColumn)
{
    struct Row
    {
        const char* what;
        std::string text;
        std::string message;
        // generateErrorMsg for the error's position in a file with the text.
        std::string shown;
    };
    const std::string head = "BEGIN A \"a\"\n  x = 1\n";
    // Columns count the characters before the position: "  Rate" is 6 long, so the mark stands
    // under column 6. For a name used twice the position is behind the equal sign, column 8. Where
    // the input ends too early, `shown` is empty.
    const Row rows[] = {
        {"name without value", head + "  Rate\nEND\n", "Variable \"Rate\" has no value",
         "Error in line 3 at column 6:\n  Rate\n      ^ error\n"},
        {"name and equal sign as one word", head + "  Rate=5\nEND\n", "Variable \"Rate=5\" has no value",
         "Error in line 3 at column 8:\n  Rate=5\n        ^ error\n"},
        {"nothing after the equal sign", head + "  Rate =\nEND\n",
         "Variable \"Rate\" has no value after the equal sign",
         "Error in line 3 at column 8:\n  Rate =\n        ^ error\n"},
        {"same name twice", head + "  Rate = 1\n  Rate = 2\nEND\n",
         "Duplicate variable name: \"Rate\" , new value \"2\", old value \"1\"",
         "Error in line 4 at column 8:\n  Rate = 2\n        ^ error\n"},
        {"input ends inside the block", head + "  Rate = 1\n",
         "Unexpected end of file and missing \"END\" in the line after \"Rate\"", ""},
        {"BEGIN inside a block", head + "BEGIN B \"b\"\nEND\n", "Unexpected BEGIN without END in block 'A \"a\"'",
         "Error in line 3 at column 5:\nBEGIN B \"b\"\n     ^ error\n"},
        {"comment word at the very end", head + "  #", "Unexpected end of file in comment line. File must end "
                                                       "with an empty line instead.",
         ""},
        {"name at the very end", head + "  Rate", "Unexpected end of file instead of value at variable \"Rate\"", ""},
        {"two blocks of one long name", head + "END\nBEGIN A \"a\"\n  y = 2\nEND\n",
         "Duplicate block name 'A \"a\"'. You must change at least the objectName (the part in quotation marks).",
         "Error in line 5 at column 0:\n  y = 2\n^ error\n"},
        {"BEGIN without a type", head + "END\nBEGIN\n  y = 2\nEND\n", "The BEGIN line is missing the block type name",
         "Error in line 4 at column 0:\nBEGIN\n^ error\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TextFile file(row.text);
        // Declared after `file`, so the stream is closed before the file is removed.
        std::ifstream in(file.path(), std::ios::binary);
        AllConfigValues set;
        try {
            set.read(in, 1);
            // Not FAIL(), which would leave the test and skip the remaining rows.
            ADD_FAILURE() << "no ConfigSyntaxError";
        } catch (const ConfigSyntaxError& e) {
            EXPECT_EQ(e.what(), row.message);
            // The message is built by reading the file again by its path, which is why the text
            // has to be in a real file.
            EXPECT_EQ(ConfigSyntaxError::generateErrorMsg(file.path(), e.getLastGoodPos()), row.shown);
        }
    }
}

TEST(AllConfigValues, SetKeepsTheBlocksBeforeAFailingOne)
{
    AllConfigValues set;
    EXPECT_THROW(readText("BEGIN A \"a\"\n  x = 1\nEND\nBEGIN B \"b\"\n  y\nEND\n"), ConfigSyntaxError);
    std::istringstream in("BEGIN A \"a\"\n  x = 1\nEND\nBEGIN B \"b\"\n  y\nEND\n");
    // readText() loses its set when it throws, so the reading is repeated on a set that can still
    // be examined.
    EXPECT_THROW(set.read(in, 1), ConfigSyntaxError);
    EXPECT_EQ(set.size(), 1U);
    EXPECT_EQ(set.begin()->first, "A \"a\"");
}

TEST(AllConfigValues, CaseVariantNamesInOneBlockAreRefused)
{
    testsupport::TraceCapture trace;
    // Names that differ just in case are refused as an invalid argument, while the same spelling
    // twice is a ConfigSyntaxError.
    EXPECT_THROW(readText("BEGIN A \"a\"\n  Rate = 1\n  rate = 2\nEND\n"), std::invalid_argument);
}

TEST(AllConfigValues, LookupsByType)
{
    const AllConfigValues set = readText("BEGIN A \"2\"\n  x = 2\nEND\nBEGIN A \"1\"\n  x = 1\nEND\n"
                                         "BEGIN B \"b\"\n  y = 1\nEND\n");
    EXPECT_TRUE(set.existsByType("A"));
    EXPECT_FALSE(set.existsByType("a"));
    EXPECT_FALSE(set.isUniqueByType("A"));
    EXPECT_TRUE(set.isUniqueByType("B"));
    // Unique means not more than one, so a type without a block counts as unique too.
    EXPECT_TRUE(set.isUniqueByType("C"));
    EXPECT_EQ(set.findUniqueByType("B").getName(), "b");
    const ConfigValues& none = set.findUniqueByType("C");
    EXPECT_EQ(&none, &set.getEmptyValue());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.getType(), "");
    try {
        set.findUniqueByType("A");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // First and last follow long-name order, not reading order: "2" was read before "1".
        EXPECT_STREQ(e.what(), "More than one Configurable entry exists in the AllConfig object for the typeName "
                               "'A'; first entry has long name 'A \"1\"', last entry has long name 'A \"2\"'");
    }
    const AllConfigValues as = set.findAllByType("A");
    EXPECT_EQ(as.size(), 2U);
    EXPECT_EQ(set.findByTypeAndName("A", "2")->second.at("x"), "2");
    EXPECT_EQ(set.findByTypeAndName("A", "3"), set.end());
}

TEST(AllConfigValues, FindNextBlockReadsHeaders)
{
    testsupport::TraceCapture trace;
    std::string type;
    std::string name;
    std::string word;
    // Five calls go through this text: the header after a blank line and a note, a lone END that
    // gives true with an empty type, a header with an unclosed name, the foreign word `other`, and
    // the end of the input. The last two both return false.
    std::istringstream in("\n; note\nBEGIN Dev \"the name\" ignored\nEND\nBEGIN Dev \"open\nother\n");
    EXPECT_TRUE(vard::research::detail::findNextBlock(in, type, name, word));
    EXPECT_EQ(type, "Dev");
    EXPECT_EQ(name, "the name");
    EXPECT_TRUE(vard::research::detail::findNextBlock(in, type, name, word));
    EXPECT_EQ(type, "");
    // No closing double quote: the name stays empty (the string reader traces).
    EXPECT_TRUE(vard::research::detail::findNextBlock(in, type, name, word));
    EXPECT_EQ(type, "Dev");
    EXPECT_EQ(name, "");
    EXPECT_FALSE(vard::research::detail::findNextBlock(in, type, name, word));
    EXPECT_EQ(word, "other");
    EXPECT_TRUE(trace.contains("Expected 'BEGIN' instead of 'other'"));
    EXPECT_FALSE(vard::research::detail::findNextBlock(in, type, name, word));
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
}

TEST(AllConfigValues, TextAndXmlFormsConvertBothWays)
{
    const AllConfigValues text = readText(kTwoBlocks);
    ticpp::Document doc;
    auto* root = new ticpp::Element("configs");
    doc.LinkEndChild(root);
    for (const auto& entry : text) {
        std::unique_ptr<ticpp::Element> block(entry.second.exportXML(root));
    }
    // Frees just the wrapper object: the element stays in the document, which is printed after
    // this.
    delete root;
    tinyxml2::XMLPrinter printer;
    doc.Accept(&printer);

    ticpp::Document parsed;
    parsed.Parse(printer.CStr());
    AllConfigValues back;
    // The argument false asks for a null pointer instead of an exception when there is no further
    // element, and the loop ends on it.
    for (ticpp::Element* config = parsed.FirstChildElement("configs")->FirstChildElement("config", false);
         config != nullptr; config = config->NextSiblingElement("config", false)) {
        back.insert(ConfigValues(config));
    }
    EXPECT_EQ(back, text);
    EXPECT_EQ(back.toString(), kTwoBlocks);
}

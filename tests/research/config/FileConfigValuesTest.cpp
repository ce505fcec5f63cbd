/*
 * Checks how FileConfigValues holds sets of configuration blocks and carries them through a text
 * form, an XML form, CAN database files and messages with a binary header. Helpers build a
 * reference object whose text form is fixed in kSystemText; the tests write it, read it back and
 * compare objects as well as bytes. Damaged input is then read to pin down the exception type, the
 * wording, the reported position and what the object and the stream hold afterwards. Reading a
 * file adds to the blocks already held, while reading a message replaces them. Tests share no
 * state: those working on files create their own TempDir, and a TraceCapture is created before the
 * reading it observes.
 */
#include "research/config/FileConfigValues.hpp"

#include "research/config/ConfigSyntaxError.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "research/config/ticpp.hpp"
#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

using vard::research::AllConfigValues;
using vard::research::ConfigSyntaxError;
using vard::research::ConfigValues;
using vard::research::DataTypeConfigUmbo;
using vard::research::DataTypeConfigUmboObsolete1;
using vard::research::FileConfigValues;
using vard::research::GraphConnection;
using vard::research::GraphConnectionList;
using vard::research::UmboDataHeader;

namespace {

// The entries are bare character pointers, so a string passed through c_str() has to live until
// this call returns.
ConfigValues block(const std::string& type, const std::string& name,
                   std::initializer_list<std::pair<const char*, const char*>> entries)
{
    ConfigValues values(type, name);
    for (const auto& [key, value] : entries) {
        values[key] = value;
    }
    return values;
}

// Elements of an initializer_list are const, so the blocks are inserted from const references.
// Callers pass blocks that differ in type or name, because two with the same pair would fall under
// the duplicate rules tested further down.
AllConfigValues blocks(std::initializer_list<ConfigValues> list)
{
    AllConfigValues set;
    for (const auto& b : list) {
        set.insert(b);
    }
    return set;
}

// Two devices, a CAN parser and two workers.
FileConfigValues systemWithAllSets()
{
    // The CAN parser collection and the graph connections stay empty on purpose: the text form
    // cannot read a collection followed by a parser list, and it does not carry connections at
    // all. Tests that need either one add it to their own copy.
    FileConfigValues config;
    config.setSystemValues(blocks({block("FakeDevice", "front", {{"DeviceID", "1"}, {"Port", "12002"}}),
                                   block("Tcp", "link", {{"Host", "127.0.0.1"}})}));
    config.setCANParserList(blocks({block("CANParser", "main", {{"Bus", "0"}})}));
    config.setConfigValues(blocks({block("Worker", "a", {{"Gain", "1.5"}}), block("Worker", "b", {{"Gain", "2"}})}));
    return config;
}

// Exact text form of systemWithAllSets(), compared byte for byte, so a change to one needs the
// same change to the other. Blocks inside a section are indented by two more blanks than the
// Worker blocks, which stand at the top level without a section around them, and an empty line
// separates neighbours but does not follow the last block.
const char* const kSystemText = "BEGIN System\n"
                                "  BEGIN FakeDevice \"front\"\n"
                                "    DeviceID = 1\n"
                                "    Port = 12002\n"
                                "  END\n"
                                "\n"
                                "  BEGIN Tcp \"link\"\n"
                                "    Host = 127.0.0.1\n"
                                "  END\n"
                                "END\n"
                                "\n"
                                "BEGIN CANParserList\n"
                                "  BEGIN CANParser \"main\"\n"
                                "    Bus = 0\n"
                                "  END\n"
                                "END\n"
                                "\n"
                                "BEGIN Worker \"a\"\n"
                                "  Gain = 1.5\n"
                                "END\n"
                                "\n"
                                "BEGIN Worker \"b\"\n"
                                "  Gain = 2\n"
                                "END\n";

// The revision is asked for at run time, so the expected documents stay right when the library
// revision changes.
std::string xmlHead()
{
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<!DOCTYPE quorelconf SYSTEM \"quorelconf.dtd\">\n"
                       "<quorelconf libraryrevision=\"") +
           vard::research::getLibraryRevision() + "\">\n";
}

// Returns the text instead of comparing it, so that tests can both check it and feed it to a
// reader.
std::string writtenTxt(const FileConfigValues& config)
{
    std::ostringstream os;
    config.writeTxt(os);
    return os.str();
}

// An exception from the reader leaves this helper and the half-filled object is lost with it.
// Tests that check what remains after an error therefore call the reader on an object of their
// own.
FileConfigValues readTxt(const std::string& text)
{
    FileConfigValues config;
    std::istringstream in(text);
    config.readTxt(in);
    return config;
}

// Like readTxt(), this starts from an empty object, so the result holds just what the document
// gave.
FileConfigValues readXml(const std::string& text)
{
    FileConfigValues config;
    std::istringstream in(text);
    config.readXML(in);
    return config;
}

// Binary mode keeps line ends and odd bytes as given on every platform. The stream is closed when
// the function returns, so the content is in the file before a test opens it for reading.
void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The message as the bus and recordings carry it: header, then body.
std::string message(const std::string& body, vard::research::DataType type)
{
    std::ostringstream os;
    // The size in the header counts the body alone, not the header. The cast narrows from size_t,
    // which is harmless for bodies of the length used here.
    UmboDataHeader(0, static_cast<vard::research::UINT32>(body.size()), 3, type).write(os);
    os << body;
    return os.str();
}

// Gives the body without a header; message() puts the header in front, with a size taken from this
// string.
std::string fileConfigBodyOf(const FileConfigValues& config)
{
    std::ostringstream os;
    config.write(os);
    return os.str();
}

// Reads a header and the body that follows it.
FileConfigValues readMessage(std::istream& in)
{
    // The header has to be read first: it moves the stream to the body and supplies the type and
    // size by which the body is read. The check in between is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    UmboDataHeader header;
    header.read(in, false);
    EXPECT_TRUE(in.good());
    FileConfigValues config;
    config.read(in, header);
    return config;
}

} // namespace

// Compares in both directions: object to text and text to object, then the text of the object read
// back. The last step also catches differences in order or layout that equality of the objects
// need not show.
TEST(FileConfigValuesTest, TextFormWritesSectionsInOrderAndReadsBackEqual)
{
    FileConfigValues config = systemWithAllSets();
    // Filled only to see where the writer places this section; the text made from it is searched
    // but not read back.
    config.setCANParserCollection(blocks({block("CANParser", "old", {{"Bus", "1"}})}));
    GraphConnectionList connections;
    connections.push_back(GraphConnection(GraphConnection::ConnStruct{"a", "CAN", "b"}));
    config.setGraphConnections(connections);

    const std::string text = writtenTxt(config);
    // The collection comes between the system and the CAN parser list; the
    // two CAN sections together cannot be read back, so compare without it.
    EXPECT_NE(text.find("END\n\nBEGIN CanParserCollection\n  BEGIN CANParser \"old\"\n    Bus = 1\n  END\nEND\n\n"
                        "BEGIN CANParserList\n"),
              std::string::npos)
        << text;

    // A fresh object without the collection, since the one above has both CAN sections and its
    // text would be refused.
    const FileConfigValues withoutCollection = systemWithAllSets();
    EXPECT_EQ(writtenTxt(withoutCollection), kSystemText);
    const FileConfigValues back = readTxt(kSystemText);
    EXPECT_EQ(back, withoutCollection);
    EXPECT_EQ(writtenTxt(back), kSystemText);

    // Connections are not part of the text form.
    FileConfigValues connected = systemWithAllSets();
    // Adding a connection must leave the text unchanged, so reading that text gives an object
    // whose connection list is empty.
    connected.setGraphConnections(connections);
    EXPECT_EQ(writtenTxt(connected), kSystemText);
    EXPECT_TRUE(readTxt(writtenTxt(connected)).getGraphConnections().empty());
}

// Covers the smallest outputs: an empty set leaves out its section altogether, including the BEGIN
// and END lines, and an object without any blocks gives an empty string.
TEST(FileConfigValuesTest, TextFormOfOnlyConfigurationBlocksHasNoSections)
{
    FileConfigValues config;
    config.setConfigValues(blocks({block("Worker", "a", {{"Gain", "1.5"}})}));
    EXPECT_EQ(writtenTxt(config), "BEGIN Worker \"a\"\n  Gain = 1.5\nEND\n");
    EXPECT_EQ(writtenTxt(FileConfigValues()), "");
    // A CAN parser collection alone reads back as it was written.
    FileConfigValues collection;
    collection.setCANParserCollection(blocks({block("CANParser", "old", {{"Bus", "1"}})}));
    EXPECT_EQ(readTxt(writtenTxt(collection)), collection);
    // The reader takes the section name in this spelling too, although the writer produces
    // "CanParserCollection".
    EXPECT_EQ(readTxt("BEGIN CANParserCollection\n  BEGIN CANParser \"old\"\n    Bus = 1\n  END\nEND\n"), collection);
}

// Pins the whole document, because the message body has the same bytes. Unlike the text form, an
// empty parser list still leaves its element behind, here as "<canparserlist/>".
TEST(FileConfigValuesTest, XmlFormWritesDocumentAndReadsBackEqual)
{
    FileConfigValues config;
    config.setSystemValues(blocks({block("Tcp", "link", {{"Host", "127.0.0.1"}})}));
    config.setConfigValues(blocks({block("Worker", "a", {{"Gain", "1.5"}})}));
    GraphConnectionList connections;
    // The three values are source, type and target in that order: "a", "CAN", "b" become from="a",
    // type="CAN" and to="b". No ordering is given, and the document shows it as "0".
    connections.push_back(GraphConnection(GraphConnection::ConnStruct{"a", "CAN", "b"}));
    config.setGraphConnections(connections);

    const std::string expected = xmlHead() + "  <system>\n"
                                             "    <config type=\"Tcp\" name=\"link\">\n"
                                             "      <param name=\"Host\">127.0.0.1</param>\n"
                                             "    </config>\n"
                                             "  </system>\n"
                                             "  <canparserlist/>\n"
                                             "  <processinggraph>\n"
                                             "    <configlist>\n"
                                             "      <config type=\"Worker\" name=\"a\">\n"
                                             "        <param name=\"Gain\">1.5</param>\n"
                                             "      </config>\n"
                                             "    </configlist>\n"
                                             "    <connectionlist>\n"
                                             "      <connection from=\"a\" type=\"CAN\" to=\"b\" ordering=\"0\"/>\n"
                                             "    </connectionlist>\n"
                                             "  </processinggraph>\n"
                                             "</quorelconf>\n";
    // writeXML() and toString() are checked against the same string, so the two ways of getting
    // the document cannot drift apart.
    std::ostringstream os;
    config.writeXML(os);
    EXPECT_EQ(os.str(), expected);
    EXPECT_EQ(config.toString(), expected);

    const FileConfigValues back = readXml(expected);
    EXPECT_EQ(back, config);
    EXPECT_EQ(back.toString(), expected);

    // The CAN parser collection is not part of the XML form.
    FileConfigValues all = systemWithAllSets();
    // The added collection is lost on the way through XML, so the result equals the reference
    // object without it and not the object that was written.
    all.setCANParserCollection(blocks({block("CANParser", "old", {{"Bus", "1"}})}));
    const FileConfigValues allBack = readXml(all.toString());
    EXPECT_TRUE(allBack.getCANParserCollection().empty());
    EXPECT_EQ(allBack, systemWithAllSets());
}

// Detection uses both the file name and the content, so the cases set one against the other. After
// each file is read, its blocks are written in the text and the XML form and read again, which
// also shows that blocks imported from a CAN database survive in both.
TEST(FileConfigValuesTest, EachFileFormIsDetectedReadAndWrittenBack)
{
    testsupport::TempDir dir;
    const FileConfigValues system = systemWithAllSets();
    const std::string dbc = "VERSION \"\"\n"
                            "BO_ 100 EngineData: 8 Engine\n"
                            " SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Gateway\n";
    // The counts follow from the content: the database has one message and one signal, giving one
    // worker block and one codec block, so 2 and 0. In "text.dbc" the same text that gives 2 and 2
    // elsewhere is read as a database, has no message or signal lines and gives 0 and 0 without an
    // error.
    const struct
    {
        const char* name;
        std::string content;
        std::size_t configBlocks;
        std::size_t systemBlocks;
    } cases[] = {
        {"setup.XML", system.toString(), 2, 2},  // no ".xml": the declaration decides
        {"setup.xml", system.toString(), 2, 2},
        {"plain.cfg", kSystemText, 2, 2},
        {"a.db", kSystemText, 2, 2},             // too short to be taken for its extension
        {"engine.dbc", dbc, 2, 0},
        {"engine.cfg", dbc, 2, 0},               // "VERSION" in the first line
        {"text.dbc", kSystemText, 0, 0},         // the extension decides whatever the content
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name).string();
        writeFile(path, c.content);
        const FileConfigValues read(path);
        EXPECT_EQ(read.getConfigValues().size(), c.configBlocks);
        EXPECT_EQ(read.getSystemValues().size(), c.systemBlocks);

        // Both files are overwritten for each case. For "text.dbc" nothing was read, so back.cfg
        // is an empty file and still has to read as an empty object.
        const auto asText = dir.file("back.cfg").string();
        const auto asXml = dir.file("back.xml").string();
        writeFile(asText, writtenTxt(read));
        writeFile(asXml, read.toString());
        EXPECT_EQ(FileConfigValues(asText), read);
        EXPECT_EQ(FileConfigValues(asXml), read);
    }
    const FileConfigValues engine(dir.file("engine.dbc").string());
    // Blocks are looked up by their long name: the type, a blank, then the name in double quotes.
    const ConfigValues& speed = engine.getConfigValues().at("CANSignalCodec \"EngineSpeed\"");
    EXPECT_EQ(speed.at("MaxValue"), "8031.875");
    EXPECT_EQ(engine.getConfigValues().at("CANWorkerBase \"EngineData_Base\"").at("Identifier"), "100");

    // The files written in the loop are still there, so the capital extension, which does not
    // decide by itself, is settled by the content.
    EXPECT_TRUE(FileConfigValues::isXMLFile(dir.file("setup.XML").string()));
    EXPECT_FALSE(FileConfigValues::isDBCFile(dir.file("a.db").string()));
    // This file is never written: the extension ".xml" is enough for the answer. A missing file
    // with an undecided extension gives false in both queries below instead of an exception.
    EXPECT_TRUE(FileConfigValues::isXMLFile("missing.xml"));
    EXPECT_FALSE(FileConfigValues::isXMLFile(dir.file("missing.cfg").string()));
    EXPECT_FALSE(FileConfigValues::isDBCFile(dir.file("missing.cfg").string()));
}

// A file that cannot be opened and a file that cannot be understood are told apart by exception
// type: std::invalid_argument for the first, std::runtime_error for the second. Neither standard
// type derives from the other, so the catch clauses here really separate them.
TEST(FileConfigValuesTest, FileErrorsNameTheFileAndThePosition)
{
    testsupport::TempDir dir;
    testsupport::TraceCapture trace;
    const auto missing = dir.file("missing.cfg").string();
    try {
        FileConfigValues config(missing);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Could not open config file \"" + missing + "\" for reading");
    }

    const std::string longLine = "; comment\nBEGIN" + std::string(100000, 'x') + "\nEND\n";
    const struct
    {
        const char* name;
        std::string content;
        const char* expected;
    } cases[] = {
        // A value line without value, in the third line.
        {"novalue.cfg", "BEGIN Worker \"a\"\n  Gain = 1\n  Offset\nEND\n",
         "Variable \"Offset\" has no value during reading config from file \"FILE\":\nError in line 3 at column"},
        // The parser names the row; the position is the start of that row.
        {"broken.xml", "<?xml version=\"1.0\"?>\n<quorelconf>\n<system>\n</quorelconf>\n",
         "Error on parsing FileConfigInfos XML document: "},
        {"config.xml", "<?xml version=\"1.0\"?>\n<config type=\"a\" name=\"b\"/>\n",
         "Error on parsing FileConfigInfos XML document: No quorelconf root element! during reading config from "
         "file \"FILE\":\nError in line 1 at column 0:"},
        // A CAN database fails only on a line beyond the bound.
        {"bad.dbc", "BO_ 100 EngineData: 8 Engine\n SG_ S" + std::string(100000, 'x') + "\n",
         "during reading config from file \"FILE\":\nunknown error position"},
        {"twice.cfg", "BEGIN Worker \"a\"\n  Gain = 1\nEND\nBEGIN Worker \"a\"\n  Gain = 2\nEND\n",
         "Duplicate block name 'Worker \"a\"'"},
        // A line beyond the bound is refused with its line, not read whole.
        {"long.cfg", longLine, "A line of the configuration is longer than 65536 bytes: \"BEGINxxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name).string();
        writeFile(path, c.content);
        // The temporary path is known only at run time, so "FILE" stands for it in the table. The
        // search is case-sensitive and leaves "FileConfigInfos" alone; an expected text without
        // the mark is used as it is.
        std::string expected = c.expected;
        const auto at = expected.find("FILE");
        if (at != std::string::npos) {
            expected.replace(at, 4, path);
        }
        try {
            FileConfigValues config(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // Looks for a part of the message only, since what follows, such as the quoted line,
            // differs from case to case.
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
    try {
        // The loop above has already required an exception for this file, so only the wording is
        // checked here. The limit of 2000 characters shows that the line of 100005 bytes is quoted
        // in shortened form.
        FileConfigValues config(dir.file("long.cfg").string());
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Error in line 2 at column 0:\nBEGINxxx"), std::string::npos);
        EXPECT_LT(std::string(e.what()).size(), 2000u);
    }
    // The row of the XML error (the element left open) is in the position
    // text.
    try {
        FileConfigValues config(dir.file("broken.xml").string());
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(":\nError in line 3 at column 0:\n<system>\n^ error"),
                  std::string::npos)
            << e.what();
    }
    // readXML and readDBC name the file but give no position.
    FileConfigValues config;
    try {
        config.readXML(dir.file("config.xml").string());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Error on parsing FileConfigInfos XML document: No quorelconf root element! "
                                         "during reading config from file \"" +
                                             dir.file("config.xml").string() + "\"");
    }
    EXPECT_THROW(config.readDBC(dir.file("bad.dbc").string()), std::runtime_error);
    EXPECT_THROW(config.readDBC(missing), std::invalid_argument);
    // The capture has been running since the start of the test, so this line may come from either
    // reading of broken.xml.
    EXPECT_TRUE(trace.contains("Error on parsing FileConfigInfos XML document at row 3 column 0: "));
}

// Lines beyond the bound of 64 KiB: the text form and a CAN database fail
// with the file's syntax error (std::runtime_error, also when the long line
// is the first one, which decides the form), while the XML form has no
// lines to bound and reads a document written on one long line.
TEST(FileConfigValuesTest, LinesBeyondTheBoundInEachFileForm)
{
    testsupport::TempDir dir;
    testsupport::TraceCapture trace;
    // 100000 bytes are more than the bound of 64 * 1024 = 65536, whatever prefix a case puts in
    // front.
    const std::string x(100000, 'x');
    // One case for each way to the reader: the extension ".dbc", the word "VERSION" under another
    // extension, and plain text. In each the first line is too long, so the failure already
    // concerns the line that is looked at to choose the form.
    const struct
    {
        const char* name;
        std::string content;
        const char* expected;
    } failing[] = {
        {"first.dbc", "BO_" + x + "\n", "CAN database line 1: A line of the configuration is longer than 65536 bytes"},
        {"version.cfg", "VERSION \"" + x + "\"\n", "CAN database line 1: A line of the configuration is longer"},
        {"first.cfg", "BEGIN" + x + "\nEND\n", "A line of the configuration is longer than 65536 bytes: \"BEGINxxx"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name).string();
        writeFile(path, c.content);
        try {
            FileConfigValues config(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // Failure output is cut to 300 characters, because a message that wrongly contained
            // the whole line would flood the test log.
            EXPECT_NE(text.find(c.expected), std::string::npos) << text.substr(0, 300);
            EXPECT_NE(text.find(" during reading config from file \"" + path + "\""), std::string::npos)
                << text.substr(0, 300);
            EXPECT_LT(text.size(), 2000u);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a std::runtime_error: " << std::string(e.what()).substr(0, 300);
        }
    }

    FileConfigValues config;
    config.setConfigValues(blocks({block("Worker", "a", {{"Gain", "1.5"}, {"Note", x.c_str()}})}));
    // Taking out the line ends joins the document into one line longer than the bound, because the
    // Note value alone has 100000 letters. No value contains a line end, so the content stays the
    // same and the result can be compared with the original object.
    std::string oneLine = config.toString();
    oneLine.erase(std::remove(oneLine.begin(), oneLine.end(), '\n'), oneLine.end());
    // The extension is deliberately not ".xml", so the form has to be recognised from the start of
    // this one long line.
    const auto path = dir.file("oneline.cfg").string();
    writeFile(path, oneLine);
    EXPECT_TRUE(FileConfigValues::isXMLFile(path));
    const FileConfigValues back(path);
    EXPECT_EQ(back, config);
}

// Documents that are well-formed XML but lack a required attribute. The element and its line have
// to be named in the message itself, and reading by constructor additionally quotes the place
// below it.
TEST(FileConfigValuesTest, XmlValueErrorsNameTheFileAndTheElementLine)
{
    testsupport::TempDir dir;
    testsupport::TraceCapture trace;
    const struct
    {
        const char* name;
        const char* content;
        const char* element;
        int line;
    } cases[] = {
        // A block without its type, in the fourth line.
        {"notype.xml",
         "<?xml version=\"1.0\"?>\n<quorelconf>\n<processinggraph><configlist>\n"
         "<config name=\"a\"><param name=\"Gain\">1</param></config>\n</configlist></processinggraph>\n"
         "</quorelconf>\n",
         "config", 4},
        // A connection without its type, after a good block.
        {"noconnectiontype.xml",
         "<?xml version=\"1.0\"?>\n<quorelconf>\n<processinggraph>\n<configlist>\n"
         "<config type=\"Worker\" name=\"a\"/>\n</configlist>\n<connectionlist>\n\n"
         "<connection from=\"a\" to=\"b\"/>\n</connectionlist>\n</processinggraph>\n</quorelconf>\n",
         "connection", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name).string();
        writeFile(path, c.content);
        const std::string where =
            std::string("element \"") + c.element + "\" in line " + std::to_string(c.line) + ": Attribute \"type\"";
        try {
            FileConfigValues config(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(where), std::string::npos) << text;
            EXPECT_NE(text.find("during reading config from file \"" + path + "\""), std::string::npos) << text;
            EXPECT_NE(text.find("Error in line " + std::to_string(c.line) + " at column 0:\n<"), std::string::npos)
                << text;
            // The place is the document's, not a source file of the program.
            EXPECT_EQ(text.find(".hpp:"), std::string::npos) << text;
            EXPECT_EQ(text.find(".cpp:"), std::string::npos) << text;
        }
        // readXML() is tried on the same file because it adds no position text; the line number
        // then comes from the message about the element alone.
        FileConfigValues config;
        try {
            config.readXML(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(where), std::string::npos) << text;
            EXPECT_NE(text.find(path), std::string::npos) << text;
        }
        // One capture serves both cases, yet the first cannot satisfy the second: the searched
        // text contains the element name and line, "config" in 4 against "connection" in 9.
        EXPECT_TRUE(trace.contains(where)) << trace.text();
    }
}

// A text file whose first word is not BEGIN (any other file, random bytes)
// reads as empty with the Error trace line; what precedes the word stays.
TEST(FileConfigValuesTest, TextFileWithAStrayFirstWordReadsAsEmpty)
{
    testsupport::TempDir dir;
    const struct
    {
        const char* name;
        // A hexadecimal escape takes in as many hexadecimal digits as follow. The "g" after "\xF7"
        // ends it; a word beginning with a to f would have to be split into a separate literal.
        // The content is passed on as a C string, so it must not contain a zero byte.
        const char* content;
        const char* word;
        std::size_t systemBlocks;
    } cases[] = {
        {"random.cfg", "\x13\xF7garbage \x01\x02\nBEGIN Worker \"a\"\n  Gain = 1\nEND\n", "\x13\xF7garbage", 0},
        {"comments.cfg", "; comment\n\n  HELLO world\n", "HELLO", 0},
        // After a System section the configuration blocks have not begun.
        {"section.cfg", "BEGIN System\n  BEGIN Tcp \"a\"\n  END\nEND\nstray\nBEGIN Worker \"b\"\nEND\n", "stray", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name).string();
        writeFile(path, c.content);
        // Created anew for each case, so a trace line left by an earlier file cannot satisfy the
        // check.
        testsupport::TraceCapture trace;
        FileConfigValues config;
        EXPECT_NO_THROW(config.read(path));
        EXPECT_TRUE(config.getConfigValues().empty());
        // In "section.cfg" the Tcp block was read before the stray word and counts as 1, whereas
        // the Worker block after that word is not read. This is why only the configuration blocks
        // are expected to be empty in all cases.
        EXPECT_EQ(config.getSystemValues().size(), c.systemBlocks);
        EXPECT_TRUE(trace.contains(std::string("Error\tExpected 'BEGIN' instead of '") + c.word +
                                   "' - ignoring because this might be an erroneous network stream.\n"))
            << trace.text();
    }
}

// The reader's tolerance depends on how far it has come. A stray word before the first
// configuration block ends the reading quietly, but the same word after one is a syntax error; a
// System section may lack its END at the end of the input, but a Worker block may not.
TEST(FileConfigValuesTest, TextReaderSectionRules)
{
    testsupport::TraceCapture trace;
    {
        // A stray first word: empty result, a trace line, no exception.
        const FileConfigValues config = readTxt("; comment\n\nHELLO world\nBEGIN Worker \"a\"\n  Gain = 1\nEND\n");
        EXPECT_EQ(config, FileConfigValues());
        EXPECT_TRUE(trace.contains("Expected 'BEGIN' instead of 'HELLO' - ignoring because this might be an "
                                   "erroneous network stream."));
    }
    {
        // A System section without its END at the very end of the file.
        const FileConfigValues config = readTxt("BEGIN System\n  BEGIN Tcp \"link\"\n    Host = 127.0.0.1\n  END\n");
        // Only the END of the section is missing; the one END present closes the Tcp block, which
        // is therefore complete and kept.
        EXPECT_EQ(config.getSystemValues().size(), 1u);
    }
    // The first entry is used again after the loop by its index, so it has to remain the first.
    const struct
    {
        const char* text;
        const char* error;
    } failures[] = {
        {"BEGIN CanParserCollection\n  BEGIN CANParser \"a\"\n    Bus = 0\n  END\nEND\n"
         "BEGIN CANParserList\n  BEGIN CANParser \"b\"\n    Bus = 1\n  END\nEND\n",
         "Syntax error 3 while reading the blocks after \"CANParserList\""},
        {"BEGIN\n", "The BEGIN line is missing the block type name"},
        {"BEGIN Worker \"a\"\n  Gain = 1\n", "Unexpected end of file and missing \"END\""},
        {"BEGIN Worker \"a\"\n  Gain = 1\nEND\nstray\n", "Syntax error 3 while reading the blocks after \"Worker\""},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.text);
        FileConfigValues config;
        std::istringstream in(f.text);
        try {
            config.readTxt(in);
            ADD_FAILURE() << "no exception";
        } catch (const ConfigSyntaxError& e) {
            EXPECT_NE(std::string(e.what()).find(f.error), std::string::npos) << e.what();
            // Errors of the text reader carry a stream position, which is 0 or greater; a negative
            // value, as in the test of duplicate XML blocks, means there is none.
            EXPECT_GE(e.getLastGoodPos(), 0);
        }
    }
    // A second CAN parser section after the first counts as a configuration
    // block: the first section stays read.
    FileConfigValues config;
    // Read again into an object declared outside the loop, so that its content can be inspected
    // after the exception: the reader does not undo the section it had finished.
    std::istringstream in(failures[0].text);
    EXPECT_THROW(config.readTxt(in), ConfigSyntaxError);
    EXPECT_EQ(config.getCANParserCollection().size(), 1u);
}

TEST(FileConfigValuesTest, BlockTwiceInXmlIsAcceptedOnlyWithIdenticalContent)
{
    // Both blocks have the same type and name and the first Gain is fixed at 1, so the argument
    // alone decides whether they are identical or in conflict.
    const auto document = [](const char* secondGain) {
        return std::string("<quorelconf><processinggraph><configlist>"
                           "<config type=\"Worker\" name=\"a\"><param name=\"Gain\">1</param></config>"
                           "<config type=\"Worker\" name=\"a\"><param name=\"Gain\">") +
               secondGain + "</param></config></configlist></processinggraph></quorelconf>";
    };
    testsupport::TraceCapture trace;
    const FileConfigValues same = readXml(document("1"));
    EXPECT_EQ(same.getConfigValues().size(), 1u);
    EXPECT_TRUE(trace.contains("Debug\tConfig block Worker \"a\" is inserted twice, but with identical content."));

    // Declared before the try block because the object is examined after the exception: the first
    // block, with Gain 1, is kept and the second does not overwrite it.
    FileConfigValues changed;
    std::istringstream in(document("2"));
    try {
        changed.readXML(in);
        FAIL() << "no exception";
    } catch (const ConfigSyntaxError& e) {
        EXPECT_EQ(std::string(e.what()), "Config block Worker \"a\" appears twice during reading the config files!");
        // A negative position says that the error has no place in the stream.
        EXPECT_LT(e.getLastGoodPos(), 0);
    }
    EXPECT_TRUE(trace.contains("Error\tConfig block Worker \"a\" appears twice during reading the config files!! \n"
                               "*** FIRST content:\nBEGIN Worker \"a\"\n  Gain = 1\nEND\n\n"
                               "*** SECOND content:\nBEGIN Worker \"a\"\n  Gain = 2\nEND\n\n***"))
        << trace.text();
    // What was read before the error stays.
    EXPECT_EQ(changed.getConfigValues().at("Worker \"a\"").at("Gain"), "1");
}

// The sender needs the size before the body is written, so getSerializedSize() must agree exactly
// with the number of bytes write() produces; a difference would shift the start of the following
// message.
TEST(FileConfigValuesTest, MessageRoundTripsByteForByte)
{
    FileConfigValues config = systemWithAllSets();
    GraphConnectionList connections;
    connections.push_back(GraphConnection(GraphConnection::ConnStruct{"a", "CAN", "b"}));
    config.setGraphConnections(connections);
    const std::string body = fileConfigBodyOf(config);
    EXPECT_EQ(body, config.toString());
    EXPECT_EQ(config.getSerializedSize(), body.size());
    EXPECT_EQ(config.getDataType(), DataTypeConfigUmbo);

    std::istringstream in(message(body, DataTypeConfigUmbo));
    const FileConfigValues back = readMessage(in);
    EXPECT_EQ(back, config);
    EXPECT_EQ(fileConfigBodyOf(back), body);
    // This check has to come before peek(), which sets the end-of-file state itself. Together they
    // show that the body was consumed to its last byte and that the reader did not try to go
    // beyond it.
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.peek(), EOF);
}

// Several messages share one stream without separators, so a reader that takes one byte too many
// or too few spoils the next header. The obsolete type carries the text form, the current one XML,
// and the header's type selects between them.
TEST(FileConfigValuesTest, MessagesBackToBackLeaveTheStreamAtTheNext)
{
    FileConfigValues first = systemWithAllSets();
    FileConfigValues second;
    second.setConfigValues(blocks({block("Worker", "z", {{"Gain", "9"}})}));
    // Current and obsolete form, then the form without a size.
    std::istringstream in(message(fileConfigBodyOf(first), DataTypeConfigUmbo) +
                          message(fileConfigBodyOf(second), DataTypeConfigUmbo) + message(kSystemText, DataTypeConfigUmboObsolete1) +
                          message(fileConfigBodyOf(second), DataTypeConfigUmbo));
    EXPECT_EQ(readMessage(in), first);
    EXPECT_EQ(readMessage(in), second);
    FileConfigValues obsolete = readMessage(in);
    EXPECT_EQ(obsolete, systemWithAllSets());
    // Reading clears what the object held.
    obsolete.read(in, [&] {
        UmboDataHeader header;
        header.read(in, false);
        return header;
    }());
    // The object held the reference blocks before; equality with the second configuration shows
    // that they were dropped and not added to.
    EXPECT_EQ(obsolete, second);

    // Without a header nothing announces a length, so the end of the first document has to be
    // found in its content, and the second call must start exactly at the next one.
    std::istringstream unsized(fileConfigBodyOf(first) + fileConfigBodyOf(second));
    FileConfigValues config;
    config.read(unsized);
    EXPECT_EQ(config, first);
    config.read(unsized);
    EXPECT_EQ(config, second);
}

// Two kinds of damage behave differently. A body shorter than announced leaves the stream failed
// without an exception, while a complete body with unusable content throws and also leaves the
// stream failed.
TEST(FileConfigValuesTest, DamagedMessagesFailWithoutCrashing)
{
    testsupport::TraceCapture trace;
    const std::string good = fileConfigBodyOf(systemWithAllSets());
    {
        // The header announces more than arrives.
        std::istringstream in(message(good, DataTypeConfigUmbo).substr(0, 24 + good.size() / 2));
        EXPECT_FALSE(readMessage(in) == systemWithAllSets());
        EXPECT_TRUE(trace.contains("FileConfigValues body truncated"));
    }
    {
        // A size far beyond what the stream holds reserves nothing of it.
        std::ostringstream os;
        // Announces 209715200 bytes although just the reference body follows. The read has to end
        // with a failed stream and an empty object, not with a part of the blocks.
        UmboDataHeader(0, 200u * 1024u * 1024u, 0, DataTypeConfigUmbo).write(os);
        std::istringstream in(os.str() + good);
        UmboDataHeader header;
        header.read(in, false);
        FileConfigValues config;
        config.read(in, header);
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(config, FileConfigValues());
    }
    // Here the announced sizes are right and only the content is bad, so the reader can still tell
    // where the next message begins.
    const struct
    {
        const char* name;
        std::string body;
        vard::research::DataType type;
    } cases[] = {
        {"not XML", "garbage <<<", DataTypeConfigUmbo},
        {"other root", "<config type=\"a\" name=\"b\"/>\n", DataTypeConfigUmbo},
        {"config without name", "<quorelconf><system><config type=\"a\"/></system></quorelconf>\n",
         DataTypeConfigUmbo},
        {"names in two cases",
         "<quorelconf><system><config type=\"a\" name=\"b\"><param name=\"X\">1</param>"
         "<param name=\"x\">2</param></config></system></quorelconf>\n",
         DataTypeConfigUmbo},
        {"connection without type",
         "<quorelconf><processinggraph><connectionlist><connection from=\"a\"/></connectionlist>"
         "</processinggraph></quorelconf>\n",
         DataTypeConfigUmbo},
        {"text without END", "BEGIN Worker \"a\"\n  Gain = 1\n", DataTypeConfigUmboObsolete1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The next message stays readable after a body that does not read.
        std::istringstream in(message(c.body, c.type) + message(good, DataTypeConfigUmbo));
        // The header is read outside EXPECT_THROW, so the expected exception can come only from
        // reading the body.
        UmboDataHeader header;
        header.read(in, false);
        FileConfigValues config;
        EXPECT_THROW(config.read(in, header), ConfigSyntaxError);
        EXPECT_TRUE(in.fail());
        // clear() resets the error state but does not move the stream. The next message reads
        // correctly only because the bad body was consumed in full before the exception.
        in.clear();
        EXPECT_EQ(readMessage(in), systemWithAllSets());
    }
}

TEST(FileConfigValuesTest, ReadingAFileAddsToTheHeldBlocks)
{
    testsupport::TempDir dir;
    const auto path = dir.file("more.cfg").string();
    writeFile(path, "BEGIN Worker \"c\"\n  Gain = 3\nEND\n");
    FileConfigValues config = systemWithAllSets();
    config.read(path);
    // Two Worker blocks were held and the file adds one, giving 3; the system blocks are untouched
    // because the file has no System section.
    EXPECT_EQ(config.getConfigValues().size(), 3u);
    EXPECT_EQ(config.getSystemValues().size(), 2u);
    // The same long name again is refused.
    EXPECT_THROW(config.read(path), std::runtime_error);
    EXPECT_EQ(config.getConfigValues().at("Worker \"c\"").at("Gain"), "3");

    // clear() empties the object completely, which is the way to read a file without adding to
    // earlier blocks.
    config.clear();
    EXPECT_EQ(config, FileConfigValues());
}

// Exercises the path without any stream: the configuration becomes an element below a given
// parent, and an object is built directly from that element.
TEST(FileConfigValuesTest, ImportsAndExportsAnElementTree)
{
    const FileConfigValues config = systemWithAllSets();
    ticpp::Element parent("holder");
    // The caller owns the returned element, hence the unique_ptr. It is declared after the parent
    // and so is destroyed before it. The tree hangs below the parent as well, as the check of its
    // first child shows.
    std::unique_ptr<ticpp::Element> root(config.exportXML(&parent));
    EXPECT_EQ(root->Value(), "quorelconf");
    EXPECT_EQ(parent.FirstChildElement()->Value(), "quorelconf");
    // get() only lends the element to the constructor; ownership stays with the unique_ptr.
    EXPECT_EQ(FileConfigValues(root.get()), config);
}

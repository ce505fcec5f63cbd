/*
 * Checks how the text of a CAN database becomes configuration blocks. A message with signals gives
 * one CANWorkerBase block that lists its signals, and a signal name gives one CANSignalCodec block
 * with its scaling and limits. The helpers worker() and codec() build the expected blocks, so a
 * comparison covers every value and not just a few keys. Malformed input must end in a
 * FormatException that names the line of the database, and the same text must appear in the trace.
 * The whole database and the malformed lines are read with both kinds of line end.
 */
#include "research/FileConfigValues.hpp"

#include "research/Exception.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using vard::research::AllConfigValues;
using vard::research::ConfigValues;
using vard::research::dbcparser::readDBC;
using vard::research::exception::FormatException;

namespace {

// A database as CAN tools write it: header sections, a value table, a blank
// line inside a message, a multiplexed message reusing a signal name, a
// message without signals, a comment over two lines and attribute lines.
const char* const kDatabase = "VERSION \"\"\n"
                              "\n"
                              "NS_ :\n"
                              "\tNS_DESC_\n"
                              "\tCM_\n"
                              "\tSG_MUL_VAL_\n"
                              "\tBO_TX_BU_\n"
                              "\n"
                              "BS_:\n"
                              "\n"
                              "BU_: Engine Gateway\n"
                              "VAL_TABLE_ OnOff 1 \"On\" 0 \"Off\" ;\n"
                              "\n"
                              "BO_ 100 EngineData: 8 Engine\n"
                              " SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Gateway\n"
                              " SG_ EngineTemp : 7|8@0- (1,-40) [-40|215] \"degC\" Gateway\n"
                              "\n"
                              " SG_ EngineState : 32|2@1+ (1,0) [0|3] \"\" Gateway,Engine\n"
                              "\n"
                              "BO_ 2147483848 Mux: 8 Gateway\n"
                              " SG_ Selector M : 0|4@1+ (1,0) [0|15] \"\" Engine\n"
                              " SG_ ValueA m0 : 8|8@1+ (1E-005,-0.5) [-0.5|1.2e+3] \"km/h\" Engine\n"
                              " SG_ EngineSpeed : 16|16@1+ (1,0) [0|65535] \"rpm\" Engine\n"
                              "\n"
                              "BO_ 300 NoSignals: 2 Engine\n"
                              "\n"
                              "CM_ BO_ 100 \"Engine values,\n"
                              " SG_ this line belongs to the comment\";\n"
                              "CM_ SG_ 100 EngineSpeed \"Crankshaft \\\"speed\\\"\";\n"
                              "BA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 10000;\n"
                              "BA_ \"GenMsgCycleTime\" BO_ 100 10;\n"
                              "VAL_ 100 EngineState 0 \"Off\" 1 \"Run\" ;\n";

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb". The input must use
// bare line feeds, because an existing carriage return would be doubled.
std::string withCrLf(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

// The blocks come back by value. A test that takes a reference through block() has to keep this
// result in a named variable for as long as it uses the reference.
AllConfigValues read(const std::string& text)
{
    std::istringstream in(text);
    return readDBC(in);
}

// A block that is not found is recorded as a failure without ending the test, and the container's
// empty value is returned so that the caller's comparison still has something to work on. The
// reference points into `all`, which must outlive it.
const ConfigValues& block(const AllConfigValues& all, const std::string& type, const std::string& name)
{
    const auto it = all.findByTypeAndName(type, name);
    if (it == all.end()) {
        ADD_FAILURE() << "no block " << type << " \"" << name << "\"";
        return all.getEmptyValue();
    }
    return it->second;
}

// `signalNames` and `startBits` are parallel lists separated by commas: the first start bit
// belongs to the first name and so on. For "EngineSpeed,EngineTemp,EngineState" and "24,7,32",
// EngineTemp starts at bit 7.
ConfigValues worker(const std::string& name, const std::string& id, const std::string& length,
                    const std::string& signalNames, const std::string& startBits)
{
    ConfigValues values("CANWorkerBase", name);
    values["Identifier"] = id;
    values["CANMessageLength"] = length;
    values["CANSignalNames"] = signalNames;
    values["StartBits"] = startBits;
    return values;
}

// Numbers are passed as text because the import is expected to keep their spelling: "1E-005" stays
// "1E-005". Only byte order and sign are translated, from 1 and 0 to LittleEndian and BigEndian
// and from "+" and "-" to Signed "false" and "true".
ConfigValues codec(const std::string& name, const std::string& bits, const std::string& endianess,
                   const std::string& isSigned, const std::string& factor, const std::string& offset,
                   const std::string& min, const std::string& max, const std::string& unit)
{
    ConfigValues values("CANSignalCodec", name);
    values["BitLength"] = bits;
    values["Endianess"] = endianess;
    values["Signed"] = isSigned;
    values["Factor"] = factor;
    values["Offset"] = offset;
    values["MinValue"] = min;
    values["MaxValue"] = max;
    values["Unit"] = unit;
    return values;
}

} // namespace

// The parameter selects the line ends of the database: true for CR LF, false for LF alone.
class DbcImportLineEndTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(DbcImportLineEndTest, DatabaseGivesOneWorkerPerMessageAndOneCodecPerSignal)
{
    const std::string text = GetParam() ? withCrLf(kDatabase) : std::string(kDatabase);
    const AllConfigValues all = read(text);

    AllConfigValues expected;
    expected.insert(worker("EngineData_Base", "100", "8", "EngineSpeed,EngineTemp,EngineState", "24,7,32"));
    // The identifier is 2^31 + 200, too large for a signed 32-bit integer, and is expected digit
    // for digit. The multiplexer marks "M" and "m0" stay part of the signal names, here and in the
    // codec names. The message NoSignals has no worker in the expected set.
    expected.insert(worker("Mux_Base", "2147483848", "8", "Selector M,ValueA m0,EngineSpeed", "0,8,16"));
    // The first message's EngineSpeed stays; the second one is only listed.
    expected.insert(codec("EngineSpeed", "16", "LittleEndian", "false", "0.125", "0", "0", "8031.875", "rpm"));
    expected.insert(codec("EngineTemp", "8", "BigEndian", "true", "1", "-40", "-40", "215", "degC"));
    expected.insert(codec("EngineState", "2", "LittleEndian", "false", "1", "0", "0", "3", ""));
    expected.insert(codec("Selector M", "4", "LittleEndian", "false", "1", "0", "0", "15", ""));
    expected.insert(codec("ValueA m0", "8", "LittleEndian", "false", "1E-005", "-0.5", "-0.5", "1.2e+3", "km/h"));
    EXPECT_EQ(all.toString(), expected.toString());
}

// Bool() supplies false and true, so the test runs once for each kind of line end.
INSTANTIATE_TEST_SUITE_P(LfAndCrLf, DbcImportLineEndTest, ::testing::Bool());

TEST(DbcImportTest, SignalLineLayoutsGiveTheSameCodec)
{
    // The layouts differ in the leading blank, tab or nothing, in blanks around each separator and
    // in a missing receiver. None of this may reach the values, so a single expected codec serves
    // for all rows.
    const char* const lines[] = {
        " SG_ Speed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Gateway",
        "\tSG_ Speed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Gateway",
        "SG_ Speed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Gateway",
        "   SG_  Speed  :  24 | 16@1+  ( 0.125 , 0 )  [ 0 | 8031.875 ]  \"rpm\"",
        " SG_ Speed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\"",
    };
    for (const char* line : lines) {
        const AllConfigValues all = read(std::string("BO_ 1 M: 8 X\n") + line + "\n");
        EXPECT_EQ(block(all, "CANSignalCodec", "Speed"),
                  codec("Speed", "16", "LittleEndian", "false", "0.125", "0", "0", "8031.875", "rpm"))
            << line;
        EXPECT_EQ(block(all, "CANWorkerBase", "M_Base"), worker("M_Base", "1", "8", "Speed", "24")) << line;
    }
}

TEST(DbcImportTest, MessageBoundaries)
{
    // Signals before any message line: a worker without identifier and length.
    AllConfigValues all = read(" SG_ Early : 0|1@1+ (1,0) [0|1] \"\" X\nBO_ 5 Later: 1 X\n");
    // With no message line before the signal, the message name is empty and the worker is called
    // "_Base".
    EXPECT_EQ(block(all, "CANWorkerBase", "_Base"), worker("_Base", "", "", "Early", "0"));
    // The two blocks are the worker "_Base" and the codec "Early"; the message Later has no
    // signals and adds none.
    EXPECT_EQ(all.size(), 2u);

    // The last message is emitted also without a final line end.
    all = read("BO_ 7 Last: 2 X\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" X\n SG_ B : 8|8@1+ (1,0) [0|255] \"\" X");
    EXPECT_EQ(block(all, "CANWorkerBase", "Last_Base"), worker("Last_Base", "7", "2", "A,B", "0,8"));

    // A comment line ends the message; the message emitted there stays.
    all = read("BO_ 7 First: 2 X\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" X\nCM_ \"x\";\n"
               " SG_ B : 8|8@1+ (1,0) [0|255] \"\" X\n");
    // Signal B follows the comment line, so it is missing from First_Base, yet its codec is still
    // made.
    EXPECT_EQ(block(all, "CANWorkerBase", "First_Base"), worker("First_Base", "7", "2", "A", "0"));
    EXPECT_EQ(block(all, "CANSignalCodec", "B").at("BitLength"), "8");

    EXPECT_TRUE(read("").empty());
    // Header lines, a message without signals and a comment give no block at all, also with CR LF
    // line ends.
    EXPECT_TRUE(read("VERSION \"\"\r\n\r\nBU_: A B\r\nBO_ 300 NoSignals: 2 A\r\nCM_ \"x\";\r\n").empty());
}

TEST(DbcImportTest, MalformedLinesThrowWithTheLineNumber)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"BO_ 1 M: 8 X\n SG_ Speed : 24|16@1+ (0.125,0) [0|80", "line 2: signal line ends before its [minimum|maximum]"},
        {"BO_ 1 M: 8 X\n\n SG_ Speed : 24|16@", "line 3: signal line ends before its byte order and sign"},
        {"BO_ 1 M: 8 X\n SG_ Speed : 24|16@1", "line 2: signal line ends before its byte order and sign"},
        {"BO_ 1 M: 8 X\n SG_", "line 2: signal line without \":\" after the name"},
        {"BO_ 1 M: 8 X\n SG_ Speed 24|16@1+ (1,0) [0|1] \"\"", "line 2: signal line without \":\""},
        {"BO_ 1 M: 8 X\n SG_ : 24|16@1+ (1,0) [0|1] \"\"", "line 2: signal line without a name"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@1+ 1,0 [0|1] \"\"", "line 2: signal line ends before its (factor,offset)"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@1+ (1,0) [0|1] \"rpm", "line 2: signal line ends before its unit"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@1+ (1,0) [0|1]", "line 2: signal line ends before its unit"},
        {"BO_ 1 M: 8 X\n SG_ S : 2x4|16@1+ (1,0) [0|1] \"\"", "line 2: start bit is not a decimal number"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|-16@1+ (1,0) [0|1] \"\"", "line 2: bit length is not a decimal number"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@2+ (1,0) [0|1] \"\"", "line 2: byte order is neither 0 nor 1"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@1* (1,0) [0|1] \"\"", "line 2: sign is neither + nor -"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@1+ (0.1.2,0) [0|1] \"\"", "line 2: factor is not a decimal number"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@1+ (1,) [0|1] \"\"", "line 2: offset is not a decimal number"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@1+ (1,0) [abc|1] \"\"", "line 2: minimum is not a decimal number"},
        {"BO_ 1 M: 8 X\n SG_ S : 24|16@1+ (1,0) [0|1e] \"\"", "line 2: maximum is not a decimal number"},
        {"\n\nBO_ 1O0 M: 8 X\n", "line 3: message identifier is not a decimal number"},
        {"BO_ 100 M: eight X\n", "line 1: message length is not a decimal number"},
        {"BO_ 100 M:\n", "line 1: message line without identifier, name and length"},
        {"BO_ 1 M: 8 X\nCM_ \"open\n BO_ 2 N: 8 X\n", "line 3: quoted text from line 2 does not end"},
    };
    for (const auto& c : cases) {
        // With CR LF the carriage return must neither change which error is found nor show up in
        // its text.
        for (const bool crlf : {false, true}) {
            const std::string text = crlf ? withCrLf(c.text) : std::string(c.text);
            testsupport::TraceCapture trace;
            try {
                read(text);
                ADD_FAILURE() << "no error for: " << c.text;
            } catch (const FormatException& e) {
                // The row's text is searched for and not compared whole, so the message may go on
                // after it.
                EXPECT_NE(std::string(e.what()).find(std::string("CAN database ") + c.expected), std::string::npos)
                    << e.what();
                EXPECT_TRUE(trace.contains(std::string("Error\tCAN database ") + c.expected)) << trace.text();
                EXPECT_EQ(std::string(e.what()).find('\r'), std::string::npos) << e.what();
                // The place named is the database's line, not a source file of the build.
                EXPECT_EQ(std::string(e.what()).rfind("CAN database line ", 0), 0u) << e.what();
            }
        }
    }
}

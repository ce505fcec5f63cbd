#include "research/config/FileConfigValues.hpp"

#include "research/runtime/Exception.hpp"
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
// message without signals, comments and attribute lines.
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
                              "CM_ BO_ 100 \"Engine values\";\n"
                              "CM_ SG_ 100 EngineSpeed \"Crankshaft \\\"speed\\\"\";\n"
                              "BA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 10000;\n"
                              "BA_ \"GenMsgCycleTime\" BO_ 100 10;\n"
                              "VAL_ 100 EngineState 0 \"Off\" 1 \"Run\" ;\n";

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

AllConfigValues read(const std::string& text)
{
    std::istringstream in(text);
    return readDBC(in);
}

const ConfigValues& block(const AllConfigValues& all, const std::string& type, const std::string& name)
{
    const auto it = all.findByTypeAndName(type, name);
    if (it == all.end()) {
        ADD_FAILURE() << "no block " << type << " \"" << name << "\"";
        return all.getEmptyValue();
    }
    return it->second;
}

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

class DbcImportLineEndTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(DbcImportLineEndTest, DatabaseGivesOneWorkerPerMessageAndOneCodecPerSignal)
{
    const std::string text = GetParam() ? withCrLf(kDatabase) : std::string(kDatabase);
    const AllConfigValues all = read(text);

    AllConfigValues expected;
    expected.insert(worker("EngineData_Base", "100", "8", "EngineSpeed,EngineTemp,EngineState", "24,7,32"));
    expected.insert(worker("Mux_Base", "2147483848", "8", "Selector M,ValueA m0,EngineSpeed", "0,8,16"));
    // The first message's EngineSpeed stays; the second one is only listed.
    expected.insert(codec("EngineSpeed", "16", "LittleEndian", "false", "0.125", "0", "0", "8031.875", "rpm"));
    expected.insert(codec("EngineTemp", "8", "BigEndian", "true", "1", "-40", "-40", "215", "degC"));
    expected.insert(codec("EngineState", "2", "LittleEndian", "false", "1", "0", "0", "3", ""));
    expected.insert(codec("Selector M", "4", "LittleEndian", "false", "1", "0", "0", "15", ""));
    expected.insert(codec("ValueA m0", "8", "LittleEndian", "false", "1E-005", "-0.5", "-0.5", "1.2e+3", "km/h"));
    EXPECT_EQ(all.toString(), expected.toString());
}

INSTANTIATE_TEST_SUITE_P(LfAndCrLf, DbcImportLineEndTest, ::testing::Bool());

// Every value is the text between its delimiters as it stands: nothing is
// trimmed, checked or converted.
TEST(DbcImportTest, SignalFieldsAreTheTextsBetweenTheirDelimiters)
{
    const struct
    {
        const char* line;
        ConfigValues expected;
        const char* startBit;
    } cases[] = {
        {"\tSG_ Speed : 24|16@1+ (0.125,0) [0|8031.875] \"rpm\" Gateway",
         codec("Speed", "16", "LittleEndian", "false", "0.125", "0", "0", "8031.875", "rpm"), "24"},
        // Blanks stay in the texts; the name starts at the sixth character.
        {"   SG_  Speed  :  24 | 16@0- ( 0.125 , 0 )  [ 0 | 8031.875 ]  \" rpm \"",
         codec("_  Speed ", " 16", "BigEndian", "true", " 0.125 ", " 0 ", " 0 ", " 8031.875 ", " rpm "), " 24 "},
        // Numbers are not checked.
        {" SG_ S : x|y@2* (a,b) [c|d] \"\"", codec("S", "y", "LittleEndian", "true", "a", "b", "c", "d", ""), "x"},
        // A carriage return is part of the line.
        {" SG_ S : 1|2@1+ (3,4) [5|6] \"u\" X\r", codec("S", "2", "LittleEndian", "false", "3", "4", "5", "6", "u"),
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const AllConfigValues all = read(std::string("BO_ 1 M: 8 X\n") + c.line + "\n");
        EXPECT_EQ(block(all, "CANSignalCodec", c.expected.getName()), c.expected);
        EXPECT_EQ(block(all, "CANWorkerBase", "M_Base"), worker("M_Base", "1", "8", c.expected.getName(), c.startBit));
    }
}

TEST(DbcImportTest, MessageBoundaries)
{
    // Signals before any message line: a worker without identifier and length.
    AllConfigValues all = read(" SG_ Early : 0|1@1+ (1,0) [0|1] \"\" X\nBO_ 5 Later: 1 X\n");
    EXPECT_EQ(block(all, "CANWorkerBase", "_Base"), worker("_Base", "", "", "Early", "0"));
    EXPECT_EQ(all.size(), 2u);

    // The last message is emitted also without a final line end.
    all = read("BO_ 7 Last: 2 X\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" X\n SG_ B : 8|8@1+ (1,0) [0|255] \"\" X");
    EXPECT_EQ(block(all, "CANWorkerBase", "Last_Base"), worker("Last_Base", "7", "2", "A,B", "0,8"));

    // A comment line ends the message; the message emitted there stays.
    all = read("BO_ 7 First: 2 X\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" X\nCM_ \"x\";\n"
               " SG_ B : 8|8@1+ (1,0) [0|255] \"\" X\n");
    EXPECT_EQ(block(all, "CANWorkerBase", "First_Base"), worker("First_Base", "7", "2", "A", "0"));
    EXPECT_EQ(block(all, "CANSignalCodec", "B").at("BitLength"), "8");

    EXPECT_TRUE(read("").empty());
    EXPECT_TRUE(read("VERSION \"\"\r\n\r\nBU_: A B\r\nBO_ 300 NoSignals: 2 A\r\nCM_ \"x\";\r\n").empty());
}

// Lines that lack delimiters or end early give the texts up to the line's
// end or nothing, never an error or a character outside the line.
TEST(DbcImportTest, MalformedLinesGiveWhatTheyHold)
{
    const struct
    {
        const char* line;
        ConfigValues expected;
        const char* startBit;
    } cases[] = {
        {" SG_", codec("", "", "LittleEndian", "true", "", "", "", "", ""), ""},
        {"SG_", codec("", "", "LittleEndian", "true", "", "", "", "", ""), ""},
        // Without a range the maximum runs from the one "|" to the line's end.
        {" SG_ Speed : 24|16@", codec("Speed", "16", "LittleEndian", "true", "", "", "", "16@", ""), "24"},
        {" SG_ Speed : 24|16@1", codec("Speed", "16", "LittleEndian", "true", "", "", "", "16@1", ""), "24"},
        {" SG_ Speed : 24|16@0+ (0.125,0) [0|80",
         codec("Speed", "16", "BigEndian", "false", "0.125", "0", "0", "80", ""), "24"},
        // Without " :" the name runs to the end of the line.
        {" SG_ Speed 24|16@1+", codec("Speed 24|16@1+", "16", "LittleEndian", "false", "", "", "", "16@1+", ""), ""},
        // Delimiters in the wrong order give nothing for the field.
        {" SG_ S : 1|2@1+ )0,1( ]5|6[ \"u", codec("S", "2", "LittleEndian", "false", "", "", "", "", ""), "1"},
        {" SG_ S\"x : 1", codec("S\"x", "", "LittleEndian", "true", "", "", "", "", ""), "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        AllConfigValues all;
        ASSERT_NO_THROW(all = read(std::string("BO_ 1 M: 8 X\n") + c.line));
        EXPECT_EQ(block(all, "CANSignalCodec", c.expected.getName()), c.expected);
        EXPECT_EQ(block(all, "CANWorkerBase", "M_Base"), worker("M_Base", "1", "8", c.expected.getName(), c.startBit));
    }

    // Message lines short of words give empty texts; nothing is checked.
    const AllConfigValues all = read("BO_\n SG_ A : 0|1@1+ (1,0) [0|1] \"\"\nBO_ 1O0 M: eight X\n SG_ B : 0|1@1+ (1,0) [0|1] \"\"");
    EXPECT_EQ(block(all, "CANWorkerBase", "_Base"), worker("_Base", "", "", "A", "0"));
    EXPECT_EQ(block(all, "CANWorkerBase", "M_Base"), worker("M_Base", "1O0", "eight", "B", "0"));
}

// A line beyond the bound of configuration lines is refused, not read whole.
TEST(DbcImportTest, OverlongLineIsRefusedWithItsNumber)
{
    testsupport::TraceCapture trace;
    try {
        read("BO_ 1 M: 8 X\n SG_ " + std::string(100000, 'x') + "\n");
        ADD_FAILURE() << "no exception";
    } catch (const FormatException& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("CAN database line 2: A line of the configuration is longer than 65536 bytes", 0), 0u)
            << text;
        EXPECT_LT(text.size(), 2000u);
    }
    EXPECT_TRUE(trace.contains("Error\tCAN database line 2: "));
}

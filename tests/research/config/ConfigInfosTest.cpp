/*
 * Checks that a ConfigInfos object survives the trip to its XML form and back, and that bad XML is
 * refused. Most cases start from one filled object and the exact text expected for it, so writing
 * and reading are held to the same bytes. Bad text given to read() ends in a failed stream and a
 * traced message, while a bad element given to the constructor ends in a ticpp::Exception. The
 * last case turns the infos into ConfigValues. Since equality leaves out the description, cases
 * that care about it compare it on its own.
 */
#include "research/config/ConfigInfos.hpp"

#include "research/config/ticpp.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using vard::research::ConfigInfos;
using vard::research::Param;
using vard::research::ParamInfo;

namespace {

// Sets five fields and leaves the others as ParamInfo initialises them. The disabled="false", the
// access level 2 and the empty group name in kSampleXml come from there, so a change to those
// defaults breaks the text comparison.
ParamInfo paramInfo(const std::string& name, Param::ParamType type, const std::string& value)
{
    ParamInfo info;
    info.m_name = name;
    info.m_type = type;
    info.m_value = value;
    info.m_defaultValue = "5";
    info.m_description = "d";
    return info;
}

// The slot has a description and the signal has none, so one object covers both the nested and the
// collapsed form of a list entry.
ConfigInfos sample()
{
    ConfigInfos infos("Dev", "one");
    infos.m_libraryName = "lib";
    infos.m_description = "A device";
    infos.m_slotList = {{"s1", "slot one"}};
    infos.m_signalList = {{"g1", ""}};
    infos.push_back(paramInfo("Rate", Param::IntegerINT32, "7"));
    return infos;
}

// Must match sample() byte for byte, including the final line break. Entries of the slot list are
// written as signal elements too. An empty signal description is dropped and the element closes
// itself, but an empty group name is still written as an opening and closing pair.
const char* const kSampleXml = "<configinfo type=\"Dev\" name=\"one\" libraryname=\"lib\">\n"
                               "  <description>A device</description>\n"
                               "  <slotlist>\n"
                               "    <signal type=\"s1\">\n"
                               "      <description>slot one</description>\n"
                               "    </signal>\n"
                               "  </slotlist>\n"
                               "  <signallist>\n"
                               "    <signal type=\"g1\"/>\n"
                               "  </signallist>\n"
                               "  <param name=\"Rate\" type=\"IntegerINT32\" disabled=\"false\">\n"
                               "    <description>d</description>\n"
                               "    <default>5</default>\n"
                               "    <value>7</value>\n"
                               "    <accesslevel>2</accesslevel>\n"
                               "    <groupname></groupname>\n"
                               "  </param>\n"
                               "</configinfo>\n";

} // namespace

TEST(ConfigInfos, WritesTheXmlFormWithTwoBlankIndentation)
{
    const ConfigInfos infos = sample();
    EXPECT_EQ(infos.toString(), kSampleXml);
    // The size counts the final line break as well, because it is compared with the whole text.
    EXPECT_EQ(infos.getSerializedSize(), std::string(kSampleXml).size());
    EXPECT_EQ(infos.getLongName(), "Dev \"one\"");
}

TEST(ConfigInfos, ReadsItsXmlFormBack)
{
    std::istringstream in(kSampleXml);
    ConfigInfos back;
    back.read(in, 1);
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(back, sample());
    // The comparison above passes with a wrong description, so the text is checked separately
    // here.
    EXPECT_EQ(back.getDescription(), "A device");
    EXPECT_EQ(back.getLibraryName(), "lib");
    EXPECT_EQ(back.m_slotList, sample().m_slotList);
    EXPECT_EQ(back.toString(), kSampleXml);
}

TEST(ConfigInfos, EmptyPartsAreLeftOut)
{
    ConfigInfos infos("Dev", "bare");
    EXPECT_EQ(infos.toString(), "<configinfo type=\"Dev\" name=\"bare\" libraryname=\"\"/>\n");
    ticpp::Document doc;
    // The root here is named configinfos, with an s, and has no libraryname. The constructor takes
    // it anyway: a missing library name reads as empty, unlike a missing type or name, which
    // throws.
    doc.Parse("<configinfos type=\"Dev\" name=\"bare\"/>");
    const ConfigInfos back(doc.FirstChildElement());
    EXPECT_EQ(back, infos);
    EXPECT_EQ(back.getLibraryName(), "");
}

TEST(ConfigInfos, EqualityIgnoresTheDescriptionOnly)
{
    ConfigInfos a = sample();
    ConfigInfos b = sample();
    b.m_description = "other";
    EXPECT_EQ(a, b);
    b.back().m_value = "8";
    EXPECT_NE(a, b);
    // Starts again from a fresh sample, so that each inequality below comes from a single changed
    // part.
    b = sample();
    b.m_libraryName = "x";
    EXPECT_NE(a, b);
    b = sample();
    b.m_signalList.clear();
    EXPECT_NE(a, b);
}

TEST(ConfigInfos, MalformedDocumentsFailTheStream)
{
    struct Row
    {
        const char* xml;
        const char* trace;
    };
    // The first two rows stop at the colon after the position, as what follows is the parser's own
    // text. The third is well-formed XML with the wrong root, so its message has no position.
    const Row rows[] = {
        {"<configinfo type=\"a\" name=\"b\">", "Error\tError on parsing ConfigInfos XML document at row 1 column 0: "},
        {"", "Error\tError on parsing ConfigInfos XML document at row 0 column 0: "},
        {"<other/>", "Error\tError on parsing ConfigInfos XML document: No configinfo root element!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        testsupport::TraceCapture trace;
        std::istringstream in(row.xml);
        // Starts out filled, so the checks after the failed read show that the old content was
        // kept and not cleared.
        ConfigInfos infos = sample();
        infos.read(in, 1);
        EXPECT_TRUE(in.fail());
        EXPECT_TRUE(trace.contains(row.trace)) << trace.text();
        EXPECT_EQ(infos, sample());
        EXPECT_EQ(infos.getDescription(), "A device");
    }
}

TEST(ConfigInfos, MissingRequiredAttributesThrow)
{
    for (const char* xml : {"<configinfo name=\"n\"/>", "<configinfo type=\"t\"/>",
                            "<configinfo type=\"t\" name=\"n\"><slotlist><signal/></slotlist></configinfo>"}) {
        SCOPED_TRACE(xml);
        ticpp::Document doc;
        doc.Parse(xml);
        EXPECT_THROW(ConfigInfos(doc.FirstChildElement()), ticpp::Exception);
    }
}

TEST(ConfigInfos, ToConfigValuesTakesTheCurrentValues)
{
    ConfigInfos infos = sample();
    infos.push_back(paramInfo("Name", Param::String, "\"x\""));
    // A second entry with the name Rate: the infos keep both, but the values have one slot per
    // name and the later entry wins, so 9 is expected and not 7.
    infos.push_back(paramInfo("Rate", Param::IntegerINT32, "9"));
    const vard::research::ConfigValues values = infos.toConfigValues();
    EXPECT_EQ(values.getLongName(), "Dev \"one\"");
    EXPECT_EQ(values.toString(), "BEGIN Dev \"one\"\n  Name = \"x\"\n  Rate = 9\nEND\n");
}

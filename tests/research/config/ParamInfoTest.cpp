/*
 * Checks the plain description of a parameter: how it is taken from a live parameter, written to
 * XML, read back, compared, and turned into a new parameter. Text made by exportXML goes through
 * compact and fromXml, so the tests work on exact strings. XML does not carry everything, and
 * equality looks at only three fields, so a description that compares equal after a round trip may
 * still differ elsewhere.
 */
#include "research/config/ParamInfo.hpp"

#include "research/config/ParamInteger.hpp"
#include "research/config/ParamProxy.hpp"
#include "research/config/ticpp.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using vard::research::Param;
using vard::research::ParamInfo;
using vard::research::ParamInteger;

namespace {

// The printer runs in compact mode, without line breaks or indentation, so the result can be
// compared with a literal.
std::string compact(const ticpp::Node& node)
{
    tinyxml2::XMLPrinter printer(nullptr, true);
    node.Accept(&printer);
    return printer.CStr();
}

// The document lives only during this call, so the description is returned by value. The root
// element must be named param.
ParamInfo fromXml(const std::string& xml)
{
    ticpp::Document doc;
    doc.Parse(xml);
    return ParamInfo(*doc.FirstChildElement("param"));
}

} // namespace

TEST(ParamInfo, DefaultDescription)
{
    const ParamInfo info;
    EXPECT_EQ(info.m_type, Param::NotSet);
    EXPECT_EQ(info.m_accessLevel, Param::Maintainer);
    EXPECT_FALSE(info.m_isConst);
    EXPECT_TRUE(info.m_isEnabled);
    EXPECT_TRUE(info.m_name.empty() && info.m_value.empty() && info.m_defaultValue.empty());
}

TEST(ParamInfo, DescribesAParameterAndItsCurrentValue)
{
    int rate = 0;
    // The default "5" and the later value "7" differ on purpose: swapped fields in the description
    // would show.
    ParamInteger<int, Param::IntegerINT32> param("Rate", rate, "per second", "5", Param::Enduser, "Timing");
    param.set("7");
    param.setConstFlag();
    param.setEnabled(false);
    // A description can be built from the parameter or requested from it; both ways must agree.
    for (const ParamInfo& info : {ParamInfo(param), param.getInfo()}) {
        EXPECT_EQ(info.m_type, Param::IntegerINT32);
        EXPECT_EQ(info.m_name, "Rate");
        EXPECT_EQ(info.m_description, "per second");
        EXPECT_EQ(info.m_defaultValue, "5");
        EXPECT_EQ(info.m_value, "7");
        EXPECT_EQ(info.m_accessLevel, Param::Enduser);
        EXPECT_EQ(info.m_groupName, "Timing");
        EXPECT_TRUE(info.m_isConst);
        EXPECT_FALSE(info.m_isEnabled);
    }
}

TEST(ParamInfo, XmlFormWritesEveryChildAndReadsBack)
{
    ParamInfo info;
    info.m_type = Param::IntegerINT32;
    info.m_name = "Rate";
    info.m_description = "per <second>";
    info.m_value = "7";
    info.m_accessLevel = Param::Enduser;
    info.m_isConst = true;
    // The exported element belongs to the caller, hence the unique_ptr, and the later reset frees
    // it before the next one is held.
    std::unique_ptr<ticpp::Element> xml(info.exportXML());
    const std::string text = compact(*xml);
    // Empty children are still written, and the access level is written as a number, 4 for
    // Enduser. Nothing in the text records the constant flag.
    EXPECT_EQ(text, "<param name=\"Rate\" type=\"IntegerINT32\" disabled=\"false\"><description>per &lt;second&gt;"
                    "</description><default></default><value>7</value><accesslevel>4</accesslevel>"
                    "<groupname></groupname></param>");
    const ParamInfo back = fromXml(text);
    EXPECT_EQ(back, info);
    // The equality above ignores these fields, so each needs its own check. The constant flag was
    // true before the export and comes back false.
    EXPECT_EQ(back.m_description, info.m_description);
    EXPECT_EQ(back.m_defaultValue, "");
    EXPECT_EQ(back.m_groupName, "");
    EXPECT_EQ(back.m_accessLevel, Param::Enduser);
    EXPECT_FALSE(back.m_isConst);
    EXPECT_TRUE(back.m_isEnabled);

    info.m_isEnabled = false;
    xml.reset(info.exportXML());
    EXPECT_EQ(xml->GetAttribute("disabled"), "true");
    EXPECT_FALSE(fromXml(compact(*xml)).m_isEnabled);
}

TEST(ParamInfo, EnabledAndAccessLevelAsRead)
{
    struct Row
    {
        const char* attributes;
        const char* children;
        bool enabled;
        int level;
    };
    // Only a missing attribute or the exact text "false" leaves the parameter enabled; "False" and
    // an empty text both disable it. The access level may be a word or a number, and falls back to
    // Maintainer when missing or empty.
    const Row rows[] = {
        {"", "", true, Param::Maintainer},
        {" disabled=\"false\"", "<accesslevel></accesslevel>", true, Param::Maintainer},
        {" disabled=\"False\"", "<accesslevel>Enduser</accesslevel>", false, Param::Enduser},
        {" disabled=\"true\"", "<accesslevel>4</accesslevel>", false, Param::Enduser},
        {" disabled=\"\"", "<accesslevel>3</accesslevel>", false, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributes + std::string(row.children));
        const ParamInfo info = fromXml(std::string("<param name=\"n\" type=\"Bool\"") + row.attributes + ">" +
                                       row.children + "</param>");
        EXPECT_EQ(info.m_isEnabled, row.enabled);
        EXPECT_EQ(static_cast<int>(info.m_accessLevel), row.level);
        EXPECT_EQ(info.m_type, Param::Bool);
    }
}

TEST(ParamInfo, XmlReadFailures)
{
    // The exception type tells the two failures apart: a missing name or type raises the XML
    // library's exception, while a word that names no known kind or level raises invalid_argument.
    EXPECT_THROW(fromXml("<param type=\"Bool\"/>"), ticpp::Exception);
    EXPECT_THROW(fromXml("<param name=\"n\"/>"), ticpp::Exception);
    EXPECT_THROW(fromXml("<param name=\"n\" type=\"NoSuchKind\"/>"), std::invalid_argument);
    EXPECT_THROW(fromXml("<param name=\"n\" type=\"Bool\"><accesslevel>Boss</accesslevel></param>"),
                 std::invalid_argument);
}

TEST(ParamInfo, EqualityLooksAtKindNameAndValue)
{
    ParamInfo a;
    a.m_type = Param::Bool;
    a.m_name = "n";
    a.m_value = "true";
    ParamInfo b = a;
    // These three changes must not affect equality, while a change of value or kind must.
    b.m_description = "other";
    b.m_groupName = "g";
    b.m_isEnabled = false;
    EXPECT_EQ(a, b);
    b.m_value = "false";
    EXPECT_NE(a, b);
    b = a;
    b.m_type = Param::String;
    EXPECT_NE(a, b);
}

TEST(ParamInfo, ProxyFromADescription)
{
    ParamInfo info;
    info.m_type = Param::Length;
    info.m_name = "Len";
    info.m_defaultValue = "1 m";
    info.m_value = "2 km";
    info.m_isConst = true;
    // The proxy is owned by the caller. The value wins over the default, so "2 km" is what comes
    // out, converted to metres, and the constant flag of the description is not passed on.
    std::unique_ptr<Param> proxy(Param::newProxy(info));
    EXPECT_EQ(proxy->get(), "2000.000000m");
    EXPECT_FALSE(proxy->isConst());
    EXPECT_EQ(proxy->getName(), "Len");

    testsupport::TraceCapture trace;
    // An unreadable value does not stop the proxy from being made; it keeps the default of 1 m.
    info.m_value = "abc";
    proxy.reset(Param::newProxy(info));
    EXPECT_EQ(proxy->get(), "1.000000m");
}

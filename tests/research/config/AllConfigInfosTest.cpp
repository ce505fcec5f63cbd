/*
 * Checks a set of object descriptions keyed by long name, which is the type, a blank and the
 * object name in double quotes. Small helpers build a description with one parameter and parse XML
 * text; the tests then go through writing, reading back, conversion to the text form and lookups.
 * Input that is not well-formed XML sets the stream's fail state, while well-formed XML with wrong
 * content throws.
 */
#include "research/config/AllConfigInfos.hpp"

#include "research/messages/UmboDataHeader.hpp"
#include "research/config/ticpp.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using vard::research::AllConfigInfos;
using vard::research::ConfigInfos;
using vard::research::Param;
using vard::research::ParamInfo;

namespace {

// The caller passes the map key separately, so it has to repeat this type and name: "Dev" and "b"
// go with the key Dev "b".
ConfigInfos object(const std::string& type, const std::string& name, const std::string& value)
{
    ConfigInfos infos(type, name);
    ParamInfo rate;
    rate.m_type = Param::IntegerINT32;
    rate.m_name = "Rate";
    rate.m_value = value;
    infos.push_back(rate);
    return infos;
}

AllConfigInfos parse(const std::string& xml)
{
    std::istringstream in(xml);
    AllConfigInfos all;
    all.read(in);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_FALSE(in.fail());
    return all;
}

} // namespace

TEST(AllConfigInfos, RoundTripsAsOneDocument)
{
    AllConfigInfos all;
    all.emplace("Dev \"b\"", object("Dev", "b", "2"));
    all.emplace("Dev \"a\"", object("Dev", "a", "1"));
    const std::string text = all.toString();
    // rfind with position 0 tests for a prefix. "a" has to come first although "b" was inserted
    // before it.
    EXPECT_EQ(text.rfind("<allconfiginfos>\n  <configinfo type=\"Dev\" name=\"a\" libraryname=\"\">\n", 0), 0U)
        << text;
    EXPECT_EQ(all.getSerializedSize(), text.size());
    EXPECT_EQ(parse(text), all);

    std::istringstream in(text);
    AllConfigInfos viaHeader;
    viaHeader.read(in, vard::research::UmboDataHeader(0, static_cast<vard::research::UINT32>(text.size()), 0, 0));
    EXPECT_EQ(viaHeader, all);
}

TEST(AllConfigInfos, ObjectElementNames)
{
    const AllConfigInfos old = parse("<allconfiginfos><configinfos type=\"A\" name=\"1\"/>"
                                     "<configinfos type=\"A\" name=\"2\"/></allconfiginfos>");
    EXPECT_EQ(old.size(), 2U);
    const AllConfigInfos mixed = parse("<allconfiginfos><configinfos type=\"A\" name=\"1\"/>"
                                       "<configinfo type=\"A\" name=\"2\"/></allconfiginfos>");
    // Two plural elements alone were both read above. Next to a singular `configinfo` the plural
    // one is passed over, so just "2" remains.
    ASSERT_EQ(mixed.size(), 1U);
    EXPECT_EQ(mixed.begin()->first, "A \"2\"");
}

TEST(AllConfigInfos, FirstOfTwoEqualLongNamesStays)
{
    const AllConfigInfos all = parse(
        "<allconfiginfos><configinfo type=\"A\" name=\"1\"><param name=\"Rate\" type=\"IntegerINT32\"><value>1</value>"
        "</param></configinfo><configinfo type=\"A\" name=\"1\"><param name=\"Rate\" type=\"IntegerINT32\">"
        "<value>2</value></param></configinfo></allconfiginfos>");
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all.begin()->second.front().m_value, "1");
}

TEST(AllConfigInfos, ToConfigValuesGivesTheTextForm)
{
    AllConfigInfos all;
    all.emplace("Dev \"b\"", object("Dev", "b", "2"));
    all.emplace("Dev \"a\"", object("Dev", "a", "1"));
    EXPECT_EQ(all.toConfigValues().toString(),
              "BEGIN Dev \"a\"\n  Rate = 1\nEND\n\nBEGIN Dev \"b\"\n  Rate = 2\nEND\n");
}

TEST(AllConfigInfos, MalformedPayloadsFail)
{
    testsupport::TraceCapture trace;
    std::istringstream in("<allconfiginfos><configinfo type=\"A\" name=\"1\"></allconfiginfos>");
    AllConfigInfos all;
    // An entry put in beforehand shows that a failed parse leaves the old content in place.
    all.emplace("X \"x\"", object("X", "x", "1"));
    all.read(in);
    EXPECT_TRUE(in.fail());
    EXPECT_TRUE(trace.contains("Error\tError on parsing AllConfigInfos XML document at row 1 column 0: "));
    EXPECT_EQ(all.size(), 1U);

    std::istringstream wrongRoot("<configinfos/>");
    EXPECT_THROW(all.read(wrongRoot), ticpp::Exception);
    // Descriptions before a failing one stay.
    std::istringstream partly("<allconfiginfos><configinfo type=\"A\" name=\"1\"/><configinfo type=\"B\"/>"
                              "</allconfiginfos>");
    AllConfigInfos some;
    // The second element has no name and throws, after the first one has already been stored.
    EXPECT_THROW(some.read(partly), ticpp::Exception);
    EXPECT_EQ(some.size(), 1U);
}

TEST(AllConfigInfos, LookupsByType)
{
    AllConfigInfos all;
    all.emplace("Dev \"a\"", object("Dev", "a", "1"));
    all.emplace("Dev \"b\"", object("Dev", "b", "2"));
    all.emplace("Other \"o\"", object("Other", "o", "3"));
    EXPECT_EQ(all.findUniqueByType("Other").getName(), "o");
    // Addresses are compared: a type without a match gives a reference to the shared empty value,
    // not an exception.
    EXPECT_EQ(&all.findUniqueByType("None"), &all.getEmptyValue());
    EXPECT_THROW(all.findUniqueByType("Dev"), std::invalid_argument);
    EXPECT_EQ(all.findAllByType("Dev").size(), 2U);
    EXPECT_EQ(all.findByTypeAndName("Dev", "b")->second.front().m_value, "2");
}

// Also built into the converter's test program: RANGORAM_CONVERTER_BUILD
// changes code under test here.
#include "research/config/ParamProxy.hpp"

#include "research/config/ParamEndPoint.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamTime.hpp"
#include "research/geometry/Polygon2D.hpp"
#include "support/FakeParamResolver.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

// Shared by the tests below: fixes the description to "desc", the access level to Maintainer and
// the group to empty, so a case varies just type, default and name. The returned pointer owns the
// parameter. It can be null, as TypesWithoutProxy shows for a type number without a kind, so a
// test that loops over types checks it before use.
std::unique_ptr<Param> proxy(Param::ParamType type, const std::string& defaultValue, const std::string& name = "P")
{
    return std::unique_ptr<Param>(Param::newProxy(type, name, "desc", defaultValue, Param::Maintainer, ""));
}

TEST(ParamProxyTest, TimeProxyAsATriggerDeclaresIt)
{
    const auto param = proxy(Param::Time, "1 s", "WaitTime");
    ASSERT_NE(dynamic_cast<ParamTime*>(param.get()), nullptr);
    EXPECT_EQ(param->getAs<float>(), 1.0f);
    // A proxy takes its default as if a user had set it: the parameter stays required, counts as
    // given, and reports an empty default text. An ordinary parameter with a default would be
    // optional and not given.
    EXPECT_TRUE(param->isRequired());
    EXPECT_TRUE(param->isGiven());
    EXPECT_EQ(param->getDefaultValue(), "");
    EXPECT_EQ(param->get(), "1.000000s");
    EXPECT_EQ(static_cast<boost::posix_time::time_duration>(dynamic_cast<ParamTime&>(*param)),
              boost::posix_time::seconds(1));
}

TEST(ParamProxyTest, InitialValueOfEveryType)
{
    struct Case
    {
        Param::ParamType type;
        std::string written;
    };
    // The type's own starting value when no default is applied. Float kinds print six decimals and
    // their base unit, while Double prints twenty. The end point shows no port here, although one
    // read from text without a port gets 12002.
    const std::vector<Case> cases = {
        {Param::Bool, "false"},
        {Param::String, "\"\""},
        {Param::Float, "0.000000"},
        {Param::Double, "0.00000000000000000000"},
        {Param::Length, "0.000000m"},
        {Param::Velocity, "0.000000m/s"},
        {Param::Acceleration, "0.000000m/s^2"},
        {Param::Time, "0.000000s"},
        {Param::Frequency, "0.000000Hz"},
        {Param::Angle, "0.000000rad"},
        {Param::BaudRate, "0.000000Bit/s"},
        {Param::EndPoint, "0.0.0.0"},
        {Param::Path, "\"\""},
        {Param::Temperature, "0.000000degC"},
        {Param::Voltage, "0.000000V"},
        {Param::IntegerINT8, "0"},
        {Param::IntegerUINT8, "0"},
        {Param::IntegerINT16, "0"},
        {Param::IntegerUINT16, "0"},
        {Param::IntegerINT32, "0"},
        {Param::IntegerUINT32, "0"},
        {Param::IntegerINT64, "0"},
        {Param::IntegerUINT64, "0"},
        {Param::Polygon2D, "\"[  ]\""},
        {Param::Polygon3D, "\"[  ]\""},
        {Param::IPAddress, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Param::paramTypeToString(c.type));
        // An empty default means that nothing is applied, hence not given below, yet get() still
        // has a value to write.
        const auto param = proxy(c.type, "");
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->getType(), c.type);
        EXPECT_EQ(param->getName(), "P");
        EXPECT_EQ(param->getDescription(), "desc");
        EXPECT_TRUE(param->isRequired());
        EXPECT_FALSE(param->isGiven());
        EXPECT_EQ(param->get(), c.written);
    }
}

// A value as a user or a file gives it, and the text the kind writes for
// it; that text must read back into the same value.
TEST(ParamProxyTest, EveryKindsWrittenFormReadsBack)
{
    testsupport::FakeParamResolver resolver;
    resolver.host("scanner.test", "192.0.2.5");
    struct Case
    {
        Param::ParamType type;
        std::string text;
        std::string written;
    };
    // Units are converted to the base unit before writing: 36 km/h is 36000 m / 3600 s = 10 m/s,
    // and 1.5 min is 90 s. Integers are read with C prefixes, so 0377 is octal 3*64 + 7*8 + 7 =
    // 255 and -0x80 is -128; most integer rows sit on a limit of their type. 0.1 as a double shows
    // its nearest binary value at twenty decimals. A path comes back with blanks and backslashes
    // escaped.
    const std::vector<Case> cases = {
        {Param::Bool, "true", "true"},
        {Param::String, "\"a b\tc\"", "\"a b\tc\""},
        {Param::String, "\"\"", "\"\""},
        {Param::Float, "-1.25", "-1.250000"},
        {Param::Double, "0.1", "0.10000000000000000555"},
        {Param::Length, "2 km", "2000.000000m"},
        {Param::Velocity, "36 km/h", "10.000000m/s"},
        {Param::Acceleration, "1 g", "9.810000m/s^2"},
        {Param::Time, "1.5 min", "90.000000s"},
        {Param::Frequency, "12.5Hz", "12.500000Hz"},
        {Param::Angle, "0.5rad", "0.500000rad"},
        {Param::BaudRate, "115.2 kBaud", "115200.000000Bit/s"},
        {Param::EndPoint, "scanner.test:2111", "192.0.2.5:2111"},
        {Param::EndPoint, "10.0.0.1", "10.0.0.1:12002"},
        {Param::Path, "\"/a b/c\\d\"", "/a\\ b/c\\\\d"},
        {Param::Path, "\"\"", "\"\""},
        {Param::Temperature, "20 degC", "20.000000degC"},
        {Param::Voltage, "12 V", "12.000000V"},
        {Param::IntegerINT8, "-0x80", "-128"},
        {Param::IntegerUINT8, "0377", "255"},
        {Param::IntegerINT16, "-32768", "-32768"},
        {Param::IntegerUINT16, "0xFFFF", "65535"},
        {Param::IntegerINT32, "-2147483648", "-2147483648"},
        {Param::IntegerUINT32, "4294967295", "4294967295"},
        {Param::IntegerINT64, "-9223372036854775808", "-9223372036854775808"},
        {Param::IntegerUINT64, "18446744073709551615", "18446744073709551615"},
        {Param::Polygon2D, "\"(1, 2) (3, 4.5)\"", "\"[ (1, 2), (3, 4.5) ]\""},
        {Param::Polygon3D, "\"1 2 3\"", "\"[ (1, 2, 3) ]\""},
        {Param::IPAddress, "scanner.test", "192.0.2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Param::paramTypeToString(c.type)) + " " + c.text);
        const auto first = proxy(c.type, "");
        ASSERT_TRUE(first->set(c.text));
        ASSERT_EQ(first->get(), c.written);
        // A fresh proxy, so the value can come from nowhere but the written text. Comparing texts
        // instead of typed values lets one loop serve every type in the table.
        const auto second = proxy(c.type, "");
        ASSERT_TRUE(second->set(first->get()));
        EXPECT_EQ(second->get(), c.written);
        // The configuration path (setByString) takes the written form too.
        const auto third = proxy(c.type, "");
        ASSERT_TRUE(third->setByString(first->get()));
        EXPECT_EQ(third->get(), c.written);
    }
}

TEST(ParamProxyTest, DefaultIsAppliedThroughSetByString)
{
    // A bare abc shows which reader is used: set() refuses a string without quotes, setByString()
    // takes it.
    const auto text = proxy(Param::String, "abc");
    EXPECT_EQ(text->get(), "\"abc\"");
    EXPECT_TRUE(text->isGiven());
    // A plain float accepts nan and it passes validation, whereas a float with a unit refuses it
    // as a syntax error.
    const auto nanFloat = proxy(Param::Float, "nan");
    EXPECT_EQ(nanFloat->get(), "nan");
    EXPECT_TRUE(nanFloat->validate());
    // Brackets and commas are optional: four plain numbers pair up into two points.
    const auto polygon = proxy(Param::Polygon2D, "0 0 1 1");
    EXPECT_EQ(polygon->getAs<Polygon2D>().size(), 2u);

    const auto byte = proxy(Param::IntegerUINT8, "");
    EXPECT_TRUE(byte->set("0"));
    EXPECT_TRUE(byte->set("255"));
    // Starts after the two limits 0 and 255 were taken, so the message can only stem from 300.
    TraceCapture trace;
    EXPECT_FALSE(byte->set("300"));
    EXPECT_TRUE(trace.contains("Value out of range for UINT8 parameter 'P'"));
}

TEST(ParamProxyTest, UnreadableDefaultsThrow)
{
    TraceCapture trace;
    for (const std::string bad : {"abc", "12"}) {
        // The try block is needed because the message is checked too, with both the name and the
        // bad text in it. "abc" fails as a number, "12" for its missing unit.
        try {
            proxy(Param::Length, bad, "Len");
            FAIL() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Parameter \"Len\" could not correctly parse the given default value \"" +
                                                 bad + "\" - please fix the default value!");
        }
    }
    // Minus one second can be read as a time but lies below the lower bound of zero, so a default
    // must be in range as well as readable.
    EXPECT_THROW(proxy(Param::Time, "-1 s"), std::runtime_error);
    EXPECT_THROW(proxy(Param::String, "a\"b"), std::runtime_error);
    // A 3D point needs three coordinates; two numbers do not complete one.
    EXPECT_THROW(proxy(Param::Polygon3D, "1 2"), std::runtime_error);
}

TEST(ParamProxyTest, TypesWithoutProxy)
{
    // Choice and Integer are real types for which no proxy can be built. FAIL() ends the test if
    // nothing is thrown, so the later checks are then skipped.
    try {
        proxy(Param::Choice, "");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No ParamProxy implemented for Param type Choice");
    }
    try {
        proxy(Param::Integer, "");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No ParamProxy implemented for Param type Integer");
    }
    // NotSet is refused with its own wording, "available" where the two above have "implemented".
    try {
        proxy(Param::NotSet, "");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No ParamProxy available for Param type NotSet");
    }
    // A number outside the enumeration gives a null pointer and no exception, so callers must test
    // for it.
    EXPECT_EQ(proxy(static_cast<Param::ParamType>(200), ""), nullptr);
}

TEST(ParamProxyTest, ProxyOfAKindDirectly)
{
    // Built without the factory, which gives access to the kind's typed members. No range is
    // passed, so the limits come from unsigned short: 0 to 65535.
    ParamProxy<ParamInteger<unsigned short, Param::IntegerUINT16>> port("Port", "", "12002", Param::Enduser, "net");
    EXPECT_EQ(port.getValue(), 12002);
    EXPECT_EQ(port.getMin(), 0);
    EXPECT_EQ(port.getMax(), 65535);
    EXPECT_EQ(port.getGroupName(), "net");
    // Frequency has a lower bound of zero even though none is passed here.
    ParamProxy<ParamFloatT<Param::Frequency, units::FrequencyUnitMap>> frequency("F", "", "", Param::Maintainer, "");
    EXPECT_EQ(frequency.getMin(), 0.0f);
}

} // namespace

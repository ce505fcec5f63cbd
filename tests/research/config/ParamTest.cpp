/*
 * Exercises what the parameter kinds share: names of types, flags and access levels, the flag
 * word, the guard on constants, units, number formatting, typed access and normalisation. Most
 * tests bind a parameter to a local variable, feed it text and compare the variable, the flags and
 * the text from get(). Where many kinds are covered, parameters come from newProxy(), which needs
 * no variable from the test. The flags steer what happens next: Required or Optional follows from
 * the default text, Given from a successful set, and Const blocks changes once a value is given.
 */
#include "research/config/Param.hpp"

#include "research/config/ParamBool.hpp"
#include "research/config/ParamChoice.hpp"
#include "research/config/ParamEndPoint.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamProxy.hpp"
#include "research/config/ParamString.hpp"
#include "research/config/ParamV.hpp"
#include "support/FakeParamResolver.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

using LengthParam = ParamFloatT<Param::Length, units::LengthUnitMap>;
using AngleParam = ParamFloatT<Param::Angle, units::AngleUnitMap>;

TEST(ParamTest, TypeNamesReadBackForEveryType)
{
    // Relies on the type values running without gaps from 0 to IPAddress. A type added after
    // IPAddress is not reached by this loop.
    for (int i = 0; i <= Param::IPAddress; ++i) {
        const auto type = static_cast<Param::ParamType>(i);
        const std::string name = Param::paramTypeToString(type);
        EXPECT_EQ(Param::stringToParamType(name), type) << name;
    }
    EXPECT_EQ(Param::stringToParamType("IntegerINT64"), Param::IntegerINT64);
    EXPECT_STREQ(Param::paramTypeToString(Param::Polygon3D), "Polygon3D");
    try {
        // Names are matched with their exact case.
        Param::stringToParamType("integer");
        FAIL() << "lower-case name accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown ParamType string value: integer");
    }
    // Unlike newProxy() and normalizeValue(), which answer null or empty text for an unknown
    // number, the name lookup throws.
    EXPECT_THROW(Param::paramTypeToString(static_cast<Param::ParamType>(99)), std::invalid_argument);
#ifdef RANGORAM_CONVERTER_BUILD
    // This type exists just in the converter's build, so the check must stay inside the macro.
    EXPECT_STREQ(Param::paramTypeToString(Param::VectorIntegerUINT16), "VectorIntegerUINT16");
#endif
}

TEST(ParamTest, FlagAndAccessLevelNames)
{
    const std::vector<std::pair<Param::ParamFlags, std::string>> flags = {
        {Param::Optional, "Optional"}, {Param::Required, "Required"}, {Param::Const, "Const"},
        {Param::Given, "Given"},       {Param::Disabled, "Disabled"}};
    // Runs both directions, so a name changed in one function alone is noticed.
    for (const auto& [flag, name] : flags) {
        EXPECT_EQ(Param::paramFlagsToString(flag), name);
        EXPECT_EQ(Param::stringToParamFlags(name), flag);
    }
    EXPECT_THROW(Param::stringToParamFlags("const"), std::invalid_argument);

    // The four names stand for single bits, 1, 2, 4 and 8. A number is accepted as it is, so
    // combinations can be given, but the whole text must be a number: 6x is refused.
    EXPECT_EQ(Param::stringToAccessLevel("Manufacturing"), 1);
    EXPECT_EQ(Param::stringToAccessLevel("Maintainer"), 2);
    EXPECT_EQ(Param::stringToAccessLevel("Enduser"), 4);
    EXPECT_EQ(Param::stringToAccessLevel("TXQ8User"), 8);
    EXPECT_EQ(Param::stringToAccessLevel("6"), 6);
    EXPECT_THROW(Param::stringToAccessLevel("x"), std::invalid_argument);
    EXPECT_THROW(Param::stringToAccessLevel("6x"), std::invalid_argument);
    EXPECT_THROW(Param::stringToAccessLevel(""), std::invalid_argument);
    // A combination has no name of its own and is written as its number.
    EXPECT_EQ(Param::accessLevelToString(6), "6");
}

TEST(ParamTest, AccessLevelIsABitSet)
{
    bool value = false;
    // 6 is 2 + 4, the bits of Maintainer and Enduser. Levels 1 and 8 share no bit with it and are
    // denied.
    ParamBool param("P", value, "", "", 6, "");
    EXPECT_TRUE(param.isAccessibleForLevel(Param::Maintainer));
    EXPECT_TRUE(param.isAccessibleForLevel(Param::Enduser));
    EXPECT_FALSE(param.isAccessibleForLevel(Param::Manufacturing));
    EXPECT_FALSE(param.isAccessibleForLevel(Param::TXQ8User));
}

TEST(ParamTest, FlagsAfterConstruction)
{
    bool value = false;
    // The default text decides the flag: empty makes the parameter required, non-empty makes it
    // optional. Such a default is written to the variable at once, yet the parameter is not marked
    // as given.
    ParamBool required("R", value, "", "");
    EXPECT_TRUE(required.isRequired());
    EXPECT_FALSE(required.isGiven());
    ParamBool optional("O", value, "", "true");
    EXPECT_TRUE(optional.isOptional());
    EXPECT_FALSE(optional.isGiven());
    EXPECT_TRUE(value);
    // What a parameter reports when it was created without an index.
    EXPECT_EQ(optional.getIdx(), 255);
    EXPECT_EQ(optional.getAccessLevel(), Param::Maintainer);

    // Built from the variable alone, a parameter gets a placeholder name and is optional, though
    // no default was passed.
    ParamBool unnamed(value);
    EXPECT_EQ(unnamed.getName(), "<unnamed>");
    EXPECT_TRUE(unnamed.isOptional());

    optional.setEnabled(false);
    EXPECT_FALSE(optional.isEnabled());
    optional.setEnabled(true);
    EXPECT_TRUE(optional.isEnabled());
}

// Every kind with the constant guard, through a proxy: the first assignment
// is taken, every later one refused with the guard's line, value unchanged.
struct ConstCase
{
    Param::ParamType type;
    std::string first;
    std::string second;
    // The word the guard's message uses for the kind. It is mostly the type's name, but an end
    // point is written "end point".
    std::string kindInTrace;
};

TEST(ParamTest, ConstantAcceptsItsFirstValueOnly)
{
    const std::vector<ConstCase> cases = {
        {Param::Bool, "true", "false", "Bool"},
        {Param::String, "\"a\"", "\"b\"", "String"},
        {Param::Path, "a/b", "c/d", "Path"},
        {Param::Float, "1.5", "2.5", "Float"},
        {Param::Double, "1.5", "2.5", "Double"},
        {Param::Length, "1 m", "2 m", "Length"},
        {Param::Time, "1 s", "2 s", "Time"},
        {Param::BaudRate, "9600 Baud", "19200 Baud", "BaudRate"},
        {Param::IntegerUINT8, "7", "8", "IntegerUINT8"},
        {Param::IntegerINT64, "7", "8", "IntegerINT64"},
        {Param::IPAddress, "10.0.0.1", "10.0.0.2", "IPAddress"},
        {Param::EndPoint, "10.0.0.1:80", "10.0.0.2:80", "end point"},
    };
    for (const ConstCase& c : cases) {
        SCOPED_TRACE(Param::paramTypeToString(c.type));
        std::unique_ptr<Param> param(Param::newProxy(c.type, "K", "", "", Param::Maintainer, ""));
        // The flag alone does not block anything. The first successful set marks the parameter as
        // given, and from then on changes are refused.
        param->setConstFlag();
        ASSERT_TRUE(param->set(c.first));
        EXPECT_TRUE(param->isGiven());
        const std::string kept = param->get();

        TraceCapture trace;
        // Both ways in have to be guarded, the stream form and the configuration path.
        EXPECT_FALSE(param->set(c.second));
        EXPECT_FALSE(param->setByString(c.second));
        EXPECT_EQ(param->get(), kept);
        EXPECT_TRUE(trace.contains("Error\tAttempt to modify constant " + c.kindInTrace + " parameter 'K'"))
            << trace.text();
    }
}

TEST(ParamTest, ConstantChoiceIsGuardedToo)
{
    int index = 0;
    // The labels are separated by blanks and numbered from 0, so "low" stores 1 in the index and
    // "high" would store 2.
    ParamChoice choice(0u, "C", index, "off low high");
    choice.setConstFlag();
    ASSERT_TRUE(choice.set("low"));
    TraceCapture trace;
    EXPECT_FALSE(choice.set("high"));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(trace.contains("Attempt to modify constant Choice parameter 'C'"));
}

TEST(ParamTest, SetAppendsABlankAndIgnoresWhatFollows)
{
    // The value goes from false to true and back, so neither call can pass without writing.
    bool value = false;
    ParamBool param(value);
    EXPECT_TRUE(param.set("true"));
    EXPECT_TRUE(value);
    EXPECT_TRUE(param.set("false and more words"));
    EXPECT_FALSE(value);
}

TEST(ParamTest, SetDefaultValueMovesTheFlagWord)
{
    bool value = false;
    ParamBool param("P", value, "", "");
    ASSERT_TRUE(param.isRequired());

    // Going from empty to non-empty text turns Required into Optional and applies the new default
    // at once.
    param.setDefaultValue("true");
    EXPECT_TRUE(param.isOptional());
    EXPECT_FALSE(param.isGiven());
    EXPECT_TRUE(value);
    EXPECT_EQ(param.getDefaultValue(), "true");

    // Between two non-empty texts the flags stay; a given value is kept.
    param.setConstFlag();
    ASSERT_TRUE(param.set("true"));
    // The value was given just above, so the new default text must not reach the variable, which
    // stays true.
    param.setDefaultValue("false");
    EXPECT_TRUE(param.isConst());
    EXPECT_TRUE(value);

    // Back to empty: the whole word is reset, Const and Given included.
    param.setDefaultValue("");
    EXPECT_TRUE(param.isRequired());
    EXPECT_FALSE(param.isConst());
    EXPECT_FALSE(param.isGiven());
    EXPECT_EQ(param.getDefaultValue(), "");
}

TEST(ParamTest, SetDefaultValueTakesQuotedAndBareStrings)
{
    std::string value;
    // Starts with an empty default, so both texts below are applied as defaults and the parameter
    // still counts as not given.
    ParamString param("S", value, "", "");
    param.setDefaultValue("\"quoted text\"");
    EXPECT_EQ(value, "quoted text");
    param.setDefaultValue("bare text");
    EXPECT_EQ(value, "bare text");
    EXPECT_FALSE(param.isGiven());
}

// --- number with unit -----------------------------------------------------------

struct UnitReadCase
{
    std::string text;
    bool ok;
    // Expected value in the base unit, whatever unit the text uses; not looked at when ok is
    // false.
    float metres;
    std::string trace; // expected part of the Error line, empty for none
};

TEST(ParamTest, LengthTextReadsNumberAndUnit)
{
    // The result is number times unit factor: 12 " is 12 * 0.0254 = 0.3048 m. Unit names are
    // matched with their case, so M is unknown. A missing unit and an unknown one have different
    // messages. The range is checked twice: 1e39 exceeds a float (about 3.4e38) as read, while
    // 1e37 fits but becomes 1e40 after the conversion from km.
    const std::vector<UnitReadCase> cases = {
        {"2 km", true, 2000.0f, ""},
        {"1.5m", true, 1.5f, ""},
        {"1.5 m", true, 1.5f, ""},
        {"  -3mm", true, -0.003f, ""},
        {"1e3 cm", true, 10.0f, ""},
        {"12 \"", true, 0.3048f, ""},
        {"2", false, 0, "Invalid unit for Length parameter L"},
        {"2 parsec", false, 0, "Unknown unit 'parsec' for Length parameter L"},
        {"2 M", false, 0, "Unknown unit 'M' for Length parameter L"},
        {"abc", false, 0, "Invalid value (syntax error) for Length parameter L"},
        {"nan m", false, 0, "Invalid value (syntax error) for Length parameter L"},
        {"", false, 0, "Invalid value (syntax error) for Length parameter L"},
        {"1e39 m", false, 0, "Invalid value (syntax error) for Length parameter L"},
        // Converted beyond the float's range: no value of this parameter.
        {"1e37 km", false, 0, "Invalid value (syntax error) for Length parameter L"},
    };
    for (const UnitReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 7, so the refusing rows can prove that the variable was left alone.
        float value = 7.0f;
        LengthParam param("L", value, "", "");
        TraceCapture trace;
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_EQ(param.isGiven(), c.ok);
        if (c.ok) {
            EXPECT_FLOAT_EQ(value, c.metres);
            // Accepted text must not leave a trace line at all, not even a warning.
            EXPECT_EQ(trace.text(), "");
        } else {
            EXPECT_EQ(value, 7.0f);
            EXPECT_TRUE(trace.contains("Error\t" + c.trace)) << trace.text();
        }
    }
}

TEST(ParamTest, WritesNumberDirectlyFollowedByUnit)
{
    float value = 0.0f;
    LengthParam length("L", value, "", "");
    ASSERT_TRUE(length.set("2 km"));
    EXPECT_EQ(length.get(), "2000.000000m");
    // The arguments are value, unit, width and number of decimals. An empty unit stands for the
    // base unit, and -1 leaves the width or decimals at their default.
    EXPECT_EQ(length.get(1.5f, "", -1, -1), "1.500000m");
    // 1.5 m is 1500.0 in mm. That is six characters, padded with two blanks to the width of 8; the
    // unit is not counted.
    EXPECT_EQ(length.get(1.5f, "mm", 8, 1), "  1500.0mm");
    // A value that is not a number is written without a unit.
    EXPECT_EQ(length.get(NaN, "km", -1, -1), "nan");

    TraceCapture trace;
    EXPECT_EQ(length.get(1.5f, "deg", -1, -1), "???");
    EXPECT_TRUE(trace.contains("Unknown unit 'deg' for Length parameter L"));

    float angle = 0.0f;
    AngleParam angleParam("A", angle, "", "");
    // 0.5 * 180 / pi is 28.648, rounded to 28.65.
    EXPECT_EQ(angleParam.get(0.5f, "deg", -1, 2), "28.65deg");
    EXPECT_EQ(angleParam.get(0.25f, "", -1, -1), "0.250000rad");
    EXPECT_EQ(angleParam.get(0.25, "", -1, -1), "0.250000rad");
}

TEST(ParamTest, ForeignStreamFormattingDoesNotLeakIntoValueTexts)
{
    float value = 1.25f;
    ParamFloat param(0u, "F", value);
    std::ostringstream os;
    // With these settings the stream itself would write 1.25e+00. The parameter has to use its own
    // format and leave the stream's flags as it found them.
    os << std::scientific << std::setprecision(2);
    os << param;
    EXPECT_EQ(os.str(), "1.250000");
    EXPECT_EQ(os.flags() & std::ios::floatfield, std::ios::scientific);
    EXPECT_EQ(param.get(), "1.250000");
}

// --- typed access -----------------------------------------------------------------

TEST(ParamTest, GetAsReturnsTheBoundValueOfItsKind)
{
    bool b = true;
    float f = 1.5f;
    double d = 2.5;
    int choiceIndex = 1;
    unsigned char u8 = 200;
    long long i64 = -5;
    std::string text = "x";
    ParamBool pb(b);
    LengthParam pf(f);
    ParamDouble pd(d);
    ParamChoice pc(choiceIndex, "a b");
    ParamInteger<unsigned char, Param::IntegerUINT8> pu8(u8);
    ParamInteger<long long, Param::IntegerINT64> pi64(i64);
    ParamPath pp(text);
    // The requested type must be the kind's own value type: a choice answers with its int index
    // and a path with a std::string.
    EXPECT_TRUE(pb.getAs<bool>());
    EXPECT_EQ(pf.getAs<float>(), 1.5f);
    EXPECT_EQ(pd.getAs<double>(), 2.5);
    EXPECT_EQ(pc.getAs<int>(), 1);
    EXPECT_EQ(pu8.getAs<unsigned char>(), 200);
    EXPECT_EQ(pi64.getAs<long long>(), -5);
    // INT64 and long long must reach the same accessor.
    EXPECT_EQ(pi64.getAs<INT64>(), -5);
    EXPECT_EQ(pp.getAs<std::string>(), "x");

    try {
        pb.getAs<float>();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Not a float Param in Param::getAs.");
    }
    // No conversion is made between related types: unsigned char is not read as signed char, nor
    // int as unsigned int.
    EXPECT_THROW(pu8.getAs<signed char>(), std::invalid_argument);
    EXPECT_THROW(pc.getAs<unsigned int>(), std::invalid_argument);
    EXPECT_THROW(pd.getAs<std::string>(), std::invalid_argument);
}

TEST(ParamTest, GetAsOnADoubleLengthKind)
{
    // This parameter has type Length, which getAs ties to float, while its storage is double.
    // Asking for double therefore fails the type check with a message. Asking for float passes
    // that check, but the object is not the float class and the cast throws std::bad_cast.
    double value = 1.0;
    ParamDoubleT<Param::Length, units::LengthUnitMap> param("L", value, "", "");
    try {
        param.getAs<double>();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Not a double Param in Param::getAs.");
    }
    EXPECT_THROW(param.getAs<float>(), std::bad_cast);
}

// --- normalisation ------------------------------------------------------------------

TEST(ParamTest, NormalizeValueWritesTheTypesOwnForm)
{
    struct Case
    {
        Param::ParamType type;
        std::string text;
        // Empty when the text is refused; an accepted empty string is written as two quotes, so
        // the two cannot be confused.
        std::string normal;
    };
    // Empty text stands for the type's initial value, such as 0.000000m, and is not an error. A
    // length without a unit is refused, and 0x10 is rewritten as decimal 16.
    const std::vector<Case> cases = {
        {Param::Bool, "true", "true"},
        {Param::Bool, "yes", ""},
        {Param::Bool, "", "false"},
        {Param::IntegerUINT16, "0x10", "16"},
        {Param::IntegerUINT16, "", "0"},
        {Param::Length, "", "0.000000m"},
        {Param::Length, "25 cm", "0.250000m"},
        {Param::Length, "25", ""},
        {Param::String, "", "\"\""},
        {Param::String, "abc", "\"abc\""},
        {Param::String, "a\"b", ""},
        {Param::IPAddress, "10.0.0.1", "10.0.0.1"},
        {Param::IPAddress, "scanner", "192.0.2.7"},
    };
    // Lets the name scanner resolve, so the normal form of a host name is its address.
    testsupport::FakeParamResolver resolver;
    resolver.host("scanner", "192.0.2.7");
    TraceCapture trace;
    for (const Case& c : cases) {
        EXPECT_EQ(Param::normalizeValue(c.type, c.text), c.normal)
            << Param::paramTypeToString(c.type) << " " << c.text;
    }
    // Normalising goes by the proxy rules: a type without a proxy throws, whereas an unknown type
    // number gives empty text.
    EXPECT_THROW(Param::normalizeValue(Param::Choice, "a"), std::invalid_argument);
    EXPECT_EQ(Param::normalizeValue(static_cast<Param::ParamType>(77), "a"), "");
}

TEST(ParamTest, NormalizeIpDropsThePort)
{
    testsupport::FakeParamResolver resolver;
    resolver.host("scanner", "192.0.2.7");
    TraceCapture trace;
    // The name is resolved and the port then removed from the result.
    EXPECT_EQ(Param::normalizeIP("scanner:2112"), "192.0.2.7");
    EXPECT_EQ(Param::normalizeIP("192.168.0.1"), "192.168.0.1");
    EXPECT_EQ(Param::normalizeIP("192.168.0.1:2112"), "192.168.0.1");
    EXPECT_EQ(Param::normalizeIP("0.0.0.0"), "0.0.0.0");
    // The port is dropped but still checked: 99999 is above 65535, so the whole text is refused. A
    // second colon is refused as well.
    EXPECT_EQ(Param::normalizeIP("192.168.0.1:99999"), "");
    EXPECT_EQ(Param::normalizeIP("1:2:3"), "");
    // Empty text gives the initial address, which differs from the empty result for a refusal.
    EXPECT_EQ(Param::normalizeIP(""), "0.0.0.0");
}

} // namespace

/*
 * Checks float and double parameters, both plain and with a unit map that converts the text into
 * one internal unit. The bound variable holds the internal value, and get writes it with the
 * internal unit unless another is asked for. Parsing and range checking are separate steps: set
 * stores a value outside the range, and validate then rejects it, whereas a default has to pass
 * both while the parameter is constructed. NaN follows its own rule, which depends on the
 * parameter and its history rather than on the variable.
 */
#include "research/config/ParamFloat.hpp"

#include "research/runtime/MathUtil.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
using testsupport::TraceCapture;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

using LengthParam = ParamFloatT<Param::Length, units::LengthUnitMap>;
using TimeParam = ParamFloatT<Param::Time, units::TimeUnitMap>;
using FrequencyParam = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;
using TemperatureParam = ParamFloatT<Param::Temperature, units::TemperatureUnitMap>;
using AngleParam = ParamFloatT<Param::Angle, units::AngleUnitMap>;

TEST(ParamFloatTest, PlainFloatReadsANumber)
{
    struct Case
    {
        std::string text;
        bool ok;
        float value;
    };
    // A plain float ignores what follows the number, so " 7 m" gives 7. The refused texts,
    // including "nan", leave the starting 9 untouched.
    const std::vector<Case> cases = {
        {"1.5", true, 1.5f}, {"-2e-3", true, -0.002f}, {" 7 m", true, 7.0f},
        {"x", false, 9.0f},  {"", false, 9.0f},        {"nan", false, 9.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float value = 9.0f;
        ParamFloat param(0u, "F", value);
        TraceCapture trace;
        EXPECT_EQ(param.set(c.text), c.ok);
        EXPECT_FLOAT_EQ(value, c.value);
        EXPECT_EQ(trace.contains("Error\tInvalid value (syntax error) for Float parameter F"), !c.ok);
    }
}

TEST(ParamFloatTest, UnitKindsConvertIntoTheirInternalUnit)
{
    struct Case
    {
        Param::ParamType type;
        std::string text;
        float internal;
        std::string written;
    };
    // The expected values follow from the units: 212 F is (212 - 32) * 5 / 9 = 100 degC, and 5760
    // T equals 180 deg, so 32 T make one degree. The written form has six decimals and no space
    // before the unit, and must itself be readable.
    const std::vector<Case> cases = {
        {Param::Length, "2 km", 2000.0f, "2000.000000m"},
        {Param::Length, "25mm", 0.025f, "0.025000m"},
        {Param::Angle, "180 deg", 3.14159265f, "3.141593rad"},
        {Param::Angle, "5760 T", 3.14159265f, "3.141593rad"},
        {Param::Frequency, "12.5 Hz", 12.5f, "12.500000Hz"},
        {Param::Frequency, "1 kHz", 1000.0f, "1000.000000Hz"},
        {Param::Time, "50 ms", 0.05f, "0.050000s"},
        {Param::Time, "2 min", 120.0f, "120.000000s"},
        {Param::Temperature, "212 F", 100.0f, "100.000000degC"},
        {Param::Temperature, "20 \xC2\xB0" "C", 20.0f, "20.000000degC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float value = 0.0f;
        // Each unit kind is a separate template instance, so the cases share them through the base
        // class; set and get are then reached through Param.
        std::unique_ptr<Param> param;
        switch (c.type) {
        case Param::Length:
            param = std::make_unique<LengthParam>(value);
            break;
        case Param::Angle:
            param = std::make_unique<AngleParam>(value);
            break;
        case Param::Frequency:
            param = std::make_unique<FrequencyParam>(value);
            break;
        case Param::Time:
            param = std::make_unique<TimeParam>(value);
            break;
        default:
            param = std::make_unique<TemperatureParam>(value);
            break;
        }
        ASSERT_TRUE(param->set(c.text));
        // The tolerance is relative above 1 and absolute below it: 2000 m may be off by 0.02,
        // while 0.025 m may be off by 0.00001.
        EXPECT_NEAR(value, c.internal, 1e-5f * std::max(1.0f, std::fabs(c.internal)));
        EXPECT_EQ(param->get(), c.written);
        // The written form reads back to the same text.
        const float first = value;
        ASSERT_TRUE(param->set(param->get()));
        EXPECT_NEAR(value, first, 1e-6f * std::max(1.0f, std::fabs(first)));
    }
}

TEST(ParamFloatTest, RangeIsNarrowedToTheUnitMap)
{
    float value = 0.0f;
    LengthParam length("L", value, "", "", Param::Maintainer, "", -100.0f, 100.0f);
    EXPECT_EQ(length.getMin(), -100.0f);
    EXPECT_EQ(length.getMax(), 100.0f);
    // The requested range is cut down to what the unit map allows. Time cannot be negative, so -1
    // to 5 becomes 0 to 5, while the length range above fits and stays as it is.
    TimeParam time("T", value, "", "", Param::Maintainer, "", -1.0f, 5.0f);
    EXPECT_EQ(time.getMin(), 0.0f);
    EXPECT_EQ(time.getMax(), 5.0f);
    TemperatureParam temperature(value);
    EXPECT_EQ(temperature.getMin(), static_cast<float>(TemperatureParam::unitConverterMap().getRangeMin()));
    EXPECT_LT(temperature.getMin(), -273.0f);
    EXPECT_EQ(temperature.getMax(), kInf);

    // Setting succeeds even below the minimum; only validate compares with the range. 5000 ms
    // passes because it is compared after conversion, as exactly 5 s, and the limit itself is
    // allowed.
    ASSERT_TRUE(time.set("-1 s"));
    EXPECT_FALSE(time.validate());
    ASSERT_TRUE(time.set("6 s"));
    EXPECT_FALSE(time.validate());
    ASSERT_TRUE(time.set("5000 ms"));
    EXPECT_TRUE(time.validate());
    ASSERT_TRUE(length.set("10 cm"));
    EXPECT_TRUE(length.validate());
}

TEST(ParamFloatTest, DefaultsInUnitsAndTheirRefusals)
{
    float value = 0.0f;
    LengthParam length("L", value, "", "1.5 m");
    EXPECT_FLOAT_EQ(value, 1.5f);
    EXPECT_FALSE(length.isGiven());
    EXPECT_TRUE(length.isOptional());

    TraceCapture trace;
    // With a unit map the unit is required, so "1.5" is refused as a default although a plain
    // float would read it.
    for (const std::string bad : {"1.5", "abc", "1 lightyear"}) {
        EXPECT_THROW(LengthParam("L", value, "", bad), std::runtime_error) << bad;
    }
    try {
        // "-1 s" is readable, as set accepts it in the range test, but it lies below the minimum
        // of 0 and is refused as a default with the same message as unreadable text.
        TimeParam("Wait", value, "", "-1 s");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parameter \"Wait\" could not correctly parse the given default value \"-1 s\" - "
                               "please fix the default value!");
    }
}

TEST(ParamFloatTest, NanOnlyWhereTheDefaultOrAValueAllowedIt)
{
    float value = 0.0f;
    ParamFloat nanDefault("F", value, "", "nan");
    EXPECT_TRUE(std::isnan(value));
    EXPECT_TRUE(nanDefault.validate());
    EXPECT_EQ(nanDefault.get(), "nan");
    EXPECT_FALSE(nanDefault.isGiven());

    float other = 0.0f;
    ParamFloat plain("G", other, "", "1");
    // Writing to the variable directly avoids the parser, so validate is what has to notice the
    // NaN.
    other = NaN;
    TraceCapture trace;
    EXPECT_FALSE(plain.validate());
    EXPECT_TRUE(trace.contains("Error\tThe value of parameter G is NaN but this is not allowed. The value NaN is "
                               "accepted only if its default value were already \"nan\", but the default here was "
                               "\"1\"."))
        << trace.text();

    // "nan" given as a configuration value allows it from then on.
    EXPECT_TRUE(plain.setByString("nan"));
    // From here on NaN is allowed for this parameter, though its default is still "1".
    EXPECT_TRUE(plain.isGiven());
    EXPECT_TRUE(plain.validate());
    EXPECT_TRUE(plain.setByString("2.5"));
    EXPECT_EQ(other, 2.5f);

    float length = 0.0f;
    LengthParam unitNan("L", length, "", "nan");
    EXPECT_TRUE(std::isnan(length));
    EXPECT_EQ(unitNan.get(), "nan");
    // The text "nan" is written without a unit and must be accepted that way too, or the written
    // form could not be read back.
    EXPECT_TRUE(unitNan.setByString(unitNan.get()));
}

TEST(ParamFloatTest, GetInAnotherUnit)
{
    float value = 0.0f;
    AngleParam param(value);
    ASSERT_TRUE(param.set("90 deg"));
    // The last argument is the number of decimals. The conversion affects only the text, as the
    // variable stays in radians.
    EXPECT_EQ(param.get("deg", 0, 1), "90.0deg");
    EXPECT_EQ(param.get(0, 3), "1.571rad");
    EXPECT_EQ(param.get(), "1.570796rad");
    TraceCapture trace;
    // Metres are not an angle unit, so no conversion exists and a placeholder text comes back.
    EXPECT_EQ(param.get("m", -1, -1), "???");

    // A copy is bound to the same variable.
    AngleParam copy(param);
    ASSERT_TRUE(copy.set("45 deg"));
    // Setting 45 deg through the copy shows up in the original, because both refer to the one
    // variable.
    EXPECT_EQ(param.get("deg", 0, 0), "45deg");
}

TEST(ParamDoubleTest, WritesTwentyDigitsAndReadsBack)
{
    double value = 0.5;
    ParamDouble param(0u, "D", value);
    EXPECT_EQ(param.get(), "0.50000000000000000000");
    value = 0.1;
    // Twenty decimals go beyond the precision of a double, so the text shows the stored neighbour
    // of 0.1 rather than 0.1 itself.
    EXPECT_EQ(param.get(), "0.10000000000000000555");
    // The decimals are fixed, so small numbers keep fewer digits: 1e-7 still has fourteen, enough
    // to read back as an equal double.
    for (const double v : {0.1, -123.456, 1e-7, 6.02214076e23}) {
        value = v;
        const std::string text = param.get();
        value = 0;
        ASSERT_TRUE(param.set(text));
        EXPECT_DOUBLE_EQ(value, v) << text;
    }
}

TEST(ParamDoubleTest, UnitKindAndNan)
{
    double value = 0.0;
    ParamDoubleT<Param::Length, units::LengthUnitMap> param("L", value, "", "2 km");
    EXPECT_EQ(value, 2000.0);
    EXPECT_EQ(param.get(), "2000.00000000000000000000m");
    EXPECT_EQ(param.getInternalUnit(), "m");

    double plain = 0.0;
    ParamDouble nanParam("D", plain, "", "nan");
    EXPECT_TRUE(nanParam.validate());
    // Both parameters share one variable. This default replaces the NaN with 1, and the NaN
    // assigned next is refused here because the permission belongs to the other parameter.
    ParamDouble other("E", plain, "", "1");
    plain = NaN_double;
    EXPECT_FALSE(other.validate());
}

} // namespace

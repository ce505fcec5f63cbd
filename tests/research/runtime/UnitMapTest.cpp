/*
 * Checks the tables that convert between named units and one internal unit per quantity. A list of
 * cases gives, for each map, its internal unit, its range and every name with a value pair, and
 * one test runs through that list in both directions. The other tests cover exact constants, name
 * matching, iteration order, the converter classes themselves, and the ownership of converters
 * inserted as raw pointers. Names with a degree or micro sign are spelled as UTF-8 bytes.
 */
#include "research/runtime/UnitMap.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace vard::research::units;
using testsupport::TraceCapture;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;

// One accepted name: a value in that unit and the same value in the internal unit.
struct Entry
{
    std::string name;
    double inUnit;
    double internal;
};

// The number of entries is compared with the size of the map, so a name added to a map needs an
// entry here as well. The factory builds the map under test when its case runs.
struct MapCase
{
    const char* label;
    std::function<std::unique_ptr<UnitMap>()> make;
    std::string internalUnit;
    double rangeMin;
    double rangeMax;
    std::vector<Entry> entries; // every name of the map
};

template <class M>
std::function<std::unique_ptr<UnitMap>()> maker()
{
    // Returns the concrete map as a pointer to the base class, so that maps of different types fit
    // into one table.
    return [] { return std::make_unique<M>(); };
}

const std::vector<MapCase>& mapCases()
{
    // Built on the first call and kept. Literals such as "\xC2\xB0" "C" are split on purpose: a
    // hex escape takes in every hex digit that follows, so an attached C or F would become part of
    // the number.
    static const std::vector<MapCase> cases = {
        {"Acceleration", maker<AccelerationUnitMap>(), "m/s^2", -kInf, kInf,
         {{"m/s\xC2\xB2", 2.5, 2.5}, {"m/s^2", 2.5, 2.5}, {"m/s2", 2.5, 2.5}, {"g", 2, 19.62}}},
        {"Angle", maker<AngleUnitMap>(), "rad", -kInf, kInf,
         {{"rad", 1.5, 1.5},
          {"mrad", 250, 0.25},
          {"deg", 90, kPi / 2},
          {"\xC2\xB0", 180, kPi},
          {"T", 5760, kPi}}},
        {"AngularRate", maker<AngularRateUnitMap>(), "rad/s", -kInf, kInf,
         {{"rad/s", -0.5, -0.5}, {"deg/s", 45, kPi / 4}}},
        {"BaudRate", maker<BaudRateUnitMap>(), "Bit/s", 0.0, kInf,
         {{"Baud", 9600, 9600},
          {"kBaud", 500, 500000},
          {"MBaud", 1, 1000000},
          {"Bit/s", 115200, 115200},
          {"kBit/s", 125, 125000},
          {"MBit/s", 2, 2000000},
          {"Byte/s", 3, 24},
          {"kByte/s", 1, 8000},
          {"MByte/s", 1, 8000000}}},
        {"Frequency", maker<FrequencyUnitMap>(), "Hz", 0.0, kInf,
         {{"Hz", 12.5, 12.5}, {"kHz", 2, 2000}, {"MHz", 13.56, 13560000}}},
        {"Length", maker<LengthUnitMap>(), "m", -kInf, kInf,
         {{"\xC2\xB5m", 5, 5e-06},
          {"um", 5, 5e-06},
          {"mm", 12, 0.012},
          {"cm", 3, 0.03},
          {"dm", 4, 0.4},
          {"m", -7.25, -7.25},
          {"km", 1.5, 1500},
          {"in", 10, 0.254},
          {"\"", 10, 0.254},
          {"ft", 2, 0.6096},
          {"'", 2, 0.6096},
          {"yd", 1, 0.9144},
          {"mi", 1, 1609.344}}},
        {"Temperature", maker<TemperatureUnitMap>(), "degC", -273.15, kInf,
         {{"\xC2\xB0" "C", 21.5, 21.5},
          {"degC", -40, -40},
          {"C", 100, 100},
          {"K", 0, -273.15},
          {"\xC2\xB0" "F", 212, 100},
          {"degF", 32, 0},
          {"F", -40, -40}}},
        {"Time", maker<TimeUnitMap>(), "s", 0.0, kInf,
         {{"h", 2, 7200},
          {"min", 1.5, 90},
          {"s", 3, 3},
          {"sec", 3, 3},
          {"ms", 20, 0.02},
          {"\xC2\xB5s", 250, 0.00025},
          {"us", 250, 0.00025},
          {"ns", 40, 4e-08}}},
        {"Velocity", maker<VelocityUnitMap>(), "m/s", -kInf, kInf,
         {{"m/s", 13.9, 13.9}, {"km/h", 36, 10}, {"kph", 90, 25}, {"mph", 10, 4.4704}}},
        {"Voltage", maker<VoltageUnitMap>(), "V", -kInf, kInf,
         {{"mV", 3300, 3.3}, {"V", 12, 12}, {"kV", 0.4, 400}}},
        {"Special", maker<SpecialUnitMap>(), "", -kInf, kInf, {{"", 7, 7}, {"%", 50, 0.5}}},
    };
    return cases;
}

void expectClose(double actual, double expected)
{
    // The tolerance grows with the expected value above 1 and stays at 1e-12 below it: 8000000 may
    // differ by 8e-6, while 4e-08 is still checked to 1e-12.
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected)));
}

} // namespace

TEST(UnitMapTest, EveryMapHasItsNamesRangeAndConversions)
{
    for (const MapCase& c : mapCases()) {
        SCOPED_TRACE(c.label);
        const std::unique_ptr<UnitMap> map = c.make();
        EXPECT_EQ(map->getInternalUnit(), c.internalUnit);
        EXPECT_EQ(map->getRangeMin(), c.rangeMin);
        EXPECT_EQ(map->getRangeMax(), c.rangeMax);
        EXPECT_EQ(map->size(), c.entries.size());
        for (const Entry& e : c.entries) {
            SCOPED_TRACE("unit '" + e.name + "'");
            const UnitConverter* conv = map->getUnitConverter(e.name);
            ASSERT_NE(conv, nullptr);
            expectClose(conv->unit2Internal(e.inUnit), e.internal);
            expectClose(conv->internal2Unit(e.internal), e.inUnit);
            // Converting there and back must return the start value. The value -3.5 is used even
            // for maps whose range starts at 0, so a converter itself must not clip to the range.
            for (double x : {-3.5, 0.0, 1.0, 1234.5}) {
                expectClose(conv->internal2Unit(conv->unit2Internal(x)), x);
            }
        }
        // Every map accepts the name of its internal unit.
        EXPECT_NE(map->getUnitConverter(c.internalUnit), nullptr);
    }
}

TEST(UnitMapTest, ExactConstants)
{
    const AngleUnitMap angle;
    // Compared without tolerance, unlike the table test, so a factor that is off in its last digit
    // shows up here.
    EXPECT_EQ(angle.getUnitConverter("deg")->unit2Internal(1.0), 0.017453292519943295);
    EXPECT_EQ(angle.getUnitConverter("\xC2\xB0")->unit2Internal(33.0),
              angle.getUnitConverter("deg")->unit2Internal(33.0));
    // One T is pi / 5760 rad, in line with the table entry that maps 5760 T to pi.
    EXPECT_EQ(angle.getUnitConverter("T")->unit2Internal(1.0), 0.000545415391248228);

    const VelocityUnitMap velocity;
    EXPECT_EQ(velocity.getUnitConverter("km/h")->unit2Internal(1.0), 0.2777777777777778);

    const TemperatureUnitMap temperature;
    EXPECT_EQ(temperature.getUnitConverter("K")->unit2Internal(273.15), 0.0);
    EXPECT_EQ(temperature.getUnitConverter("F")->unit2Internal(212.0), 100.0);
    EXPECT_EQ(temperature.getUnitConverter("F")->unit2Internal(32.0), 0.0);
    EXPECT_EQ(temperature.getUnitConverter("\xC2\xB0" "F")->internal2Unit(100.0), 212.0);
    EXPECT_EQ(temperature.getUnitConverter("K")->internal2Unit(-273.15), 0.0);
}

TEST(UnitMapTest, NamesAreMatchedExactly)
{
    const LengthUnitMap length;
    // Case and surrounding blanks count, and neither a bare prefix sign nor a spelled-out name is
    // accepted.
    for (const char* unknown : {"MM", " mm", "mm ", "Mi", "M", "\xC2\xB5", "meter"}) {
        EXPECT_EQ(length.getUnitConverter(unknown), nullptr) << unknown;
    }
    const TemperatureUnitMap temperature;
    EXPECT_EQ(temperature.getUnitConverter("k"), nullptr);
    EXPECT_EQ(temperature.getUnitConverter("\xC2\xB0"), nullptr);
    const SpecialUnitMap special;
    EXPECT_EQ(special.getUnitConverter(" "), nullptr);
}

TEST(UnitMapTest, IteratesInByteOrderOfTheNames)
{
    const LengthUnitMap length;
    std::vector<std::string> names;
    for (const auto& entry : length) {
        names.push_back(entry.first);
    }
    // Quote characters sort before letters, "m" before the longer "mi" and "mm", and the micro
    // sign last, because its first byte 0xC2 is compared as unsigned.
    const std::vector<std::string> expected = {"\"", "'", "cm", "dm", "ft", "in", "km", "m",
                                               "mi", "mm", "um", "yd", "\xC2\xB5m"};
    EXPECT_EQ(names, expected);
}

// Scale multiplies, Offset adds, and Linear does both in that order: 3 * 2 + 1 = 7, and back (7 -
// 1) / 2 = 3.
TEST(UnitMapTest, ConverterKinds)
{
    EXPECT_EQ(Identity().unit2Internal(-2.0), -2.0);
    EXPECT_EQ(Scale(4.0).unit2Internal(2.0), 8.0);
    EXPECT_EQ(Scale(4.0).internal2Unit(2.0), 0.5);
    EXPECT_EQ(Offset(-10.0).unit2Internal(3.0), -7.0);
    EXPECT_EQ(Offset(-10.0).internal2Unit(3.0), 13.0);
    EXPECT_EQ(Linear(2.0, 1.0).unit2Internal(3.0), 7.0);
    EXPECT_EQ(Linear(2.0, 1.0).internal2Unit(7.0), 3.0);
}

TEST(UnitMapTest, PlainMapOwnsWhatIsInserted)
{
    UnitMap map("", -kInf, kInf);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.getUnitConverter(""), nullptr);
    // The map takes over the raw pointer, so the caller must not delete it or put the same
    // converter into a second map.
    map.insert({"x", new Scale(2.0)});
    map.insert({"y", new Identity()});
    EXPECT_EQ(map.getUnitConverter("x")->unit2Internal(1.0), 2.0);
    // Deletes the converters and also empties the map, so its destructor finds nothing left to
    // delete a second time.
    deleteUnitConverterMap(&map);
    EXPECT_TRUE(map.empty());
    // Destroying a map that still holds converters deletes them (checked by
    // the leak sanitizer).
    UnitMap other("u", 0.0, 1.0);
    other.insert({"z", new Offset(1.0)});
}

// A table edited wrongly is reported and thrown; the running program (a
// workbench with unsaved work) goes on, and nothing leaks.
TEST(UnitMapTest, DuplicateNameIsTracedAndThrown)
{
    TraceCapture trace;
    UnitMap map("m", 0.0, 1.0);
    map.insert({"a", new Identity()});
    // The second converter has no other owner, so insert() has to release it before the exception
    // leaves.
    EXPECT_THROW(map.insert({"a", new Scale(2.0)}), vard::research::exception::InvalidArgumentException);
    // The size in the message is the count without the rejected entry.
    EXPECT_TRUE(trace.contains("Error\tUnitMap entry with unit \"a\" exists already in the UnitMap (with size()=1), "
                               "but only unique entries are allowed. Terminating."));
    // The failed insert must leave the map as it was: converting 3.0 still gives 3.0, whereas the
    // rejected Scale would give 6.0.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.getUnitConverter("a")->unit2Internal(3.0), 3.0) << "the first entry stays";
}

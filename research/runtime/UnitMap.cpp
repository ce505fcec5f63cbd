/*
 * Fills one table per kind of quantity with the accepted unit names and the converters into that
 * kind's internal unit. Each concrete map hands its internal unit and range to UnitMap, then adds
 * its entries through UnitMap::insert, which takes over every converter, even one it refuses. A
 * lookup needs the exact spelling and case. Both the concrete and the base destructor call
 * deleteUnitConverterMap; a second pass over the same map finds it empty.
 */
#include "research/runtime/UnitMap.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <limits>
#include <numbers>

namespace vard::research::units {

// Non-ASCII unit names are written as their UTF-8 bytes: C2 B0 the degree sign,
// C2 B5 the micro sign, C2 B2 the superscript two. A hex escape takes every hex
// digit after it, hence "\xC2\xB0" "C" in two literals.

namespace {

constexpr const char* kModuleVersion = "1.0.3";

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// Degrees Fahrenheit: factor 1.8 and offset 32 apply towards the unit, so the
// way into the internal unit divides rather than multiplying by 1/1.8, which
// keeps round values such as 212 F = 100 C exact.
class Fahrenheit : public UnitConverter
{
public:
    // The offset goes first, then the factor: 212 - 32 = 180, and 180 / 1.8 = 100. internal2Unit
    // undoes the steps in reverse: 1.8 * 100 = 180, plus 32 gives 212.
    double unit2Internal(double value) const override { return (value - 32.0) / 1.8; }
    double internal2Unit(double value) const override { return 1.8 * value + 32.0; }
};

} // namespace

UnitMap::UnitMap(const std::string& internalUnit, double rangeMin, double rangeMax)
    : m_internalUnit(internalUnit), m_rangeMin(rangeMin), m_rangeMax(rangeMax)
{
}

// Also runs when a concrete constructor throws half way, for instance on a duplicate name: the
// derived destructor is then skipped, but this base is complete and frees the entries made so far.
UnitMap::~UnitMap()
{
    // The concrete maps have emptied the map already; a plain one may not have.
    deleteUnitConverterMap(this);
}

// Hides the insert of std::map, so that an entry added by this name passes the ownership and
// duplicate handling here. The converter must come from a plain new, since it is freed with
// delete.
void UnitMap::insert(const std::pair<const std::string, UnitConverter*>& entry)
{
    bool inserted = false;
    try {
        // The qualified name reaches the map's own insert; the plain one would call this method
        // again without end. If the node cannot be allocated, the converter is freed before the
        // exception goes on, as no table owns it yet.
        inserted = std::map<std::string, UnitConverter*>::insert(entry).second;
    } catch (...) {
        delete entry.second;
        throw;
    }
    if (!inserted) {
        // A table edited wrongly: the program goes on, the map's owner gets
        // the exception (the converter that was not taken is freed).
        delete entry.second;
        VARD_TRACE(TLError) << "UnitMap entry with unit \"" << entry.first
                            << "\" exists already in the UnitMap (with size()=" << size()
                            << "), but only unique entries are allowed. Terminating." << std::endl;
        throw exception::InvalidArgumentException("UnitMap entry with unit \"" + entry.first +
                                                  "\" exists already in the UnitMap");
    }
}

UnitConverter* UnitMap::getUnitConverter(const std::string& unit) const
{
    // find leaves the table as it is, where operator[] would add a null converter for an unknown
    // name.
    const auto it = find(unit);
    return it == end() ? nullptr : it->second;
}

void deleteUnitConverterMap(UnitMap* unitConverterMap)
{
    // Nulls each pointer after its delete and then drops the names too, so a repeated call has
    // nothing left to delete.
    for (auto& entry : *unitConverterMap) {
        delete entry.second;
        entry.second = nullptr;
    }
    unitConverterMap->clear();
}

AccelerationUnitMap::AccelerationUnitMap() : UnitMap("m/s^2", -kInfinity, kInfinity)
{
    insert({"m/s\xC2\xB2", new Identity()});
    insert({"m/s^2", new Identity()});
    insert({"m/s2", new Identity()});
    insert({"g", new Scale(9.81)});
}

AccelerationUnitMap::~AccelerationUnitMap()
{
    deleteUnitConverterMap(this);
}

AngleUnitMap::AngleUnitMap() : UnitMap("rad", -kInfinity, kInfinity)
{
    insert({"rad", new Identity()});
    insert({"mrad", new Scale(0.001)});
    insert({"deg", new Scale(kRadPerDeg)});
    insert({"\xC2\xB0", new Scale(kRadPerDeg)});
    // The angle tick of the multi-layer scanners: 5760 per half turn.
    insert({"T", new Scale(std::numbers::pi / 5760.0)});
}

AngleUnitMap::~AngleUnitMap()
{
    deleteUnitConverterMap(this);
}

AngularRateUnitMap::AngularRateUnitMap() : UnitMap("rad/s", -kInfinity, kInfinity)
{
    insert({"rad/s", new Identity()});
    insert({"deg/s", new Scale(kRadPerDeg)});
}

AngularRateUnitMap::~AngularRateUnitMap()
{
    deleteUnitConverterMap(this);
}

BaudRateUnitMap::BaudRateUnitMap() : UnitMap("Bit/s", 0.0, kInfinity)
{
    insert({"Baud", new Identity()});
    insert({"kBaud", new Scale(1000.0)});
    insert({"MBaud", new Scale(1000000.0)});
    insert({"Bit/s", new Identity()});
    insert({"kBit/s", new Scale(1000.0)});
    insert({"MBit/s", new Scale(1000000.0)});
    // A byte counts as eight bits and a Baud as one Bit/s: 2 kByte/s give 2 * 8000 = 16000 Bit/s.
    insert({"Byte/s", new Scale(8.0)});
    insert({"kByte/s", new Scale(8000.0)});
    insert({"MByte/s", new Scale(8000000.0)});
}

BaudRateUnitMap::~BaudRateUnitMap()
{
    deleteUnitConverterMap(this);
}

FrequencyUnitMap::FrequencyUnitMap() : UnitMap("Hz", 0.0, kInfinity)
{
    insert({"Hz", new Identity()});
    insert({"kHz", new Scale(1000.0)});
    insert({"MHz", new Scale(1000000.0)});
}

FrequencyUnitMap::~FrequencyUnitMap()
{
    deleteUnitConverterMap(this);
}

LengthUnitMap::LengthUnitMap() : UnitMap("m", -kInfinity, kInfinity)
{
    insert({"\xC2\xB5" "m", new Scale(1e-06)});
    insert({"um", new Scale(1e-06)});
    insert({"mm", new Scale(0.001)});
    insert({"cm", new Scale(0.01)});
    insert({"dm", new Scale(0.1)});
    insert({"m", new Identity()});
    insert({"km", new Scale(1000.0)});
    // The imperial lengths build on the inch: 12 * 0.0254 = 0.3048 for the foot, 3 feet are
    // 0.9144, 5280 feet are 1609.344.
    insert({"in", new Scale(0.0254)});
    insert({"\"", new Scale(0.0254)});
    insert({"ft", new Scale(0.3048)});
    insert({"'", new Scale(0.3048)});
    insert({"yd", new Scale(0.9144)});
    insert({"mi", new Scale(1609.344)});
}

LengthUnitMap::~LengthUnitMap()
{
    deleteUnitConverterMap(this);
}

// The range is in degC whatever unit a value came in, and the converters themselves do not check
// it.
TemperatureUnitMap::TemperatureUnitMap() : UnitMap("degC", -273.15, kInfinity)
{
    insert({"\xC2\xB0" "C", new Identity()});
    insert({"degC", new Identity()});
    insert({"C", new Identity()});
    // No factor is needed, since a kelvin is as large as a degree Celsius: 0 K gives -273.15, the
    // lower end of the range.
    insert({"K", new Offset(-273.15)});
    insert({"\xC2\xB0" "F", new Fahrenheit()});
    insert({"degF", new Fahrenheit()});
    insert({"F", new Fahrenheit()});
}

TemperatureUnitMap::~TemperatureUnitMap()
{
    deleteUnitConverterMap(this);
}

TimeUnitMap::TimeUnitMap() : UnitMap("s", 0.0, kInfinity)
{
    insert({"h", new Scale(3600.0)});
    insert({"min", new Scale(60.0)});
    insert({"s", new Identity()});
    insert({"sec", new Identity()});
    insert({"ms", new Scale(0.001)});
    insert({"\xC2\xB5" "s", new Scale(1e-06)});
    insert({"us", new Scale(1e-06)});
    insert({"ns", new Scale(1e-09)});
}

TimeUnitMap::~TimeUnitMap()
{
    deleteUnitConverterMap(this);
}

VelocityUnitMap::VelocityUnitMap() : UnitMap("m/s", -kInfinity, kInfinity)
{
    insert({"m/s", new Identity()});
    // 36 km/h give 36 / 3.6 = 10 m/s, up to rounding.
    insert({"km/h", new Scale(1.0 / 3.6)});
    insert({"kph", new Scale(1.0 / 3.6)});
    insert({"mph", new Scale(0.44704)});
}

VelocityUnitMap::~VelocityUnitMap()
{
    deleteUnitConverterMap(this);
}

VoltageUnitMap::VoltageUnitMap() : UnitMap("V", -kInfinity, kInfinity)
{
    insert({"mV", new Scale(0.001)});
    insert({"V", new Identity()});
    insert({"kV", new Scale(1000.0)});
}

VoltageUnitMap::~VoltageUnitMap()
{
    deleteUnitConverterMap(this);
}

SpecialUnitMap::SpecialUnitMap() : UnitMap("", -kInfinity, kInfinity)
{
    insert({"", new Scale(1.0)});
    // 50 % become 0.5 internally, while the empty name leaves a value as it is.
    insert({"%", new Scale(0.01)});
}

SpecialUnitMap::~SpecialUnitMap()
{
    deleteUnitConverterMap(this);
}

} // namespace vard::research::units

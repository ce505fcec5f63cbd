// Converters between a named unit and the internal unit of a kind of quantity
// (metres, radians, seconds, hertz, degrees Celsius ...), and the fixed maps
// of accepted unit names per kind. Parameters look a unit up in the map of
// their kind and clip their range to the map's; viewers convert internal
// values into a display unit with the same maps.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace vard::research::units {

class UnitConverter
{
public:
    virtual ~UnitConverter() = default;
    // A value in the named unit, expressed in the internal unit.
    virtual double unit2Internal(double value) const = 0;
    // The inverse.
    virtual double internal2Unit(double value) const = 0;
};

class Identity : public UnitConverter
{
public:
    Identity() = default;
    double unit2Internal(double value) const override { return value; }
    double internal2Unit(double value) const override { return value; }
};

class Scale : public UnitConverter
{
public:
    explicit Scale(double factor) : m_factor(factor) {}
    double unit2Internal(double value) const override { return m_factor * value; }
    double internal2Unit(double value) const override { return value / m_factor; }

private:
    double m_factor;
};

class Offset : public UnitConverter
{
public:
    explicit Offset(double offset) : m_offset(offset) {}
    double unit2Internal(double value) const override { return m_offset + value; }
    double internal2Unit(double value) const override { return value - m_offset; }

private:
    double m_offset;
};

class Linear : public UnitConverter
{
public:
    Linear(double factor, double offset) : m_factor(factor), m_offset(offset) {}
    double unit2Internal(double value) const override { return m_factor * value + m_offset; }
    double internal2Unit(double value) const override { return (value - m_offset) / m_factor; }

private:
    double m_factor;
    double m_offset;
};

// Unit names (byte strings, compared exactly) to owned converters, with the
// internal unit and the physically possible range in that unit. Built once,
// then only read; reading needs no lock.
class UnitMap : public std::map<std::string, UnitConverter*>
{
public:
    UnitMap(const std::string& internalUnit, double rangeMin, double rangeMax);
    // The map owns its converters: copies would delete them twice.
    UnitMap(const UnitMap&) = delete;
    UnitMap& operator=(const UnitMap&) = delete;
    virtual ~UnitMap();

    // Takes ownership of the converter. A name already present is a fault of
    // the table being built: reported, then the program ends.
    void insert(const std::pair<const std::string, UnitConverter*>& entry);

    // The converter of exactly this name, or null; valid while the map lives.
    UnitConverter* getUnitConverter(const std::string& unit) const;
    const std::string& getInternalUnit() const { return m_internalUnit; }
    double getRangeMin() const { return m_rangeMin; }
    double getRangeMax() const { return m_rangeMax; }

private:
    std::string m_internalUnit;
    double m_rangeMin;
    double m_rangeMax;
};

// Deletes every converter of the map and clears it; the map must not be null.
void deleteUnitConverterMap(UnitMap* unitConverterMap);

// Internal unit "m/s^2".
class AccelerationUnitMap : public virtual UnitMap
{
public:
    AccelerationUnitMap();
    ~AccelerationUnitMap() override;
};

// Internal unit "rad".
class AngleUnitMap : public virtual UnitMap
{
public:
    AngleUnitMap();
    ~AngleUnitMap() override;
};

// Internal unit "rad/s".
class AngularRateUnitMap : public virtual UnitMap
{
public:
    AngularRateUnitMap();
    ~AngularRateUnitMap() override;
};

// Internal unit "Bit/s", not negative.
class BaudRateUnitMap : public virtual UnitMap
{
public:
    BaudRateUnitMap();
    ~BaudRateUnitMap() override;
};

// Internal unit "Hz", not negative.
class FrequencyUnitMap : public virtual UnitMap
{
public:
    FrequencyUnitMap();
    ~FrequencyUnitMap() override;
};

// Internal unit "m".
class LengthUnitMap : public virtual UnitMap
{
public:
    LengthUnitMap();
    ~LengthUnitMap() override;
};

// Internal unit "degC", from absolute zero.
class TemperatureUnitMap : public virtual UnitMap
{
public:
    TemperatureUnitMap();
    ~TemperatureUnitMap() override;
};

// Internal unit "s", not negative.
class TimeUnitMap : public virtual UnitMap
{
public:
    TimeUnitMap();
    ~TimeUnitMap() override;
};

// Internal unit "m/s".
class VelocityUnitMap : public virtual UnitMap
{
public:
    VelocityUnitMap();
    ~VelocityUnitMap() override;
};

// Internal unit "V".
class VoltageUnitMap : public virtual UnitMap
{
public:
    VoltageUnitMap();
    ~VoltageUnitMap() override;
};

// Plain numbers: the empty unit and per cent.
class SpecialUnitMap : public virtual UnitMap
{
public:
    SpecialUnitMap();
    ~SpecialUnitMap() override;
};

} // namespace vard::research::units

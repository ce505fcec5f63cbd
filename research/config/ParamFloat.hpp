// Parameters bound to a float or a double, with a range; the unit-bearing
// forms ParamFloatT and ParamDoubleT hold the value in the internal unit of
// their unit map and read and write it as a number directly followed by a
// unit name ("1.5m", "2 km" on input).
#pragma once

#include "research/config/Param.hpp"
#include "research/runtime/UnitMap.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace vard::research {

class ParamFloat : public Param
{
public:
    using value_type = float;

    ParamFloat(const std::string& name, float& value, const std::string& description, const std::string& defaultValue,
               int accessLevel = Maintainer, const std::string& groupName = "",
               float min = -std::numeric_limits<float>::infinity(),
               float max = std::numeric_limits<float>::infinity());
    ParamFloat(unsigned int flags, const std::string& name, float& value,
               float min = -std::numeric_limits<float>::infinity(),
               float max = std::numeric_limits<float>::infinity());
    explicit ParamFloat(float& value, float min = -std::numeric_limits<float>::infinity(),
                        float max = std::numeric_limits<float>::infinity());
    ~ParamFloat() override;

    // "nan" stores NaN and allows it from then on; any other text goes through set().
    bool setByString(const std::string& text) override;
    // In range; NaN only when allowed.
    bool validate() const override;
    std::istream& operator>>(std::istream& is) override;
    // Six digits after the point, then the internal unit (if any).
    std::ostream& operator<<(std::ostream& os) const override;

    using Param::get;
    // The current value in `unit`.
    std::string get(const std::string& unit, int width, int precision) const;
    // The current value in the internal unit.
    std::string get(int width, int precision) const;

    float getValue() const { return m_value; }
    float getMin() const { return m_min; }
    float getMax() const { return m_max; }
    bool isNaNAllowed() const { return m_nanAllowed; }

protected:
    // For the unit-bearing kinds; the full form applies no default, since the
    // units are not there yet while this part is built.
    ParamFloat(ParamType type, unsigned int flags, const std::string& name, float& value, float min, float max);
    ParamFloat(ParamType type, const std::string& name, float& value, const std::string& description,
               const std::string& defaultValue, int accessLevel, const std::string& groupName, float min, float max);

    // Reads the default text ("nan" included); one that does not read or
    // validate throws std::runtime_error.
    void applyDefault();
    void narrowRange(double min, double max);

private:
    float& m_value;
    float m_min;
    float m_max;
    bool m_nanAllowed;
};

class ParamDouble : public Param
{
public:
    using value_type = double;

    ParamDouble(const std::string& name, double& value, const std::string& description,
                const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "",
                double min = -std::numeric_limits<double>::infinity(),
                double max = std::numeric_limits<double>::infinity());
    ParamDouble(unsigned int flags, const std::string& name, double& value,
                double min = -std::numeric_limits<double>::infinity(),
                double max = std::numeric_limits<double>::infinity());
    explicit ParamDouble(double& value, double min = -std::numeric_limits<double>::infinity(),
                         double max = std::numeric_limits<double>::infinity());
    ~ParamDouble() override;

    bool setByString(const std::string& text) override;
    bool validate() const override;
    std::istream& operator>>(std::istream& is) override;
    // Twenty digits after the point, then the internal unit (if any).
    std::ostream& operator<<(std::ostream& os) const override;

    double getValue() const { return m_value; }
    double getMin() const { return m_min; }
    double getMax() const { return m_max; }
    bool isNaNAllowed() const { return m_nanAllowed; }

protected:
    ParamDouble(ParamType type, const std::string& name, double& value, const std::string& description,
                const std::string& defaultValue, int accessLevel, const std::string& groupName, double min,
                double max);

    void applyDefault();
    void narrowRange(double min, double max);

private:
    double& m_value;
    double m_min;
    double m_max;
    bool m_nanAllowed;
};

// A float in the internal unit of UnitMap; the range is narrowed to the map's.
template <Param::ParamType type, class UnitMap>
class ParamFloatT : public ParamFloat
{
public:
    ParamFloatT(const std::string& name, float& value, const std::string& description,
                const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "",
                float min = -std::numeric_limits<float>::infinity(),
                float max = std::numeric_limits<float>::infinity())
        : ParamFloat(type, name, value, description, defaultValue, accessLevel, groupName, min, max)
    {
        narrowRange(unitConverterMap().getRangeMin(), unitConverterMap().getRangeMax());
        applyDefault();
    }
    ParamFloatT(unsigned int flags, const std::string& name, float& value,
                float min = -std::numeric_limits<float>::infinity(),
                float max = std::numeric_limits<float>::infinity())
        : ParamFloat(type, flags, name, value, min, max)
    {
        narrowRange(unitConverterMap().getRangeMin(), unitConverterMap().getRangeMax());
    }
    explicit ParamFloatT(float& value, float min = -std::numeric_limits<float>::infinity(),
                         float max = std::numeric_limits<float>::infinity())
        : ParamFloatT(0u, "<unnamed>", value, min, max)
    {
    }
    ~ParamFloatT() override = default;

    const units::UnitMap& getUnitConverterMap() const override { return unitConverterMap(); }

    // One map per kind, built on first use and then only read.
    static const units::UnitMap& unitConverterMap()
    {
        static const UnitMap map;
        return map;
    }
};

// A double in the internal unit of UnitMap; the range is narrowed to the map's.
template <Param::ParamType type, class UnitMap>
class ParamDoubleT : public ParamDouble
{
public:
    ParamDoubleT(const std::string& name, double& value, const std::string& description,
                 const std::string& defaultValue, int accessLevel = Maintainer, const std::string& groupName = "",
                 double min = -std::numeric_limits<double>::infinity(),
                 double max = std::numeric_limits<double>::infinity())
        : ParamDouble(type, name, value, description, defaultValue, accessLevel, groupName, min, max)
    {
        narrowRange(unitConverterMap().getRangeMin(), unitConverterMap().getRangeMax());
        applyDefault();
    }
    ~ParamDoubleT() override = default;

    const units::UnitMap& getUnitConverterMap() const override { return unitConverterMap(); }

    static const units::UnitMap& unitConverterMap()
    {
        static const UnitMap map;
        return map;
    }
};

} // namespace vard::research

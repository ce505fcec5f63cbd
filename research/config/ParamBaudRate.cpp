/*
 * Converts between text with a baud-rate unit and a bound unsigned integer, using float as the
 * intermediate form in both directions. The base class reads number and unit; operator>> then
 * rounds and checks that the result fits 32 bits before it touches the bound variable. The
 * configured limits play no part in reading: validate() compares them with the stored value, so
 * set() has to come first, as in the constructor.
 */
#include "research/config/ParamBaudRate.hpp"

#include "research/runtime/Trace.hpp"

#include <cmath>
#include <istream>
#include <ostream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.9.1";
}

ParamBaudRate::ParamBaudRate(const std::string& name, unsigned int& value, const std::string& description,
                             const std::string& defaultValue, int accessLevel, const std::string& groupName,
                             UINT32 min, UINT32 max)
    : Param(BaudRate, name, description, defaultValue, accessLevel, groupName), m_value(value), m_min(min), m_max(max)
{
    if (!defaultValue.empty()) {
        if (!set(defaultValue) || !validate()) {
            throwBadDefault(name, defaultValue);
        }
        // A default does not count as given, so a Const parameter can still take one configured
        // value.
        setGivenFlag(false);
    }
}

ParamBaudRate::ParamBaudRate(unsigned int& value, UINT32 min, UINT32 max)
    : Param(0, BaudRate, "<unnamed>"), m_value(value), m_min(min), m_max(max)
{
}

ParamBaudRate::~ParamBaudRate() = default;

const units::UnitMap& ParamBaudRate::unitConverterMap()
{
    static const units::BaudRateUnitMap map;
    return map;
}

const units::UnitMap& ParamBaudRate::getUnitConverterMap() const
{
    return unitConverterMap();
}

bool ParamBaudRate::validate() const
{
    return m_min <= m_value && m_value <= m_max;
}

std::istream& ParamBaudRate::operator>>(std::istream& is)
{
    // Given is set by the reader, but the value only changes when it is kept.
    const bool wasGiven = isGiven();
    float rate = 0.0f;
    read<float>(is, rate);
    if (is.fail()) {
        return is;
    }
    // Adding a half and cutting rounds to the nearest whole rate: 9600.5 becomes 9601, 115200.25
    // becomes 115200. The range test below is a negated "inside", so NaN, for which both
    // comparisons are false, is refused too.
    const double rounded = std::trunc(static_cast<double>(rate) + 0.5);
    // Cut into 32 bits, a negative or too large rate would become another rate.
    if (!(rounded >= 0.0 && rounded <= static_cast<double>(std::numeric_limits<UINT32>::max()))) {
        VARD_TRACE(TLError) << "Value out of range for " << typeName() << " parameter '" << getName() << "'"
                            << std::endl;
        // The reader has already marked the parameter; a refused rate must not make it count as
        // given.
        setGivenFlag(wasGiven);
        is.setstate(std::ios::failbit);
        return is;
    }
    m_value = static_cast<unsigned int>(rounded);
    return is;
}

std::ostream& ParamBaudRate::operator<<(std::ostream& os) const
{
    return write<float>(os, static_cast<float>(m_value), "", -1, -1);
}

std::string ParamBaudRate::get(const std::string& unit, int width, int precision) const
{
    return Param::get(static_cast<float>(m_value), unit, width, precision);
}

} // namespace vard::research

/*
 * Converts between the texts of configuration XML and typed values by putting a parameter object
 * around a variable for the length of one call. Readers share parseInto, export texts share
 * textOf, and the integer importers hand a reader to ConfigBase::importXMLParam as a callback.
 * Refused entries are tallied through a thread-local pointer to the innermost RefusalCount, so
 * code deep inside an import can report one without being passed a counter. The rest finds a
 * block's unit converter, handles elements and attributes, and bounds table counts.
 */
#include "research/zel/ConfigXml.hpp"

#include "research/config/ParamBaudRate.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamFloat.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/runtime/UnitMap.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigUnits.hpp"
#include "research/zel/UmboZEL.hpp"

namespace vard::research::zel::configxml {

namespace {

// VARD_ZEL_CONFIG_TRACE uses this name unqualified, so a source file that traces with the macro
// needs its own definition in scope.
constexpr const char* kModuleVersion = "1.4.6";

using LengthParam = ParamFloatT<Param::Length, units::LengthUnitMap>;
using AngleParam = ParamFloatT<Param::Angle, units::AngleUnitMap>;
using TemperatureParam = ParamFloatT<Param::Temperature, units::TemperatureUnitMap>;
using VoltageParam = ParamFloatT<Param::Voltage, units::VoltageUnitMap>;
using FrequencyParam = ParamFloatT<Param::Frequency, units::FrequencyUnitMap>;

// Reads into a scratch value through the kind P, and copies it on success.
template <class P, class T>
bool parseInto(const std::string& text, T& value)
{
    // The parameter works on the scratch value, so a text that fails halfway cannot leave a
    // half-changed field.
    T scratch = value;
    P param(scratch);
    if (!param.set(text)) {
        return false;
    }
    value = scratch;
    return true;
}

template <class P, class T>
std::string textOf(T value, const std::string& unit, int width, int precision)
{
    // The by-value argument gives the parameter a variable of its own to work on, so callers may
    // pass constants.
    P param(value);
    return param.get(unit, width, precision);
}

} // namespace

const ZelUnitConverter& blockUnits(const ConfigBase& block)
{
    // A scanner is itself a converter, so its own tick count applies. The returned reference is
    // usable only while that scanner exists.
    if (const UmboZEL* owner = block.getZEL()) {
        return *owner;
    }
    return DefaultZelUnits::instance();
}

bool parseLength(const std::string& text, float& metres)
{
    return parseInto<LengthParam>(text, metres);
}

bool parseAngle(const std::string& text, float& radians)
{
    return parseInto<AngleParam>(text, radians);
}

bool parseTemperature(const std::string& text, float& celsius)
{
    return parseInto<TemperatureParam>(text, celsius);
}

bool parseVoltage(const std::string& text, float& volts)
{
    return parseInto<VoltageParam>(text, volts);
}

bool parseFrequency(const std::string& text, float& hertz)
{
    return parseInto<FrequencyParam>(text, hertz);
}

bool parseBaudRate(const std::string& text, UINT32& bitsPerSecond)
{
    return parseInto<ParamBaudRate>(text, bitsPerSecond);
}

bool parseFloat(const std::string& text, float& value)
{
    return parseInto<ParamFloat>(text, value);
}

bool parseBool(const std::string& text, bool& value)
{
    return parseInto<ParamBool>(text, value);
}

bool parseUInt8(const std::string& text, UINT8& value)
{
    return parseInto<ParamInteger<unsigned char, Param::IntegerUINT8>>(text, value);
}

bool parseUInt16(const std::string& text, UINT16& value)
{
    return parseInto<ParamInteger<unsigned short, Param::IntegerUINT16>>(text, value);
}

bool parseUInt32(const std::string& text, UINT32& value)
{
    return parseInto<ParamInteger<unsigned int, Param::IntegerUINT32>>(text, value);
}

// The callback holds the field by reference and its result tells importXMLParam whether the text
// was read.
bool importUInt8(ticpp::Element* parent, const std::string& path, const std::string& name, UINT8& field)
{
    return ConfigBase::importXMLParam(parent, path, name,
                                      [&field](const std::string& text) { return parseUInt8(text, field); });
}

bool importUInt16(ticpp::Element* parent, const std::string& path, const std::string& name, UINT16& field)
{
    return ConfigBase::importXMLParam(parent, path, name,
                                      [&field](const std::string& text) { return parseUInt16(text, field); });
}

bool importUInt32(ticpp::Element* parent, const std::string& path, const std::string& name, UINT32& field)
{
    return ConfigBase::importXMLParam(parent, path, name,
                                      [&field](const std::string& text) { return parseUInt32(text, field); });
}

std::string lengthText(float metres, const std::string& unit, int width, int precision)
{
    return textOf<LengthParam>(metres, unit, width, precision);
}

std::string angleText(float radians, const std::string& unit, int width, int precision)
{
    return textOf<AngleParam>(radians, unit, width, precision);
}

std::string temperatureText(float celsius, int width, int precision)
{
    return textOf<TemperatureParam>(celsius, "degC", width, precision);
}

std::string voltageText(float volts, int width, int precision)
{
    return textOf<VoltageParam>(volts, "V", width, precision);
}

std::string frequencyText(float hertz, int width, int precision)
{
    return textOf<FrequencyParam>(hertz, "Hz", width, precision);
}

std::string baudRateText(UINT32 bitsPerSecond, const std::string& unit, int width, int precision)
{
    return textOf<ParamBaudRate>(bitsPerSecond, unit, width, precision);
}

std::string attribute(ticpp::Element* element, const std::string& name)
{
    std::string text;
    // The result is ignored, so a missing attribute and one that is present but empty look the
    // same to the caller.
    element->GetAttributeImp(name, &text);
    return text;
}

ticpp::Element* appendElement(ticpp::Element* parent, const std::string& name)
{
    ticpp::Element child(name);
    parent->LinkEndChild(&child);
    // The local wrapper ends with this function, so the linked element is fetched again through
    // the parent. Being appended last, it is the right one even when earlier siblings have the
    // same name.
    return lastChildElement(parent, name);
}

ticpp::Element* lastChildElement(ticpp::Element* parent, const std::string& name)
{
    ticpp::Element* last = nullptr;
    // Passing false makes the lookups return null instead of throwing when there is no further
    // element, which is what ends the loop.
    for (ticpp::Element* e = parent->FirstChildElement(name, false); e != nullptr;
         e = e->NextSiblingElement(name, false)) {
        last = e;
    }
    return last;
}

namespace {
thread_local RefusalCount* t_refusals = nullptr;
} // namespace

// The constructor pushes and the destructor pops, so counts must end in reverse order on the
// thread that made them, as local variables do.
RefusalCount::RefusalCount() : m_outer(t_refusals)
{
    t_refusals = this;
}

RefusalCount::~RefusalCount()
{
    t_refusals = m_outer;
}

void refused()
{
    if (t_refusals != nullptr) {
        ++t_refusals->m_count;
    }
}

// The unset value is tested first, because 0xFFFF would otherwise be cut to the limit. With limit
// 4, a count of 3 stays 3, 9 becomes 4 with a Warning, and 0xFFFF gives unsetAs, which is not
// checked against the limit.
UINT16 boundedCount(UINT16 count, UINT16 limit, UINT16 unsetAs, const char* what)
{
    if (count == 0xFFFF) {
        return unsetAs;
    }
    if (count > limit) {
        VARD_ZEL_CONFIG_TRACE(TLWarning) << what << " " << count << " exceeds the table of " << limit
                                         << " entries; using " << limit << std::endl;
        return limit;
    }
    return count;
}

} // namespace vard::research::zel::configxml

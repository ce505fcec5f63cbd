// Helpers of the configuration blocks' XML sections: typed readers of element
// and attribute texts (through the parameter kinds, so units and ranges are
// theirs; a refused text never changes the field), the value texts of the
// export, and the unit conversions of a block's owner (the default
// second-generation units for a block without one).
//
// The blocks trace under the name of the block base, UmboZELConfig.
#pragma once

#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <string>

namespace ticpp {
class Element;
}

#define VARD_ZEL_CONFIG_TRACE(level) \
    ::vard::research::TraceBuf((level), "UmboZELConfig.cpp", kModuleVersion, __LINE__)

namespace vard::research::zel {

class ZelUnitConverter;

namespace configxml {

// The owner's conversions, or the default units without an owner.
const ZelUnitConverter& blockUnits(const ConfigBase& block);

// Texts with a number and a unit ("1.5m", "25.0degC"); false (the parameter
// kind traces why) when the text does not read; `value` changes only on success.
bool parseLength(const std::string& text, float& metres);
bool parseAngle(const std::string& text, float& radians);
bool parseTemperature(const std::string& text, float& celsius);
bool parseVoltage(const std::string& text, float& volts);
bool parseFrequency(const std::string& text, float& hertz);
bool parseBaudRate(const std::string& text, UINT32& bitsPerSecond);
bool parseFloat(const std::string& text, float& value);
bool parseBool(const std::string& text, bool& value);
// C notation: "0x" hexadecimal, a leading 0 octal, else decimal.
bool parseUInt8(const std::string& text, UINT8& value);
bool parseUInt16(const std::string& text, UINT16& value);
bool parseUInt32(const std::string& text, UINT32& value);

// ConfigBase::importXMLParam of the child `name` into the field.
bool importUInt8(ticpp::Element* parent, const std::string& path, const std::string& name, UINT8& field);
bool importUInt16(ticpp::Element* parent, const std::string& path, const std::string& name, UINT16& field);
bool importUInt32(ticpp::Element* parent, const std::string& path, const std::string& name, UINT32& field);

// The export's value texts: fixed point, the number right-aligned in
// `width` characters, the unit directly behind ("nan" for NaN).
std::string lengthText(float metres, const std::string& unit, int width, int precision);
std::string angleText(float radians, const std::string& unit, int width, int precision);
std::string temperatureText(float celsius, int width, int precision);
std::string voltageText(float volts, int width, int precision);
std::string frequencyText(float hertz, int width, int precision);
std::string baudRateText(UINT32 bitsPerSecond, const std::string& unit, int width, int precision);

// The attribute's text; empty when it is missing.
std::string attribute(ticpp::Element* element, const std::string& name);
// Appends a new element `name` to `parent` and returns it (owned by `parent`'s wrapper).
ticpp::Element* appendElement(ticpp::Element* parent, const std::string& name);
// The last child element `name` of `parent`, or null.
ticpp::Element* lastChildElement(ticpp::Element* parent, const std::string& name);

// Counts the entries of an XML form that imports on the calling thread
// refuse while the count exists: traced and not stored as written (a value
// that does not read, a point without place, a table truncated). The empty
// entries an export writes for unset values are no refusals. Counts nest;
// the innermost takes the refusals, and without one they go uncounted. A
// restore writes nothing to the scanner after a refusal.
class RefusalCount
{
public:
    RefusalCount();
    ~RefusalCount();
    RefusalCount(const RefusalCount&) = delete;
    RefusalCount& operator=(const RefusalCount&) = delete;

    unsigned get() const { return m_count; }

private:
    friend void refused();
    unsigned m_count = 0;
    RefusalCount* m_outer;
};

// One refused entry (see RefusalCount).
void refused();

// A count read from the scanner or a backup, used as the bound of a table
// of `limit` entries: values above it (the unset value aside, which counts
// as `unsetAs`) give `limit` and a Warning naming `what`.
UINT16 boundedCount(UINT16 count, UINT16 limit, UINT16 unsetAs, const char* what);

} // namespace configxml
} // namespace vard::research::zel

/*
 * Extends the base general block with the fields in m_fields3, which are read and written as one
 * range whose end depends on the layout version. That version also decides which XML elements
 * importXML and exportXML handle. Both let the base class work first: the import then adds
 * defaults and the extension fields, and the export hangs its parameters on the General and EG
 * elements the base has made. The serial number spans both parts, with the production week in the
 * base fields and the counter here, and bit 0 of the base field IsInvalid selects the old or the
 * new style.
 */
#include "research/zel/ConfigGeneralZEL3.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/data/ScannerType.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigXml.hpp"

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace vard::research::zel {

namespace {
constexpr const char* kModuleVersion = "1.4.6";
} // namespace

ConfigGeneralZEL3::ConfigGeneralZEL3(UmboZEL* owner) : ConfigGeneral(owner)
{
    // Filling with 0xFF bytes puts 0xFFFF, the mark of an unset value, into each 16-bit field; the
    // signed ones then read -1. The counter is set after the fill because it starts from 9999
    // instead.
    std::memset(&m_fields3, 0xFF, sizeof(m_fields3));
    m_fields3.CounterOfSerialNum = 9999;
    // Gives the base class access to the high-distance column, which lives in this class. The
    // pointer is null in the first generation, so base code can tell from it whether the column
    // exists.
    m_EGDistHiPtr = &m_fields3.EdgeGradientDistHi;
}

ConfigGeneralZEL3::~ConfigGeneralZEL3() = default;

// The layout check comes first, so an unsupported version throws before the base version or the
// ranges change. The base call then precedes addIORange because the extension follows the
// first-generation body on the wire. Each range starts at ProcessingSwitch0 and ends at the last
// field of its version: 4 words for version 1, 17 for version 2, 57 for version 3 and 78 for
// version 4, which is the default case since the check has excluded other numbers.
void ConfigGeneralZEL3::setVersion(UINT16 version)
{
    if (!hasLayout(version)) {
        throw std::invalid_argument("ConfigGeneralZEL3: no layout for version " + std::to_string(version));
    }
    ConfigGeneral::setVersion(version);
    switch (version) {
    case 1:
        addIORange(&m_fields3.ProcessingSwitch0, &m_fields3.DataOutputFlagsIntern);
        break;
    case 2:
        addIORange(&m_fields3.ProcessingSwitch0, &m_fields3.Log2ThresholdDiff);
        break;
    case 3:
        addIORange(&m_fields3.ProcessingSwitch0, &m_fields3.EdgeGradientDistHi.back().back());
        break;
    default:
        addIORange(&m_fields3.ProcessingSwitch0, &m_fields3.VoltageControlVoltage2.back());
        break;
    }
}

void ConfigGeneralZEL3::clear()
{
    ConfigBase::clear();
    // Fields beyond the current version count as not set too.
    std::memset(&m_fields3, 0xFF, sizeof(m_fields3));
    m_fields3.CounterOfSerialNum = 9999;
}

void ConfigGeneralZEL3::readBody(BodyReader& in, GetStatusReply& reply)
{
    ConfigBase::readBody(in, reply);
    // What is left after the known layout is counted in 16-bit words, so 6 remaining bytes are
    // passed on as 3 words. This has to follow the base read, which consumes the known fields.
    readUnknownData(in, static_cast<UINT16>(in.remaining() / 2));
}

// Leaves EdgeGradientDistHi and the second voltage-control table as they are. importXML depends on
// this, since it calls the method after the base import and would otherwise lose high distances
// that were just read.
ConfigGeneralZEL3& ConfigGeneralZEL3::setDefaultValues()
{
    Fields3& f = m_fields3;
    f.ProcessingSwitch0 = 0xFFFF;
    f.ProcessingSwitch1 = 0xFFFF;
    f.CounterOfSerialNum = 9999;
    f.DataOutputFlagsIntern = 0xFFFF;
    f.SwitchThresholdNearRange = 850;
    f.SwitchThresholdDefault = 450;
    f.SwitchTime = 15;
    f.ProcessingSwitch2 = 0;
    f.ScannerType = 0;
    f.BeamTilt = 0;
    f.ReservedGeneral2 = 0;
    f.ReservedGeneral3 = 0;
    f.SegMinDistanceX = 0xFFFF;
    f.SegMinDistanceY = 0xFFFF;
    f.SegMinVelocity = 0xFFFF;
    f.LowThreshold = 0xFFFF;
    f.Log2ThresholdDiff = 0xFFFF;
    return *this;
}

// --- serial number -----------------------------------------------------------------

bool ConfigGeneralZEL3::hasSerialNumber() const
{
    // Bit 0 of IsInvalid being clear means the new style, which needs the counter; the old style
    // is built from the MAC address instead. Both need a production date.
    if (hasNewStyleSerialNumber()) {
        return hasDateOfProduction() && isSet(m_fields3.CounterOfSerialNum);
    }
    return hasDateOfProduction() && hasMACAddress();
}

std::string ConfigGeneralZEL3::getSerialNumber() const
{
    if (!hasNewStyleSerialNumber()) {
        return ConfigGeneral::getSerialNumber();
    }
    if (!hasSerialNumber()) {
        return "???? ????";
    }
    std::ostringstream os;
    // The week code is printed in hexadecimal because its digits are the year and week, and the
    // counter in decimal: 0x1423 and 57 give "1423 0057". The width is repeated because a stream
    // resets it after each output, while the fill character stays.
    os << std::nouppercase << std::hex << std::setfill('0') << std::setw(4) << fields().DateOfProduction << " "
       << std::dec << std::setw(4) << m_fields3.CounterOfSerialNum;
    return os.str();
}

bool ConfigGeneralZEL3::getSerialNumber(std::array<UINT8, 5>& bytes) const
{
    if (!hasNewStyleSerialNumber()) {
        return ConfigGeneral::getSerialNumber(bytes);
    }
    const UINT16 date = fields().DateOfProduction;
    const UINT16 counter = m_fields3.CounterOfSerialNum;
    // High bytes come first, and the counter is stored in binary: week code 0x1423 with counter
    // 1234 (0x04D2) gives 14 23 04 D2 00. The array is filled before the validity check, so a
    // false result still overwrites the caller's bytes.
    bytes = {static_cast<UINT8>(date >> 8), static_cast<UINT8>(date & 0xFF), static_cast<UINT8>(counter >> 8),
             static_cast<UINT8>(counter & 0xFF), 0};
    if (!hasSerialNumber()) {
        VARD_ZEL_CONFIG_TRACE(TLWarning) << "Invalid serial number" << std::endl;
        return false;
    }
    return true;
}

bool ConfigGeneralZEL3::setSerialNumber(const std::string& text)
{
    std::istringstream is(text + " ");
    UINT16 week = 0;
    UINT16 counter = 0;
    if (!(is >> std::hex >> week) || !(is >> std::dec >> counter)) {
        return false;
    }
    // The two low hexadecimal digits are read as decimal digits of the week: 0x1423 gives high 2
    // and low 3, so week 23. A low digit above 9 is rejected on its own, as 0x141A would otherwise
    // pass as week 20.
    const unsigned high = (week >> 4) & 0x0F;
    const unsigned low = week & 0x0F;
    const unsigned weekNumber = 10 * high + low;
    if (high > 5 || low > 9 || weekNumber < 1 || weekNumber > 53) {
        return false;
    }
    if (counter < 1 || counter > 9999) {
        return false;
    }
    // Nothing is stored until both parts have passed their checks, which keeps the block unchanged
    // on failure. Clearing bit 0 of IsInvalid switches the block to the new style; without it the
    // getters would go on using the MAC address.
    fields().DateOfProduction = week;
    m_fields3.CounterOfSerialNum = counter;
    fields().IsInvalid = static_cast<UINT16>(fields().IsInvalid & ~0x0001u);
    return true;
}

// Builds the text form and leaves the week and the lower counter limit to the other overload. Year
// 2014, week 23 and counter 57 become "1423 0057"; a counter of 0 passes here but is rejected
// there.
bool ConfigGeneralZEL3::setSerialNumber(UINT16 year, UINT8 week, UINT16 counter)
{
    if (counter > 9999) {
        return false;
    }
    if (year > 2000) {
        year = static_cast<UINT16>(year - 2000);
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%02u%02u %04u", unsigned(year), unsigned(week), unsigned(counter));
    return setSerialNumber(std::string(text));
}

// --- XML ------------------------------------------------------------------------------

void ConfigGeneralZEL3::importXMLVoltageControl2(ticpp::Element* element, const std::string& path)
{
    importXMLVoltageTable(element, path, m_fields3.VCNumEntries2, m_fields3.VoltageControlTemperature2,
                          m_fields3.VoltageControlVoltage2);
}

void ConfigGeneralZEL3::exportXMLVoltageControl2(ticpp::Element* element) const
{
    exportXMLVoltageTable(element, m_fields3.VCNumEntries2, m_fields3.VoltageControlTemperature2,
                          m_fields3.VoltageControlVoltage2);
}

void ConfigGeneralZEL3::importXML(ticpp::Element* element)
{
    const std::string path = element->Value() + "/General";
    ConfigGeneral::importXML(element);
    // Runs even when there is no General element, so extension values from before the import do
    // not survive it.
    setDefaultValues();
    ticpp::Element* general = element->FirstChildElement("General", false);
    if (general == nullptr) {
        return;
    }
    const UINT16 version = getVersion();
    if (version == 4) {
        // A version 4 backup without VC2 fills the second table from VC, so both tables can come
        // from the same points.
        if (ticpp::Element* vc2 = general->FirstChildElement("VC2", false)) {
            importXMLVoltageControl2(vc2, path + "/VC2");
        } else if (ticpp::Element* vc = general->FirstChildElement("VC", false)) {
            importXMLVoltageControl2(vc, path + "/VC");
        }
    }
    Fields3& f = m_fields3;
    configxml::importUInt16(general, path, "ProcessingSwitch0", f.ProcessingSwitch0);
    configxml::importUInt16(general, path, "ProcessingSwitch1", f.ProcessingSwitch1);
    configxml::importUInt16(general, path, "CounterOfSerialNum", f.CounterOfSerialNum);
    configxml::importUInt16(general, path, "DataOutputFlagsIntern", f.DataOutputFlagsIntern);
    if (version >= 2) {
        configxml::importUInt16(general, path, "SwitchThresholdNearRange", f.SwitchThresholdNearRange);
        configxml::importUInt16(general, path, "SwitchThresholdDefault", f.SwitchThresholdDefault);
        configxml::importUInt16(general, path, "SwitchTime", f.SwitchTime);
        configxml::importUInt16(general, path, "ProcessingSwitch2", f.ProcessingSwitch2);
        configxml::importUInt16(general, path, "ScannerType", f.ScannerType);
        importXMLParam(general, path, "BeamTilt", [&](const std::string& text) {
            float angle = 0.0f;
            if (!configxml::parseAngle(text, angle)) {
                return false;
            }
            // The upper limit, pi/8, is 22.5 degrees. A tilt outside the range is replaced by 0
            // and traced as an error.
            if (angle < 0.0f || angle > static_cast<float>(std::numbers::pi / 8.0)) {
                VARD_ZEL_CONFIG_TRACE(TLError)
                    << "Invalid value for " << path
                    << "/BeamTilt: allowed values are positive angles leq than 22.5deg, value has been set to 0"
                    << std::endl;
                // As an INT16, 0xFFFF is -1, so a slightly negative angle that packs to this value
                // stands for an unset tilt and does not reach refused().
                if (compressRadians(angle) != static_cast<INT16>(0xFFFF)) { // not the export of an unset tilt
                    configxml::refused();
                }
                angle = 0.0f;
            }
            f.BeamTilt = compressRadians(angle);
            return true;
        });
        configxml::importUInt16(general, path, "ReservedGeneral2", f.ReservedGeneral2);
        configxml::importUInt16(general, path, "ReservedGeneral3", f.ReservedGeneral3);
        // The ReservedGeneral names are alternative element names for the segmentation minimums.
        // They are read first so that a value under the SegMin name, read afterwards, takes
        // precedence.
        configxml::importUInt16(general, path, "ReservedGeneral4", f.SegMinDistanceX);
        configxml::importUInt16(general, path, "SegMinDistanceX", f.SegMinDistanceX);
        configxml::importUInt16(general, path, "ReservedGeneral5", f.SegMinDistanceY);
        configxml::importUInt16(general, path, "SegMinDistanceY", f.SegMinDistanceY);
        configxml::importUInt16(general, path, "ReservedGeneral6", f.SegMinVelocity);
        configxml::importUInt16(general, path, "SegMinVelocity", f.SegMinVelocity);
    }
    if (version >= 3) {
        if (ticpp::Element* eg = general->FirstChildElement("EG", false)) {
            configxml::importUInt16(eg, path + "/EG", "LowThreshold", f.LowThreshold);
            configxml::importUInt16(eg, path + "/EG", "Log2ThresholdDiff", f.Log2ThresholdDiff);
        }
    }
}

void ConfigGeneralZEL3::exportXML(ticpp::Element* element) const
{
    ConfigGeneral::exportXML(element);
    // Taking the last General child picks the element the base export has just added, even if the
    // parent already held another.
    ticpp::Element* general = configxml::lastChildElement(element, "General");
    if (general == nullptr) {
        throw std::logic_error("ConfigGeneralZEL3: no General element after the export");
    }
    const UINT16 version = getVersion();
    const Fields3& f = m_fields3;
    if (version == 4) {
        exportXMLVoltageControl2(configxml::appendElement(general, "VC2"));
    }
    const auto hexParam = [general](const char* name, UINT16 v) {
        exportXMLParam(general, name, isSet(v), [v] { return toHexString(v); });
    };
    const auto decParam = [general](const char* name, UINT16 v) {
        exportXMLParam(general, name, isSet(v), [v] { return toDecString(v); });
    };
    hexParam("ProcessingSwitch0", f.ProcessingSwitch0);
    hexParam("ProcessingSwitch1", f.ProcessingSwitch1);
    decParam("CounterOfSerialNum", f.CounterOfSerialNum);
    hexParam("DataOutputFlagsIntern", f.DataOutputFlagsIntern);
    if (version >= 2) {
        decParam("SwitchThresholdNearRange", f.SwitchThresholdNearRange);
        decParam("SwitchThresholdDefault", f.SwitchThresholdDefault);
        decParam("SwitchTime", f.SwitchTime);
        hexParam("ProcessingSwitch2", f.ProcessingSwitch2);
        hexParam("ScannerType", f.ScannerType);
        // Only values up to 0xFF are converted to the enumeration; larger ones, including the
        // unset 0xFFFF, are described by their hexadecimal value.
        const std::string typeName =
            f.ScannerType <= 0xFF ? detail::scannerTypeToString(static_cast<detail::LaserscannerType>(f.ScannerType))
                                  : "Unknown Type " + toHexString(f.ScannerType);
        ticpp::Comment comment("ScannerType: " + typeName);
        general->LinkEndChild(&comment);
        if (isSet(f.BeamTilt)) {
            exportXMLParam(general, "BeamTilt", true,
                           [&] { return configxml::angleText(decompressRadians(f.BeamTilt), "deg", 0, 2); });
        }
        hexParam("ReservedGeneral2", f.ReservedGeneral2);
        hexParam("ReservedGeneral3", f.ReservedGeneral3);
        decParam("SegMinDistanceX", f.SegMinDistanceX);
        decParam("SegMinDistanceY", f.SegMinDistanceY);
        decParam("SegMinVelocity", f.SegMinVelocity);
    }
    if (version >= 3) {
        // These two thresholds belong inside the EG element of the base export, where importXML
        // looks for them, so a missing element is treated as a logic error.
        ticpp::Element* eg = configxml::lastChildElement(general, "EG");
        if (eg == nullptr) {
            throw std::logic_error("ConfigGeneralZEL3: no EG element after the export");
        }
        exportXMLParam(eg, "LowThreshold", isSet(f.LowThreshold), [&] { return toDecString(f.LowThreshold); });
        exportXMLParam(eg, "Log2ThresholdDiff", isSet(f.Log2ThresholdDiff),
                       [&] { return toDecString(f.Log2ThresholdDiff); });
    }
}

} // namespace vard::research::zel

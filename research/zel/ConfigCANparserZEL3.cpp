/*
 * Keeps an array of CAN parsing blocks, each saying which message ID and which bits carry a signal
 * and how to scale it, and converts them from and to XML. The blocks start out as unset memory,
 * and setVersion registers that memory as an I/O range. An import first restores the defaults and
 * then overwrites what the CANInterpretation section names, while an export writes the same
 * section back. Both directions use kCanSignalNames, where a name's position is the index of its
 * block.
 */
#include "research/zel/ConfigCANparserZEL3.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/config/ticpp.hpp"
#include "research/zel/ConfigXml.hpp"

#include <cstring>
#include <ios>
#include <stdexcept>

namespace vard::research::zel {

namespace {

constexpr const char* kModuleVersion = "1.4.6";

constexpr const char* kCanSignalNames[] = {"VehicleVelocity", "VehicleYawRate", "VehicleSteeringWheelAngle"};

} // namespace

ConfigCANparserZEL3::ConfigCANparserZEL3(UmboZEL* owner) : ConfigBase(owner, kType)
{
    // Filling every byte with 0xFF marks the blocks as unset: CANIdLow reads 0xFFFF, so isValid
    // fails until defaults or an import replace it.
    std::memset(m_blocks.data(), 0xFF, sizeof(m_blocks));
}

ConfigCANparserZEL3::~ConfigCANparserZEL3() = default;

void ConfigCANparserZEL3::setVersion(UINT16 version)
{
    ConfigBase::setVersion(version);
    // The blocks are handed over by the addresses of the first and last element, so m_blocks has
    // to remain one contiguous array.
    addIORange(&m_blocks.front(), &m_blocks.back());
}

ConfigCANparserZEL3& ConfigCANparserZEL3::setDefaultValues()
{
    for (UINT16 n = 0; n < NumEntries; ++n) {
        // The initialiser is positional and must follow the member order of CANparsingBlock. The
        // second value grows with n, so the blocks get 0x0303, 0x0304, 0x0305 and so on.
        m_blocks[n] = CANparsingBlock{0, static_cast<UINT16>(0x0303 + n), 40, 15, 0, 0x06, 0, 55, 0, 1.0f};
    }
    return *this;
}

ConfigCANparserZEL3::CANparsingBlock& ConfigCANparserZEL3::getParsingBlock(int n)
{
    // The index is signed so that a negative value is caught here instead of wrapping to a huge
    // one in the cast below.
    if (n < 0 || n >= NumEntries) {
        throw std::out_of_range("array<>: index out of range");
    }
    return m_blocks[static_cast<std::size_t>(n)];
}

const ConfigCANparserZEL3::CANparsingBlock& ConfigCANparserZEL3::getParsingBlock(int n) const
{
    // Reuses the range check of the non-const overload; the cast does no harm because that
    // overload modifies nothing and the result is const again.
    return const_cast<ConfigCANparserZEL3*>(this)->getParsingBlock(n);
}

bool ConfigCANparserZEL3::isValid() const
{
    for (const CANparsingBlock& b : m_blocks) {
        // Checks every block, not just the three that have XML names, and the first bad one
        // decides. An ID must fit the 11 bits of a standard CAN identifier without being 0, bit
        // positions lie within the 64 bits of a CAN payload, and a value spans 1 to 32 bits.
        if (b.CANIdLow < 1 || b.CANIdLow > 0x7FF || b.SignBit > 63 || b.BitStart > 63 || b.BitLength < 1 ||
            b.BitLength > 32 || b.DataType != 0) {
            return false;
        }
    }
    return true;
}

std::string ConfigCANparserZEL3::getEntryName(const std::string& prefix, UINT16 index)
{
    return prefix + std::to_string(index);
}

void ConfigCANparserZEL3::importXML(ticpp::Element* parent)
{
    ConfigBase::importXML(parent);
    // Defaults come before the section is looked up, so a missing section or signal element leaves
    // default blocks rather than values from an earlier import.
    setDefaultValues();
    ticpp::Element* section = parent->FirstChildElement("CANInterpretation", false);
    if (section == nullptr) {
        return;
    }
    const std::string path = parent->Value() + "/CANInterpretation";
    // The bound equals the number of entries in kCanSignalNames; adding a name means raising it
    // here and in exportXML.
    for (UINT8 n = 0; n < 3; ++n) {
        if (ticpp::Element* e = section->FirstChildElement(kCanSignalNames[n], false)) {
            importXMLCANparsingBlock(e, path + "/" + kCanSignalNames[n], n);
        }
    }
}

void ConfigCANparserZEL3::importXMLCanId(ticpp::Element* element, const std::string& path, UINT8 n)
{
    CANparsingBlock& b = getParsingBlock(n);
    ticpp::Element* canId = element->FirstChildElement("CANID", false);
    if (canId == nullptr) {
        return;
    }
    // The start value lies outside the 11-bit range, so if it were left in place the low word
    // would fail isValid.
    UINT32 id = 0xFFFF;
    configxml::importUInt32(element, path, "CANID", id);
    bool extended = false;
    const std::string extendedText = configxml::attribute(canId, "Extended");
    // An absent or empty attribute counts as not extended; only text that cannot be read as a
    // boolean is refused.
    if (!extendedText.empty() && !configxml::parseBool(extendedText, extended)) {
        VARD_ZEL_CONFIG_TRACE(TLError) << "Failed to parse " << path << "/CANID/Extended: " << extendedText
                                       << std::endl;
        configxml::refused();
    }
    // 0x1FFFFFFF is the largest 29-bit ID. For example, 0x20000000 is reported and refused, while
    // 0xFFFF0303 is reported but still stored, as high word 0x1FFF and low word 0x0303.
    if (id > 0x1FFFFFFFu) {
        VARD_ZEL_CONFIG_TRACE(TLError) << "(Extended) CANID must be <= 0x1FFFFFFF (in path " << path << ") "
                                       << std::endl;
        if ((id >> 16) != 0xFFFFu) { // not the export of an unset high word
            configxml::refused();
        }
    }
    if (extended || id > 0x7FFu) {
        // An extended ID is split into its upper 13 and lower 16 bits: 0x18FF1234 becomes 0x18FF
        // and 0x1234. The flag itself is not stored; the export derives it again from the two
        // words.
        b.CANIdHigh = static_cast<UINT16>((id >> 16) & 0x1FFF);
        VARD_ZEL_CONFIG_TRACE(TLWarning) << "Extended CANID currently not support in UmboZEL" << path << std::endl;
    } else {
        b.CANIdHigh = 0;
    }
    b.CANIdLow = static_cast<UINT16>(id & 0xFFFF);
}

void ConfigCANparserZEL3::importXMLCANparsingBlock(ticpp::Element* element, const std::string& path, UINT8 n)
{
    importXMLCanId(element, path, n);
    // A reference into m_blocks, so each import call below writes straight into the stored block.
    CANparsingBlock& b = getParsingBlock(n);
    configxml::importUInt8(element, path, "BitStart", b.BitStart);
    configxml::importUInt8(element, path, "BitLength", b.BitLength);
    configxml::importUInt8(element, path, "DataType", b.DataType);
    configxml::importUInt8(element, path, "ParsingFlags", b.ParsingFlags);
    configxml::importUInt8(element, path, "Reserved0", b.Reserved0);
    configxml::importUInt8(element, path, "SignBit", b.SignBit);
    configxml::importUInt16(element, path, "Reserved1", b.Reserved1);
    importXMLParam(element, path, "ConversionFactor",
                   [&b](const std::string& text) { return configxml::parseFloat(text, b.ConversionFactor); });
}

void ConfigCANparserZEL3::exportXML(ticpp::Element* parent) const
{
    ConfigBase::exportXML(parent);
    ticpp::Element* section = configxml::appendElement(parent, "CANInterpretation");
    for (UINT8 n = 0; n < 3; ++n) {
        exportXMLCANparsingBlock(configxml::appendElement(section, kCanSignalNames[n]), n);
    }
}

void ConfigCANparserZEL3::exportXMLCanId(ticpp::Element* element, UINT8 n) const
{
    const CANparsingBlock& b = getParsingBlock(n);
    // Anything beyond the standard 11 bits is written in full, so that the
    // import restores both words.
    const bool extended = b.CANIdHigh != 0 || b.CANIdLow > 0x7FF;
    // High word 0x18FF and low word 0x1234 give 0x18FF1234. A block still unset gives 0xFFFFFFFF,
    // which importXMLCanId lets through because of its high word.
    const UINT32 id = extended ? (UINT32(b.CANIdHigh) << 16) | b.CANIdLow : UINT32(b.CANIdLow & 0x7FF);
    ticpp::Element canId("CANID");
    canId.SetAttribute("Extended", std::string(extended ? "true" : "false"));
    canId.SetText(hex(id, 4, true));
    element->LinkEndChild(&canId);
}

void ConfigCANparserZEL3::exportXMLCANparsingBlock(ticpp::Element* element, UINT8 n) const
{
    exportXMLCanId(element, n);
    const CANparsingBlock& b = getParsingBlock(n);
    // Taking UINT16 lets one lambda serve both the 8-bit and the 16-bit fields. Bit positions and
    // lengths go out in decimal, the remaining integer fields in hex.
    const auto dec = [element](const char* name, UINT16 v) {
        exportXMLParam(element, name, true, [v] { return toDecString(v); });
    };
    const auto hexParam = [element](const char* name, UINT16 v) {
        exportXMLParam(element, name, true, [v] { return toHexString(v); });
    };
    dec("BitStart", b.BitStart);
    dec("BitLength", b.BitLength);
    hexParam("DataType", b.DataType);
    hexParam("ParsingFlags", b.ParsingFlags);
    hexParam("Reserved0", b.Reserved0);
    dec("SignBit", b.SignBit);
    hexParam("Reserved1", b.Reserved1);
    const float factor = b.ConversionFactor;
    // Only the factor makes its export depend on isSet; the integer fields pass true whatever they
    // hold.
    exportXMLParam(element, "ConversionFactor", isSet(factor),
                   [factor] { return toFloatString(factor, std::ios_base::scientific, 6); });
}

} // namespace vard::research::zel

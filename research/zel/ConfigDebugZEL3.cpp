/*
 * Keeps three groups of eight debug words and moves them between memory and XML. One table pairs
 * each group's element name with its member, and both import and export walk that table, so the
 * two directions use the same names in the same order. Import starts from zeros and overwrites
 * them with what the XML holds; export passes along whether a word is set.
 */
#include "research/zel/ConfigDebugZEL3.hpp"

#include "research/config/ticpp.hpp"
#include "research/zel/ConfigXml.hpp"

#include <cstring>

namespace vard::research::zel {

namespace {

// Ties an XML element name to a group through a pointer to member, which importXML and exportXML
// apply to m_fields. A new group needs a row here to reach the XML.
struct DebugGroupName
{
    const char* name;
    ConfigDebugZEL3::Group ConfigDebugZEL3::Fields::*group;
};

constexpr DebugGroupName kDebugGroups[] = {{"FPGA", &ConfigDebugZEL3::Fields::FPGA},
                                           {"PreProc", &ConfigDebugZEL3::Fields::PreProc},
                                           {"Tracking", &ConfigDebugZEL3::Fields::Tracking}};

} // namespace

ConfigDebugZEL3::ConfigDebugZEL3(UmboZEL* owner) : ConfigBase(owner, kType)
{
    // Gives all 24 words 0xFFFF, the unset value, until defaults or an import replace them.
    std::memset(&m_fields, 0xFF, sizeof(m_fields));
}

ConfigDebugZEL3::~ConfigDebugZEL3() = default;

void ConfigDebugZEL3::setVersion(UINT16 version)
{
    ConfigBase::setVersion(version);
    addIORange(&m_fields.FPGA.front(), &m_fields.Tracking.back());
}

ConfigDebugZEL3& ConfigDebugZEL3::setDefaultValues()
{
    m_fields.FPGA.fill(0);
    m_fields.PreProc.fill(0);
    m_fields.Tracking.fill(0);
    return *this;
}

std::string ConfigDebugZEL3::getEntryName(const std::string& prefix, UINT16 index)
{
    return prefix + std::to_string(index);
}

void ConfigDebugZEL3::importXML(ticpp::Element* parent)
{
    ConfigBase::importXML(parent);
    setDefaultValues();
    ticpp::Element* section = parent->FirstChildElement("Debug", false);
    if (section == nullptr) {
        return;
    }
    const std::string path = parent->Value() + "/Debug";
    for (const DebugGroupName& g : kDebugGroups) {
        if (ticpp::Element* group = section->FirstChildElement(g.name, false)) {
            importXMLDebug(group, path + "/" + g.name, (m_fields.*g.group).data(), NumEntries);
        }
    }
}

void ConfigDebugZEL3::importXMLDebug(ticpp::Element* group, const std::string& path, UINT16* words, UINT16 count)
{
    // The caller's array must hold at least the smaller of count and 8 words; a count of 12 still
    // stops at Debug7.
    for (UINT16 i = 0; i < count && i < NumEntries; ++i) {
        configxml::importUInt16(group, path, getEntryName("Debug", i), words[i]);
    }
}

void ConfigDebugZEL3::exportXML(ticpp::Element* parent) const
{
    ConfigBase::exportXML(parent);
    ticpp::Element* section = configxml::appendElement(parent, "Debug");
    for (const DebugGroupName& g : kDebugGroups) {
        exportXMLDebug(configxml::appendElement(section, g.name), (m_fields.*g.group).data(), NumEntries);
    }
}

void ConfigDebugZEL3::exportXMLDebug(ticpp::Element* group, const UINT16* words, UINT16 count) const
{
    for (UINT16 i = 0; i < count && i < NumEntries; ++i) {
        const UINT16 word = words[i];
        exportXMLParam(group, getEntryName("Debug", i), isSet(word), [word] { return toDecString(word); });
    }
}

} // namespace vard::research::zel

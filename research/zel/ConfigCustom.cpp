/*
 * Keeps a scanner's address, port, subnet mask and gateway as 16-bit words and moves them between
 * the binary block and XML. setVersion registers the stretch of m_fields that the chosen version
 * carries. An import first fills in the defaults for the current version and then overwrites those
 * whose elements convert, while an export appends Custom with NetworkSettings below it. Addresses
 * pass through ipAddress2String and string2IPAddress, and a word of all ones means unset.
 */
#include "research/zel/ConfigCustom.hpp"

#include "research/config/ticpp.hpp"
#include "research/zel/ConfigXml.hpp"

#include <cstring>
#include <sstream>

namespace vard::research::zel {

namespace {

// Private addresses: no device default of a real network is assumed.
constexpr ConfigCustom::Address kCustomAddressV0 = {192, 168, 0, 10};
constexpr ConfigCustom::Address kCustomGatewayV0 = {192, 168, 0, 1};
constexpr ConfigCustom::Address kCustomAddress = {192, 168, 0, 20};

} // namespace

ConfigCustom::ConfigCustom(UmboZEL* zel) : ConfigBase(zel, kType)
{
    // All ones is the unset pattern, so the has functions report nothing until defaults, an import
    // or a read fill the words.
    std::memset(&m_fields, 0xFF, sizeof(m_fields));
}

ConfigCustom::~ConfigCustom() = default;

void ConfigCustom::setVersion(UINT16 version)
{
    ConfigBase::setVersion(version);
    if (version == 0) {
        // Version 0 carries 13 words (26 bytes), and the other branch adds
        // CustomerProcessingSwitch0 for all 14. The range follows memory order, so the members of
        // Fields must stay in wire order.
        addIORange(&m_fields.IPAddress[0], &m_fields.StdGateway[3]);
    } else {
        addIORange(&m_fields.IPAddress[0], &m_fields.CustomerProcessingSwitch0);
    }
}

ConfigCustom& ConfigCustom::setDefaultValues()
{
    const bool first = getVersion() == 0;
    m_fields.IPAddress = first ? kCustomAddressV0 : kCustomAddress;
    m_fields.Port = 12002;
    m_fields.SubnetMask = first ? Address{255, 255, 254, 0} : Address{255, 255, 255, 0};
    m_fields.StdGateway = first ? kCustomGatewayV0 : Address{0, 0, 0, 0};
    m_fields.CustomerProcessingSwitch0 = 0xFFFF;
    return *this;
}

std::string ConfigCustom::ipAddress2String(const UINT16* address)
{
    std::ostringstream os;
    os << address[0] << "." << address[1] << "." << address[2] << "." << address[3];
    return os.str();
}

bool ConfigCustom::string2IPAddress(const std::string& text, bool maskCheck, UINT16* address)
{
    std::istringstream is(text);
    is >> std::dec;
    Address words{};
    for (unsigned i = 0; i < 4; ++i) {
        if (i > 0) {
            char dot = 0;
            if (!(is >> dot) || dot != '.') {
                return false;
            }
        }
        // The 16-bit type lets a number such as 300 be read whole and then refused here; a byte
        // type would be extracted as a single character.
        if (!(is >> words[i]) || words[i] > 255) {
            return false;
        }
    }
    if (maskCheck) {
        const UINT32 value = (UINT32(words[0]) << 24) | (UINT32(words[1]) << 16) | (UINT32(words[2]) << 8) | words[3];
        bool contiguous = false;
        for (unsigned bits = 8; bits <= 32 && !contiguous; ++bits) {
            const UINT32 mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
            contiguous = value == mask;
        }
        if (!contiguous) {
            return false;
        }
    }
    std::copy(words.begin(), words.end(), address);
    return true;
}

void ConfigCustom::importXML(ticpp::Element* element)
{
    ConfigBase::importXML(element);
    // The qualified call matters for a ConfigCustomZEL3 object: its override fills only its own
    // fields and would leave the network words without defaults.
    ConfigCustom::setDefaultValues();
    ticpp::Element* custom = element->FirstChildElement("Custom", false);
    if (custom == nullptr) {
        return;
    }
    const std::string path = element->Value() + "/Custom";
    if (ticpp::Element* network = custom->FirstChildElement("NetworkSettings", false)) {
        importXMLNetworkSettings(network, path + "/NetworkSettings");
    } else {
        // Network elements placed directly below Custom are accepted too.
        importXMLNetworkSettings(custom, path);
    }
}

void ConfigCustom::importXMLNetworkSettings(ticpp::Element* element, const std::string& path)
{
    const auto address = [](Address& field, bool maskCheck) {
        return [&field, maskCheck](const std::string& text) {
            return string2IPAddress(text, maskCheck, field.data());
        };
    };
    // What the export writes for unset words, which the addresses do not
    // take back: the field keeps its default, no refusal.
    const std::string unset = "65535.65535.65535.65535";
    importXMLParam(element, path, "IPAddress", address(m_fields.IPAddress, false), unset);
    configxml::importUInt16(element, path, "Port", m_fields.Port);
    importXMLParam(element, path, "SubnetMask", address(m_fields.SubnetMask, true), unset);
    importXMLParam(element, path, "StdGateway", address(m_fields.StdGateway, false), unset);
}

void ConfigCustom::exportXML(ticpp::Element* element) const
{
    ConfigBase::exportXML(element);
    ticpp::Element* custom = configxml::appendElement(element, "Custom");
    exportXMLNetworkSettings(configxml::appendElement(custom, "NetworkSettings"));
}

void ConfigCustom::exportXMLNetworkSettings(ticpp::Element* element) const
{
    exportXMLParam(element, "IPAddress", hasIPAddress(), [this] { return getIPAddress(); });
    exportXMLParam(element, "Port", isSet(m_fields.Port), [this] { return toDecString(m_fields.Port); });
    exportXMLParam(element, "SubnetMask", hasSubnetMask(), [this] { return getSubnetMask(); });
    exportXMLParam(element, "StdGateway", hasStandardGateway(), [this] { return getStandardGateway(); });
}

} // namespace vard::research::zel

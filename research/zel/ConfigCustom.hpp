// The custom configuration block (type 0x0040) of the multi-layer scanner:
// the network settings (address, port, subnet mask, gateway), with the XML
// section "Custom" / "NetworkSettings".
#pragma once

#include "research/runtime/Types.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <array>
#include <string>

namespace vard::research::zel {

class ConfigCustom : public ConfigBase
{
public:
    static constexpr UINT16 kType = 0x0040;

    using Address = std::array<UINT16, 4>;

    // The body in wire order; CustomerProcessingSwitch0 belongs to it from version 1 on.
    struct Fields
    {
        Address IPAddress;
        UINT16 Port;
        Address SubnetMask;
        Address StdGateway;
        UINT16 CustomerProcessingSwitch0;
    };
    static_assert(sizeof(Fields) == 28, "the custom block's body is 14 words");

    explicit ConfigCustom(UmboZEL* zel);
    ~ConfigCustom() override;

    UINT16 getNewestVersion() const override { return 0; }
    void setVersion(UINT16 version) override;
    void importXML(ticpp::Element* element) override;
    void exportXML(ticpp::Element* element) const override;
    // The defaults of the current version.
    virtual ConfigCustom& setDefaultValues();

    void importXMLNetworkSettings(ticpp::Element* element, const std::string& path);
    void exportXMLNetworkSettings(ticpp::Element* element) const;

    std::string getIPAddress() const { return ipAddress2String(m_fields.IPAddress.data()); }
    std::string getSubnetMask() const { return ipAddress2String(m_fields.SubnetMask.data()); }
    std::string getStandardGateway() const { return ipAddress2String(m_fields.StdGateway.data()); }
    bool hasIPAddress() const { return isSet(m_fields.IPAddress[0]); }
    bool hasSubnetMask() const { return isSet(m_fields.SubnetMask[0]); }
    bool hasStandardGateway() const { return isSet(m_fields.StdGateway[0]); }

    Fields& fields() { return m_fields; }
    const Fields& fields() const { return m_fields; }

    // Four words, first octet first, as dotted decimal text.
    static std::string ipAddress2String(const UINT16* address);
    // Dotted decimal text into four words; with `maskCheck` only a contiguous
    // mask of 8 to 32 bits is taken. False leaves the words untouched.
    static bool string2IPAddress(const std::string& text, bool maskCheck, UINT16* address);

private:
    Fields m_fields;
};

} // namespace vard::research::zel

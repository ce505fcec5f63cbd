// The debug block (type 0x0050) of the second-generation scanner: three
// groups of eight words (FPGA, pre-processing, tracking), XML "Debug".
#pragma once

#include "research/runtime/Types.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <array>
#include <string>

namespace vard::research::zel {

class ConfigDebugZEL3 : public ConfigBase
{
public:
    static constexpr UINT16 kType = 0x0050;
    static constexpr UINT16 NumEntries = 8;
    using Group = std::array<UINT16, NumEntries>;

    struct Fields
    {
        Group FPGA;
        Group PreProc;
        Group Tracking;
    };
    static_assert(sizeof(Fields) == 48, "the debug body is 24 words");

    explicit ConfigDebugZEL3(UmboZEL* owner);
    ~ConfigDebugZEL3() override;

    UINT16 getNewestVersion() const override { return 0; }
    void setVersion(UINT16 version) override;
    void importXML(ticpp::Element* parent) override;
    void exportXML(ticpp::Element* parent) const override;
    // All words 0.
    virtual ConfigDebugZEL3& setDefaultValues();

    // "Debug" and 3 give "Debug3".
    static std::string getEntryName(const std::string& prefix, UINT16 index);
    void importXMLDebug(ticpp::Element* group, const std::string& path, UINT16* words, UINT16 count);
    void exportXMLDebug(ticpp::Element* group, const UINT16* words, UINT16 count) const;

    Fields& fields() { return m_fields; }
    const Fields& fields() const { return m_fields; }

private:
    Fields m_fields;
};

} // namespace vard::research::zel

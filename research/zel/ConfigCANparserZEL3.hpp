// The CAN-parser block (type 0x0060) of the second-generation scanner: ten
// parsing blocks that extract vehicle signals from CAN messages, XML
// "CANInterpretation" (parsing blocks 0 to 2: velocity, yaw rate, steering
// wheel angle). Identifiers beyond the standard range are written in full,
// marked extended, so that a backup restores them.
#pragma once

#include "research/runtime/Types.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <array>
#include <string>

namespace vard::research::zel {

class ConfigCANparserZEL3 : public ConfigBase
{
public:
    static constexpr UINT16 kType = 0x0060;
    static constexpr UINT16 NumEntries = 10;

    struct CANparsingBlock
    {
        UINT16 CANIdHigh; // bits 16-28 of an extended identifier
        UINT16 CANIdLow;  // the standard identifier, or bits 0-15
        UINT8 BitStart;
        UINT8 BitLength;
        UINT8 DataType;
        UINT8 ParsingFlags;
        UINT8 Reserved0;
        UINT8 SignBit;
        UINT16 Reserved1;
        float ConversionFactor;
    };
    static_assert(sizeof(CANparsingBlock) == 16, "a parsing block is 16 bytes");

    explicit ConfigCANparserZEL3(UmboZEL* owner);
    ~ConfigCANparserZEL3() override;

    UINT16 getNewestVersion() const override { return 0; }
    void setVersion(UINT16 version) override;
    void importXML(ticpp::Element* parent) override;
    void exportXML(ticpp::Element* parent) const override;
    virtual ConfigCANparserZEL3& setDefaultValues();

    // Parsing block 0 to 9; another throws std::out_of_range.
    CANparsingBlock& getParsingBlock(int n);
    const CANparsingBlock& getParsingBlock(int n) const;
    bool isValid() const;

    static std::string getEntryName(const std::string& prefix, UINT16 index);
    void importXMLCANparsingBlock(ticpp::Element* element, const std::string& path, UINT8 n);
    void exportXMLCANparsingBlock(ticpp::Element* element, UINT8 n) const;
    void importXMLCanId(ticpp::Element* element, const std::string& path, UINT8 n);
    void exportXMLCanId(ticpp::Element* element, UINT8 n) const;

private:
    std::array<CANparsingBlock, NumEntries> m_blocks;
};

} // namespace vard::research::zel

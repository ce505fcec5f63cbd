// The general block of the second-generation scanner: the first-generation
// body, then the fields of layout versions 1 to 4 (new-style serial number,
// scanner type, beam tilt, segmentation minimums, the high distances of the
// edge-gradient table, a second voltage-control table), and trailing words
// of a newer firmware, kept and written back. A header of version 0 has no
// layout here and fails the read.
#pragma once

#include "research/zel/ConfigGeneral.hpp"

namespace vard::research::zel {

class ConfigGeneralZEL3 : public ConfigGeneral
{
public:
    // The extension, in wire order; each version ends at a later field.
    struct Fields3
    {
        // version 1
        UINT16 ProcessingSwitch0;
        UINT16 ProcessingSwitch1;
        UINT16 CounterOfSerialNum;
        UINT16 DataOutputFlagsIntern;
        // version 2
        UINT16 SwitchThresholdNearRange;
        UINT16 SwitchThresholdDefault;
        UINT16 SwitchTime;
        UINT16 ProcessingSwitch2;
        UINT16 ScannerType;
        INT16 BeamTilt;
        UINT16 ReservedGeneral2;
        UINT16 ReservedGeneral3;
        UINT16 SegMinDistanceX;
        UINT16 SegMinDistanceY;
        UINT16 SegMinVelocity;
        UINT16 LowThreshold;
        UINT16 Log2ThresholdDiff;
        // version 3
        LayerTable EdgeGradientDistHi;
        // version 4
        UINT16 VCNumEntries2;
        VCTemperatures VoltageControlTemperature2;
        VCVoltages VoltageControlVoltage2;
    };
    static_assert(sizeof(Fields3) == 2 * 78, "the extension of version 4 is 78 words");

    explicit ConfigGeneralZEL3(UmboZEL* owner);
    ~ConfigGeneralZEL3() override;

    UINT16 getNewestVersion() const override { return 4; }
    // Versions 1 to 4; any other throws std::invalid_argument.
    void setVersion(UINT16 version) override;
    void clear() override;
    void importXML(ticpp::Element* element) override;
    void exportXML(ticpp::Element* element) const override;

    bool hasSerialNumber() const override;
    // The new style "yyww nnnn" (production week in hexadecimal, counter),
    // or the old style of the first generation.
    std::string getSerialNumber() const override;
    bool getSerialNumber(std::array<UINT8, 5>& bytes) const override;
    ConfigGeneralZEL3& setDefaultValues() override;

    // "YYWW NNNN": the week code in hexadecimal, the counter 1 to 9999 in
    // decimal; false leaves the block unchanged.
    bool setSerialNumber(const std::string& text);
    bool setSerialNumber(UINT16 year, UINT8 week, UINT16 counter);

    UINT16 getScannerType() const { return m_fields3.ScannerType; }
    bool hasValidScannerType() const { return m_fields3.ScannerType != 0 && m_fields3.ScannerType != 0xFFFF; }

    Fields3& fields3() { return m_fields3; }
    const Fields3& fields3() const { return m_fields3; }

    void importXMLVoltageControl2(ticpp::Element* element, const std::string& path);
    void exportXMLVoltageControl2(ticpp::Element* element) const;

protected:
    bool hasLayout(UINT16 version) const override { return version >= 1 && version <= 4; }
    void readBody(BodyReader& in, GetStatusReply& reply) override;

private:
    Fields3 m_fields3;
};

} // namespace vard::research::zel

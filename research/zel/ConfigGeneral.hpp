// The general configuration block (type 0x0010) of the multi-layer scanner:
// identity (MAC address, date of production, serial number) and the
// compensation tables (system offset, edge gradient, APD voltage control),
// with the XML section "General" ("SO", "EG", "VC").
//
// The tables are sorted and bounded: a point that finds no place in a full
// table is not stored, and counts read from the scanner or a backup are
// used only up to the table size.
#pragma once

#include "research/runtime/Types.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <array>
#include <string>

namespace vard::research::zel {

class ZelUnitConverter;

class ConfigGeneral : public ConfigBase
{
public:
    static constexpr UINT16 kType = 0x0010;
    static constexpr unsigned NumLayers = 4;
    static constexpr unsigned MaxEGEntries = 10;
    static constexpr unsigned MaxVCEntries = 10;
    // The largest length the unsigned length fields hold, metres (65534 cm;
    // 0xFFFF means unset).
    static constexpr float kMaxTableLength = 655.34f;
    // The system offset takes negative lengths down to this as the field's
    // signed reading (the owner's conversion of negative lengths); below it,
    // and above the largest field, a length ends the import with the owner's
    // range error.
    static constexpr float kMinSignedLength = -327.68f;
    // The edge gradient takes negative lengths down to this as the field's
    // signed reading, the form in which earlier exports wrote 491.52 m and
    // more (-163.84 m for 491.52 m, -0.02 m for 655.34 m), so that their
    // backups restore; a length below it is not stored.
    static constexpr float kMinEdgeGradientLength = -163.84f;

    using LayerTable = std::array<std::array<UINT16, MaxEGEntries>, NumLayers>;
    using VCTemperatures = std::array<UINT16, MaxVCEntries>;
    using VCVoltages = std::array<INT16, MaxVCEntries>;

    // The body, 118 words, in wire order.
    struct Fields
    {
        UINT16 IsInvalid;
        INT16 CodeWheelOffset;
        INT16 AltScanOffset;
        UINT16 MetricFactor;
        std::array<UINT16, 6> MACAddress;
        UINT16 SystemOffsetRefDist;
        std::array<UINT16, NumLayers> SystemOffsetTable;
        UINT16 m_EGNumEntries;
        LayerTable EdgeGradientEpw;
        LayerTable EdgeGradientDistLo;
        UINT16 VCNumEntries;
        VCTemperatures VoltageControlTemperature;
        VCVoltages VoltageControlVoltage;
        UINT16 DateOfProduction;
    };
    static_assert(sizeof(Fields) == 236, "the general block's body is 118 words");

    explicit ConfigGeneral(UmboZEL* owner);
    ~ConfigGeneral() override;

    UINT16 getNewestVersion() const override { return 0; }
    void setVersion(UINT16 version) override;
    void importXML(ticpp::Element* element) override;
    void exportXML(ticpp::Element* element) const override;

    virtual bool hasSerialNumber() const;
    // The old style: production week, "-", the last three MAC bytes.
    virtual std::string getSerialNumber() const;
    virtual bool getSerialNumber(std::array<UINT8, 5>& bytes) const;
    virtual ConfigGeneral& setDefaultValues();

    Fields& fields() { return m_fields; }
    const Fields& fields() const { return m_fields; }

    bool hasCodeWheelOffset() const { return isSet(static_cast<UINT16>(m_fields.CodeWheelOffset)); }
    bool hasAltScanOffset() const { return isSet(static_cast<UINT16>(m_fields.AltScanOffset)); }
    bool hasMetricFactor() const { return isSet(m_fields.MetricFactor); }
    bool hasMACAddress() const { return isSet(m_fields.MACAddress[0]); }
    bool hasDateOfProduction() const { return m_fields.DateOfProduction != 0xFFFF && m_fields.DateOfProduction != 0; }
    bool hasNewStyleSerialNumber() const { return (m_fields.IsInvalid & 0x0001) == 0; }

    static float getDefaultMetricFactor() { return 0.01f; }
    float getMetricFactor() const;
    void setMetricFactor(float metres);

    // Six hexadecimal bytes separated by "-" or ":"; false leaves the address.
    bool setMACAddress(const std::string& text);
    std::string getMACAddress() const;

    // Lengths of the unsigned fields (see toTableValue); false, with an
    // Error trace, for a length they cannot hold, which leaves the field.
    bool setSystemOffsetRefDist(float metres);
    // Layer 0 to 3; a larger one throws std::out_of_range.
    bool setSystemOffsetTable(unsigned layer, float metres);
    // Inserts one point in front of the stored points of equal or larger
    // width (the widest of a full layer drops out). False, with a trace, for
    // a length the fields cannot hold (distHi may be NaN: none) or a point
    // wider than all ten of a full layer; nothing is stored then. A layer
    // above 3 throws std::out_of_range.
    bool setEdgeGradientTable(unsigned layer, float epw, float distLo, float distHi);
    // The number of stored points of the fullest layer, at most 10.
    UINT16 countEdgeGradientEntries() const;

    // The high-distance column, or null (first generation).
    LayerTable* getEGDistHi() { return m_EGDistHiPtr; }

    // One voltage-control point into a table: false (with a Warning) when
    // the temperature's sensor value lies above all ten entries of a full table.
    static bool insertVoltageControl(UINT16& count, VCTemperatures& temperatures, VCVoltages& voltages,
                                     float celsius, float volts);

    // The sections, each given its element (and its path for messages).
    void importXMLBasicSetup(ticpp::Element* general, const std::string& path);
    void importXMLSystemOffsetComp(ticpp::Element* so, const std::string& path);
    void importXMLEdgeGradientComp(ticpp::Element* eg, const std::string& path);
    void importXMLVoltageControl(ticpp::Element* vc, const std::string& path);
    void exportXMLBasicSetup(ticpp::Element* general) const;
    void exportXMLSystemOffsetComp(ticpp::Element* so) const;
    void exportXMLEdgeGradientComp(ticpp::Element* eg) const;
    void exportXMLVoltageControl(ticpp::Element* vc) const;

protected:
    // The voltage-control import and export on either table.
    static void importXMLVoltageTable(ticpp::Element* vc, const std::string& path, UINT16& count,
                                      VCTemperatures& temperatures, VCVoltages& voltages);
    static void exportXMLVoltageTable(ticpp::Element* vc, UINT16 count, const VCTemperatures& temperatures,
                                      const VCVoltages& voltages);
    // An unsigned length field in metres: 0 to 655.34 m.
    float tableLength(UINT16 value) const;
    // The field value of a length of 0 to 655.34 m; false for any other.
    bool toTableValue(float metres, UINT16& value) const;
    // A length read from the XML form as the unsigned length it stands for:
    // negative ones down to `lowest` as the field's signed reading, other
    // lengths as they are.
    static float importedLength(float metres, float lowest);
    // A system-offset text as the length of its field: false for a text
    // that does not read or a length no field holds; a length outside the
    // owner's range (see kMinSignedLength) throws the owner's range error.
    bool systemOffsetValue(const std::string& text, float& metres) const;

    LayerTable* m_EGDistHiPtr = nullptr;

private:
    Fields m_fields;
};

} // namespace vard::research::zel

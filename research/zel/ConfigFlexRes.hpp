// The resolution-sector block (type 0x0020, up to 8 sectors with a start
// angle and a step, XML "FlexRes") and the APD-offset block (type 0x0030, one
// voltage offset per sector, XML "APDOffsets"). The sector block is linked to
// the offset block: a sector in XML may carry its offset, and sorting the
// sectors moves the offsets along.
#pragma once

#include "research/runtime/Types.hpp"
#include "research/zel/UmboZELConfig.hpp"

#include <array>
#include <string>

namespace vard::research::zel {

inline constexpr unsigned MaxFlexResSectors = 8;

class ConfigAPDOffsets : public ConfigBase
{
public:
    static constexpr UINT16 kType = 0x0030;

    explicit ConfigAPDOffsets(UmboZEL* owner);
    ~ConfigAPDOffsets() override;

    UINT16 getNewestVersion() const override { return 0; }
    void setVersion(UINT16 version) override;
    // Neither clears nor defaults the block: offsets 0 and 1 of "APDOffsets".
    void importXML(ticpp::Element* parent) override;
    void exportXML(ticpp::Element* parent) const override;
    virtual ConfigAPDOffsets& setDefaultValues() { return *this; }

    // Sector 0 to 7; another throws std::out_of_range.
    float get(unsigned sector) const;
    void set(unsigned sector, float volts);
    void clear(unsigned sector);
    bool isSet(unsigned sector) const;
    void copy(unsigned toSector, unsigned fromSector);
    using ConfigBase::clear;
    using ConfigBase::isSet;

    std::array<INT16, MaxFlexResSectors>& offsets() { return m_offsets; }
    const std::array<INT16, MaxFlexResSectors>& offsets() const { return m_offsets; }

private:
    std::array<INT16, MaxFlexResSectors> m_offsets;
};

class ConfigFlexRes : public ConfigBase
{
public:
    static constexpr UINT16 kType = 0x0020;

    using SectorTable = std::array<INT16, MaxFlexResSectors>;
    // The scanner's fixed sector tables, in ticks of 1/32 degree (11520 per
    // rotation): constant resolution at 12.5 and 25 Hz, constant at 50 Hz,
    // focused at 12.5 Hz.
    static constexpr SectorTable startAngleCAFreq1250_2500{2240, 1600, 960, 320, -320, -960, -1600, -2240};
    static constexpr SectorTable resolutionCAFreq1250_2500{8, 8, 8, 8, 8, 8, 8, 8};
    static constexpr SectorTable startAngleCAFreq5000{2240, 1600, 960, 320, -320, -960, -1600, -2240};
    static constexpr SectorTable resolutionCAFreq5000{16, 16, 16, 16, 16, 16, 16, 16};
    static constexpr SectorTable startAngleFAFreq1250{2240, 1600, 960, 320, -320, -960, -1600, -2240};
    static constexpr SectorTable resolutionFAFreq1250{16, 16, 8, 4, 8, 16, 16, 16};

    struct Fields
    {
        UINT16 m_numSectors;
        std::array<INT16, MaxFlexResSectors> StartAngle;
        std::array<INT16, MaxFlexResSectors> Resolution;
    };
    static_assert(sizeof(Fields) == 34, "the resolution-sector body is 17 words");

    explicit ConfigFlexRes(UmboZEL* owner);
    ~ConfigFlexRes() override;

    UINT16 getNewestVersion() const override { return 2; }
    void setVersion(UINT16 version) override;
    // Both need the link to the APD-offset block (std::logic_error without).
    void importXML(ticpp::Element* parent) override;
    void exportXML(ticpp::Element* parent) const override;
    virtual ConfigFlexRes& setDefaultValues();

    void setConfigAPDOffsets(ConfigAPDOffsets* offsets) { m_configAPDOffsets = offsets; }
    ConfigAPDOffsets* getConfigAPDOffsets() const { return m_configAPDOffsets; }

    // The sector count as a bound of the tables: 0 when not set, at most 8
    // (a larger stored count gives 8 and a Warning).
    unsigned getNumSectors() const;

    Fields& fields() { return m_fields; }
    const Fields& fields() const { return m_fields; }

private:
    Fields m_fields;
    ConfigAPDOffsets* m_configAPDOffsets = nullptr;
};

} // namespace vard::research::zel

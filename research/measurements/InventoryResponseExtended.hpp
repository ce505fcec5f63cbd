// One tag's extended answer to an RFID inventory: EPC, two signal strengths,
// antenna, increment, carrier frequency, phase and time.
//
// Body, big-endian: flag byte, UINT8 EPC length and the EPC, two INT32 RSSIs,
// INT16 antenna id, INT32 increment, INT64 frequency, INT16 phase, NTP time,
// and, in the newer form 0x3221, one trailing byte carried unchanged. Bodies
// of 0x3221 and later carry the byte; 0x3220 bodies do not. The workbench
// writes the 0x3220 form and the converter (RANGORAM_CONVERTER_BUILD), whose
// identifier table is the later revision, writes the 0x3221 form.
#pragma once

#include "research/messages/DataTypeVariant.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <string>
#include <vector>

namespace vard::research {

class InventoryResponseExtended : public SerializableMembuf
{
public:
    static constexpr UINT16 kFirstTypeWithTrailingByte = 0x3221;
    static constexpr bool kWritesTrailingByte = DataTypeInventoryResponseExtended >= kFirstTypeWithTrailingByte;
    static constexpr std::size_t kNumRSSIs = 2;

    InventoryResponseExtended();
    InventoryResponseExtended(const InventoryResponseExtended&) = default;
    InventoryResponseExtended& operator=(const InventoryResponseExtended&) = default;
    ~InventoryResponseExtended() override = default;

    UINT32 getSerializedSize() const override;
    DataType getDataType() const override { return DataTypeInventoryResponseExtended; }

    bool getFlag() const { return m_flag; }
    void setFlag(bool flag) { m_flag = flag; }
    const std::string& getEPC() const { return m_epc; }
    // Fewer than 256 characters.
    void setEPC(const std::string& ep);
    const std::vector<INT32>& getRSSIs() const { return m_rssis; }
    // At most two values; a missing second value is 0.
    void setRSSIs(const std::vector<INT32>& v);
    INT16 getAntennaId() const { return m_antennaId; }
    void setAntennaId(INT16 id) { m_antennaId = id; }
    INT32 getIncrement() const { return m_increment; }
    void setIncrement(INT32 increment) { m_increment = increment; }
    INT64 getFrequency() const { return m_frequency; }
    void setFrequency(INT64 frequency) { m_frequency = frequency; }
    INT16 getPhase() const { return m_phase; }
    void setPhase(INT16 phase) { m_phase = phase; }
    const ptime& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const ptime& t) { m_timestamp = t; }
    UINT8 getTrailingByte() const { return m_trailingByte; }
    void setTrailingByte(UINT8 value) { m_trailingByte = value; }

    // All fields but the trailing byte.
    bool operator==(const InventoryResponseExtended& other) const;
    bool operator!=(const InventoryResponseExtended& other) const { return !(*this == other); }

protected:
    // The body must be exactly as long as its fields say; a body without the
    // trailing byte leaves the held byte as it was.
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    bool m_flag;
    std::string m_epc;
    std::vector<INT32> m_rssis;
    INT16 m_antennaId;
    INT32 m_increment;
    INT64 m_frequency;
    INT16 m_phase;
    ptime m_timestamp;
    UINT8 m_trailingByte;
};

} // namespace vard::research

// One tag seen in an RFID inventory round: its EPC, two texts the reader
// reports with it, four signal strengths and the mask of the antennas that
// saw it. A plain value; it travels only inside a RapidgoInventory.
//
// Body, big-endian: UINT8 EPC length and the EPC bytes, UINT8 length and the
// bytes of each text, four INT16 RSSIs, INT8 antenna mask.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <string>
#include <vector>

namespace vard::research {

class TagStruct
{
public:
    static constexpr std::size_t kNumRSSIs = 4;
    // EPC and texts carry a one-byte length.
    static constexpr std::size_t kMaxFieldLength = 255;

    TagStruct();

    const std::vector<UINT8>& getEPC() const { return m_epc; }
    void setEPC(const std::vector<UINT8>& epc) { m_epc = epc; }
    const std::vector<INT16>& getRSSIs() const { return m_rssis; }
    // The body always holds four values: missing ones become 0, extra ones
    // are dropped.
    void setRSSIs(const std::vector<INT16>& rssis);
    INT8 getAntennaMask() const { return m_antennaMask; }
    void setAntennaMask(INT8 mask) { m_antennaMask = mask; }

    // Reads the tag from the header's body size of bytes, which must be
    // exactly the tag's size; anything else throws exception::FormatException
    // (or TruncatedDataException) without reading beyond those bytes.
    void read(BodyReader& in, const UmboDataHeader& header);
    void read(const UINT8*& buffer, const UmboDataHeader& header);
    // Fields longer than 255 bytes are written as their first 255 bytes, in
    // agreement with getSerializedSize().
    void write(UINT8*& buffer) const;
    UINT32 getSerializedSize() const;

    bool operator==(const TagStruct& other) const;
    bool operator!=(const TagStruct& other) const { return !(*this == other); }

    // Carried unchanged from read to write.
    std::string m_text1;
    std::string m_text2;

private:
    std::vector<UINT8> m_epc;
    std::vector<INT16> m_rssis;
    INT8 m_antennaMask;
};

} // namespace vard::research

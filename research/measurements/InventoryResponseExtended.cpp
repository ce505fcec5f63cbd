/*
 * Holds one RFID tag answer and converts it to and from a body whose length depends on the EPC and
 * on an optional trailing byte. On reading, the data type in the header decides whether that byte
 * is expected; on writing, the compile-time constant kWritesTrailingByte does. The setters keep
 * the EPC and the signal strengths within what writeBody can express.
 */
#include "research/measurements/InventoryResponseExtended.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/NTPTime.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vard::research {

namespace {
// The largest length that the one-byte EPC length field can state.
constexpr std::size_t kMaxEPCLength = 255;
}

InventoryResponseExtended::InventoryResponseExtended()
    : m_flag(true), m_rssis(kNumRSSIs, 0), m_antennaId(0), m_increment(0), m_frequency(0), m_phase(0),
      m_trailingByte(0)
{
}

// With asserts compiled out, a longer EPC is cut to its first 255 bytes.
void InventoryResponseExtended::setEPC(const std::string& ep)
{
    assert(ep.size() < 256);
    m_epc = ep.substr(0, kMaxEPCLength);
}

// The held vector ends up with exactly two entries: {-40} becomes {-40, 0}, and with asserts
// compiled out a third value is dropped.
void InventoryResponseExtended::setRSSIs(const std::vector<INT32>& v)
{
    assert(v.size() < 3);
    m_rssis.assign(kNumRSSIs, 0);
    std::copy_n(v.begin(), std::min(v.size(), kNumRSSIs), m_rssis.begin());
}

UINT32 InventoryResponseExtended::getSerializedSize() const
{
    // The 34 is flag 1, EPC length 1, RSSIs 8, antenna 2, increment 4, frequency 8, phase 2 and
    // time 8.
    return static_cast<UINT32>(m_epc.size() + 34 + (kWritesTrailingByte ? 1 : 0));
}

bool InventoryResponseExtended::operator==(const InventoryResponseExtended& other) const
{
    return m_flag == other.m_flag && m_epc == other.m_epc && m_rssis == other.m_rssis &&
           m_antennaId == other.m_antennaId && m_increment == other.m_increment &&
           m_frequency == other.m_frequency && m_phase == other.m_phase && m_timestamp == other.m_timestamp;
}

void InventoryResponseExtended::readBody(BodyReader& in, const UmboDataHeader& header)
{
    const bool hasTrailingByte = header.getDataType() >= kFirstTypeWithTrailingByte;
    const bool flag = in.read<UINT8>() != 0;
    std::string epc = in.readString8();
    const std::size_t expected = epc.size() + 34 + (hasTrailingByte ? 1 : 0);
    // The whole body is compared, including the bytes already read. A 12-byte EPC needs 46 bytes,
    // or 47 with the trailing byte. Flag and EPC wait in locals until this check passes, so a
    // refused body leaves the object unchanged.
    if (in.size() != expected) {
        throw exception::FormatException("RFID inventory response with an EPC of " + std::to_string(epc.size()) +
                                         " bytes needs a body of " + std::to_string(expected) + " bytes, not " +
                                         std::to_string(in.size()));
    }
    m_flag = flag;
    m_epc = std::move(epc);
    m_rssis.resize(kNumRSSIs);
    for (INT32& rssi : m_rssis) {
        rssi = in.read<INT32>();
    }
    m_antennaId = in.read<INT16>();
    m_increment = in.read<INT32>();
    m_frequency = in.read<INT64>();
    m_phase = in.read<INT16>();
    m_timestamp = NTPTime::readNTP64(in);
    if (hasTrailingByte) {
        m_trailingByte = in.read<UINT8>();
    }
}

void InventoryResponseExtended::writeBody(UINT8*& p) const
{
    memwrite<UINT8>(p, m_flag ? 1 : 0);
    memwriteString8(p, m_epc);
    for (std::size_t i = 0; i < kNumRSSIs; ++i) {
        memwrite<INT32>(p, i < m_rssis.size() ? m_rssis[i] : 0);
    }
    memwrite<INT16>(p, m_antennaId);
    memwrite<INT32>(p, m_increment);
    memwrite<INT64>(p, m_frequency);
    memwrite<INT16>(p, m_phase);
    NTPTime::writeNTP64(p, m_timestamp);
    if (kWritesTrailingByte) {
        memwrite<UINT8>(p, m_trailingByte);
    }
}

} // namespace vard::research

/*
 * Converts a tag to and from its body: three length-prefixed fields, four RSSIs and the antenna
 * mask. write and getSerializedSize cut fields through the same limit, so the computed size
 * matches the bytes written, and read checks the header's size against it.
 */
#include "research/measurements/TagStruct.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"

#include <algorithm>
#include <cstring>

namespace vard::research {

namespace {

std::size_t limited(std::size_t n)
{
    return std::min(n, TagStruct::kMaxFieldLength);
}

void writeBytes8(UINT8*& p, const UINT8* bytes, std::size_t n)
{
    n = limited(n);
    memwrite<UINT8>(p, static_cast<UINT8>(n));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (n > 0) {
        std::memcpy(p, bytes, n);
        p += n;
    }
}

} // namespace

TagStruct::TagStruct() : m_rssis(kNumRSSIs, 0), m_antennaMask(0) {}

void TagStruct::setRSSIs(const std::vector<INT16>& rssis)
{
    // Zeros go in first, so {5, 6} becomes {5, 6, 0, 0}.
    m_rssis.assign(kNumRSSIs, 0);
    std::copy_n(rssis.begin(), std::min(rssis.size(), kNumRSSIs), m_rssis.begin());
}

void TagStruct::read(BodyReader& in, const UmboDataHeader& header)
{
    const UINT32 size = header.getSizeOfThisMsg();
    BodyReader body = in.sub(size);
    const UINT8 epcLength = body.read<UINT8>();
    const UINT8* epc = body.take(epcLength);
    m_epc.assign(epc, epc + epcLength);
    m_text1 = body.readString8();
    m_text2 = body.readString8();
    m_rssis.resize(kNumRSSIs);
    for (INT16& rssi : m_rssis) {
        rssi = body.read<INT16>();
    }
    m_antennaMask = body.read<INT8>();
    // Fields are stored as they are read, so a throw here or earlier can leave the tag partly
    // changed.
    if (!body.atEnd() || size != getSerializedSize()) {
        throw exception::FormatException("RFID tag of " + std::to_string(size) + " bytes holds only " +
                                         std::to_string(body.consumed()) + " bytes of tag data");
    }
}

void TagStruct::read(const UINT8*& buffer, const UmboDataHeader& header)
{
    BodyReader in(buffer, header.getSizeOfThisMsg());
    read(in, header);
    buffer = in.position();
}

void TagStruct::write(UINT8*& buffer) const
{
    writeBytes8(buffer, m_epc.data(), m_epc.size());
    writeBytes8(buffer, reinterpret_cast<const UINT8*>(m_text1.data()), m_text1.size());
    writeBytes8(buffer, reinterpret_cast<const UINT8*>(m_text2.data()), m_text2.size());
    for (std::size_t i = 0; i < kNumRSSIs; ++i) {
        memwrite<INT16>(buffer, i < m_rssis.size() ? m_rssis[i] : INT16(0));
    }
    memwrite<INT8>(buffer, m_antennaMask);
}

UINT32 TagStruct::getSerializedSize() const
{
    // The 12 is three length bytes, four RSSIs of two bytes and the one-byte mask; a 300-byte EPC
    // with empty texts gives 255 + 12 = 267.
    return static_cast<UINT32>(limited(m_epc.size()) + limited(m_text1.size()) + limited(m_text2.size()) + 12);
}

bool TagStruct::operator==(const TagStruct& other) const
{
    return m_epc == other.m_epc && m_text1 == other.m_text1 && m_text2 == other.m_text2 &&
           m_rssis == other.m_rssis && m_antennaMask == other.m_antennaMask;
}

} // namespace vard::research

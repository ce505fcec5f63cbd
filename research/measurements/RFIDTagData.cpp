/*
 * Stores and serializes the two blocks of an RFID tag. Size and writer clamp each block to what
 * its length field can hold in the same way, so the announced size matches the bytes written; two
 * empty blocks still take 3 bytes for the lengths.
 */
#include "research/measurements/RFIDTagData.hpp"

#include "research/runtime/ByteOrder.hpp"

#include <algorithm>
#include <cstring>

namespace vard::research {

RFIDTagData::RFIDTagData(const std::vector<UINT8>& smallBlock, const std::vector<UINT8>& largeBlock)
    : m_smallBlock(smallBlock), m_largeBlock(largeBlock)
{
}

UINT32 RFIDTagData::getSerializedSize() const
{
    return static_cast<UINT32>(std::min(m_smallBlock.size(), kMaxSmallBlock) +
                               std::min(m_largeBlock.size(), kMaxLargeBlock) + 3);
}

void RFIDTagData::readBody(BodyReader& in, const UmboDataHeader&)
{
    // Both lengths are checked against the body before anything is copied.
    const UINT8 smallLength = in.read<UINT8>();
    const UINT8* small = in.take(smallLength);
    const UINT16 largeLength = in.read<UINT16>();
    const UINT8* large = in.take(largeLength);
    // Assigned last, so a body that fails either length check leaves both old blocks in place.
    m_smallBlock.assign(small, small + smallLength);
    m_largeBlock.assign(large, large + largeLength);
}

void RFIDTagData::writeBody(UINT8*& p) const
{
    const std::size_t smallLength = std::min(m_smallBlock.size(), kMaxSmallBlock);
    const std::size_t largeLength = std::min(m_largeBlock.size(), kMaxLargeBlock);
    memwrite<UINT8>(p, static_cast<UINT8>(smallLength));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (smallLength > 0) {
        std::memcpy(p, m_smallBlock.data(), smallLength);
        p += smallLength;
    }
    memwrite<UINT16>(p, static_cast<UINT16>(largeLength));
    if (largeLength > 0) {
        std::memcpy(p, m_largeBlock.data(), largeLength);
        p += largeLength;
    }
}

} // namespace vard::research

/*
 * Adds the round's time and an optional trailing byte to the tag list's body. Reading decides on
 * the byte by the header's type, while size and writing follow the build's own identifier.
 */
#include "research/measurements/RapidgoInventory.hpp"

#include "research/runtime/NTPTime.hpp"

namespace vard::research {

UINT32 RapidgoInventory::getSerializedSize() const
{
    return TagList::getSerializedSize() + 8 + (kWritesTrailingByte ? 1 : 0);
}

bool RapidgoInventory::operator==(const RapidgoInventory& other) const
{
    // Viewed as plain vectors, the tags are compared alone; the trailing byte takes no part.
    const std::vector<TagStruct>& tags = *this;
    const std::vector<TagStruct>& otherTags = other;
    return tags == otherTags && getTimestamp() == other.getTimestamp();
}

void RapidgoInventory::readBody(BodyReader& in, const UmboDataHeader& header)
{
    TagList::readBody(in, header);
    setTimestamp(NTPTime::readNTP64(in));
    if (header.getDataType() >= kFirstTypeWithTrailingByte) {
        m_trailingByte = in.read<UINT8>();
    }
}

void RapidgoInventory::writeBody(UINT8*& p) const
{
    TagList::writeBody(p);
    NTPTime::writeNTP64(p, getTimestamp());
    if (kWritesTrailingByte) {
        memwrite<UINT8>(p, m_trailingByte);
    }
}

} // namespace vard::research

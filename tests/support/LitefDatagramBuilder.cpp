/*
 * Builds big-endian test datagrams in one zero-filled byte vector, the head first and the body
 * behind it. The named constructors choose the message identifier and body size and fill in their
 * arguments, after which a test can chain setters for more fields. Setters write at once, so a
 * later write to the same offset replaces the earlier one, status words included.
 */
#include "support/LitefDatagramBuilder.hpp"

#include <cstring>

namespace testsupport {

namespace {
constexpr std::size_t kLitefHead = 12;

// Most significant byte first: 0x71E in 4 bytes becomes 00 00 07 1E. at() throws when a field does
// not fit into the current size.
void putBigEndian(std::vector<std::uint8_t>& out, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        out.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}
} // namespace

LitefDatagramBuilder::LitefDatagramBuilder(std::uint8_t messageId, std::uint32_t counter, std::size_t bodySize)
    : m_bytes(kLitefHead + bodySize, 0)
{
    m_bytes[1] = messageId;
    putBigEndian(m_bytes, 8, counter, 4);
}

LitefDatagramBuilder LitefDatagramBuilder::rawImu(std::uint32_t counter)
{
    return LitefDatagramBuilder(0x10, counter, 44);
}

LitefDatagramBuilder LitefDatagramBuilder::gnssInput(std::uint32_t counter, double fixTime, double timeOfDay)
{
    LitefDatagramBuilder b(0x3A, counter, 160);
    b.u32(0, 0x14).f64(20, fixTime).f64(28, timeOfDay);
    return b;
}

LitefDatagramBuilder LitefDatagramBuilder::g1Navigation(std::uint32_t counter, double navigationTime)
{
    LitefDatagramBuilder b(0x31, counter, 100);
    b.u32(0, 0x71E).f64(12, navigationTime);
    return b;
}

LitefDatagramBuilder LitefDatagramBuilder::lcr100Navigation(std::uint32_t counter, double utcSeconds,
                                                            std::uint32_t microseconds)
{
    LitefDatagramBuilder b(0x40, counter, 280);
    b.f64(4, utcSeconds).u32(12, microseconds);
    return b;
}

LitefDatagramBuilder& LitefDatagramBuilder::u8(std::size_t offset, std::uint8_t value)
{
    m_bytes.at(kLitefHead + offset) = value;
    return *this;
}

LitefDatagramBuilder& LitefDatagramBuilder::u16(std::size_t offset, std::uint16_t value)
{
    putBigEndian(m_bytes, kLitefHead + offset, value, 2);
    return *this;
}

LitefDatagramBuilder& LitefDatagramBuilder::u32(std::size_t offset, std::uint32_t value)
{
    putBigEndian(m_bytes, kLitefHead + offset, value, 4);
    return *this;
}

LitefDatagramBuilder& LitefDatagramBuilder::f64(std::size_t offset, double value)
{
    // Copies the bit pattern, where a cast would convert the number: 1.0 is sent as 3F F0 and six
    // zero bytes.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    putBigEndian(m_bytes, kLitefHead + offset, bits, 8);
    return *this;
}

LitefDatagramBuilder& LitefDatagramBuilder::resize(std::size_t size)
{
    // The size includes the head, so 12 leaves no body at all.
    m_bytes.resize(size, 0);
    return *this;
}

} // namespace testsupport

/*
 * Keeps one 72-byte packet and lets chained setters overwrite fields at fixed offsets, so when two
 * calls touch the same bytes the later one wins. Bytes that no call writes keep the constructor's
 * values, mostly zero. The three special channel setters first go through channel(), which clears
 * the status bytes, and then fill in their own.
 */
#include "support/NcomPacketBuilder.hpp"

#include <cstring>

namespace testsupport {

namespace {
// T, deduced from the setter's parameter type, fixes how many bytes are overwritten; offset +
// sizeof(T) must stay within the packet, as nothing checks it here.
template <class T>
void putLittleEndian(std::vector<std::uint8_t>& out, std::size_t offset, T value)
{
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T)); // the test machines are little-endian
    std::memcpy(out.data() + offset, raw, sizeof(T));
}
} // namespace

NcomPacketBuilder::NcomPacketBuilder() : m_packet(72, 0)
{
    m_packet[0] = 0xE7;
    m_packet[21] = 4;
    m_packet[62] = 0xFF; // a status channel the receiver ignores
}

NcomPacketBuilder& NcomPacketBuilder::sync(std::uint8_t value)
{
    m_packet[0] = value;
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::milliseconds(std::uint16_t value)
{
    putLittleEndian(m_packet, 1, value);
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::navigationStatus(std::uint8_t value)
{
    m_packet[21] = value;
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::latitude(double radians)
{
    putLittleEndian(m_packet, 23, radians);
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::longitude(double radians)
{
    putLittleEndian(m_packet, 31, radians);
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::altitude(float metres)
{
    putLittleEndian(m_packet, 39, metres);
    return *this;
}

void NcomPacketBuilder::put24(std::size_t offset, std::int32_t counts)
{
    // Going unsigned keeps the two's-complement bits and the top byte is dropped: 1000000
    // (0x0F4240) is stored as 40 42 0F, -1 as FF FF FF.
    const auto u = static_cast<std::uint32_t>(counts);
    m_packet[offset] = static_cast<std::uint8_t>(u);
    m_packet[offset + 1] = static_cast<std::uint8_t>(u >> 8);
    m_packet[offset + 2] = static_cast<std::uint8_t>(u >> 16);
}

NcomPacketBuilder& NcomPacketBuilder::heading(std::int32_t counts)
{
    put24(52, counts);
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::pitch(std::int32_t counts)
{
    put24(55, counts);
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::roll(std::int32_t counts)
{
    put24(58, counts);
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::bytes(std::size_t offset, std::initializer_list<std::uint8_t> values)
{
    for (const std::uint8_t v : values) {
        // at() throws std::out_of_range past byte 71; values before that are already written.
        m_packet.at(offset++) = v;
    }
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::channel(std::uint8_t number, std::initializer_list<std::uint8_t> status)
{
    m_packet[62] = number;
    // Clears bytes 63 to 70 so nothing from an earlier channel remains.
    std::memset(m_packet.data() + 63, 0, 8);
    return bytes(63, status);
}

NcomPacketBuilder& NcomPacketBuilder::minutesChannel(std::int32_t minutes)
{
    channel(0);
    putLittleEndian(m_packet, 63, minutes);
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::utcOffsetChannel(std::uint8_t byte70)
{
    // Must come first, since it zeroes byte 70 too.
    channel(16);
    m_packet[70] = byte70;
    return *this;
}

NcomPacketBuilder& NcomPacketBuilder::accuracyChannel(std::uint8_t number, std::int16_t a, std::int16_t b,
                                                      std::int16_t c, std::uint8_t age)
{
    channel(number);
    putLittleEndian(m_packet, 63, a);
    putLittleEndian(m_packet, 65, b);
    putLittleEndian(m_packet, 67, c);
    m_packet[69] = age;
    return *this;
}

} // namespace testsupport

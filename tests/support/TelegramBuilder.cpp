/*
 * Collects payload bytes through chained appenders and wraps a copy of them in one of two frames
 * on request. Framing leaves the payload as it is, so one builder can yield several telegrams,
 * sound or damaged, and take more bytes in between.
 */
#include "support/TelegramBuilder.hpp"

#include "support/Hex.hpp"

namespace testsupport {

TelegramBuilder& TelegramBuilder::text(std::string_view text)
{
    m_payload.insert(m_payload.end(), text.begin(), text.end());
    return *this;
}

TelegramBuilder& TelegramBuilder::hex(std::string_view digits)
{
    const Bytes parsed = fromHex(std::string(digits));
    m_payload.insert(m_payload.end(), parsed.begin(), parsed.end());
    return *this;
}

TelegramBuilder& TelegramBuilder::byte(std::uint8_t value)
{
    m_payload.push_back(value);
    return *this;
}

TelegramBuilder& TelegramBuilder::bytes(const Bytes& values)
{
    m_payload.insert(m_payload.end(), values.begin(), values.end());
    return *this;
}

TelegramBuilder& TelegramBuilder::u16(std::uint16_t value)
{
    // High byte first: 0x1234 appends 12 34. u32() relies on this for its two halves.
    return byte(static_cast<std::uint8_t>(value >> 8)).byte(static_cast<std::uint8_t>(value));
}

TelegramBuilder& TelegramBuilder::u32(std::uint32_t value)
{
    return u16(static_cast<std::uint16_t>(value >> 16)).u16(static_cast<std::uint16_t>(value));
}

TelegramBuilder& TelegramBuilder::fill(std::size_t count, std::uint8_t value)
{
    m_payload.insert(m_payload.end(), count, value);
    return *this;
}

Bytes TelegramBuilder::mavoA(std::string_view hubPrefix) const
{
    Bytes out{0x02, 's'};
    out.insert(out.end(), hubPrefix.begin(), hubPrefix.end());
    out.insert(out.end(), m_payload.begin(), m_payload.end());
    out.push_back(0x03);
    return out;
}

Bytes TelegramBuilder::mavoB() const { return mavoB(0); }

Bytes TelegramBuilder::mavoB(std::uint8_t checksumXor, std::optional<std::uint32_t> length) const
{
    // The length counts the 's' and the payload but not the checksum: "RA" gives 3.
    const auto l = length.value_or(static_cast<std::uint32_t>(m_payload.size() + 1));
    Bytes out{0x02, 0x02, 0x02, 0x02, static_cast<std::uint8_t>(l >> 24), static_cast<std::uint8_t>(l >> 16),
              static_cast<std::uint8_t>(l >> 8), static_cast<std::uint8_t>(l), 's'};
    // The checksum starts with the 's' and leaves out the 02 bytes and the length, so a replaced
    // length does not change it. For "RA" it is 73 ^ 52 ^ 41 = 60 (hex), and a checksumXor of 0
    // sends it unchanged.
    std::uint8_t sum = 's';
    for (auto b : m_payload) {
        out.push_back(b);
        sum ^= b;
    }
    out.push_back(static_cast<std::uint8_t>(sum ^ checksumXor));
    return out;
}

Bytes TelegramBuilder::frame(MaVoEncoding encoding, std::string_view hubPrefix) const
{
    // The MaVo-B frame has no place for the hub prefix, so it is dropped there.
    return encoding == MaVoEncoding::A ? mavoA(hubPrefix) : mavoB();
}

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace testsupport

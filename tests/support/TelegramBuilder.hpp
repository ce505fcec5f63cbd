// Golden scanner command telegrams from text and hex, framed in MaVo-A
// (02 's' [hub prefix] payload 03) or MaVo-B (02 02 02 02, u32 L, 's'
// payload, XOR checksum), also deliberately damaged (wrong checksum, a length
// that does not fit the bytes). Built independently of the library's codec,
// so tests compare the codec against bytes written down here.
//
//     TelegramBuilder("RA").blank().text("LCMstate").blank().hex("01").mavoB()
//     TelegramBuilder("RA DeviceIdent 5 KRT21").mavoA("{ 00 01 82}")
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

enum class MaVoEncoding { A, B };

class TelegramBuilder
{
public:
    TelegramBuilder() = default;
    explicit TelegramBuilder(std::string_view text) { this->text(text); }

    TelegramBuilder& text(std::string_view text);
    // Hex digit pairs; blanks between them are ignored ("00 05").
    TelegramBuilder& hex(std::string_view digits);
    TelegramBuilder& byte(std::uint8_t value);
    TelegramBuilder& bytes(const Bytes& values);
    TelegramBuilder& blank() { return byte(0x20); }
    TelegramBuilder& u16(std::uint16_t value);
    TelegramBuilder& u32(std::uint32_t value);
    // `count` copies of `value` (large answers).
    TelegramBuilder& fill(std::size_t count, std::uint8_t value);

    // What follows the 's'.
    const Bytes& payload() const { return m_payload; }

    Bytes mavoA(std::string_view hubPrefix = {}) const;
    Bytes mavoB() const;
    // MaVo-B with damage: the checksum XORed with `checksumXor`, and/or L
    // replaced by `length` (the bytes stay as they are).
    Bytes mavoB(std::uint8_t checksumXor, std::optional<std::uint32_t> length = std::nullopt) const;
    Bytes frame(MaVoEncoding encoding, std::string_view hubPrefix = {}) const;

private:
    Bytes m_payload;
};

// Bytes of a text, unframed (garbage, partial telegrams).
Bytes textBytes(std::string_view text);
// The byte strings one after the other (several telegrams in one write).
Bytes concat(std::initializer_list<Bytes> parts);

} // namespace testsupport

// The text of one MaVo-A command as it is composed for sending: the command
// code and its fields, one blank between fields, numbers written by the
// MaVo-A writers. The text lives in a buffer of fixed capacity; a command
// that does not fit, or a field that holds a framing byte (STX, ETX), spoils
// the text, and the caller refuses to send it (isValid()).
#pragma once

#include "research/runtime/Types.hpp"
#include "research/protocol/mavoa.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vard::research::devices {

class TavirCommandText
{
public:
    explicit TavirCommandText(std::size_t capacity) : m_capacity(capacity) { m_text.reserve(capacity); }

    // A field: a blank in front unless it is the first one.
    TavirCommandText& field(std::string_view text)
    {
        if (!m_text.empty()) {
            append(" ");
        }
        return append(text);
    }
    TavirCommandText& u8(UINT8 value) { return number(value, &mavoa::addUINT8ToBuffer); }
    TavirCommandText& u16(UINT16 value) { return number(value, &mavoa::addUINT16ToBuffer); }
    TavirCommandText& u32(UINT32 value) { return number(value, &mavoa::addUINT32ToBuffer); }
    TavirCommandText& i8(INT8 value) { return number(value, &mavoa::addINT8ToBuffer); }
    // The upper-case hex text of the value's single-precision bit pattern,
    // without leading zeros (0.0 is "0").
    TavirCommandText& realBits(float value) { return u32(std::bit_cast<UINT32>(value)); }
    // Characters without a separator in front (a trailing blank, a prefix).
    TavirCommandText& append(std::string_view text)
    {
        if (text.find_first_of(std::string_view("\x02\x03", 2)) != std::string_view::npos) {
            m_valid = false;
        }
        if (m_text.size() + text.size() > m_capacity) {
            m_valid = false;
            m_overflow = true;
            return *this;
        }
        m_text.append(text);
        return *this;
    }

    // Fits the capacity and holds no framing byte.
    bool isValid() const { return m_valid; }
    bool isTooLong() const { return m_overflow; }
    const std::string& text() const { return m_text; }
    std::size_t size() const { return m_text.size(); }
    // The bytes for sendCommandBuffer (valid while the object lives).
    UINT8* data() { return reinterpret_cast<UINT8*>(m_text.data()); }

private:
    template <class T, class W>
    TavirCommandText& number(T value, W writer)
    {
        std::array<UINT8, 32> digits{};
        const UINT16 n = writer(digits.data(), value);
        return field(std::string_view(reinterpret_cast<const char*>(digits.data()), n));
    }

    std::size_t m_capacity;
    std::string m_text;
    bool m_valid = true;
    bool m_overflow = false;
};

} // namespace vard::research::devices

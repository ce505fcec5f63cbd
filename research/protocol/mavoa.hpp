// MaVo-A, the text encoding of the scanner command telegrams: framing
// (STX 's' payload ETX), field writers into caller buffers, field readers over
// received telegram text, and the frame finder for a received byte stream.
//
// Integers are written as upper-case hexadecimal without leading zeros; a
// token read that starts with '+' is decimal, '-' (signed readers) negative
// decimal, anything else hexadecimal. Decimal numbers are read and written
// the same under every locale.
//
// Readers come in two forms: the consuming form takes the next token off a
// TokenCursor over the telegram text; the token form decodes one token that
// the caller has cut (for example the current element of a boost::tokenizer).
// Malformed fields throw std::out_of_range.
#pragma once

#include "research/protocol/MaVoFrameSearch.hpp"
#include "research/runtime/Types.hpp"

#include <boost/tokenizer.hpp>

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace vard::research::mavoa {

constexpr UINT8 kSTX = 0x02;
constexpr UINT8 kETX = 0x03;

// Digit values of '0'-'9' and 'A'-'F'; 0xFF for every other character (a
// blank included).
inline constexpr std::array<UINT8, 256> kDigitValues = [] {
    std::array<UINT8, 256> values{};
    values.fill(0xFF);
    for (int c = '0'; c <= '9'; ++c) {
        values[static_cast<std::size_t>(c)] = static_cast<UINT8>(c - '0');
    }
    for (int c = 'A'; c <= 'F'; ++c) {
        values[static_cast<std::size_t>(c)] = static_cast<UINT8>(c - 'A' + 10);
    }
    return values;
}();

// --- Writers. Each writes at buf, writes no separator and returns the number
// of characters written; the caller inserts the blanks.

UINT16 addUINT8ToBuffer(UINT8* buf, UINT8 value);
UINT16 addUINT16ToBuffer(UINT8* buf, UINT16 value);
// Upper-case hex, no leading zeros, at least one digit (1 to 8 characters).
UINT16 addUINT32ToBuffer(UINT8* buf, UINT32 value);
// The 32-bit two's-complement pattern in hex: -1 is FFFFFFFF.
UINT16 addINT32ToBuffer(UINT8* buf, INT32 value);
// Sign and decimal magnitude: +0, +127, -5, -128 (2 to 4 characters).
UINT16 addINT8ToBuffer(UINT8* buf, INT8 value);
// The text's characters; a NUL is stored behind them (not counted), so the
// buffer needs room for one byte more than the text.
UINT16 addStringToBuffer(UINT8* buf, const std::string& text);

namespace detail {
// Decimal text in the general format with 17 significant digits (at most 24
// characters, a NUL behind them), with a Warning trace line: no peer has
// confirmed this form.
UINT16 writeToBuffer(UINT8* buf, double value);
} // namespace detail

// STX, 's', the *length payload bytes, ETX; *length becomes payload + 3.
// A payload longer than 65532 bytes throws std::out_of_range.
void addFrameToBuffer(UINT8* frame, const UINT8* payload, UINT16* length);

// '0'-'9', 'A'-'F' for 0 to 15; a larger value throws std::out_of_range.
UINT8 nibbleToAscii(UINT8 value);
// The digit value of '0'-'9' and 'A'-'F'; any other character throws std::out_of_range.
UINT16 getValueOfChar(UINT8 c);
// The digit value of '0'-'9', 'A'-'F', 'a'-'f' and true; else value 0 and false.
bool GetNibble(UINT8 c, UINT8& value);

// --- Token cursor: the received text and a read position. It views the
// text (which must outlive it) and never copies it.
class TokenCursor
{
public:
    TokenCursor() = default;
    explicit TokenCursor(std::string_view text) : m_text(text) {}
    explicit TokenCursor(const char* text) : m_text(text) {}
    // The cursor views its text: a temporary string would be gone before it is read.
    explicit TokenCursor(std::string&&) = delete;

    // The next blank-separated token (blanks in front are skipped); the
    // position moves behind the blank that follows it. When no blank follows,
    // the position stays, so a further call returns the same token again;
    // hasToken() is false from then on. No token left: std::out_of_range.
    std::string_view next();
    // The next `length` characters (blanks included) and the one separator
    // character behind them; more than is left: std::out_of_range.
    std::string_view take(std::size_t length);

    // Whether a token is left that no call has returned yet.
    bool hasToken() const;
    // The number of tokens hasToken() would still see, counted from the position.
    std::size_t countTokens() const;
    // The text not consumed yet.
    std::string_view rest() const { return m_text.substr(m_pos); }
    std::size_t getPosition() const { return m_pos; }

private:
    friend struct TokenCursorAccess; // the integer readers cut and read a token in one pass

    std::string_view m_text;
    std::size_t m_pos = 0;
    bool m_lastTokenTaken = false;
};

// --- Consuming readers: each takes the next token off the cursor.
std::string getNextStringToken(TokenCursor* text);
UINT32 decodeUINT32(TokenCursor* text);
// The value must be below 0x10000, else std::out_of_range.
UINT16 decodeUINT16(TokenCursor* text);
// The value must be below 256, else std::out_of_range.
UINT8 decodeUINT8(TokenCursor* text);
INT32 decodeINT32(TokenCursor* text);
// The value must lie in -32768 to 32767, else std::out_of_range.
INT16 decodeINT16(TokenCursor* text);
// The decoded value, or a quiet NaN; only a missing token throws.
double decodeReal(TokenCursor* text);
// The first `length` characters (and the separator behind them), or the next
// token when `length` is 0.
std::string decodeString(TokenCursor* text, UINT16 length);
// `count` (at most 4) byte tokens, the first the least significant byte.
UINT32 decodeXByte(TokenCursor* text, UINT16 count);

// --- Token readers: decode one token.
UINT32 decodeUINT32(std::string_view token);
UINT16 decodeUINT16(std::string_view token);
UINT8 decodeUINT8(std::string_view token);
INT32 decodeINT32(std::string_view token);
INT16 decodeINT16(std::string_view token);
double decodeReal(std::string_view token);

using token_iterator = boost::tokenizer<boost::char_separator<char>>::const_iterator;
// As the cursor form, stopping early when `it` reaches `end`; `it` is left on
// the last token consumed (where it stood when none was), so the caller
// advances it once before the next field, as after any token reader.
UINT32 decodeXByte(token_iterator& it, const token_iterator& end, UINT16 count);

// --- Received frames.

// The telegram text of a complete frame (STX first, ETX last): behind STX and
// 's', without ETX and without a hub prefix (everything up to and including
// the first '}'). The ETX of the caller's buffer is overwritten with NUL and
// the text ends at the first NUL. Fewer than 3 bytes give an empty text.
std::string convertRxBufferToString(UINT8* frame, UINT16 frameLength);
// The same text as a view into the frame, which is left unchanged.
std::string_view getTelegramText(std::span<const UINT8> frame);

// The first frame in a received byte stream: from an STX to the first ETX
// behind it. A further STX before that ETX shows the first one a false
// start: the frame begins at the last STX in front of the ETX (while no ETX
// has come, at the last STX received). Bytes in front of the frame belong to
// no frame; no STX at all: Drop. A frame of more than maxFrameLength bytes
// (or that many bytes from its STX without an ETX): TooLong.
MaVoFrameSearch findFrame(std::span<const UINT8> bytes,
                          std::size_t maxFrameLength = std::numeric_limits<std::size_t>::max());

} // namespace vard::research::mavoa

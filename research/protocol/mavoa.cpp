/*
 * Converts between values and the blank-separated text fields of MaVo-A, and cuts telegrams out of
 * received bytes. On the way in, findFrame() locates a frame, getTelegramText() or
 * convertRxBufferToString() yields its text without framing and hub prefix, and a TokenCursor
 * hands that text field by field to the decode functions. On the way out, the add functions write
 * bare fields without separators, and addFrameToBuffer() wraps the finished payload. The consuming
 * readers share the cursor's position and last-token flag, so fields must be read in telegram
 * order. Malformed integers throw std::out_of_range, whereas malformed reals give NaN or 0.
 */
#include "research/protocol/mavoa.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <stdlib.h>

namespace vard::research {

const char* getFrameStatusName(MaVoFrameStatus status)
{
    // There is no default case, so a compiler can warn when a new status is not handled here; a
    // value outside the enumeration falls through to "unknown".
    switch (status) {
    case MaVoFrameStatus::Frame: return "frame";
    case MaVoFrameStatus::NeedMore: return "need more";
    case MaVoFrameStatus::Drop: return "drop";
    case MaVoFrameStatus::BadChecksum: return "bad checksum";
    case MaVoFrameStatus::TooLong: return "too long";
    }
    return "unknown";
}

} // namespace vard::research

namespace vard::research::mavoa {

namespace {
constexpr const char* kModuleVersion = "";

// The format errors of this file leave through here as std::out_of_range. Callers pass their own
// __LINE__, because a line taken here would be the same for all of them.
[[noreturn]] void throwFormat(int line, const std::string& text)
{
    exception::traceErrorAndThrow<std::out_of_range>(__FILE__, line, text);
}

[[noreturn]] void throwBadChar(UINT8 c)
{
    throwFormat(__LINE__, std::string("Unknown character where 0..9 or A..F was expected: '") +
                              static_cast<char>(c) + "'");
}

// The table holds 0 to 15 for digits; a larger entry marks a character that is no digit.
inline bool isDigitChar(UINT8 c) { return kDigitValues[c] <= 15; }

// Accepts upper-case hex digits only and throws for anything else, unlike GetNibble(), which also
// takes lower case and reports failure by its result.
inline UINT32 digitOf(UINT8 c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<UINT32>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<UINT32>(c - 'A' + 10);
    }
    throwBadChar(c);
}

// Digits are taken from the last to the first: the bad character reported
// is the last one of the token.
[[noreturn]] void throwLastBadChar(std::string_view digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (!isDigitChar(static_cast<UINT8>(*it))) {
            throwBadChar(static_cast<UINT8>(*it));
        }
    }
    // Callers come here after finding a bad character, so the loop throws first. This line keeps
    // the promise of [[noreturn]] if it ever did not.
    throwBadChar(0);
}

inline void requireToken(std::string_view token)
{
    // The readers look at token.front() next, which is undefined for an empty view.
    if (token.empty()) {
        throwFormat(__LINE__, "Empty token where a MaVo-A number was expected");
    }
}

// The sum of the digits from the last to the first, modulo 2^32.
inline UINT32 sumDigits(std::string_view digits, UINT32 base)
{
    UINT32 sum = 0;
    UINT8 bad = 0;
    for (char c : digits) {
        const UINT8 v = kDigitValues[static_cast<UINT8>(c)];
        // Digit values use the low four bits only, so the OR of all entries exceeds 15 exactly
        // when at least one character was no digit. One test after the loop is enough, and the sum
        // is discarded in that case. "1F" in base 16 runs through 1 to 1 * 16 + 15 = 31.
        bad |= v;
        sum = sum * base + v;
    }
    if (bad > 15) {
        throwLastBadChar(digits);
    }
    return sum;
}

// A C-locale object for the rare overflow case of the decimal reader.
locale_t cLocale()
{
    // Created once, at the first overflow or underflow, and kept until the program ends;
    // initialization of a local static is thread-safe.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// A decimal number in the manner of strtod (without its locale): conversion
// stops at the first character that cannot continue the number; no number gives 0.
double readDecimal(std::string_view text)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars does not accept a leading plus, so it is skipped by hand. A second sign must
    // then end the reading, or "+-5" would come out as -5 where strtod gives 0.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '+' || *first == '-')) {
            return 0.0;
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) {
        return 0.0;
    }
    // std::from_chars leaves the value untouched in this case, so returning it would turn 1e999
    // into 0.
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: strtod's answer (huge value or zero), read
        // with the C locale from a NUL-terminated copy.
        const std::string copy(first, result.ptr);
        return strtod_l(copy.c_str(), nullptr, cLocale());
    }
    return value;
}

// Writes upper-case hex without leading zeros or a terminator and returns the number of
// characters, 1 to 8. The value 0x1A0 becomes "1A0" and returns 3.
UINT16 writeHex(UINT8* buf, UINT32 value)
{
    UINT16 n = 0;
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const UINT8 nibble = static_cast<UINT8>((value >> shift) & 0x0F);
        // Leading zeros are skipped, except at the last position, so that the value 0 is still
        // written as "0".
        if (nibble == 0 && !started && shift != 0) {
            continue;
        }
        started = true;
        buf[n++] = nibbleToAscii(nibble);
    }
    return n;
}

std::string_view stripHubPrefix(std::string_view text)
{
    // Everything up to and including the first '}' is cut off; a later brace stays in the text.
    // Without a brace the text is returned whole.
    const auto brace = text.find('}');
    return brace == std::string_view::npos ? text : text.substr(brace + 1);
}
} // namespace

// --- Writers

UINT16 addUINT8ToBuffer(UINT8* buf, UINT8 value) { return writeHex(buf, value); }
UINT16 addUINT16ToBuffer(UINT8* buf, UINT16 value) { return writeHex(buf, value); }
UINT16 addUINT32ToBuffer(UINT8* buf, UINT32 value) { return writeHex(buf, value); }
// Negative values are written as their 32-bit two's complement: -1 becomes FFFFFFFF, which
// decodeINT32() reads back as -1.
UINT16 addINT32ToBuffer(UINT8* buf, INT32 value) { return writeHex(buf, static_cast<UINT32>(value)); }

// Writes a signed decimal, 2 to 4 characters and no terminator. The sign is written for positive
// values too, since it is what makes the readers choose decimal instead of hex.
UINT16 addINT8ToBuffer(UINT8* buf, INT8 value)
{
    UINT16 n = 0;
    buf[n++] = value < 0 ? '-' : '+';
    // Negating as int keeps -128 in range, whose magnitude 128 does not fit an INT8.
    const int magnitude = value < 0 ? -static_cast<int>(value) : static_cast<int>(value);
    const int hundreds = magnitude / 100;
    const int tens = (magnitude / 10) % 10;
    if (hundreds != 0) {
        buf[n++] = static_cast<UINT8>('0' + hundreds);
    }
    // A zero in the tens place must be written once there are hundreds: 105 becomes "+105", while
    // 7 becomes "+7".
    if (hundreds != 0 || tens != 0) {
        buf[n++] = static_cast<UINT8>('0' + tens);
    }
    buf[n++] = static_cast<UINT8>('0' + magnitude % 10);
    return n;
}

// The buffer needs one byte more than the text for the NUL. That NUL is not counted in the result,
// so the next field written at the returned offset replaces it.
UINT16 addStringToBuffer(UINT8* buf, const std::string& text)
{
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    return static_cast<UINT16>(text.size());
}

namespace detail {
UINT16 writeToBuffer(UINT8* buf, double value)
{
    char text[32];
    // 17 significant digits are enough to recover the same double. The longest result has 24
    // characters, as in -1.2345678901234567e-308, so the array cannot overflow. The target needs
    // one more byte for the NUL.
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 17);
    const auto n = static_cast<std::size_t>(result.ptr - text);
    std::memcpy(buf, text, n);
    buf[n] = 0;
    VARD_TRACE(TLWarning) << "Warning:: Writing of floating-point values has not been cross-checked in MaVo-A format!"
                          << std::endl;
    return static_cast<UINT16>(n);
}
} // namespace detail

// Takes the payload length in *length and replaces it with the frame length, which is 3 more: 5
// bytes become 8. The frame buffer must have that room and must not overlap the payload, because
// the bytes are copied with memcpy.
void addFrameToBuffer(UINT8* frame, const UINT8* payload, UINT16* length)
{
    const std::size_t n = *length;
    // Checked before the first write, so a payload above 65532 bytes throws with buffer and length
    // unchanged.
    if (n + 3 > std::numeric_limits<UINT16>::max()) {
        throwFormat(__LINE__, "MaVo-A payload of " + std::to_string(n) + " bytes does not fit a frame");
    }
    frame[0] = kSTX;
    frame[1] = 's';
    // Skipping the copy allows a null payload of length 0, which memcpy does not permit.
    if (n != 0) {
        std::memcpy(frame + 2, payload, n);
    }
    frame[n + 2] = kETX;
    *length = static_cast<UINT16>(n + 3);
}

UINT8 nibbleToAscii(UINT8 value)
{
    if (value > 15) {
        throwFormat(__LINE__, "Tried to convert value > 0x0f into hex-nibble: " + std::to_string(value));
    }
    return static_cast<UINT8>(value < 10 ? '0' + value : 'A' + value - 10);
}

UINT16 getValueOfChar(UINT8 c) { return static_cast<UINT16>(digitOf(c)); }

// Sets the value to 0 on failure, so the caller must look at the result to tell that from a real
// zero digit.
bool GetNibble(UINT8 c, UINT8& value)
{
    if (c >= '0' && c <= '9') {
        value = static_cast<UINT8>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<UINT8>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        value = static_cast<UINT8>(c - 'a' + 10);
    } else {
        value = 0;
        return false;
    }
    return true;
}

// --- Token cursor

std::string_view TokenCursor::next()
{
    std::size_t start = m_pos;
    while (start < m_text.size() && m_text[start] == ' ') {
        ++start;
    }
    if (start >= m_text.size()) {
        throwFormat(__LINE__, "MaVo-A telegram ends where a further field was expected");
    }
    std::size_t end = start;
    while (end < m_text.size() && m_text[end] != ' ') {
        ++end;
    }
    // When the token reaches the end of the text, the position stays in front of it and the flag
    // alone marks it as taken. This method does not look at the flag, so a further call returns
    // the same token again; a caller that must notice a missing field asks hasToken() first.
    if (end == m_text.size()) {
        m_lastTokenTaken = true;
    } else {
        // Steps over exactly one separator. A following take() starts right there and counts
        // further blanks as part of its string, while next() would skip them.
        m_pos = end + 1;
        m_lastTokenTaken = false;
    }
    return m_text.substr(start, end - start);
}

std::string_view TokenCursor::take(std::size_t length)
{
    // The steps that move the position never carry it past the end of the text, so this
    // subtraction cannot wrap.
    const std::size_t left = m_text.size() - m_pos;
    if (length > left) {
        throwFormat(__LINE__, "MaVo-A string of " + std::to_string(length) + " characters where " +
                                  std::to_string(left) + " are left");
    }
    const std::string_view result = m_text.substr(m_pos, length);
    // The separator behind the string is skipped too, unless the string ends the text: taking 3
    // from "abc de" leaves the cursor at 'd'.
    m_pos += length == left ? length : length + 1;
    m_lastTokenTaken = false;
    return result;
}

bool TokenCursor::hasToken() const
{
    // The position still points at the last token after it was taken, so without the flag it would
    // be found again. Trailing blanks alone do not count as a token.
    if (m_lastTokenTaken) {
        return false;
    }
    for (std::size_t i = m_pos; i < m_text.size(); ++i) {
        if (m_text[i] != ' ') {
            return true;
        }
    }
    return false;
}

std::size_t TokenCursor::countTokens() const
{
    if (m_lastTokenTaken) {
        return 0;
    }
    // Counts the starts of tokens without moving the cursor, so a run of blanks acts as one
    // separator: "1  2 3" gives 3.
    std::size_t count = 0;
    bool inToken = false;
    for (std::size_t i = m_pos; i < m_text.size(); ++i) {
        const bool blank = m_text[i] == ' ';
        if (!blank && !inToken) {
            ++count;
        }
        inToken = !blank;
    }
    return count;
}

// --- Token readers

UINT32 decodeUINT32(std::string_view token)
{
    requireToken(token);
    // The leading sign selects the base: "+10" is 10, "10" is 16. A plus without digits gives 0.
    if (token.front() == '+') {
        return sumDigits(token.substr(1), 10);
    }
    return sumDigits(token, 16);
}

UINT16 decodeUINT16(std::string_view token)
{
    const UINT32 value = decodeUINT32(token);
    if (value > 0xFFFF) {
        throwFormat(__LINE__, "Value out of the range of UINT16: " + std::string(token));
    }
    return static_cast<UINT16>(value);
}

UINT8 decodeUINT8(std::string_view token)
{
    const UINT32 value = decodeUINT32(token);
    if (value > 0xFF) {
        throwFormat(__LINE__, "Value out of the range of UINT8: " + std::string(token));
    }
    return static_cast<UINT8>(value);
}

INT32 decodeINT32(std::string_view token)
{
    requireToken(token);
    if (token.front() == '+') {
        return static_cast<INT32>(sumDigits(token.substr(1), 10));
    }
    if (token.front() == '-') {
        // The negation is done in unsigned arithmetic, where it is defined for all values;
        // "-2147483648" would overflow if its magnitude were negated as an INT32.
        return static_cast<INT32>(0u - sumDigits(token.substr(1), 10));
    }
    // Hex digits are taken as a 32-bit pattern, so FFFFFFFF is -1.
    return static_cast<INT32>(sumDigits(token, 16));
}

INT16 decodeINT16(std::string_view token)
{
    const INT32 value = decodeINT32(token);
    // A hex token is not sign-extended from 16 bits: "FFFF" is 65535 and throws here, while "-1"
    // and "FFFFFFFF" both give -1.
    if (value < -32768 || value > 32767) {
        throwFormat(__LINE__, "Value out of the range of INT16: " + std::string(token));
    }
    return static_cast<INT16>(value);
}

double decodeReal(std::string_view token)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (token.empty()) {
        return nan;
    }
    // A signed token is decimal text, and one without a readable number gives 0 instead of NaN.
    if (token.front() == '+' || token.front() == '-') {
        return readDecimal(token);
    }
    // Without a sign the token must be the full bit pattern of a float, leading zeros included:
    // 3F800000 is 1.0. An unsigned decimal such as "1.5" therefore yields NaN.
    if (token.size() != 8) {
        return nan;
    }
    UINT32 bits = 0;
    for (char c : token) {
        UINT8 nibble = 0;
        if (!GetNibble(static_cast<UINT8>(c), nibble)) {
            return nan;
        }
        bits = (bits << 4) | nibble;
    }
    return static_cast<double>(std::bit_cast<float>(bits));
}

UINT32 decodeXByte(token_iterator& it, const token_iterator& end, UINT16 count)
{
    // Four bytes fill the result; a fifth would need a shift by 32, which is undefined for a
    // UINT32.
    if (count > 4) {
        throwFormat(__LINE__, "More than 4 XByte tokens asked for: " + std::to_string(count));
    }
    UINT32 value = 0;
    for (UINT16 i = 0; i < count; ++i) {
        if (it == end) {
            break;
        }
        const UINT32 byte = decodeUINT32(*it);
        if (byte > 0xFF) {
            throwFormat(__LINE__, "XByte token out of the range of a byte: " + *it);
        }
        // The first token is the lowest byte: "34" followed by "12" gives 0x1234.
        value |= byte << (8 * i);
        // The iterator is moved only when another byte is wanted and present, so it ends on the
        // last token read, not behind it, and the caller has to advance it. If the tokens run out
        // early, the bytes read so far are the result.
        if (i + 1 < count) {
            token_iterator following = it;
            ++following;
            if (following == end) {
                break;
            }
            it = following;
        }
    }
    return value;
}

// --- Consuming readers

std::string getNextStringToken(TokenCursor* text) { return std::string(text->next()); }
// Cuts the next token off a cursor and reads it as an integer token in the
// same pass: the result of next() followed by decodeUINT32 or decodeINT32.
struct TokenCursorAccess {
    // The value is the raw 32-bit pattern, which signed readers cast. The token, sign included, is
    // a view into the cursor's text for use in error messages.
    struct Read {
        UINT32 value;
        std::string_view token;
    };

    static Read readInteger(TokenCursor& cursor, bool allowMinus)
    {
        const std::string_view text = cursor.m_text;
        const std::size_t size = text.size();
        std::size_t pos = cursor.m_pos;
        while (pos < size && text[pos] == ' ') {
            ++pos;
        }
        if (pos >= size) {
            throwFormat(__LINE__, "MaVo-A telegram ends where a further field was expected");
        }
        const std::size_t start = pos;
        bool negative = false;
        UINT32 base = 16;
        // If a minus is not allowed it is not treated as a sign and goes through the hex loop like
        // any other character.
        if (text[pos] == '+' || (allowMinus && text[pos] == '-')) {
            negative = text[pos] == '-';
            base = 10;
            ++pos;
        }
        const std::size_t digits = pos;
        UINT32 sum = 0;
        UINT8 bad = 0;
        if (base == 16) {
            for (; pos < size && text[pos] != ' '; ++pos) {
                const UINT8 v = kDigitValues[static_cast<UINT8>(text[pos])];
                bad |= v;
                sum = (sum << 4) + v;
            }
        } else {
            for (; pos < size && text[pos] != ' '; ++pos) {
                const UINT8 v = kDigitValues[static_cast<UINT8>(text[pos])];
                bad |= v;
                sum = sum * 10 + v;
            }
        }
        // The cursor moves on before the digits are judged, so a malformed token is consumed
        // although the call throws, just as with next() followed by a decoder. The position and
        // flag follow the same rule as in next().
        if (pos == size) {
            cursor.m_lastTokenTaken = true;
        } else {
            cursor.m_pos = pos + 1;
            cursor.m_lastTokenTaken = false;
        }
        if (bad > 15) {
            throwLastBadChar(text.substr(digits, pos - digits));
        }
        return {negative ? 0u - sum : sum, text.substr(start, pos - start)};
    }
};

UINT32 decodeUINT32(TokenCursor* text) { return TokenCursorAccess::readInteger(*text, false).value; }

UINT16 decodeUINT16(TokenCursor* text)
{
    const auto read = TokenCursorAccess::readInteger(*text, false);
    // The token has already been consumed when this throws, so reading can go on with the field
    // behind it.
    if (read.value > 0xFFFF) {
        throwFormat(__LINE__, "Value out of the range of UINT16: " + std::string(read.token));
    }
    return static_cast<UINT16>(read.value);
}

UINT8 decodeUINT8(TokenCursor* text)
{
    const auto read = TokenCursorAccess::readInteger(*text, false);
    if (read.value > 0xFF) {
        throwFormat(__LINE__, "Value out of the range of UINT8: " + std::string(read.token));
    }
    return static_cast<UINT8>(read.value);
}

INT32 decodeINT32(TokenCursor* text) { return static_cast<INT32>(TokenCursorAccess::readInteger(*text, true).value); }

INT16 decodeINT16(TokenCursor* text)
{
    const auto read = TokenCursorAccess::readInteger(*text, true);
    const auto value = static_cast<INT32>(read.value);
    if (value < -32768 || value > 32767) {
        throwFormat(__LINE__, "Value out of the range of INT16: " + std::string(read.token));
    }
    return static_cast<INT16>(value);
}
// An unreadable token is consumed and gives NaN or 0, whereas a text with no further token throws
// from next().
double decodeReal(TokenCursor* text) { return decodeReal(text->next()); }

std::string decodeString(TokenCursor* text, UINT16 length)
{
    // Length 0 means "the next token", not an empty string. Any other length takes exactly that
    // many characters, blanks included.
    return std::string(length == 0 ? text->next() : text->take(length));
}

UINT32 decodeXByte(TokenCursor* text, UINT16 count)
{
    if (count > 4) {
        throwFormat(__LINE__, "More than 4 XByte tokens asked for: " + std::to_string(count));
    }
    UINT32 value = 0;
    for (UINT16 i = 0; i < count; ++i) {
        const std::string_view token = text->next();
        const UINT32 byte = decodeUINT32(token);
        if (byte > 0xFF) {
            throwFormat(__LINE__, "XByte token out of the range of a byte: " + std::string(token));
        }
        // Low byte first, as in the iterator form, but here the tokens are taken from the cursor,
        // so the caller does not advance anything afterwards.
        value |= byte << (8 * i);
    }
    return value;
}

// --- Received frames

std::string convertRxBufferToString(UINT8* frame, UINT16 frameLength)
{
    // STX, 's' and ETX already make 3 bytes, so anything shorter has no text.
    if (frameLength < 3) {
        return std::string();
    }
    // Overwrites the final ETX in the caller's buffer with the NUL that ends the text, so the
    // frame is no longer intact afterwards. getTelegramText() reads the same text without changing
    // the bytes.
    frame[frameLength - 1] = 0;
    const char* text = reinterpret_cast<const char*>(frame + 2);
    const std::string_view view(text, strnlen(text, frameLength - 2u));
    return std::string(stripHubPrefix(view));
}

std::string_view getTelegramText(std::span<const UINT8> frame)
{
    if (frame.size() < 3) {
        return std::string_view();
    }
    const char* text = reinterpret_cast<const char*>(frame.data() + 2);
    // The bound leaves out STX, 's' and ETX; a NUL inside the frame ends the text earlier. The
    // result points into the frame and is valid only as long as those bytes are.
    return stripHubPrefix(std::string_view(text, strnlen(text, frame.size() - 3)));
}

// Returns a status, an offset and a byte count. For "x", STX, 's', 'A', ETX that is Frame, 1, 4,
// with both framing bytes counted. The 's' is not checked, and STX directly followed by ETX counts
// as a frame, for which getTelegramText() gives an empty text.
MaVoFrameSearch findFrame(std::span<const UINT8> bytes, std::size_t maxFrameLength)
{
    if (bytes.empty()) {
        return {MaVoFrameStatus::NeedMore, 0, 0};
    }
    const auto* base = bytes.data();
    const auto* stx = static_cast<const UINT8*>(std::memchr(base, kSTX, bytes.size()));
    if (stx == nullptr) {
        // Without an STX none of the bytes can begin a frame, so all of them may be dropped.
        return {MaVoFrameStatus::Drop, 0, bytes.size()};
    }
    const std::size_t first = static_cast<std::size_t>(stx - base);
    // The search starts behind the first STX, so an ETX left over in front of it cannot end the
    // frame.
    const auto* etx = static_cast<const UINT8*>(std::memchr(stx + 1, kETX, bytes.size() - first - 1));
    // An STX behind the first one before the end of the frame means the
    // first was a false start (a stray byte, or a frame cut off by the
    // peer): the frame begins at the last STX in front of its ETX, and the
    // bytes before it belong to no frame.
    const UINT8* end = etx != nullptr ? etx : base + bytes.size();
    // The range begins with the STX found above, so this search always succeeds. With STX, '1',
    // '2', STX, 's', 'A', ETX the frame starts at offset 3 and has length 4.
    const auto* last = static_cast<const UINT8*>(memrchr(stx, kSTX, static_cast<std::size_t>(end - stx)));
    const std::size_t start = static_cast<std::size_t>(last - base);
    if (etx == nullptr) {
        const std::size_t left = bytes.size() - start;
        // The missing ETX needs one more byte, so an unfinished frame that already has the maximum
        // length can no longer fit, while a complete one of exactly that length is accepted below.
        return {left >= maxFrameLength ? MaVoFrameStatus::TooLong : MaVoFrameStatus::NeedMore, start, left};
    }
    const std::size_t length = static_cast<std::size_t>(etx - last) + 1;
    return {length > maxFrameLength ? MaVoFrameStatus::TooLong : MaVoFrameStatus::Frame, start, length};
}

} // namespace vard::research::mavoa

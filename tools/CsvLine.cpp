#include "CsvLine.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

using vard::research::INT64;
using vard::research::UINT8;
using vard::research::UINT16;
using vard::research::UINT32;
using vard::research::UINT64;

namespace csvline {

// "00" to "99", so that a number's digits are written two at a time.
constexpr char kDigitPairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                  "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                  "8081828384858687888990919293949596979899";

// A word whose bytes in memory are the text of `bytes` read from the low
// byte up (the same value on a little-endian host).
constexpr UINT64 textWord(UINT64 bytes)
{
    if constexpr (std::endian::native == std::endian::little) {
        return bytes;
    } else {
        UINT64 swapped = 0;
        for (int i = 0; i < 8; ++i) {
            swapped = (swapped << 8) | ((bytes >> (8 * i)) & 0xFF);
        }
        return swapped;
    }
}

// Trailing zeros of each number from 0 to 9999 as four digits ("0120": 1).
constexpr auto kTrailingZeros = [] {
    std::array<unsigned char, 10000> zeros{};
    zeros[0] = 4;
    for (unsigned i = 1; i < 10000; ++i) {
        unsigned n = i;
        while (n % 10 == 0) {
            ++zeros[i];
            n /= 10;
        }
    }
    return zeros;
}();

// %.5g for the common case of a value between 1e-4 and 1e5 that is not
// near a rounding tie: five digits from one scaled multiplication, written
// at out with few branches on the value (the cells of a table row vary too
// much for branches to be guessed). Null when the exact formatter must
// decide; nothing is written then. Writes up to 16 bytes at out.
char* fastGeneral5(char* out, double value)
{
    static constexpr double kScales[] = {1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0};
    const double a = value < 0 ? -value : value;
    if (!(a >= 1e-4 && a < 99999.0)) {
        return nullptr;
    }
    // The decimal exponent of the first digit, plus 4.
    const int x = int(a >= 1e-3) + int(a >= 1e-2) + int(a >= 1e-1) + int(a >= 1e0) + int(a >= 1e1) + int(a >= 1e2) +
                  int(a >= 1e3) + int(a >= 1e4);
    const double scaled = a * kScales[x];
    if (scaled < 10000.0 || scaled >= 100000.0) {
        return nullptr;
    }
    const long whole = static_cast<long>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (fraction > 0.4999999 && fraction < 0.5000001) {
        return nullptr;
    }
    unsigned digits = static_cast<unsigned>(whole) + (fraction > 0.5 ? 1u : 0u);
    int exponent = x - 4; // of the first digit
    if (digits == 100000) [[unlikely]] {
        digits = 10000;
        ++exponent;
        if (exponent > 4) {
            return nullptr;
        }
    }
    const unsigned rest = digits % 10000;
    const int pointAfter = exponent; // index of the last digit before the point
    // printf's %g drops trailing zeros of the fraction: the last digit kept.
    const int last = std::max({4 - int(kTrailingZeros[rest]), pointAfter, 0});
    // The five digits as the bytes of one word (then '0's), built in a
    // register: bytes stored one by one and read back as a word would stall.
    const char* high = kDigitPairs + 2 * (rest / 100);
    const char* low = kDigitPairs + 2 * (rest % 100);
    const UINT64 word = textWord(UINT64('0' + digits / 10000) | UINT64(UINT8(high[0])) << 8 |
                                 UINT64(UINT8(high[1])) << 16 | UINT64(UINT8(low[0])) << 24 |
                                 UINT64(UINT8(low[1])) << 32 | UINT64(0x303030) << 40);
    char* p = out;
    *p = '-';
    p += value < 0 ? 1 : 0;
    if (pointAfter >= 0) {
        // The digits, then the point moved in behind the integer part; the
        // length decides how much of it counts.
        std::memcpy(p, &word, 8);
        p[pointAfter + 1] = '.';
        const UINT64 fraction = textWord(textWord(word) >> (8 * (pointAfter + 1)));
        std::memcpy(p + pointAfter + 2, &fraction, 4);
        p += last > pointAfter ? last + 2 : pointAfter + 1;
    } else {
        // 0.000ddddd: at most three zeros after the point.
        std::memcpy(p, "0.000", 5);
        p += 1 - pointAfter;
        std::memcpy(p, &word, 8);
        p += last + 1;
    }
    return p;
}

// The binades of floats from 2^-14 up to 2^17 hold every value that %.5g
// writes without an exponent (those that round to 1e-4 up to 99999). A
// float of binade b is m * 2^(b - 150) with a 24-bit m; times 10^k that is
// m * (10^k << (b - 113)) / 2^37, exact in 64 bits, and its integer part
// has five digits for one of two k in each binade.
constexpr UINT32 kFirstBinade = 113;
constexpr UINT32 kBinades = 31;
constexpr int kFixedPointBits = 37;

struct Binade
{
    UINT64 lowerScale;    // 10^k << (b - 113): five digits at the lower end of the binade
    UINT64 upperScale;    // the same with 10^(k - 1), from `upperFrom` on (k = 0: only values with an exponent)
    UINT32 upperFrom;     // bits of the first float of 10^(4 - k + 1) or more
    int lowerExponent;    // decimal exponent of the first digit with lowerScale: 4 - k
};

constexpr auto kBinadeTable = [] {
    std::array<Binade, kBinades> table{};
    for (UINT32 i = 0; i < kBinades; ++i) {
        UINT64 power = 1;
        for (int k = 0; k < 12; ++k, power *= 10) {
            const UINT64 scale = power << i;
            const UINT64 lowest = (UINT64(1) << 23) * scale >> kFixedPointBits;
            if (lowest < 10000 || lowest >= 100000) {
                continue;
            }
            Binade& b = table[i];
            b.lowerScale = scale;
            b.upperScale = scale / 10;
            b.lowerExponent = 4 - k;
            // The smallest m whose digits reach six with lowerScale.
            const UINT64 limit = UINT64(100000) << kFixedPointBits;
            const UINT64 m = (limit + scale - 1) / scale;
            b.upperFrom = m <= 0xFFFFFF ? ((kFirstBinade + i) << 23) | UINT32(m & 0x7FFFFF) : 0xFFFFFFFFu;
            break;
        }
    }
    return table;
}();
static_assert(std::all_of(kBinadeTable.begin(), kBinadeTable.end(), [](const Binade& b) { return b.lowerScale != 0; }));

// Stores the text word (its first byte the first character) at out.
inline void storeTextWord(char* out, UINT64 word)
{
    if constexpr (std::endian::native != std::endian::little) {
        word = __builtin_bswap64(word);
    }
    std::memcpy(out, &word, 8);
}

// For a first digit of decimal exponent 0 to 4: the integer digits' bytes
// of a text word, and the point behind them.
constexpr UINT64 kIntegerMask[5] = {0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF};
constexpr UINT64 kPointAfter[5] = {UINT64('.') << 8, UINT64('.') << 16, UINT64('.') << 24, UINT64('.') << 32,
                                   UINT64('.') << 40};

// %.5g of a float of the binade table, with its separator, at out; null when
// the text would need an exponent, and nothing is written then. Writes up
// to 16 bytes at out.
inline char* fastFloatGeneral5Cell(char* out, UINT32 bits)
{
    const UINT32 magnitude = bits & 0x7FFFFFFFu;
    const Binade& b = kBinadeTable[(magnitude >> 23) - kFirstBinade];
    const bool upper = magnitude >= b.upperFrom;
    const UINT64 scaled = UINT64((magnitude & 0x7FFFFF) | 0x800000) * (upper ? b.upperScale : b.lowerScale);
    UINT64 digits = scaled >> kFixedPointBits;
    const UINT64 rest = scaled & ((UINT64(1) << kFixedPointBits) - 1);
    // Round half to even, as printf does with exact ties.
    digits += (rest + (digits & 1)) > (UINT64(1) << (kFixedPointBits - 1)) ? 1 : 0;
    int exponent = b.lowerExponent + (upper ? 1 : 0);
    if (digits == 100000) {
        digits = 10000;
        ++exponent;
    }
    if (unsigned(exponent + 4) > 8u) {
        return nullptr;
    }
    const unsigned d = static_cast<unsigned>(digits);
    const unsigned rest4 = d % 10000;
    UINT16 high;
    UINT16 low;
    std::memcpy(&high, kDigitPairs + 2 * (rest4 / 100), 2);
    std::memcpy(&low, kDigitPairs + 2 * (rest4 % 100), 2);
    if constexpr (std::endian::native != std::endian::little) {
        high = static_cast<UINT16>(high >> 8 | high << 8);
        low = static_cast<UINT16>(low >> 8 | low << 8);
    }
    // The five digits as characters 0 to 4 of one word, then '0's.
    const UINT64 word =
        UINT64('0' + d / 10000) | UINT64(high) << 8 | UINT64(low) << 24 | UINT64(0x303030) << 40;
    // The last digit that is not zero; the first one never is.
    const int last = (63 - __builtin_clzll(word ^ 0x3030303030303030ull)) >> 3;
    char* p = out;
    *p = '-';
    p += bits >> 31;
    if (exponent >= 0) {
        // The point goes in behind the integer digits; printf's %g drops
        // trailing zeros of the fraction and a point with none left.
        const UINT64 integer = word & kIntegerMask[exponent];
        storeTextWord(p, integer | kPointAfter[exponent] | (word ^ integer) << 8);
        p += last > exponent ? last + 2 : exponent + 1;
    } else {
        // 0.000ddddd: at most three zeros after the point.
        storeTextWord(p, 0x303030303030'2e30ull);
        storeTextWord(p + 1 - exponent, word);
        p += 2 - exponent + last;
    }
    *p = ';';
    return p + 1;
}

} // namespace csvline

void CsvLine::grow(std::size_t n)
{
    std::size_t capacity = m_bytes.size() * 2;
    while (capacity - m_size < n) {
        capacity *= 2;
    }
    m_bytes.resize(capacity);
}

void CsvLine::appendText(std::string_view text)
{
    std::memcpy(room(text.size()), text.data(), text.size());
    m_size += text.size();
}

void CsvLine::appendSeparators(std::size_t count)
{
    std::memset(room(count), ';', count);
    m_size += count;
}

void CsvLine::appendUnsigned(UINT64 value)
{
    char* out = room(kMaxCellChars);
    m_size = static_cast<std::size_t>(std::to_chars(out, out + kMaxCellChars - 1, value).ptr - m_bytes.data());
}

void CsvLine::appendSigned(INT64 value)
{
    char* out = room(kMaxCellChars);
    m_size = static_cast<std::size_t>(std::to_chars(out, out + kMaxCellChars - 1, value).ptr - m_bytes.data());
}

void CsvLine::appendGeneral5(double value)
{
    // One byte is kept free behind the number for appendGeneral5Cell.
    char* out = room(kMaxCellChars);
    char* end = csvline::fastGeneral5(out, value);
    if (value == 0.0) {
        // "0" and "-0", as printf writes them.
        *out = '-';
        out += std::signbit(value) ? 1 : 0;
        *out = '0';
        end = out + 1;
    } else if (end == nullptr) {
        // Specified to give the same text as printf("%.5g") in the C locale.
        end = std::to_chars(out, out + kMaxCellChars - 1, value, std::chars_format::general, 5).ptr;
    }
    m_size = static_cast<std::size_t>(end - m_bytes.data());
}

void CsvLine::appendGeneral5Cells(const float* cells, std::size_t count)
{
    room(count * kMaxCellChars + 1);
    char* p = m_bytes.data() + m_size;
    for (std::size_t i = 0; i < count; ++i) {
        const UINT32 bits = std::bit_cast<UINT32>(cells[i]);
        if (((bits & 0x7FFFFFFFu) >> 23) - csvline::kFirstBinade < csvline::kBinades) [[likely]] {
            if (char* end = csvline::fastFloatGeneral5Cell(p, bits)) [[likely]] {
                p = end;
                continue;
            }
        }
        if ((bits << 1) == 0) {
            // "0" and "-0", as printf writes them.
            *p = '-';
            p += bits >> 31;
            std::memcpy(p, "0;", 2);
            p += 2;
            continue;
        }
        // Empty cells and the values with an exponent.
        m_size = static_cast<std::size_t>(p - m_bytes.data());
        if (cells[i] != kEmptyCell) {
            appendGeneral5(cells[i]);
        }
        p = m_bytes.data() + m_size;
        *p++ = ';';
    }
    m_size = static_cast<std::size_t>(p - m_bytes.data());
}

void CsvLine::appendHexWithBase(UINT32 value)
{
    char* out = room(kMaxCellChars);
    char* p = out;
    if (value != 0) {
        *p++ = '0';
        *p++ = 'x';
    }
    m_size = static_cast<std::size_t>(std::to_chars(p, out + kMaxCellChars - 1, value, 16).ptr - m_bytes.data());
}

void CsvLine::writeTo(std::ostream& os) const
{
    os.write(m_bytes.data(), static_cast<std::streamsize>(m_size));
}

void CsvLine::writeLineTo(std::ostream& os, bool flush)
{
    // The line end goes out with the line, in the same write.
    appendLineEnd();
    writeTo(os);
    --m_size;
    if (flush) {
        os.flush();
    }
}

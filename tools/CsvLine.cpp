#include "CsvLine.hpp"

#include <charconv>
#include <system_error>

using vard::research::INT64;
using vard::research::UINT32;
using vard::research::UINT64;

namespace {

// Longest %.5g text: "-1.2346e-308" and the like; generous.
constexpr std::size_t kMaxNumberChars = 32;

} // namespace

void CsvLine::appendUnsigned(UINT64 value)
{
    char text[kMaxNumberChars];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    m_bytes.insert(m_bytes.end(), text, result.ptr);
}

void CsvLine::appendSigned(INT64 value)
{
    char text[kMaxNumberChars];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    m_bytes.insert(m_bytes.end(), text, result.ptr);
}

namespace {

// %.5g for the common case of a value between 1e-4 and 1e5 that is not
// near a rounding tie: five digits from one scaled multiplication. False
// when the exact formatter must decide.
bool appendFastGeneral5(std::vector<char>& out, double value)
{
    static constexpr double kPowers[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};
    static constexpr double kScales[] = {1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0};
    const double a = value < 0 ? -value : value;
    if (!(a >= 1e-4 && a < 99999.0)) {
        return false;
    }
    int x = 0; // index into kPowers: the decimal exponent plus 4
    while (a >= kPowers[x + 1]) {
        ++x;
    }
    const double scaled = a * kScales[x];
    if (scaled < 10000.0 || scaled >= 100000.0) {
        return false;
    }
    const double whole = static_cast<double>(static_cast<long>(scaled));
    const double fraction = scaled - whole;
    if (fraction > 0.4999999 && fraction < 0.5000001) {
        return false;
    }
    long digits = static_cast<long>(whole) + (fraction > 0.5 ? 1 : 0);
    int exponent = x - 4; // of the first digit
    if (digits == 100000) {
        digits = 10000;
        ++exponent;
        if (exponent > 4) {
            return false;
        }
    }
    char d[5];
    for (int i = 4; i >= 0; --i) {
        d[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    int last = 4; // printf's %g drops trailing zeros of the fraction
    const int pointAfter = exponent; // index of the last digit before the point
    while (last > pointAfter && last > 0 && d[last] == '0') {
        --last;
    }
    char text[16];
    char* p = text;
    if (value < 0) {
        *p++ = '-';
    }
    if (pointAfter >= 0) {
        for (int i = 0; i <= pointAfter; ++i) {
            *p++ = d[i];
        }
        if (last > pointAfter) {
            *p++ = '.';
            for (int i = pointAfter + 1; i <= last; ++i) {
                *p++ = d[i];
            }
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = pointAfter; i < -1; ++i) {
            *p++ = '0';
        }
        for (int i = 0; i <= last; ++i) {
            *p++ = d[i];
        }
    }
    out.insert(out.end(), text, p);
    return true;
}

} // namespace

void CsvLine::appendGeneral5(double value)
{
    if (appendFastGeneral5(m_bytes, value)) {
        return;
    }
    char text[kMaxNumberChars];
    // Specified to give the same text as printf("%.5g") in the C locale.
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 5);
    m_bytes.insert(m_bytes.end(), text, result.ptr);
}

void CsvLine::appendHexWithBase(UINT32 value)
{
    if (value != 0) {
        appendText("0x");
    }
    char text[kMaxNumberChars];
    const auto result = std::to_chars(text, text + sizeof(text), value, 16);
    m_bytes.insert(m_bytes.end(), text, result.ptr);
}

void CsvLine::writeTo(std::ostream& os) const
{
    os.write(m_bytes.data(), static_cast<std::streamsize>(m_bytes.size()));
}

void CsvLine::writeLineTo(std::ostream& os, bool flush) const
{
    writeTo(os);
    os.put('\n');
    if (flush) {
        os.flush();
    }
}

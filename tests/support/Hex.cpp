/*
 * Turns hex text into bytes and bytes into hex text. Both toHex overloads share one output form,
 * and fromHex reads that form back, so bytes survive the round trip.
 */
#include "support/Hex.hpp"

#include <stdexcept>

namespace testsupport {

namespace {
int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
}
} // namespace

std::vector<std::uint8_t> fromHex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    // -1 means no first digit is waiting. The state outlasts blanks, so "A F" also gives 0xAF.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            continue;
        }
        const int v = digitValue(c);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A digit left without a partner, as in "ABC", throws rather than being dropped.
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return out;
}

std::string toHex(const std::vector<std::uint8_t>& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::string toHex(const std::string& bytes)
{
    // The copy makes each char unsigned, so bytes from 0x80 up index the digit table correctly.
    return toHex(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace testsupport

/*
 * Turns a block of memory into text for a trace line, either as hexadecimal pairs or as quoted
 * text with escapes. hexDump only packs its arguments into a request; the bytes are read and
 * formatted when operator<< receives it.
 */
#include "research/runtime/TraceDump.hpp"

#include <algorithm>
#include <cctype>

namespace vard::research {

std::string convertChar(char c)
{
    switch (c) {
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\v':
        return "\\v";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        break;
    }
    // Three octal digits cover a whole byte: 27 splits into 0, 3 and 3 and gives \033, and 255
    // gives \377.
    const unsigned code = static_cast<unsigned char>(c);
    std::string text = "\\";
    text += static_cast<char>('0' + ((code >> 6) & 7));
    text += static_cast<char>('0' + ((code >> 3) & 7));
    text += static_cast<char>('0' + (code & 7));
    return text;
}

DumpParameters hexDump(const void* data, UINT32 length, UINT32 maxChars, bool withHeading)
{
    return DumpParameters(withHeading ? DumpType::HexWithHeading : DumpType::Hex, data, length, maxChars);
}

std::ostream& operator<<(std::ostream& os, const DumpParameters& dump)
{
    if (dump.data == nullptr) {
        return os;
    }
    const auto* bytes = static_cast<const unsigned char*>(dump.data);
    DumpType type = dump.type;
    if (type == DumpType::Auto) {
        // An empty block leaves text true, so Auto then writes a pair of empty quotes.
        const UINT32 probe = std::min<UINT32>(dump.length, 8);
        bool text = true;
        for (UINT32 i = 0; i < probe && text; ++i) {
            text = std::isprint(bytes[i]) != 0 || std::isspace(bytes[i]) != 0;
        }
        type = text ? DumpType::Text : DumpType::HexWithHeading;
    }
    std::string out;
    if (type == DumpType::Text) {
        // The limit counts bytes of the block, not characters written: three line feeds with
        // maxChars 2 give \n\n and the mark.
        const bool cut = dump.maxChars != 0 && dump.maxChars < dump.length;
        const UINT32 n = cut ? dump.maxChars : dump.length;
        out = "Text dump: \"";
        for (UINT32 i = 0; i < n; ++i) {
            if (std::isprint(bytes[i]) != 0) {
                out += static_cast<char>(bytes[i]);
            } else {
                out += convertChar(static_cast<char>(bytes[i]));
            }
        }
        if (cut) {
            out += " ...";
        }
        out += '"';
    } else {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        // Each byte takes three characters, so maxChars 10 allows 3 bytes; 1 or 2 allow none and
        // leave only the mark for a non-empty block.
        const bool cut = dump.maxChars != 0 && dump.maxChars / 3 < dump.length;
        const UINT32 n = cut ? dump.maxChars / 3 : dump.length;
        if (type == DumpType::HexWithHeading) {
            out = "Hex dump:";
        }
        // Three characters per byte and four for " ..."; the cast keeps the product from wrapping
        // in 32 bits.
        out.reserve(out.size() + 3 * static_cast<std::size_t>(n) + 4);
        for (UINT32 i = 0; i < n; ++i) {
            out += ' ';
            out += kDigits[bytes[i] >> 4];
            out += kDigits[bytes[i] & 0x0F];
        }
        if (cut) {
            out += " ...";
        }
    }
    return os << out;
}

} // namespace vard::research

// Memory blocks in trace lines: `line << hexDump(data, length, 0, false)`
// writes the bytes into the line when, and only when, the line is printed
// (the trace stream formats a value only for a printed line).
#pragma once

#include "research/runtime/Types.hpp"

#include <ostream>
#include <string>

namespace vard::research {

// How a block is written. Hex: each byte as a blank and two upper-case
// hexadecimal digits; HexWithHeading the same after "Hex dump:". Text:
// "Text dump: " and the block in double quotes, printable characters as they
// are and the others escaped (convertChar). Auto: Text when the first eight
// bytes (or all of a shorter block) are printable or white space, else
// HexWithHeading.
enum class DumpType { Hex, HexWithHeading, Text, Auto };

// A request to write a block into a trace line; it does not own the bytes,
// which must live until the line has taken it. A maxChars of 0 writes the
// whole block. Otherwise the hexadecimal kinds write at most maxChars / 3
// bytes and the text kind at most maxChars characters of the block, each
// followed by " ..." when the block is longer. A null data pointer writes
// nothing.
struct DumpParameters
{
    DumpParameters(DumpType type, const void* data, UINT32 length, UINT32 maxChars)
        : type(type), data(data), length(length), maxChars(maxChars)
    {
    }
    DumpType type;
    const void* data;
    UINT32 length;
    UINT32 maxChars;
};

// The hexadecimal dump of a block, with the heading "Hex dump:" when asked.
DumpParameters hexDump(const void* data, UINT32 length, UINT32 maxChars, bool withHeading);

// The escape text of a non-printable character: \t, \n, \v, \f, \r for
// those five, otherwise a backslash and the code as three octal digits.
std::string convertChar(char c);

// Writes the dump as DumpType says; used by the trace stream for its lines.
std::ostream& operator<<(std::ostream& os, const DumpParameters& dump);

} // namespace vard::research

// One line of a converter table in the making: the fields are formatted into
// a byte buffer with the tables' number formats, then the line goes to its
// file in one write. Formatting never goes through a stream per value.
#pragma once

#include "research/Types.hpp"

#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

class CsvLine
{
public:
    CsvLine() { m_bytes.reserve(4096); }

    void clear() { m_bytes.clear(); }
    std::size_t size() const { return m_bytes.size(); }
    std::string_view view() const { return {m_bytes.data(), m_bytes.size()}; }

    // Text as it stands (no separator added).
    void appendText(std::string_view text) { m_bytes.insert(m_bytes.end(), text.begin(), text.end()); }
    void appendSeparator() { m_bytes.push_back(';'); }
    // `count` separators: a run of empty cells.
    void appendSeparators(std::size_t count) { m_bytes.insert(m_bytes.end(), count, ';'); }
    // Decimal; no separator.
    void appendUnsigned(vard::research::UINT64 value);
    void appendSigned(vard::research::INT64 value);
    // printf's %.5g: 5 significant digits, trailing zeros dropped, exponent
    // form below 1e-4 and from 1e5 on; no separator.
    void appendGeneral5(double value);
    // printf's %#x: lower-case hexadecimal with 0x, but 0 as "0".
    void appendHexWithBase(vard::research::UINT32 value);

    // Writes the fields gathered so far, without a line end.
    void writeTo(std::ostream& os) const;
    // Writes them followed by the line end; flushes when asked.
    void writeLineTo(std::ostream& os, bool flush) const;

private:
    std::vector<char> m_bytes;
};

// One line of a converter table in the making: the fields are formatted
// straight into a byte buffer with the tables' number formats, then the line
// goes to its file in one write. Formatting never goes through a stream per
// value, and a number's bytes are written in place, not inserted.
#pragma once

#include "research/runtime/Types.hpp"

#include <cstddef>
#include <limits>
#include <ostream>
#include <string_view>
#include <vector>

class CsvLine
{
public:
    // Room for one number of any of the formats and its separator.
    static constexpr std::size_t kMaxCellChars = 32;
    // A grid cell that no value has filled.
    static constexpr float kEmptyCell = std::numeric_limits<float>::max();

    CsvLine() { m_bytes.resize(4096); }

    void clear() { m_size = 0; }
    std::size_t size() const { return m_size; }
    std::string_view view() const { return {m_bytes.data(), m_size}; }
    // Makes room for `bytes` more without growing on the way; for a row
    // whose number of cells is known.
    void reserveMore(std::size_t bytes) { room(bytes); }

    // Text as it stands (no separator added).
    void appendText(std::string_view text);
    void appendSeparator()
    {
        *room(1) = ';';
        ++m_size;
    }
    // `count` separators: a run of empty cells.
    void appendSeparators(std::size_t count);
    void appendLineEnd()
    {
        *room(1) = '\n';
        ++m_size;
    }
    // Decimal; no separator.
    void appendUnsigned(vard::research::UINT64 value);
    void appendSigned(vard::research::INT64 value);
    // printf's %.5g: 5 significant digits, trailing zeros dropped, exponent
    // form below 1e-4 and from 1e5 on; no separator.
    void appendGeneral5(double value);
    // The same followed by the separator: one filled table cell.
    void appendGeneral5Cell(double value)
    {
        appendGeneral5(value);
        m_bytes[m_size++] = ';'; // appendGeneral5 left room for it
    }
    // A row of table cells, each as appendGeneral5Cell, except that a cell
    // of kEmptyCell stays empty (its separator alone). Exact integer
    // arithmetic on the float's bits for the common values, so the texts are
    // printf's for every float.
    void appendGeneral5Cells(const float* cells, std::size_t count);
    // printf's %#x: lower-case hexadecimal with 0x, but 0 as "0".
    void appendHexWithBase(vard::research::UINT32 value);

    // Writes the fields gathered so far, without a line end.
    void writeTo(std::ostream& os) const;
    // Writes them followed by the line end; flushes when asked.
    void writeLineTo(std::ostream& os, bool flush);

private:
    // At least n bytes writable at the end.
    char* room(std::size_t n)
    {
        if (m_bytes.size() - m_size < n) [[unlikely]] {
            grow(n);
        }
        return m_bytes.data() + m_size;
    }
    void grow(std::size_t n);

    std::vector<char> m_bytes; // the line is its first m_size bytes
    std::size_t m_size = 0;
};

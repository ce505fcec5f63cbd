// Reading a text file line by line or word by word with a bound on the length
// of a line, so that a file without line feeds (a gigabyte of NUL bytes, say)
// is refused after the bound instead of being read whole into one string. A
// line and a word are views into the reader's own buffer, valid until the
// next read; the bytes come in blocks, so a large file reads at the speed of
// reading it.
#pragma once

#include "research/runtime/Exception.hpp"

#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace vard::research {

// A line longer than the reader's bound: "line N is longer than B bytes".
class TextLineTooLongException : public exception::FormatException
{
public:
    TextLineTooLongException(std::size_t lineNumber, std::size_t maxLineBytes);
    std::size_t getLineNumber() const { return m_lineNumber; }

private:
    std::size_t m_lineNumber;
};

class BoundedTextReader
{
public:
    // The bound of a label file's line and of a bookmark file's line.
    static constexpr std::size_t kLabelLineBytes = 64u * 1024u;
    static constexpr std::size_t kBookmarkLineBytes = 1024u * 1024u;

    // Reads the stream; a hard read error (bad state) follows the stream's
    // exception mask.
    BoundedTextReader(std::istream& in, std::size_t maxLineBytes);
    // Reads the descriptor (it stays open); a read error is
    // std::system_error.
    BoundedTextReader(int fd, std::size_t maxLineBytes);

    BoundedTextReader(const BoundedTextReader&) = delete;
    BoundedTextReader& operator=(const BoundedTextReader&) = delete;

    // The next line without its line feed (a last line may lack one), whole:
    // the next word comes from the line after it; false at the end of the
    // input. A line beyond the bound throws TextLineTooLongException.
    bool readLine(std::string_view& line);
    // The next word separated by white space (blank, tab, line feed,
    // carriage return, vertical tab, form feed), across lines; false at the
    // end of the input.
    bool readWord(std::string_view& word);
    // The last `bytes` bytes of the word given last are given again, as the
    // start of the next word (a reader that took only the front of a word);
    // at most that word's length.
    void giveBack(std::size_t bytes);
    // What is left of the line of the last word, without its line feed; the
    // next word or line comes from the lines after it.
    std::string_view restOfLine();
    // The line given last (by a readLine that gave true) is given again by
    // the next readLine, and its words by readWord; once only.
    void unreadLine();

    // The number of the line given last (or of the last word's line), 1 for
    // the first; 0 before the first.
    std::size_t getLineNumber() const { return m_lineNumber; }
    std::size_t getMaxLineBytes() const { return m_maxLineBytes; }

    static bool isSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

private:
    // The next line, its words left for readWord.
    bool nextLine(std::string_view& line);
    // Adds bytes after m_end; false at the end of the input.
    bool fill();
    std::size_t readSome(char* to, std::size_t count);

    std::istream* m_in = nullptr;
    int m_fd = -1;
    std::size_t m_maxLineBytes;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;  // the first byte not yet given
    std::size_t m_end = 0;    // one past the last byte read
    bool m_atEnd = false;
    std::size_t m_lineNumber = 0;
    // The line given last, and what its words have not used of it yet.
    std::string_view m_line;
    std::string_view m_rest;
    std::size_t m_lastWordBytes = 0;
    bool m_lineHeld = false;
};

} // namespace vard::research

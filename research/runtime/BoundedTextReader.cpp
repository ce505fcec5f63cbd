#include "research/runtime/BoundedTextReader.hpp"

#include <cerrno>
#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vard::research {

namespace {

// Bytes asked for at a time; the buffer holds a whole line besides.
constexpr std::size_t kBlockBytes = 64u * 1024u;

} // namespace

TextLineTooLongException::TextLineTooLongException(std::size_t lineNumber, std::size_t maxLineBytes)
    : FormatException("line " + std::to_string(lineNumber) + " is longer than " + std::to_string(maxLineBytes) +
                      " bytes"),
      m_lineNumber(lineNumber)
{
}

BoundedTextReader::BoundedTextReader(std::istream& in, std::size_t maxLineBytes)
    : m_in(&in), m_maxLineBytes(maxLineBytes), m_buffer(maxLineBytes + 1 + kBlockBytes)
{
}

BoundedTextReader::BoundedTextReader(int fd, std::size_t maxLineBytes)
    : m_fd(fd), m_maxLineBytes(maxLineBytes), m_buffer(maxLineBytes + 1 + kBlockBytes)
{
}

std::size_t BoundedTextReader::readSome(char* to, std::size_t count)
{
    if (m_in != nullptr) {
        // The end of the input sets eof and fail; a hard error sets bad,
        // which throws when the stream's mask says so.
        m_in->read(to, static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(m_in->gcount());
    }
    for (;;) {
        const ssize_t n = ::read(m_fd, to, count);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "read");
        }
    }
}

bool BoundedTextReader::fill()
{
    if (m_atEnd) {
        return false;
    }
    if (m_buffer.size() - m_end < kBlockBytes) {
        // What is left of the line goes to the front; it is never longer
        // than the bound, so a block always fits after it.
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    const std::size_t n = readSome(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (n == 0) {
        m_atEnd = true;
        return false;
    }
    m_end += n;
    return true;
}

bool BoundedTextReader::readLine(std::string_view& line)
{
    if (!nextLine(line)) {
        return false;
    }
    m_rest = std::string_view();
    return true;
}

bool BoundedTextReader::nextLine(std::string_view& line)
{
    // Once another line is read, no word lies before the rest any more.
    m_lastWordBytes = 0;
    if (m_lineHeld) {
        m_lineHeld = false;
        m_rest = m_line;
        line = m_line;
        return true;
    }
    // Searched from here on, relative to the line's start.
    std::size_t searched = 0;
    for (;;) {
        const char* start = m_buffer.data() + m_begin;
        const std::size_t available = m_end - m_begin;
        const void* feed = std::memchr(start + searched, '\n', available - searched);
        if (feed != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
            if (length > m_maxLineBytes) {
                throw TextLineTooLongException(m_lineNumber + 1, m_maxLineBytes);
            }
            m_line = std::string_view(start, length);
            m_begin += length + 1;
            break;
        }
        if (available > m_maxLineBytes) {
            throw TextLineTooLongException(m_lineNumber + 1, m_maxLineBytes);
        }
        searched = available;
        if (!fill()) {
            if (available == 0) {
                m_line = std::string_view();
                m_rest = std::string_view();
                return false;
            }
            // A last line without its line feed.
            m_line = std::string_view(m_buffer.data() + m_begin, available);
            m_begin = m_end;
            break;
        }
    }
    ++m_lineNumber;
    m_rest = m_line;
    line = m_line;
    return true;
}

bool BoundedTextReader::readWord(std::string_view& word)
{
    for (;;) {
        std::size_t i = 0;
        while (i < m_rest.size() && isSpace(m_rest[i])) {
            ++i;
        }
        if (i < m_rest.size()) {
            std::size_t end = i;
            while (end < m_rest.size() && !isSpace(m_rest[end])) {
                ++end;
            }
            word = m_rest.substr(i, end - i);
            m_rest.remove_prefix(end);
            m_lastWordBytes = word.size();
            return true;
        }
        std::string_view line;
        if (!nextLine(line)) {
            return false;
        }
    }
}

void BoundedTextReader::giveBack(std::size_t bytes)
{
    if (bytes > m_lastWordBytes) {
        throw std::logic_error("BoundedTextReader::giveBack: more bytes than the last word has");
    }
    // The word lies right before the rest of its line, in the same buffer.
    m_rest = std::string_view(m_rest.data() - bytes, m_rest.size() + bytes);
    m_lastWordBytes -= bytes;
}

std::string_view BoundedTextReader::restOfLine()
{
    const std::string_view rest = m_rest;
    m_rest = std::string_view();
    m_lastWordBytes = 0;
    return rest;
}

void BoundedTextReader::unreadLine()
{
    m_lineHeld = true;
    m_rest = std::string_view();
    m_lastWordBytes = 0;
}

} // namespace vard::research

/*
 * Stores trace output in a string that writers and readers reach under one shared lock. Text flows
 * from the installed trace stream through m_out into LockedText; queries copy the text and search
 * the copy after the lock is free, so two calls in a row may see different amounts.
 */
#include "support/TraceCapture.hpp"

#include <sstream>

namespace testsupport {

using namespace vard::research;

// Members are destroyed in reverse order, so the capture is uninstalled before the stream and
// buffer it writes to are gone.
TraceCapture::TraceCapture(TraceLevel level, unsigned flags)
    : m_out(&m_text), m_stream(m_out), m_installed(m_stream, level, flags)
{
}

std::mutex& TraceCapture::LockedText::mutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

std::string TraceCapture::LockedText::text() const
{
    std::lock_guard<std::mutex> lock(mutex());
    return m_text;
}

void TraceCapture::LockedText::clear()
{
    std::lock_guard<std::mutex> lock(mutex());
    m_text.clear();
}

std::streamsize TraceCapture::LockedText::xsputn(const char* s, std::streamsize n)
{
    std::lock_guard<std::mutex> lock(mutex());
    m_text.append(s, static_cast<std::size_t>(n));
    return n;
}

// No put area is set up, so single characters arrive here; not_eof() reports success even for an
// eof argument.
TraceCapture::LockedText::int_type TraceCapture::LockedText::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        std::lock_guard<std::mutex> lock(mutex());
        m_text.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::string TraceCapture::text() const
{
    return m_text.text();
}

void TraceCapture::clear()
{
    m_text.clear();
}

std::vector<std::string> TraceCapture::lines() const
{
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool TraceCapture::contains(const std::string& part) const
{
    return text().find(part) != std::string::npos;
}

// Counts lines, not occurrences: a line that holds the part twice adds 1.
std::size_t TraceCapture::count(const std::string& part) const
{
    std::size_t n = 0;
    for (const std::string& line : lines()) {
        n += line.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

} // namespace testsupport

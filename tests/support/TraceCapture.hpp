// Captures the process-wide trace for the lifetime of the object: lines go to
// a string instead of standard error, with the field mask given (by default
// only the level name, so lines read "Warning\t<text>\n"). The trace stream
// and settings in force before are installed again at the end.
#pragma once

#include "research/ScopedTraceStream.hpp"
#include "research/Trace.hpp"

#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace testsupport {

class TraceCapture
{
public:
    explicit TraceCapture(vard::research::TraceLevel level = vard::research::TLDebug,
                          unsigned flags = vard::research::TraceFieldLevel);
    ~TraceCapture() = default;
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Safe while other threads trace.
    std::string text() const { return m_buffer.text(); }
    std::vector<std::string> lines() const;
    // Whether some line contains `part`.
    bool contains(const std::string& part) const;
    void clear() { m_buffer.clear(); }

private:
    // Collects what is written, under a lock of its own: lines traced on other
    // threads (a driver's reader) may arrive while the test reads.
    class LockedStringBuf : public std::streambuf
    {
    public:
        std::string text() const
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_text;
        }
        void clear()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.clear();
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_text.push_back(traits_type::to_char_type(c));
            }
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(s, static_cast<std::size_t>(n));
            return n;
        }

    private:
        mutable std::mutex m_mutex;
        std::string m_text;
    };

    LockedStringBuf m_buffer;
    std::ostream m_out{&m_buffer};
    vard::research::TraceOStream m_stream;
    vard::research::ScopedTraceStream m_installed;
};

} // namespace testsupport

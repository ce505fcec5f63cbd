// Captures the process-wide trace for the lifetime of the object: lines go to
// a string instead of standard error, with the field mask given (by default
// only the level name, so lines read "Warning\t<text>\n"). The trace stream
// and settings in force before are installed again at the end.
#pragma once

#include "research/runtime/ScopedTraceStream.hpp"
#include "research/runtime/Trace.hpp"

#include <mutex>
#include <ostream>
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

    // Read while other threads may still trace: under the capture's lock.
    std::string text() const;
    std::vector<std::string> lines() const;
    // Whether some line contains `part`.
    bool contains(const std::string& part) const;
    // How many lines contain `part`.
    std::size_t count(const std::string& part) const;
    void clear();

private:
    // Collects the text under a lock of its own.
    class LockedText : public std::streambuf
    {
    public:
        std::string text() const;
        void clear();

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int_type overflow(int_type c) override;

    private:
        // One lock for all captures, at an address of its own: a lock on the
        // stack of one test would be taken by the thread sanitizer for the
        // next test's lock at the same address (mutexes end without telling
        // it), and reported in a lock order that never existed.
        static std::mutex& mutex();
        std::string m_text;
    };

    LockedText m_text;
    std::ostream m_out;
    vard::research::TraceOStream m_stream;
    vard::research::ScopedTraceStream m_installed;
};

} // namespace testsupport

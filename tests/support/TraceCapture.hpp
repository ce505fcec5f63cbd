// Captures the process-wide trace for the lifetime of the object: lines go to
// a string instead of standard error, with the field mask given (by default
// only the level name, so lines read "Warning\t<text>\n"). The trace stream
// and settings in force before are installed again at the end.
#pragma once

#include "research/ScopedTraceStream.hpp"
#include "research/Trace.hpp"

#include <sstream>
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

    std::string text() const { return m_out.str(); }
    std::vector<std::string> lines() const;
    // Whether some line contains `part`.
    bool contains(const std::string& part) const;
    void clear() { m_out.str(""); }

private:
    std::ostringstream m_out;
    vard::research::TraceOStream m_stream;
    vard::research::ScopedTraceStream m_installed;
};

} // namespace testsupport

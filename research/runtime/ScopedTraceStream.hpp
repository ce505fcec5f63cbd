// Installs a trace stream for the lifetime of the object and puts back what
// was installed before: the stream, and the level, fields and time format
// when the installer set them. For a live connection that routes the trace
// into its bus buffer (TraceOStreamBuf) and for tests that read the trace.
//
// Installers nest: the last one made must be the first one ended, as with any
// scope. The stream must outlive the installer.
#pragma once

#include "research/runtime/Trace.hpp"

#include <string>

namespace vard::research {

class ScopedTraceStream
{
public:
    // Installs `stream` with the level, fields and time format in force.
    explicit ScopedTraceStream(TraceOStream& stream);
    // Installs `stream` with the given level, fields and time format.
    ScopedTraceStream(TraceOStream& stream, TraceLevel level, unsigned flags,
                      const char* dateTimeFormat = "%X.%f");
    ScopedTraceStream(const ScopedTraceStream&) = delete;
    ScopedTraceStream& operator=(const ScopedTraceStream&) = delete;
    ~ScopedTraceStream();

    // Puts the previous stream (and settings) back now; later calls and the
    // destructor do nothing.
    void restore();
    bool isInstalled() const { return !m_restored; }

private:
    TraceOStream& m_previous;
    TraceLevel m_previousLevel;
    unsigned m_previousFlags;
    std::string m_previousFormat;
    bool m_settingsChanged = false;
    bool m_restored = false;
};

} // namespace vard::research

/*
 * Swaps the current trace stream, and optionally its settings, and puts the former state back
 * once. The constructors save everything before installing, and the destructor ends in restore(),
 * which a caller may also run earlier.
 */
#include "research/runtime/ScopedTraceStream.hpp"

namespace vard::research {

ScopedTraceStream::ScopedTraceStream(TraceOStream& stream)
    : m_previous(getTraceStream()), m_previousLevel(getTraceLevel()), m_previousFlags(getTraceFlags()),
      m_previousFormat(getDateTimeFormat())
{
    setTraceStream(stream);
}

ScopedTraceStream::ScopedTraceStream(TraceOStream& stream, TraceLevel level, unsigned flags,
                                     const char* dateTimeFormat)
    : m_previous(getTraceStream()), m_previousLevel(getTraceLevel()), m_previousFlags(getTraceFlags()),
      m_previousFormat(getDateTimeFormat()), m_settingsChanged(true)
{
    traceInit(stream, level, flags, dateTimeFormat);
}

ScopedTraceStream::~ScopedTraceStream()
{
    restore();
}

void ScopedTraceStream::restore()
{
    if (m_restored) {
        return;
    }
    m_restored = true;
    if (m_settingsChanged) {
        traceInit(m_previous, m_previousLevel, m_previousFlags, m_previousFormat.c_str());
    } else {
        // The one-argument constructor set nothing but the stream, so nothing else is put back.
        setTraceStream(m_previous);
    }
}

} // namespace vard::research

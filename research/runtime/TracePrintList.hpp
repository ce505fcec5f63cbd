// The print list of the trace for a while: a file put on it prints its lines
// at every level (see addTracePrintedFile) until it is taken off again.
#pragma once

#include "research/runtime/Trace.hpp"

#include <string>

namespace vard::research {

// Takes a file off the print list; its lines follow the global level again.
void removeTracePrintedFile(const std::string& baseName);

// A file on the print list for the object's lifetime.
class ScopedTracePrintedFile
{
public:
    explicit ScopedTracePrintedFile(std::string baseName) : m_baseName(std::move(baseName))
    {
        addTracePrintedFile(m_baseName);
    }
    ~ScopedTracePrintedFile() { removeTracePrintedFile(m_baseName); }
    ScopedTracePrintedFile(const ScopedTracePrintedFile&) = delete;
    ScopedTracePrintedFile& operator=(const ScopedTracePrintedFile&) = delete;

private:
    std::string m_baseName;
};

} // namespace vard::research

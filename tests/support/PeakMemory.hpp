// The process's peak resident set size, for tests that a refused input did
// not make the program allocate for it. Compare growth, not absolute values
// (sanitizers inflate the figure).
#pragma once

#include <sys/resource.h>

namespace testsupport {

// Kilobytes on Linux.
inline long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace testsupport

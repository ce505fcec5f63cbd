// Trace lines of a benchmark run go nowhere: only errors are formatted, so
// the figures measure the work, not the writing of lines.
#pragma once

#include "research/runtime/Trace.hpp"

#include <ostream>
#include <streambuf>

namespace benchtrace {

class NullBuf : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void quiet()
{
    static NullBuf buffer;
    static std::ostream stream(&buffer);
    vard::research::traceInit(stream, vard::research::TLError, vard::research::TraceFieldsAll, "%X.%f");
}

} // namespace benchtrace

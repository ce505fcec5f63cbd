// Shared pieces of the fuzz targets: a stream that swallows trace output and
// a guard for the documented failures of the configuration readers.
#pragma once

#include "research/config/ConfigSyntaxError.hpp"
#include "research/runtime/Trace.hpp"
#include "research/config/ticpp.hpp"

#include <ostream>
#include <stdexcept>
#include <streambuf>

namespace fuzzsupport {

class NullBuf : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Trace output goes here, so a run is not slowed down by writing it.
inline std::ostream& nullStream()
{
    static NullBuf buffer;
    static std::ostream stream(&buffer);
    return stream;
}

// Every trace line of a run goes to the null stream, at every level, so the
// formatting of each line is fuzzed too.
inline void installNullTrace()
{
    vard::research::traceInit(nullStream(), vard::research::TLDebug, vard::research::TraceFieldsAll, "%X.%f");
}

// Runs f; the failures the configuration readers document are expected.
template <class F>
void guarded(F f)
{
    try {
        f();
    } catch (const vard::research::ConfigSyntaxError&) {
    } catch (const std::invalid_argument&) {
    } catch (const ticpp::Exception&) {
    }
}

} // namespace fuzzsupport

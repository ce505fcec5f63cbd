// Trace lines of the converter program carry its own name and version.
#pragma once

#include "research/runtime/Trace.hpp"

#define CONVERTER_TRACE(level) ::vard::research::TraceBuf((level), "umr-csv-converter", "1.0", __LINE__)

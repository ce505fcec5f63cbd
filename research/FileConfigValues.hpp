// File configurations and the import of CAN databases into configuration
// blocks.
#pragma once

#include "research/AllConfigValues.hpp"

#include <iosfwd>

namespace vard::research {

namespace dbcparser {

// Reads a CAN database (DBC text) to its end: one "CANWorkerBase" block per
// message that has signals (object name: message name and "_Base"; its
// identifier, length, signal names and start bits) and one "CANSignalCodec"
// block per signal (object name: the signal name, with a multiplexer
// indicator; bit length, byte order, sign, factor, offset, range and unit).
// Values are the texts of the file. Of two blocks with one long name the
// first stays. Only message ("BO_") and signal ("SG_") lines are read; every
// other statement is skipped, quoted texts over several lines included.
// A malformed message or signal line, or a quoted text that never ends,
// throws exception::FormatException naming the line number.
AllConfigValues readDBC(std::istream& in);

} // namespace dbcparser

} // namespace vard::research

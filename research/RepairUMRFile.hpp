// Repair of a recording that was not closed properly (the program ended, the
// disk ran full, the file was copied while being written).
#pragma once

#include <string>

namespace vard::research {

// Makes the recording readable again in place: follows the chain of records
// as far as it is intact, cuts the file after the last complete record (or
// before an incomplete one) and appends a trailer; a file that already ends
// in a trailer only loses the bytes after it. Only the last 8,000,000 bytes
// of a larger file are walked. A chain that breaks inside the part walked
// cannot be mended by cutting: the file is left unchanged and the result is
// false. Returns true when the file is valid afterwards; every outcome is
// traced.
bool repairUMRFile(const std::string& fileName);

} // namespace vard::research

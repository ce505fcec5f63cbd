// Byte fixtures written as hex text ("AF FE C0 C2"), for golden byte tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Parses hex digit pairs; blanks between them are ignored.
std::vector<std::uint8_t> fromHex(const std::string& text);
// Upper-case hex digit pairs separated by one blank.
std::string toHex(const std::vector<std::uint8_t>& bytes);
std::string toHex(const std::string& bytes);

} // namespace testsupport

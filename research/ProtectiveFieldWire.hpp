// Wire helpers shared by the protective-field message types (evaluation
// cases, their results, fields and the sensor state): zero-terminated texts
// and the bounded stream form of a body.
#pragma once

#include "research/BodyReader.hpp"
#include "research/Types.hpp"
#include "research/UmboDataHeader.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research::detail {

// The text as far as it can travel zero-terminated (up to its first zero byte).
std::size_t zeroTextLength(const std::string& s);
// The bytes up to the first zero byte, then one zero byte.
void writeZeroText(UINT8*& p, const std::string& s);
// The bytes up to the next zero byte, which is consumed and dropped; throws
// exception::TruncatedDataException when the body holds no zero byte.
std::string readZeroText(BodyReader& in);

// Reads the body the header announces into `bytes`, growing with the bytes
// that really arrive. A failed stream, an oversized or a short body give false
// (the latter two with an Error trace line naming `what`, and a failed stream).
bool readStreamBody(std::istream& is, const UmboDataHeader& header, std::vector<UINT8>& bytes, const char* what);
// Writes the bytes at once; a short write sets the stream's bad bit.
void writeStreamBody(std::ostream& os, const std::vector<UINT8>& bytes);

} // namespace vard::research::detail

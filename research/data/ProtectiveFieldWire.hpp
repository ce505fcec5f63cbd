// Wire helpers shared by the protective-field message types (evaluation
// cases, their results, fields and the sensor state): zero-terminated texts
// and the bounded stream form of a body.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <cstddef>
#include <functional>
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

// The stream form of a body: reads the body the header announces, growing
// with the bytes that really arrive, and hands it to `decode`. A failed
// stream, an oversized or a short body give false (the latter two with an
// Error trace line naming `what`, and a failed stream). An exception from
// `decode` is traced as "Cannot decode <what>: <reason>" and fails the stream.
bool decodeStreamBody(std::istream& is, const UmboDataHeader& header, const char* what,
                      const std::function<void(BodyReader&)>& decode);
// Writes the `size` bytes `encode` produces at once, unless the stream has
// failed already. A non-empty `refusal` or an exception from `encode` is
// traced as an Error (prefixed with `refusalPrefix`) and fails the stream;
// a short write sets the stream's bad bit.
void encodeStreamBody(std::ostream& os, std::size_t size, const std::string& refusal,
                      const std::function<void(UINT8*&)>& encode, const std::string& refusalPrefix = {});

} // namespace vard::research::detail

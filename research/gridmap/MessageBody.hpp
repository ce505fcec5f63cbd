// Stream forms of the map messages: the body announced by the message header
// is taken from the stream as a whole and decoded through a BodyReader, so a
// damaged count can never make a decoder reserve more than the body holds.
#pragma once

#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research::gridmap::detail {

// Reads exactly n bytes into `bytes`, growing the buffer as the bytes arrive
// (a damaged size never reserves more memory than the stream really holds).
// A short stream sets eof and fail; a size above UmboDataHeader::MaxBodySize
// sets fail without reading. Returns whether the bytes are there.
bool readMessageBody(std::istream& is, UINT32 n, std::vector<UINT8>& bytes);

// Writes n bytes from `bytes` straight to the stream buffer; a refused write
// sets eof and fail.
void writeMessageBody(std::ostream& os, const std::vector<UINT8>& bytes);

// Map bodies are run-length or sparse coded, so a few bytes can claim a huge
// map. Whatever its body, a map may take kFreeDecodedBytes of memory (a
// uniform map of 8192 x 8192 cells travels in a few kilobytes); beyond that
// at most kMaxExpansion times its body, and never more than kMaxDecodedBytes.
constexpr UINT64 kFreeDecodedBytes = 64ull * 1024 * 1024;
constexpr UINT64 kMaxExpansion = 256;
constexpr UINT64 kMaxDecodedBytes = 256ull * 1024 * 1024;
UINT64 allowedDecodedBytes(std::size_t bodyBytes);
// Throws exception::FormatException when a map of `cells` cells that take
// `decodedBytes` of memory is beyond the bound for a body of `bodyBytes`.
void requireDecodedSize(UINT64 cells, UINT64 decodedBytes, std::size_t bodyBytes);

} // namespace vard::research::gridmap::detail

// Stream forms of the map messages: the body announced by the message header
// is taken from the stream as a whole and decoded through a BodyReader, so a
// damaged count can never make a decoder reserve more than the body holds.
#pragma once

#include "research/Types.hpp"

#include <iosfwd>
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

} // namespace vard::research::gridmap::detail

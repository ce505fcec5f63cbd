/*
 * Moves whole message bodies between streams and byte vectors, reporting stream failures through
 * the state flags, and bounds the memory a decoded map may take by throwing.
 */
#include "research/gridmap/MessageBody.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <algorithm>
#include <istream>
#include <ostream>

namespace vard::research::gridmap::detail {

bool readMessageBody(std::istream& is, UINT32 n, std::vector<UINT8>& bytes)
{
    bytes.clear();
    if (!is.good()) {
        is.setstate(std::ios::failbit);
        return false;
    }
    if (n > UmboDataHeader::MaxBodySize) {
        is.setstate(std::ios::failbit);
        return false;
    }
    if (!readGrowing(is, bytes, n)) {
        bytes.clear();
        return false;
    }
    return true;
}

UINT64 allowedDecodedBytes(std::size_t bodyBytes)
{
    // Bodies up to 256 KiB get the free 64 MiB, a body of 512 KiB may decode to 128 MiB, and from
    // 1 MiB on the limit stays at 256 MiB.
    return std::min(kMaxDecodedBytes, std::max(kFreeDecodedBytes, kMaxExpansion * UINT64(bodyBytes)));
}

void requireDecodedSize(UINT64 cells, UINT64 decodedBytes, std::size_t bodyBytes)
{
    const UINT64 allowed = allowedDecodedBytes(bodyBytes);
    if (decodedBytes > allowed) {
        throw exception::FormatException("a map of " + std::to_string(cells) + " cells would take " +
                                         std::to_string(decodedBytes) + " bytes, more than the " +
                                         std::to_string(allowed) + " allowed for a body of " +
                                         std::to_string(bodyBytes) + " bytes");
    }
}

void writeMessageBody(std::ostream& os, const std::vector<UINT8>& bytes)
{
    if (!os.good()) {
        return;
    }
    const auto n = static_cast<std::streamsize>(bytes.size());
    // sputn may take fewer bytes than offered; the part already taken stays in the stream.
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes.data()), n) != n) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
}

} // namespace vard::research::gridmap::detail

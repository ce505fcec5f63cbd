#include "research/gridmap/MessageBody.hpp"

#include "research/UmboDataHeader.hpp"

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
    constexpr std::size_t kChunk = 1024u * 1024u;
    std::size_t have = 0;
    while (have < n) {
        const std::size_t want = std::min<std::size_t>(n - have, std::max(kChunk, have));
        bytes.resize(have + want);
        const auto got = is.rdbuf()->sgetn(reinterpret_cast<char*>(bytes.data() + have),
                                          static_cast<std::streamsize>(want));
        if (got != static_cast<std::streamsize>(want)) {
            is.setstate(std::ios::eofbit | std::ios::failbit);
            bytes.clear();
            return false;
        }
        have += want;
    }
    return true;
}

void writeMessageBody(std::ostream& os, const std::vector<UINT8>& bytes)
{
    if (!os.good()) {
        return;
    }
    const auto n = static_cast<std::streamsize>(bytes.size());
    if (os.rdbuf()->sputn(reinterpret_cast<const char*>(bytes.data()), n) != n) {
        os.setstate(std::ios::eofbit | std::ios::failbit);
    }
}

} // namespace vard::research::gridmap::detail

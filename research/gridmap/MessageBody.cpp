#include "research/gridmap/MessageBody.hpp"

#include "research/ByteOrder.hpp"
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
    if (!readGrowing(is, bytes, n)) {
        bytes.clear();
        return false;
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

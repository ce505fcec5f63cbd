/*
 * Stores the header fields as big-endian bytes in one array, which the stream, reader and checksum
 * functions share.
 */
#include "research/comm/icmp/icmp_header.hpp"

#include <algorithm>

namespace vard::research::icmp {

icmp_header::icmp_header()
{
    std::fill(m_rep, m_rep + size, UINT8(0));
}

UINT16 icmp_header::decode(std::size_t at) const
{
    return static_cast<UINT16>((m_rep[at] << 8) | m_rep[at + 1]);
}

void icmp_header::encode(std::size_t at, UINT16 n)
{
    m_rep[at] = static_cast<UINT8>(n >> 8);
    m_rep[at + 1] = static_cast<UINT8>(n & 0xFF);
}

void icmp_header::read(BodyReader& in)
{
    in.readBytes(m_rep, size);
}

std::istream& operator>>(std::istream& is, icmp_header& header)
{
    return is.read(reinterpret_cast<char*>(header.m_rep), icmp_header::size);
}

std::ostream& operator<<(std::ostream& os, const icmp_header& header)
{
    return os.write(reinterpret_cast<const char*>(header.m_rep), icmp_header::size);
}

// Expects the other header fields to be set already. With identifier 0x1234, sequence number 1 and
// the 8-byte body "Hello!" in its quote marks, the sum is 0x12F7A, folds to 0x2F7B and is stored
// inverted as 0xD084.
void compute_checksum(icmp_header& header, const UINT8* body, std::size_t bodySize)
{
    UINT32 sum = (UINT32(header.type()) << 8) + header.code() + header.identifier() + header.sequence_number();
    std::size_t i = 0;
    for (; i + 1 < bodySize; i += 2) {
        sum += (UINT32(body[i]) << 8) + body[i + 1];
    }
    if (i < bodySize) {
        // An odd last byte counts as the high half of a word padded with zero.
        sum += UINT32(body[i]) << 8;
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    header.checksum(static_cast<UINT16>(~sum));
}

} // namespace vard::research::icmp

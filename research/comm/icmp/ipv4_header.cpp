/*
 * Reads an IPv4 header in two steps, from a BodyReader or a stream: the fixed part first, then as
 * many option bytes as its length field names.
 */
#include "research/comm/icmp/ipv4_header.hpp"

#include "research/runtime/Exception.hpp"

#include <algorithm>
#include <string>

namespace vard::research::icmp {

ipv4_header::ipv4_header()
{
    std::fill(m_rep, m_rep + max_size, UINT8(0));
}

UINT16 ipv4_header::decode(std::size_t at) const
{
    return static_cast<UINT16>((m_rep[at] << 8) | m_rep[at + 1]);
}

boost::asio::ip::address_v4 ipv4_header::address(std::size_t at) const
{
    boost::asio::ip::address_v4::bytes_type bytes;
    std::copy(m_rep + at, m_rep + at + 4, bytes.begin());
    return boost::asio::ip::address_v4(bytes);
}

// A first byte of 0x46 means version 4 and 6 * 4 = 24 bytes, so 4 option bytes follow. Both
// readers must check this before reading options: a length below 20 would make the subtraction of
// min_size wrap and the read run past m_rep.
bool ipv4_header::hasValidStart() const
{
    return version() == 4 && header_length() >= min_size && header_length() <= max_size;
}

void ipv4_header::read(BodyReader& in)
{
    in.readBytes(m_rep, min_size);
    if (!hasValidStart()) {
        throw exception::FormatException("not an IPv4 header: version " + std::to_string(version()) +
                                         ", header length " + std::to_string(header_length()));
    }
    in.readBytes(m_rep + min_size, header_length() - min_size);
}

std::istream& operator>>(std::istream& is, ipv4_header& header)
{
    is.read(reinterpret_cast<char*>(header.m_rep), ipv4_header::min_size);
    if (!is) {
        return is;
    }
    if (!header.hasValidStart()) {
        is.setstate(std::ios::failbit);
        return is;
    }
    return is.read(reinterpret_cast<char*>(header.m_rep) + ipv4_header::min_size,
                   static_cast<std::streamsize>(header.header_length() - ipv4_header::min_size));
}

} // namespace vard::research::icmp

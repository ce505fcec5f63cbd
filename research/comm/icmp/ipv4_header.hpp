// An IPv4 header as it travels (20 to 60 bytes, options included), as a raw
// socket delivers it in front of each received ICMP message.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cstddef>
#include <istream>

namespace vard::research::icmp {

class ipv4_header
{
public:
    static constexpr std::size_t min_size = 20;
    static constexpr std::size_t max_size = 60;

    ipv4_header();

    UINT8 version() const { return static_cast<UINT8>(m_rep[0] >> 4); }
    // In bytes.
    UINT16 header_length() const { return static_cast<UINT16>((m_rep[0] & 0x0F) * 4); }
    UINT16 total_length() const { return decode(2); }
    UINT8 time_to_live() const { return m_rep[8]; }
    UINT8 protocol() const { return m_rep[9]; }
    boost::asio::ip::address_v4 source_address() const { return address(12); }
    boost::asio::ip::address_v4 destination_address() const { return address(16); }

    // Takes the fixed 20 bytes, then the options the header length names.
    // Throws FormatException when the version is not 4 or the length lies
    // outside 20..60, TruncatedDataException when the bytes end first.
    void read(BodyReader& in);

    // Reads the same way; a wrong version or length fails the stream.
    friend std::istream& operator>>(std::istream& is, ipv4_header& header);

private:
    UINT16 decode(std::size_t at) const;
    boost::asio::ip::address_v4 address(std::size_t at) const;
    bool hasValidStart() const;

    UINT8 m_rep[max_size];
};

} // namespace vard::research::icmp

// The 8-byte ICMP header as it travels: type, code, checksum, identifier and
// sequence number, the last three big-endian. Kept as raw bytes so that it is
// written and read unchanged.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <istream>
#include <ostream>

namespace vard::research::icmp {

class icmp_header
{
public:
    enum { echo_reply = 0, destination_unreachable = 3, echo_request = 8 };
    static constexpr std::size_t size = 8;

    icmp_header();

    UINT8 type() const { return m_rep[0]; }
    UINT8 code() const { return m_rep[1]; }
    UINT16 checksum() const { return decode(2); }
    UINT16 identifier() const { return decode(4); }
    UINT16 sequence_number() const { return decode(6); }

    void type(UINT8 n) { m_rep[0] = n; }
    void code(UINT8 n) { m_rep[1] = n; }
    void checksum(UINT16 n) { encode(2, n); }
    void identifier(UINT16 n) { encode(4, n); }
    void sequence_number(UINT16 n) { encode(6, n); }

    const UINT8* data() const { return m_rep; }

    // Takes the next 8 bytes; throws TruncatedDataException when fewer are left.
    void read(BodyReader& in);

    friend std::istream& operator>>(std::istream& is, icmp_header& header);
    friend std::ostream& operator<<(std::ostream& os, const icmp_header& header);

private:
    UINT16 decode(std::size_t at) const;
    void encode(std::size_t at, UINT16 n);

    UINT8 m_rep[size];
};

// Sets the header's checksum: the Internet checksum (RFC 1071) over the header
// (with its checksum field taken as 0) and the body.
void compute_checksum(icmp_header& header, const UINT8* body, std::size_t bodySize);

} // namespace vard::research::icmp

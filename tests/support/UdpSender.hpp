// Sends datagrams to a UDP port on 127.0.0.1 (or, inside a test network
// namespace, to that namespace's loopback) for receiver tests. The socket is
// made on the constructing thread, so it belongs to that thread's namespace.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class UdpSender
{
public:
    explicit UdpSender(unsigned short port, const std::string& address = "127.0.0.1")
        : m_socket(m_io, boost::asio::ip::udp::v4()),
          m_target(boost::asio::ip::make_address_v4(address), port)
    {
    }

    // True when the whole datagram went out.
    bool send(const std::vector<std::uint8_t>& datagram)
    {
        boost::system::error_code ec;
        const std::size_t n = m_socket.send_to(boost::asio::buffer(datagram), m_target, 0, ec);
        return !ec && n == datagram.size();
    }

private:
    boost::asio::io_context m_io;
    boost::asio::ip::udp::socket m_socket;
    boost::asio::ip::udp::endpoint m_target;
};

} // namespace testsupport

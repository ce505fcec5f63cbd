// A connected pair of TCP sockets on loopback whose I/O service runs on a
// thread of its own, for tests of the socket streams and the connections
// built on them. The destructor closes both sockets and joins the thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <thread>

namespace testsupport {

class LoopbackSockets
{
public:
    using tcp = boost::asio::ip::tcp;

    // `serverReceiveBuffer` > 0 shrinks the accepting side's receive buffer
    // (set on the listener, so the accepted socket has it from the start).
    explicit LoopbackSockets(int serverReceiveBuffer = 0)
        : m_work(boost::asio::make_work_guard(m_io)), client(m_io), server(m_io)
    {
        tcp::acceptor acceptor(m_io);
        acceptor.open(tcp::v4());
        if (serverReceiveBuffer > 0) {
            acceptor.set_option(boost::asio::socket_base::receive_buffer_size(serverReceiveBuffer));
        }
        acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        acceptor.listen();
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
        m_thread = std::thread([this] { m_io.run(); });
    }
    LoopbackSockets(const LoopbackSockets&) = delete;
    LoopbackSockets& operator=(const LoopbackSockets&) = delete;
    ~LoopbackSockets() { stop(); }

    // Ends the I/O thread; streams on the sockets must be gone before.
    void stop()
    {
        if (m_thread.joinable()) {
            m_work.reset();
            m_io.stop();
            m_thread.join();
        }
        boost::system::error_code ignored;
        client.close(ignored);
        server.close(ignored);
    }

    boost::asio::io_context& io() { return m_io; }

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;

public:
    tcp::socket client;
    tcp::socket server;

private:
    std::thread m_thread;
};

} // namespace testsupport

// A scripted TCP peer on 127.0.0.1 for driver tests: one or more listening
// ports (port 0, so the system picks them), each taking one connection at a
// time (a new one replaces the old). It records every byte it receives,
// answers by count (once so many bytes arrived since the last answer) or by
// pattern, sends bytes in chosen chunks with gaps between them, and
// misbehaves on request: silence (no rule), garbage (send anything), split
// and joined telegrams (chunking), a close in the middle of a telegram, and
// a refused port. In the client role its ports listen nowhere and connect
// out instead (a fake unit that connects to the driver's listener), with the
// same scripts on the connection. Everything runs on one I/O thread that the destructor
// stops and joins; the waits have bounds.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// How bytes go out: in pieces of `size` bytes (0: all at once), with `gap`
// between two pieces.
struct TcpChunking
{
    std::size_t size = 0;
    std::chrono::milliseconds gap{0};
};

class ScriptedTcpPeer
{
public:
    using Chunking = TcpChunking;

    explicit ScriptedTcpPeer(std::size_t ports = 1);
    // The client role: `ports` connection slots that connect out.
    struct ClientRole
    {
        std::size_t ports = 1;
    };
    explicit ScriptedTcpPeer(ClientRole role);
    ~ScriptedTcpPeer();
    ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
    ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

    unsigned short port(std::size_t i = 0) const;
    // Client role: connects slot i to 127.0.0.1:`remotePort` (closing a
    // connection it still holds); true once connected within `bound`. What
    // was queued on the slot goes out on the new connection.
    bool connectTo(std::size_t i, unsigned short remotePort,
                   std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Closes the listener: connects to the port are refused from now on.
    void refuse(std::size_t i = 0);

    // Rules of a port run in order, each once: the next one fires when
    // `count` bytes arrived since the previous one fired (or since the
    // connection began), or when `pattern` arrived in them.
    void answerAfter(std::size_t i, std::size_t count, const std::string& bytes, Chunking chunking = {});
    void answerOn(std::size_t i, const std::string& pattern, const std::string& bytes, Chunking chunking = {});
    // Sends on the current connection (queued behind what is being sent;
    // without a connection, on the next one).
    void send(std::size_t i, const std::string& bytes, Chunking chunking = {});
    // Closes the current connection once everything queued has gone out.
    void closeConnection(std::size_t i = 0);

    std::string received(std::size_t i = 0) const;
    std::size_t connections(std::size_t i = 0) const;
    bool waitForReceived(std::size_t i, std::size_t n,
                         std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    bool waitForConnections(std::size_t i, std::size_t n,
                            std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    // Whether everything queued on the port has been written.
    bool waitUntilSent(std::size_t i, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    // Whether the peer closed the connection (the read ended).
    bool waitForPeerClose(std::size_t i, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

private:
    struct Rule
    {
        std::size_t count = 0;
        std::string pattern;
        std::string bytes;
        Chunking chunking;
    };
    struct Piece
    {
        std::string bytes;
        std::chrono::milliseconds gapBefore{0};
        bool close = false;
    };
    struct Port
    {
        explicit Port(boost::asio::io_context& io) : acceptor(io), timer(io) {}
        boost::asio::ip::tcp::acceptor acceptor;
        std::unique_ptr<boost::asio::ip::tcp::socket> connection;
        std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> retired;
        boost::asio::steady_timer timer;
        unsigned short number = 0;
        std::array<char, 4096> readBuffer{};
        std::deque<Rule> rules;
        std::deque<Piece> pieces;
        bool writing = false;
        // Since the last rule fired (or the connection began).
        std::string sinceRule;
        // Guarded by m_mutex.
        std::string received;
        std::size_t connections = 0;
        bool peerClosed = false;
    };

    void onIo(const std::function<void()>& work);
    void accept(Port& port);
    // Makes `socket` the port's connection and starts reading on it.
    void adopt(Port& port, boost::asio::ip::tcp::socket socket);
    void read(Port& port, boost::asio::ip::tcp::socket* socket);
    void applyRules(Port& port);
    void queue(Port& port, const std::string& bytes, Chunking chunking);
    void writeNext(Port& port);
    void notifyWaiters();
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) const;

    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::vector<std::unique_ptr<Port>> m_ports;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::thread m_thread;
};

} // namespace testsupport

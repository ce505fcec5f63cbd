// A TCP server on 127.0.0.1 that a driver connects to for a data stream:
// port 0 unless a test inside its own network namespace asks for a fixed one.
// It counts connections (a new one replaces the old), sends bytes to the
// current connection in chosen pieces, and closes it on demand. One thread,
// stopped and joined by the destructor, serves and alone closes the
// connections; waits have bounds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class TcpPacketServer
{
public:
    // Throws std::runtime_error when it cannot listen.
    explicit TcpPacketServer(unsigned short port = 0, const std::string& address = "127.0.0.1");
    ~TcpPacketServer();
    TcpPacketServer(const TcpPacketServer&) = delete;
    TcpPacketServer& operator=(const TcpPacketServer&) = delete;

    unsigned short port() const { return m_port; }
    std::size_t connections() const;
    // Connections the peer has closed so far.
    std::size_t closedByPeer() const;
    bool waitForConnections(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    // Sends on the current connection (waiting up to `bound` for one), in
    // pieces of `chunk` bytes (0: at once) with `gap` between; false when no
    // connection came or the send failed.
    bool send(const std::string& bytes, std::size_t chunk = 0, std::chrono::milliseconds gap = {},
              std::chrono::milliseconds bound = std::chrono::seconds(30));
    void closeConnection();

private:
    void serve();
    // On the serving thread only.
    void closeCurrent(bool byPeer);

    int m_listenFd = -1;
    unsigned short m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_connectionFd = -1;
    std::size_t m_connections = 0;
    std::size_t m_closedByPeer = 0;
    bool m_stop = false;
    bool m_closeRequested = false;
    // Held while bytes go out, so that the connection stays open meanwhile.
    std::mutex m_sendMutex;
    std::thread m_thread;
};

} // namespace testsupport

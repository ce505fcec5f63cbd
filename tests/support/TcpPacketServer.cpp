/*
 * Runs a listening socket and one background thread that accepts peers, throws away what they send
 * and closes their connections, while test threads send and wait. Both sides share their state
 * under m_mutex and signal changes through m_changed; m_sendMutex keeps the descriptor open during
 * a send. Where both locks are held, m_sendMutex is taken first. Stop and close requests are flags
 * that the loop reads on its next round, about 20 ms later at most when it is idle.
 */
#include "support/TcpPacketServer.hpp"

#include "support/TcpListener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testsupport {

TcpPacketServer::TcpPacketServer(unsigned short port, const std::string& address)
{
    m_listenFd = listenOrThrow("TcpPacketServer", address, port);
    m_port = boundPort(m_listenFd);
    // Started last, because serve() uses the listening socket at once; if listening throws, there
    // is no thread to join.
    m_thread = std::thread([this] { serve(); });
}

TcpPacketServer::~TcpPacketServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // The loop polls m_listenFd until it sees m_stop, so the socket may be closed only after the
    // join.
    m_thread.join();
    ::close(m_listenFd);
}

std::size_t TcpPacketServer::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

std::size_t TcpPacketServer::closedByPeer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closedByPeer;
}

bool TcpPacketServer::waitForConnections(std::size_t n, std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_connections >= n; });
}

bool TcpPacketServer::send(const std::string& bytes, std::size_t chunk, std::chrono::milliseconds gap,
                           std::chrono::milliseconds bound)
{
    {
        // Waits without m_sendMutex: the serving thread needs that lock in closeCurrent() before
        // it can install a new connection, so holding it here would keep the awaited connection
        // out.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, bound, [&] { return m_connectionFd >= 0; })) {
            return false;
        }
    }
    // The serving thread closes no connection while this one sends on it.
    std::lock_guard<std::mutex> sending(m_sendMutex);
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read again, since the connection may have ended between the wait and the lock.
        fd = m_connectionFd;
    }
    if (fd < 0) {
        return false;
    }
    // Ten bytes with chunk 4 go out as 4, 4 and 2; empty input skips the loop and returns true.
    const std::size_t piece = chunk == 0 ? bytes.size() : chunk;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (at > 0 && gap.count() > 0) {
            std::this_thread::sleep_for(gap);
        }
        const std::size_t n = std::min(piece, bytes.size() - at);
        if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
            return false;
        }
    }
    return true;
}

void TcpPacketServer::closeConnection()
{
    // The serving thread closes it: it may be reading from it right now.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_connectionFd < 0 || m_stop) {
        return;
    }
    m_closeRequested = true;
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_closeRequested; });
}

void TcpPacketServer::closeCurrent(bool byPeer)
{
    std::lock_guard<std::mutex> sending(m_sendMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_connectionFd >= 0) {
            ::shutdown(m_connectionFd, SHUT_RDWR);
            ::close(m_connectionFd);
            m_connectionFd = -1;
            m_closedByPeer += byPeer ? 1 : 0;
        }
        // Cleared even when no connection is left, so closeConnection() also wakes if the peer
        // closed first.
        m_closeRequested = false;
    }
    m_changed.notify_all();
}

void TcpPacketServer::serve()
{
    char sink[4096];
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {-1, POLLIN, 0}};
        bool closeNow = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) {
                break;
            }
            closeNow = m_closeRequested;
            fds[1].fd = m_connectionFd;
        }
        if (closeNow) {
            closeCurrent(false);
            continue;
        }
        if (::poll(fds, 2, 20) <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                closeCurrent(false); // a new connection replaces the old
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_connectionFd = fd;
                    ++m_connections;
                }
                m_changed.notify_all();
                // fds[1] still names the descriptor just closed, so it must not be read in this
                // round.
                continue;
            }
        }
        if (fds[1].fd >= 0 && fds[1].revents != 0) {
            // Reading empties the socket; unread bytes would make poll() return at once on each
            // round.
            const ssize_t n = ::recv(fds[1].fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                closeCurrent(true);
            }
        }
    }
    closeCurrent(false);
}

} // namespace testsupport

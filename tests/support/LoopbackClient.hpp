// A plain blocking TCP client on 127.0.0.1 for tests of loopback peers: it
// connects, sends bytes and reads with time-outs, recording each read.
#pragma once

#include "support/TelegramBuilder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Holds one TCP connection and collects what arrives in m_received, from whose front the reading
// methods take their result. They all go through readOnce(), which polls up to a deadline, so a
// silent peer ends in a time-out and not in a hang. Bytes beyond those asked for stay buffered for
// the next call. The object owns its descriptor, hence no copying and a close in the destructor.
// Nothing is locked, so calls from several threads need outside ordering.
class LoopbackClient
{
public:
    using Clock = std::chrono::steady_clock;

    LoopbackClient() = default;
    explicit LoopbackClient(std::uint16_t port)
    {
        if (!connect(port)) {
            throw std::runtime_error("LoopbackClient: cannot connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connect(std::uint16_t port)
    {
        // Releases the descriptor of an earlier connection, which would leak once m_fd is
        // overwritten.
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close();
            return false;
        }
        // Turns off Nagle's algorithm, so that a small piece of a telegram goes out without
        // waiting for earlier data to be acknowledged.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return true;
    }

    void close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    bool isOpen() const { return m_fd >= 0; }

    void send(const Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // send() may accept only part of the bytes, so the loop goes on from `done`.
            // MSG_NOSIGNAL makes a closed peer an error here; SIGPIPE would by default end the
            // test process.
            const auto n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("LoopbackClient: send failed");
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads until `count` bytes have arrived in all, the peer closes or the bound passes.
    Bytes read(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(30))
    {
        // One deadline covers all the reads together, so slowly trickling bytes do not extend it.
        // After a time-out or a close the result is shorter than `count`.
        const auto end = Clock::now() + bound;
        while (m_received.size() < count && !m_closed) {
            if (!readOnce(end)) {
                break;
            }
        }
        return take(count);
    }

    // Reads until nothing arrives for `quiet`; returns what was received.
    Bytes readQuiet(std::chrono::milliseconds quiet)
    {
        // Here the deadline is renewed for each read, so the call lasts as long as the gaps stay
        // below `quiet`.
        while (!m_closed && readOnce(Clock::now() + quiet)) {
        }
        return take(m_received.size());
    }

    // Whether the peer closes within the bound (bytes before the close are kept).
    bool waitClosed(std::chrono::milliseconds bound = std::chrono::seconds(30))
    {
        const auto end = Clock::now() + bound;
        while (!m_closed && readOnce(end)) {
        }
        return m_closed;
    }

    // The byte count of each read so far.
    const std::vector<std::size_t>& getReadSizes() const { return m_readSizes; }

private:
    bool readOnce(Clock::time_point end)
    {
        // Rounded up because poll() takes whole milliseconds: 0.4 ms left still polls for 1 ms,
        // where truncation would give up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || m_fd < 0) {
            return false;
        }
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        std::uint8_t buffer[65536];
        const auto n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        // A receive error counts as a close, just like the orderly end (0). A time-out returns
        // above and leaves m_closed false.
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_readSizes.push_back(static_cast<std::size_t>(n));
        m_received.insert(m_received.end(), buffer, buffer + n);
        return true;
    }

    Bytes take(std::size_t count)
    {
        count = std::min(count, m_received.size());
        Bytes out(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(count));
        m_received.erase(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(count));
        return out;
    }

    int m_fd = -1;
    bool m_closed = false;
    Bytes m_received;
    std::vector<std::size_t> m_readSizes;
};

} // namespace testsupport

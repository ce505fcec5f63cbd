/*
 * Opens listening IPv4 TCP sockets for tests. Failure comes back as -1 with errno set, which
 * listenOrThrow turns into an exception; on success the caller owns the descriptor. With port 0
 * the kernel picks a free port, which boundPort then reads back.
 */
#include "support/TcpListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

int openTcpListener(const std::string& address, unsigned short port, int backlog, int socketFlags)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    if (fd < 0) {
        return -1;
    }
    // Allows binding again while old connections on the port are in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        // inet_pton sets no errno for malformed text, so one is supplied for the caller's message.
        errno = EINVAL;
        return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int listenOrThrow(const std::string& owner, const std::string& address, unsigned short port, int backlog)
{
    const int fd = openTcpListener(address, port, backlog);
    if (fd < 0) {
        throw std::runtime_error(owner + ": cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

unsigned short boundPort(int fd)
{
    // Zeroed, so a failed getsockname yields port 0.
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

} // namespace testsupport

// Listening TCP sockets for the fake peers that drivers connect to: bound to
// loopback (or to an address inside a test's own network namespace), port 0
// unless a test asks for a fixed one, close-on-exec.
#pragma once

#include <string>

namespace testsupport {

// The listening socket, or -1 with errno set. `socketFlags` adds flags such
// as SOCK_NONBLOCK.
int openTcpListener(const std::string& address, unsigned short port, int backlog = 8, int socketFlags = 0);

// The same, but throws std::runtime_error("<owner>: cannot listen on
// address:port: reason") when it cannot listen.
int listenOrThrow(const std::string& owner, const std::string& address, unsigned short port, int backlog = 8);

// The port a bound socket has.
unsigned short boundPort(int fd);

} // namespace testsupport

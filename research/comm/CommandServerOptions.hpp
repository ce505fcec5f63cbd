// Who may reach the system's command server, how many clients it serves and
// how much memory it gives them. The defaults serve local clients only; a
// vehicle unit that serves remote workbenches names its address (and, better,
// its peers) here.
#pragma once

#include "research/runtime/Types.hpp"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <set>

namespace vard::research {

struct CommandServerOptions
{
    // The address listened on; loopback unless another one is given.
    boost::asio::ip::address listenAddress = boost::asio::ip::address_v4::loopback();
    // When not empty, only these peers are served.
    std::set<boost::asio::ip::address> allowedPeers;
    // Clients served at once; further connection requests are closed at once.
    std::size_t maxConnections = 256;
    // Bytes queued for one client before further data is dropped.
    std::size_t maxQueuedBytes = 16u * 1024u * 1024u;
    // Bytes the server holds for all clients together: their send queues and
    // the command bodies being read. Data for clients is dropped, and a
    // command whose body does not fit is refused, while it is used up.
    std::size_t maxBufferedBytes = 64u * 1024u * 1024u;
    // A client whose queue stays full this long without taking any of it is
    // disconnected.
    std::chrono::milliseconds maxQueueFullTime{10000};
    // The stream buffers of one connection (0: the kernel's socket buffer
    // sizes, which reach megabytes on loopback).
    UINT32 receiveBufferSize = 64u * 1024u;
    UINT32 sendBufferSize = 64u * 1024u;
    // Longest pause between two accepts while the process has no file
    // descriptor left.
    std::chrono::milliseconds maxAcceptBackoff{200};
};

} // namespace vard::research

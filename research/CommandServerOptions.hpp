// Who may reach the system's command server, and how much it queues for a
// client. The defaults serve local clients only; a vehicle unit that serves
// remote workbenches names its address (and, better, its peers) here.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <set>

namespace vard::research {

struct CommandServerOptions
{
    // The address listened on; loopback unless another one is given.
    boost::asio::ip::address listenAddress = boost::asio::ip::address_v4::loopback();
    // When not empty, only these peers are served.
    std::set<boost::asio::ip::address> allowedPeers;
    // Bytes queued for one client before further data is dropped.
    std::size_t maxQueuedBytes = 16u * 1024u * 1024u;
};

} // namespace vard::research

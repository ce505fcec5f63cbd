// Pings one IPv4 address with ICMP echo requests and tells its owner, through
// handlers run on the pinger's I/O service, whether a reply came back, whether
// the requests timed out a given number of times in a row, or whether the
// network reported the destination unreachable.
//
// A raw socket sees every ICMP packet of the host, so only packets about our
// own request count: an echo reply from the destination with our identifier
// and the current sequence number, or an unreachable report that quotes that
// request. Everything else is left alone.
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/icmp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vard::research::icmp {

class ICMPPinger
{
public:
    using Handler = std::function<void(boost::asio::io_service&)>;
    // Sends one request (ICMP header and body as they go on the wire); false
    // when it could not be sent.
    using RequestSender =
        std::function<bool(const std::vector<UINT8>& packet, const boost::asio::ip::address& destination)>;

    // Called on the service with the result of one receive.
    using ReceiveDone = std::function<void(const boost::system::error_code&, std::size_t)>;
    // Starts one asynchronous receive of a packet into `buffer`.
    using PacketReceiver = std::function<void(std::vector<UINT8>& buffer, ReceiveDone done)>;

    // Opens a raw ICMPv4 socket on the service; throws boost::system::system_error
    // when that is not allowed (raw sockets need CAP_NET_RAW).
    explicit ICMPPinger(boost::asio::io_service& ioService);
    // Sends through `sender` and opens no socket; received packets are handed
    // in through handlePacket.
    ICMPPinger(boost::asio::io_service& ioService, RequestSender sender);
    // Sends through `sender` and receives through `receiver`; no socket.
    ICMPPinger(boost::asio::io_service& ioService, RequestSender sender, PacketReceiver receiver);
    ~ICMPPinger();
    ICMPPinger(const ICMPPinger&) = delete;
    ICMPPinger& operator=(const ICMPPinger&) = delete;

    // The handler is called once `limit` requests in a row went unanswered;
    // without one, requests go on without end.
    void setTimeoutHandler(Handler handler, UINT8 limit);
    void setReplyReceivedHandler(Handler handler);
    void setDestUnreachableHandler(Handler handler);
    // The wait for each reply and the spacing of the requests; 1 s by default.
    void setRequestInterval(const time_duration& interval);

    // Sends the first request to `destination` and starts receiving.
    void start(const boost::asio::ip::address& destination);
    // Ends the current cycle; the next start begins at sequence number 1.
    void reset();

    // The identifier put into our requests: the process id, cut to 16 bits.
    static UINT16 get_identifier();

    // One received packet with its IPv4 header, as a raw ICMP socket delivers it.
    void handlePacket(const UINT8* data, std::size_t size);

    UINT16 getSequenceNumber() const { return m_sequenceNumber; }
    UINT32 getReplyCount() const { return m_replyCount; }
    UINT32 getTimeoutCount() const { return m_timeoutCount; }

private:
    enum class Phase { Idle, AwaitingReply, AwaitingSend };
    enum class PacketKind { Foreign, Reply, Unreachable };

    struct PacketInfo
    {
        PacketKind kind = PacketKind::Foreign;
        std::size_t icmpLength = 0;
        UINT8 timeToLive = 0;
    };

    PacketInfo classify(const UINT8* data, std::size_t size) const;
    bool isOurCurrentRequest(UINT16 identifier, UINT16 sequenceNumber) const;
    bool isDestination(const boost::asio::ip::address_v4& address) const;

    void sendRequest();
    bool send(const std::vector<UINT8>& packet);
    void startReceive();
    void onReceived(const boost::system::error_code& ec, std::size_t length);
    void armTimer(const ptime& at);
    void cancelTimer();
    void onTimer();
    void handleTimeout();
    void onReply(const PacketInfo& packet);
    void onUnreachable();

    Handler m_timeoutHandler;
    Handler m_replyReceivedHandler;
    Handler m_destUnreachableHandler;
    UINT8 m_timeoutLimit = 0;
    boost::asio::ip::icmp::endpoint m_destination;
    boost::asio::io_service& m_ioService;
    std::unique_ptr<boost::asio::ip::icmp::socket> m_socket; // null when a sender is given
    RequestSender m_sender;
    PacketReceiver m_receiver;
    boost::asio::deadline_timer m_timer;
    UINT16 m_sequenceNumber = 0;
    ptime m_timeSent;
    std::shared_ptr<std::vector<UINT8>> m_receiveBuffer;
    UINT32 m_replyCount = 0;
    UINT32 m_timeoutCount = 0;

    time_duration m_requestInterval;
    Phase m_phase = Phase::Idle;
    bool m_receiving = false;
    // Bumped whenever the timer is re-armed or cancelled, so that a wait that
    // was overtaken does nothing when its handler runs.
    UINT64 m_timerGeneration = 0;
    // Expires with the pinger; handlers still queued on the service test it.
    std::shared_ptr<int> m_alive;
};

} // namespace vard::research::icmp

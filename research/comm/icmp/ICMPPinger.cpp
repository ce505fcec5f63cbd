/*
 * Runs a ping as a state machine driven by one timer and at most one pending receive. start sends
 * a request and waits in AwaitingReply; a matching reply leads to Idle, while a time-out leads to
 * AwaitingSend, from where the timer sends the next request, or to Idle once a set handler's limit
 * is reached. Packets from the socket or the receiver pass through onReceived to handlePacket,
 * which classifies them and acts on the phase. After a reply nothing more is sent until start is
 * called again. The state has no lock, so calls and service handlers must not overlap.
 */
#include "research/comm/icmp/ICMPPinger.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"
#include "research/comm/icmp/icmp_header.hpp"
#include "research/comm/icmp/ipv4_header.hpp"

#include <algorithm>
#include <unistd.h>

namespace vard::research::icmp {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

constexpr UINT8 kProtocolICMP = 1;
// An IPv4 packet has at most 65535 bytes, so a whole one fits.
constexpr std::size_t kReceiveBufferSize = 65536;
// The inner quote marks belong to the payload: 8 bytes go out, without the terminating NUL.
const char kRequestBody[] = "\"Hello!\"";
} // namespace

ICMPPinger::ICMPPinger(boost::asio::io_service& ioService)
    : m_destination(),
      m_ioService(ioService),
      m_socket(std::make_unique<boost::asio::ip::icmp::socket>(ioService, boost::asio::ip::icmp::v4())),
      m_timer(ioService),
      m_receiveBuffer(std::make_shared<std::vector<UINT8>>(kReceiveBufferSize)),
      m_requestInterval(boost::posix_time::seconds(1)),
      m_alive(std::make_shared<int>(0))
{
}

ICMPPinger::ICMPPinger(boost::asio::io_service& ioService, RequestSender sender)
    : m_destination(),
      m_ioService(ioService),
      m_sender(std::move(sender)),
      m_timer(ioService),
      m_receiveBuffer(std::make_shared<std::vector<UINT8>>(kReceiveBufferSize)),
      m_requestInterval(boost::posix_time::seconds(1)),
      m_alive(std::make_shared<int>(0))
{
}

ICMPPinger::ICMPPinger(boost::asio::io_service& ioService, RequestSender sender, PacketReceiver receiver)
    : ICMPPinger(ioService, std::move(sender))
{
    m_receiver = std::move(receiver);
}

ICMPPinger::~ICMPPinger()
{
    // Dropped first, because cancelling and closing only queue the pending callbacks: they run
    // after the object is gone and must find that out before touching it. The error_code overloads
    // keep the destructor from throwing.
    m_alive.reset();
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
    if (m_socket) {
        m_socket->close(ignored);
    }
}

void ICMPPinger::setTimeoutHandler(Handler handler, UINT8 limit)
{
    m_timeoutHandler = std::move(handler);
    m_timeoutLimit = limit;
}

void ICMPPinger::setReplyReceivedHandler(Handler handler)
{
    m_replyReceivedHandler = std::move(handler);
}

void ICMPPinger::setDestUnreachableHandler(Handler handler)
{
    m_destUnreachableHandler = std::move(handler);
}

void ICMPPinger::setRequestInterval(const time_duration& interval)
{
    m_requestInterval = interval;
}

UINT16 ICMPPinger::get_identifier()
{
    // For example, process id 70000 gives identifier 4464.
    return static_cast<UINT16>(::getpid() & 0xFFFF);
}

// The sequence number runs on from earlier cycles, so a late reply to an older request does not
// match the new one. The receive started here makes the startReceive call in sendRequest a no-op
// while it is pending. ICMP has no ports, hence the 0.
void ICMPPinger::start(const boost::asio::ip::address& destination)
{
    m_destination = boost::asio::ip::icmp::endpoint(destination, 0);
    startReceive();
    sendRequest();
}

// Leaves a pending receive running; what it delivers while the phase is Idle is dropped by
// handlePacket.
void ICMPPinger::reset()
{
    cancelTimer();
    m_phase = Phase::Idle;
    m_sequenceNumber = 0;
    m_replyCount = 0;
    m_timeoutCount = 0;
}

void ICMPPinger::sendRequest()
{
    // A receive that failed is started again here.
    startReceive();
    icmp_header header;
    header.type(icmp_header::echo_request);
    header.code(0);
    header.identifier(get_identifier());
    header.sequence_number(++m_sequenceNumber);
    const auto* body = reinterpret_cast<const UINT8*>(kRequestBody);
    const std::size_t bodySize = sizeof(kRequestBody) - 1;
    compute_checksum(header, body, bodySize);

    // Sized once and filled: growing the vector by an insert made g++ 12
    // report a false out-of-bounds copy in optimised builds.
    std::vector<UINT8> packet(icmp_header::size + bodySize);
    std::copy_n(header.data(), icmp_header::size, packet.begin());
    std::copy_n(body, bodySize, packet.begin() + icmp_header::size);

    // This one time stamp is the base for the round-trip time, the time-out and the spacing to the
    // next request.
    m_timeSent = universalTime();
    if (send(packet)) {
        VARD_TRACE(TLDebug) << "ICMP echo sent to " << m_destination.address().to_string() << std::endl;
    }
    // An unsent request is left to time out like an unanswered one, so the
    // owner hears of it through the time-out handler.
    m_replyCount = 0;
    m_phase = Phase::AwaitingReply;
    armTimer(m_timeSent + m_requestInterval);
}

bool ICMPPinger::send(const std::vector<UINT8>& packet)
{
    if (m_sender) {
        if (!m_sender(packet, m_destination.address())) {
            VARD_TRACE(TLWarning) << "ICMP echo to " << m_destination.address().to_string() << " not sent"
                                  << std::endl;
            return false;
        }
        return true;
    }
    boost::system::error_code ec;
    m_socket->send_to(boost::asio::buffer(packet), m_destination, 0, ec);
    if (ec) {
        VARD_TRACE(TLWarning) << "ICMP echo to " << m_destination.address().to_string()
                              << " not sent: " << ec.message() << std::endl;
        return false;
    }
    return true;
}

void ICMPPinger::startReceive()
{
    if ((!m_socket && !m_receiver) || m_receiving) {
        return;
    }
    // Set before the receive begins, so that a receiver which calls done at once still leaves the
    // flag cleared.
    m_receiving = true;
    std::weak_ptr<int> alive = m_alive;
    // The callback shares ownership of the buffer, which keeps the memory valid for a receive that
    // outlives the pinger. m_alive is captured weakly, since a strong copy would keep it from
    // expiring.
    auto buffer = m_receiveBuffer;
    auto done = [this, alive, buffer](const boost::system::error_code& ec, std::size_t length) {
        if (!alive.expired()) {
            onReceived(ec, length);
        }
    };
    if (m_receiver) {
        m_receiver(*buffer, done);
    } else {
        m_socket->async_receive(boost::asio::buffer(*buffer), done);
    }
}

void ICMPPinger::onReceived(const boost::system::error_code& ec, std::size_t length)
{
    // Cleared before the packet is handled, so that a handler calling start can begin the next
    // receive itself; the startReceive call at the end then does nothing.
    m_receiving = false;
    if (ec) {
        // Not retried at once, which could spin on an error that stays:
        // the next request receives again.
        if (ec != boost::asio::error::operation_aborted) {
            VARD_TRACE(TLError) << "ICMP receive failed: " << ec.message() << "; receiving again with the next request"
                                << std::endl;
        }
        return;
    }
    const std::weak_ptr<int> alive = m_alive;
    handlePacket(m_receiveBuffer->data(), std::min(length, m_receiveBuffer->size()));
    // A handler run by handlePacket may have destroyed the pinger, so the local weak copy is
    // tested before any member is used again.
    if (!alive.expired()) {
        startReceive();
    }
}

void ICMPPinger::armTimer(const ptime& at)
{
    const UINT64 generation = ++m_timerGeneration;
    // Setting the expiry cancels a pending wait, but a callback already queued still runs. It
    // carries an older generation and returns, which is also why the error code need not be looked
    // at.
    m_timer.expires_at(at);
    std::weak_ptr<int> alive = m_alive;
    m_timer.async_wait([this, alive, generation](const boost::system::error_code&) {
        if (alive.expired() || generation != m_timerGeneration) {
            return;
        }
        onTimer();
    });
}

void ICMPPinger::cancelTimer()
{
    ++m_timerGeneration;
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
}

void ICMPPinger::onTimer()
{
    switch (m_phase) {
    case Phase::AwaitingReply:
        handleTimeout();
        break;
    case Phase::AwaitingSend:
        sendRequest();
        break;
    case Phase::Idle:
        break;
    }
}

// With a limit of 3, the first two time-outs in a row lead to another request and the third calls
// the handler.
void ICMPPinger::handleTimeout()
{
    ++m_timeoutCount;
    VARD_TRACE(TLDebug) << "Timed out ICMP request, num replies:" << m_replyCount
                        << " num_timeouts:" << m_timeoutCount << std::endl;
    if (m_timeoutCount >= m_timeoutLimit && m_timeoutHandler) {
        // Count, phase and timer are settled before the handler runs, so that it can call start
        // without its new cycle being undone afterwards.
        m_timeoutCount = 0;
        m_phase = Phase::Idle;
        cancelTimer();
        m_timeoutHandler(m_ioService);
        return;
    }
    m_phase = Phase::AwaitingSend;
    // After an ordinary time-out this moment has already passed and the next request goes out at
    // once. After an unreachable report it keeps the spacing: with a 1 s interval and a report at
    // 0.2 s, the time-out counts then and the next request leaves at 1.0 s.
    armTimer(m_timeSent + m_requestInterval);
}

bool ICMPPinger::isOurCurrentRequest(UINT16 identifier, UINT16 sequenceNumber) const
{
    return identifier == get_identifier() && sequenceNumber == m_sequenceNumber;
}

bool ICMPPinger::isDestination(const boost::asio::ip::address_v4& address) const
{
    const boost::asio::ip::address destination = m_destination.address();
    // to_v4 throws for an IPv6 address, so is_v4 has to come first.
    return destination.is_v4() && destination.to_v4() == address;
}

ICMPPinger::PacketInfo ICMPPinger::classify(const UINT8* data, std::size_t size) const
{
    PacketInfo info;
    try {
        BodyReader in(data, size);
        ipv4_header ipHeader;
        ipHeader.read(in);
        icmp_header icmpHeader;
        icmpHeader.read(in);
        if (ipHeader.protocol() != kProtocolICMP) {
            return info;
        }
        if (icmpHeader.type() == icmp_header::echo_reply) {
            if (isDestination(ipHeader.source_address()) &&
                isOurCurrentRequest(icmpHeader.identifier(), icmpHeader.sequence_number())) {
                info.kind = PacketKind::Reply;
                // A reply of 36 bytes with a 20-byte IPv4 header gives 16: the ICMP header and the
                // 8-byte body. The subtraction cannot wrap, because read has already taken
                // header_length bytes out of size.
                info.icmpLength = size - ipHeader.header_length();
                info.timeToLive = ipHeader.time_to_live();
            }
        } else if (icmpHeader.type() == icmp_header::destination_unreachable) {
            // The report quotes the IPv4 header of the packet that failed and at
            // least the first 8 bytes of what it carried: our ICMP header.
            ipv4_header quotedIp;
            quotedIp.read(in);
            icmp_header quotedIcmp;
            quotedIcmp.read(in);
            // The report may come from a router on the way, so the quoted destination is compared
            // and not the sender of the report.
            if (quotedIp.protocol() == kProtocolICMP && isDestination(quotedIp.destination_address()) &&
                quotedIcmp.type() == icmp_header::echo_request &&
                isOurCurrentRequest(quotedIcmp.identifier(), quotedIcmp.sequence_number())) {
                info.kind = PacketKind::Unreachable;
            }
        }
    } catch (const exception::FormatException&) {
        // Too short or not IPv4: not about our request.
        info.kind = PacketKind::Foreign;
    }
    return info;
}

void ICMPPinger::handlePacket(const UINT8* data, std::size_t size)
{
    // This also drops a duplicate reply, since the first one has set the phase to Idle.
    if (m_phase == Phase::Idle) {
        return;
    }
    const PacketInfo info = classify(data, size);
    switch (info.kind) {
    case PacketKind::Reply:
        onReply(info);
        break;
    case PacketKind::Unreachable:
        onUnreachable();
        break;
    case PacketKind::Foreign:
        break;
    }
}

void ICMPPinger::onReply(const PacketInfo& packet)
{
    ++m_replyCount;
    m_timeoutCount = 0;
    // Done before the handler is called: if it starts a new request, cancelling afterwards would
    // stop that request's timer.
    m_phase = Phase::Idle;
    cancelTimer();
    const INT64 milliseconds = (universalTime() - m_timeSent).total_milliseconds();
    VARD_TRACE(TLDebug) << packet.icmpLength << " bytes from " << m_destination.address().to_string()
                        << ": icmp_seq=" << m_sequenceNumber << ", ttl=" << static_cast<unsigned>(packet.timeToLive)
                        << ", time=" << milliseconds << " ms" << std::endl;
    if (m_replyReceivedHandler) {
        m_replyReceivedHandler(m_ioService);
    }
}

void ICMPPinger::onUnreachable()
{
    // Counts as a time-out of this request, once: while waiting for a reply
    // the time-out handling runs now (on the service, after the handler),
    // later reports of the same request only reach the handler.
    if (m_phase == Phase::AwaitingReply) {
        // A second report before this wait ends only re-arms it, so the count still rises once. If
        // the handler calls reset or start, the generation moves on and this time-out is dropped.
        armTimer(universalTime());
    }
    if (m_destUnreachableHandler) {
        m_destUnreachableHandler(m_ioService);
    }
}

} // namespace vard::research::icmp

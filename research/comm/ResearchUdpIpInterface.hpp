// A UDP endpoint for datagrams that carry one serialized message body each:
// binds a local port, sends a message to one address or as an IPv4
// broadcast, delivers every received datagram to a message handler on an I/O
// thread of its own and offers one time-out timer on the same thread.
//
// Always owned by a shared pointer; create it with create(). The owner's
// thread calls the public operations; the I/O thread runs the receive
// completions and both handlers. Handlers must neither close their own
// interface (close joins the I/O thread) nor keep the pointer they are given
// beyond the call.
#pragma once

#include "research/runtime/Error.hpp"
#include "research/comm/Interface.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/streambuf.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vard::research {

class ResearchUdpIpInterface : public Interface, public std::enable_shared_from_this<ResearchUdpIpInterface>
{
public:
    using Ptr = std::shared_ptr<ResearchUdpIpInterface>;
    // (error, stream on the datagram's bytes, byte count, this interface); the
    // result is not used. The error is OKZ_SUCCESS for a complete datagram,
    // OKZ_BUFFER_OVERFLOW for one cut to the receive size, and the receive
    // error otherwise. The pointer does not own the interface: it is valid
    // during the call only.
    using MessageHandler = std::function<bool(const Error&, std::istream&, UINT32, Ptr)>;
    using TimeoutHandler = std::function<void(const Error&)>;

    // Bytes delivered of one datagram; longer ones are cut.
    static constexpr std::size_t ReceiveSize = 4096;

    // Opens nothing. With local port 0 open() binds nothing, so the interface
    // never becomes open.
    static Ptr create(const std::string& name, UINT16 localPort);

    ~ResearchUdpIpInterface() override;

    bool open() override;
    // Ends the I/O thread and closes the socket; the handlers stay for a
    // later open. A pending time-out is cancelled.
    void close() override;
    bool isOpen() const override;

    // Stores the handler and starts receiving (at most one receive is
    // pending) and the I/O thread. False when not open or when starting
    // failed.
    bool setMessageHandler(MessageHandler handler);
    // Ends the delivery of datagrams until the next setMessageHandler: a
    // receive still pending completes without a call and none follows, so
    // what arrives meanwhile is left to the kernel, which drops it once the
    // socket's buffer is full. May be called from the handlers; the socket
    // stays bound until close().
    void stopReceiving();
    // Replaces a pending time-out: only the newest one calls its handler.
    void setTimeout(UINT32 milliseconds, TimeoutHandler handler);

    // Sends the message's body (no header) as one datagram, blocking.
    bool sendMessageTo(const boost::asio::ip::udp::endpoint& endpoint, const Serializable& message);
    // `address` in dotted IPv4 form.
    bool sendMessageTo(const std::string& address, int port, const Serializable& message);
    // Enables broadcasting on the socket and sends to the broadcast address.
    bool broadcastMessage(int port, const Serializable& message);

    // Where broadcastMessage sends to; 255.255.255.255 unless changed.
    void setBroadcastAddress(const boost::asio::ip::address_v4& address);
    boost::asio::ip::address_v4 getBroadcastAddress() const;

    // The network interface (by name) the socket is bound to on the next
    // open, so it sends and receives there only; empty: every interface.
    // Opening fails when no interface of that name exists.
    void setBindDevice(const std::string& device);
    std::string getBindDevice() const;

    UINT16 getLocalPort() const { return m_localPort; }
    // Datagrams longer than ReceiveSize that were cut.
    UINT64 getTruncatedDatagramCount() const { return m_truncatedCount.load(); }

private:
    ResearchUdpIpInterface(const std::string& name, UINT16 localPort);

    void startIoThread();
    // Called with m_stateMutex held.
    void startReceiveLocked();
    void onReceive(const boost::system::error_code& ec, std::size_t bytes, UINT64 generation);
    void onTimeout(const boost::system::error_code& ec, UINT64 generation);

    bool sendTo(const boost::asio::ip::udp::endpoint& endpoint, const std::string& addressText, int port,
                const Serializable& message);

    const UINT16 m_localPort;

    boost::asio::io_context m_ioService;
    boost::asio::deadline_timer m_timer;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::unique_ptr<std::thread> m_ioThread;
    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
    boost::asio::ip::udp::endpoint m_senderEndpoint;
    boost::asio::streambuf m_receiveBuffer;
    boost::asio::streambuf m_sendBuffer;
    std::mutex m_sendMutex; // one sender at a time on the send buffer

    // Guards the handlers, the receive state and the time-out generation.
    mutable std::mutex m_stateMutex;
    MessageHandler m_messageHandler;
    TimeoutHandler m_timeoutHandler;
    bool m_receivePending = false;
    bool m_receivingStopped = false;
    // Raised by close, so receive completions of an earlier opening are ignored.
    UINT64 m_receiveGeneration = 0;
    // Raised by each setTimeout, so only the newest wait calls its handler.
    UINT64 m_timeoutGeneration = 0;
    boost::asio::ip::address_v4 m_broadcastAddress = boost::asio::ip::address_v4::broadcast();
    std::string m_bindDevice;

    std::atomic<UINT64> m_truncatedCount{0};
    bool m_lastWasTruncated = false; // I/O thread only
};

} // namespace vard::research

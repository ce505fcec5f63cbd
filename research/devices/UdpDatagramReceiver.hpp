// The UDP listening side of the datagram receivers (RT3000, LITEF units): one
// socket bound to a port of every local IPv4 address, an I/O service and the
// reception thread that runs it. Each datagram (cut to the buffer's size) is
// handed to the datagram handler on the reception thread; a receive error is
// handed to the error handler once and ends reception, so a lasting error
// never re-arms without end.
//
// stop joins and forgets the thread and readies the I/O service for another
// start, so stop, close, open and start receive again.
#pragma once

#include "research/runtime/Types.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vard::research::devices {

class UdpDatagramReceiver
{
public:
    using DatagramHandler = std::function<void(const UINT8* data, std::size_t length)>;
    using ErrorHandler = std::function<void(const boost::system::error_code& error)>;

    UdpDatagramReceiver(std::size_t bufferSize, DatagramHandler onDatagram, ErrorHandler onError);
    ~UdpDatagramReceiver();
    UdpDatagramReceiver(const UdpDatagramReceiver&) = delete;
    UdpDatagramReceiver& operator=(const UdpDatagramReceiver&) = delete;

    // Binds `port` (0: one the system picks) with address reuse; an open
    // socket is closed first. False, with the system's text in `error`, when
    // the socket cannot be opened or bound.
    bool open(UINT16 port, std::string& error);
    bool isOpen() const;
    // The bound port, 0 when closed.
    UINT16 getLocalPort() const;
    // The socket's descriptor (-1 when closed), for tests that provoke errors.
    int getNativeHandle() { return m_socket.is_open() ? static_cast<int>(m_socket.native_handle()) : -1; }

    // Arms a receive and starts the reception thread, which calls `onStarted`
    // before and `onEnded` after running the I/O service. Returns once the
    // thread runs; false when the socket is closed or the thread cannot start.
    // A started receiver is left as it is (true).
    bool start(std::function<void()> onStarted, std::function<void()> onEnded);
    bool isStarted() const { return m_thread != nullptr; }
    // The thread ran and ended (by a receive error or a stop).
    bool hasEnded() const { return m_ended.load(); }
    // Datagrams handed to the datagram handler so far (counted once it
    // returned), for tests that wait for their datagrams to be decoded.
    UINT64 getDeliveredCount() const { return m_delivered.load(); }

    // Stops the I/O service and joins the thread; nothing when not started.
    void stop();
    // stop, then the socket is closed.
    void close();

private:
    void arm();
    void onReceived(UINT64 generation, const boost::system::error_code& error, std::size_t length);
    void threadBody(const std::function<void()>& onStarted, const std::function<void()>& onEnded);

    DatagramHandler m_onDatagram;
    ErrorHandler m_onError;
    std::vector<UINT8> m_buffer;
    boost::asio::io_context m_io;
    boost::asio::ip::udp::socket m_socket;
    // Written by each receive; lives as long as the receiver for a pending one.
    boost::asio::ip::udp::endpoint m_sender;
    // A receive is pending; only the thread that runs the service (or the
    // owner while none does) touches it.
    bool m_armed = false;
    // Completions of receives armed before the last close are ignored.
    std::atomic<UINT64> m_generation{0};
    std::atomic<UINT64> m_delivered{0};
    std::unique_ptr<std::thread> m_thread;
    std::mutex m_startMutex;
    std::condition_variable m_startCondition;
    bool m_threadStarted = false;
    std::atomic<bool> m_ended{false};
};

} // namespace vard::research::devices

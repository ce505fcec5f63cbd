/*
 * Receives UDP datagrams on a thread of its own through a chain of single receives. start arms one
 * receive and runs the I/O service; onReceived hands the datagram over and arms the next, and the
 * service returns once no receive is pending. stop leaves a pending receive queued, whereas close
 * cancels it and invalidates it through the generation counter. open, start, stop and close take
 * no common lock, so the owner has to call them one after another.
 */
#include "research/devices/UdpDatagramReceiver.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <system_error>

namespace vard::research::devices {

UdpDatagramReceiver::UdpDatagramReceiver(std::size_t bufferSize, DatagramHandler onDatagram, ErrorHandler onError)
    : m_onDatagram(std::move(onDatagram)), m_onError(std::move(onError)), m_buffer(bufferSize, 0), m_socket(m_io)
{
}

UdpDatagramReceiver::~UdpDatagramReceiver() { close(); }

bool UdpDatagramReceiver::open(UINT16 port, std::string& error)
{
    close();
    boost::system::error_code ec;
    m_socket.open(boost::asio::ip::udp::v4(), ec);
    if (!ec) {
        // Set before bind, because address reuse has no effect on a socket that is already bound.
        m_socket.set_option(boost::asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        m_socket.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
    }
    if (ec) {
        error = ec.message();
        boost::system::error_code ignored;
        // A socket that opened but failed to bind is closed again, so isOpen does not report it as
        // usable.
        m_socket.close(ignored);
        return false;
    }
    return true;
}

bool UdpDatagramReceiver::isOpen() const { return m_socket.is_open(); }

UINT16 UdpDatagramReceiver::getLocalPort() const
{
    boost::system::error_code ec;
    const auto endpoint = m_socket.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

bool UdpDatagramReceiver::start(std::function<void()> onStarted, std::function<void()> onEnded)
{
    // A thread that ended by itself is still held in m_thread; without this the next check would
    // return true with nothing receiving.
    if (m_thread && m_ended.load()) {
        stop(); // reception ended by itself (a receive error)
    }
    if (m_thread) {
        return true;
    }
    if (!m_socket.is_open()) {
        return false;
    }
    // After a stop the old receive may still be pending; arming a second one would put two
    // receives on the same buffer.
    if (!m_armed) {
        arm();
    }
    std::unique_lock<std::mutex> lock(m_startMutex);
    m_threadStarted = false;
    m_ended.store(false);
    try {
        m_thread = std::make_unique<std::thread>(
            [this, onStarted = std::move(onStarted), onEnded = std::move(onEnded)] { threadBody(onStarted, onEnded); });
    } catch (const std::system_error&) {
        return false;
    }
    // The thread signals before anything else; the bound only guards a
    // system that never schedules it.
    m_startCondition.wait_for(lock, std::chrono::seconds(10), [this] { return m_threadStarted; });
    return true;
}

void UdpDatagramReceiver::threadBody(const std::function<void()>& onStarted, const std::function<void()>& onEnded)
{
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_threadStarted = true;
    }
    m_startCondition.notify_all();
    if (onStarted) {
        onStarted();
    }
    m_io.run();
    if (onEnded) {
        onEnded();
    }
    m_ended.store(true);
}

// Must not be called from a handler: those run on the reception thread, which cannot join itself.
void UdpDatagramReceiver::stop()
{
    if (!m_thread) {
        return;
    }
    m_io.stop();
    if (m_thread->joinable()) {
        m_thread->join();
    }
    m_thread.reset();
    // A pending receive stays queued and completes on the next run.
    m_io.restart();
}

void UdpDatagramReceiver::close()
{
    stop();
    // Raised before the cancelled completion runs below. A receive armed at generation 0 then
    // finds 1 and returns, so closing is not reported as an error.
    ++m_generation;
    if (m_socket.is_open()) {
        boost::system::error_code ignored;
        m_socket.close(ignored);
        // Runs the cancelled completion now, so no stale one waits in the
        // service for the next start.
        m_io.restart();
        m_io.poll();
        m_io.restart();
    }
    m_armed = false;
}

void UdpDatagramReceiver::arm()
{
    m_armed = true;
    const UINT64 generation = m_generation.load();
    m_socket.async_receive_from(boost::asio::buffer(m_buffer), m_sender,
                                [this, generation](const boost::system::error_code& error, std::size_t length) {
                                    onReceived(generation, error, length);
                                });
}

void UdpDatagramReceiver::onReceived(UINT64 generation, const boost::system::error_code& error, std::size_t length)
{
    if (generation != m_generation.load()) {
        return;
    }
    m_armed = false;
    if (error) {
        if (m_onError) {
            m_onError(error);
        }
        return; // nothing left to wait for: the thread ends
    }
    if (m_onDatagram) {
        // The data is valid only during the call, since the next receive reuses the buffer.
        m_onDatagram(m_buffer.data(), length < m_buffer.size() ? length : m_buffer.size());
    }
    ++m_delivered;
    arm();
}

} // namespace vard::research::devices

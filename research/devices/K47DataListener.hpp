// The server-side device of the K47 vehicle unit (type name
// "K47DataListener"): it listens on IPAddress:PortNumber, the unit connects
// and pushes full telegrams, and each telegram is published as a
// VehicleStateBasic, a statistics LogMsg, a Scan and a MeasurementList.
//
// The acceptor is bound and listening from construction on (a port in use
// throws out of the constructor); a peer that connects before run() waits in
// the backlog and is served once run() has started the server thread, which
// runs every accept, read, decoding and publication. One peer is served at a
// time: the next accept is armed, with a new connection, when the current
// connection ends, so a unit that leaves and comes back is served again and
// a second peer waits meanwhile. A failed accept is traced once for a run of
// failures and retried after a pause that grows to 200 ms. The server thread
// blocks in the I/O loop until stop() or the destructor (both act whenever
// the thread runs, whatever the status), which post the closing of the
// acceptor and the connections to it and join it; run() after stop() opens
// the acceptor again.
//
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/Types.hpp"
#include "research/runtime/VardThread.hpp"
#include "research/devices/K47FullDecoder.hpp"
#include "research/devices/K47ReceiveBuffer.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vard::research {
class ConfigValues;
}

namespace vard::research::devices {

class K47DataListener : public Device
{
public:
    using Ptr = std::unique_ptr<K47DataListener, Device::Deleter>;
    using tcp = boost::asio::ip::tcp;

    class connection_manager;

    // One accepted connection; pending operations share its ownership.
    class tcp_connection : public std::enable_shared_from_this<tcp_connection>
    {
    public:
        using pointer = std::shared_ptr<tcp_connection>;
        static constexpr std::size_t kReadBufferSize = 1000000;

        static pointer create(boost::asio::io_context& io, connection_manager& manager, K47DataListener* listener);
        tcp::socket& socket() { return m_socket; }
        // One asynchronous read into the read buffer.
        void start();
        void stop();

    private:
        tcp_connection(boost::asio::io_context& io, connection_manager& manager, K47DataListener* listener);
        void handle_read(const boost::system::error_code& error, std::size_t bytes);

        tcp::socket m_socket;
        connection_manager& m_manager;
        K47DataListener* m_listener;
        std::vector<UINT8> m_readBuffer;
    };

    // The open connections.
    class connection_manager
    {
    public:
        connection_manager() = default;
        connection_manager(const connection_manager&) = delete;
        connection_manager& operator=(const connection_manager&) = delete;
        void start(const tcp_connection::pointer& connection);
        void stop(const tcp_connection::pointer& connection);
        void stop_all();

    private:
        std::set<tcp_connection::pointer> m_connections;
    };

    // Defines the parameters, applies `values` (throws on invalid values)
    // and opens the acceptor (throws boost::system::system_error when the
    // endpoint cannot be bound or listened on).
    K47DataListener(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                    const ConfigValues& values);

    static std::string getDefaultTypeName() { return "K47DataListener"; }

    bool init() override;
    void shutdown() override;
    bool run() override;
    bool stop() override;

    // The port the acceptor listens on (the system's choice for PortNumber 0).
    UINT16 getBoundPort() const { return m_boundPort.load(); }
    // Where each telegram's dump goes (standard output unless changed).
    void setDumpOutput(std::FILE* out) { m_decoder.setDumpOutput(out); }

    // The server thread's function: runs the I/O loop until stop() leaves it
    // without work; then the thread ends.
    bool runServer();
    void stopServer();

protected:
    ~K47DataListener() override;

private:
    void handle_accept(const boost::system::error_code& error);
    void handle_stop();
    // Stops and joins the server thread when it runs, whatever the status.
    void stopServing();
    void openAcceptor();
    // A new connection and one accept into it.
    void armAccept();
    // One accept into the current (unused) connection.
    void acceptInto();
    // Called on the server thread when the served connection has ended.
    void connectionEnded();
    void readCallbackFunction(const UINT8* data, UINT32 length);

    // The I/O service goes last: the acceptor and the sockets belong to it.
    boost::asio::io_context m_ioService;
    tcp::acceptor m_acceptor;
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::unique_ptr<WorkGuard> m_work;
    // Failed accepts are retried after a pause (server thread only).
    boost::asio::steady_timer m_acceptTimer;
    std::chrono::milliseconds m_acceptBackoff{0};
    unsigned m_failedAccepts = 0;
    boost::asio::ip::address m_ipAddress;
    UINT16 m_portNumber = 40000;
    std::atomic<UINT16> m_boundPort{0};
    connection_manager m_connectionManager;
    tcp_connection::pointer m_connection;
    K47FullDecoder m_decoder;
    K47ReceiveBuffer m_receiveBuffer;
    VardThread m_serverThread;
};

} // namespace vard::research::devices

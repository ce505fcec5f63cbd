/*
 * Runs a TCP server on one I/O loop, driven by handlers that each start the next step. An accepted
 * socket goes to the connection manager, reads repeat on it, and their bytes pass through
 * m_receiveBuffer to m_decoder on the server thread. The end of a connection arms the next accept.
 * Other threads touch the acceptor and connections while the server thread is not running;
 * otherwise they post work to the loop. Stopping therefore means posting handle_stop() first and
 * joining the thread afterwards.
 */
#include "research/devices/K47DataListener.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/config/ParamIPAddress.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/K47RunStart.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <exception>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "";
constexpr int kK47ListenBacklog = 128;
// Pauses between failed accepts: the first, and the longest they grow to.
constexpr auto kK47FirstAcceptBackoff = std::chrono::milliseconds(10);
constexpr auto kK47MaxAcceptBackoff = std::chrono::milliseconds(200);
} // namespace

// --- tcp_connection ----------------------------------------------------------

K47DataListener::tcp_connection::pointer K47DataListener::tcp_connection::create(boost::asio::io_context& io,
                                                                                 connection_manager& manager,
                                                                                 K47DataListener* listener)
{
    VARD_TRACE(TLNote) << "Creating new Connection" << std::endl;
    // The constructor is private, so std::make_shared could not reach it; this static member can
    // call new.
    return pointer(new tcp_connection(io, manager, listener));
}

// Each connection allocates its whole read buffer of 1000000 bytes here, before a peer has
// connected.
K47DataListener::tcp_connection::tcp_connection(boost::asio::io_context& io, connection_manager& manager,
                                                K47DataListener* listener)
    : m_socket(io), m_manager(manager), m_listener(listener), m_readBuffer(kReadBufferSize)
{
}

void K47DataListener::tcp_connection::start()
{
    // The handler holds a shared pointer, so the connection and its buffer outlive a pending read
    // even after the manager has dropped them.
    auto self = shared_from_this();
    m_socket.async_read_some(boost::asio::buffer(m_readBuffer),
                             [self](const boost::system::error_code& error, std::size_t bytes) {
                                 self->handle_read(error, bytes);
                             });
}

void K47DataListener::tcp_connection::stop()
{
    boost::system::error_code ignored;
    // Closing cancels a pending read, whose handler then arrives with operation_aborted. The error
    // code overload keeps a failing close from throwing.
    m_socket.close(ignored);
}

void K47DataListener::tcp_connection::handle_read(const boost::system::error_code& error, std::size_t bytes)
{
    VARD_TRACE(TLNote) << "tcp_connection::handle_read(); bytes: " << bytes << ", error code: " << error.message()
                       << std::endl;
    if (!error) {
        try {
            // The bytes must be used before start() below, because the next read overwrites the
            // same buffer. TCP keeps no message borders, so one read may hold part of a telegram
            // or several.
            m_listener->readCallbackFunction(m_readBuffer.data(), static_cast<UINT32>(bytes));
            VARD_TRACE(TLNote) << "Successfully ran readCallbackFunction()" << std::endl;
        } catch (const std::exception& e) {
            // A decoding failure must not end the server thread.
            VARD_TRACE(TLError) << "readCallbackFunction() failed: " << e.what() << std::endl;
        }
        // Reached after a caught exception too: without a pending read, the end of the connection
        // would go unnoticed and no new accept would be armed.
        start();
    } else if (error == boost::asio::error::eof) {
        VARD_TRACE(TLNote) << "Error Code: EOF: Client disconnected, stopping connection..." << std::endl;
        m_manager.stop(shared_from_this());
        m_listener->connectionEnded();
    } else if (error != boost::asio::error::operation_aborted) {
        VARD_TRACE(TLError) << "Should stop connection, client aborted!" << std::endl;
        // Other failures, such as a reset by the peer, end the connection just as an EOF does, so
        // the next peer can be accepted.
        m_manager.stop(shared_from_this());
        m_listener->connectionEnded();
    } else {
        // The read was cancelled on this side, as stop_all() does, so no new accept is armed.
        VARD_TRACE(TLError) << "ASIO Error: " << error.message() << std::endl;
    }
    VARD_TRACE(TLNote) << "Exiting handle_read()" << std::endl;
}

// --- connection_manager --------------------------------------------------------

void K47DataListener::connection_manager::start(const tcp_connection::pointer& connection)
{
    m_connections.insert(connection);
    connection->start();
}

void K47DataListener::connection_manager::stop(const tcp_connection::pointer& connection)
{
    m_connections.erase(connection);
    // The caller's own pointer keeps the connection alive after its removal from the set, so it
    // can still be closed.
    connection->stop();
}

void K47DataListener::connection_manager::stop_all()
{
    for (const tcp_connection::pointer& connection : m_connections) {
        // Closing only queues the cancelled read handlers and runs none of them here, so the set
        // does not change during the loop.
        connection->stop();
    }
    m_connections.clear();
}

// --- K47DataListener -------------------------------------------------------------

K47DataListener::K47DataListener(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                                 const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      m_acceptor(m_ioService),
      m_acceptTimer(m_ioService),
      m_decoder(getPublisher(), __FILE__),
      m_receiveBuffer(K47ReceiveBuffer::Rule::FullTelegram, K47ReceiveBuffer::kListenerCapacity, __FILE__,
                      [this](const UINT8* data, UINT32 length) {
                          m_decoder.readAndDecodeMessage(data, static_cast<UINT16>(length));
                      })
{
    m_serverThread.setFunctionSimple([this] { return runServer(); });
    m_serverThread.setSleepTimeMilliseconds(0);
    define<ParamIPAddress>("IPAddress", m_ipAddress, "The IP address", "0.0.0.0");
    defineParam("PortNumber", m_portNumber, "The http port number where the server listens for requests", "40000");
    // Fills m_ipAddress and m_portNumber, which openAcceptor() reads, so it has to come first.
    fillValuesValidateOrExcept(values);
    m_decoder.setDeviceID(getDeviceID());
    m_decoder.setLongName(getLongName());

    openAcceptor();
    // The accept is started now, but its handler waits until the server thread runs the I/O loop.
    armAccept();
}

K47DataListener::~K47DataListener()
{
    // Whatever the status says (an init after run leaves the server serving
    // in status 3): the thread first, then what its handlers use.
    stopServing();
    VARD_TRACE(TLDebug) << "destructor: Done, device is deleted." << std::endl;
    boost::system::error_code ignored;
    // Also covers a device that never ran, where stopServing() returns at once and the
    // constructor's acceptor is still open.
    m_acceptor.close(ignored);
    m_connectionManager.stop_all();
    m_connection.reset();
}

void K47DataListener::openAcceptor()
{
    // Port 0 lets the system choose once; a reopened acceptor keeps that port.
    const UINT16 port = m_portNumber != 0 ? m_portNumber : m_boundPort.load();
    const tcp::endpoint endpoint(m_ipAddress, port);
    m_acceptor.open(endpoint.protocol());
    // Must precede bind(). On POSIX systems it lets a run() soon after stop() take the port while
    // old connections are still in TIME_WAIT.
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    try {
        m_acceptor.bind(endpoint);
        m_acceptor.listen(kK47ListenBacklog);
    } catch (...) {
        boost::system::error_code ignored;
        // A closed acceptor makes the next run() repeat the whole opening instead of accepting on
        // a half-prepared one.
        m_acceptor.close(ignored);
        throw;
    }
    // With PortNumber 0 and a system choice of 50123, this stores 50123, and the next opening
    // binds 50123 again.
    m_boundPort = m_acceptor.local_endpoint().port();
}

void K47DataListener::armAccept()
{
    m_connection = tcp_connection::create(m_ioService, m_connectionManager, this);
    acceptInto();
}

void K47DataListener::acceptInto()
{
    // The handler holds a plain this. The destructor joins the server thread first, and handlers
    // still queued are destroyed with m_ioService without being called.
    m_acceptor.async_accept(m_connection->socket(),
                            [this](const boost::system::error_code& error) { handle_accept(error); });
}

void K47DataListener::handle_accept(const boost::system::error_code& error)
{
    // The acceptor was closed by handle_stop(), so a retry would only keep the loop busy.
    if (error == boost::asio::error::operation_aborted) {
        return;
    }
    if (error) {
        // A lasting cause (no descriptor left) fails every retry at once:
        // one line for the whole run of failures, and a pause that grows.
        // The failed accept left the connection unused; it takes the retry.
        if (m_failedAccepts++ == 0) {
            VARD_TRACE(TLError) << "Accepting a connection failed: " << error.message()
                                << "; accepting again after a pause" << std::endl;
        }
        // Successive pauses are 10, 20, 40, 80, 160 and 200 ms; doubling 160 gives 320, which is
        // capped at 200.
        m_acceptBackoff = m_acceptBackoff.count() == 0 ? kK47FirstAcceptBackoff
                                                       : std::min(m_acceptBackoff * 2, kK47MaxAcceptBackoff);
        m_acceptTimer.expires_after(m_acceptBackoff);
        m_acceptTimer.async_wait([this](const boost::system::error_code& waited) {
            // Cancelling the timer does not recall a wait that has already expired. Its handler
            // still arrives without an error, so the acceptor is checked as well.
            if (!waited && m_acceptor.is_open()) {
                acceptInto();
            }
        });
        return;
    }
    if (m_failedAccepts > 0) {
        VARD_TRACE(TLNote) << "Accepting connections again after " << m_failedAccepts << " failed attempts"
                           << std::endl;
        m_failedAccepts = 0;
    }
    m_acceptBackoff = std::chrono::milliseconds(0);
    // From here the manager shares ownership with m_connection, which keeps its pointer until
    // armAccept() replaces it.
    m_connectionManager.start(m_connection);
}

void K47DataListener::connectionEnded()
{
    // A read that completed just before handle_stop() can still end its connection afterwards; the
    // closed acceptor then prevents a new accept.
    if (m_acceptor.is_open()) {
        armAccept();
    }
}

void K47DataListener::readCallbackFunction(const UINT8* data, UINT32 length)
{
    m_receiveBuffer.readCallbackFunction(data, length);
}

bool K47DataListener::runServer()
{
    VARD_TRACE(TLDebug) << "Reached runServer()" << std::endl;
    // Blocks while m_work exists or operations are pending, so an idle server does not leave the
    // loop.
    m_ioService.run();
    // Only stop() leaves the loop without work; calling it again would spin.
    return false;
}

void K47DataListener::stopServer()
{
    // Asio sockets, acceptors and timers may not be used from two threads at once, so the closing
    // is handed to the thread that runs the loop.
    boost::asio::post(m_ioService, [this] { handle_stop(); });
}

void K47DataListener::handle_stop()
{
    boost::system::error_code ignored;
    m_acceptTimer.cancel();
    m_acceptor.close(ignored);
    m_connectionManager.stop_all();
    // With the guard gone, run() returns once the cancelled handlers have been delivered.
    m_work.reset();
}

bool K47DataListener::init()
{
    VARD_TRACE(TLNote) << "Reached init()" << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    const bool result = Device::init();
    VARD_TRACE(TLNote) << "Device::init() returned " << result << std::endl;
    if (result) {
        // The decoder belongs to the server thread while it runs.
        if (!m_serverThread.isRunning()) {
            m_decoder.setDeviceID(getDeviceID());
            m_decoder.setLongName(getLongName());
        }
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    return result;
}

bool K47DataListener::run()
{
    // A value means that beginRun() has already settled the result; an empty optional lets the
    // start go on.
    if (const std::optional<bool> done = k47::beginRun(*this, __FILE__)) {
        return *done;
    }
    if (m_serverThread.isRunning()) {
        // Initialised again while serving (a restart without stop): the
        // server goes on as it is.
        VARD_TRACE(TLNote) << "Setting device status to: StatusRunning." << std::endl;
        setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
        return true;
    }
    // The server thread is not running here: the acceptor and the I/O
    // service may be prepared from this thread.
    if (!m_acceptor.is_open()) {
        try {
            openAcceptor();
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "Cannot listen on " << m_ipAddress.to_string() << ":" << m_portNumber << ": "
                                << e.what() << std::endl;
            return false;
        }
        armAccept();
    }
    // Once run() has returned for lack of work, the service counts as stopped, and a further run()
    // would return at once without this call.
    m_ioService.restart();
    // Must exist before the thread starts, or the loop could end as soon as no operation is
    // pending.
    m_work = std::make_unique<WorkGuard>(boost::asio::make_work_guard(m_ioService));
    // A unit connected before the run has its telegrams waiting: the server
    // thread decodes them at once, and they go out (the run has opened the
    // device's publishing before it began).
    VARD_TRACE(TLNote) << "Starting server thread.." << std::endl;
    m_serverThread.start();
    VARD_TRACE(TLNote) << "Started server thread." << std::endl;
    VARD_TRACE(TLNote) << "Setting device status to: StatusRunning." << std::endl;
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

bool K47DataListener::stop()
{
    // Keyed on the server thread, not on the status: an init while serving
    // leaves status 3 with the thread still at work.
    if (!m_serverThread.isRunning()) {
        if (isRunning()) {
            setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        }
        return true;
    }
    VARD_TRACE(TLNote) << "Stopping device." << std::endl;
    stopServing();
    // The status changes after the join, so no handler is still at work when the device reports
    // itself initialized.
    if (isRunning()) {
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    }
    VARD_TRACE(TLNote) << "K47DataListener device is now stopped, but still connected." << std::endl;
    return true;
}

void K47DataListener::stopServing()
{
    if (!m_serverThread.isRunning()) {
        return;
    }
    // Has to precede the join: the thread is blocked in the I/O loop and leaves it only after
    // handle_stop() has run there.
    stopServer();
    VARD_TRACE(TLNote) << "Stopping server thread.." << std::endl;
    m_serverThread.stop();
    VARD_TRACE(TLNote) << "Stopped server thread." << std::endl;
}

// Releases nothing; serving ends through stop() or the destructor.
void K47DataListener::shutdown() {}

} // namespace vard::research::devices

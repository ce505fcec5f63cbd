/*
 * Runs one IPv4 UDP socket and one timer on a common I/O service. Sends block on the caller's
 * thread and go out through sendTo, while receives and time-outs complete on a thread that
 * setMessageHandler or setTimeout starts on demand. The socket must be open before
 * setMessageHandler can start receiving; after that, onReceive starts the next receive itself.
 * Both threads share the handlers and flags under m_stateMutex, which is released before a handler
 * is called. Completions carry the generation they were started in, so that late ones can be told
 * apart. close() ends the thread first, then resets the rest for another open().
 */
#include "research/comm/ResearchUdpIpInterface.hpp"

#include "research/runtime/Trace.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <ostream>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
constexpr const char* kTypeName = "UPD Interface";

using boost::asio::ip::udp;

// Callers pass ports as int, so the range is checked before the cast to unsigned short: 65537
// would otherwise wrap to port 1.
bool isValidPort(int port)
{
    return port >= 0 && port <= 65535;
}
} // namespace

// The constructor is private, so the object starts out in a shared pointer. onReceive depends on
// that: without a shared owner weak_from_this() is expired and no datagram reaches the handler.
ResearchUdpIpInterface::Ptr ResearchUdpIpInterface::create(const std::string& name, UINT16 localPort)
{
    return Ptr(new ResearchUdpIpInterface(name, localPort));
}

ResearchUdpIpInterface::ResearchUdpIpInterface(const std::string& name, UINT16 localPort)
    : Interface(kTypeName, name), m_localPort(localPort), m_timer(m_ioService)
{
}

ResearchUdpIpInterface::~ResearchUdpIpInterface()
{
    // The I/O thread uses the members through a plain this pointer, so it has to be joined before
    // they are destroyed.
    close();
}

bool ResearchUdpIpInterface::open()
{
    if (isOpen()) {
        VARD_TRACE(TLWarning) << "Tried to open udp socket, but is already open: " << getLongName() << std::endl;
        return false;
    }
    VARD_TRACE(TLDebug) << "Opening UDP socket " << getLongName() << std::endl;
    if (!m_socket) {
        m_socket = std::make_unique<udp::socket>(m_ioService);
    }
    // With port 0 the call succeeds, yet the socket object is only created, not opened. isOpen()
    // stays false, and a later send fails with OKZ_ASIO_NOT_SOCKET.
    if (m_localPort == 0) {
        return true;
    }

    // One error code runs through the steps below: each is skipped once an earlier one has failed,
    // and the first failure is recorded at the end.
    boost::system::error_code ec;
    m_socket->open(udp::v4(), ec);
    if (!ec) {
        // A program started meanwhile must not keep the port bound after we
        // close it.
        ::fcntl(m_socket->native_handle(), F_SETFD, FD_CLOEXEC);
    }
    const std::string device = getBindDevice();
    if (!ec && !device.empty()) {
        // Before the bind, so that sockets on other interfaces may take the
        // same port.
        if (::setsockopt(m_socket->native_handle(), SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                         static_cast<socklen_t>(device.size())) != 0) {
            // errno is saved before anything is traced, because the calls made for the trace line
            // may overwrite it.
            ec = boost::system::error_code(errno, boost::system::system_category());
            VARD_TRACE(TLError) << "Cannot bind udp socket " << getLongName() << " to interface \"" << device
                                << "\": " << ec.message() << std::endl;
            // A separate code for the close keeps the setsockopt error in ec, which skips the bind
            // and makes open() return false.
            boost::system::error_code ignored;
            m_socket->close(ignored);
        }
    }
    if (!ec) {
        m_socket->bind(udp::endpoint(boost::asio::ip::address_v4::any(), m_localPort), ec);
        if (ec) {
            // An open but unbound socket would count as open and refuse the
            // next open.
            boost::system::error_code ignored;
            m_socket->close(ignored);
        }
    }
    if (ec) {
        setLastError(ec);
        VARD_TRACE(TLError) << "Error opening and binding udp socket: " << ec.message() << std::endl;
        return false;
    }
    return true;
}

void ResearchUdpIpInterface::close()
{
    // Makes run() return after the handler it is in. Without this the join below would not end,
    // since the work guard keeps run() waiting even when nothing is pending.
    m_ioService.stop();
    if (m_ioThread && m_ioThread->joinable()) {
        if (m_ioThread->get_id() == std::this_thread::get_id()) {
            // The thread cannot wait for itself: it leaves the I/O service
            // after this handler, and the next close from outside ends it.
            VARD_TRACE(TLError) << getLongName()
                                << ": close() called on the interface's own I/O thread; only stopping it"
                                << std::endl;
            // m_work and m_ioThread are left set here, so startIoThread starts no second thread
            // until a close from outside has joined this one.
            return;
        }
        m_ioThread->join();
    }
    // From here on no I/O thread runs, so the timer and the socket can be changed without racing a
    // completion. Clearing m_work also lets startIoThread start a new thread later.
    m_ioThread.reset();
    m_work.reset();

    boost::system::error_code ignored;
    m_timer.cancel(ignored);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Completions of this opening still queued are ignored from now on.
        ++m_receiveGeneration;
        // A wait that has already expired carries no error and would pass the first test in
        // onTimeout; the raised generation is what stops it.
        ++m_timeoutGeneration;
        // The old receive's completion no longer clears this flag, as its generation is outdated.
        // Left true, it would keep setMessageHandler from starting a receive after the next open.
        m_receivePending = false;
    }
    // A stopped I/O service returns from run() at once, so the next thread would end immediately
    // without this.
    m_ioService.restart();

    if (isOpen()) {
        VARD_TRACE(TLDebug) << "Closing UDP socket " << getLongName() << std::endl;
        boost::system::error_code ec;
        m_socket->close(ec);
        if (ec) {
            setLastError(ec);
            VARD_TRACE(TLError) << "Failed to close socket of " << getLongName() << ": " << Error(ec).shortDesc()
                                << std::endl;
        }
    }
}

bool ResearchUdpIpInterface::isOpen() const
{
    // The pointer is null until the first open(); after close() the socket object remains but is
    // no longer open.
    return m_socket && m_socket->is_open();
}

// Also the way to resume after stopReceiving() and to start receiving after a close and reopen,
// since open() starts no receive. The handler is stored even when the call returns false because
// the socket is closed.
bool ResearchUdpIpInterface::setMessageHandler(MessageHandler handler)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_messageHandler = std::move(handler);
        m_receivingStopped = false;
    }
    if (!isOpen()) {
        VARD_TRACE(TLError) << "Before setting a message handler open() needs to be called." << std::endl;
        return false;
    }
    try {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            // Two receives at once would share m_receiveBuffer and m_senderEndpoint. If one is
            // still pending from before stopReceiving(), clearing the stop flag above is enough to
            // bring it back into use.
            if (!m_receivePending) {
                startReceiveLocked();
            }
        }
        startIoThread();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "SetMessageHandler: Exception occurred during starting io service:" << e.what()
                            << std::endl;
        return false;
    }
    return true;
}

void ResearchUdpIpInterface::stopReceiving()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // The pending receive is not cancelled. The datagram that completes it is discarded by
    // onReceive, which then starts no other.
    m_receivingStopped = true;
}

// Needs no open socket, as the timer depends only on the I/O service. If two calls follow each
// other closely, with generations 1 and 2, the completion of wait 1 finds 2 in m_timeoutGeneration
// and returns without calling a handler.
void ResearchUdpIpInterface::setTimeout(UINT32 milliseconds, TimeoutHandler handler)
{
    UINT64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_timeoutHandler = std::move(handler);
        generation = ++m_timeoutGeneration;
    }
    try {
        // Re-arming cancels a wait still pending; the generation also stops
        // a wait that expired but has not yet run.
        m_timer.expires_from_now(boost::posix_time::milliseconds(milliseconds));
        m_timer.async_wait(
            [this, generation](const boost::system::error_code& ec) { onTimeout(ec, generation); });
        startIoThread();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "SetTimeout: Exception occurred during starting io service:" << e.what()
                            << std::endl;
    }
}

void ResearchUdpIpInterface::startIoThread()
{
    // The work guard doubles as the sign that a thread has been started, so repeated calls from
    // setMessageHandler and setTimeout leave the running one alone.
    if (m_work) {
        return;
    }
    // Without the guard run() would return as soon as neither a receive nor a wait is pending, for
    // example after a time-out has fired, and later operations would find no thread.
    m_work.emplace(boost::asio::make_work_guard(m_ioService));
    try {
        m_ioThread = std::make_unique<std::thread>([this] {
            // An exception that leaves a thread function terminates the program, so it is traced
            // here instead.
            try {
                m_ioService.run();
            } catch (const std::exception& e) {
                VARD_TRACE(TLError) << getLongName() << ": I/O thread ended by an exception: " << e.what()
                                    << std::endl;
            }
        });
    } catch (...) {
        // Otherwise the guard would claim a thread that does not exist, and a later call would not
        // try again.
        m_work.reset();
        throw;
    }
}

void ResearchUdpIpInterface::startReceiveLocked()
{
    const UINT64 generation = m_receiveGeneration;
    // One byte more than is delivered, so a longer datagram shows as such.
    m_socket->async_receive_from(m_receiveBuffer.prepare(ReceiveSize + 1), m_senderEndpoint,
                                 [this, generation](const boost::system::error_code& ec, std::size_t bytes) {
                                     onReceive(ec, bytes, generation);
                                 });
    // Set last, so that an exception while starting the receive leaves the flag false and a later
    // setMessageHandler can try again. The completion cannot overtake this line, because onReceive
    // first needs the mutex held here.
    m_receivePending = true;
}

void ResearchUdpIpInterface::onReceive(const boost::system::error_code& ec, std::size_t bytes, UINT64 generation)
{
    if (ec == boost::asio::error::operation_aborted) {
        VARD_TRACE(TLDebug) << "OnAsyncReceive: operation_aborted: " << ec.message() << std::endl;
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // An aborted receive from before a close may be delivered after a new one has started; it
        // must not clear the flag that belongs to the new one.
        if (generation == m_receiveGeneration) {
            m_receivePending = false;
        }
        return;
    }

    MessageHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (generation != m_receiveGeneration) {
            return; // from before the last close
        }
        // Returns before the commit, so the bytes just received never become readable and the next
        // receive overwrites them.
        if (m_receivingStopped) {
            m_receivePending = false;
            return;
        }
        // Copied so that the call runs without the lock. The handler may call stopReceiving() or
        // setMessageHandler(), which take the same non-recursive mutex, and replacing the handler
        // does not affect a call in progress.
        handler = m_messageHandler;
    }

    // Some platforms report a cut datagram as an error of its own.
    const bool truncated = bytes > ReceiveSize || ec == boost::asio::error::message_size;
    // The extra byte is left out: 4097 received bytes give a count of 4096, and 100 stay 100.
    const std::size_t count = std::min(bytes, ReceiveSize);
    Error error(OKZ_SUCCESS);
    if (truncated) {
        const UINT64 total = ++m_truncatedCount;
        error.set(OKZ_BUFFER_OVERFLOW);
        setLastError(OKZ_BUFFER_OVERFLOW);
        // Three cut datagrams in a row give one line and raise the count by three. A complete
        // datagram or another receive error in between ends the run, so the next cut is traced
        // again.
        if (!m_lastWasTruncated) {
            // Once per run of cut datagrams, so a flood cannot flood the trace.
            VARD_TRACE(TLWarning) << getLongName() << ": received a datagram longer than " << ReceiveSize
                                  << " bytes from " << m_senderEndpoint.address().to_string() << ":"
                                  << m_senderEndpoint.port() << "; only its first " << ReceiveSize
                                  << " bytes are delivered (" << total << " cut so far)" << std::endl;
        }
    } else if (ec) {
        error = Error(ec);
        setLastError(ec);
        VARD_TRACE(TLWarning) << "OnAsyncReceive: " << getLongName() << ": " << ec.message() << std::endl;
    }
    m_lastWasTruncated = truncated;

    // Only count bytes become readable, so the handler's stream ends at the delivered length even
    // when one byte more was received.
    m_receiveBuffer.commit(count);
    // Not owning: were this thread to hold the last owner, the interface
    // would be destroyed here, on the thread its destructor has to join. The
    // owner's thread destroys it and waits for this call to end first.
    if (handler && !weak_from_this().expired()) {
        {
            // Built from an empty pointer, this one points to the interface but shares no
            // ownership; copies of it do not keep the interface alive either.
            const Ptr self(Ptr(), this);
            std::istream is(&m_receiveBuffer);
            // An exception that got past this point would leave run() and end the I/O thread,
            // stopping receives and time-outs alike.
            try {
                handler(error, is, static_cast<UINT32>(count), self);
            } catch (const std::exception& e) {
                VARD_TRACE(TLError) << getLongName() << ": message handler threw: " << e.what() << std::endl;
            } catch (...) {
                VARD_TRACE(TLError) << getLongName() << ": message handler threw" << std::endl;
            }
        }
    }
    // Drops what the handler left unread, so the next datagram does not begin with the rest of
    // this one. The stream is therefore useful only during the call.
    m_receiveBuffer.consume(m_receiveBuffer.size());

    std::string failure;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (generation != m_receiveGeneration) {
            return;
        }
        // Clearing the flag and starting the next receive happen under one lock, so a
        // setMessageHandler on another thread cannot slip in a second receive. If the handler
        // called stopReceiving(), the flag stays false and the next setMessageHandler starts
        // afresh.
        m_receivePending = false;
        if (isOpen() && !m_receivingStopped) {
            try {
                startReceiveLocked();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
    }
    if (!failure.empty()) {
        VARD_TRACE(TLError) << getLongName() << ": could not start the next receive: " << failure << std::endl;
    }
}

void ResearchUdpIpInterface::onTimeout(const boost::system::error_code& ec, UINT64 generation)
{
    if (ec) {
        return; // cancelled
    }
    TimeoutHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (generation != m_timeoutGeneration) {
            return; // replaced by a newer time-out
        }
        // Called from a copy and without the lock, so the handler may call setTimeout() to arm
        // itself again, although that replaces m_timeoutHandler.
        handler = m_timeoutHandler;
    }
    if (handler) {
        try {
            handler(Error(OKZ_SUCCESS));
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << getLongName() << ": time-out handler threw: " << e.what() << std::endl;
        } catch (...) {
            VARD_TRACE(TLError) << getLongName() << ": time-out handler threw" << std::endl;
        }
    }
}

bool ResearchUdpIpInterface::sendMessageTo(const udp::endpoint& endpoint, const Serializable& message)
{
    return sendTo(endpoint, endpoint.address().to_string(), endpoint.port(), message);
}

bool ResearchUdpIpInterface::sendMessageTo(const std::string& address, int port, const Serializable& message)
{
    // A closed socket is reported before a bad address or port. sendTo returns ahead of using the
    // endpoint, so an empty one will do.
    if (!isOpen()) {
        return sendTo(udp::endpoint(), address, port, message);
    }
    boost::system::error_code ec;
    // Parses the text only and looks up no host names; a name such as localhost is rejected as not
    // an IPv4 address.
    const boost::asio::ip::address_v4 ip = boost::asio::ip::make_address_v4(address, ec);
    if (ec || !isValidPort(port)) {
        setLastError(OKZ_ASIO_INVALID_ARGUMENT);
        VARD_TRACE(TLError) << "Exception during broadcasting message to " << address << ":" << port << ": "
                            << (ec ? "not an IPv4 address" : "port out of range") << std::endl;
        return false;
    }
    return sendTo(udp::endpoint(ip, static_cast<unsigned short>(port)), address, port, message);
}

bool ResearchUdpIpInterface::broadcastMessage(int port, const Serializable& message)
{
    // Read once, so that the send and the trace lines name the same target even if
    // setBroadcastAddress is called meanwhile.
    const boost::asio::ip::address_v4 target = getBroadcastAddress();
    if (!isOpen()) {
        return sendTo(udp::endpoint(), target.to_string(), port, message);
    }
    if (!isValidPort(port)) {
        setLastError(OKZ_ASIO_INVALID_ARGUMENT);
        VARD_TRACE(TLError) << "Exception during broadcasting message to " << target.to_string() << ":" << port
                            << ": port out of range" << std::endl;
        return false;
    }
    boost::system::error_code ec;
    // The system refuses to send to a broadcast address without this option. It belongs to the
    // native socket and is lost with close(), hence it is set on every call.
    m_socket->set_option(boost::asio::socket_base::broadcast(true), ec);
    if (ec) {
        setLastError(ec);
        VARD_TRACE(TLError) << "Exception during broadcasting message to " << target.to_string() << ":" << port
                            << ": " << ec.message() << std::endl;
        return false;
    }
    return sendTo(udp::endpoint(target, static_cast<unsigned short>(port)), target.to_string(), port, message);
}

// Common end of the send paths. Failures inside the locked block are collected in ec, code and
// failure, then recorded and traced after m_sendMutex is released.
bool ResearchUdpIpInterface::sendTo(const udp::endpoint& endpoint, const std::string& addressText, int port,
                                    const Serializable& message)
{
    if (!isOpen()) {
        setLastError(OKZ_ASIO_NOT_SOCKET);
        VARD_TRACE(TLError) << "Tried to broadcast message without open socket. " << getLongName() << std::endl;
        return false;
    }

    std::string failure;
    ErrorCode code = OKZ_SUCCESS;
    boost::system::error_code ec;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        try {
            // Nothing of an earlier failed send may precede this message.
            m_sendBuffer.consume(m_sendBuffer.size());
            std::ostream os(&m_sendBuffer);
            message.write(os);
            const std::size_t size = m_sendBuffer.size();
            // A stream in a failed state may have left part of a message in the buffer, which must
            // not go out as if it were whole.
            if (!os) {
                code = OKZ_INVALID_VALUE;
                failure = "the message could not be written";
            } else if (size == 0) {
                code = OKZ_INVALID_VALUE;
                failure = "the message is empty";
            } else {
                const std::size_t sent = m_socket->send_to(m_sendBuffer.data(), endpoint, 0, ec);
                if (ec) {
                    failure = ec.message();
                } else if (sent != size) {
                    code = OKZ_ASIO_MESSAGE_SIZE;
                    failure = "only " + std::to_string(sent) + " of " + std::to_string(size) + " bytes sent";
                }
            }
        } catch (const std::exception& e) {
            // Reached when write() or the growing of the buffer throws. ec holds no error then, so
            // this code is the one that gets recorded.
            code = OKZ_COMMAND_NOT_SENT;
            failure = e.what();
        }
        m_sendBuffer.consume(m_sendBuffer.size());
    }

    // A system error comes first: code is still OKZ_SUCCESS when send_to fails, so testing it
    // alone would lose the cause.
    if (ec) {
        setLastError(ec);
    } else if (code != OKZ_SUCCESS) {
        setLastError(code);
    }

    if (!failure.empty()) {
        VARD_TRACE(TLError) << "Exception during broadcasting message to " << addressText << ":" << port << ": "
                            << failure << std::endl;
        return false;
    }
    return true;
}

void ResearchUdpIpInterface::setBroadcastAddress(const boost::asio::ip::address_v4& address)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_broadcastAddress = address;
}

void ResearchUdpIpInterface::setBindDevice(const std::string& device)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Read by open() only; a socket that is already open keeps the device it was bound to.
    m_bindDevice = device;
}

std::string ResearchUdpIpInterface::getBindDevice() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_bindDevice;
}

boost::asio::ip::address_v4 ResearchUdpIpInterface::getBroadcastAddress() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_broadcastAddress;
}

} // namespace vard::research

/*
 * Serves commands over TCP and passes bus messages on to the connected clients. The I/O thread
 * accepts sockets, the registrar turns them into clients, a writer thread per client sends that
 * client's queue, and the reaper takes ended clients apart. Bus messages reach publish(), which
 * filters and queues them; commands reach onMessage(), which runs the handler for one command at a
 * time and queues the reply. m_mutex guards the connection tables and the state, m_busMutex the
 * registration on the bus, and a client's queueMutex its queue; m_mutex is taken before either of
 * the others.
 */
#include "research/device/VardResearchAcceptor.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// How long a command waits for the one before it to finish; after that it is answered with
// OKZ_COMMAND_TIME_OUT instead of being run.
constexpr auto kCommandLockWait = std::chrono::seconds(1);
// Bounds the idle waits of the registrar and the writers (they are woken
// whenever there is work).
constexpr auto kIdleWait = std::chrono::seconds(1);
// How often the reaper looks for clients whose queue stays full.
constexpr auto kSweepPeriod = std::chrono::milliseconds(100);
// The first pause between accepts when descriptors run short.
constexpr auto kFirstAcceptBackoff = std::chrono::milliseconds(10);
// A dropped-data report for the first and then every this many losses.
constexpr UINT64 kDropReportEvery = 1000;

// Shortages of the process or the system that an immediate retry cannot cure.
bool isResourceShortage(const boost::system::error_code& ec)
{
    namespace ae = boost::asio::error;
    // The system-wide file limit is tested separately because boost::asio::error has a name only
    // for the limit of the process.
    return ec == ae::no_descriptors || ec == ae::no_buffer_space || ec == ae::no_memory ||
           ec == boost::system::errc::too_many_files_open_in_system;
}

std::string idHex(UINT16 id)
{
    return hex(id, 4, true);
}

bool isStateChanging(UINT16 id)
{
    return id == CmdManagerRun || id == CmdManagerStop || id == CmdManagerSetFilter ||
           id == CmdManagerSetConfigValues || id == CmdManagerSetAndSaveConfigValues;
}

// Runs its function when it goes out of scope.
template <class F>
class AcceptorScopeExit
{
public:
    explicit AcceptorScopeExit(F f) : m_f(std::move(f)) {}
    AcceptorScopeExit(const AcceptorScopeExit&) = delete;
    AcceptorScopeExit& operator=(const AcceptorScopeExit&) = delete;
    ~AcceptorScopeExit() { m_f(); }

private:
    F m_f;
};

// The target of a message's writer: a string sized for the body the message
// announces, grown should the writer give more.
class AcceptorBodyBuf : public std::streambuf
{
public:
    explicit AcceptorBodyBuf(std::size_t expected)
    {
        // At least 16 bytes, because overflow() grows by doubling and an empty string would stay
        // empty.
        m_bytes.resize(std::max<std::size_t>(expected, 16));
        setp(m_bytes.data(), m_bytes.data() + m_bytes.size());
    }
    // Cuts the string to the bytes written and gives it away. The put pointers still refer to the
    // string as it was, so nothing may be written after this call.
    std::string take()
    {
        m_bytes.resize(used());
        return std::move(m_bytes);
    }

protected:
    // Called when the put area is full. With 16 bytes expected and 17 written, the 17th finds n =
    // 16, the string grows to 32, setp() starts over at 0, pbump() goes back to 16, and used() is
    // 17 afterwards.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const std::size_t n = used();
            m_bytes.resize(m_bytes.size() * 2);
            setp(m_bytes.data(), m_bytes.data() + m_bytes.size());
            pbump(static_cast<int>(n));
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

private:
    std::size_t used() const { return static_cast<std::size_t>(pptr() - pbase()); }

    std::string m_bytes;
};
} // namespace

// What becomes of a reply once the writer has tried it: the lines traced
// when it went out and when it did not, whether a failure is answered with
// an error reply, and the outcome (guarded by the client's queue mutex).
struct VardResearchAcceptorReport
{
    std::string sentNote;
    std::string failedError;
    bool answerFailure = false;
    enum Outcome { Pending, Sent, Failed } outcome = Pending;
};

// A message queued for one client: its type, its bytes and what its place in
// the queue counts against the limits; replies carry their report.
struct VardResearchAcceptorOutgoing
{
    DataType type = DataTypeCommand;
    std::shared_ptr<const std::string> body;
    // The size taken from getSerializedSize() when the place was reserved, not body->size():
    // exactly this amount has to be given back, or the totals would drift.
    std::size_t counted = 0;
    std::shared_ptr<VardResearchAcceptorReport> report;
};

// One connected peer with its queue and its writer. The writer thread holds a reference of its
// own, so the struct outlives the thread's work. The thread must be joined through stopClient()
// before the last reference goes, since destroying a joinable std::thread ends the program.
struct VardResearchAcceptor::Client
{
    ResearchTcpIpInterface::pointer connection;
    std::string peer;
    bool onBus = false;   // guarded by the acceptor's mutex
    bool retired = false; // likewise
    bool opened = false;  // likewise: set once open() has returned true

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<VardResearchAcceptorOutgoing> queue;
    // Queued bytes, the message being sent included.
    std::size_t queuedBytes = 0;
    // Sequence numbers of the last message queued and of the last one sent.
    UINT64 lastQueued = 0;
    UINT64 lastSent = 0;
    // Since when data has been dropped for this client with nothing of its
    // queue taken; unset while it keeps up.
    std::optional<std::chrono::steady_clock::time_point> fullSince;
    bool stop = false;
    std::thread writerThread;
};

VardResearchAcceptor::VardResearchAcceptor(Serializer* serializer, const ReceiveCmdHandler& handler, UINT16 port)
    : VardResearchAcceptor(serializer, handler, port, Options())
{
}

// Port 0 leaves the server closed until openAcceptor() is called. Another port is opened here,
// which can include the pauses between trials, and a failure throws with the text that
// openAcceptor() left in m_lastError.
VardResearchAcceptor::VardResearchAcceptor(Serializer* serializer, const ReceiveCmdHandler& handler, UINT16 port,
                                           const Options& options)
    : m_serializer(serializer),
      m_handler(handler),
      m_options(options),
      m_acceptTimer(m_io),
      m_reaperEvent(m_reaperMonitor.newEvent())
{
    if (!serializer) {
        throw std::invalid_argument("VardResearchAcceptor needs a Serializer");
    }
    m_serializerToken = serializer->getAliveToken();
    if (port != 0 && !openAcceptor(port)) {
        throw std::runtime_error(getLastError().shortDesc());
    }
}

// closeAcceptor() does nothing on a server that is not listening, so closeConnections() is called
// again for what may be left. The reaper's event is released last, because the connections were
// given it for their disconnect notice.
VardResearchAcceptor::~VardResearchAcceptor()
{
    closeAcceptor();
    closeConnections();
    // No publisher may call into the server once it is gone, whichever
    // client was left.
    leaveBus();
    m_reaperMonitor.releaseEvent(m_reaperEvent);
}

// Silently keeps the old serializer when the argument is null or a client is still connected. A
// handler already registered stays where it is; applyFanoutLocked() uses the new serializer at its
// next registration.
void VardResearchAcceptor::setSerializer(Serializer* serializer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (serializer && m_connections.empty()) {
        m_serializer = serializer;
        m_serializerToken = serializer->getAliveToken();
    }
}

Error VardResearchAcceptor::getLastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

bool VardResearchAcceptor::hasAcceptor() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == ACCEPTOR_OPEN || m_state == SPAWNING_CONNECTION_REGISTRATION;
}

UINT16 VardResearchAcceptor::getLocalPort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    boost::system::error_code ec;
    if (!m_acceptor) {
        return 0;
    }
    const auto endpoint = m_acceptor->local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

std::size_t VardResearchAcceptor::getConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

UINT64 VardResearchAcceptor::getDroppedMessageCount() const
{
    return m_droppedMessages.load();
}

// The limit is for the whole command as the header announces it, its two identifier bytes
// included. Only the three set commands get the large one.
UINT32 VardResearchAcceptor::getCommandSizeLimit(UINT16 id)
{
    switch (id) {
    case CmdManagerSetFilter:
    case CmdManagerSetConfigValues:
    case CmdManagerSetAndSaveConfigValues: return MaxCommandSize;
    default: return MaxSmallCommandSize;
    }
}

std::string VardResearchAcceptor::getRemoteEndPoint(const boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : endpoint.address().to_string();
}

// --- listening -----------------------------------------------------------------

bool VardResearchAcceptor::openAcceptor(UINT16 port)
{
    {
        // The state is claimed before any socket work, so a second call made meanwhile returns
        // false. Each way out below must leave OPENING_ACCEPTOR again, or the server could not be
        // opened a second time.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != NO_ACCEPTOR) {
            return false;
        }
        m_state = OPENING_ACCEPTOR;
    }
    namespace ae = boost::asio::error;
    const boost::asio::ip::tcp::endpoint endpoint(m_options.listenAddress, port);
    bool opened = false;
    // Only an address in use is tried again, with a second between trials and none after the last:
    // were PortTrials 3, a busy port would be given up after about two seconds.
    for (int trial = 1; trial <= PortTrials && !opened; ++trial) {
        boost::system::error_code ec;
        // Each trial needs a new acceptor, since one whose bind failed is still open. ec keeps the
        // first failure, because each step runs only after the one before succeeded.
        auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(m_io);
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) {
            acceptor->set_option(boost::asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            acceptor->bind(endpoint, ec);
        }
        if (!ec) {
            acceptor->listen(128, ec);
        }
        if (ec == ae::address_in_use) {
            VARD_TRACE(TLWarning) << "Port " << port << " still in use (trial " << trial << " of " << PortTrials
                                  << ")" << std::endl;
            acceptor.reset();
            if (trial < PortTrials) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            continue;
        }
        if (ec) {
            const Error error(ec);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_state = NO_ACCEPTOR;
                m_lastError = error;
            }
            VARD_TRACE(TLError) << "Failed to provide port " << port << ": " << error.shortDesc() << std::endl;
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_acceptor = std::move(acceptor);
            m_stopWorkers = false;
        }
        opened = true;
    }
    if (!opened) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = NO_ACCEPTOR;
            m_lastError = OKZ_ASIO_ADDRESS_IN_USE;
        }
        VARD_TRACE(TLError) << "Failed to provide port " << port << ": Port remains in use, giving up" << std::endl;
        return false;
    }
    // A closeAcceptor() before this stopped the I/O service, and run() returns at once until it is
    // restarted.
    m_io.restart();
    m_acceptBackoff = std::chrono::milliseconds(0);
    m_failedAccepts = 0;
    m_refusedInBurst = 0;
    startAccept();
    m_registrar = std::thread([this] { registrar(); });
    m_reaper = std::thread([this] { reaper(); });
    m_ioThread = std::thread([this] { ioThread(); });
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits until the I/O thread has set ACCEPTOR_OPEN, so that hasAcceptor() is true on
        // return and a closeAcceptor() right after it takes effect.
        m_stateChanged.wait(lock, [this] { return m_state != OPENING_ACCEPTOR; });
    }
    VARD_TRACE(TLNote) << "Accepting connection requests on port " << getLocalPort() << std::endl;
    return true;
}

void VardResearchAcceptor::ioThread()
{
    VARD_TRACE(TLDebug) << "Acceptor io_service thread started" << std::endl;
    // Keeps run() from returning while nothing is pending, such as after the acceptor is closed;
    // it goes on until m_io.stop().
    auto work = boost::asio::make_work_guard(m_io);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = ACCEPTOR_OPEN;
    }
    m_stateChanged.notify_all();
    m_io.run();
    VARD_TRACE(TLDebug) << "Acceptor io_service terminated" << std::endl;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = NO_ACCEPTOR;
    }
    m_stateChanged.notify_all();
}

void VardResearchAcceptor::startAccept()
{
    // One accept is pending at a time. The raw pointer in the handler is only compared, as a mark
    // of which accept this was; it is not used to reach the socket.
    m_socketPtr = std::make_unique<boost::asio::ip::tcp::socket>(m_io);
    m_acceptor->async_accept(*m_socketPtr, [this, socket = m_socketPtr.get()](const boost::system::error_code& ec) {
        // An accept aborted by a close can be delivered after a reopen.
        if (socket == m_socketPtr.get()) {
            onAccept(ec);
        }
    });
}

// On the I/O thread. Never waits: registration is the registrar's work.
void VardResearchAcceptor::onAccept(const boost::system::error_code& ec)
{
    namespace ae = boost::asio::error;
    std::unique_ptr<boost::asio::ip::tcp::socket> socket = std::move(m_socketPtr);
    if (ec == ae::operation_aborted || ec == ae::bad_descriptor) {
        return;
    }
    if (ec && isResourceShortage(ec)) {
        // The pending request stays in the backlog; retrying at once would
        // only spin. One line per shortage, then a pause that grows.
        if (m_failedAccepts++ == 0) {
            VARD_TRACE(TLError) << "Failed to accept a connection request: " << Error(ec).shortDesc()
                                << "; accepting again once resources are free" << std::endl;
        }
        // The pause doubles from 10 ms up to the configured limit: with a limit of 50 ms the
        // pauses are 10, 20, 40, 50 and then 50 again. A successful accept sets it back to zero.
        m_acceptBackoff = m_acceptBackoff.count() == 0
                              ? std::min(kFirstAcceptBackoff, m_options.maxAcceptBackoff)
                              : std::min(m_acceptBackoff * 2, m_options.maxAcceptBackoff);
        m_acceptTimer.expires_after(m_acceptBackoff);
        // Cut short (cancelled) when a connection ends and frees a descriptor.
        m_acceptTimer.async_wait([this](const boost::system::error_code&) {
            // The error code is ignored because a cancelled wait means trying now; after
            // closeAcceptor() the acceptor is no longer open and nothing is started.
            if (m_acceptor && m_acceptor->is_open()) {
                startAccept();
            }
        });
        return;
    }
    if (ec) {
        VARD_TRACE(TLError) << "Failed to accept a connection request: " << Error(ec).shortDesc() << std::endl;
    } else {
        if (m_failedAccepts > 0) {
            VARD_TRACE(TLNote) << "Accepting connection requests again after " << m_failedAccepts
                               << " failed attempts" << std::endl;
            m_failedAccepts = 0;
        }
        m_acceptBackoff = std::chrono::milliseconds(0);
        admit(std::move(socket));
    }
    if (m_acceptor && m_acceptor->is_open()) {
        startAccept();
    }
}

// On the I/O thread: hands an accepted socket to the registrar, or closes
// it at once when the server is full.
void VardResearchAcceptor::admit(std::unique_ptr<boost::asio::ip::tcp::socket> socket)
{
    bool refuse = false;
    UINT64 refusedBefore = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Sockets still waiting for the registrar count as well: with a limit of 10, eight
        // connections and two waiting sockets, the next is refused. Otherwise a burst could pass
        // the limit before any of it is registered.
        if (m_connections.size() + m_pendingSockets.size() >= m_options.maxConnections) {
            refuse = true;
        } else {
            m_pendingSockets.push_back(std::move(socket));
            m_registrarWake.notify_all();
        }
    }
    if (refuse) {
        ++m_refusedConnections;
        if (m_refusedInBurst++ == 0) {
            VARD_TRACE(TLWarning) << "Refused connection request from " << getRemoteEndPoint(*socket)
                                  << ": the limit of " << m_options.maxConnections << " connections is reached"
                                  << std::endl;
        }
        boost::system::error_code ignored;
        socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
        return;
    }
    refusedBefore = m_refusedInBurst;
    m_refusedInBurst = 0;
    // Above one only, as the first refusal of the burst has its own line: five refusals give that
    // line and, with the next admission, this summary.
    if (refusedBefore > 1) {
        VARD_TRACE(TLNote) << refusedBefore << " connection requests were refused at the limit of "
                           << m_options.maxConnections << " connections" << std::endl;
    }
}

void VardResearchAcceptor::closeAcceptor()
{
    if (!hasAcceptor()) {
        return;
    }
    // The acceptor belongs to the I/O thread; close it there.
    std::promise<void> closed;
    // The handler uses closed by reference, which holds because this function waits for it. For
    // that reason closeAcceptor() must not be called on the I/O thread: it would wait for itself.
    boost::asio::post(m_io, [this, &closed] {
        boost::system::error_code ec;
        m_acceptor->close(ec);
        if (ec) {
            VARD_TRACE(TLError) << "Error on closing acceptor: " << ec.message()
                                << " - ignoring and closing Acceptor anyway." << std::endl;
        }
        m_acceptTimer.cancel();
        closed.set_value();
    });
    closed.get_future().wait();
    // Before closeConnections(), so that the registrar adds no client after the tables were
    // emptied and the reaper no longer shares m_retired.
    stopWorkers();
    // With the I/O thread still running: closing a connection needs its
    // completions.
    closeConnections();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingSockets.clear();
    }
    m_io.stop();
    if (m_ioThread.joinable()) {
        m_ioThread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acceptor.reset();
        m_state = NO_ACCEPTOR;
    }
    VARD_TRACE(TLDebug) << "Socket acceptor closed" << std::endl;
}

// --- connections -----------------------------------------------------------------

void VardResearchAcceptor::stopWorkers()
{
    {
        // Set under the mutex the registrar waits with, so the wake cannot fall between its test
        // and its wait. Neither worker may call this function, as it joins both.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopWorkers = true;
        m_registrarWake.notify_all();
    }
    m_reaperMonitor.signal(m_reaperEvent);
    if (m_registrar.joinable()) {
        m_registrar.join();
    }
    if (m_reaper.joinable()) {
        m_reaper.join();
    }
}

// Sets up the accepted connections, one after the other; never waits for a
// removal.
void VardResearchAcceptor::registrar()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopWorkers) {
        m_registrarWake.wait_for(lock, kIdleWait, [this] { return m_stopWorkers || !m_pendingSockets.empty(); });
        while (!m_stopWorkers && !m_pendingSockets.empty()) {
            std::unique_ptr<boost::asio::ip::tcp::socket> socket = std::move(m_pendingSockets.front());
            m_pendingSockets.pop_front();
            lock.unlock();
            registerConnection(std::move(socket));
            lock.lock();
        }
    }
}

// Removes connections that ended (woken by their disconnect notification),
// that were retired, or whose queue stayed full too long.
void VardResearchAcceptor::reaper()
{
    bool stop = false;
    while (!stop) {
        // The result is not looked at: a signal and the 100 ms timeout lead to the same pass, so a
        // missed signal only delays a removal by one period.
        m_reaperMonitor.wait(boost::posix_time::milliseconds(kSweepPeriod.count()), m_reaperEvent);
        const auto now = std::chrono::steady_clock::now();
        std::vector<ClientPtr> retired;
        std::vector<ClientPtr> stuck;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stop = m_stopWorkers;
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                const ClientPtr& client = it->second;
                // A client still being set up is not open either; without the opened flag it would
                // be removed in the middle of registerConnection().
                bool remove = client->opened && !it->first->isOpen();
                if (!remove) {
                    std::lock_guard<std::mutex> queueLock(client->queueMutex);
                    // fullSince starts with the first drop while bytes are queued, and a
                    // successful send clears it. With a limit of, say, 5000 ms, a client is
                    // removed when more than 5000 ms pass without such a send.
                    if (client->fullSince && now - *client->fullSince > m_options.maxQueueFullTime) {
                        remove = true;
                        stuck.push_back(client);
                    }
                }
                if (remove) {
                    retireLocked(client);
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
            retired.swap(m_retired);
        }
        for (const ClientPtr& client : stuck) {
            VARD_TRACE(TLWarning) << "Connection " << client->connection->getLongName() << " took no data for "
                                  << m_options.maxQueueFullTime.count()
                                  << " ms while its queue was full; disconnecting it" << std::endl;
        }
        for (const ClientPtr& client : retired) {
            unregisterFromBus(client);
            stopClient(client);
            VARD_TRACE(TLDebug) << "Connection " << client->connection->getLongName() << " removed" << std::endl;
        }
        if (!retired.empty() && !stop) {
            // Descriptors are free again: an accept waiting out a shortage
            // goes on at once.
            boost::asio::post(m_io, [this] { m_acceptTimer.cancel(); });
        }
    }
}

void VardResearchAcceptor::registerConnection(std::unique_ptr<boost::asio::ip::tcp::socket> socket)
{
    boost::system::error_code ec;
    const auto endpoint = socket->remote_endpoint(ec);
    if (ec) {
        VARD_TRACE(TLError) << "Failed to accept a connection request: " << Error(ec).shortDesc() << std::endl;
        socket->close(ec);
        return;
    }
    const std::string peer = endpoint.address().to_string();
    if (!m_options.allowedPeers.empty() && m_options.allowedPeers.count(endpoint.address()) == 0) {
        VARD_TRACE(TLWarning) << "Refused connection request from " << peer << ": peer is not allowed" << std::endl;
        socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        socket->close(ec);
        return;
    }
    VARD_TRACE(TLNote) << "Connection request from " << peer << std::endl;

    auto client = std::make_shared<Client>();
    client->peer = peer;
    client->connection = ResearchTcpIpInterface::create(peer, 0, nullptr);
    // Publishers only queue; closed connections are removed by housekeeping,
    // so the client stays on the bus until it is unregistered here. It gets
    // nothing before its filter is set.
    const bool onBus = !m_serializerToken.expired();
    if (onBus) {
        joinFanout(client);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client->onBus = onBus;
        // Entered before open(), since a command can arrive as soon as the connection is open and
        // onMessage() finds its client through this map.
        m_connections[client->connection] = client;
    }
    client->writerThread = std::thread([this, client] { writer(client); });
    client->connection->setMessageHandler([this](const Error&, const UmboDataHeader* header, isockstream& in,
                                                 ResearchTcpIpInterface::pointer connection, bool& closeConnection) {
        return onMessage(header, in, connection, closeConnection);
    });
    client->connection->setStreamBufferSizes(m_options.receiveBufferSize, m_options.sendBufferSize);
    client->connection->setDisconnectedEvent(&m_reaperMonitor, m_reaperEvent);
    if (!client->connection->open(0, std::move(socket))) {
        // The writer thread is already running, so the client goes through the reaper, which joins
        // it, rather than being dropped here.
        retire(client);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client->opened = true;
    }
    // It may have ended before it counted as opened.
    m_reaperMonitor.signal(m_reaperEvent);
    VARD_TRACE(TLDebug) << "Connection request from " << peer << " succeeded" << std::endl;
}

VardResearchAcceptor::ClientPtr VardResearchAcceptor::find(const ResearchTcpIpInterface::pointer& connection) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_connections.find(connection);
    return it == m_connections.end() ? ClientPtr() : it->second;
}

// m_mutex stays held while the filter is set, so the client cannot leave the bus in between. This
// fixes the order m_mutex before m_busMutex: no code holding m_busMutex may ask for m_mutex.
void VardResearchAcceptor::setFilter(const ResearchTcpIpInterface::pointer& connection, const DataTypeFilter& filter)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_connections.find(connection);
        if (it != m_connections.end() && it->second->onBus && !m_serializerToken.expired()) {
            setFanoutFilter(it->second.get(), filter);
            found = true;
        }
    }
    if (found) {
        VARD_TRACE(TLDebug) << "New data type filter for " << connection->getLongName() << ": " << filter.toString()
                            << std::endl;
    } else {
        const std::string name = connection ? connection->getLongName() : std::string("no connection");
        VARD_TRACE(TLError) << "SetFilter command for " << name
                            << " failed because the connection was not yet fully registered. Please try your "
                               "connection again."
                            << std::endl;
    }
}

// Called from onMessage() while a command of this very connection is handled, so it neither closes
// nor joins: it takes the client off the bus and leaves stopClient() to the reaper. A connection
// not in the map is ignored.
void VardResearchAcceptor::disconnect(const ResearchTcpIpInterface::pointer& connection)
{
    ClientPtr client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_connections.find(connection);
        if (it == m_connections.end()) {
            return;
        }
        client = it->second;
        m_connections.erase(it);
        // Retired in the same step: a shutdown closing every connection now
        // finds it in one of the two lists and joins its threads before the
        // server's I/O service goes.
        retireLocked(client);
    }
    unregisterFromBus(client);
    m_reaperMonitor.signal(m_reaperEvent);
}

void VardResearchAcceptor::retire(const ClientPtr& client)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.erase(client->connection);
        if (!retireLocked(client)) {
            return;
        }
    }
    m_reaperMonitor.signal(m_reaperEvent);
}

// The caller holds m_mutex. The flag lets a client into m_retired once, however many of retire(),
// disconnect() and the reaper come upon it; false means it was retired before.
bool VardResearchAcceptor::retireLocked(const ClientPtr& client)
{
    if (client->retired) {
        return false;
    }
    client->retired = true;
    m_retired.push_back(client);
    return true;
}

void VardResearchAcceptor::unregisterFromBus(const ClientPtr& client)
{
    bool onBus = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Whoever swaps the flag out does the unregistering; a second caller sees false and
        // returns. The lock is dropped before leaveFanout(), which can wait for running bus
        // handlers.
        std::swap(onBus, client->onBus);
    }
    if (!onBus) {
        return;
    }
    const std::string name = client->connection->getLongName();
    if (leaveFanout(client.get())) {
        VARD_TRACE(TLDebug) << "Connection " << name << " unregistered from Serializer." << std::endl;
    } else {
        VARD_TRACE(TLWarning) << "Could not unregister the messageHandler of disconnecting Connection " << name
                              << " from our Serializer: Serializer::isAlive() returned false." << std::endl;
    }
}

// The order matters: stop comes first, so enqueue() takes nothing more; then the close, so a
// blocked send returns; then the join; and the message handler goes last. Must not run on the
// client's own writer thread, which it joins.
void VardResearchAcceptor::stopClient(const ClientPtr& client)
{
    {
        std::lock_guard<std::mutex> lock(client->queueMutex);
        client->stop = true;
    }
    client->queueChanged.notify_all();
    // Closing first wakes a writer blocked in a flush.
    client->connection->close();
    if (client->writerThread.joinable()) {
        client->writerThread.join();
    }
    client->connection->unregisterMessageHandler();
}

void VardResearchAcceptor::closeConnections()
{
    std::map<ResearchTcpIpInterface::pointer, ClientPtr> connections;
    std::vector<ClientPtr> retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
        // While the reaper runs, m_retired is its own to empty; the list is taken here only when
        // the workers are stopped or there is no reaper.
        if (m_stopWorkers || !m_reaper.joinable()) {
            retired.swap(m_retired);
        }
    }
    for (auto& entry : connections) {
        unregisterFromBus(entry.second);
        stopClient(entry.second);
    }
    for (const ClientPtr& client : retired) {
        unregisterFromBus(client);
        stopClient(client);
    }
    VARD_TRACE(TLDebug) << "All remote control connections closed" << std::endl;
}

// --- the bus -----------------------------------------------------------------------

void VardResearchAcceptor::publish(const Serializable& msg)
{
    // Only the pointer is copied under the lock. applyFanoutLocked() replaces the list instead of
    // changing it, so the loop reads an unchanging one while clients come and go. Nothing here may
    // take m_mutex or m_busMutex: applyFanoutLocked() holds m_busMutex while it waits for running
    // calls of this handler, and both would wait forever.
    std::shared_ptr<const Fanout> fanout;
    {
        std::lock_guard<std::mutex> lock(m_fanoutMutex);
        fanout = m_fanout;
    }
    if (!fanout) {
        return;
    }
    const DataType type = msg.getDataType();
    // Encoded for the first client that takes it, shared by the others.
    EncodedBody body;
    for (const FanoutEntry& entry : *fanout) {
        if (!entry.filter.isPassing(type)) {
            continue;
        }
        if (const ClientPtr client = entry.client.lock()) {
            if (client->connection->isOpen()) {
                enqueue(client, msg, true, body);
            }
        }
    }
}

// The types that pass at least one of the filters. (Adding filters to each
// other would drop the types that an even number of them pass.)
DataTypeFilter VardResearchAcceptor::unionOfFilters(const Fanout& entries)
{
    // Collects the boundaries of all filters, then asks at each point whether some filter passes.
    // If one filter passes 10 to 19 and another 15 to 29, the points are 10, 15, 20 and 30; only
    // 10 and 30 change the answer, so the union passes 10 to 29.
    std::vector<DataType> points;
    for (const FanoutEntry& entry : entries) {
        const auto& b = entry.filter.getBoundaries();
        points.insert(points.end(), b.begin(), b.end());
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    // Whether a type passes changes only at boundaries.
    std::vector<DataType> boundaries;
    bool passing = false;
    for (const DataType point : points) {
        const bool any = std::any_of(entries.begin(), entries.end(),
                                     [point](const FanoutEntry& entry) { return entry.filter.isPassing(point); });
        if (any != passing) {
            boundaries.push_back(point);
            passing = any;
        }
    }
    return DataTypeFilter(boundaries.size(), boundaries.data());
}

void VardResearchAcceptor::applyFanoutLocked()
{
    // The caller holds m_busMutex. The single bus registration follows the entries: none left ends
    // it, an existing one gets the new filter, and otherwise the first entry registers. While
    // m_busRegistration is set but its bus is gone, nothing is registered until the list has been
    // empty.
    const DataTypeFilter wanted = unionOfFilters(m_fanoutEntries);
    // The handler stays with the bus it was registered on, even should the
    // server be given another one meanwhile.
    const bool registeredBusAlive = m_busRegistration && !m_registeredBusToken.expired();
    if (m_fanoutEntries.empty()) {
        if (registeredBusAlive) {
            // Returns once no call of the handler runs any more.
            m_registeredBus->unregisterIfRegistered(m_busRegistration);
        }
        m_busRegistration = Serializer::HandlerId();
        m_registeredBus = nullptr;
    } else if (registeredBusAlive) {
        m_registeredBus->setFilter(m_busRegistration, wanted);
    } else if (!m_busRegistration && !m_serializerToken.expired()) {
        m_registeredBus = m_serializer;
        m_registeredBusToken = m_serializerToken;
        // The bus is given the union, so that publish() is not called for types no client wants;
        // publish() then applies each client's own filter.
        m_busRegistration = m_serializer->registerMessageHandler(
            [this](const Serializable& msg, UINT8) {
                publish(msg);
                return true;
            },
            wanted, "command server");
    }
    auto fanout = m_fanoutEntries.empty() ? nullptr : std::make_shared<const Fanout>(m_fanoutEntries);
    std::lock_guard<std::mutex> lock(m_fanoutMutex);
    m_fanout = std::move(fanout);
}

void VardResearchAcceptor::joinFanout(const ClientPtr& client)
{
    std::lock_guard<std::mutex> lock(m_busMutex);
    m_fanoutEntries.push_back(FanoutEntry{client, client.get(), DataTypeFilter()});
    applyFanoutLocked();
}

void VardResearchAcceptor::setFanoutFilter(const Client* client, const DataTypeFilter& filter)
{
    std::lock_guard<std::mutex> lock(m_busMutex);
    for (FanoutEntry& entry : m_fanoutEntries) {
        if (entry.key == client) {
            entry.filter = filter;
        }
    }
    applyFanoutLocked();
}

bool VardResearchAcceptor::leaveFanout(const Client* client)
{
    std::lock_guard<std::mutex> lock(m_busMutex);
    m_fanoutEntries.erase(std::remove_if(m_fanoutEntries.begin(), m_fanoutEntries.end(),
                                         [client](const FanoutEntry& entry) { return entry.key == client; }),
                          m_fanoutEntries.end());
    applyFanoutLocked();
    return !m_serializerToken.expired();
}

// After this no handler of this server is registered on a live bus, and none is running: the
// destructor depends on that.
void VardResearchAcceptor::leaveBus()
{
    std::lock_guard<std::mutex> lock(m_busMutex);
    m_fanoutEntries.clear();
    applyFanoutLocked();
}

// --- sending -----------------------------------------------------------------------

bool VardResearchAcceptor::reserve(std::size_t bytes)
{
    // A failed exchange loads the current total into held, and the limit is tested against it
    // again, so two callers cannot pass it together. With a limit of 100 and 90 held, 10 more are
    // granted and 11 refused. Replies are added without this test, so the total can stand above
    // the limit.
    std::size_t held = m_bufferedBytes.load();
    do {
        if (held + bytes > m_options.maxBufferedBytes) {
            return false;
        }
    } while (!m_bufferedBytes.compare_exchange_weak(held, held + bytes));
    return true;
}

// Takes the same number that reserve() or enqueue() added; the total is unsigned, and giving back
// too much would wrap it to a huge value that blocks further reservations.
void VardResearchAcceptor::release(std::size_t bytes)
{
    m_bufferedBytes.fetch_sub(bytes);
}

UINT64 VardResearchAcceptor::enqueue(const ClientPtr& client, const Serializable& msg, bool mayDrop,
                                     const ReportPtr& report)
{
    EncodedBody body;
    return enqueue(client, msg, mayDrop, body, report);
}

// Works in three steps: count the bytes under the queue's lock, encode without it, then append
// under it. The result is the message's number in the queue, from 1, or 0 when it was dropped or
// the client has stopped. A caller passes the same body again for further clients, so that it is
// encoded once.
UINT64 VardResearchAcceptor::enqueue(const ClientPtr& client, const Serializable& msg, bool mayDrop,
                                     EncodedBody& body, const ReportPtr& report)
{
    const UINT32 size = msg.getSerializedSize();
    UINT64 dropped = 0;
    {
        std::unique_lock<std::mutex> lock(client->queueMutex);
        if (client->stop) {
            return 0;
        }
        if (mayDrop) {
            // The order of the tests matters: reserve() runs only when the client's own queue has
            // room, so a refusal leaves no bytes reserved. With a limit of 1000 and 900 queued, a
            // message of 200 is dropped although the shared budget may have room.
            if (client->queuedBytes + size > m_options.maxQueuedBytes || !reserve(size)) {
                dropped = ++m_droppedMessages;
                // Only a client that has data waiting can be behind.
                if (!client->fullSince && client->queuedBytes > 0) {
                    client->fullSince = std::chrono::steady_clock::now();
                }
            }
        } else {
            // Replies are never dropped: they are small and owed.
            m_bufferedBytes.fetch_add(size);
        }
        if (dropped == 0) {
            // Counted now, so concurrent publishers see the bytes taken.
            client->queuedBytes += size;
        }
    }
    if (dropped != 0) {
        // The counter is shared by all clients, so this line appears for the 1st, 1000th and
        // 2000th loss of the server as a whole and names the client that happened to lose it.
        if (dropped == 1 || dropped % kDropReportEvery == 0) {
            VARD_TRACE(TLWarning) << "Connection " << client->connection->getLongName()
                                  << " cannot keep up with the data: " << dropped
                                  << " messages dropped for slow clients so far" << std::endl;
        }
        return 0;
    }
    if (!body) {
        try {
            AcceptorBodyBuf buffer(size);
            std::ostream os(&buffer);
            msg.write(os);
            body = std::make_shared<const std::string>(buffer.take());
        } catch (...) {
            std::lock_guard<std::mutex> lock(client->queueMutex);
            // Gives back both counts taken above before passing the exception on; they would
            // otherwise shrink the room for later messages for good.
            client->queuedBytes -= size;
            release(size);
            throw;
        }
    }
    UINT64 sequence = 0;
    {
        std::lock_guard<std::mutex> lock(client->queueMutex);
        // The client may have stopped during the encoding. The writer's last sweep covers only
        // what is in the queue, so these bytes are given back here.
        if (client->stop) {
            client->queuedBytes -= size;
            release(size);
            return 0;
        }
        client->queue.push_back(VardResearchAcceptorOutgoing{msg.getDataType(), body, size, report});
        sequence = ++client->lastQueued;
    }
    client->queueChanged.notify_all();
    return sequence;
}

// Queues the message and waits until the writer has tried it, the client stops or FinalReplyWait
// is over. False after a timeout does not withdraw the message; it may still go out. Must not be
// called on the writer's thread, which would wait for itself.
bool VardResearchAcceptor::sendNow(const ClientPtr& client, const Serializable& msg)
{
    const auto report = std::make_shared<VardResearchAcceptorReport>();
    if (!client || enqueue(client, msg, false, report) == 0) {
        return false;
    }
    std::unique_lock<std::mutex> lock(client->queueMutex);
    client->queueChanged.wait_for(lock, FinalReplyWait, [&] {
        return client->stop || report->outcome != VardResearchAcceptorReport::Pending;
    });
    return report->outcome == VardResearchAcceptorReport::Sent;
}

// answerFailure is set here and not in errorReplyReport(), so a lost reply is answered with an
// error reply but a lost error reply is only traced.
VardResearchAcceptor::ReportPtr VardResearchAcceptor::replyReport(UINT16 id)
{
    auto report = std::make_shared<VardResearchAcceptorReport>();
    report->sentNote = "Finished sending the reply for command " + idHex(id);
    report->failedError = "Error on sending the reply for command " + idHex(id);
    report->answerFailure = true;
    return report;
}

VardResearchAcceptor::ReportPtr VardResearchAcceptor::errorReplyReport(ErrorCode code)
{
    auto report = std::make_shared<VardResearchAcceptorReport>();
    report->failedError = std::string("Could not send an error reply ") + Error(code).mnemonic();
    return report;
}

// On the writer's thread, no lock held. A reply that did not go out is
// answered with an error reply, sent at once (the writer is the only one
// sending on the connection).
void VardResearchAcceptor::traceReport(const ClientPtr& client, const VardResearchAcceptorReport& report, bool sent)
{
    if (sent) {
        if (!report.sentNote.empty()) {
            VARD_TRACE(TLNote) << report.sentNote << std::endl;
        }
        return;
    }
    if (!report.failedError.empty()) {
        VARD_TRACE(TLError) << report.failedError << std::endl;
    }
    if (!report.answerFailure) {
        return;
    }
    bool answered = false;
    if (client && client->connection->isOpen()) {
        const Manager::ErrorReply timeOut(0x7fff, "<unread command>", Error(OKZ_COMMAND_TIME_OUT));
        answered = client->connection->sendMessage(timeOut);
    }
    if (!answered) {
        VARD_TRACE(TLError) << "Could not send an error reply OKZ_COMMAND_TIME_OUT" << std::endl;
    }
}

void VardResearchAcceptor::writer(ClientPtr client)
{
    ResearchTcpIpInterface& connection = *client->connection;
    while (true) {
        VardResearchAcceptorOutgoing next;
        {
            std::unique_lock<std::mutex> lock(client->queueMutex);
            client->queueChanged.wait_for(lock, kIdleWait, [&] { return client->stop || !client->queue.empty(); });
            if (client->stop) {
                break;
            }
            if (client->queue.empty()) {
                continue;
            }
            // Out of the queue, but its bytes stay counted until the send is over. That keeps
            // queuedBytes above zero during a blocked send, so enqueue() can mark the client as
            // full.
            next = std::move(client->queue.front());
            client->queue.pop_front();
        }
        const bool sent = connection.sendEncoded(next.type, next.body->data(), next.body->size());
        const std::size_t size = next.counted;
        next.body.reset();
        {
            std::lock_guard<std::mutex> lock(client->queueMutex);
            client->queuedBytes -= size;
            ++client->lastSent;
            if (sent) {
                client->fullSince.reset();
            }
            if (next.report) {
                next.report->outcome = sent ? VardResearchAcceptorReport::Sent : VardResearchAcceptorReport::Failed;
            }
        }
        release(size);
        client->queueChanged.notify_all();
        if (next.report) {
            traceReport(client, *next.report, sent);
        }
        // A failed send on a connection still open costs only that message; on a closed one the
        // rest is given up.
        if (!sent && !connection.isOpen()) {
            break;
        }
    }
    // What is left is never sent.
    std::size_t left = 0;
    std::vector<ReportPtr> unsent;
    {
        std::lock_guard<std::mutex> lock(client->queueMutex);
        // Set in the same locked step that empties the queue, so enqueue() cannot append a message
        // that nobody would send or give back.
        client->stop = true;
        for (const auto& message : client->queue) {
            left += message.counted;
            if (message.report) {
                message.report->outcome = VardResearchAcceptorReport::Failed;
                unsent.push_back(message.report);
            }
        }
        client->queue.clear();
        client->queuedBytes -= left;
    }
    release(left);
    client->queueChanged.notify_all();
    for (const ReportPtr& report : unsent) {
        traceReport(nullptr, *report, false);
    }
}

// --- commands --------------------------------------------------------------------

bool VardResearchAcceptor::onMessage(const UmboDataHeader* header, isockstream& in,
                                     ResearchTcpIpInterface::pointer connection, bool& closeConnection)
{
    if (header->getDataType() != DataTypeCommand) {
        VARD_TRACE(TLDebug) << "Received not a command in VardResearchAcceptor." << std::endl;
        return false;
    }
    const ClientPtr client = find(connection);
    auto errorReply = [&](ErrorCode code) {
        const Manager::ErrorReply reply(0x7fff, "<unread command>", Error(code));
        if (!client || enqueue(client, reply, false, errorReplyReport(code)) == 0) {
            VARD_TRACE(TLError) << "Could not send an error reply " << Error(code).mnemonic() << std::endl;
        }
    };
    // For a command that ends its connection: the reply goes out before the
    // connection closes.
    auto finalErrorReply = [&](ErrorCode code) {
        const Manager::ErrorReply reply(0x7fff, "<unread command>", Error(code));
        if (!sendNow(client, reply)) {
            VARD_TRACE(TLError) << "Could not send an error reply " << Error(code).mnemonic() << std::endl;
        }
        closeConnection = true;
    };
    const UINT32 size = header->getSizeOfThisMsg();
    if (size < 2) {
        // What there is of it is taken, so the close does not discard unread
        // bytes (which would reset the connection and lose the reply).
        in.ignore(size);
        VARD_TRACE(TLError) << "Error on reading the command id." << std::endl;
        finalErrorReply(OKZ_COMMAND_NOT_RECVD);
        return false;
    }
    // size counts these two bytes too, and the check above makes sure they are announced, so size
    // - 2 below cannot wrap around.
    const UINT16 id = read<UINT16>(in);
    if (in.fail()) {
        VARD_TRACE(TLError) << "Error on reading the command id." << std::endl;
        errorReply(OKZ_COMMAND_NOT_RECVD);
        return false;
    }
    // The identifier decides how much may be buffered, before anything is.
    const UINT32 limit = getCommandSizeLimit(id);
    if (size > limit) {
        VARD_TRACE(TLError) << "Command " << idHex(id) << " of " << size << " bytes from " << connection->getName()
                            << " refused; closing the connection" << std::endl;
        finalErrorReply(OKZ_COMMAND_NOT_RECVD);
        return false;
    }
    const std::size_t payloadSize = size - 2;
    // The payload counts against the same budget as the outgoing queues: a command of 10 bytes
    // reserves 8. On a refusal the connection stays, and the client may try again later.
    if (!reserve(payloadSize)) {
        VARD_TRACE(TLWarning) << "Command " << idHex(id) << " of " << size << " bytes from " << connection->getName()
                              << " refused: the server's memory budget of " << m_options.maxBufferedBytes
                              << " bytes is used up" << std::endl;
        errorReply(OKZ_COMMAND_NOT_RECVD);
        return false; // the body is skipped by its size
    }
    // Released on every way out.
    const AcceptorScopeExit reservation([this, payloadSize] { release(payloadSize); });
    // The whole body first, so no lock is held while the peer sends it.
    std::string body;
    if (payloadSize > 0 && !readGrowing(in, body, payloadSize)) {
        VARD_TRACE(TLError) << "Error on reading the command id." << std::endl;
        errorReply(OKZ_COMMAND_NOT_RECVD);
        return false;
    }
    // Identifier 0 ends the connection: it gets no reply, does not wait for its turn and never
    // reaches m_handler.
    if (id == 0) {
        disconnect(connection);
        closeConnection = true;
        return true;
    }
    if (isStateChanging(id)) {
        VARD_TRACE(TLNote) << "Command " << commandIDToString(static_cast<CommandID>(id)) << " (ID " << idHex(id)
                           << ") from " << connection->getName() << std::endl;
    }
    bool gotTurn = false;
    {
        // One command runs at a time over all connections. A flag under a short lock does this
        // instead of a mutex held during the command, so the wait can be limited and the gate
        // stays free for others to wait at.
        std::unique_lock<std::mutex> gate(m_commandGate);
        gotTurn = m_commandFree.wait_for(gate, kCommandLockWait, [this] { return !m_commandBusy; });
        m_commandBusy = m_commandBusy || gotTurn;
    }
    if (!gotTurn) {
        VARD_TRACE(TLError) << "Did not obtain the Mutex-lock of the VardResearchAcceptor. Cannot read command."
                            << std::endl;
        errorReply(OKZ_COMMAND_TIME_OUT);
        return false;
    }
    std::istringstream payload(std::move(body));
    Manager::ManagerReply* rawReply = nullptr;
    bool result = false;
    try {
        // Without a handler the command fails like one that was not understood. A reply the
        // handler allocates comes back through rawReply and is owned here afterwards.
        result = m_handler && m_handler(id, header, &payload, &rawReply, connection);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Command " << idHex(id) << " failed: " << e.what() << std::endl;
        // The exception ends here so that the turn is given back below; otherwise the following
        // commands would all time out.
        result = false;
    }
    {
        std::lock_guard<std::mutex> gate(m_commandGate);
        m_commandBusy = false;
    }
    m_commandFree.notify_one();
    // Taken over even when the handler failed, so a reply set before a failure is still sent and
    // freed.
    std::unique_ptr<Manager::ManagerReply> reply(rawReply);
    if (!result) {
        VARD_TRACE(TLNote) << "Command with id " << idHex(id)
                           << " was not understood by Manager. Sending an error reply." << std::endl;
    }
    // The writer traces whether the reply went out, once it has tried.
    if (reply && (!client || enqueue(client, *reply, false, replyReport(id)) == 0)) {
        // Only a reply that could not be queued gets here; one that fails in the sending is
        // answered by traceReport().
        VARD_TRACE(TLError) << "Error on sending the reply for command " << idHex(id) << std::endl;
        const Manager::ErrorReply timeOut(0x7fff, "<unread command>", Error(OKZ_COMMAND_TIME_OUT));
        if (!client || enqueue(client, timeOut, false, errorReplyReport(OKZ_COMMAND_TIME_OUT)) == 0) {
            VARD_TRACE(TLError) << "Could not send an error reply OKZ_COMMAND_TIME_OUT" << std::endl;
        }
    }
    return result;
}

} // namespace vard::research

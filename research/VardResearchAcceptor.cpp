/*
 * Accepts TCP clients, gives each a bus registration and a send queue, and passes their commands
 * to a handler. The I/O thread only accepts: onAccept puts the socket in m_pendingSockets, the
 * housekeeper registers it, and from then on bus messages and replies both go through enqueue to
 * the client's writer thread. A client leaves by being taken from m_connections, unregistered from
 * the Serializer and stopped, in that order, with the blocking part done outside m_mutex. That
 * mutex guards the state, the table and both hand-over lists, while each queue has its own and
 * commands take turns through m_commandBusy.
 */
#include "research/VardResearchAcceptor.hpp"

#include "research/ByteOrder.hpp"
#include "research/Trace.hpp"

#include <boost/asio/post.hpp>

#include <future>
#include <sstream>
#include <stdexcept>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// Longest time a command waits behind another client's command; after that onMessage answers
// OKZ_COMMAND_TIME_OUT without running it.
constexpr auto kCommandLockWait = std::chrono::seconds(1);
// How often the housekeeper and idle writers look for ended connections.
constexpr auto kPollPeriod = std::chrono::milliseconds(100);
// A dropped-data report for the first and then every this many losses.
constexpr UINT64 kDropReportEvery = 1000;

std::string idHex(UINT16 id)
{
    return hex(id, 4, true);
}

bool isStateChanging(UINT16 id)
{
    return id == CmdManagerRun || id == CmdManagerStop || id == CmdManagerSetFilter ||
           id == CmdManagerSetConfigValues || id == CmdManagerSetAndSaveConfigValues;
}

// A message as bytes, queued for one client.
class QueuedMessage : public Serializable
{
public:
    QueuedMessage(DataType type, std::string body) : m_type(type), m_body(std::move(body)) {}
    std::istream& read(std::istream& is, const UmboDataHeader&) override
    {
        is.setstate(std::ios::failbit);
        return is;
    }
    std::ostream& write(std::ostream& os) const override
    {
        return os.write(m_body.data(), static_cast<std::streamsize>(m_body.size()));
    }
    // The writer subtracts this from queuedBytes, so it has to equal the size that enqueue added
    // for the same message.
    UINT32 getSerializedSize() const override { return static_cast<UINT32>(m_body.size()); }
    DataType getDataType() const override { return m_type; }

private:
    DataType m_type;
    std::string m_body;
};
} // namespace

// Everything kept for one connection. The table, the retire list and the writer thread share
// ownership, so it lives until the last of them lets go; the bus handler holds only a weak
// reference.
struct VardResearchAcceptor::Client
{
    ResearchTcpIpInterface::pointer connection;
    std::string peer;
    Serializer::HandlerId registration; // guarded by the acceptor's mutex
    // Set when the client enters m_retired, so that it is put there once even if the housekeeper's
    // scan and retire both find it.
    bool retired = false;                                  // likewise

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::unique_ptr<QueuedMessage>> queue;
    std::size_t queuedBytes = 0;
    bool stop = false;
    // Has to be joined by stopClient before the Client is destroyed, because destroying a joinable
    // std::thread terminates the process.
    std::thread writerThread;
};

VardResearchAcceptor::VardResearchAcceptor(Serializer* serializer, const ReceiveCmdHandler& handler, UINT16 port)
    : VardResearchAcceptor(serializer, handler, port, Options())
{
}

VardResearchAcceptor::VardResearchAcceptor(Serializer* serializer, const ReceiveCmdHandler& handler, UINT16 port,
                                           const Options& options)
    : m_serializer(serializer), m_handler(handler), m_options(options)
{
    if (!serializer) {
        throw std::invalid_argument("VardResearchAcceptor needs a Serializer");
    }
    m_serializerToken = serializer->getAliveToken();
    if (port != 0 && !openAcceptor(port)) {
        throw std::runtime_error(getLastError().shortDesc());
    }
}

VardResearchAcceptor::~VardResearchAcceptor()
{
    // closeAcceptor returns early when nothing is listening, so the connections are closed here as
    // well; after a full close this second call has nothing left to do.
    closeAcceptor();
    closeConnections();
}

// A null pointer or an existing connection makes this a silent no-op: registrations belong to the
// Serializer that issued them, and unregisterFromBus would hand them to the new one.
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
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moving to OPENING_ACCEPTOR under the lock lets one caller through; a second open gets
        // false and leaves m_lastError as it was.
        if (m_state != NO_ACCEPTOR) {
            return false;
        }
        m_state = OPENING_ACCEPTOR;
    }
    namespace ae = boost::asio::error;
    const boost::asio::ip::tcp::endpoint endpoint(m_options.listenAddress, port);
    bool opened = false;
    // Only a port in use is tried again. With ten trials and a one-second pause after all but the
    // last, a blocked port holds the caller for about nine seconds; m_mutex is free during the
    // pauses.
    for (int trial = 1; trial <= PortTrials && !opened; ++trial) {
        boost::system::error_code ec;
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
            m_stopHousekeeper = false;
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
    // An earlier closeAcceptor leaves the io_context stopped; without the restart, run would
    // return at once in the new thread.
    m_io.restart();
    startAccept();
    m_housekeeper = std::thread([this] { housekeeping(); });
    m_ioThread = std::thread([this] { ioThread(); });
    {
        // Returning only after ioThread has set the state makes hasAcceptor true for the caller,
        // so that a closeAcceptor right after this does its work instead of returning early.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stateChanged.wait(lock, [this] { return m_state != OPENING_ACCEPTOR; });
    }
    VARD_TRACE(TLNote) << "Accepting connection requests on port " << getLocalPort() << std::endl;
    return true;
}

void VardResearchAcceptor::ioThread()
{
    VARD_TRACE(TLDebug) << "Acceptor io_service thread started" << std::endl;
    // Keeps run going when no handler is pending, for instance when the acceptor is closed but
    // connections still need completions; m_io.stop ends it regardless.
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
    m_socketPtr = std::make_unique<boost::asio::ip::tcp::socket>(m_io);
    m_acceptor->async_accept(*m_socketPtr, [this, socket = m_socketPtr.get()](const boost::system::error_code& ec) {
        // An accept aborted by a close can be delivered after a reopen.
        if (socket == m_socketPtr.get()) {
            onAccept(ec);
        }
    });
}

// On the I/O thread. Never waits: registration is the housekeeper's work.
void VardResearchAcceptor::onAccept(const boost::system::error_code& ec)
{
    namespace ae = boost::asio::error;
    // An aborted accept means the acceptor is closing, so no new one is started; other errors drop
    // the socket and accepting goes on.
    if (ec == ae::operation_aborted || ec == ae::bad_descriptor) {
        m_socketPtr.reset();
        return;
    }
    if (ec) {
        VARD_TRACE(TLError) << "Failed to accept a connection request: " << Error(ec).shortDesc() << std::endl;
        m_socketPtr.reset();
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingSockets.push_back(std::move(m_socketPtr));
        m_housekeeperWake.notify_all();
    }
    if (m_acceptor && m_acceptor->is_open()) {
        startAccept();
    }
}

// Shuts down in a fixed order: listening socket, housekeeper, connections, I/O thread. It waits
// for work on the I/O thread and joins both threads, so it must not be called from either of them.
void VardResearchAcceptor::closeAcceptor()
{
    if (!hasAcceptor()) {
        return;
    }
    // The acceptor belongs to the I/O thread; close it there.
    std::promise<void> closed;
    boost::asio::post(m_io, [this, &closed] {
        boost::system::error_code ec;
        m_acceptor->close(ec);
        if (ec) {
            VARD_TRACE(TLError) << "Error on closing acceptor: " << ec.message()
                                << " - ignoring and closing Acceptor anyway." << std::endl;
        }
        closed.set_value();
    });
    closed.get_future().wait();
    {
        // The housekeeper ends before the connections are closed, so it cannot register a pending
        // socket after the table has been emptied.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopHousekeeper = true;
        m_housekeeperWake.notify_all();
    }
    if (m_housekeeper.joinable()) {
        m_housekeeper.join();
    }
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

void VardResearchAcceptor::housekeeping()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        // The wake-up covers new sockets, retired clients and the stop; the timeout is what finds
        // connections that ended by themselves, since nothing here signals those.
        m_housekeeperWake.wait_for(lock, kPollPeriod,
                                   [this] { return m_stopHousekeeper || !m_pendingSockets.empty() || !m_retired.empty(); });
        std::deque<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets;
        sockets.swap(m_pendingSockets);
        // Connections that ended by themselves leave the table.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            // registerConnection runs on this same thread, so the scan does not meet a new entry
            // between its insertion in the table and the open call.
            if (!it->first->isOpen() && it->second->writerThread.joinable()) {
                if (!it->second->retired) {
                    it->second->retired = true;
                    m_retired.push_back(it->second);
                }
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<ClientPtr> retired;
        retired.swap(m_retired);
        const bool stop = m_stopHousekeeper;
        lock.unlock();
        for (auto& socket : sockets) {
            if (!stop) {
                registerConnection(std::move(socket));
            }
        }
        for (const ClientPtr& client : retired) {
            unregisterFromBus(client);
            stopClient(client);
            VARD_TRACE(TLDebug) << "Connection " << client->connection->getLongName() << " removed" << std::endl;
        }
        lock.lock();
        // stop was read before the lock was released, so clients retired during the unlocked work
        // get another pass before the thread ends.
        if (stop && m_retired.empty()) {
            break;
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
    // An empty allowedPeers admits every address; otherwise the address alone decides, whatever
    // the port.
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
    std::weak_ptr<Client> weak = client;
    // Publishers only queue; closed connections are removed by housekeeping,
    // so the registration stays valid until it is unregistered here.
    Serializer::HandlerId registration;
    // Without a live Serializer the client can still send commands and get replies, but receives
    // no bus data.
    if (!m_serializerToken.expired()) {
        registration = m_serializer->registerMessageHandler(
            [this, weak](const Serializable& msg, UINT8) {
                if (ClientPtr c = weak.lock()) {
                    if (c->connection->isOpen()) {
                        enqueue(c, msg, true);
                    }
                }
                return true;
            },
            DataTypeFilter(), client->connection->getLongName());
    }
    {
        // The table entry has to exist before open: a command can arrive as soon as the connection
        // is open, and onMessage needs find to get the client for its reply.
        std::lock_guard<std::mutex> lock(m_mutex);
        client->registration = registration;
        m_connections[client->connection] = client;
    }
    client->writerThread = std::thread([this, client] { writer(client); });
    client->connection->setMessageHandler([this](const Error&, const UmboDataHeader* header, isockstream& in,
                                                 ResearchTcpIpInterface::pointer connection, bool& closeConnection) {
        return onMessage(header, in, connection, closeConnection);
    });
    // A failed open takes the normal way out: the housekeeper finds the client in m_retired on its
    // next pass, unregisters it and joins the writer started above.
    if (!client->connection->open(0, std::move(socket))) {
        retire(client);
        return;
    }
    VARD_TRACE(TLDebug) << "Connection request from " << peer << " succeeded" << std::endl;
}

VardResearchAcceptor::ClientPtr VardResearchAcceptor::find(const ResearchTcpIpInterface::pointer& connection) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_connections.find(connection);
    return it == m_connections.end() ? ClientPtr() : it->second;
}

void VardResearchAcceptor::setFilter(const ResearchTcpIpInterface::pointer& connection, const DataTypeFilter& filter)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_connections.find(connection);
        // Holding m_mutex keeps unregisterFromBus from taking the handle while the filter is being
        // changed. An unknown connection, an empty handle and an expired token all end in the same
        // error trace below.
        if (it != m_connections.end() && it->second->registration && !m_serializerToken.expired()) {
            m_serializer->setFilter(it->second->registration, filter);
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

// Runs inside the connection's own callback when onMessage gets identifier 0, so it unregisters at
// once but leaves closing and joining to the housekeeper. A second call for the same connection
// finds no entry and returns.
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
    }
    unregisterFromBus(client);
    retire(client);
}

void VardResearchAcceptor::retire(const ClientPtr& client)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(client->connection);
    if (!client->retired) {
        client->retired = true;
        m_retired.push_back(client);
        m_housekeeperWake.notify_all();
    }
}

void VardResearchAcceptor::unregisterFromBus(const ClientPtr& client)
{
    Serializer::HandlerId registration;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping the handle out under the lock gives it to one caller, so a repeated call finds
        // it empty and returns. The Serializer is then called without the lock.
        std::swap(registration, client->registration);
    }
    if (!registration) {
        return;
    }
    const std::string name = client->connection->getLongName();
    if (!m_serializerToken.expired()) {
        m_serializer->unregisterMessageHandler(registration);
        VARD_TRACE(TLDebug) << "Connection " << name << " unregistered from Serializer." << std::endl;
    } else {
        VARD_TRACE(TLWarning) << "Could not unregister the messageHandler of disconnecting Connection " << name
                              << " from our Serializer: Serializer::isAlive() returned false." << std::endl;
    }
}

// The stop flag comes first, so that the writer ends instead of taking another message; what is
// still queued is not sent. Must not run on the client's own writer thread, which would then join
// itself.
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
        // A running housekeeper works off m_retired itself; the list is taken here only when that
        // thread has been told to stop or does not exist.
        if (m_stopHousekeeper || !m_housekeeper.joinable()) {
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

// --- sending -----------------------------------------------------------------------

bool VardResearchAcceptor::enqueue(const ClientPtr& client, const Serializable& msg, bool mayDrop)
{
    const UINT32 size = msg.getSerializedSize();
    UINT64 dropped = 0;
    {
        std::unique_lock<std::mutex> lock(client->queueMutex);
        if (client->stop) {
            return false;
        }
        // Only bus data is held to the limit; replies pass mayDrop as false and are queued
        // regardless. With a limit of 1000 and 900 bytes queued, a message of 100 still fits,
        // while one of 101 is dropped.
        if (mayDrop && client->queuedBytes + size > m_options.maxQueuedBytes) {
            dropped = ++m_droppedMessages;
        }
    }
    if (dropped != 0) {
        // The counter is shared by all clients, so losses 1, 1000, 2000 and so on are reported,
        // each naming the client that happened to have that loss.
        if (dropped == 1 || dropped % kDropReportEvery == 0) {
            VARD_TRACE(TLWarning) << "Connection " << client->connection->getLongName()
                                  << " cannot keep up with the data: " << dropped
                                  << " messages dropped for slow clients so far" << std::endl;
        }
        return false;
    }
    // Serialised without the queue lock, so that a large message does not hold up the writer; stop
    // is tested again afterwards because stopClient may have run meanwhile.
    std::ostringstream os;
    msg.write(os);
    auto queued = std::make_unique<QueuedMessage>(msg.getDataType(), os.str());
    {
        std::lock_guard<std::mutex> lock(client->queueMutex);
        if (client->stop) {
            return false;
        }
        client->queuedBytes += size;
        client->queue.push_back(std::move(queued));
    }
    client->queueChanged.notify_all();
    return true;
}

void VardResearchAcceptor::writer(ClientPtr client)
{
    ResearchTcpIpInterface& connection = *client->connection;
    while (true) {
        std::unique_ptr<QueuedMessage> next;
        {
            std::unique_lock<std::mutex> lock(client->queueMutex);
            client->queueChanged.wait_for(lock, kPollPeriod, [&] { return client->stop || !client->queue.empty(); });
            if (client->stop) {
                break;
            }
            if (client->queue.empty()) {
                continue;
            }
            next = std::move(client->queue.front());
            client->queue.pop_front();
            client->queuedBytes -= next->getSerializedSize();
        }
        // A failed send on a connection that is still open loses that message alone. The loop ends
        // when the connection is gone, and the housekeeper's scan then finds it closed and joins
        // this thread.
        if (!connection.sendMessage(*next) && !connection.isOpen()) {
            break;
        }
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
        if (!client || !enqueue(client, reply, false)) {
            VARD_TRACE(TLError) << "Could not send an error reply " << Error(code).mnemonic() << std::endl;
        }
    };
    const UINT32 size = header->getSizeOfThisMsg();
    // The identifier takes two bytes, the least a command can have. Outside the range the body
    // stays unread, so the connection is closed rather than left with those bytes ahead of the
    // next header.
    if (size < 2 || size > MaxCommandSize) {
        VARD_TRACE(TLError) << "Command of " << size << " bytes from " << connection->getName()
                            << " refused; closing the connection" << std::endl;
        errorReply(OKZ_COMMAND_NOT_RECVD);
        closeConnection = true;
        return false;
    }
    // The whole body first, so no lock is held while the peer sends it.
    std::string body;
    if (!readGrowing(in, body, size)) {
        VARD_TRACE(TLError) << "Error on reading the command id." << std::endl;
        errorReply(OKZ_COMMAND_NOT_RECVD);
        return false;
    }
    // High byte first: a body starting with 0x01 0x02 gives 0x0102.
    const UINT16 id = static_cast<UINT16>((static_cast<UINT8>(body[0]) << 8) | static_cast<UINT8>(body[1]));
    // Identifier 0 is a request to disconnect. It is handled before the command gate, so it does
    // not wait for another client's command, and it gets no reply.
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
        std::unique_lock<std::mutex> gate(m_commandGate);
        gotTurn = m_commandFree.wait_for(gate, kCommandLockWait, [this] { return !m_commandBusy; });
        // After a timeout the flag stays true for the command that is still running; after a
        // successful wait it becomes true for this one.
        m_commandBusy = m_commandBusy || gotTurn;
    }
    if (!gotTurn) {
        VARD_TRACE(TLError) << "Did not obtain the Mutex-lock of the VardResearchAcceptor. Cannot read command."
                            << std::endl;
        errorReply(OKZ_COMMAND_TIME_OUT);
        return false;
    }
    std::istringstream payload(body.substr(2));
    Manager::ManagerReply* rawReply = nullptr;
    bool result = false;
    try {
        // An empty handler counts as a command not understood. m_commandGate is not held during
        // the call; m_commandBusy alone keeps other commands waiting.
        result = m_handler && m_handler(id, header, &payload, &rawReply, connection);
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Command " << idHex(id) << " failed: " << e.what() << std::endl;
        result = false;
    }
    {
        // The turn ends before the reply is queued, so the next command need not wait for that.
        // One notification is enough, as one release lets one command through.
        std::lock_guard<std::mutex> gate(m_commandGate);
        m_commandBusy = false;
    }
    m_commandFree.notify_one();
    // Takes ownership of whatever the handler left, also when it returned false or threw a
    // std::exception after setting it.
    std::unique_ptr<Manager::ManagerReply> reply(rawReply);
    if (!result) {
        VARD_TRACE(TLNote) << "Command with id " << idHex(id)
                           << " was not understood by Manager. Sending an error reply." << std::endl;
    }
    if (reply) {
        // This fails only when the client is no longer in the table or has been stopped. Success
        // means that the reply is queued for the writer, not that it has reached the peer.
        if (client && enqueue(client, *reply, false)) {
            VARD_TRACE(TLNote) << "Finished sending the reply for command " << idHex(id) << std::endl;
        } else {
            VARD_TRACE(TLError) << "Error on sending the reply for command " << idHex(id) << std::endl;
            const Manager::ErrorReply timeOut(0x7fff, "<unread command>", Error(OKZ_COMMAND_TIME_OUT));
            if (!client || !enqueue(client, timeOut, false)) {
                VARD_TRACE(TLError) << "Could not send an error reply OKZ_COMMAND_TIME_OUT" << std::endl;
            }
        }
    }
    return result;
}

} // namespace vard::research

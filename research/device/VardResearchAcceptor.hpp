// The server side of the system's own command protocol: listens on a port,
// builds one connection per client, hands the commands that arrive to the
// command handler (one command at a time for all clients) and sends the
// replies back; every message published on the data bus that passes a
// client's data-type filter is sent to that client.
//
// No socket I/O happens under a lock: a command's body is read into memory
// before the command lock is taken (once its identifier and size have been
// checked), and each client has a bounded send queue drained by a writer
// thread of its own, so a slow client delays neither the publishers nor the
// other clients (it loses data, counted and traced, and is disconnected when
// it takes nothing for too long). All queues and bodies together stay within
// one memory budget. The server has one handler on the bus: a message is
// encoded once, the first time a client's filter passes it, and every client
// it goes to queues the same bytes. New connections are set up by one thread and ended ones
// removed by another, so neither waits for the other; accepting backs off
// while the process has no file descriptor left.
#pragma once

#include "research/comm/CommandServerOptions.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/device/Manager.hpp"
#include "research/comm/ResearchTcpIpInterface.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>

#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vard::research {

struct VardResearchAcceptorReport;

class VardResearchAcceptor
{
public:
    // Gets the identifier, the header, a stream over the rest of the body, the
    // place for the reply (left null when there is none) and the connection;
    // returns whether the command was understood.
    using ReceiveCmdHandler = std::function<bool(UINT16 id, const UmboDataHeader* header, std::istream* in,
                                                 Manager::ManagerReply** reply,
                                                 ResearchTcpIpInterface::pointer connection)>;

    enum State { NO_ACCEPTOR, OPENING_ACCEPTOR, ACCEPTOR_OPEN, SPAWNING_CONNECTION_REGISTRATION };

    using Options = CommandServerOptions;

    // Largest command body read (identifier included).
    static constexpr UINT32 MaxCommandSize = Manager::MaxPayloadSize + 2;
    // Largest body of a command that carries no payload, or of an unknown one.
    static constexpr UINT32 MaxSmallCommandSize = 2 + 1024;
    // How long the reply to a command that ends its connection may take.
    static constexpr std::chrono::seconds FinalReplyWait{2};
    static constexpr int PortTrials = 10;

    // Port 0: no listening socket. Throws std::runtime_error with the short
    // text of the error when the port cannot be provided.
    VardResearchAcceptor(Serializer* serializer, const ReceiveCmdHandler& handler, UINT16 port);
    VardResearchAcceptor(Serializer* serializer, const ReceiveCmdHandler& handler, UINT16 port,
                         const Options& options);
    VardResearchAcceptor(const VardResearchAcceptor&) = delete;
    VardResearchAcceptor& operator=(const VardResearchAcceptor&) = delete;
    virtual ~VardResearchAcceptor();

    // Only while no connection exists.
    void setSerializer(Serializer* serializer);
    bool openAcceptor(UINT16 port);
    bool hasAcceptor() const;
    void closeAcceptor();
    void closeConnections();
    void setFilter(const ResearchTcpIpInterface::pointer& connection, const DataTypeFilter& filter);
    void disconnect(const ResearchTcpIpInterface::pointer& connection);
    Error getLastError() const;

    // The port listened on (useful with port 0 given to openAcceptor).
    UINT16 getLocalPort() const;
    std::size_t getConnectionCount() const;
    // Messages dropped for clients that could not keep up, in total.
    UINT64 getDroppedMessageCount() const;
    // Bytes held for all clients now (queues and command bodies).
    std::size_t getBufferedBytes() const { return m_bufferedBytes.load(); }
    // Connection requests closed because the limit was reached, in total.
    UINT64 getRefusedConnectionCount() const { return m_refusedConnections.load(); }
    // The largest body accepted for a command identifier.
    static UINT32 getCommandSizeLimit(UINT16 id);

    static std::string getRemoteEndPoint(const boost::asio::ip::tcp::socket& socket);

private:
    struct Client;
    using ClientPtr = std::shared_ptr<Client>;
    // A message's body as it goes on the wire, shared by the queues of all
    // clients it is sent to.
    using EncodedBody = std::shared_ptr<const std::string>;
    // A client the bus's messages go to, with its data-type filter.
    struct FanoutEntry
    {
        std::weak_ptr<Client> client;
        const Client* key = nullptr;
        DataTypeFilter filter;
    };
    using Fanout = std::vector<FanoutEntry>;

    void ioThread();
    void startAccept();
    void onAccept(const boost::system::error_code& ec);
    void admit(std::unique_ptr<boost::asio::ip::tcp::socket> socket);
    void registrar();
    void reaper();
    void stopWorkers();
    void registerConnection(std::unique_ptr<boost::asio::ip::tcp::socket> socket);
    bool onMessage(const UmboDataHeader* header, isockstream& in, ResearchTcpIpInterface::pointer connection,
                   bool& closeConnection);
    // What the writer reports of a reply it has tried to send.
    using ReportPtr = std::shared_ptr<VardResearchAcceptorReport>;
    // Returns the sequence number of the queued message, 0 when not queued.
    UINT64 enqueue(const ClientPtr& client, const Serializable& msg, bool mayDrop, const ReportPtr& report = {});
    // The same with the message's body encoded already, or encoded into
    // `body` here when it is still empty.
    UINT64 enqueue(const ClientPtr& client, const Serializable& msg, bool mayDrop, EncodedBody& body,
                   const ReportPtr& report = {});
    static ReportPtr replyReport(UINT16 id);
    static ReportPtr errorReplyReport(ErrorCode code);
    static void traceReport(const ClientPtr& client, const VardResearchAcceptorReport& report, bool sent);
    // The bus handler: queues the message for every client whose filter
    // passes it.
    void publish(const Serializable& msg);
    // The list of clients the bus handler serves; changed only under
    // m_busMutex, which also registers the handler while the list is not
    // empty and keeps its filter the union of the clients' filters.
    void joinFanout(const ClientPtr& client);
    void setFanoutFilter(const Client* client, const DataTypeFilter& filter);
    // Whether the bus was still there.
    bool leaveFanout(const Client* client);
    void leaveBus();
    void applyFanoutLocked();
    static DataTypeFilter unionOfFilters(const Fanout& entries);
    // Queues the message and waits (bounded) until it has been sent.
    bool sendNow(const ClientPtr& client, const Serializable& msg);
    bool reserve(std::size_t bytes);
    void release(std::size_t bytes);
    void writer(ClientPtr client);
    ClientPtr find(const ResearchTcpIpInterface::pointer& connection) const;
    void unregisterFromBus(const ClientPtr& client);
    void retire(const ClientPtr& client);
    // Puts a client on the retired list once; m_mutex held. False when it
    // was there already.
    bool retireLocked(const ClientPtr& client);
    void stopClient(const ClientPtr& client);

    Serializer* m_serializer;
    std::weak_ptr<void> m_serializerToken;
    ReceiveCmdHandler m_handler;
    Options m_options;

    State m_state = NO_ACCEPTOR;
    boost::asio::io_context m_io;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socketPtr;
    std::thread m_ioThread;
    // Accepting after a shortage of descriptors (I/O thread only).
    boost::asio::steady_timer m_acceptTimer;
    std::chrono::milliseconds m_acceptBackoff{0};
    UINT64 m_failedAccepts = 0;
    UINT64 m_refusedInBurst = 0;
    Error m_lastError;

    // State, table and queues; never held across socket I/O or while waiting.
    mutable std::mutex m_mutex;
    std::condition_variable m_stateChanged;
    std::map<ResearchTcpIpInterface::pointer, ClientPtr> m_connections;

    // Serialises the commands of all clients; a flag with a bounded wait
    // rather than a timed mutex, whose timed lock the thread checker cannot
    // follow.
    std::mutex m_commandGate;
    std::condition_variable m_commandFree;
    bool m_commandBusy = false;

    // Accepted sockets to register (the registrar's work), and clients to
    // retire (the reaper's, which also wakes when a connection ends).
    std::thread m_registrar;
    std::condition_variable m_registrarWake;
    std::deque<std::unique_ptr<boost::asio::ip::tcp::socket>> m_pendingSockets;
    std::thread m_reaper;
    EventMonitor m_reaperMonitor;
    EventMonitor::Mask m_reaperEvent;
    std::vector<ClientPtr> m_retired;
    bool m_stopWorkers = false;

    // Never taken by a publisher; taken inside m_mutex, never around it.
    std::mutex m_busMutex;
    Serializer::HandlerId m_busRegistration; // guarded by m_busMutex
    Serializer* m_registeredBus = nullptr;   // likewise
    std::weak_ptr<void> m_registeredBusToken;
    Fanout m_fanoutEntries; // likewise
    // Only around reading or replacing the list that publishers use.
    mutable std::mutex m_fanoutMutex;
    std::shared_ptr<const Fanout> m_fanout;

    std::atomic<UINT64> m_droppedMessages{0};
    std::atomic<std::size_t> m_bufferedBytes{0};
    std::atomic<UINT64> m_refusedConnections{0};
};

} // namespace vard::research

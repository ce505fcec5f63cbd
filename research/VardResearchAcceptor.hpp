// The server side of the system's own command protocol: listens on a port,
// builds one connection per client, hands the commands that arrive to the
// command handler (one command at a time for all clients) and sends the
// replies back; every message published on the data bus that passes a
// client's data-type filter is sent to that client.
//
// No socket I/O happens under a lock: a command's body is read into memory
// before the command lock is taken, and each client has a bounded send queue
// drained by a writer thread of its own, so a slow client delays neither the
// publishers nor the other clients (it loses data, counted and traced).
// Connections that end are removed by a housekeeping thread.
#pragma once

#include "research/CommandServerOptions.hpp"
#include "research/DataTypeFilter.hpp"
#include "research/Error.hpp"
#include "research/Manager.hpp"
#include "research/ResearchTcpIpInterface.hpp"
#include "research/Serializer.hpp"
#include "research/Types.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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

    static std::string getRemoteEndPoint(const boost::asio::ip::tcp::socket& socket);

private:
    struct Client;
    using ClientPtr = std::shared_ptr<Client>;

    void ioThread();
    void startAccept();
    void onAccept(const boost::system::error_code& ec);
    void housekeeping();
    void registerConnection(std::unique_ptr<boost::asio::ip::tcp::socket> socket);
    bool onMessage(const UmboDataHeader* header, isockstream& in, ResearchTcpIpInterface::pointer connection,
                   bool& closeConnection);
    bool enqueue(const ClientPtr& client, const Serializable& msg, bool mayDrop);
    void writer(ClientPtr client);
    ClientPtr find(const ResearchTcpIpInterface::pointer& connection) const;
    void unregisterFromBus(const ClientPtr& client);
    void retire(const ClientPtr& client);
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

    // Accepted sockets to register, and clients to retire.
    std::thread m_housekeeper;
    std::condition_variable m_housekeeperWake;
    std::deque<std::unique_ptr<boost::asio::ip::tcp::socket>> m_pendingSockets;
    std::vector<ClientPtr> m_retired;
    bool m_stopHousekeeper = false;

    std::atomic<UINT64> m_droppedMessages{0};
};

} // namespace vard::research

// One TCP connection of the system's own message protocol (header plus body):
// as a client it connects by itself, on the server side it takes a socket
// that the acceptor has connected. A reception thread hands each message to
// one handler; any thread may send messages, and commands wait for their
// reply with a time-out.
#pragma once

#include "research/comm/Command.hpp"
#include "research/measurements/DeviceStateAdapter.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/comm/Interface.hpp"
#include "research/messages/Serializable.hpp"
#include "research/comm/SockStream.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class ResearchTcpIpInterface : public Interface, public std::enable_shared_from_this<ResearchTcpIpInterface>
{
public:
    using pointer = std::shared_ptr<ResearchTcpIpInterface>;
    using Socket = boost::asio::ip::tcp::socket;
    using Endpoint = boost::asio::ip::tcp::endpoint;
    // Called on the reception thread with the header just read and the stream
    // at the start of the body. Returns true when it consumed the message;
    // setting closeConnection ends the connection after this message. Whatever
    // part of the body it leaves unread is skipped by the body's size.
    using MessageHandler =
        std::function<bool(const Error& error, const UmboDataHeader* header, isockstream& in, pointer connection,
                           bool& closeConnection)>;

    enum State { CONSTRUCTED_NORECEIVEHANDLER, CONSTRUCTED, OPEN };

    // Largest body accepted from a peer; a header announcing more closes the
    // connection.
    static constexpr UINT32 MaxMessageSize = UmboDataHeader::MaxBodySize;
    // The expected identifier while no command waits.
    static constexpr UINT16 NoCommand = 0x7fff;
    // How long replies owed by timed-out commands are still discarded.
    static constexpr std::chrono::seconds LateReplyWindow{30};

    static pointer create(DeviceStateAdapter* adapter, const std::string& name);
    static pointer create(const std::string& name, int skipCount, DeviceStateAdapter* adapter);

    ~ResearchTcpIpInterface() override;

    void setMessageHandler(const MessageHandler& handler);
    void unregisterMessageHandler();

    // Client: connects to the end point (2 s at most).
    bool open(UINT8 deviceId, const Endpoint& endpoint);
    // Server: takes the connected socket, which lives on the acceptor's I/O
    // service.
    bool open(UINT8 deviceId, std::unique_ptr<Socket> socket);
    bool open() override;
    // Never from the reception thread.
    void close() override;
    bool isOpen() const override { return m_state.load() == OPEN; }

    bool sendMessage(const Serializable& message);
    // Sends a body that is encoded already (the bytes message.write() gave):
    // the header and the body go out in one gathered write, the body is not
    // copied. The same bytes on the wire as sendMessage().
    bool sendEncoded(DataType type, const char* body, std::size_t size);
    bool command(const Command& command, Reply& reply, const time_duration& timeout);
    // For a command without reply.
    bool command(const Command& command);

    // Only while connected.
    void setReceiveTimeout(const time_duration& timeout);
    void setTransmitTimeout(const time_duration& timeout);
    // Signalled whenever the connection closes.
    void setDisconnectedEvent(EventMonitor* monitor, EventMonitor::Mask event);
    // The largest body this connection takes from its peer, at most
    // MaxMessageSize; a header announcing more closes the connection.
    void setMaxMessageSize(UINT32 bytes);
    UINT32 getMaxMessageSize() const { return m_maxMessageSize.load(); }
    // The sizes of the stream buffers made at the next open (0, the default:
    // the kernel's socket buffer sizes).
    void setStreamBufferSizes(UINT32 receiveBytes, UINT32 sendBytes);

    State getState() const { return m_state.load(); }
    std::string getStateAsString() const;
    const Endpoint& getRemoteEndPoint() const { return m_remoteEndpoint; }
    // Late replies of timed-out commands that were dropped.
    UINT64 getDiscardedReplyCount() const { return m_discardedReplies.load(); }

protected:
    ResearchTcpIpInterface(const std::string& name, int skipCount, DeviceStateAdapter* adapter);

    virtual void receptionThread();

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    bool connectSocket();
    // On the reception thread: whether the connection goes on.
    bool onReceive(const UmboDataHeader& header);
    bool takeReply(const UmboDataHeader& header);
    void skipRestOfBody(const UmboDataHeader& header, UINT64 start);
    void closeFromReceptionThread();
    // Drops the streams, then the socket they use; takes the stream lock.
    void dropSocket();
    void notifyDisconnected();
    void stopIOThread();
    Error streamError(const Error& fallback) const;
    // Takes the interface mutex (bounded) for sending; the output stream, or
    // null with the error set.
    osockstream* lockForSending(std::unique_lock<Mutex>& lock);
    UmboDataHeader nextHeader(UINT32 size, DataType type) const;

    std::atomic<State> m_state{CONSTRUCTED_NORECEIVEHANDLER};
    Endpoint m_remoteEndpoint;
    MessageHandler m_onReceive;
    std::mutex m_handlerMutex;
    UINT8 m_deviceId = 0;
    std::unique_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<WorkGuard> m_work;
    std::unique_ptr<Socket> m_socket;
    // Guards the stream pointers and the work guard for close(), which must
    // not wait for the Interface mutex that a blocked flush holds. Taken
    // inside the Interface mutex, never around it.
    std::mutex m_streamMutex;
    std::unique_ptr<isockstream> m_inSockStreamPtr;
    std::unique_ptr<osockstream> m_outSockStreamPtr;
    std::thread m_ioThread;

    // The waiting command's reply, and the replies owed by commands that gave
    // up (by identifier, with the time until which they are dropped).
    std::mutex m_replyMutex;
    std::condition_variable m_replyCondition;
    Reply* m_replyPtr = nullptr;
    UINT16 m_expectedReplyId = NoCommand;
    bool m_replyArrived = false;
    bool m_replyFailed = false;
    bool m_replyFilling = false;
    struct Owed
    {
        UINT32 count = 0;
        std::chrono::steady_clock::time_point until;
    };
    std::map<UINT16, Owed> m_owedReplies;
    std::atomic<UINT64> m_discardedReplies{0};

    UINT32 m_sizeOfPrevMsg = 0;
    std::atomic<UINT32> m_maxMessageSize{MaxMessageSize};
    UINT32 m_receiveBufferSize = 0;
    UINT32 m_sendBufferSize = 0;
    int m_skipCount = 0;
    EventMonitor* m_disconnectMonitor = nullptr;
    EventMonitor::Mask m_disconnectEvent = 0;
    DeviceStateAdapter* m_adapter = nullptr;

    std::mutex m_startMutex;
    std::condition_variable m_startCondition;
    bool m_receptionStarted = false;

    std::mutex m_commandMutex;
};

} // namespace vard::research

/*
 * Runs one TCP connection that carries messages, each a header followed by a body. Opening
 * connects, or adopts a connected socket, builds an input and an output stream on it and starts a
 * reception thread; a message handler has to be set first. That thread reads header after header
 * and passes the body to the command waiting for a reply or to the message handler. Senders share
 * the output stream under the interface mutex. Closing from another thread closes the socket
 * first, which ends the reception thread, then joins it, drops the streams and stops the I/O
 * thread.
 */
#include "research/comm/ResearchTcpIpInterface.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/ThreadReaper.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/asio/deadline_timer.hpp>

#include <cassert>
#include <sstream>
#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.2.7";

// Limit for one connection attempt. When it expires, connectSocket() closes the socket, and that
// ends the pending connect.
const boost::posix_time::time_duration kConnectTimeout = boost::posix_time::seconds(2);
// Bounds the wait of open() for its reception thread to run.
constexpr auto kStartWait = std::chrono::seconds(10);

// The connection whose reception thread the calling thread is (thread ids
// are reused, so they cannot tell).
thread_local const void* tl_receptionOf = nullptr;

// A fixed character array as the target of a header's stream writer.
class TcpHeaderArrayBuf : public std::streambuf
{
public:
    // Only the put area is set and overflow() is not overridden, so a header longer than n bytes
    // fails the stream instead of writing past the array.
    TcpHeaderArrayBuf(char* begin, std::size_t n) { setp(begin, begin + n); }
    std::size_t size() const { return static_cast<std::size_t>(pptr() - pbase()); }
};

std::string toText(const boost::asio::ip::tcp::endpoint& endpoint)
{
    std::ostringstream os;
    os << endpoint;
    return os.str();
}
} // namespace

// Both factories hand out an owning pointer from the start, because the reception thread calls
// shared_from_this() to keep the connection alive.
ResearchTcpIpInterface::pointer ResearchTcpIpInterface::create(DeviceStateAdapter* adapter, const std::string& name)
{
    return pointer(new ResearchTcpIpInterface(name, 0, adapter));
}

ResearchTcpIpInterface::pointer ResearchTcpIpInterface::create(const std::string& name, int skipCount,
                                                               DeviceStateAdapter* adapter)
{
    return pointer(new ResearchTcpIpInterface(name, skipCount, adapter));
}

ResearchTcpIpInterface::ResearchTcpIpInterface(const std::string& name, int skipCount, DeviceStateAdapter* adapter)
    : Interface("TCP/IP connection", name), m_skipCount(skipCount), m_adapter(adapter)
{
}

ResearchTcpIpInterface::~ResearchTcpIpInterface()
{
    // While it runs, the reception thread holds a reference to the connection. The destructor
    // therefore runs on another thread after that reference is gone, or on the reception thread
    // itself when its reference was the last one. In the second case close() cannot be used, since
    // it would join the calling thread.
    const bool onReceptionThread = tl_receptionOf == this;
    if (!onReceptionThread) {
        if (isOpen() || (m_receptionThread && m_receptionThread->joinable())) {
            close();
        }
    } else {
        // The reception thread held the last reference; it has left its loop
        // and dropped the streams. The base hands it to the reaper.
        std::lock_guard<Mutex> lock(getMutex());
        dropSocket();
    }
    stopIOThread();
}

void ResearchTcpIpInterface::setMessageHandler(const MessageHandler& handler)
{
    std::lock_guard<Mutex> lock(getMutex());
    {
        // Lock order is the interface mutex first, then m_handlerMutex; receptionThread() nests
        // them the same way. On an open connection the state stays OPEN and the new handler gets
        // the next message, since onReceive() fetches the handler anew for each one.
        std::lock_guard<std::mutex> guard(m_handlerMutex);
        m_onReceive = handler;
    }
    if (m_state.load() != OPEN) {
        m_state = handler ? CONSTRUCTED : CONSTRUCTED_NORECEIVEHANDLER;
    }
}

void ResearchTcpIpInterface::unregisterMessageHandler()
{
    std::lock_guard<Mutex> lock(getMutex());
    {
        std::lock_guard<std::mutex> guard(m_handlerMutex);
        m_onReceive = nullptr;
    }
    m_state = CONSTRUCTED_NORECEIVEHANDLER;
}

std::string ResearchTcpIpInterface::getStateAsString() const
{
    switch (m_state.load()) {
    case CONSTRUCTED_NORECEIVEHANDLER: return "CONSTRUCTED_NORECEIVEHANDLER";
    case CONSTRUCTED: return "CONSTRUCTED";
    case OPEN: return "OPEN";
    }
    return "(unknown)";
}

void ResearchTcpIpInterface::setDisconnectedEvent(EventMonitor* monitor, EventMonitor::Mask event)
{
    std::lock_guard<Mutex> lock(getMutex());
    m_disconnectMonitor = monitor;
    m_disconnectEvent = event;
}

// The time-out belongs to the stream, and each open() builds new streams. It therefore has to be
// set again after every open, and with no stream present nothing is stored for later. The same
// holds for setTransmitTimeout().
void ResearchTcpIpInterface::setReceiveTimeout(const time_duration& timeout)
{
    std::lock_guard<Mutex> lock(getMutex());
    assert(m_inSockStreamPtr && "setReceiveTimeout before open");
    if (m_inSockStreamPtr) {
        m_inSockStreamPtr->setTimeout(timeout);
    }
}

void ResearchTcpIpInterface::setTransmitTimeout(const time_duration& timeout)
{
    std::lock_guard<Mutex> lock(getMutex());
    assert(m_outSockStreamPtr && "setTransmitTimeout before open");
    if (m_outSockStreamPtr) {
        m_outSockStreamPtr->setTimeout(timeout);
    }
}

// --- opening -------------------------------------------------------------------

bool ResearchTcpIpInterface::open(UINT8 deviceId, const Endpoint& endpoint)
{
    {
        // The block ends before open() is called, because open() may join an earlier reception
        // thread, and that thread takes this mutex on its way out.
        std::lock_guard<Mutex> lock(getMutex());
        if (isOpen()) {
            VARD_TRACE(TLWarning) << "Duplicate OPEN command: " << getLongName()
                                  << " is opened already. Ignoring command." << std::endl;
            return true;
        }
        assert(m_state.load() == CONSTRUCTED && "open needs a message handler");
        if (m_state.load() != CONSTRUCTED) {
            return false;
        }
        m_deviceId = deviceId;
        m_remoteEndpoint = endpoint;
        // open() connects only when there is no socket, so a leftover one has to go for the new
        // endpoint to be used.
        dropSocket();
    }
    return open();
}

bool ResearchTcpIpInterface::open(UINT8 deviceId, std::unique_ptr<Socket> socket)
{
    {
        std::lock_guard<Mutex> lock(getMutex());
        if (isOpen()) {
            VARD_TRACE(TLWarning) << "Duplicate OPEN command: " << getLongName()
                                  << " is opened already. Ignoring command." << std::endl;
            return true;
        }
        assert(m_state.load() == CONSTRUCTED && socket && "open needs a message handler and a socket");
        if (m_state.load() != CONSTRUCTED || !socket) {
            return false;
        }
        boost::system::error_code ec;
        // Asking for the peer also checks that the socket is connected. The address is kept as the
        // remote endpoint, so a later open() without arguments connects to this same peer once the
        // adopted socket has been dropped.
        const Endpoint peer = socket->remote_endpoint(ec);
        if (ec) {
            setLastError(ec);
            VARD_TRACE(TLError) << "Failed to open TCP/IP connection: " << Error(ec).shortDesc() << std::endl;
            return false;
        }
        m_deviceId = deviceId;
        m_remoteEndpoint = peer;
        std::lock_guard<std::mutex> guard(m_streamMutex);
        m_outSockStreamPtr.reset();
        m_inSockStreamPtr.reset();
        m_socket = std::move(socket);
    }
    return open();
}

// Uses the socket handed in by the overload above if there is one, otherwise connects to
// m_remoteEndpoint. Returns true once the reception thread has set the state to OPEN. A connection
// that ends right afterwards still counts as opened, because m_receptionStarted stays set until
// the next open.
bool ResearchTcpIpInterface::open()
{
    // A connection that ended by itself leaves its reception thread behind,
    // and that thread needs the interface mutex to finish: it is joined
    // before the mutex is taken, never under it.
    if (!isOpen() && tl_receptionOf != this && m_receptionThread && m_receptionThread->joinable()) {
        m_receptionThread->join();
    }
    std::unique_lock<Mutex> lock(getMutex());
    if (!hasValidConfiguration()) {
        setLastError(OKZ_IF_BADCONFIG);
        return false;
    }
    if (isOpen()) {
        VARD_TRACE(TLWarning) << "Duplicate OPEN command: " << getLongName() << " is opened already. Ignoring command."
                              << std::endl;
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(m_handlerMutex);
        assert(m_onReceive && "open needs a message handler");
        if (!m_onReceive) {
            return false;
        }
    }
    if (m_receptionThread && m_receptionThread->joinable()) {
        // Only when opened from its own reception thread.
        VARD_TRACE(TLError) << getLongName() << " cannot be opened while its reception thread runs" << std::endl;
        return false;
    }
    getEventMonitor().reset();
    m_receptionThread.reset();
    {
        std::lock_guard<std::mutex> guard(m_replyMutex);
        // Late replies belong to the connection their command was sent on. Debts kept from an
        // earlier connection would make takeReply() discard valid replies on the new one.
        m_owedReplies.clear();
    }

    if (!m_socket) {
        if (!connectSocket()) {
            return false;
        }
    }
    const std::string endpoint = toText(m_remoteEndpoint);
    VARD_TRACE(TLNote) << getLongName() << " successfully connected to " << endpoint << std::endl;
    {
        // close() looks at the streams under m_streamMutex alone, without the interface mutex, so
        // creating them needs this lock too.
        std::lock_guard<std::mutex> guard(m_streamMutex);
        m_inSockStreamPtr = std::make_unique<isockstream>(*m_socket, getLongName(), m_receiveBufferSize);
        m_outSockStreamPtr = std::make_unique<osockstream>(*m_socket, getLongName(), m_sendBufferSize);
    }

    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        // Cleared before the thread exists, so the wait below cannot be satisfied by the value
        // left from a former connection.
        m_receptionStarted = false;
    }
    m_receptionThread = std::make_unique<std::thread>([this] { receptionThread(); });
    lock.unlock();
    std::unique_lock<std::mutex> start(m_startMutex);
    if (!m_startCondition.wait_for(start, kStartWait, [this] { return m_receptionStarted; })) {
        VARD_TRACE(TLError) << "Reception thread of " << getLongName() << " did not start" << std::endl;
        return false;
    }
    return true;
}

bool ResearchTcpIpInterface::connectSocket()
{
    // Ends the I/O thread of an earlier connection before its io_context is replaced; that thread
    // would otherwise still be running the old one.
    stopIOThread();
    m_io = std::make_unique<boost::asio::io_context>();
    // Keeps run() from returning while no operation is pending, for example between the connect
    // and the first read.
    m_work = std::make_unique<WorkGuard>(boost::asio::make_work_guard(*m_io));
    m_ioThread = std::thread([this] {
        m_io->run();
        if (m_adapter) {
            m_adapter->setNotConnected();
        }
    });

    m_socket = std::make_unique<Socket>(*m_io);
    const std::string endpoint = toText(m_remoteEndpoint);
    VARD_TRACE(TLDebug) << "Connecting " << getLongName() << " to " << endpoint << std::endl;

    // The handlers write these two on the I/O thread without a lock. That is in order because each
    // writes before taking doneMutex in finished(), and the caller reads them only after seeing
    // the count at 0 under the same mutex.
    boost::system::error_code result;
    bool timedOut = false;
    {
        // Both handlers report here; the locals live until both have run.
        std::mutex doneMutex;
        std::condition_variable doneCondition;
        // One for the timer, one for the connect. On success the connect handler cancels the
        // timer, whose handler then runs with operation_aborted, and the count goes 2, 1, 0. When
        // the peer does not answer, the timer handler closes the socket after 2 seconds, the
        // connect handler runs with an error, and the count again reaches 0.
        int handlersLeft = 2;
        boost::asio::deadline_timer deadline(*m_io);
        auto finished = [&] {
            std::lock_guard<std::mutex> guard(doneMutex);
            --handlersLeft;
            // Notified with doneMutex held: the waiting caller cannot see the count at 0, return
            // and destroy the condition variable while this call is still using it.
            doneCondition.notify_all();
        };
        deadline.expires_from_now(kConnectTimeout);
        deadline.async_wait([&](const boost::system::error_code& ec) {
            if (ec != boost::asio::error::operation_aborted) {
                timedOut = true;
                boost::system::error_code ignored;
                m_socket->close(ignored);
            }
            finished();
        });
        m_socket->async_connect(m_remoteEndpoint, [&](const boost::system::error_code& ec) {
            boost::system::error_code ignored;
            deadline.cancel(ignored);
            result = ec;
            finished();
        });
        {
            std::unique_lock<std::mutex> wait(doneMutex);
            doneCondition.wait(wait, [&] { return handlersLeft == 0; });
        }
    }
    if (result) {
        // Closing the socket makes the connect report an aborted operation, which would tell the
        // user little, so it is turned into a time-out error. Other failures, such as a refused
        // connection, keep their own error.
        if (timedOut || result == boost::asio::error::operation_aborted) {
            setLastError(OKZ_ASIO_TIMED_OUT);
        } else {
            setLastError(result);
        }
        // Dropped before stopIOThread(), which releases the io_context only when no socket or
        // stream is left on it.
        m_socket.reset();
        VARD_TRACE(TLError) << "Cannot connect " << getLongName() << " to " << endpoint << ": "
                            << getLastError().shortDesc() << std::endl;
        stopIOThread();
        return false;
    }
    return true;
}

void ResearchTcpIpInterface::stopIOThread()
{
    m_work.reset();
    if (m_ioThread.joinable()) {
        if (m_ioThread.get_id() == std::this_thread::get_id()) {
            // The I/O thread cannot wait for itself.
            ThreadReaper::instance().adopt(std::move(m_ioThread));
        } else {
            if (m_io) {
                // Makes run() return without waiting for pending operations. close() therefore
                // drops the streams before it comes here.
                m_io->stop();
            }
            m_ioThread.join();
        }
    }
    // A socket or stream still refers to the io_context, so it must outlive them. If one is left,
    // the io_context stays until a later call.
    if (!m_socket && !m_inSockStreamPtr && !m_outSockStreamPtr) {
        m_io.reset();
    }
}

// --- reception -------------------------------------------------------------------

void ResearchTcpIpInterface::receptionThread()
{
    if (m_state.load() != CONSTRUCTED) {
        VARD_TRACE(TLError) << "ResearchTcpIpInterface::receptionThread: Internal state must be CONSTRUCTED, but is "
                            << getStateAsString() << "." << std::endl;
        assert(false);
    }
    // Marks this thread as the reception thread of this connection. The destructor, open() and
    // close() compare against it so that the thread never tries to join itself.
    tl_receptionOf = this;
    // Keeps the connection alive while the thread runs.
    pointer self = shared_from_this();
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        // Set before m_receptionStarted and under the same mutex, so when open() sees the flag,
        // the state has already become OPEN.
        m_state = OPEN;
        m_receptionStarted = true;
    }
    m_startCondition.notify_all();
    if (m_adapter) {
        m_adapter->setRunning();
    }
    getEventMonitor().signal(getEvent());

    isockstream& in = *m_inSockStreamPtr;
    // Discards m_skipCount bytes once per connection, ahead of the first header.
    if (m_skipCount > 0) {
        in.ignore(m_skipCount);
    }
    bool goOn = true;
    while (goOn) {
        UmboDataHeader header;
        header.read(in, true);
        if (in.fail()) {
            break;
        }
        // Checked before any of the body is read. The limit is loaded once per header, so a change
        // by setMaxMessageSize() takes effect with the next message.
        const UINT32 limit = m_maxMessageSize.load();
        if (header.getSizeOfThisMsg() > limit) {
            VARD_TRACE(TLError) << getLongName() << " received a header announcing " << header.getSizeOfThisMsg()
                                << " bytes (data type " << hex(header.getDataType(), 4, true)
                                << "), more than the limit of " << limit << "; closing the connection"
                                << std::endl;
            break;
        }
        // The position where the body starts. A handler may read only a part of the body or
        // nothing at all; skipRestOfBody() measures from here how much is left before the next
        // header.
        const UINT64 start = in.buffer().getConsumedCount();
        try {
            goOn = onReceive(header);
        } catch (const std::exception& e) {
            VARD_TRACE(TLDebug) << getLongName() << " caught an exception: " << e.what() << std::endl;
            break;
        } catch (...) {
            VARD_TRACE(TLDebug) << getLongName() << " caught an unknown exception" << std::endl;
            break;
        }
        // A connection to be closed is closed at once, not after the rest
        // of a body that may be large.
        if (!goOn || in.eof() || in.isEndOfStream()) {
            break;
        }
        // A handler or reply that failed to decode its body leaves the stream failed, but the
        // header's size still tells where the next message starts, so the connection can go on.
        // The end of the connection is tested before this line, because clearing would hide it.
        in.clear();
        skipRestOfBody(header, start);
        if (in.fail()) {
            break;
        }
    }

    {
        // The socket is closed before the I/O service may run out of work: a
        // sender coming later finds it closed instead of waiting for a
        // completion that a stopped service would never deliver.
        std::lock_guard<std::mutex> guard(m_streamMutex);
        in.closeSocket();
        m_work.reset();
    }
    if (m_adapter) {
        m_adapter->setNotConnected();
    }
    VARD_TRACE(TLDebug) << "Reception thread of " << getLongName() << " terminated. Closing connection." << std::endl;
    {
        std::lock_guard<Mutex> lock(getMutex());
        // Back to a state from which open() can start again, provided a handler is still set. It
        // is set before the disconnect event is signalled, so whoever waits for that event may
        // reopen.
        m_state = CONSTRUCTED;
        {
            std::lock_guard<std::mutex> guard(m_handlerMutex);
            if (!m_onReceive) {
                m_state = CONSTRUCTED_NORECEIVEHANDLER;
            }
        }
    }
    closeFromReceptionThread();
}

void ResearchTcpIpInterface::skipRestOfBody(const UmboDataHeader& header, UINT64 start)
{
    isockstream& in = *m_inSockStreamPtr;
    // With a body of 100 bytes of which the handler read 60, the remaining 40 are skipped. With
    // 120 read, 20 bytes of what follows are already gone and cannot be put back, so this is only
    // traced.
    const UINT64 consumed = in.buffer().getConsumedCount() - start;
    const UINT64 size = header.getSizeOfThisMsg();
    if (consumed > size) {
        VARD_TRACE(TLWarning) << "A message received by " << getLongName() << " was read " << (consumed - size)
                              << " bytes beyond its body (data type " << hex(header.getDataType(), 4, true) << ")"
                              << std::endl;
        return;
    }
    UINT64 left = size - consumed;
    while (left > 0 && in.good()) {
        // Skips at most 1 MiB per step: 3000000 bytes left take two steps of 1048576 and one of
        // 902848. A connection that ends midway makes the stream no longer good and so ends the
        // loop.
        const std::streamsize chunk = static_cast<std::streamsize>(std::min<UINT64>(left, 1u << 20));
        in.ignore(chunk);
        left -= static_cast<UINT64>(in.gcount());
    }
}

// Returns false only when the handler asks for the connection to be closed. A missing handler, or
// one that returns false, is traced and the connection goes on with the next message.
bool ResearchTcpIpInterface::onReceive(const UmboDataHeader& header)
{
    if (header.getDataType() == DataTypeReply && takeReply(header)) {
        return true;
    }
    // Copied under the mutex and called without it, so a handler can replace or unregister itself
    // while it runs, and a long-running one does not block setMessageHandler().
    MessageHandler handler;
    {
        std::lock_guard<std::mutex> guard(m_handlerMutex);
        handler = m_onReceive;
    }
    bool closeConnection = false;
    if (!handler) {
        VARD_TRACE(TLWarning) << "A message received by " << getLongName() << " has not been processed (data type "
                              << hex(header.getDataType(), 4, true) << ") (receive msg handler was not available)"
                              << std::endl;
    } else if (!handler(Error(), &header, *m_inSockStreamPtr, shared_from_this(), closeConnection)) {
        VARD_TRACE(TLWarning) << "A message received by " << getLongName() << " has not been processed (data type "
                              << hex(header.getDataType(), 4, true) << ") (receive msg handler returned false)"
                              << std::endl;
    }
    return !closeConnection;
}

// A reply is dropped when a command that gave up still owes it, read into the
// waiting reply otherwise, and left to the handler when nobody waits.
bool ResearchTcpIpInterface::takeReply(const UmboDataHeader& header)
{
    isockstream& in = *m_inSockStreamPtr;
    std::unique_lock<std::mutex> lock(m_replyMutex);
    if (!m_replyPtr && m_owedReplies.empty()) {
        return false;
    }
    UINT16 id = NoCommand;
    bool haveId = false;
    if (header.getSizeOfThisMsg() >= 2) {
        // Peek at the identifier; the stream keeps characters for putting back.
        const int hi = in.get();
        const int lo = in.get();
        if (in.good()) {
            // The high byte comes first: 0x12 and 0x34 give 0x1234. Both bytes are put back
            // because the reply or the handler reads the body from its beginning.
            id = static_cast<UINT16>((hi << 8) | lo);
            haveId = true;
            in.unget();
            in.unget();
        }
        if (!in.good()) {
            // Cut inside the identifier: a waiting command gets no reply
            // from this connection any more.
            if (m_replyPtr) {
                m_replyPtr->setID(static_cast<UINT16>(m_expectedReplyId | kErrorReplyFlag));
                m_replyFailed = true;
                m_replyArrived = true;
                lock.unlock();
                setLastError(OKZ_COMMAND_NOT_RECVD);
                m_replyCondition.notify_all();
            }
            return true;
        }
    }
    if (haveId) {
        const auto now = std::chrono::steady_clock::now();
        // The error flag is masked out, so a normal and an error reply settle the same debt. An
        // entry whose time has run out is dropped, and the message is then treated as if nothing
        // were owed.
        auto owed = m_owedReplies.find(static_cast<UINT16>(id & ~kErrorReplyFlag));
        if (owed != m_owedReplies.end() && owed->second.until < now) {
            m_owedReplies.erase(owed);
            owed = m_owedReplies.end();
        }
        // Suppose command A timed out and B now waits: a reply to A is discarded, a reply to B is
        // read. If A was sent again, the first reply to A is discarded as the late one and the
        // second is taken. If the waiting reply identifies itself, however, it gets the first one,
        // and the debt stays as it was.
        const bool claimed = m_replyPtr != nullptr && m_replyPtr->identifiesItself() &&
                             static_cast<UINT16>(m_expectedReplyId & ~kErrorReplyFlag) ==
                                 static_cast<UINT16>(id & ~kErrorReplyFlag);
        if (owed != m_owedReplies.end() && !claimed) {
            if (--owed->second.count == 0) {
                m_owedReplies.erase(owed);
            }
            lock.unlock();
            ++m_discardedReplies;
            VARD_TRACE(TLWarning) << "Discarded a late reply (ID " << hex(id, 4, true) << ") on " << getLongName()
                                  << ": its command had timed out" << std::endl;
            return true;
        }
    }
    if (!m_replyPtr) {
        return false;
    }
    // Filled outside the lock (the reader traces); the waiting command does
    // not return before the filling has ended.
    Reply* reply = m_replyPtr;
    // Copied while the lock is still held, because it is needed after the unlock to mark a reply
    // that could not be read.
    const UINT16 expected = m_expectedReplyId;
    m_replyFilling = true;
    lock.unlock();
    reply->read(in, header);
    const bool failed = in.fail();
    if (failed) {
        reply->setID(static_cast<UINT16>(expected | kErrorReplyFlag));
        setLastError(OKZ_COMMAND_NOT_RECVD);
    }
    lock.lock();
    m_replyFilling = false;
    m_replyFailed = failed;
    m_replyArrived = true;
    lock.unlock();
    m_replyCondition.notify_all();
    return true;
}

// The sizes are used when open() builds the streams, so on an open connection they take effect
// only after the next open.
void ResearchTcpIpInterface::setStreamBufferSizes(UINT32 receiveBytes, UINT32 sendBytes)
{
    std::lock_guard<Mutex> lock(getMutex());
    m_receiveBufferSize = receiveBytes;
    m_sendBufferSize = sendBytes;
}

void ResearchTcpIpInterface::setMaxMessageSize(UINT32 bytes)
{
    m_maxMessageSize.store(std::min(bytes, MaxMessageSize));
}

// The monitor is copied under the mutex and signalled after its release, so a thread woken by the
// event can use the connection at once. Both the reception thread on its way out and close() come
// here, so one connection can signal the event twice.
void ResearchTcpIpInterface::notifyDisconnected()
{
    EventMonitor* monitor = nullptr;
    EventMonitor::Mask event = 0;
    {
        std::lock_guard<Mutex> lock(getMutex());
        monitor = m_disconnectMonitor;
        event = m_disconnectEvent;
    }
    if (monitor) {
        monitor->signal(event);
    }
    if (m_adapter) {
        m_adapter->setNotConnected();
    }
}

// Called with the interface mutex held, which is what keeps the output stream valid for a sender.
// The streams are built on the socket and therefore go before it.
void ResearchTcpIpInterface::dropSocket()
{
    std::lock_guard<std::mutex> guard(m_streamMutex);
    m_outSockStreamPtr.reset();
    m_inSockStreamPtr.reset();
    m_socket.reset();
}

// Leaves the std::thread object joinable, since a thread cannot join itself. The next open() or
// close() joins it.
void ResearchTcpIpInterface::closeFromReceptionThread()
{
    {
        std::lock_guard<Mutex> lock(getMutex());
        dropSocket();
    }
    notifyDisconnected();
}

void ResearchTcpIpInterface::close()
{
    if (tl_receptionOf == this) {
        VARD_TRACE(TLError) << "Oops, ResearchTcpIpInterface::close() was called from within the reception thread. "
                               "This will cause a dead lock. Use closeFromReceptionThread() instead!"
                            << std::endl;
        assert(false);
        return;
    }
    {
        // Not under the Interface mutex: a sender blocked in a flush holds it
        // until the socket is closed.
        std::lock_guard<std::mutex> guard(m_streamMutex);
        if (m_inSockStreamPtr) {
            // Ends a read the reception thread is blocked in; without it the join below would last
            // until the peer sends something or disconnects.
            m_inSockStreamPtr->closeSocket();
        } else if (m_socket && m_socket->is_open()) {
            boost::system::error_code ignored;
            m_socket->shutdown(Socket::shutdown_both, ignored);
            m_socket->close(ignored);
        }
        m_work.reset();
    }
    // Taken under the Interface mutex, under which open() starts the thread
    // (a close on another thread may come while an open is under way), and
    // joined outside it: the reception thread takes it on its way out.
    std::unique_ptr<std::thread> reception;
    {
        std::lock_guard<Mutex> lock(getMutex());
        reception = std::move(m_receptionThread);
    }
    // The pointer was moved out of the member, so of two threads closing at the same time only one
    // finds the thread and joins it.
    if (reception && reception->joinable()) {
        reception->join();
    }
    {
        // Dropped while the I/O service still runs, so the streams' last
        // completions are delivered.
        std::lock_guard<Mutex> lock(getMutex());
        dropSocket();
    }
    stopIOThread();
    notifyDisconnected();
    // Both threads are joined above: no completion of this connection can
    // still signal the own event monitor, so it is reset at once.
    getEventMonitor().reset();
    VARD_TRACE(TLNote) << getLongName() << " successfully disconnected from " << toText(m_remoteEndpoint)
                       << " by the main thread." << std::endl;
}

// --- sending -------------------------------------------------------------------

Error ResearchTcpIpInterface::streamError(const Error& fallback) const
{
    // The stream's own error tells more than the caller's fallback, which is used only when the
    // stream has none.
    Error error = m_outSockStreamPtr ? m_outSockStreamPtr->getLastError() : Error(OKZ_ASIO_NOT_CONNECTED);
    if (!error) {
        error = fallback;
    }
    return error;
}

osockstream* ResearchTcpIpInterface::lockForSending(std::unique_lock<Mutex>& lock)
{
    // The caller passes an unlocked lock and keeps it for as long as it uses the returned stream.
    // The wait is bounded because another sender may hold the mutex while blocked in a flush. A
    // null result can leave the lock held, when the connection is not open; the caller's lock
    // object then releases it.
    if (!lock.try_lock_until(timeOut(getMutexTimeOut()).toTimePoint())) {
        setLastError(OKZ_ASIO_TIMED_OUT);
        const UINT32 count = ++m_realTimeErrCnt;
        VARD_TRACE(TLError) << "Real-time violation #" << count << " on " << getLongName()
                            << ": Failed to acquire thread-safe access within "
                            << static_cast<int>(getMutexTimeOut() * 1000.0f + 0.5f) << " ms" << std::endl;
        return nullptr;
    }
    if (!isOpen() || !m_outSockStreamPtr) {
        setLastError(OKZ_ASIO_NOT_CONNECTED);
        return nullptr;
    }
    return m_outSockStreamPtr.get();
}

UmboDataHeader ResearchTcpIpInterface::nextHeader(UINT32 size, DataType type) const
{
    // Each header also carries the body size of the message sent before: after a body of 10 bytes,
    // the header of a 200-byte message holds 10 and 200. Callers therefore keep the interface
    // mutex from here until m_sizeOfPrevMsg is updated.
    return UmboDataHeader(m_sizeOfPrevMsg, size, m_deviceId, static_cast<UINT16>(type), universalTime());
}

bool ResearchTcpIpInterface::sendEncoded(DataType type, const char* body, std::size_t size)
{
    std::unique_lock<Mutex> lock(getMutex(), std::defer_lock);
    osockstream* stream = lockForSending(lock);
    if (!stream) {
        return false;
    }
    const UINT32 bodySize = static_cast<UINT32>(size);
    // The header is tiny: written into a local array, it goes out together
    // with the body without copying the body anywhere.
    char headerBytes[32];
    TcpHeaderArrayBuf headerBuf(headerBytes, sizeof(headerBytes));
    std::ostream headerOut(&headerBuf);
    nextHeader(bodySize, type).write(headerOut);
    stream->writeGathered(headerBytes, headerBuf.size(), body, size);
    if (!stream->good()) {
        setLastError(streamError(OKZ_COMMAND_NOT_SENT));
        return false;
    }
    m_sizeOfPrevMsg = bodySize;
    return true;
}

bool ResearchTcpIpInterface::sendMessage(const Serializable& message)
{
    std::unique_lock<Mutex> lock(getMutex(), std::defer_lock);
    osockstream* stream = lockForSending(lock);
    if (!stream) {
        return false;
    }
    osockstream& out = *stream;
    // The header goes out before the body is encoded, so message.write() has to produce exactly
    // this many bytes. Otherwise the peer looks for the next header in the wrong place.
    const UINT32 size = message.getSerializedSize();
    nextHeader(size, message.getDataType()).write(out);
    if (!out.good()) {
        setLastError(streamError(OKZ_COMMAND_NOT_SENT));
        return false;
    }
    try {
        message.write(out);
    } catch (const std::exception& e) {
        // A message that cannot be encoded after its header went out leaves
        // the peer's framing broken: this connection sends nothing more.
        out.setstate(std::ios::badbit);
        setLastError(OKZ_COMMAND_NOT_SENT);
        lock.unlock();
        VARD_TRACE(TLError) << getLongName() << " cannot send a message of type "
                            << hex(static_cast<UINT16>(message.getDataType()), 4, true) << ": " << e.what()
                            << "; the connection sends nothing more" << std::endl;
        return false;
    }
    if (!out.good()) {
        setLastError(streamError(OKZ_COMMAND_NOT_SENT));
        return false;
    }
    // Up to here the data may only sit in the stream's buffer. A failure to send it may show only
    // now, hence the further check below.
    out.flush();
    m_sizeOfPrevMsg = size;
    if (!out.good()) {
        setLastError(streamError(OKZ_COMMAND_NOT_SENT));
        return false;
    }
    return true;
}

bool ResearchTcpIpInterface::command(const Command& cmd, Reply& reply, const time_duration& timeout)
{
    // There is a single slot for a waiting reply, so commands run one after the other. This must
    // not be called from the message handler: that runs on the reception thread, which would then
    // wait for a reply only it can read.
    std::lock_guard<std::mutex> serial(m_commandMutex);
    {
        std::lock_guard<std::mutex> guard(m_replyMutex);
        // Registered before the command is sent, because the reply may arrive before sendMessage()
        // returns.
        m_replyPtr = &reply;
        m_expectedReplyId = cmd.getID();
        m_replyArrived = false;
        m_replyFailed = false;
    }
    Error result;
    const std::string id = hex(cmd.getID(), 4, true);
    if (!isOpen()) {
        result = OKZ_ASIO_NOT_CONNECTED;
    } else {
        VARD_TRACE(TLDebug) << "Sending " << cmd.getName() << " command (ID " << id << ") on " << getLongName()
                            << std::endl;
        if (!sendMessage(cmd)) {
            result = OKZ_COMMAND_NOT_SENT;
        }
    }
    bool received = false;
    {
        std::unique_lock<std::mutex> wait(m_replyMutex);
        if (!result) {
            auto arrived = [this] { return m_replyArrived; };
            if (timeout.is_pos_infinity()) {
                m_replyCondition.wait(wait, arrived);
            } else {
                // Special values other than positive infinity become 0: the reply is then taken
                // only if it has already arrived or is being filled.
                const auto limit = std::chrono::microseconds(timeout.is_special() ? 0 : timeout.total_microseconds());
                m_replyCondition.wait_for(wait, limit, arrived);
            }
            // A reply being filled right now is awaited, whatever the time-out.
            m_replyCondition.wait(wait, [this] { return !m_replyFilling; });
            // Tests the flag and not the result of the timed wait. With a limit of 500 ms, a reply
            // whose filling began at 490 ms and ended at 600 ms still counts as received.
            if (!m_replyArrived) {
                result = OKZ_COMMAND_TIME_OUT;
                // Its reply may still come: it must not answer a later command.
                Owed& owed = m_owedReplies[static_cast<UINT16>(cmd.getID() & ~kErrorReplyFlag)];
                // Two timed-out commands with the same identifier leave a count of 2, so two late
                // replies are expected. The window restarts with the latest time-out. A command
                // that could not be sent owes nothing and does not get here.
                ++owed.count;
                owed.until = std::chrono::steady_clock::now() + LateReplyWindow;
            } else if (m_replyFailed) {
                result = OKZ_COMMAND_NOT_RECVD;
            } else if (reply.isErrorReply()) {
                result = reply.getLastError();
                // An error reply that carries no error of its own must still not pass as success.
                if (!result) {
                    result = OKZ_COMMAND_FAILED;
                }
            } else {
                received = true;
            }
        }
        // Matters when sending failed, as the waits above are skipped then. The reception thread
        // may be filling the caller's reply even so, and the reply must not be given back before
        // that ends.
        m_replyCondition.wait(wait, [this] { return !m_replyFilling; });
        m_replyPtr = nullptr;
        m_expectedReplyId = NoCommand;
    }
    if (received) {
        VARD_TRACE(TLDebug) << reply.getName() << " reply received on " << getLongName() << std::endl;
        return true;
    }
    setLastError(result);
    VARD_TRACE(TLError) << cmd.getName() << " command failed on " << getLongName() << ": " << result.shortDesc()
                        << std::endl;
    return false;
}

// Success means the command was handed to the socket, not that the device carried it out. It does
// not take m_commandMutex, so it can go out while another thread waits for a reply. Messages still
// do not mix, since sendMessage() holds the interface mutex for the whole message.
bool ResearchTcpIpInterface::command(const Command& cmd)
{
    Error result;
    if (!isOpen()) {
        result = OKZ_ASIO_NOT_CONNECTED;
    } else {
        VARD_TRACE(TLDebug) << "Sending " << cmd.getName() << " command (ID " << hex(cmd.getID(), 4, true) << ") on "
                            << getLongName() << "; expecting no reply" << std::endl;
        if (!sendMessage(cmd)) {
            result = OKZ_COMMAND_NOT_SENT;
        }
    }
    if (!result) {
        return true;
    }
    setLastError(result);
    VARD_TRACE(TLError) << cmd.getName() << " command failed on " << getLongName() << ": " << result.shortDesc()
                        << std::endl;
    return false;
}

} // namespace vard::research

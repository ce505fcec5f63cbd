/*
 * Runs one TCP client connection on two threads: an I/O service thread that carries the timed
 * connect, and a read thread that polls the socket and passes chunks to the callback or the
 * receive buffer. Writes go out on the caller's thread under the socket lock. A connection ends
 * either because the owner closes it or because the read thread sees end of file or an error; both
 * ways stop the I/O thread and notify the disconnect listeners. After a loss the socket object
 * stays until the owner calls `close` or `open` again. Shutdown always comes before the joins, and
 * the joins before the descriptor is closed.
 */
#include "research/comm/Tcp.hpp"

#include "research/runtime/Error.hpp"
#include "research/runtime/Trace.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// How long the read thread waits for input before it looks at its stop flag
// again; bounds the time `close` waits for it even when no shutdown wakes it.
constexpr int kReadPollMs = 100;
// Margin beyond the connect deadline after which `open` stops waiting for the
// I/O thread; reaching it means the I/O service is stuck.
const time_duration kConnectWaitMargin = boost::posix_time::seconds(10);
// Bounds two waits in `open`: the one for the I/O thread's start event and the one for the read
// thread's running flag.
const time_duration kThreadStartWait = boost::posix_time::seconds(10);

// Results of one read besides a byte count.
constexpr int kReadNothing = -3; // nothing arrived within the poll period
// End of file and error both end the read loop through its `result < 0` test. `kReadNothing` is
// negative too, so the loop has to test for it first.
constexpr int kReadEof = -1;
constexpr int kReadError = -2;

using boost::asio::ip::tcp;
} // namespace

// The events come from `m_monitor` and the timer is bound to `m_ioService`, so both of these must
// stay declared before the members built from them.
Tcp::Tcp()
    : m_connectTimeout(boost::posix_time::seconds(2)),
      m_connectFinishedEvent(m_monitor.newEvent()),
      m_ioThreadStartedEvent(m_monitor.newEvent()),
      m_deadline(m_ioService),
      m_receiveBuffer(kReceiveBufferSize)
{
}

// `close` joins the threads first, because the I/O thread signals one of these events at its start
// and the other from the connect handler.
Tcp::~Tcp()
{
    close();
    m_monitor.releaseEvent(m_connectFinishedEvent);
    m_monitor.releaseEvent(m_ioThreadStartedEvent);
}

// Works in stages: end any earlier connection, start the I/O thread, connect on it with a
// deadline, then start the read thread. Each failing stage undoes the ones before it, so after a
// false return no thread is left and `m_socket` is null.
bool Tcp::open(const boost::asio::ip::address& address, UINT16 port, bool verbose, const std::string& name)
{
    m_verbose = verbose;
    m_name = name;
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Creating new socket object." << std::endl;
        VARD_TRACE(TLDebug) << "Closing all current network connections." << std::endl;
    }
    if (m_socket || m_ioThread || m_readThread) {
        close();
    }

    const tcp::endpoint endpoint(address, port);
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Connecting to endpoint. Target address is " << address.to_string() << "."
                            << std::endl;
    }

    // Events left over from an earlier attempt must not end this one's waits.
    m_monitor.wait(time_duration(0, 0, 0), m_connectFinishedEvent | m_ioThreadStartedEvent);
    // A service whose `run` has returned stays stopped; without the restart the new thread's `run`
    // would return at once.
    m_ioService.restart();
    // Keeps `run` from returning while no operation is pending. Dropping this guard is the normal
    // way to end the I/O thread.
    m_work = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>>(
        m_ioService.get_executor());
    try {
        m_ioThread = std::make_unique<std::thread>(&Tcp::ioServiceThread, this);
    } catch (const std::system_error& e) {
        // No socket exists yet at this point, so the work guard is all there is to undo.
        m_work.reset();
        VARD_TRACE(TLError) << "Cannot start the I/O service thread: " << e.what() << std::endl;
        return false;
    }
    if (m_monitor.wait(kThreadStartWait, m_ioThreadStartedEvent) == 0) {
        VARD_TRACE(TLError) << "Cannot connect to " << endpoint << ": the I/O service thread did not start."
                            << std::endl;
        // Stopped explicitly so that a thread which starts late leaves `run` at once and the join
        // can finish.
        m_ioService.stop();
        terminateIOServiceThread("Tcp::open");
        return false;
    }

    {
        // `isOpen` and the writers may look at the pointer from other threads while it is
        // replaced.
        std::lock_guard<std::mutex> lock(m_socketMutex);
        m_socket = std::make_unique<tcp::socket>(m_ioService);
    }
    VARD_TRACE(TLDebug) << "Connecting to " << endpoint << std::endl;

    // Timer and connect live on the I/O thread from here on.
    const time_duration timeout = m_connectTimeout;
    // Posted rather than called here, so that the timer, the connect and `m_connectDone` are
    // touched by one thread only. Endpoint and time-out are captured by value because the handler
    // may outlast this scope.
    boost::asio::post(m_ioService, [this, endpoint, timeout] {
        m_connectDone = false;
        m_connectError = boost::system::error_code();
        m_deadline.expires_from_now(timeout);
        m_deadline.async_wait([this](const boost::system::error_code& e) { onConnectTimeOut(e); });
        m_socket->async_connect(endpoint, [this](const boost::system::error_code& e) { onConnected(e); });
    });

    // With the default of 2 s this waits up to 12 s. Normally the timer ends the attempt after 2 s
    // by closing the socket, and the connect handler then signals the event.
    const bool finished = m_monitor.wait(timeout + kConnectWaitMargin, m_connectFinishedEvent) != 0;
    // `m_connectError` may be read only once the event has arrived, since the I/O thread writes it
    // before signalling; the short circuit keeps to that.
    if (!finished || m_connectError) {
        if (!finished) {
            m_ioService.stop(); // stuck: drop the pending operations with the service
        }
        // The I/O thread is joined before the socket goes, because its handlers use `m_socket`.
        terminateIOServiceThread("Tcp::open");
        closeSocket();
        m_ioService.restart();
        VARD_TRACE(TLError) << "Cannot connect to " << endpoint << std::endl;
        return false;
    }

    // Set before the read thread starts. That thread clears the flag on a lost connection, and
    // setting it afterwards could mark a dead connection as open.
    m_open = true;
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Connection established. Starting reception thread." << std::endl;
    }
    bool started = false;
    {
        // Held while the thread is created: the thread needs this lock to report itself running,
        // so it cannot do so before `wait_for` has released it.
        std::unique_lock<std::mutex> lock(m_stateMutex);
        // Must be true before the thread runs, or its first loop test would end it.
        m_keepReading = true;
        m_readThreadRunning = false;
        try {
            m_readThread = std::make_unique<std::thread>(&Tcp::readThread, this);
            started = m_stateCondition.wait_for(lock, std::chrono::seconds(kThreadStartWait.total_seconds()),
                                                [this] { return m_readThreadRunning; });
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        VARD_TRACE(TLError) << "Cannot start the read thread of " << endpoint << std::endl;
        // A thread that was created but did not report in time may still exist; `close` joins it
        // and drops the socket.
        close();
        return false;
    }

    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Open() was successful, leaving now." << std::endl;
    }
    return true;
}

// The single place that ends the wait in `open`, for success, refusal and time-out alike. The
// error is stored before the signal, so the woken thread sees it.
void Tcp::onConnected(const boost::system::error_code& e)
{
    m_connectDone = true;
    boost::system::error_code ignored;
    m_deadline.cancel(ignored);
    m_connectError = e;
    m_monitor.signal(m_connectFinishedEvent);
}

void Tcp::onConnectTimeOut(const boost::system::error_code& e)
{
    // A cancelled timer, or one whose expiry was queued behind the connect's
    // completion, must not close a connection that has just been made.
    if (e == boost::asio::error::operation_aborted || m_connectDone) {
        return;
    }
    // Closing the socket makes the pending connect complete with an error. `onConnected` then runs
    // and signals `open`, which is why nothing is signalled here.
    if (m_socket && m_socket->is_open()) {
        boost::system::error_code ec;
        m_socket->shutdown(tcp::socket::shutdown_both, ec);
        if (ec) {
            VARD_TRACE(TLError) << "Tcp::onConnectTimeOut: Failed to shut down socket: " << Error(ec).shortDesc()
                                << std::endl;
        }
        m_socket->close(ec);
        if (ec) {
            VARD_TRACE(TLError) << "Tcp::onConnectTimeOut: Failed to close socket of: " << Error(ec).shortDesc()
                                << std::endl;
        }
    }
}

// Signals its start before `run`, so `open` posts the connect only to a live thread. The
// disconnect notice at the end follows every return of `run`, including the one after a failed
// connect.
void Tcp::ioServiceThread()
{
    VARD_TRACE(TLDebug) << "I/O service thread started" << std::endl;
    m_monitor.signal(m_ioThreadStartedEvent);
    // An exception thrown by a handler comes out of `run`; leaving the thread function with it
    // would terminate the process.
    try {
        m_ioService.run();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "I/O service thread failed: " << e.what() << std::endl;
    }
    notifyDisconnect(false);
    VARD_TRACE(TLDebug) << "I/O service thread terminated " << std::endl;
}

// Drops the work guard, so `run` returns once its remaining handlers are done, and joins the
// thread. A second caller finds the pointer empty and returns without waiting for the first one's
// join. Must not be called on the I/O thread, which cannot join itself.
void Tcp::terminateIOServiceThread(const std::string& info)
{
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Tcp::terminateIOServiceThread (" << m_name << "): Called (Info text: " << info << ")"
                            << std::endl;
    }
    // The owner and the read thread may both get here; one of them takes the
    // thread and joins it.
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_ioThreadMutex);
        m_work.reset();
        thread = std::move(m_ioThread);
    }
    if (thread) {
        if (m_verbose) {
            VARD_TRACE(TLDebug) << "Tcp::terminateIOServiceThread (" << m_name
                                << "): Waiting for JOIN (Info text: " << info << ")" << std::endl;
        }
        // Joined outside the lock, so the other possible caller is not held up while the thread
        // finishes.
        thread->join();
        if (m_verbose) {
            VARD_TRACE(TLDebug) << "Tcp::terminateIOServiceThread (" << m_name
                                << "): Resetting internal pointer (Info text: " << info << ")" << std::endl;
        }
        thread.reset();
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Tcp::terminateIOServiceThread (" << m_name << "): Terminating done (Info text: "
                            << info << ")" << std::endl;
    }
}

// Called at the end of both threads, so one connection can signal the events and run the callback
// twice. The callback runs on a thread that `close` has to wait for and therefore must not call
// `close` itself.
void Tcp::notifyDisconnect(bool fromReadThread)
{
    EventMonitor* monitor;
    UINT32 events;
    DisconnectCallback callback;
    {
        // Copied under the lock and used after it: `m_stateMutex` is not recursive, and a callback
        // that installs another one would otherwise block on it.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        monitor = m_disconnectedMonitor;
        events = m_disconnectedEvents;
        callback = m_disconnectCallback;
    }
    // Signalled ahead of the callback, so a waiting thread wakes even when the callback is slow or
    // throws.
    if (monitor != nullptr) {
        monitor->signal(events);
    }
    if (callback) {
        if (fromReadThread) {
            VARD_TRACE(TLDebug) << "Disconnect detected." << std::endl;
        }
        try {
            callback();
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "Tcp (" << m_name << "): disconnect callback failed: " << e.what() << std::endl;
        } catch (...) {
            VARD_TRACE(TLError) << "Tcp (" << m_name << "): disconnect callback failed." << std::endl;
        }
    }
}

// Waits at most one poll period, then makes a single read of up to `kReadBlockSize` bytes. Returns
// the byte count or one of the negative results.
int Tcp::readOnce(UINT8* block)
{
    pollfd p{};
    p.fd = m_socket->native_handle();
    p.events = POLLIN;
    const int ready = ::poll(&p, 1, kReadPollMs);
    // An interrupted poll counts as a quiet period, so the caller simply checks its stop flag and
    // polls again.
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return kReadNothing;
    }
    boost::system::error_code ec;
    std::size_t n = 0;
    if (ready < 0) {
        ec = boost::system::error_code(errno, boost::system::system_category());
    } else {
        // Poll also reports a hang-up or a socket error as ready; the read then returns the reason
        // in `ec`.
        n = m_socket->read_some(boost::asio::buffer(block, kReadBlockSize), ec);
    }
    // Reached when the peer has finished sending, and also after `close` has shut the socket down
    // here.
    if (ec == boost::asio::error::eof) {
        if (m_verbose) {
            VARD_TRACE(TLWarning) << "Connection is lost! Read thread terminates now. -1" << std::endl;
        }
        return kReadEof;
    }
    // Readiness is only a hint: the data may be gone by the time of the read, which is no reason
    // to end the connection.
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
        ec == boost::asio::error::interrupted) {
        return kReadNothing;
    }
    if (ec) {
        if (m_verbose) {
            VARD_TRACE(TLWarning) << "Connection is lost! Read thread terminates now. -2" << std::endl;
        }
        return kReadError;
    }
    return static_cast<int>(n);
}

// Loops until `close` clears `m_keepReading` or a read fails. On a loss it stops the I/O thread
// itself, then notifies the listeners; the thread object remains for `close` to join.
void Tcp::readThread()
{
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Read thread is running." << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_readThreadRunning = true;
    }
    m_stateCondition.notify_all();

    auto keepReading = [this] {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        return m_keepReading;
    };

    UINT8 block[kReadBlockSize];
    while (keepReading()) {
        const int result = readOnce(block);
        if (result == kReadNothing) {
            continue;
        }
        if (result < 0) {
            // `close` clears the flag before it shuts the socket down, so an end of file caused by
            // the owner is neither traced as a loss nor handled here; `close` stops the I/O thread
            // in that case.
            if (keepReading()) { // not ended by close
                VARD_TRACE(TLWarning) << "Connection is lost! Read thread terminates now." << std::endl;
                terminateIOServiceThread("Tcp::readThread");
            }
            // From here on writes are refused although the socket object still exists.
            m_open = false;
            break;
        }
        if (result == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }

        UINT32 count = static_cast<UINT32>(result);
        bool buffered = false;
        std::size_t dropped = 0;
        std::string callbackFailure;
        {
            // Held during the whole callback, so the callback must not call `read` or
            // `setReadCallbackFunction`, which take the same lock.
            std::lock_guard<std::mutex> lock(m_receiveMutex);
            if (m_readCallback) {
                try {
                    m_readCallback(block, count);
                } catch (const std::exception& e) {
                    callbackFailure = e.what();
                    // Treated like a callback that took nothing, which leads to the short pause
                    // below.
                    count = 0;
                } catch (...) {
                    callbackFailure = "unknown exception";
                    count = 0;
                }
            } else {
                dropped = m_receiveBuffer.push(block, count);
                buffered = true;
            }
        }
        // Traced after the lock is released, so trace output does not hold up a reader.
        if (!callbackFailure.empty()) {
            VARD_TRACE(TLError) << "Tcp (" << m_name << "): read callback failed: " << callbackFailure << std::endl;
        }
        if (!buffered) {
            // A callback that leaves a count of 0 gets a 1 ms pause, which keeps the loop from
            // spinning at full speed. The chunk is not offered again.
            if (count == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            continue;
        }
        if (m_verbose) {
            VARD_TRACE(TLDebug) << "We have received " << count << " bytes of input data." << std::endl;
        }
        // A reader that has stopped, or input faster than the reader takes
        // it, would otherwise flood the trace with a line per chunk.
        traceDrops(m_drops.note(dropped));
    }
    // Reports drops that were counted but not yet traced when the loop ended.
    traceDrops(m_drops.flush());

    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Read thread is stopping." << std::endl;
    }
    notifyDisconnect(true);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_readThreadRunning = false;
    }
    m_stateCondition.notify_all();
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Read thread is dead." << std::endl;
    }
}

// The first drop gets a line of its own and later ones a summary; a report that tests false writes
// nothing.
void Tcp::traceDrops(const DropSummary::Report& report) const
{
    if (report.kind == DropSummary::Report::FirstDrop) {
        VARD_TRACE(TLWarning) << "Tcp (" << m_name << "): Receive buffer full, dropped the oldest " << report.bytes
                              << " bytes." << std::endl;
    } else if (report) {
        VARD_TRACE(TLWarning) << "Tcp (" << m_name << "): Receive buffer full, dropped " << report.bytes
                              << " more bytes since the last line." << std::endl;
    }
}

// Order matters: clear the stop flag, shut the socket down to wake the read thread, join both
// threads, and only then close the descriptor.
void Tcp::close()
{
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Tcp::close (" << m_name << "): Closing Tcp connection." << std::endl;
    }
    m_open = false;
    // Also the state after a failed `open`, which has already joined its threads.
    if (!m_socket) {
        if (m_verbose) {
            VARD_TRACE(TLDebug) << "TCP connection is already closed - nothing to do, aborting." << std::endl;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_keepReading = false;
    }
    // Shutting down wakes the read thread and a write under way; the socket
    // itself stays until that thread is joined and the write has returned,
    // since they may still use its descriptor.
    if (m_socket->is_open() && ::shutdown(m_socket->native_handle(), SHUT_RDWR) != 0 && errno != ENOTCONN) {
        // ENOTCONN is left out because it only means that the peer has already ended the
        // connection.
        VARD_TRACE(TLError) << "Failed to shut down socket: " << std::strerror(errno) << std::endl;
    }

    terminateIOServiceThread("Tcp::close");
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Stopping IO service." << std::endl;
    }

    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Tcp::close (" << m_name << "): Waiting for the read thread to terminate..."
                            << std::endl;
    }
    // Joined even if the thread ended by itself long ago. If it was the one that took the I/O
    // thread, this join also covers the end of that thread.
    if (m_readThread) {
        m_readThread->join();
        m_readThread.reset();
    }
    closeSocket();
    m_ioService.restart();
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Tcp::close (" << m_name << "): Done - Connection is now closed." << std::endl;
    }
}

// Needs a non-null `m_socket` and no running thread that still uses it.
void Tcp::closeSocket()
{
    // Waits for a write under way: its descriptor must not be closed (and
    // taken by another connection) while it sends.
    std::lock_guard<std::mutex> lock(m_socketMutex);
    boost::system::error_code ignored;
    m_socket->close(ignored);
    m_socket.reset();
}

// Takes the lock that writers hold while sending, so the call can wait as long as a blocked write
// does.
bool Tcp::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return isSocketOpen();
}

// The flag is tested as well because, after a loss, the socket stays open as an object until
// `close`.
bool Tcp::isSocketOpen() const
{
    return m_open && m_socket && m_socket->is_open();
}

// Blocks without a limit until all bytes are handed to the kernel or an error occurs. A false
// result does not tell how many bytes went out before the error.
bool Tcp::write(const UINT8* data, UINT32 length)
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (!isSocketOpen()) {
        if (m_verbose) {
            VARD_TRACE(TLDebug) << "Unable to send data - connection is not open!" << std::endl;
        }
        return false;
    }
    boost::system::error_code ec;
    boost::asio::write(*m_socket, boost::asio::buffer(data, length), ec);
    if (ec) {
        VARD_TRACE(TLError) << "Caught an exception whily trying to send " << length << " bytes of data - aborting!"
                            << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "We just sent " << length << " bytes of data." << std::endl;
    }
    return true;
}

// The time-out covers the whole call, not each send. A special value such as `not_a_date_time`
// counts as 0: whatever the kernel takes at once is sent, without waiting.
bool Tcp::write(const UINT8* data, UINT32 length, const time_duration& timeout)
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (!isSocketOpen()) {
        if (m_verbose) {
            VARD_TRACE(TLDebug) << "Unable to send data - connection is not open!" << std::endl;
        }
        return false;
    }
    // Sent without blocking, waiting for room with a deadline: the socket
    // stays as the read thread uses it.
    const int fd = m_socket->native_handle();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(timeout.is_special() ? 0 : timeout.total_microseconds());
    UINT32 sent = 0;
    while (sent < length) {
        // MSG_DONTWAIT makes only this call non-blocking, and MSG_NOSIGNAL turns a broken
        // connection into an error code instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd, data + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take part of the data: of 10000 bytes it takes 6000, `sent` becomes
            // 6000, and the next send offers the last 4000 from `data + 6000`.
            sent += static_cast<UINT32>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            VARD_TRACE(TLError) << "Caught an exception whily trying to send " << length << " bytes of data - aborting!"
                                << std::endl;
            return false;
        }
        // Rounded up so that a rest of 0.3 ms becomes a 1 ms poll; rounded down it would be 0 and
        // fail the write before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            VARD_TRACE(TLError) << "Tcp (" << m_name << "): " << (length - sent) << " of " << length
                                << " bytes could not be sent within " << timeout.total_milliseconds()
                                << " ms, the peer takes nothing: the connection is treated as lost." << std::endl;
            // Part of the data may already be out, so a later write would continue in the middle
            // of a message. Clearing the flag makes further writes fail at once.
            m_open = false;
            // Wakes the read thread, which ends and reports the disconnect.
            ::shutdown(fd, SHUT_RDWR);
            return false;
        }
        // The poll result is not needed: after room, time-out or error the next send decides, so
        // there is one more attempt even after the deadline.
        pollfd p{};
        p.fd = fd;
        p.events = POLLOUT;
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "We just sent " << length << " bytes of data." << std::endl;
    }
    return true;
}

// Returns what is there, possibly 0, and fewer bytes than asked for when the buffer holds less.
UINT32 Tcp::read(UINT8* data, UINT32 maxLength)
{
    if (data == nullptr || maxLength == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return static_cast<UINT32>(m_receiveBuffer.pop(data, maxLength));
}

// Collects bytes in `m_receiveString` across calls and returns at most one string per call. With a
// newline as terminator, "ab" gives an empty result; after "c\nde" arrives, the next call returns
// "abc" and leaves "de" in the buffer. An empty line also yields an empty result.
std::string Tcp::readString(UINT8 terminator)
{
    std::string result;
    UINT8 byte = 0;
    bool gap = false;
    while (m_receiveBuffer.pop(&byte, &gap)) {
        // Bytes were lost right before this one: neither the unfinished
        // string nor the rest of its line is whole.
        if (gap) {
            // Example: "ab" is collected, bytes are lost, then "xy\ncd\n" follows. "ab" and "xy"
            // are discarded, the first newline ends the skipping, and "cd" is returned.
            m_receiveString.clear();
            m_skipToTerminator = true;
        }
        if (byte == terminator) {
            if (m_skipToTerminator) {
                m_skipToTerminator = false;
                continue;
            }
            result.swap(m_receiveString);
            m_receiveString.clear();
            break;
        }
        if (!m_skipToTerminator) {
            m_receiveString.push_back(static_cast<char>(byte));
        }
    }

    // Applies to the unfinished string only, since a completed one has already been moved to
    // `result`. 8192 bytes are kept; 8193 are cleared, so input without a terminator cannot grow
    // memory from call to call.
    if (m_receiveString.size() > kMaxStringLength) {
        const std::size_t length = m_receiveString.size();
        m_receiveString.clear();
        // The longer line with the hint is written once in the object's life.
        if (!m_lengthWarned) {
            m_lengthWarned = true;
            VARD_TRACE(TLDebug) << "Receive-String has excessive length (" << length
                                << " bytes). Clearing string. On serial devices, incorrect bitrate settings may "
                                   "cause this behaviour."
                                << std::endl;
        } else {
            VARD_TRACE(TLDebug) << "Receive-String has excessive length (" << length << " bytes). Clearing string."
                                << std::endl;
        }
    }
    if (m_verbose && !result.empty()) {
        VARD_TRACE(TLDebug) << "Returning string: " << result << std::endl;
    }
    return result;
}

UINT32 Tcp::getNumReadableBytes() const
{
    return static_cast<UINT32>(m_receiveBuffer.size());
}

// Waits for a callback in progress, so once this returns the old one is no longer running. An
// empty function sends later chunks to the receive buffer.
void Tcp::setReadCallbackFunction(ReadCallback callback)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    m_readCallback = std::move(callback);
}

void Tcp::setDisconnectCallbackFunction(DisconnectCallback callback)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_disconnectCallback = std::move(callback);
}

// A null monitor turns the signalling off. Both values change under one lock, so
// `notifyDisconnect` never pairs a new monitor with old events.
void Tcp::setDisconnectedEvent(EventMonitor* monitor, UINT32 events)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_disconnectedMonitor = monitor;
    m_disconnectedEvents = events;
}

} // namespace vard::research

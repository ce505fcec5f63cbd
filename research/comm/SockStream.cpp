/*
 * Gives a Boost.Asio socket standard C++ streams whose calls block until bytes have moved, the
 * socket fails or a deadline passes. Reads and writes meet in startOperation, which first tries
 * the kernel without waiting, then starts an asynchronous operation and waits for an event that
 * onCompletion signals. The I/O service must therefore run on a thread other than the one using
 * the stream. Input and output buffers on one socket share a lock, and closing the socket through
 * either ends both. An expired deadline closes the socket, which also releases the waiting caller.
 */
#include "research/comm/SockStream.hpp"

#include "research/runtime/Trace.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <map>

#include <sys/socket.h>
#include <sys/uio.h>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.4.8";

// How long a destroyed buffer waits for the completions of its operations
// after closing the socket; they arrive at once while the I/O service runs.
constexpr auto kPendingWait = std::chrono::seconds(5);

// One lock per socket, shared by the input and the output buffer on it.
std::shared_ptr<std::mutex> socketMutexFor(const void* socket)
{
    // The registry holds weak pointers, so a lock lives only as long as some buffer on its socket.
    // The registry's own mutex is needed because buffers may be built on several threads at once.
    static std::mutex registryMutex;
    static std::map<const void*, std::weak_ptr<std::mutex>> registry;
    std::lock_guard<std::mutex> guard(registryMutex);
    // Entries whose buffers are all gone are swept on each call. This keeps the map small, and
    // erase returns the next iterator so the walk can go on.
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->second.expired()) {
            it = registry.erase(it);
        } else {
            ++it;
        }
    }
    // An unknown socket gets an empty slot here, whose lock() yields null and leads to a new
    // mutex. The second buffer on the same socket finds the first one's mutex instead.
    std::weak_ptr<std::mutex>& slot = registry[socket];
    std::shared_ptr<std::mutex> mutex = slot.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
    }
    return mutex;
}

template <class Option>
UINT32 socketBufferSize(SockBuf::Socket& socket)
{
    Option option;
    boost::system::error_code ec;
    socket.get_option(option, ec);
    // A failed query or a size that is not positive falls back to 8192, so the caller never gets
    // zero.
    if (ec || option.value() <= 0) {
        return 8192;
    }
    return static_cast<UINT32>(option.value());
}
} // namespace

// --- SockBuf -----------------------------------------------------------------

SockBuf::SockBuf(Socket& socket, UINT32 bufferSize, const std::string& name, const time_duration& timeout)
    : m_socket(socket),
      m_bufferSize(bufferSize),
      m_name(name),
      m_socketMutex(socketMutexFor(&socket)),
      m_event(m_eventMonitor.newEvent()),
      m_deadline(socket.get_executor()),
      m_timeout(timeout)
{
}

// The derived destructors have already called finish, so this pass normally finds the socket
// closed and nothing pending. The event is released afterwards because onCompletion still signals
// it.
SockBuf::~SockBuf()
{
    finish();
    m_eventMonitor.releaseEvent(m_event);
}

// Replaces the memory, so the caller has to set the stream pointers anew afterwards. m_bufferSize
// holds the size really used, which can be larger than the one asked for; m_bufferEnd points one
// past the last character.
void SockBuf::allocate(UINT32 size)
{
    m_bufferSize = std::max(size, MinBufferSize);
    // Not cleared: every character is written before it is read or sent, and
    // pages never touched cost no memory.
    m_bufferStart.reset(new char[m_bufferSize]);
    m_bufferEnd = m_bufferStart.get() + m_bufferSize;
}

// The new value counts from the next operation on. Cancelling reaches onDeadline as an aborted
// wait, which closes nothing, so an operation whose deadline is cancelled here goes on without
// one.
void SockBuf::setTimeout(const time_duration& timeout)
{
    std::lock_guard<std::mutex> guard(*m_socketMutex);
    m_timeout = timeout;
    boost::system::error_code ignored;
    m_deadline.cancel(ignored);
}

time_duration SockBuf::getTimeout() const
{
    std::lock_guard<std::mutex> guard(*m_socketMutex);
    return m_timeout;
}

// Returns a copy made under the lock, since a handler on the I/O thread may replace the member at
// any moment.
Error SockBuf::getLastError() const
{
    std::lock_guard<std::mutex> guard(m_errorMutex);
    return m_lastError;
}

// The caller holds m_socketMutex. Errors go back as text so that they can be traced after the lock
// is released; both stay empty when the socket was closed already. Closing makes an outstanding
// operation complete with an error, which wakes the thread waiting for it.
void SockBuf::closeSocketLocked(std::string& shutdownError, std::string& closeError)
{
    boost::system::error_code ignored;
    m_deadline.cancel(ignored);
    if (!m_socket.is_open()) {
        return;
    }
    boost::system::error_code ec;
    // A failure here, for instance because the peer is gone, does not keep the socket from being
    // closed.
    m_socket.shutdown(Socket::shutdown_both, ec);
    if (ec) {
        shutdownError = Error(ec).shortDesc();
    }
    ec.clear();
    m_socket.close(ec);
    if (ec) {
        closeError = Error(ec).shortDesc();
    }
}

void SockBuf::closeSocket()
{
    std::string shutdownError;
    std::string closeError;
    {
        std::lock_guard<std::mutex> guard(*m_socketMutex);
        closeSocketLocked(shutdownError, closeError);
    }
    if (!shutdownError.empty()) {
        VARD_TRACE(TLError) << "Failed to shut down socket of " << m_name << ": " << shutdownError << std::endl;
    }
    if (!closeError.empty()) {
        VARD_TRACE(TLError) << "Failed to close socket of " << m_name << ": " << closeError << std::endl;
    }
}

// The handlers hold a bare pointer to this buffer, so it must outlive them: closing first makes
// them complete, then the count is awaited. Run on the only thread of the I/O service, this would
// block the very handlers it waits for, until kPendingWait has passed.
void SockBuf::finish()
{
    closeSocket();
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    if (!m_pendingCondition.wait_for(lock, kPendingWait, [this] { return m_pendingHandlers == 0; })) {
        lock.unlock();
        VARD_TRACE(TLError) << "Buffer of " << m_name
                            << " destroyed while its socket operations are still pending" << std::endl;
    }
}

// Has to be the last thing a handler does with the buffer, because at zero finish may return and
// the buffer be destroyed. Notifying under the lock keeps the condition alive until the call is
// done.
void SockBuf::handlerDone()
{
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    --m_pendingHandlers;
    m_pendingCondition.notify_all();
}

// For a read, n is the room available and fewer bytes may come back. For a write, anything less
// than n means failure.
std::size_t SockBuf::transfer(Direction direction, char* data, std::size_t n)
{
    if (direction == Direction::Read) {
        return startOperation(Direction::Read, data, n, {}, {});
    }
    return transferGathered(data, n, nullptr, 0);
}

std::size_t SockBuf::transferGathered(const char* first, std::size_t firstSize, const char* second,
                                      std::size_t secondSize)
{
    return startOperation(Direction::Write, nullptr, 0, {first, firstSize}, {second, secondSize});
}

// Maps the count of bytes already sent onto the two pieces. With pieces of 10 and 20 bytes and
// m_writeDone at 15, the first is passed over, leaving 5 to skip, and the second yields its last
// 15 bytes. Finished and empty pieces stay as empty buffers.
std::array<boost::asio::const_buffer, 2> SockBuf::remainingWrite() const
{
    std::array<boost::asio::const_buffer, 2> left;
    std::size_t skip = m_writeDone;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const WritePiece& piece = m_writePieces[i];
        if (skip >= piece.size) {
            skip -= piece.size;
            continue;
        }
        left[i] = boost::asio::const_buffer(piece.data + skip, piece.size - skip);
        skip = 0;
    }
    return left;
}

// Called with the socket lock held. MSG_DONTWAIT keeps the call from blocking, and MSG_NOSIGNAL
// turns a write to a closed peer into an error instead of a SIGPIPE that could end the process.
// The result is the total sent so far, not just this call's share.
std::size_t SockBuf::sendWithoutWaiting()
{
    const auto left = remainingWrite();
    iovec pieces[2];
    std::size_t count = 0;
    for (const auto& piece : left) {
        if (piece.size() > 0) {
            pieces[count].iov_base = const_cast<void*>(piece.data());
            pieces[count].iov_len = piece.size();
            ++count;
        }
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(m_socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A failure is met again by the asynchronous write, which reports it.
    return n > 0 ? m_writeDone + static_cast<std::size_t>(n) : m_writeDone;
}

std::size_t SockBuf::startOperation(Direction direction, char* readData, std::size_t readSize, WritePiece first,
                                    WritePiece second)
{
    std::unique_lock<std::mutex> lock(*m_socketMutex);
    if (!m_socket.is_open()) {
        // An error recorded earlier is kept, so the original cause, such as a time-out, is still
        // reported by later calls. The socket lock is released first, so it is never held together
        // with the error lock.
        m_endOfStream = true;
        lock.unlock();
        std::lock_guard<std::mutex> guard(m_errorMutex);
        if (!m_lastError) {
            m_lastError.set(OKZ_ASIO_NOT_CONNECTED);
        }
        return 0;
    }
    if (direction == Direction::Read) {
        // Bytes that have arrived already are taken at once, without a
        // round trip through the I/O thread; an end of the stream or a
        // failure is met again, and reported, by the asynchronous read.
        const ssize_t n = ::recv(m_socket.native_handle(), readData, readSize, MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
    } else {
        m_writePieces[0] = first;
        m_writePieces[1] = second;
        m_writeTotal = first.size + second.size;
        // What the kernel takes at once needs no round trip through the I/O
        // thread; only the rest waits for the socket.
        m_writeDone = 0;
        // remainingWrite and the returned total both build on m_writeDone, which is why it is
        // reset before this call.
        m_writeDone = sendWithoutWaiting();
        if (m_writeDone == m_writeTotal) {
            return m_writeDone;
        }
    }
    m_bytesTransferred = 0;
    // Tells this operation from earlier ones. If the deadline of operation 7 is already queued
    // when 7 completes and 8 begins, its handler carries 7, finds 8 and leaves the socket open.
    const unsigned generation = ++m_generation;
    m_operationPending = true;
    {
        // Counted before anything is started, so finish cannot see zero while a handler is still
        // to come: one for the transfer and one more for a real deadline. This lock is taken
        // inside the socket lock, never the other way round.
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        m_pendingHandlers += m_timeout.is_special() ? 1 : 2;
    }
    // One deadline spans the whole operation; later parts of a long write do not restart it.
    if (!m_timeout.is_special()) {
        m_deadline.expires_from_now(m_timeout);
        m_deadline.async_wait(
            [this, generation](const boost::system::error_code& ec) { onDeadline(ec, generation); });
    }
    auto completion = [this, direction, generation](const boost::system::error_code& ec, std::size_t k) {
        onCompletion(direction, ec, k, generation);
    };
    if (direction == Direction::Read) {
        m_socket.async_read_some(boost::asio::buffer(readData, readSize), completion);
    } else {
        m_socket.async_write_some(remainingWrite(), completion);
    }
    // onCompletion takes this lock before it can signal, so waiting with it held would never end.
    // Until here it kept both handlers from acting on a half-started operation.
    lock.unlock();
    m_eventMonitor.wait(m_event);
    return m_bytesTransferred;
}

void SockBuf::onCompletion(Direction direction, const boost::system::error_code& ec, std::size_t n,
                           unsigned generation)
{
    // Stays true unless another part of a write is started below; only a finished operation
    // publishes a result and wakes the caller.
    bool done = true;
    {
        std::lock_guard<std::mutex> guard(*m_socketMutex);
        if (!ec && direction == Direction::Write) {
            m_writeDone += n;
            // One asynchronous write may take only part of the data: with 30 bytes in all, 12 sent
            // before and 8 now, 10 remain and are started again.
            if (m_writeDone < m_writeTotal && m_socket.is_open()) {
                // The rest of the flush; started under the lock like the first part.
                done = false;
                {
                    std::lock_guard<std::mutex> pending(m_pendingMutex);
                    // The next part is counted before this handler counts itself off, so the
                    // number cannot touch zero between two parts.
                    ++m_pendingHandlers;
                }
                m_socket.async_write_some(
                    remainingWrite(),
                    [this, direction, generation](const boost::system::error_code& e, std::size_t k) {
                        onCompletion(direction, e, k, generation);
                    });
            }
        }
        if (done) {
            // Cleared under the socket lock, so a deadline handler that runs late sees that
            // nothing is left to abort. The cancel lets a deadline still waiting finish now
            // instead of after its full time.
            m_operationPending = false;
            boost::system::error_code ignored;
            m_deadline.cancel(ignored);
        }
    }
    if (done) {
        // A failed write reports zero even if some bytes went out, which makes it fall short of
        // the expected size in sent(). The end-of-stream mark makes later calls of underflow and
        // sync give up early.
        if (ec) {
            traceIOError(ec);
            m_endOfStream = true;
            m_bytesTransferred = 0;
        } else if (direction == Direction::Write && m_writeDone < m_writeTotal) {
            // Closed between two parts of a flush.
            {
                std::lock_guard<std::mutex> guard(m_errorMutex);
                m_lastError.set(OKZ_ASIO_NOT_CONNECTED);
            }
            m_endOfStream = true;
            m_bytesTransferred = m_writeDone;
        } else {
            m_bytesTransferred = (direction == Direction::Read) ? n : m_writeDone;
        }
        // Must follow the assignments above, as the woken thread reads m_bytesTransferred right
        // away.
        m_eventMonitor.signal(m_event);
    }
    handlerDone();
}

void SockBuf::onDeadline(const boost::system::error_code& ec, unsigned generation)
{
    // The wait was cancelled by a completion, a close or setTimeout; only the count has to be
    // settled.
    if (ec == boost::asio::error::operation_aborted) {
        handlerDone();
        return;
    }
    // A failure of the timer itself is treated like an expiry but keeps its own error.
    Error error(ec ? Error(ec) : Error(OKZ_ASIO_TIMED_OUT));
    std::string shutdownError;
    std::string closeError;
    bool expired = false;
    {
        std::lock_guard<std::mutex> guard(*m_socketMutex);
        // A deadline that fired just as its operation completed is stale.
        if (generation == m_generation && m_operationPending) {
            expired = true;
            closeSocketLocked(shutdownError, closeError);
        }
    }
    if (expired) {
        {
            // If the aborted operation reported first, its error is replaced here; if it reports
            // later, traceIOError leaves the time-out in place.
            std::lock_guard<std::mutex> guard(m_errorMutex);
            m_lastError = error;
        }
        VARD_TRACE(TLError) << "Closing " << m_name << ": " << error.shortDesc() << std::endl;
        if (!shutdownError.empty()) {
            VARD_TRACE(TLError) << "Failed to shut down socket of " << m_name << ": " << shutdownError
                                << std::endl;
        }
        if (!closeError.empty()) {
            VARD_TRACE(TLError) << "Failed to close socket of " << m_name << ": " << closeError << std::endl;
        }
    }
    handlerDone();
}

void SockBuf::traceIOError(const boost::system::error_code& ec)
{
    const Error error(ec);
    {
        std::lock_guard<std::mutex> guard(m_errorMutex);
        // A time-out has already named the cause; the aborted read it causes
        // does not replace it.
        if (!(m_lastError.code() == OKZ_ASIO_TIMED_OUT && error.code() == OKZ_ASIO_OPERATION_ABORTED)) {
            m_lastError = error;
        }
    }
    // A connection ended by either side is an ordinary event and is traced at debug level;
    // whatever remains is an error.
    switch (error.code()) {
    case OKZ_ASIO_BROKEN_PIPE:
    case OKZ_ASIO_CONNECTION_RESET:
    case OKZ_ASIO_EOF:
        VARD_TRACE(TLDebug) << "Socket of " << m_name << " has been closed by peer" << std::endl;
        break;
    case OKZ_ASIO_BAD_DESCRIPTOR:
    case OKZ_ASIO_OPERATION_ABORTED:
        VARD_TRACE(TLDebug) << "Socket of " << m_name << " has been closed locally" << std::endl;
        break;
    default:
        VARD_TRACE(TLError) << "I/O error in " << m_name << ": " << error.shortDesc() << std::endl;
        break;
    }
}

// --- SockInBuf ---------------------------------------------------------------

SockInBuf::SockInBuf(Socket& socket, UINT32 bufferSize, const std::string& name)
    : SockBuf(socket, bufferSize, name, boost::posix_time::not_a_date_time)
{
    // A size of zero means the socket's own receive buffer size. Reads start without a deadline,
    // since not_a_date_time counts as special in startOperation, until setTimeout sets one.
    allocate(bufferSize != 0 ? bufferSize : socketBufferSize<boost::asio::socket_base::receive_buffer_size>(socket));
    char* start = m_bufferStart.get();
    // An empty get area makes the first read go to underflow.
    setg(start, start, start);
    VARD_TRACE(TLDebug) << "Input buffer of " << m_name << " has " << m_bufferSize << " bytes" << std::endl;
}

SockInBuf::~SockInBuf()
{
    // Comes before the memory is released because a pending read still writes into it.
    finish();
    setg(nullptr, nullptr, nullptr);
    m_bufferStart.reset();
    VARD_TRACE(TLDebug) << "Input buffer of " << m_name << " deleted" << std::endl;
}

SockInBuf::int_type SockInBuf::underflow()
{
    assert(isAlive());
    if (isEndOfStream()) {
        return traits_type::eof();
    }
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    char* start = m_bufferStart.get();
    // Keep the last characters for putting back.
    const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(egptr() - eback()), 4);
    // The ranges can overlap: with 5 characters held, positions 1 to 4 move to 0 to 3, hence
    // memmove. New bytes then land behind the kept ones, in the room that is left.
    if (keep > 0) {
        std::memmove(start, egptr() - keep, keep);
    }
    char* area = start + keep;
    const std::size_t n = transfer(Direction::Read, area, m_bufferSize - keep);
    if (n == 0) {
        // Nothing is left to read, but the kept characters can still be put back.
        setg(start, area, area);
        return traits_type::eof();
    }
    m_received += n;
    setg(start, area, area + n);
    return traits_type::to_int_type(*gptr());
}

// --- SockOutBuf --------------------------------------------------------------

SockOutBuf::SockOutBuf(Socket& socket, UINT32 bufferSize, const std::string& name)
    : SockBuf(socket, bufferSize, name, boost::posix_time::seconds(600))
{
    // Zero takes the socket's own send buffer size. Unlike reads, writes start with a deadline,
    // 600 seconds.
    allocate(bufferSize != 0 ? bufferSize : socketBufferSize<boost::asio::socket_base::send_buffer_size>(socket));
    // The last character stays free for the one handed to overflow().
    setp(m_bufferStart.get(), m_bufferEnd - 1);
    VARD_TRACE(TLDebug) << "Output buffer of " << m_name << " has " << m_bufferSize << " bytes" << std::endl;
}

// Nothing is flushed here, since finish closes the socket at once; characters still buffered go
// out only if the stream was flushed before.
SockOutBuf::~SockOutBuf()
{
    finish();
    setp(nullptr, nullptr);
    m_bufferStart.reset();
    VARD_TRACE(TLDebug) << "Output buffer of " << m_name << " deleted" << std::endl;
}

int SockOutBuf::sync()
{
    assert(isAlive());
    assert(pptr() >= pbase());
    // Checked ahead of the empty case, so after a failure even a flush with nothing buffered
    // returns -1.
    if (isEndOfStream()) {
        return -1;
    }
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    if (n == 0) {
        return 0;
    }
    if (sent(transfer(Direction::Write, pbase(), n), n)) {
        // The put area is emptied only after everything was sent; on failure the characters stay
        // where they are.
        setp(m_bufferStart.get(), m_bufferEnd - 1);
        return 0;
    }
    return -1;
}

// Sends straight from the caller's memory without copying into the buffer. The call blocks until
// the operation has ended, so the pointers need to be valid only that long.
bool SockOutBuf::writeGathered(const char* first, std::size_t firstSize, const char* second,
                               std::size_t secondSize)
{
    assert(isAlive());
    // What is buffered goes first, so the bytes keep their order.
    if (sync() != 0) {
        return false;
    }
    const std::size_t total = firstSize + secondSize;
    // With both pieces empty this amounts to a plain flush.
    return total == 0 || sent(transferGathered(first, firstSize, second, secondSize), total);
}

// A write runs until all its bytes are gone, so a smaller count means an error or a close in
// between. A broken pipe, meaning the peer has left, is traced at debug level only.
bool SockOutBuf::sent(std::size_t transferred, std::size_t expected)
{
    if (transferred == expected) {
        return true;
    }
    const Error error = getLastError();
    VARD_TRACE(error.code() == OKZ_ASIO_BROKEN_PIPE ? TLDebug : TLError)
        << "Failed to send data on " << m_name << ": " << error.shortDesc() << std::endl;
    return false;
}

// Called with a character when the put area is full, or with eof just to flush. In a buffer of
// 8192 the put area holds 8191; the next character takes the reserved place and all 8192 are sent
// together.
SockOutBuf::int_type SockOutBuf::overflow(int_type c)
{
    assert(isAlive());
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        // The reserved last character guarantees room.
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    if (sync() != 0) {
        return traits_type::eof();
    }
    // not_eof replaces an eof argument by another value, so that a successful flush is not
    // mistaken for a failure.
    return traits_type::not_eof(c);
}

// --- streams -----------------------------------------------------------------

isockstream::isockstream(SockBuf::Socket& socket, const std::string& name, UINT32 bufferSize)
    : std::istream(nullptr), m_buf(socket, bufferSize, name)
{
    // The base class is built before m_buf exists and so starts with no buffer. Attaching it here
    // also clears the error state that a null buffer sets.
    rdbuf(&m_buf);
}

isockstream::~isockstream()
{
    // m_buf is destroyed before the base class, which must not be left pointing at it.
    rdbuf(nullptr);
}

osockstream::osockstream(SockBuf::Socket& socket, const std::string& name, UINT32 bufferSize)
    : std::ostream(nullptr), m_buf(socket, bufferSize, name)
{
    // Attached late for the same reason as in isockstream.
    rdbuf(&m_buf);
}

osockstream::~osockstream()
{
    rdbuf(nullptr);
}

osockstream& osockstream::writeGathered(const char* first, std::size_t firstSize, const char* second,
                                        std::size_t secondSize)
{
    // The sentry checks the stream's state and flushes a tied stream first, as the standard output
    // operators do. A failure sets badbit, which throws if the caller has enabled exceptions for
    // it.
    const sentry ok(*this);
    if (!ok || !m_buf.writeGathered(first, firstSize, second, secondSize)) {
        setstate(std::ios::badbit);
    }
    return *this;
}

} // namespace vard::research

// Blocking character streams over one connected TCP socket whose operations
// run asynchronously on an I/O service that another thread drives: message
// code reads and writes them like ordinary streams, and every socket failure
// ends the stream with one trace line that says why (end of file on reading,
// a failed flush on writing). Reads and flushes can be bounded by a time-out;
// a time-out closes the socket.
#pragma once

#include "research/runtime/AliveCheck.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace vard::research {

// Common part of the input and the output buffer. The socket is not owned;
// both buffers of one socket share one lock around every call into the
// socket library, so that a close from the time-out or from the owner never
// races with an operation being started.
class SockBuf : public std::streambuf, public AliveCheck<SockBuf>
{
public:
    using Socket = boost::asio::ip::tcp::socket;

    // The smallest buffer used: room for the put-back area and some data.
    static constexpr UINT32 MinBufferSize = 16;

    SockBuf(Socket& socket, UINT32 bufferSize, const std::string& name, const time_duration& timeout);
    SockBuf(const SockBuf&) = delete;
    SockBuf& operator=(const SockBuf&) = delete;
    ~SockBuf() override;

    // Applies from the next read or flush; not_a_date_time: no time-out.
    void setTimeout(const time_duration& timeout);
    time_duration getTimeout() const;
    Error getLastError() const;
    // Shuts both directions down and closes the socket.
    void closeSocket();
    bool isEndOfStream() const { return m_endOfStream.load(); }
    UINT32 getBufferSize() const { return m_bufferSize; }

protected:
    enum class Direction { Read, Write };

    // Allocates the character array; called by the derived constructor once
    // it knows the size.
    void allocate(UINT32 size);
    // Starts one read of some bytes (or a write of all n bytes) and blocks
    // until it has completed; returns the bytes transferred, 0 on failure.
    std::size_t transfer(Direction direction, char* data, std::size_t n);
    // Writes all bytes of both pieces, in order, as one gathered write (the
    // kernel may take them in parts, which are continued like a flush);
    // returns the bytes written, fewer on failure.
    std::size_t transferGathered(const char* first, std::size_t firstSize, const char* second,
                                 std::size_t secondSize);
    // Closes the socket and waits until no completion of ours is left, so the
    // derived class can free what the operations use.
    void finish();

    Socket& m_socket;
    UINT32 m_bufferSize = 0;
    std::unique_ptr<char[]> m_bufferStart;
    char* m_bufferEnd = nullptr;
    std::string m_name;

private:
    struct WritePiece
    {
        const char* data = nullptr;
        std::size_t size = 0;
    };

    std::size_t startOperation(Direction direction, char* readData, std::size_t readSize, WritePiece first,
                               WritePiece second);
    // Sends what the kernel takes at once of the write in progress, under
    // the socket lock; returns the bytes written of it so far.
    std::size_t sendWithoutWaiting();
    // What is left of the write in progress, as a buffer sequence.
    std::array<boost::asio::const_buffer, 2> remainingWrite() const;
    void onCompletion(Direction direction, const boost::system::error_code& ec, std::size_t n,
                      unsigned generation);
    void onDeadline(const boost::system::error_code& ec, unsigned generation);
    void traceIOError(const boost::system::error_code& ec);
    void closeSocketLocked(std::string& shutdownError, std::string& closeError);
    void handlerDone();

    std::shared_ptr<std::mutex> m_socketMutex; // shared with the other buffer of the socket
    mutable std::mutex m_errorMutex;
    Error m_lastError;
    EventMonitor m_eventMonitor;
    EventMonitor::Mask m_event;
    std::size_t m_bytesTransferred = 0;
    boost::asio::deadline_timer m_deadline;
    time_duration m_timeout;
    std::atomic<bool> m_endOfStream{false};

    // State of the operation in progress; touched on the I/O thread and, before
    // the start and after the completion, by the blocked thread.
    WritePiece m_writePieces[2];
    std::size_t m_writeTotal = 0;
    std::size_t m_writeDone = 0;
    // Counts the operations; a deadline that fires for an operation that has
    // completed already does nothing.
    unsigned m_generation = 0;
    bool m_operationPending = false;

    // Handlers not yet run; the destructor waits for them.
    std::mutex m_pendingMutex;
    std::condition_variable m_pendingCondition;
    int m_pendingHandlers = 0;
};

class SockInBuf : public SockBuf
{
public:
    // Buffer size 0: the socket's receive buffer size (SO_RCVBUF).
    SockInBuf(Socket& socket, UINT32 bufferSize, const std::string& name);
    ~SockInBuf() override;

    // Characters handed to the reader so far (put-back characters are
    // counted off again), so a caller can tell how much of a body was read.
    UINT64 getConsumedCount() const
    {
        return m_received - static_cast<UINT64>(egptr() - gptr());
    }

protected:
    int_type underflow() override;

private:
    UINT64 m_received = 0;
};

class SockOutBuf : public SockBuf
{
public:
    // Buffer size 0: the socket's send buffer size (SO_SNDBUF). The flush
    // time-out is 600 s.
    SockOutBuf(Socket& socket, UINT32 bufferSize, const std::string& name);
    ~SockOutBuf() override;

    // Sends what is buffered, then both pieces in one gathered write, without
    // copying them into the buffer; false when not everything went out.
    bool writeGathered(const char* first, std::size_t firstSize, const char* second, std::size_t secondSize);

protected:
    int sync() override;
    int_type overflow(int_type c) override;

private:
    bool sent(std::size_t transferred, std::size_t expected);
};

class isockstream : public std::istream, public AliveCheck<isockstream>
{
public:
    isockstream(SockBuf::Socket& socket, const std::string& name, UINT32 bufferSize);
    ~isockstream() override;

    void setTimeout(const time_duration& timeout) { m_buf.setTimeout(timeout); }
    Error getLastError() const { return m_buf.getLastError(); }
    void closeSocket() { m_buf.closeSocket(); }
    bool isEndOfStream() const { return m_buf.isEndOfStream(); }
    SockInBuf& buffer() { return m_buf; }

private:
    SockInBuf m_buf;
};

class osockstream : public std::ostream, public AliveCheck<osockstream>
{
public:
    osockstream(SockBuf::Socket& socket, const std::string& name, UINT32 bufferSize);
    ~osockstream() override;

    void setTimeout(const time_duration& timeout) { m_buf.setTimeout(timeout); }
    Error getLastError() const { return m_buf.getLastError(); }
    void closeSocket() { m_buf.closeSocket(); }
    bool isEndOfStream() const { return m_buf.isEndOfStream(); }
    SockOutBuf& buffer() { return m_buf; }
    // Like writing both pieces and flushing, in one gathered write; a failure
    // sets badbit as a failed flush does.
    osockstream& writeGathered(const char* first, std::size_t firstSize, const char* second, std::size_t secondSize);

private:
    SockOutBuf m_buf;
};

} // namespace vard::research

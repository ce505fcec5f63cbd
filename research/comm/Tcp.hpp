// The byte-stream TCP client of the device drivers: connects with a deadline,
// reads on a thread of its own and hands each received chunk to a read
// callback or to a bounded receive buffer.
#pragma once

#include "research/runtime/BoundedBuffer.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class Tcp
{
public:
    // Receives each chunk (at most 4096 bytes, valid during the call); the
    // count it leaves behind is taken as the amount read.
    using ReadCallback = std::function<void(UINT8*, UINT32&)>;
    using DisconnectCallback = std::function<void()>;

    static constexpr UINT32 kReceiveBufferSize = 8192;
    static constexpr UINT32 kReadBlockSize = 4096;
    static constexpr std::size_t kMaxStringLength = 8192;

    Tcp();
    Tcp(const Tcp&) = delete;
    Tcp& operator=(const Tcp&) = delete;
    ~Tcp();

    // True only when connected and the read thread runs.
    bool open(const boost::asio::ip::address& address, UINT16 port, bool verbose, const std::string& name);
    void close();
    bool isOpen() const;

    // One write at a time; a close waits for a write under way (after waking
    // it), so its bytes never reach a connection opened later.
    bool write(const UINT8* data, UINT32 length);
    // The same, bounded: what has not gone out by `timeout` (the peer takes
    // nothing) fails the write, and the connection is then treated as lost:
    // it is shut down, so that the read thread ends and reports the
    // disconnect. Safe beside the read thread and from within its callback.
    bool write(const UINT8* data, UINT32 length, const time_duration& timeout);
    // Takes up to `maxLength` bytes from the receive buffer without waiting.
    UINT32 read(UINT8* data, UINT32 maxLength);
    // The next complete string before `terminator`, or empty when none has
    // arrived yet.
    std::string readString(UINT8 terminator);
    UINT32 getNumReadableBytes() const;

    // Install these before open.
    void setReadCallbackFunction(ReadCallback callback);
    void setDisconnectCallbackFunction(DisconnectCallback callback);
    // `monitor` must outlive the connection.
    void setDisconnectedEvent(EventMonitor* monitor, UINT32 events);

    // Bytes lost because the receive buffer was full, over the object's life.
    UINT64 getNumDroppedBytes() const { return m_receiveBuffer.getNumDropped(); }

    // How long a connection attempt may take; 2 s unless changed (tests).
    void setConnectTimeout(const time_duration& timeout) { m_connectTimeout = timeout; }
    time_duration getConnectTimeout() const { return m_connectTimeout; }

private:
    void ioServiceThread();
    void readThread();
    void onConnected(const boost::system::error_code& e);
    void onConnectTimeOut(const boost::system::error_code& e);
    void terminateIOServiceThread(const std::string& info);
    void notifyDisconnect(bool fromReadThread);
    int readOnce(UINT8* block);
    void traceDrops(const DropSummary::Report& report) const;
    // Closes and drops the socket under the socket lock.
    void closeSocket();
    bool isSocketOpen() const; // under the socket lock

    bool m_verbose = false;
    std::string m_name;
    time_duration m_connectTimeout;

    boost::asio::io_service m_ioService;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    // Guards the socket's replacement and close against the writers, which
    // hold it while they send; the read thread, joined before a close, and
    // the owner's thread, which alone replaces the socket, read it without.
    mutable std::mutex m_socketMutex;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>> m_work;
    std::mutex m_ioThreadMutex; // the I/O thread may be ended by the owner or the read thread
    std::unique_ptr<std::thread> m_ioThread;
    std::unique_ptr<std::thread> m_readThread;

    std::mutex m_stateMutex;
    std::condition_variable m_stateCondition;
    bool m_readThreadRunning = false;
    bool m_keepReading = false;

    EventMonitor m_monitor;
    UINT32 m_connectFinishedEvent;
    UINT32 m_ioThreadStartedEvent;
    boost::asio::deadline_timer m_deadline;
    bool m_connectDone = false; // I/O thread only
    boost::system::error_code m_connectError;

    EventMonitor* m_disconnectedMonitor = nullptr;
    UINT32 m_disconnectedEvents = 0;

    BoundedBuffer<UINT8> m_receiveBuffer;
    std::string m_receiveString;
    bool m_lengthWarned = false;
    DropSummary m_drops;             // read thread only
    bool m_skipToTerminator = false; // readString: the rest of a damaged line is discarded

    std::atomic<bool> m_open{false};
    std::mutex m_receiveMutex;
    ReadCallback m_readCallback;
    DisconnectCallback m_disconnectCallback;
};

} // namespace vard::research

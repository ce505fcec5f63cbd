// A local serial port, read by an I/O thread of its own into a bounded receive
// buffer, with blocking writes, byte reads and line reads.
#pragma once

#include "research/runtime/BoundedBuffer.hpp"
#include "research/runtime/Types.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class Serial
{
public:
    static constexpr UINT32 kReceiveBufferSize = 2048;
    static constexpr UINT32 kReadBlockSize = 1024;
    static constexpr std::size_t kMaxStringLength = 8192;

    Serial();
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;
    ~Serial();

    // `port` is a device path such as "/dev/ttyS0". The line stays raw, 8 data
    // bits, no parity; only the baud rate is set.
    bool open(const std::string& port, UINT32 baudRate, bool verbose);
    void close();
    bool isOpen() const;

    bool write(const UINT8* data, UINT32 length);
    // Takes up to `maxLength` bytes from the receive buffer without waiting.
    UINT32 read(UINT8* data, UINT32 maxLength);
    // The next non-empty line; any byte below 0x14 ends a line. Empty when no
    // complete line has arrived yet.
    std::string readString();
    // The next string before `terminator`; empty when none is complete yet.
    std::string readString(UINT8 terminator);
    UINT32 getNumReadableBytes() const;

    // Bytes lost because the receive buffer was full, over the object's life.
    UINT64 getNumDroppedBytes() const { return m_receiveBuffer.getNumDropped(); }
    const std::string& getPortName() const { return m_portName; }

private:
    void startRead();
    void onRead(const boost::system::error_code& e, std::size_t count);
    void traceDrops(const DropSummary::Report& report) const;
    void ioThread();
    // Takes the next byte; when bytes were lost right before it, the
    // unfinished string is dropped and the rest of its line skipped, so no
    // line is spliced from two others.
    bool nextByte(UINT8& byte);
    void limitStringLength();

    boost::asio::io_service m_ioService;
    boost::asio::serial_port m_port;
    boost::asio::steady_timer m_retryTimer; // paces re-reads after read errors
    std::string m_portName;
    std::unique_ptr<std::thread> m_ioThread;

    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_ioThreadStarted = false;
    bool m_ioThreadRunning = false;

    BoundedBuffer<UINT8> m_receiveBuffer;
    std::string m_receiveString;
    UINT8 m_readBlock[kReadBlockSize];
    UINT32 m_readBlockLength = kReadBlockSize;
    bool m_lengthWarned = false;
    bool m_verbose = false;

    // I/O thread only (and close, once that thread has ended).
    DropSummary m_drops;
    UINT32 m_readErrors = 0; // consecutive
    bool m_closing = false;

    bool m_skipLine = false; // owner: the rest of a damaged line is discarded
};

} // namespace vard::research

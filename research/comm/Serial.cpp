/*
 * Reads a serial port in the background and lets the caller fetch the bytes raw or as lines. A
 * single I/O thread keeps one read going and pushes each block into m_receiveBuffer; read() and
 * both readString() variants take bytes from there on the caller's thread, while write() goes
 * straight to the port. Lines are put together in m_receiveString across calls, and a line that
 * lost bytes is thrown away whole. open() starts the thread and waits until it runs, and close()
 * cancels the read on that same thread before joining it.
 */
#include "research/comm/Serial.hpp"

#include "research/runtime/Trace.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <exception>
#include <system_error>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// A byte below this value ends a line of readString().
constexpr UINT8 kFirstLineByte = 0x14;
// After a read error the read is started again at once; while errors follow
// each other (a removed adapter), it is paced so the I/O thread does not spin.
constexpr auto kReadRetryPause = std::chrono::milliseconds(20);
// How long close waits for the I/O thread to finish its cancelled read.
constexpr auto kStopWait = std::chrono::seconds(5);
} // namespace

Serial::Serial() : m_port(m_ioService), m_retryTimer(m_ioService), m_receiveBuffer(kReceiveBufferSize) {}

Serial::~Serial()
{
    // The I/O thread works on the members, so it has to be gone before they are destroyed.
    close();
}

bool Serial::open(const std::string& port, UINT32 baudRate, bool verbose)
{
    if (m_port.is_open()) {
        // The port stays open as it is; only this second open fails.
        VARD_TRACE(TLError) << "Serial::open(): Could not open serial port " << port
                            << ". System error message is: "
                            << boost::system::error_code(boost::asio::error::already_open).message() << "."
                            << std::endl;
        return false;
    }
    m_verbose = verbose;
    // An unfinished line, or the skipping of a damaged one, from the previous opening must not
    // affect the first line of this one.
    m_receiveString.clear();
    m_skipLine = false;
    m_portName = port;

    boost::system::error_code ec;
    m_port.open(port, ec);
    if (ec) {
        const std::string message = ec.message();
        VARD_TRACE(TLError) << "Serial::open(): Could not open serial port " << port
                            << ". System error message is: " << message << "." << std::endl;
        // The text is compared only to add a hint to the trace; the result of the call is the same
        // for any error.
        if (message == "Permission denied") {
            VARD_TRACE(TLError) << "Serial::open(): Maybe the current user does not have rights to access the port? "
                                   "Use <<sudo chmod a+rw /dev/ttyS0>> to give rights to all users (here: for port 0)."
                                << std::endl;
        }
        m_portName.clear();
        return false;
    }

    m_port.set_option(boost::asio::serial_port_base::baud_rate(baudRate), ec);
    if (ec) {
        VARD_TRACE(TLError) << "Serial::open(): Could not set baudrate " << baudRate << " for port " << port
                            << ". System error message is: " << ec.message() << ". Closing port." << std::endl;
        boost::system::error_code ignored;
        m_port.close(ignored);
        m_portName.clear();
        return false;
    }

    // The run() of an earlier opening left the service stopped, and a new run() would return at
    // once without this.
    m_ioService.restart();
    // These fields belong to the I/O thread once it runs, so they are reset before it is created
    // and need no lock.
    m_closing = false;
    m_readErrors = 0;
    m_drops = DropSummary();
    // Queued before the thread exists: run() returns as soon as it has no work, and this read is
    // what keeps it going.
    startRead();

    bool started = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ioThreadStarted = false;
        try {
            m_ioThread = std::make_unique<std::thread>(&Serial::ioThread, this);
            // The wait releases the mutex, so that ioThread can set the flag. Without it, a
            // close() right after open() could find m_ioThreadRunning still false and take the
            // thread for one that has already ended.
            started = m_condition.wait_for(lock, kStopWait, [this] { return m_ioThreadStarted; });
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        VARD_TRACE(TLError) << "Serial::open(): Could not start the I/O thread for port " << port << "."
                            << std::endl;
        // Copes with both failures: with no thread object it only closes the port, and a thread
        // that starts late is cancelled and joined.
        close();
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Serial port is now open." << std::endl;
    }
    return true;
}

void Serial::ioThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ioThreadStarted = true;
        m_ioThreadRunning = true;
    }
    m_condition.notify_all();
    try {
        // Returns when neither a read nor a retry wait is pending, which is how close() normally
        // ends the thread.
        m_ioService.run();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Serial (" << m_portName << "): I/O thread failed: " << e.what() << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ioThreadRunning = false;
    }
    m_condition.notify_all();
}

// Completes with whatever has arrived, not with a full block. m_readBlock is reused, so the next
// read may start only after onRead has pushed the previous bytes.
void Serial::startRead()
{
    m_port.async_read_some(boost::asio::buffer(m_readBlock, m_readBlockLength),
                           [this](const boost::system::error_code& e, std::size_t count) { onRead(e, count); });
}

void Serial::onRead(const boost::system::error_code& e, std::size_t count)
{
    // The flag covers a read that completed normally just before the cancel; its error code shows
    // no abort, and it would otherwise start another read.
    if (e == boost::asio::error::operation_aborted || m_closing) {
        return; // close: the service runs out of work
    }
    if (count > 0) {
        // A reader that has stopped, or input faster than the reader takes
        // it, would otherwise flood the trace with a line per read.
        traceDrops(m_drops.note(m_receiveBuffer.push(m_readBlock, count)));
    }
    if (!e) {
        m_readErrors = 0;
        startRead();
        return;
    }

    // The first error is traced and retried at once. The second and later ones in a row are silent
    // and wait 20 ms each, which limits a dead port to about 50 attempts a second. One successful
    // read sets the count back to 0.
    ++m_readErrors;
    if (m_readErrors == 1) {
        VARD_TRACE(TLWarning) << "Serial (" << m_portName << "): Read error: " << e.message() << std::endl;
        startRead();
        return;
    }
    m_retryTimer.expires_after(kReadRetryPause);
    m_retryTimer.async_wait([this](const boost::system::error_code& te) {
        if (te == boost::asio::error::operation_aborted || m_closing) {
            return;
        }
        startRead();
    });
}

void Serial::traceDrops(const DropSummary::Report& report) const
{
    // The first drop gets its own wording, later ones are summed up, and a report that tests false
    // writes nothing.
    if (report.kind == DropSummary::Report::FirstDrop) {
        VARD_TRACE(TLWarning) << "Serial (" << m_portName << "): Receive buffer full, dropped the oldest "
                              << report.bytes << " bytes." << std::endl;
    } else if (report) {
        VARD_TRACE(TLWarning) << "Serial (" << m_portName << "): Receive buffer full, dropped " << report.bytes
                              << " more bytes since the last line." << std::endl;
    }
}

void Serial::close()
{
    // Makes repeated calls harmless, including the one from the destructor after an explicit
    // close.
    if (!m_port.is_open()) {
        return;
    }
    if (m_ioThread) {
        // Cancelling on the I/O thread itself: a read that completes at this
        // moment then sees the flag and starts no new one.
        boost::asio::post(m_ioService, [this] {
            m_closing = true;
            boost::system::error_code ignored;
            m_port.cancel(ignored);
            m_retryTimer.cancel();
        });
        bool stopped;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Gives the thread up to five seconds to run out of work. The flag is already false if
            // it ended earlier through an exception, so the wait then returns immediately.
            stopped = m_condition.wait_for(lock, kStopWait, [this] { return !m_ioThreadRunning; });
        }
        if (!stopped) {
            VARD_TRACE(TLError) << "Serial (" << m_portName << "): I/O thread did not end, stopping it." << std::endl;
            m_ioService.stop();
        }
        // Needed even when the flag says the thread has ended, since destroying a std::thread that
        // was not joined terminates the program.
        m_ioThread->join();
        m_ioThread.reset();
        // Run what is left queued (the cancel, when the thread ended before
        // it), so it cannot reach the next open.
        m_ioService.restart();
        m_ioService.poll();
    }
    // Reports drops that were counted but not yet traced. m_drops is otherwise used on the I/O
    // thread, so this has to follow the join.
    traceDrops(m_drops.flush());
    boost::system::error_code ignored;
    m_port.close(ignored);
    m_portName.clear();
}

bool Serial::isOpen() const
{
    return m_port.is_open();
}

bool Serial::write(const UINT8* data, UINT32 length)
{
    boost::system::error_code ec;
    // Blocks until all bytes are written or an error occurs; a partial write is continued, not
    // returned.
    const std::size_t written = boost::asio::write(m_port, boost::asio::buffer(data, length), ec);
    if (ec) {
        VARD_TRACE(TLError) << "Serial::write(): Could not write " << length << " bytes to port " << m_portName
                            << ". System error message is: " << ec.message() << "." << std::endl;
        return false;
    }
    return written == length;
}

// Takes bytes from the same buffer as readString(), so what is read here will be missing from the
// lines.
UINT32 Serial::read(UINT8* data, UINT32 maxLength)
{
    if (data == nullptr || maxLength == 0) {
        return 0;
    }
    return static_cast<UINT32>(m_receiveBuffer.pop(data, maxLength));
}

// When pop reports a gap, the line collected so far is incomplete, and so is the one this byte
// belongs to. If AB is followed by a gap, then C, a line end, D and a line end, readString()
// returns only D.
bool Serial::nextByte(UINT8& byte)
{
    bool gap = false;
    if (!m_receiveBuffer.pop(&byte, &gap)) {
        return false;
    }
    if (gap) {
        m_receiveString.clear();
        m_skipLine = true;
    }
    return true;
}

// Returns an empty string while no line is complete; the bytes so far stay in m_receiveString for
// the next call. With OK followed by carriage return and line feed, the first ends the line and
// the second meets an empty string and is passed over, so empty lines are never returned.
std::string Serial::readString()
{
    std::string result;
    UINT8 byte = 0;
    while (nextByte(byte)) {
        if (byte >= kFirstLineByte) {
            if (!m_skipLine) {
                m_receiveString.push_back(static_cast<char>(byte));
            }
            continue;
        }
        // The end of a damaged line only ends the skipping; collecting starts again with the next
        // byte.
        if (m_skipLine) {
            m_skipLine = false;
            continue;
        }
        if (!m_receiveString.empty()) {
            // The result was empty, so the swap hands over the line and clears m_receiveString in
            // one step.
            result.swap(m_receiveString);
            break;
        }
    }
    limitStringLength();
    return result;
}

// Unlike the variant above, control bytes other than the terminator are kept, and two terminators
// in a row give an empty line. An empty result can therefore mean either an empty line or none
// complete yet.
std::string Serial::readString(UINT8 terminator)
{
    std::string result;
    UINT8 byte = 0;
    while (nextByte(byte)) {
        if (byte == terminator) {
            if (m_skipLine) {
                m_skipLine = false;
                continue;
            }
            result.swap(m_receiveString);
            break;
        }
        if (!m_skipLine) {
            m_receiveString.push_back(static_cast<char>(byte));
        }
    }
    limitStringLength();
    return result;
}

// Keeps an unfinished line from growing without bound when no line end arrives. After a returned
// line m_receiveString is empty, so a complete line is not cut, however long it is.
void Serial::limitStringLength()
{
    if (m_receiveString.size() <= kMaxStringLength) {
        return;
    }
    const std::size_t length = m_receiveString.size();
    m_receiveString.clear();
    if (!m_lengthWarned) {
        m_lengthWarned = true;
        VARD_TRACE(TLDebug) << "Serial::readString: Receive-String has excessive length (" << length
                            << " bytes). Clearing string. Incorrect bitrate settings may cause this behaviour."
                            << std::endl;
    } else {
        VARD_TRACE(TLDebug) << "Serial::readString: Receive-String has excessive length (" << length
                            << " bytes). Clearing string." << std::endl;
    }
}

UINT32 Serial::getNumReadableBytes() const
{
    // Counts raw bytes in the buffer; those already moved into an unfinished line are not
    // included.
    return static_cast<UINT32>(m_receiveBuffer.size());
}

} // namespace vard::research

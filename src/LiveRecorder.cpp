/*
 * Records messages to a file without making the sender wait for the disk. messageWriter() encodes
 * each message into a bounded queue, and the thread started by start() runs run(), which takes
 * entries out in order and writes them. m_mutex guards the queue, flags and counters, while
 * m_changed wakes the writer thread and those in waitUntilWritten(). The first failure ends
 * acceptance and is reported once through the callback. stop() must be called before another
 * start(), even after a failure.
 */
#include "LiveRecorder.hpp"

#include "research/Trace.hpp"
#include "research/UMRStreamOut.hpp"
#include "research/UmrBlobMessage.hpp"

#include <ostream>
#include <streambuf>
#include <utility>

using namespace vard::research;

namespace {

const char* const kModuleVersion = "1.0.0";

// Appends what is written to a byte vector.
class LiveRecorderBytesOut : public std::streambuf
{
public:
    explicit LiveRecorderBytesOut(std::vector<UINT8>& bytes) : m_bytes(bytes) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        m_bytes.insert(m_bytes.end(), reinterpret_cast<const UINT8*>(s), reinterpret_cast<const UINT8*>(s) + n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        // Called with end-of-file there is no character to store; not_eof() still returns a value
        // that means success.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            m_bytes.push_back(static_cast<UINT8>(traits_type::to_char_type(c)));
        }
        return traits_type::not_eof(c);
    }

private:
    std::vector<UINT8>& m_bytes;
};

} // namespace

LiveRecorder::LiveRecorder(std::size_t maxMessages, std::size_t maxBytes)
    : m_maxMessages(maxMessages == 0 ? 1 : maxMessages), m_maxBytes(maxBytes)
{
}

LiveRecorder::~LiveRecorder()
{
    // The thread has to be joined first, since destroying a joinable std::thread terminates the
    // program.
    stop();
}

bool LiveRecorder::start(const std::string& fileName, FailureCallback onFailure)
{
    // The thread stays joinable until stop() joins it, so a recording that has failed also blocks
    // a new start.
    if (m_thread.joinable()) {
        VARD_TRACE(TLError) << "A recording runs already" << std::endl;
        return false;
    }
    auto writer = std::make_unique<UMRStreamOut>();
    if (!writer->open(fileName)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_queuedBytes = 0;
        m_highWater = 0;
        m_accepting = true;
        m_stopping = false;
        m_busy = false;
        m_failure = Failure::None;
        m_failureReported = false;
        m_queued = 0;
        m_written = 0;
        m_onFailure = std::move(onFailure);
    }
    // The writer must be in place before the thread starts, because run() uses it at once and
    // without the lock.
    m_writer = std::move(writer);
    m_thread = std::thread([this] { run(); });
    return true;
}

bool LiveRecorder::messageWriter(const Serializable& message, UINT8 deviceId)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_accepting) {
            return false;
        }
    }
    // The copy is made outside the lock; the bus keeps one publication at a
    // time, so arrival order is kept.
    Entry entry;
    entry.dataType = static_cast<UINT16>(message.getDataType());
    entry.deviceId = deviceId;
    // Taken on entry, so time spent waiting in the queue does not shift the recorded arrival.
    entry.arrival = universalTime();
    entry.body.reserve(message.getSerializedSize());
    {
        LiveRecorderBytesOut bytes(entry.body);
        std::ostream out(&bytes);
        message.write(out);
        if (!out) {
            // A message that cannot be encoded is left out, as the writer
            // would leave it out.
            return true;
        }
    }
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_accepting) {
            return false;
        }
        // The entry being written has already left the queue and does not count. With a limit of
        // 1000 bytes and 900 queued, a body of 100 is taken and one of 101 ends the recording.
        if (m_queue.size() >= m_maxMessages || m_queuedBytes + entry.body.size() > m_maxBytes) {
            // From here on nothing is taken: the file ends with the last
            // message queued, without a gap.
            m_accepting = false;
            if (m_failure == Failure::None) {
                m_failure = Failure::QueueFull;
            }
            notify = true;
        } else {
            m_queuedBytes += entry.body.size();
            m_queue.push_back(std::move(entry));
            ++m_queued;
            if (m_queue.size() > m_highWater) {
                m_highWater = m_queue.size();
            }
            // Only the step from empty to one entry needs a wake-up; the writer checks the queue
            // again before it waits.
            notify = m_queue.size() == 1;
        }
    }
    if (notify) {
        m_changed.notify_all();
    }
    // Asked again because the writer may have failed meanwhile, so false can be returned for a
    // message that was queued.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepting;
}

void LiveRecorder::fail(Failure failure)
{
    // Takes the lock itself, so callers must have released it. Unlike a full queue, whose entries
    // are still written, a write failure discards what is waiting.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accepting = false;
    if (m_failure == Failure::None) {
        m_failure = failure;
    }
    m_queue.clear();
    m_queuedBytes = 0;
}

void LiveRecorder::run()
{
    Failure writerFailure = Failure::None;
    m_writer->setFailureCallback([&writerFailure](const Error& error) {
        writerFailure = error.code() == OKZ_IF_FILE_NOSPC ? Failure::NoSpace : Failure::WriteError;
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] {
            return !m_queue.empty() || m_stopping || (m_failure != Failure::None && !m_failureReported);
        });
        if (m_failure != Failure::None && !m_failureReported && m_queue.empty()) {
            // Everything queued before the failure is written; now report it.
            m_failureReported = true;
            const Failure failure = m_failure;
            FailureCallback callback = m_onFailure;
            // The callback runs on this thread without the lock, so it may query the recorder. It
            // must not call stop(), which would make the thread join itself.
            lock.unlock();
            if (failure == Failure::NoSpace) {
                VARD_TRACE(TLError) << "No space left on device" << std::endl;
            } else if (failure == Failure::QueueFull) {
                VARD_TRACE(TLError) << "Error on writing into file: the recording could not keep up with the "
                                       "incoming data"
                                    << std::endl;
            } else {
                VARD_TRACE(TLError) << "Error on writing into file" << std::endl;
            }
            if (callback) {
                callback(failure);
            }
            lock.lock();
            m_changed.notify_all();
            continue;
        }
        if (m_queue.empty()) {
            if (m_stopping) {
                break;
            }
            continue;
        }
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        // Must come before the body is moved into the blob, while its size is still known.
        m_queuedBytes -= entry.body.size();
        // Marks the entry that is in neither the queue nor the file yet, so that
        // waitUntilWritten() does not return early.
        m_busy = true;
        lock.unlock();
        if (m_writeHook) {
            m_writeHook();
        }
        const UmrBlobMessage blob(entry.dataType, std::move(entry.body));
        m_writer->write(blob, entry.deviceId, entry.arrival);
        const bool failed = m_writer->hasFailed();
        lock.lock();
        m_busy = false;
        if (failed) {
            lock.unlock();
            // A failure for which the callback gave no reason counts as a write error.
            fail(writerFailure == Failure::None ? Failure::WriteError : writerFailure);
            lock.lock();
        } else {
            ++m_written;
        }
        m_changed.notify_all();
    }
}

bool LiveRecorder::stop()
{
    if (!m_thread.joinable()) {
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing new is taken, but run() leaves its loop only with an empty queue, so entries
        // already accepted are written and a pending failure is reported first.
        m_accepting = false;
        m_stopping = true;
    }
    m_changed.notify_all();
    // Joined without holding the lock, which the thread needs to finish its work.
    m_thread.join();
    bool ok = true;
    if (!m_writer->close()) {
        VARD_TRACE(TLWarning) << "IO error on UMRStreamOut::close()" << std::endl;
        ok = false;
    }
    m_writer.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    return ok && m_failure == Failure::None;
}

bool LiveRecorder::isRecording() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepting;
}

bool LiveRecorder::hasFailed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure != Failure::None;
}

LiveRecorder::Failure LiveRecorder::getFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

bool LiveRecorder::waitUntilWritten(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Also true when a write failure has emptied the queue, so success has to be checked with
    // hasFailed(); false means the timeout passed.
    return m_changed.wait_for(lock, timeout, [this] { return m_queue.empty() && !m_busy; });
}

UINT64 LiveRecorder::getNumWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

std::size_t LiveRecorder::getHighWater() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The largest number of waiting entries, kept after stop() until the next start() clears it.
    return m_highWater;
}

/*
 * Records messages to a file through a bounded queue served by one writer thread. messageWriter
 * encodes a message into an Entry and queues it; run swaps out the whole queue, writes it without
 * the lock and hands the byte vectors back for reuse. m_mutex guards the queue, the counters and
 * the state flags, and m_changed wakes the writer as well as callers of waitUntilWritten. A
 * failure or stop ends acceptance, and only start allows it again, so each start needs a stop
 * before the next.
 */
#include "shell/LiveRecorder.hpp"

#include "research/runtime/Trace.hpp"
#include "research/recording/UMRStreamOut.hpp"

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
    // Keeps a reference, so the vector must outlive the stream buffer.
    explicit LiveRecorderBytesOut(std::vector<UINT8>& bytes) : m_bytes(bytes) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        m_bytes.insert(m_bytes.end(), reinterpret_cast<const UINT8*>(s), reinterpret_cast<const UINT8*>(s) + n);
        return n;
    }
    // The buffer has no put area, so single characters arrive here. An eof argument carries no
    // character, and not_eof turns it into a value that does not signal failure.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            m_bytes.push_back(static_cast<UINT8>(traits_type::to_char_type(c)));
        }
        return traits_type::not_eof(c);
    }

private:
    std::vector<UINT8>& m_bytes;
};

// A queued message's bytes under its data type, as the writer takes it.
class LiveRecorderBytes : public Serializable
{
public:
    // The body is referenced, not copied, so the entry must stay alive and unchanged during the
    // write call in run.
    LiveRecorderBytes(UINT16 type, const std::vector<UINT8>& body) : m_type(type), m_body(body) {}
    // These objects are only written; an attempt to read one fails the stream.
    std::istream& read(std::istream& is, const UmboDataHeader&) override
    {
        is.setstate(std::ios::failbit);
        return is;
    }
    std::ostream& write(std::ostream& os) const override
    {
        return os.write(reinterpret_cast<const char*>(m_body.data()), static_cast<std::streamsize>(m_body.size()));
    }
    UINT32 getSerializedSize() const override { return static_cast<UINT32>(m_body.size()); }
    DataType getDataType() const override { return static_cast<DataType>(m_type); }

private:
    UINT16 m_type;
    const std::vector<UINT8>& m_body;
};

// Bodies kept for reuse at most, so a burst does not stay allocated.
constexpr std::size_t kLiveRecorderSpareBodies = 256;

} // namespace

LiveRecorder::LiveRecorder(std::size_t maxMessages, std::size_t maxBytes)
    : m_maxMessages(maxMessages == 0 ? 1 : maxMessages), m_maxBytes(maxBytes)
{
}

LiveRecorder::~LiveRecorder()
{
    stop();
}

bool LiveRecorder::start(const std::string& fileName, FailureCallback onFailure)
{
    // The thread stays joinable after a failure, even when run has nothing more to write, so a new
    // recording needs stop first.
    if (m_thread.joinable()) {
        VARD_TRACE(TLError) << "A recording runs already" << std::endl;
        return false;
    }
    // Opened before any state is touched, so a failed open leaves the results of the last
    // recording readable.
    auto writer = std::make_unique<UMRStreamOut>();
    if (!writer->open(fileName)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_queuedBytes = 0;
        m_pending = 0;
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
    m_writer = std::move(writer);
    // Started last, because run uses m_writer at once. Messages accepted since the lock was
    // released wait in the queue, and run looks there before it sleeps.
    m_thread = std::thread([this] { run(); });
    return true;
}

bool LiveRecorder::messageWriter(const Serializable& message, UINT8 deviceId)
{
    Entry entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_accepting) {
            return false;
        }
        if (!m_spareBodies.empty()) {
            entry.body = std::move(m_spareBodies.back());
            m_spareBodies.pop_back();
        }
    }
    // The copy is made outside the lock; the bus keeps one publication at a
    // time, so arrival order is kept.
    entry.dataType = static_cast<UINT16>(message.getDataType());
    entry.deviceId = deviceId;
    entry.arrival = universalTime();
    // A reused body still holds an old message; clearing it drops the bytes but keeps the storage.
    entry.body.clear();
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
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked again because the lock was free during the copy, and a stop or a failure may
        // have come in between.
        if (!m_accepting) {
            return false;
        }
        // Both sums include the batch being written, so the swap in run frees no room until that
        // batch is done. With a bound of 100 bytes and 90 pending, a 10-byte body still fits and
        // an 11-byte one ends the recording.
        if (m_pending >= m_maxMessages || m_queuedBytes + entry.body.size() > m_maxBytes) {
            // From here on nothing is taken: the file ends with the last
            // message queued, without a gap.
            m_accepting = false;
            if (m_failure == Failure::None) {
                m_failure = Failure::QueueFull;
            }
            // The writer must wake even with an empty queue, since it is the one that reports the
            // failure.
            notify = true;
        } else {
            m_queuedBytes += entry.body.size();
            m_queue.push_back(std::move(entry));
            ++m_pending;
            ++m_queued;
            if (m_pending > m_highWater) {
                m_highWater = m_pending;
            }
            // The writer sleeps only on an empty queue.
            notify = m_writerWaiting;
            accepted = true;
        }
    }
    if (notify) {
        // All are woken because callers of waitUntilWritten sleep on the same condition; a single
        // wake-up could go to one of them instead of the writer.
        m_changed.notify_all();
    }
    return accepted;
}

void LiveRecorder::run()
{
    Failure writerFailure = Failure::None;
    m_writer->setFailureCallback([&writerFailure](const Error& error) {
        writerFailure = error.code() == OKZ_IF_FILE_NOSPC ? Failure::NoSpace : Failure::WriteError;
    });
    std::deque<Entry> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Changed under the mutex, so a publisher that reads false knows the writer will look at
        // the queue again before it sleeps.
        m_writerWaiting = true;
        m_changed.wait(lock, [this] {
            return !m_queue.empty() || m_stopping || (m_failure != Failure::None && !m_failureReported);
        });
        m_writerWaiting = false;
        // The queue comes before failure and stop, so messages accepted before a full queue or a
        // stop are still written.
        if (m_queue.empty()) {
            if (m_failure != Failure::None && !m_failureReported) {
                // Everything queued before the failure is written; now report it.
                m_failureReported = true;
                const Failure failure = m_failure;
                FailureCallback callback = m_onFailure;
                // Unlocked so that the callback can call getters such as getFailure, which take
                // the same mutex. It must not call stop, which would join the thread it runs on.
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
                // Back to the wait condition, since stop may have been called while the lock was
                // free.
                continue;
            }
            if (m_stopping) {
                break;
            }
            continue;
        }
        // Everything queued so far is written in one go, outside the lock.
        batch.swap(m_queue);
        // Tells waitUntilWritten that an empty queue does not yet mean the messages are written.
        m_busy = true;
        lock.unlock();
        std::size_t written = 0;
        std::size_t bytes = 0;
        bool failed = false;
        for (Entry& entry : batch) {
            // Summed for entries after a failure too, because the whole batch leaves m_queuedBytes
            // below.
            bytes += entry.body.size();
            if (failed) {
                continue;
            }
            if (m_writeHook) {
                m_writeHook();
            }
            m_writer->write(LiveRecorderBytes(entry.dataType, entry.body), entry.deviceId, entry.arrival);
            if (m_writer->hasFailed()) {
                // What follows the failure is not written: no gaps.
                failed = true;
            } else {
                ++written;
            }
        }
        lock.lock();
        m_busy = false;
        // If the third of five entries fails, m_written grows by 2 while m_pending falls by 5.
        m_written += written;
        m_pending -= batch.size();
        m_queuedBytes -= bytes;
        for (Entry& entry : batch) {
            if (m_spareBodies.size() >= kLiveRecorderSpareBodies) {
                break;
            }
            // Must come after the byte sum, as the move takes the body out of the entry.
            m_spareBodies.push_back(std::move(entry.body));
        }
        batch.clear();
        if (failed) {
            m_accepting = false;
            if (m_failure == Failure::None) {
                // An earlier QueueFull is kept, so the first cause is the one reported. WriteError
                // stands in when the writer failed without calling the callback.
                m_failure = writerFailure == Failure::None ? Failure::WriteError : writerFailure;
            }
            // What was queued during the write is discarded. The batch is already subtracted, so
            // this brings m_pending to 0.
            m_pending -= m_queue.size();
            m_queue.clear();
            m_queuedBytes = 0;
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
        // With acceptance ended the queue can no longer grow, so the writer reaches its end.
        m_accepting = false;
        m_stopping = true;
    }
    m_changed.notify_all();
    // Only after the join may this thread use m_writer without the lock.
    m_thread.join();
    bool ok = true;
    if (m_writer->hasFailed()) {
        // A failed write closed the recording and was reported then; there
        // is no index and trailer left to write.
        ok = false;
    } else if (!m_writer->close()) {
        VARD_TRACE(TLWarning) << "IO error on UMRStreamOut::close()" << std::endl;
        ok = false;
    }
    m_writer.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A recording that ended on a full queue gives false here even though its file closed well.
    return ok && m_failure == Failure::None;
}

bool LiveRecorder::isRecording() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Turns false at the failure itself, while the thread lives on until stop.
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
    // The wait also ends with true when a failed write has emptied the queue; getFailure tells the
    // two cases apart.
    return m_changed.wait_for(lock, timeout, [this] { return m_queue.empty() && !m_busy; });
}

UINT64 LiveRecorder::getNumWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Grows by whole batches, so it lags behind while one is being written, and stays readable
    // after stop until the next start.
    return m_written;
}

std::size_t LiveRecorder::getHighWater() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_highWater;
}

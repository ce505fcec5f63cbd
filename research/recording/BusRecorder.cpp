/*
 * Ties a writer and a queued bus subscriber together for one recording at a time. start() opens
 * the writer first and only then creates the queue whose handler feeds it; stop() takes both down
 * in the reverse order and keeps the final error and drop count. The getters for these two ask the
 * live objects while a recording exists and fall back to the kept values afterwards.
 */
#include "research/recording/BusRecorder.hpp"

#include "research/runtime/Trace.hpp"

#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

BusRecorder::BusRecorder(Serializer& bus, std::size_t queueCapacity) : m_bus(bus), m_capacity(queueCapacity) {}

BusRecorder::~BusRecorder()
{
    stop();
}

bool BusRecorder::start(const std::string& fileName, FailureCallback onFailure, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A recording that failed still holds its writer, so stop() must run before a new start() is
    // accepted.
    if (m_writer) {
        m_lastError = OKZ_IF_FILE_IO_ERROR;
        return false;
    }
    auto writer = std::make_unique<UMRStreamOut>();
    if (!writer->open(fileName)) {
        m_lastError = writer->getLastError();
        return false;
    }
    if (onFailure) {
        writer->setFailureCallback(std::move(onFailure));
    }
    // The handler keeps a bare pointer; it stays valid because stop() destroys the queue before
    // the writer.
    UMRStreamOut* out = writer.get();
    m_queue = std::make_unique<QueuedHandler>(
        m_bus,
        QueuedHandler::TimedHandler([out](const Serializable& msg, UINT8 deviceId, const ptime& queuedAt) {
            // False only once the writer takes no more (its failure went to
            // the callback); a message left out alone keeps the recorder.
            return out->write(msg, deviceId, queuedAt) || !out->isClosed();
        }),
        DataTypeFilter::allTypes(), name, m_capacity, QueuedHandler::Copy::Bytes);
    m_writer = std::move(writer);
    m_lastError.clear();
    m_dropped = 0;
    return true;
}

bool BusRecorder::stop()
{
    std::unique_ptr<UMRStreamOut> writer;
    std::unique_ptr<QueuedHandler> queue;
    {
        // Only the hand-over is locked. A second stop() finds no writer and returns true, and a
        // failure callback that runs while the queue drains can query this object without a
        // deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        writer = std::move(m_writer);
        queue = std::move(m_queue);
    }
    if (!writer) {
        return true;
    }
    // The queue goes first: it unregisters and writes what it holds.
    queue->stop(true);
    const UINT64 dropped = queue->getNumDropped();
    queue.reset();
    // Read before close(), so a recording that broke off earlier counts as incomplete even when
    // closing succeeds.
    const bool failedBefore = writer->hasFailed();
    const bool closed = writer->close();
    const Error error = writer->getLastError();
    writer.reset();
    if (dropped != 0) {
        VARD_TRACE(TLWarning) << "The recording lacks " << dropped
                              << " messages that arrived while its queue was full" << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = error;
        m_dropped = dropped;
    }
    return closed && !failedBefore;
}

bool BusRecorder::isRecording() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer != nullptr && !m_writer->isClosed();
}

Error BusRecorder::getLastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer ? m_writer->getLastError() : m_lastError;
}

UINT64 BusRecorder::getNumDropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue ? m_queue->getNumDropped() : m_dropped;
}

bool BusRecorder::waitUntilWritten(std::chrono::milliseconds timeout) const
{
    const QueuedHandler* queue = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queue = m_queue.get();
    }
    // Only stop() destroys the queue, which the caller does not run meanwhile.
    return queue == nullptr || queue->waitUntilIdle(timeout);
}

} // namespace vard::research

/*
 * Echoes each flushed trace line on the flushing thread and queues a copy, which one publisher
 * thread turns into a LogMsg for the bus or the callback. flush(), the publisher and waiting
 * callers share the queue, its counters and one condition variable under m_queueMutex. A thread
 * that is publishing only echoes its own lines, so a handler that traces cannot feed the queue
 * without end.
 */
#include "research/messages/TraceOStreamBuf.hpp"

#include "research/messages/LogMsg.hpp"
#include "research/messages/Serializer.hpp"

#include <exception>
#include <utility>

namespace vard::research {

namespace {

constexpr const char* kModuleVersion = "1.1.0";

// Set while this thread publishes a trace line, on any buffer.
thread_local unsigned t_publishingDepth = 0;

class PublishingScope
{
public:
    PublishingScope() { ++t_publishingDepth; }
    ~PublishingScope() { --t_publishingDepth; }
    PublishingScope(const PublishingScope&) = delete;
    PublishingScope& operator=(const PublishingScope&) = delete;
};

void reportDropped(std::ostream& echo, std::size_t dropped)
{
    echo << dropped << " trace line(s) were not published on the data bus: too many lines were "
                       "waiting for publication."
         << std::endl;
}

} // namespace

TraceOStreamBuf::TraceOStreamBuf(Serializer& bus, UINT8 deviceId, std::ostream& echo,
                                 std::size_t maxQueuedLines)
    : TraceOStream(m_buffer),
      m_bus(&bus),
      m_deviceId(deviceId),
      m_echo(echo),
      m_maxQueuedLines(maxQueuedLines)
{
    // Started in the constructor body, once the members that run() uses are constructed.
    m_publisher = std::thread([this] { run(); });
}

TraceOStreamBuf::TraceOStreamBuf(const Callback& callback, std::ostream& echo, std::size_t maxQueuedLines)
    : TraceOStream(m_buffer),
      m_bus(nullptr),
      m_callback(callback),
      m_deviceId(0),
      m_echo(echo),
      m_maxQueuedLines(maxQueuedLines)
{
    m_publisher = std::thread([this] { run(); });
}

// run() returns only on an empty queue, so lines still waiting are published before join()
// returns; the bus must live until then.
TraceOStreamBuf::~TraceOStreamBuf()
{
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop = true;
        dropped = m_droppedCount;
    }
    m_queueChanged.notify_all();
    m_publisher.join();
    if (dropped > 0) {
        reportDropped(m_echo, dropped);
    }
}

void TraceOStreamBuf::flush()
{
    // Called once per line, normally under the trace lock, which keeps the
    // echo in the order of the lines.
    std::string text = m_buffer.str();
    m_buffer.str(std::string());
    m_buffer.clear();
    if (text.empty()) {
        return;
    }
    if (t_publishingDepth > 0) {
        m_echo << text;
        m_echo.flush();
        return;
    }
    bool queued = false;
    std::size_t droppedBefore = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // With a limit of 2 and 2 lines waiting, three more lines are echoed but raise
        // m_droppedCount to 3; the next line that fits resets it and reports 3 ahead of its own
        // echo.
        if (m_queue.size() < m_maxQueuedLines) {
            droppedBefore = m_droppedCount;
            m_droppedCount = 0;
            m_queue.push_back(text);
            ++m_queuedCount;
            queued = true;
        } else {
            ++m_droppedCount;
        }
    }
    if (droppedBefore > 0) {
        reportDropped(m_echo, droppedBefore);
    }
    m_echo << text;
    m_echo.flush();
    if (queued) {
        m_queueChanged.notify_all();
    }
}

// Waits only for lines queued before the call: with 5 queued and 3 published it ends at 5,
// whatever is added later. On the publisher thread it can only time out, because the line in hand
// is counted after publish() returns.
bool TraceOStreamBuf::waitUntilPublished(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    const UINT64 target = m_queuedCount;
    return m_queueChanged.wait_for(lock, timeout, [&] { return m_publishedCount >= target; });
}

void TraceOStreamBuf::run()
{
    for (;;) {
        std::string line;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueChanged.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty()) {
                return;
            }
            line = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The mutex is free during publication, so other threads can go on queueing lines.
        publish(line);
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            ++m_publishedCount;
        }
        m_queueChanged.notify_all();
    }
}

void TraceOStreamBuf::publish(const std::string& line)
{
    // Stands outside the try block to cover the catch handlers too: their Error lines are echoed,
    // not queued to be published and perhaps fail again.
    const PublishingScope scope;
    try {
        const LogMsg msg(line, m_level);
        if (m_bus != nullptr) {
            m_bus->notifyMessageHandlers(msg, m_deviceId);
        }
        if (m_callback) {
            m_callback(msg);
        }
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "Publishing a trace line failed: " << e.what() << std::endl;
    } catch (...) {
        VARD_TRACE(TLError) << "Publishing a trace line failed with an unknown exception" << std::endl;
    }
}

} // namespace vard::research

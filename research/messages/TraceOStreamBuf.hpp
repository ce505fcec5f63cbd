// A trace stream that also puts every trace line on the data bus: installed
// with setTraceStream, it echoes each line to an ordinary stream and turns it
// into a Debug log message, published on a bus under a device identifier or
// handed to a callback.
//
// Lines are written under the process-wide trace lock, and the bus takes its
// own lock while its handlers trace, so a line is never published where it is
// made: it is handed to the buffer's publisher thread, which publishes the
// lines in the order they were made. A line made on the publisher thread while
// it publishes (a handler that traces) is echoed only; publishing it would
// reach that same handler again, without end.
#pragma once

#include "research/messages/Serializable.hpp"
#include "research/runtime/Trace.hpp"
#include "research/runtime/Types.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

namespace vard::research {

class Serializer;

namespace detail {
// Holds the collecting buffer so that it exists before the TraceOStream base
// is pointed at it.
struct TraceOStreamBufStorage
{
    std::ostringstream m_buffer;
};
} // namespace detail

class TraceOStreamBuf : private detail::TraceOStreamBufStorage, public TraceOStream
{
public:
    using Callback = std::function<void(const Serializable&)>;

    // Lines waiting for publication beyond this are echoed but not published.
    static constexpr std::size_t kDefaultMaxQueuedLines = 10000;

    // Neither the bus nor the echo stream is owned; both must outlive the buffer.
    TraceOStreamBuf(Serializer& bus, UINT8 deviceId, std::ostream& echo,
                    std::size_t maxQueuedLines = kDefaultMaxQueuedLines);
    TraceOStreamBuf(const Callback& callback, std::ostream& echo,
                    std::size_t maxQueuedLines = kDefaultMaxQueuedLines);
    TraceOStreamBuf(const TraceOStreamBuf&) = delete;
    TraceOStreamBuf& operator=(const TraceOStreamBuf&) = delete;
    // Publishes the lines still waiting, then stops the publisher thread. The
    // buffer must no longer be the installed trace stream.
    ~TraceOStreamBuf() override;

    // The end of a line: echoes the collected text and queues it for publication.
    void flush() override;

    // Waits until every line queued so far has been published; false on time-out.
    bool waitUntilPublished(std::chrono::milliseconds timeout);

private:
    void run();
    void publish(const std::string& line);

    Serializer* m_bus;
    Callback m_callback;
    UINT8 m_deviceId;
    std::ostream& m_echo;
    const TraceLevel m_level = TLDebug;

    const std::size_t m_maxQueuedLines;
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::string> m_queue;
    // Counted under the queue mutex.
    UINT64 m_queuedCount = 0;
    UINT64 m_publishedCount = 0;
    std::size_t m_droppedCount = 0; // since the last report on the echo stream
    bool m_stop = false;
    std::thread m_publisher;
};

} // namespace vard::research

// The live recording's writer: the threads that publish on the application's
// bus only copy each message's bytes into a bounded queue, in arrival order;
// a thread of the recorder's own, which owns the UMRStreamOut, writes them,
// each stamped with the host UTC time at which it arrived. A publisher
// therefore never waits for the disk.
//
// The recording ends on the first failure, and the file then holds every
// message up to that point and nothing after it, never one with a gap:
//   - the writer fails (a write error, a full disk): what follows is not
//     written;
//   - the queue is at its bound: the message that found it full and all
//     later ones are refused, what was queued before is written.
// The failure is handed once to the failure callback, on the recorder's
// thread, with no lock of the recorder held; messageWriter returns false
// from then on, so the bus drops it. stop() writes what is queued and closes
// the recording with its frame index and trailer.
#pragma once

#include "research/runtime/Error.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vard::research {
class UMRStreamOut;
} // namespace vard::research

class LiveRecorder
{
public:
    enum class Failure { None, WriteError, NoSpace, QueueFull };
    using FailureCallback = std::function<void(Failure failure)>;

    static constexpr std::size_t kDefaultMaxMessages = 100000;
    static constexpr std::size_t kDefaultMaxBytes = 256u * 1024u * 1024u;

    LiveRecorder(std::size_t maxMessages = kDefaultMaxMessages, std::size_t maxBytes = kDefaultMaxBytes);
    LiveRecorder(const LiveRecorder&) = delete;
    LiveRecorder& operator=(const LiveRecorder&) = delete;
    // stop().
    ~LiveRecorder();

    // Creates (or truncates) the file and starts the writer thread. False,
    // with nothing started, when the file cannot be created or a recording
    // runs already.
    bool start(const std::string& fileName, FailureCallback onFailure);
    // Any publishing thread: queues a copy of the message. False once the
    // recording takes no more messages (failed, stopped, or never started).
    bool messageWriter(const vard::research::Serializable& message, vard::research::UINT8 deviceId);
    // Writes what is queued, closes the recording and joins the thread. True
    // when the recording is complete: no failure, and the close succeeded;
    // also true when none runs.
    bool stop();

    // Runs on the writer thread before each record is written; set it before
    // start. For tests that hold the writer back.
    void setWriteHook(std::function<void()> hook) { m_writeHook = std::move(hook); }

    bool isRecording() const;
    bool hasFailed() const;
    Failure getFailure() const;
    // Waits until everything queued so far is written; false on time-out.
    bool waitUntilWritten(std::chrono::milliseconds timeout) const;
    // Messages written, and the most the queue has held at once, in this
    // (or the last) recording.
    vard::research::UINT64 getNumWritten() const;
    std::size_t getHighWater() const;

private:
    struct Entry {
        vard::research::UINT16 dataType = 0;
        vard::research::UINT8 deviceId = 0;
        vard::research::ptime arrival;
        std::vector<vard::research::UINT8> body;
    };

    void run();

    const std::size_t m_maxMessages;
    const std::size_t m_maxBytes;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Entry> m_queue;
    // Messages and bytes queued or being written.
    std::size_t m_pending = 0;
    std::size_t m_queuedBytes = 0;
    std::size_t m_highWater = 0;
    bool m_accepting = false;
    bool m_stopping = false;
    bool m_busy = false;
    bool m_writerWaiting = false;
    // Written bodies, whose storage the next messages reuse.
    std::vector<std::vector<vard::research::UINT8>> m_spareBodies;
    Failure m_failure = Failure::None;
    bool m_failureReported = false;
    vard::research::UINT64 m_queued = 0;
    vard::research::UINT64 m_written = 0;
    FailureCallback m_onFailure;
    std::function<void()> m_writeHook;

    std::unique_ptr<vard::research::UMRStreamOut> m_writer; // the writer thread's, between start and stop
    std::thread m_thread;
};

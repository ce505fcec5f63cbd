// The request thread of a command layer. A layer's event callbacks run on the
// connection's reader thread, where a request could never receive its
// answer (the answer arrives through that very thread). What a callback wants
// sent (an unsubscription when unwanted data arrive, say) is posted here as a
// job and runs on this thread, which waits for the answers as any caller does.
//
// Jobs run one at a time in posting order. The queue is bounded: a job posted
// while it is full is dropped and counted. A job posted under a key that is
// already waiting is not queued again, so a flood of events asks for one
// unsubscription. The thread starts with the first job after construction or
// after stop(). An exception leaving a job is traced and the next job runs.
//
// stop() refuses further jobs, drops the waiting ones, lets a running job end
// (its request ends at its own answer time-out at the latest; a job may poll
// isStopping() between its requests) and joins the thread. The layer calls it
// from its disconnect and its destructor. Called on this thread (from a job)
// it only asks the thread to end; the next post() or stop() from another
// thread joins it. post() from a job is allowed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vard::research {

class TavirRequestWorker
{
public:
    using Job = std::function<void()>;
    static constexpr std::size_t kDefaultCapacity = 16;

    // `name` appears in the trace lines of this worker.
    explicit TavirRequestWorker(std::string name, std::size_t capacity = kDefaultCapacity);
    ~TavirRequestWorker();
    TavirRequestWorker(const TavirRequestWorker&) = delete;
    TavirRequestWorker& operator=(const TavirRequestWorker&) = delete;

    // Queues `job`; false when it was dropped (queue full, or stop() running).
    bool post(Job job);
    // As post(), but while a job of the same key waits (not yet running) the
    // new one is not queued and the result is true.
    bool post(const std::string& key, Job job);

    // Ends the thread as described above; harmless when none runs.
    void stop();
    // True while stop() is in progress: a running job should end soon.
    bool isStopping() const { return m_stopping.load(); }

    // Waits until no job waits or runs, at most `bound`; true when idle.
    bool waitIdle(std::chrono::milliseconds bound) const;

    bool isRunning() const;
    bool isOnWorkerThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    std::size_t getPendingCount() const;
    // Jobs refused because the queue was full or the worker was stopping.
    std::size_t getDroppedCount() const { return m_dropped.load(); }
    std::size_t getCompletedCount() const { return m_completed.load(); }

private:
    struct Entry {
        std::string key;
        Job job;
    };
    void thread();
    // Joins a thread that has ended or was asked to end; not on the worker itself.
    void joinLocked(std::unique_lock<std::mutex>& lock);

    const std::string m_name;
    const std::size_t m_capacity;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Entry> m_queue;
    bool m_busy = false;      // a job runs
    bool m_endThread = false; // the thread leaves at its next look at the queue
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_dropped{0};
    std::atomic<std::size_t> m_completed{0};
    std::atomic<std::thread::id> m_threadId{};
    std::thread m_thread;
};

} // namespace vard::research

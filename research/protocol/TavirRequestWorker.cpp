/*
 * Runs posted jobs one after another on a single thread that the first accepted post starts.
 * Queue, flags and thread handle share one mutex, which is released while a job runs, and one
 * condition variable serves the worker, stop() and waitIdle(). Stopping discards waiting jobs but
 * lets the running one finish; a later post starts a new thread.
 */
#include "research/protocol/TavirRequestWorker.hpp"

#include "research/runtime/Trace.hpp"

#include <exception>
#include <utility>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
} // namespace

// A capacity of 0 becomes 1, since otherwise every new job would be refused.
TavirRequestWorker::TavirRequestWorker(std::string name, std::size_t capacity)
    : m_name(std::move(name)), m_capacity(capacity == 0 ? 1 : capacity)
{
}

TavirRequestWorker::~TavirRequestWorker()
{
    stop();
}

bool TavirRequestWorker::post(Job job)
{
    return post(std::string(), std::move(job));
}

// A key already waiting counts as success and the new job is discarded. A running job has left the
// queue, so its key can be queued again meanwhile.
bool TavirRequestWorker::post(const std::string& key, Job job)
{
    if (!job) {
        return false;
    }
    std::size_t dropped = 0;
    bool stopping = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A thread that a job asked to end is joined before a new one starts.
        while (!m_stopping.load() && m_thread.joinable() && m_endThread && !isOnWorkerThread()) {
            joinLocked(lock);
        }
        if (!m_stopping.load()) {
            if (!key.empty()) {
                for (const Entry& waiting : m_queue) {
                    if (waiting.key == key) {
                        return true;
                    }
                }
            }
            if (m_queue.size() < m_capacity) {
                m_queue.push_back(Entry{key, std::move(job)});
                if (!m_thread.joinable()) {
                    // Must be cleared before the start, or the new thread would leave its loop at
                    // once.
                    m_endThread = false;
                    m_thread = std::thread([this] { thread(); });
                }
                m_changed.notify_all();
                return true;
            }
        }
        dropped = ++m_dropped;
        stopping = m_stopping.load();
    }
    VARD_TRACE(TLWarning) << m_name << ": request not queued (" << (stopping ? "stopping" : "queue full")
                          << "), " << dropped << " dropped so far." << std::endl;
    return false;
}

void TavirRequestWorker::stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (isOnWorkerThread()) {
        // A job cannot wait for its own thread: the thread ends after it.
        m_queue.clear();
        m_endThread = true;
        m_changed.notify_all();
        return;
    }
    // Another stop() may be joining right now: wait for it to finish.
    m_changed.wait(lock, [this] { return !m_stopping.load(); });
    if (!m_thread.joinable()) {
        m_queue.clear();
        return;
    }
    // Set before joinLocked releases the mutex, so that posts arriving during the join are
    // refused.
    m_stopping = true;
    m_queue.clear();
    m_endThread = true;
    m_changed.notify_all();
    joinLocked(lock);
    m_endThread = false;
    m_stopping = false;
    m_changed.notify_all();
}

// Moving the handle out under the lock leaves m_thread not joinable, so no second caller joins it.
// The mutex is released because the ending thread needs it to leave its loop.
void TavirRequestWorker::joinLocked(std::unique_lock<std::mutex>& lock)
{
    std::thread ending = std::move(m_thread);
    lock.unlock();
    if (ending.joinable()) {
        ending.join();
    }
    lock.lock();
}

bool TavirRequestWorker::waitIdle(std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The queue is already empty while the last job runs, hence the busy flag. Called from within
    // a job, this waits out the bound and returns false.
    return m_changed.wait_for(lock, bound, [this] { return m_queue.empty() && !m_busy; });
}

bool TavirRequestWorker::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thread.joinable() && !m_endThread;
}

std::size_t TavirRequestWorker::getPendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void TavirRequestWorker::thread()
{
    m_threadId = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_endThread || !m_queue.empty(); });
        // Checked before the queue, so an end request wins over waiting jobs.
        if (m_endThread) {
            break;
        }
        Job job = std::move(m_queue.front().job);
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        // An exception leaving the thread function would terminate the process; a failed job still
        // counts as completed.
        try {
            job();
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << m_name << ": request job failed: " << e.what() << std::endl;
        } catch (...) {
            VARD_TRACE(TLError) << m_name << ": request job failed." << std::endl;
        }
        job = nullptr; // what it captured goes without the lock held
        lock.lock();
        m_busy = false;
        ++m_completed;
        m_changed.notify_all();
    }
    // Cleared because the system may give a finished thread's id to a new one.
    m_threadId = std::thread::id();
    m_changed.notify_all();
}

} // namespace vard::research

/*
 * Queues the threads given to adopt() under m_mutex; a worker started by the first of them, run(),
 * takes them out in order and joins them. m_adopted and m_joined count both ends, so waitIdle()
 * waits for the two to be equal. The destructor sets m_stop and waits for the worker to drain the
 * queue.
 */
#include "research/runtime/ThreadReaper.hpp"

#include <utility>

namespace vard::research {

ThreadReaper& ThreadReaper::instance()
{
    static ThreadReaper reaper;
    return reaper;
}

ThreadReaper::~ThreadReaper()
{
    std::thread own;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        // Moved out under the lock but joined after its release, because run() needs the mutex to
        // finish.
        own = std::move(m_thread);
    }
    m_changed.notify_all();
    if (own.joinable()) {
        own.join();
    }
    // Handed over after the thread had ended (or with none started).
    for (std::thread& thread : m_queue) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        }
    }
}

void ThreadReaper::adopt(std::thread thread)
{
    if (!thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(thread));
        ++m_adopted;
        if (!m_thread.joinable() && !m_stop) {
            m_thread = std::thread([this] { run(); });
        }
    }
    m_changed.notify_all();
}

UINT64 ThreadReaper::getJoinedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_joined;
}

bool ThreadReaper::waitIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_joined == m_adopted; });
}

void ThreadReaper::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // Empty here means m_stop woke the wait; threads still queued at the stop are joined
        // first.
        if (m_queue.empty()) {
            return;
        }
        std::thread thread = std::move(m_queue.front());
        m_queue.pop_front();
        // Unlocked during the join, so adopt() and the getters do not block on a slow thread.
        lock.unlock();
        thread.join();
        lock.lock();
        ++m_joined;
        m_changed.notify_all();
    }
}

} // namespace vard::research

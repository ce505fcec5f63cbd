// Joins the threads that their owner cannot join: an object destroyed on its
// own thread (a connection whose reception thread held the last reference)
// hands that thread over here instead of detaching it, and the reaper's
// thread joins it as soon as it has returned. The reaper is started on first
// use and, at the end of the program, joins what is left and then its own
// thread; objects that own threads must be gone by then.
#pragma once

#include "research/runtime/Types.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vard::research {

class ThreadReaper
{
public:
    static ThreadReaper& instance();

    ThreadReaper(const ThreadReaper&) = delete;
    ThreadReaper& operator=(const ThreadReaper&) = delete;
    // Joins every thread handed over, then its own.
    ~ThreadReaper();

    // Takes over a joinable thread (as a rule the calling one, which returns
    // soon) and joins it on the reaper's thread. A thread that is not
    // joinable is ignored.
    void adopt(std::thread thread);

    // Threads joined so far.
    UINT64 getJoinedCount() const;
    // Waits until every thread handed over so far has been joined; false
    // when `timeout` passes first.
    bool waitIdle(std::chrono::milliseconds timeout) const;

private:
    ThreadReaper() = default;
    void run();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::thread> m_queue;
    UINT64 m_adopted = 0;
    UINT64 m_joined = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace vard::research

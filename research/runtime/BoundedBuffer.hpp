// A first-in first-out queue of fixed capacity that never blocks its producer:
// when it is full, storing an element drops the oldest one. Receive threads of
// the transports fill it, the owner's thread empties it.
#pragma once

#include "research/runtime/Types.hpp"

#include <boost/circular_buffer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vard::research {

// How a receiver reports the drops of its bounded buffer without flooding
// the trace under a flood of input: the first drop of a burst is told at
// once, the drops after it are counted and told as one sum at most once per
// interval while they go on, and the rest once the burst is over (a store
// that drops nothing after a quiet second) or when the receiver closes.
class DropSummary
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Interval{10};
    static constexpr std::chrono::seconds Quiet{1};

    // What a store asks the receiver to trace.
    struct Report
    {
        enum Kind { None, FirstDrop, Sum } kind = None;
        UINT64 bytes = 0;
        explicit operator bool() const { return kind != None; }
    };

    // After each store, with the elements it dropped.
    Report note(std::size_t dropped, Clock::time_point now = Clock::now())
    {
        if (dropped > 0) {
            m_lastDrop = now;
            if (!m_inBurst) {
                m_inBurst = true;
                m_lastReport = now;
                return {Report::FirstDrop, dropped};
            }
            m_pending += dropped;
            if (now - m_lastReport >= Interval) {
                return sum(now);
            }
            return {};
        }
        if (m_inBurst && now - m_lastDrop >= Quiet) {
            m_inBurst = false;
            if (m_pending > 0) {
                return sum(now);
            }
        }
        return {};
    }
    // The sum still untold, when the receiver closes.
    Report flush()
    {
        m_inBurst = false;
        return m_pending > 0 ? sum(Clock::now()) : Report{};
    }

private:
    Report sum(Clock::time_point now)
    {
        const Report r{Report::Sum, m_pending};
        m_pending = 0;
        m_lastReport = now;
        return r;
    }

    bool m_inBurst = false;
    UINT64 m_pending = 0;
    Clock::time_point m_lastDrop{};
    Clock::time_point m_lastReport{};
};

template <class T>
class BoundedBuffer
{
public:
    using size_type = std::size_t;

    explicit BoundedBuffer(size_type capacity) : m_buffer(capacity) {}
    BoundedBuffer(const BoundedBuffer&) = delete;
    BoundedBuffer& operator=(const BoundedBuffer&) = delete;

    // Stores at the front; false when the oldest element had to make room.
    bool push(const T& item)
    {
        bool room;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            room = storeLocked(item);
        }
        m_notEmpty.notify_all();
        return room;
    }

    // Stores `count` elements in order under one lock; returns how many old
    // elements were dropped to make room (the same as pushing one by one).
    size_type push(const T* items, size_type count)
    {
        size_type dropped = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_type i = 0; i < count; ++i) {
                if (!storeLocked(items[i])) {
                    ++dropped;
                }
            }
        }
        if (count > 0) {
            m_notEmpty.notify_all();
        }
        return dropped;
    }

    // False at once when empty; otherwise moves the oldest element out.
    bool pop(T* out)
    {
        bool gap;
        return pop(out, &gap);
    }

    // As above; `gapBefore` tells whether elements were dropped right before
    // the one taken, so a reader can tell that its sequence is broken there.
    bool pop(T* out, bool* gapBefore)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_buffer.empty()) {
            return false;
        }
        *gapBefore = m_gap;
        m_gap = false;
        takeLocked(out);
        return true;
    }

    // Moves up to `maxCount` of the oldest elements out without waiting;
    // returns how many.
    size_type pop(T* out, size_type maxCount)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_type n = 0;
        while (n < maxCount && !m_buffer.empty()) {
            takeLocked(out + n);
            ++n;
        }
        if (n > 0) {
            m_gap = false;
        }
        return n;
    }

    // Waits until an element is there, then moves the oldest one out.
    bool pop_blocking(T* out)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_buffer.empty(); });
        m_gap = false;
        takeLocked(out);
        return true;
    }

    size_type size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_buffer.size();
    }
    size_type capacity() const { return m_buffer.capacity(); }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }
    bool isNotEmpty() const { return !isEmpty(); }
    bool isFull() const { return size() >= capacity(); }
    // Elements dropped to make room, over the buffer's life.
    UINT64 getNumDropped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dropped;
    }

private:
    // The circular buffer's front is its oldest element; our "front", where
    // new elements enter, is its back.
    bool storeLocked(const T& item)
    {
        const bool room = !m_buffer.full();
        m_buffer.push_back(item); // overwrites the oldest element when full
        if (!room) {
            ++m_dropped;
            m_gap = true;
        }
        return room;
    }
    void takeLocked(T* out)
    {
        *out = m_buffer.front();
        m_buffer.pop_front();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    boost::circular_buffer<T> m_buffer;
    UINT64 m_dropped = 0;
    bool m_gap = false; // elements were dropped right before the oldest one
};

} // namespace vard::research

// The data bus's recursive lock: handler calls on one bus are one at a time,
// also when several threads publish, and a handler may use its own bus.
//
// A bus is usually fed by one thread (a device's or the replay's), so the lock
// can be reserved for that thread: the reserved thread enters and leaves with
// plain stores, without an atomic read-modify-write. Any other thread that
// wants the lock takes it the ordinary way and first cancels the reservation:
// it clears it, makes every thread of the process pass a full memory barrier
// (the membarrier system call) and waits until the reserved thread is outside.
// The pair "store own flag, read the other's word" on both sides, with the
// heavy barrier on the rare side, keeps the two apart. After many ordinary
// acquisitions in a row by one thread the lock is reserved for that thread;
// every cancellation doubles that number, so threads that take turns settle
// on the ordinary lock.
//
// The ordinary lock is a futex word (free, held, held with waiters); waits
// are in slices with a time-out and then looked at again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vard::research {

class BusLock
{
public:
    // `reserveAfter`: the run of ordinary acquisitions by one thread after
    // which the lock is reserved for it; cancellations double it up to 64
    // times this first value.
    explicit BusLock(std::uint64_t reserveAfter = 4096)
        : m_reserveAfter(reserveAfter), m_reserveAfterMost(reserveAfter * 64)
    {
    }
    BusLock(const BusLock&) = delete;
    BusLock& operator=(const BusLock&) = delete;
    ~BusLock();

    [[gnu::always_inline]] void lock()
    {
        const std::uintptr_t me = currentThread();
        if (m_holder.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return;
        }
        Reservation* r = m_reserved.load(std::memory_order_acquire);
        if (r != nullptr && r->owner == me) {
            r->inside.store(1, std::memory_order_relaxed);
            // Only the compiler is held back here: the thread that cancels a
            // reservation makes this thread's processor order its accesses.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (m_reserved.load(std::memory_order_acquire) == r) {
                enter(me, r);
                return;
            }
            r->inside.store(0, std::memory_order_release);
        }
        lockOrdinary(me);
    }

    [[gnu::always_inline]] void unlock()
    {
        if (--m_depth != 0) {
            return;
        }
        m_holder.store(0, std::memory_order_relaxed);
        if (Reservation* r = m_heldThrough) {
            m_heldThrough = nullptr;
            r->inside.store(0, std::memory_order_release);
            return;
        }
        unlockOrdinary();
    }

    // Holds the lock for a scope; unlike std::lock_guard always inlined, so
    // that the reserved thread's path costs no call.
    class Guard
    {
    public:
        [[gnu::always_inline]] explicit Guard(BusLock& l) : m_lock(l) { m_lock.lock(); }
        [[gnu::always_inline]] ~Guard() { m_lock.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        BusLock& m_lock;
    };

    // True while the lock is reserved for the calling thread.
    bool isReservedForThisThread() const
    {
        const Reservation* r = m_reserved.load(std::memory_order_acquire);
        return r != nullptr && r->owner == currentThread();
    }

    // True on the thread that holds the lock.
    bool isHeldByThisThread() const
    {
        return m_holder.load(std::memory_order_relaxed) == currentThread();
    }

private:
    // The lock reserved for one thread; written by that thread only, kept
    // until the lock is destroyed (a thread that read an old reservation may
    // still store into it).
    struct Reservation {
        explicit Reservation(std::uintptr_t o) : owner(o) {}
        const std::uintptr_t owner;
        std::atomic<std::uint32_t> inside{0};
    };

    // Distinct for every running thread.
    static std::uintptr_t currentThread()
    {
        static thread_local char tag;
        return reinterpret_cast<std::uintptr_t>(&tag);
    }

    void enter(std::uintptr_t me, Reservation* through)
    {
        m_holder.store(me, std::memory_order_relaxed);
        m_depth = 1;
        m_heldThrough = through;
    }

    void lockOrdinary(std::uintptr_t me);
    void unlockOrdinary();
    void waitForWord();
    // Called with the ordinary lock held.
    void cancelReservation(Reservation* r);
    void reserveFor(std::uintptr_t me);

    // 0 free, 1 held, 2 held and somebody may sleep on it.
    std::atomic<std::uint32_t> m_word{0};
    std::atomic<Reservation*> m_reserved{nullptr};
    std::atomic<std::uintptr_t> m_holder{0};
    // The fields below belong to the thread that holds the lock.
    unsigned m_depth = 0;
    Reservation* m_heldThrough = nullptr;
    std::uintptr_t m_lastOrdinary = 0;
    std::uint64_t m_ordinaryRun = 0;
    std::uint64_t m_reserveAfter;
    const std::uint64_t m_reserveAfterMost;
    std::vector<std::unique_ptr<Reservation>> m_reservations;
};

} // namespace vard::research

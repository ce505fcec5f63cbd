#include "research/messages/BusLock.hpp"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace vard::research {

namespace buslockdetail {

constexpr int kSpins = 20;
// Reservations kept per lock; threads beyond these take the ordinary lock.
constexpr std::size_t kReservationsMost = 32;

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Registers the process once for the barrier on all its threads; without it
// (an old kernel, a sandbox that refuses it) no lock is ever reserved.
bool heavyBarrierAvailable()
{
    static const bool available =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return available;
}

// The system call is a full barrier on the calling thread too.
void heavyBarrier()
{
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

// Sleeps while *word holds `value`, at most one slice.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    const timespec slice{0, 50'000'000};
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, &slice,
            nullptr, 0);
}

void futexWakeOne(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

} // namespace buslockdetail

BusLock::~BusLock() = default;

void BusLock::lockOrdinary(std::uintptr_t me)
{
    std::uint32_t expected = 0;
    if (!m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        waitForWord();
    }
    Reservation* r = m_reserved.load(std::memory_order_relaxed);
    if (r != nullptr && r->owner != me) {
        cancelReservation(r);
    }
    enter(me, nullptr);
    if (me != m_lastOrdinary) {
        m_lastOrdinary = me;
        m_ordinaryRun = 1;
    } else if (++m_ordinaryRun >= m_reserveAfter && r == nullptr) {
        reserveFor(me);
    }
}

void BusLock::waitForWord()
{
    for (int i = 0; i < buslockdetail::kSpins; ++i) {
        buslockdetail::pause();
        std::uint32_t expected = 0;
        if (m_word.load(std::memory_order_relaxed) == 0 &&
            m_word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return;
        }
    }
    // From here on the word says that somebody may sleep, so the holder wakes
    // one sleeper when it gives the lock back.
    while (m_word.exchange(2, std::memory_order_acquire) != 0) {
        buslockdetail::futexWait(m_word, 2);
    }
}

void BusLock::unlockOrdinary()
{
    if (m_word.exchange(0, std::memory_order_release) == 2) {
        buslockdetail::futexWakeOne(m_word);
    }
}

void BusLock::cancelReservation(Reservation* r)
{
    m_reserved.store(nullptr, std::memory_order_seq_cst);
    buslockdetail::heavyBarrier();
    // The reserved thread is inside at most for one pass of handler calls.
    for (int i = 0; r->inside.load(std::memory_order_acquire) != 0; ++i) {
        if (i < buslockdetail::kSpins) {
            buslockdetail::pause();
        } else if (i < 2 * buslockdetail::kSpins) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    m_reserveAfter = std::min(m_reserveAfter * 2, m_reserveAfterMost);
    m_ordinaryRun = 0;
}

void BusLock::reserveFor(std::uintptr_t me)
{
    if (!buslockdetail::heavyBarrierAvailable()) {
        return;
    }
    auto found = std::find_if(m_reservations.begin(), m_reservations.end(),
                              [me](const std::unique_ptr<Reservation>& r) { return r->owner == me; });
    Reservation* r = nullptr;
    if (found != m_reservations.end()) {
        r = found->get();
    } else if (m_reservations.size() < buslockdetail::kReservationsMost) {
        m_reservations.push_back(std::make_unique<Reservation>(me));
        r = m_reservations.back().get();
    } else {
        return;
    }
    m_reserved.store(r, std::memory_order_release);
}

} // namespace vard::research

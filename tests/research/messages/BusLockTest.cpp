#include "research/messages/BusLock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using vard::research::BusLock;

TEST(BusLockTest, ReservedAfterARunOfOneThreadAndStillRecursive)
{
    BusLock lock(4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(lock.isReservedForThisThread()) << i;
        lock.lock();
        lock.unlock();
    }
    EXPECT_TRUE(lock.isReservedForThisThread());

    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.isHeldByThisThread());
    lock.unlock();
    EXPECT_TRUE(lock.isHeldByThisThread());
    lock.unlock();
    EXPECT_FALSE(lock.isHeldByThisThread());

    // Another thread takes the lock and so ends the reservation.
    std::thread other([&] {
        lock.lock();
        EXPECT_TRUE(lock.isHeldByThisThread());
        lock.unlock();
    });
    other.join();
    EXPECT_FALSE(lock.isReservedForThisThread());
    lock.lock();
    EXPECT_TRUE(lock.isHeldByThisThread());
    lock.unlock();
}

// Threads take the lock in runs of varying length, so that it is reserved
// for one of them, cancelled by another and reserved again many times over.
// The plain counters are only consistent (and free of data races under the
// thread sanitizer) when the lock keeps the holders apart and orders them.
TEST(BusLockTest, HoldersNeverOverlapWhileReservationsComeAndGo)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    BusLock lock(2);
    long counter = 0;
    long nestedCounter = 0;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Runs from 1 to a few hundred acquisitions in a row.
                const int run = 1 + ((round * 37 + t * 101) % 300);
                for (int i = 0; i < run; ++i) {
                    lock.lock();
                    if (inside.exchange(true)) {
                        ++overlaps;
                    }
                    ++counter;
                    if (i % 7 == 0) {
                        lock.lock();
                        ++nestedCounter;
                        lock.unlock();
                    }
                    inside.store(false);
                    lock.unlock();
                }
                std::this_thread::yield();
            }
        });
    }
    long expected = 0;
    long expectedNested = 0;
    for (int t = 0; t < kThreads; ++t) {
        threads[static_cast<std::size_t>(t)].join();
        for (int round = 0; round < kRounds; ++round) {
            const int run = 1 + ((round * 37 + t * 101) % 300);
            expected += run;
            expectedNested += (run + 6) / 7;
        }
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, expected);
    EXPECT_EQ(nestedCounter, expectedNested);
}

// A deadline for handing the program an input that must be refused at once
// (a FIFO without a writer, a device without end). Should the call block in
// opening the FIFO, the guard opens the FIFO's other end once the deadline has
// passed, so the call returns and the test fails instead of hanging; should it
// still not return within a second deadline (a device read without end), the
// test program ends with a message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// Runs `call` on this thread; false when it took longer than `deadline`.
template <class Call>
bool returnsWithin(std::chrono::seconds deadline, const std::string& fifo, Call&& call)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool expired = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (changed.wait_for(lock, deadline, [&] { return done; })) {
            return;
        }
        expired = true;
        lock.unlock();
        if (!fifo.empty()) {
            // A writer that comes and goes: an open() waiting for one
            // returns, and the reader then sees the end.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        lock.lock();
        if (!changed.wait_for(lock, deadline, [&] { return done; })) {
            std::fprintf(stderr, "An input that should have been refused at once still blocks after %lld s.\n",
                         static_cast<long long>(2 * deadline.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    });
    call();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    guard.join();
    return !expired;
}

} // namespace testsupport

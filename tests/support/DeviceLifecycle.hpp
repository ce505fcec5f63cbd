// The lifecycle every driver must survive, as the manager drives it:
// construct, init, run, then shutdown and delete without stop (as
// shutdownSystem does), with stop before shutdown, and delete while running.
// Each step must return within a bound, and no thread of the driver may be
// left in the process afterwards. Run it under AddressSanitizer and
// ThreadSanitizer.
#pragma once

#include "research/device/Device.hpp"
#include "support/PollWait.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// The number of threads of this process.
inline int processThreadCount()
{
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            n += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return n;
}

struct LifecycleOptions
{
    // Builds a new, uninitialised device.
    std::function<vard::research::Device::Ptr()> make;
    // Called while the device runs (e.g. waits for its first messages).
    std::function<void(vard::research::Device&)> whileRunning;
    // Whether init and run must succeed.
    bool expectInit = true;
    bool expectRun = true;
    std::chrono::milliseconds bound = std::chrono::seconds(5);
};

inline void checkLifecycle(const LifecycleOptions& options)
{
    using Clock = std::chrono::steady_clock;
    enum Ending { ShutdownWithoutStop, StopThenShutdown, DeleteWhileRunning };
    const int baseline = processThreadCount();
    for (const Ending ending : {ShutdownWithoutStop, StopThenShutdown, DeleteWhileRunning}) {
        SCOPED_TRACE(ending == ShutdownWithoutStop ? "shutdown without stop"
                     : ending == StopThenShutdown  ? "stop, then shutdown"
                                                   : "delete while running");
        vard::research::Device::Ptr device = options.make();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->callInit(), options.expectInit);
        EXPECT_EQ(device->callRun(), options.expectRun);
        if (options.whileRunning) {
            options.whileRunning(*device);
        }
        const auto start = Clock::now();
        if (ending == StopThenShutdown) {
            EXPECT_TRUE(device->callStop());
        }
        if (ending != DeleteWhileRunning) {
            device->callShutdown();
        }
        device.reset();
        EXPECT_LT(Clock::now() - start, options.bound);
        // Threads end before their owner returns; the count settles at once
        // but the kernel may list an exiting one a moment longer.
        const auto settle = Clock::now() + options.bound;
        while (processThreadCount() > baseline && Clock::now() < settle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_LE(processThreadCount(), baseline) << "a thread of the device is left";
    }
}

// Runs and stops `device` `starts` times through its callRun and callStop;
// each run lasts until `published()` has grown by `each` (the peer sends
// while the device is subscribed).
inline void runAndStopRepeatedly(vard::research::Device& device, int starts,
                                 const std::function<std::size_t()>& published, std::size_t each = 2)
{
    for (int start = 0; start < starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(device.callRun());
        const std::size_t before = published();
        ASSERT_TRUE(waitFor([&] { return published() >= before + each; }, std::chrono::seconds(10)));
        ASSERT_TRUE(device.callStop());
    }
}

} // namespace testsupport

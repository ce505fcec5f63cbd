// Polls a condition until it holds or a generous bound passes, for tests of
// code that reports through state rather than through callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::seconds(3))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport

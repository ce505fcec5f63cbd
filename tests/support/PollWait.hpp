// Polls a condition until it holds or a generous bound passes, for tests of
// code that reports through state rather than through callbacks. The default
// bound is long: it only counts when the condition never holds, and a loaded
// machine under the thread checker can take seconds for what takes
// milliseconds alone. A test that expects the condition to stay false passes
// its own short bound.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::seconds(30))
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

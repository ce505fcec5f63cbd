// The clock of the viewers' throttles: milliseconds of the steady clock, so a
// step of the wall clock (time synchronisation) never holds drawing back.
// Tests hand a viewer a clock of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

using ViewerClock = std::function<std::int64_t()>;

inline std::int64_t steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

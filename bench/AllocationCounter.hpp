// Counts heap allocations by replacing the global operators new and delete.
// Include it in the one source of a benchmark program that counts.
//
// allocations(): every allocation of the program so far. A thread that sets
// countThisThread is also counted in threadAllocations(), so a benchmark can
// count one device thread apart from the rest of the program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace benchalloc {

inline std::atomic<std::size_t> g_allocations{0};
inline std::atomic<std::size_t> g_threadAllocations{0};
inline thread_local bool countThisThread = false;

inline std::size_t allocations() { return g_allocations.load(std::memory_order_relaxed); }
inline std::size_t threadAllocations() { return g_threadAllocations.load(std::memory_order_relaxed); }

} // namespace benchalloc

// new and delete both go to malloc and free, which GCC takes for a mismatch
// once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    benchalloc::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (benchalloc::countThisThread) {
        benchalloc::g_threadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

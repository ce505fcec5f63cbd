// An allocator that bounds a std::vector to N elements. The vector's
// max_size() becomes N, so every growth beyond N (push_back, insert, resize,
// reserve, construction or assignment from a longer range) throws
// std::length_error before the vector changes; allocate() refuses more than N
// elements as well, so no path can slip past the bound.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vard::research {

template <class T, std::size_t N>
class MaxSizeAllocator
{
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    template <class U>
    struct rebind
    {
        using other = MaxSizeAllocator<U, N>;
    };

    static constexpr size_type kMaxSize = N;

    MaxSizeAllocator() noexcept = default;
    template <class U>
    MaxSizeAllocator(const MaxSizeAllocator<U, N>&) noexcept
    {
    }

    T* allocate(size_type n)
    {
        if (n > N) {
            throw std::length_error("MaxSizeAllocator: " + std::to_string(n) + " elements requested, at most " +
                                    std::to_string(N) + " allowed");
        }
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, size_type n) noexcept { std::allocator<T>().deallocate(p, n); }

    size_type max_size() const noexcept { return N; }

    template <class U>
    bool operator==(const MaxSizeAllocator<U, N>&) const noexcept
    {
        return true;
    }
};

} // namespace vard::research

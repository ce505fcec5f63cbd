/*
 * Checks that a vector whose allocator carries a fixed bound refuses to grow past it. The alias
 * bounds an int vector at four elements, and the tests fill it, try to overfill it and construct
 * it too long. Whichever operation is used, the failure expected is std::length_error, with the
 * old contents kept.
 */
#include "research/runtime/MaxSizeAllocator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using namespace vard::research;

namespace {

using Bounded = std::vector<int, MaxSizeAllocator<int, 4>>;

// The default rebind in allocator_traits handles only type parameters. The bound is a value
// parameter, so the allocator has to supply a rebind that carries the 4 over.
static_assert(std::is_same_v<std::allocator_traits<MaxSizeAllocator<int, 4>>::rebind_alloc<double>,
                             MaxSizeAllocator<double, 4>>);

TEST(MaxSizeAllocatorTest, TheBoundIsTheVectorsMaxSize)
{
    Bounded v;
    EXPECT_EQ(v.max_size(), 4u);
    v = {1, 2, 3, 4};
    EXPECT_EQ(v.size(), 4u);
    // Growth by doubling could ask for more than four, so the capacity has to be capped as well as
    // the size.
    EXPECT_LE(v.capacity(), 4u);
}

TEST(MaxSizeAllocatorTest, GrowingBeyondTheBoundThrowsAndChangesNothing)
{
    const std::vector<int> five = {9, 9, 9, 9, 9};
    const std::vector<int> two = {8, 8};
    struct Case
    {
        const char* what;
        std::function<void(Bounded&)> grow;
    };
    const Case cases[] = {
        {"push_back", [](Bounded& v) { v.push_back(5); }},
        {"emplace_back", [](Bounded& v) { v.emplace_back(5); }},
        {"insert one", [](Bounded& v) { v.insert(v.begin(), 5); }},
        {"insert count", [](Bounded& v) { v.insert(v.begin() + 1, 2, 5); }},
        {"insert range", [&](Bounded& v) { v.insert(v.end(), two.begin(), two.end()); }},
        {"resize", [](Bounded& v) { v.resize(5); }},
        {"resize with value", [](Bounded& v) { v.resize(6, 7); }},
        {"reserve", [](Bounded& v) { v.reserve(5); }},
        {"assign range", [&](Bounded& v) { v.assign(five.begin(), five.end()); }},
        {"assign count", [](Bounded& v) { v.assign(5, 1); }},
        {"assign list", [](Bounded& v) { v = {1, 2, 3, 4, 5}; }},
    };
    // Each case starts from a fresh, full vector, so a single extra element is already too many.
    for (const Case& c : cases) {
        Bounded v = {1, 2, 3};
        v.push_back(4);
        EXPECT_THROW(c.grow(v), std::length_error) << c.what;
        EXPECT_EQ(v, (Bounded{1, 2, 3, 4})) << c.what;
    }
    // Also from a partly filled vector that a range would overfill.
    Bounded v = {1, 2, 3};
    // Three elements plus two make five, though one slot would still fit; nothing may be inserted
    // before the throw.
    EXPECT_THROW(v.insert(v.begin(), two.begin(), two.end()), std::length_error);
    EXPECT_EQ(v, (Bounded{1, 2, 3}));
}

TEST(MaxSizeAllocatorTest, ConstructionFromALongerSequenceThrows)
{
    const std::vector<int> five = {1, 2, 3, 4, 5};
    EXPECT_THROW(Bounded(five.begin(), five.end()), std::length_error);
    EXPECT_THROW(Bounded(5), std::length_error);
    EXPECT_THROW(Bounded(5, 1), std::length_error);
    // The extra parentheses keep the macro from splitting its argument at the commas.
    EXPECT_THROW((Bounded{1, 2, 3, 4, 5}), std::length_error);
    EXPECT_THROW((MaxSizeAllocator<int, 4>().allocate(5)), std::length_error);
}

} // namespace

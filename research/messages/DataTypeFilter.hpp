// A set of data-type identifiers built from ranges: every bus handler and the
// set-filter command carry one.
#pragma once

#include "research/runtime/BodyReader.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/Types.hpp"

#include <algorithm>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

// The set is a sorted list of range boundaries: a range [first, last] gives the
// boundaries first and last + 1, and a type passes when an odd number of
// boundaries is less than or equal to it. Adding ranges merges boundary lists,
// so a range that overlaps an earlier one removes the overlap; add(DataType)
// adds a type only when it does not pass yet.
//
// Wire form (big-endian): UINT16 count of boundaries (even), then per range its
// first and its last (inclusive) type as UINT16.
class DataTypeFilter
{
public:
    // Boundaries run up to 0x10000, the exclusive bound of a range ending at
    // 0xFFFF; DataType is wide enough to hold it.
    static constexpr DataType kEndOfTypes = static_cast<DataType>(0x10000);

    DataTypeFilter() = default;
    // Takes n raw boundaries (not ranges) and sorts them. Throws
    // exception::InvalidArgumentException for an odd n or a boundary above
    // 0x10000.
    DataTypeFilter(std::size_t n, const DataType* boundaries);

    static DataTypeFilter allTypes();
    static DataTypeFilter single(DataType t);

    DataTypeFilter& addAllTypes();
    // Throws exception::InvalidArgumentException when first > last or last is
    // not a 16-bit identifier.
    DataTypeFilter& addRange(DataType first, DataType last);
    DataTypeFilter& add(DataType t);
    DataTypeFilter& add(const DataTypeFilter& other);
    void clear() { m_boundaries.clear(); }
    bool isEmpty() const { return m_boundaries.empty(); }

    // Called for every message and every handler: no allocation, and for the
    // usual short lists a branch-free count instead of a binary search.
    bool isPassing(DataType t) const
    {
        const std::size_t n = m_boundaries.size();
        const DataType* b = m_boundaries.data();
        if (n == 2) {
            // One range: most handlers listen to all types or to one type.
            return t >= b[0] && t < b[1];
        }
        std::size_t below = 0;
        if (n <= kLinearSearchLimit) {
            for (std::size_t i = 0; i < n; ++i) {
                below += (b[i] <= t) ? 1u : 0u;
            }
        } else {
            below = static_cast<std::size_t>(std::upper_bound(b, b + n, t) - b);
        }
        return (below & 1u) != 0;
    }

    // Replaces the list with the ranges of the wire form. A failed stream
    // leaves the filter unchanged; an odd count sets the fail state and leaves
    // it unchanged; so does a stream that ends inside the ranges.
    std::istream& read(std::istream& is);
    std::ostream& write(std::ostream& os) const;

    // The wire form from a bounded body; the reader moves past it. An odd count
    // or a count that reaches past the body throws exception::FormatException
    // (nothing is reserved from the count before it is checked); the filter
    // is unchanged then.
    void read(BodyReader& in);
    // Writes exactly getSerializedSize() bytes at p and advances it. Throws
    // exception::OutOfBoundsException when the list is too long for the count.
    void write(UINT8*& p) const;

    UINT32 getSerializedSize() const;
    // "{ [0x2200..0x2209], [0x6120..0x6120] }"; an empty filter gives "{  }".
    std::string toString() const;

    const std::vector<DataType>& getBoundaries() const { return m_boundaries; }

    bool operator==(const DataTypeFilter& other) const = default;

    static bool isEven(int n) { return (n % 2) == 0; }

private:
    static constexpr std::size_t kLinearSearchLimit = 16;

    // Pairs that the wire form cannot carry (see the source); the set they
    // stand for is empty, so leaving them out keeps the set.
    static bool isUnwritablePair(DataType first, DataType second)
    {
        return first == second && (first == 0 || first == kEndOfTypes);
    }
    std::size_t getWrittenBoundaryCount() const;
    void sortBoundaries() { std::sort(m_boundaries.begin(), m_boundaries.end()); }

    std::vector<DataType> m_boundaries; // ascending
};

} // namespace vard::research

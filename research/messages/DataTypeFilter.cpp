/*
 * Keeps a set of data types as a flat, sorted list of boundaries, taken in pairs: the first type
 * of a range, then the type just past its end. The add methods append such pairs and sort again,
 * since writing and printing walk the list two by two. The written form is a 16-bit count of
 * boundaries followed by the first and the last type of each range, so the end is converted by one
 * in each direction. Stream functions report failure through failbit, while the buffer functions
 * throw.
 */
#include "research/messages/DataTypeFilter.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

#include <istream>
#include <ostream>

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";

// 0xFFFF on the wire stands for the exclusive bound 0x10000.
DataType exclusiveBoundOf(UINT16 last)
{
    return static_cast<DataType>(static_cast<UINT32>(last) + 1);
}
} // namespace

// The array holds exclusive ends, unlike the arguments of addRange: { 0x2200, 0x220A } stands for
// the types 0x2200 to 0x2209. With n = 0 the filter has no ranges.
DataTypeFilter::DataTypeFilter(std::size_t n, const DataType* boundaries)
{
    if (n % 2 != 0) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(
            __FILE__, __LINE__,
            "DataTypeFilter: odd number of boundaries (" + std::to_string(n) + ")");
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (boundaries[i] > kEndOfTypes) {
            exception::traceErrorAndThrow<exception::InvalidArgumentException>(
                __FILE__, __LINE__,
                "DataTypeFilter: boundary " + hex(static_cast<UINT32>(boundaries[i]), 0, true) +
                    " lies beyond the data types");
        }
    }
    m_boundaries.assign(boundaries, boundaries + n);
    sortBoundaries();
}

DataTypeFilter DataTypeFilter::allTypes()
{
    DataTypeFilter f;
    f.addAllTypes();
    return f;
}

DataTypeFilter DataTypeFilter::single(DataType t)
{
    DataTypeFilter f;
    f.add(t);
    return f;
}

DataTypeFilter& DataTypeFilter::addAllTypes()
{
    // Older boundaries have to go first. A leftover pair 0x2209, 0x220A would sort in between 0
    // and 0x10000 and split the full range into two that leave out 0x2209.
    clear();
    return addRange(static_cast<DataType>(0x0000), static_cast<DataType>(0xFFFF));
}

DataTypeFilter& DataTypeFilter::addRange(DataType first, DataType last)
{
    // last is inclusive, so 0xFFFF is the highest allowed value; it is stored as 0x10000, which
    // needs the 32-bit DataType.
    if (first > last || last > 0xFFFF) {
        exception::traceErrorAndThrow<exception::InvalidArgumentException>(
            __FILE__, __LINE__,
            "DataTypeFilter::addRange(): invalid range [" +
                hex(static_cast<UINT32>(first), 0, true) + ", " +
                hex(static_cast<UINT32>(last), 0, true) + "]");
    }
    m_boundaries.push_back(first);
    m_boundaries.push_back(static_cast<DataType>(static_cast<UINT32>(last) + 1));
    sortBoundaries();
    return *this;
}

DataTypeFilter& DataTypeFilter::add(DataType t)
{
    // A type that already passes is not added again: a second 0x2209 would sort into 0x2209,
    // 0x2209, 0x220A, 0x220A, two pairs that are both empty.
    if (!isPassing(t)) {
        addRange(t, t);
    }
    return *this;
}

DataTypeFilter& DataTypeFilter::add(const DataTypeFilter& other)
{
    m_boundaries.insert(m_boundaries.end(), other.m_boundaries.begin(), other.m_boundaries.end());
    // Appended pairs may lie below the present ones: 0x3000, 0x3001 joined by 0x2209, 0x220A must
    // become 0x2209, 0x220A, 0x3000, 0x3001.
    sortBoundaries();
    return *this;
}

// A pair (0, 0) would be written with the last type 0 - 1, that is 0xFFFF, and
// a pair (0x10000, 0x10000) with the first type 0; both would read back as the
// range of all types. Such pairs arise from overlapping ranges and pass
// nothing, so the written form leaves them out.
std::size_t DataTypeFilter::getWrittenBoundaryCount() const
{
    std::size_t n = 0;
    // Comparing i + 1 with the size, rather than i with the size less one, keeps an empty list
    // from wrapping around.
    for (std::size_t i = 0; i + 1 < m_boundaries.size(); i += 2) {
        if (!isUnwritablePair(m_boundaries[i], m_boundaries[i + 1])) {
            n += 2;
        }
    }
    return n;
}

UINT32 DataTypeFilter::getSerializedSize() const
{
    // Two bytes for the count and two for each boundary: one range takes 6 bytes, a filter without
    // ranges 2. It has to skip the same pairs as write, or buffers sized by it would not match.
    return static_cast<UINT32>(2 + 2 * getWrittenBoundaryCount());
}

std::istream& DataTypeFilter::read(std::istream& is)
{
    if (!is.good()) {
        is.setstate(std::ios_base::failbit);
        return is;
    }
    UINT16 count = 0;
    vard::research::read(is, count);
    if (is.fail()) {
        return is;
    }
    // The count is of boundaries, not ranges, so an odd one would leave a first type without its
    // last.
    if (count % 2 != 0) {
        is.setstate(std::ios_base::failbit);
        return is;
    }
    // Filled as the bytes arrive, so a damaged count costs no more memory
    // than the stream really holds; the filter changes only on success.
    std::vector<DataType> boundaries;
    for (unsigned k = 0; k < count; k += 2) {
        UINT16 first = 0;
        UINT16 last = 0;
        vard::research::read(is, first);
        vard::research::read(is, last);
        if (is.fail()) {
            return is;
        }
        boundaries.push_back(static_cast<DataType>(first));
        boundaries.push_back(exclusiveBoundOf(last));
    }
    // The ranges may arrive in any order, but the members rely on ascending boundaries.
    std::sort(boundaries.begin(), boundaries.end());
    m_boundaries.swap(boundaries);
    return is;
}

void DataTypeFilter::read(BodyReader& in)
{
    const UINT16 count = in.read<UINT16>();
    if (count % 2 != 0) {
        exception::traceErrorAndThrow<exception::FormatException>(
            __FILE__, __LINE__,
            "DataTypeFilter: odd number of boundaries (" + std::to_string(count) + ")");
    }
    // A count of 6 announces 3 ranges of 4 bytes each, 12 bytes in all. The check comes ahead of
    // the reserve, which takes memory for the announced count.
    in.requireCount(count / 2u, 4, "data-type ranges");
    std::vector<DataType> boundaries;
    boundaries.reserve(count);
    for (unsigned k = 0; k < count; k += 2) {
        const UINT16 first = in.read<UINT16>();
        const UINT16 last = in.read<UINT16>();
        boundaries.push_back(static_cast<DataType>(first));
        boundaries.push_back(exclusiveBoundOf(last));
    }
    std::sort(boundaries.begin(), boundaries.end());
    // Swapped in last, so an exception on the way leaves the filter as it was.
    m_boundaries.swap(boundaries);
}

std::ostream& DataTypeFilter::write(std::ostream& os) const
{
    const std::size_t count = getWrittenBoundaryCount();
    // The count is even, so at most 65534 boundaries, or 32767 ranges, can be written. The test
    // precedes the first output, so a filter that is too large writes nothing.
    if (count > 0xFFFF) {
        VARD_TRACE(TLError) << "DataTypeFilter: " << count
                            << " boundaries do not fit into the count of the written form"
                            << std::endl;
        os.setstate(std::ios_base::failbit);
        return os;
    }
    vard::research::write(os, static_cast<UINT16>(count));
    for (std::size_t i = 0; i + 1 < m_boundaries.size(); i += 2) {
        if (isUnwritablePair(m_boundaries[i], m_boundaries[i + 1])) {
            continue;
        }
        vard::research::write(os, static_cast<UINT16>(m_boundaries[i]));
        // Back to the inclusive last type: the end 0x10000 does not fit into 16 bits, but 0xFFFF
        // does, and exclusiveBoundOf restores it on reading.
        vard::research::write(os, static_cast<UINT16>(m_boundaries[i + 1] - 1));
    }
    return os;
}

// The buffer at p must have room for getSerializedSize() bytes; p ends up just past them. If the
// count does not fit, the exception leaves p unmoved.
void DataTypeFilter::write(UINT8*& p) const
{
    const std::size_t count = getWrittenBoundaryCount();
    if (count > 0xFFFF) {
        exception::traceErrorAndThrow<exception::OutOfBoundsException>(
            __FILE__, __LINE__,
            "DataTypeFilter: " + std::to_string(count) +
                " boundaries do not fit into the count of the written form");
    }
    memwrite(p, static_cast<UINT16>(count));
    for (std::size_t i = 0; i + 1 < m_boundaries.size(); i += 2) {
        // The same pairs are skipped as in the count written above; otherwise a reader would
        // expect more or fewer ranges than follow.
        if (isUnwritablePair(m_boundaries[i], m_boundaries[i + 1])) {
            continue;
        }
        memwrite(p, static_cast<UINT16>(m_boundaries[i]));
        memwrite(p, static_cast<UINT16>(m_boundaries[i + 1] - 1));
    }
}

// Shows the ranges as they are written, with inclusive ends: the single type 0x2209 gives "{
// [0x2209..0x2209] }". Without ranges the result is the two braces with two blanks between them.
std::string DataTypeFilter::toString() const
{
    std::string s = "{ ";
    bool first = true;
    for (std::size_t i = 0; i + 1 < m_boundaries.size(); i += 2) {
        if (isUnwritablePair(m_boundaries[i], m_boundaries[i + 1])) {
            continue;
        }
        if (!first) {
            s += ", ";
        }
        first = false;
        s += "[";
        s += hex(static_cast<UINT16>(m_boundaries[i]), 4, true);
        s += "..";
        s += hex(static_cast<UINT16>(m_boundaries[i + 1] - 1), 4, true);
        s += "]";
    }
    s += " }";
    return s;
}

} // namespace vard::research

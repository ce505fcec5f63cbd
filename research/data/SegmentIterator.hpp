// Iteration over the scan points of one segment. A segment covers an index
// interval [first, last] of its scan's point list and owns the points of that
// interval that carry its segment identifier; the iterator visits just those.
//
// The segment type provides getSegmentId(), getFirstPointIndex(),
// getLastPointIndex() and getPoint(UINT32 index) (the scan's point at that
// index, throwing std::invalid_argument without a scan or points). The scan
// types name the instance: using SegmentIterator = SegmentIteratorT<Segment>.
#pragma once

#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace vard::research {

template <class SegmentT>
class SegmentIteratorT
{
public:
    SegmentIteratorT(const SegmentT& segment, UINT32 index) : m_segment(&segment), m_index(index) {}

    UINT32 getIndex() const { return m_index; }

    // The scan's point at index i.
    decltype(auto) getPoint(UINT32 i) const { return m_segment->getPoint(i); }
    decltype(auto) operator*() const { return getPoint(m_index); }
    auto operator->() const
    {
        static_assert(std::is_reference_v<decltype(m_segment->getPoint(0))>,
                      "member access needs a segment whose getPoint returns a reference");
        return &getPoint(m_index);
    }

    // To the next point of the segment, or to last + 1 (the end).
    SegmentIteratorT& operator++()
    {
        const UINT32 last = m_segment->getLastPointIndex();
        if (m_index >= last) {
            m_index = last + 1;
            return *this;
        }
        for (UINT32 i = m_index + 1; i <= last; ++i) {
            if (getPoint(i).getSegmentId() == m_segment->getSegmentId()) {
                m_index = i;
                return *this;
            }
        }
        m_index = last + 1;
        return *this;
    }

    SegmentIteratorT operator++(int)
    {
        SegmentIteratorT old(*this);
        ++*this;
        return old;
    }

    // To the previous point of the segment; stays where it is when there is
    // none.
    SegmentIteratorT& operator--()
    {
        const UINT32 first = m_segment->getFirstPointIndex();
        if (m_index <= first) {
            return *this;
        }
        for (UINT32 i = m_index; i-- > first;) {
            if (getPoint(i).getSegmentId() == m_segment->getSegmentId()) {
                m_index = i;
                break;
            }
        }
        return *this;
    }

    SegmentIteratorT operator--(int)
    {
        SegmentIteratorT old(*this);
        --*this;
        return old;
    }

    // n points forward, or -n back.
    SegmentIteratorT operator+(int n) const
    {
        SegmentIteratorT it(*this);
        for (; n > 0; --n) {
            ++it;
        }
        for (; n < 0; ++n) {
            --it;
        }
        return it;
    }

    // Compare the indexes only.
    bool operator==(const SegmentIteratorT& other) const { return m_index == other.m_index; }
    bool operator!=(const SegmentIteratorT& other) const { return m_index != other.m_index; }

private:
    const SegmentT* m_segment;
    UINT32 m_index;
};

class Segment;
using SegmentIterator = SegmentIteratorT<Segment>;

} // namespace vard::research

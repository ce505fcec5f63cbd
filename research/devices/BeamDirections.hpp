// The directions of a scan's points in the scan plane (the normalised
// horizontal angle with its cosine and sine), kept from one scan to the next.
// A scanner sends the same angles in every scan: normalising an angle beyond
// pi costs a sine, a cosine and an arc tangent, and every point's direction
// a cosine and a sine more. A point whose angle is the one kept for its index
// takes the kept direction; ScanPoint::setPolarInPlane with it gives the same
// point as setPolar(distance, angle, 0). Used on one thread.
#pragma once

#include "research/data/ScanPoint.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vard::research::devices {

class BeamDirections
{
public:
    // ScanPoint::Direction::of(angle), for the point at `index`.
    const ScanPoint::Direction& get(std::size_t index, float angle)
    {
        if (index >= m_entries.size()) {
            m_entries.resize(index + 1);
        }
        Entry& e = m_entries[index];
        // Bit-equal angles only: another angle, however close, is another
        // direction.
        const std::uint32_t key = std::bit_cast<std::uint32_t>(angle);
        if (!e.valid || e.key != key) {
            e.key = key;
            e.direction = ScanPoint::Direction::of(angle);
            e.valid = true;
        }
        return e.direction;
    }

    // Room for `points` directions, so that no scan up to that size allocates.
    void reserve(std::size_t points) { m_entries.reserve(points); }

private:
    struct Entry
    {
        std::uint32_t key = 0;
        bool valid = false;
        ScanPoint::Direction direction;
    };
    std::vector<Entry> m_entries;
};

} // namespace vard::research::devices

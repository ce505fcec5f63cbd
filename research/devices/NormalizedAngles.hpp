// The normalised horizontal angles of a scan's points, kept from one scan to
// the next. A scanner whose scan runs over 360 degrees sends the same angles
// in every scan, and half of them lie beyond pi, where normalising costs a
// sine, a cosine and an arc tangent; ScanPoint::setPolar leaves an angle that
// is normalised already as it is, so handing it the kept value gives the
// same point.
#pragma once

#include "research/MathUtil.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vard::research::devices {

class NormalizedAngles
{
public:
    // normalizeRadians(angle) for the point at `index`.
    float get(std::size_t index, float angle)
    {
        if (index >= m_entries.size()) {
            m_entries.resize(index + 1);
        }
        Entry& e = m_entries[index];
        const std::uint32_t key = std::bit_cast<std::uint32_t>(angle);
        if (!e.valid || e.key != key) {
            e.key = key;
            e.value = normalizeRadians(angle);
            e.valid = true;
        }
        return e.value;
    }

    // Room for `points` angles, so that no scan up to that size allocates.
    void reserve(std::size_t points) { m_entries.reserve(points); }

private:
    struct Entry
    {
        std::uint32_t key = 0;
        float value = 0.0f;
        bool valid = false;
    };
    std::vector<Entry> m_entries;
};

} // namespace vard::research::devices

// The second-generation scanner's units as the configuration blocks and the
// drivers convert them: lengths in whole centimetres and angles in ticks of
// 2 pi / ticks-per-rotation.
//
// The tick count comes from the scanner (its custom block) or from a backup.
// 0 and 0xFFFF cannot be a tick count: AngleTicks then converts with the
// default 11520 and says so once with a Warning, until a usable count is set.
#pragma once

#include "research/runtime/Types.hpp"
#include "research/zel/UmboZELCommands.hpp"

#include <atomic>

namespace vard::research::zel {

inline constexpr UINT16 kDefaultTicksPerRotation = 11520;

// Metres into centimetres, rounded; outside [-327.68 m, +327.67 m] (and NaN)
// std::range_error "UmboZEL3::meter2cm() -- Out of range [-327.68 m, +327.67 m]".
INT16 meter2cm(float metres);
// Centimetres into metres, signed and unsigned.
inline float cm2Meter(INT16 cm)
{
    return static_cast<float>(cm) * 0.01f;
}
inline float cm2Meter(UINT16 cm)
{
    return static_cast<float>(cm) * 0.01f;
}

class AngleTicks
{
public:
    explicit AngleTicks(UINT16 ticksPerRotation = kDefaultTicksPerRotation) : m_ticks(ticksPerRotation) {}

    static bool isUsable(UINT16 ticksPerRotation) { return ticksPerRotation != 0 && ticksPerRotation != 0xFFFF; }

    void setTicksPerRotation(UINT16 ticksPerRotation);
    // The stored count, usable or not.
    UINT16 getTicksPerRotation() const { return m_ticks.load(); }
    // The stored count, or 11520 (with one Warning) when it is 0 or 0xFFFF.
    UINT16 getUsableTicksPerRotation() const;

    // The angle brought into [-pi, pi), in ticks, rounded, `offset` added; a
    // NaN or infinite angle gives the offset alone.
    INT16 radian2Int(float angle, INT16 offset) const;
    // Ticks plus `offset` in radians, brought into [-pi, pi).
    float int2Radian(INT16 ticks, INT16 offset) const;

private:
    std::atomic<UINT16> m_ticks;
    mutable std::atomic<bool> m_warned{false};
};

// The conversions of a block handled without a driver (a backup read by a
// tool, a test): centimetres and 11520 ticks.
class DefaultZelUnits : public ZelUnitConverter
{
public:
    UINT16 meter2Int(float metres) const override { return static_cast<UINT16>(meter2cm(metres)); }
    float int2Meter(INT16 centimetres) const override { return cm2Meter(centimetres); }
    INT16 radian2Int(float angle, INT16 offset) const override { return m_ticks.radian2Int(angle, offset); }
    float int2Radian(INT16 ticks, INT16 offset) const override { return m_ticks.int2Radian(ticks, offset); }

    static const DefaultZelUnits& instance();

private:
    AngleTicks m_ticks;
};

} // namespace vard::research::zel

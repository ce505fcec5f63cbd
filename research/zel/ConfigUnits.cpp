/*
 * Converts lengths to centimetres and angles to and from scanner ticks, falling back to a default
 * resolution, with a single warning, while the configured ticks per rotation are unusable.
 */
#include "research/zel/ConfigUnits.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vard::research::zel {

namespace {
constexpr const char* kModuleVersion = "1.4.6";
} // namespace

INT16 meter2cm(float metres)
{
    // The limits are those of an INT16 in centimetres, -32768 to 32767. The negated test also
    // rejects NaN, for which both comparisons are false.
    if (!(metres >= -327.68f && metres <= 327.67f)) {
        throw std::range_error("UmboZEL3::meter2cm() -- Out of range [-327.68 m, +327.67 m]");
    }
    return round<INT16>(metres * 100.0f);
}

void AngleTicks::setTicksPerRotation(UINT16 ticksPerRotation)
{
    m_ticks.store(ticksPerRotation);
    // A usable value re-arms the warning, so a later unusable one is reported again.
    if (isUsable(ticksPerRotation)) {
        m_warned.store(false);
    }
}

UINT16 AngleTicks::getUsableTicksPerRotation() const
{
    const UINT16 ticks = m_ticks.load();
    if (isUsable(ticks)) {
        return ticks;
    }
    // exchange returns the previous flag, so among concurrent callers only one writes the trace.
    if (!m_warned.exchange(true)) {
        VARD_TRACE(TLWarning) << "Angular ticks per rotation " << ticks << " cannot be used; converting angles with "
                              << kDefaultTicksPerRotation << " ticks per rotation" << std::endl;
    }
    return kDefaultTicksPerRotation;
}

INT16 AngleTicks::radian2Int(float angle, INT16 offset) const
{
    const double ticks = getUsableTicksPerRotation();
    if (!std::isfinite(angle)) {
        return offset;
    }
    // A quarter turn becomes a quarter of the ticks per rotation, before the offset is added.
    const double scaled = static_cast<double>(normalizeRadians(angle)) * ticks / (2.0 * std::numbers::pi);
    return static_cast<INT16>(round<INT16>(scaled) + offset);
}

float AngleTicks::int2Radian(INT16 ticks, INT16 offset) const
{
    const double perTick = 2.0 * std::numbers::pi / getUsableTicksPerRotation();
    return normalizeRadians(static_cast<float>((static_cast<int>(ticks) + offset) * perTick));
}

const DefaultZelUnits& DefaultZelUnits::instance()
{
    static const DefaultZelUnits units;
    return units;
}

} // namespace vard::research::zel

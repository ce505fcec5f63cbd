/*
 * Maps an output bit's signal level to its duty cycle and beeper property, and codes the
 * seven-byte tail that follows the BitSignal part in a list body. The stored duty cycle is
 * separate from the one reported: getDutyCycle consults it for two levels and otherwise answers
 * from a fixed table.
 */
#include "research/measurements/BitOutputSignal.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/NTPTime.hpp"

#include <istream>
#include <ostream>
#include <utility>

namespace vard::research {

BitOutputSignal::BitOutputSignal() : m_level(Level10), m_inverseLogic(false), m_dutyCycle(0.0f)
{
    init(0, "(undefined)", Level10, false);
}

BitOutputSignal::BitOutputSignal(UINT8 bit, const std::string& name, SignalLevel level, bool inverseLogic)
    : m_level(level), m_inverseLogic(inverseLogic), m_dutyCycle(0.0f)
{
    init(bit, name, level, inverseLogic);
}

void BitOutputSignal::init(UINT8 bit, const std::string& name, SignalLevel level, bool inverseLogic)
{
    // Goes through setBit so that the mask in the base class follows the bit number.
    setBit(bit);
    setName(name);
    m_level = level;
    m_inverseLogic = inverseLogic;
    m_dutyCycle = 0.0f;
}

void BitOutputSignal::setDutyCycle(float dutyCycle)
{
    if (dutyCycle < 0.0f) {
        m_dutyCycle = 0.0f;
    } else if (dutyCycle > 1.0f) {
        m_dutyCycle = 1.0f;
    } else {
        m_dutyCycle = dutyCycle;
    }
}

float BitOutputSignal::getDutyCycle() const
{
    switch (m_level) {
    case Level1:
    case Level4:
    case Level11:
        return 1.0f;
    case Level3:
        return 0.4f;
    case Level6:
    case Level7:
    case Level12:
        return 0.2f;
    case Level8:
    case Level13:
        return 0.5f;
    case Level5:
    case Level14:
        return m_dutyCycle;
    // Levels 0, 2, 9 and 10 end here, as does a level number outside the enum, which readTail
    // accepts unchecked.
    default:
        return 0.0f;
    }
}

bool BitOutputSignal::isBeeper() const
{
    // Levels 0 to 8 sound the beeper, except Level5.
    switch (m_level) {
    case Level0:
    case Level1:
    case Level2:
    case Level3:
    case Level4:
    case Level6:
    case Level7:
    case Level8:
        return true;
    default:
        return false;
    }
}

void BitOutputSignal::readTail(BodyReader& in)
{
    // All three values are read before any is stored, so a tail cut short throws with the signal
    // unchanged.
    const UINT16 level = in.read<UINT16>();
    const float dutyCycle = in.read<float>();
    const bool inverseLogic = in.read<UINT8>() != 0;
    setLevel(static_cast<SignalLevel>(level));
    setDutyCycle(dutyCycle);
    setInverseLogic(inverseLogic);
}

void BitOutputSignal::writeTail(std::ostream& os) const
{
    vard::research::write(os, static_cast<UINT16>(getLevel()));
    // This is the reported duty cycle, not the stored one: a Level3 signal holding 0.9 writes 0.4,
    // and the reader then stores 0.4.
    vard::research::write(os, getDutyCycle());
    vard::research::write(os, static_cast<UINT8>(isInverseLogic() ? 1 : 0));
}

} // namespace vard::research

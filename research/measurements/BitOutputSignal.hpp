// The setting of a named output bit, and the timestamped list of them that is
// one message (DataTypeBitOutputList, 0x4010). An output's signal level
// stands for a steady or pulsed pattern with its duty cycle, some of them
// sounding a beeper; the output may run with inverted logic.
//
// List body, big-endian: NTP time (the timestamp's equivalent UTC), UINT8
// carried value, UINT32 signal count, then per signal its BitSignal part,
// UINT16 level, FLOAT32 duty cycle (the level's) and UINT8 inverse logic.
#pragma once

#include "research/measurements/BitSignal.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/messages/Serializable.hpp"

#include <string>
#include <vector>

namespace vard::research {

class BitOutputSignal : public BitSignal
{
public:
    // Levels 5 and 14 use the stored duty cycle; the others have a fixed one.
    enum SignalLevel : UINT32 {
        Level0 = 0,
        Level1,
        Level2,
        Level3,
        Level4,
        Level5,
        Level6,
        Level7,
        Level8,
        Level9,
        Level10,
        Level11,
        Level12,
        Level13,
        Level14
    };

    BitOutputSignal();
    BitOutputSignal(UINT8 bit, const std::string& name, SignalLevel level, bool inverseLogic);

    // Also sets the stored duty cycle to 0.
    void init(UINT8 bit, const std::string& name, SignalLevel level, bool inverseLogic);

    SignalLevel getLevel() const { return m_level; }
    void setLevel(SignalLevel level) { m_level = level; }
    bool isInverseLogic() const { return m_inverseLogic; }
    void setInverseLogic(bool inverse) { m_inverseLogic = inverse; }
    // Stored clamped to 0 .. 1.
    void setDutyCycle(float dutyCycle);
    // The level's duty cycle; the stored one for levels 5 and 14.
    float getDutyCycle() const;
    bool isBeeper() const;

    // Level, duty cycle (the level's) and inverse logic as the list body
    // carries them after the BitSignal part.
    static constexpr std::size_t kTailSize = 7;
    void readTail(BodyReader& in);
    void writeTail(std::ostream& os) const;

private:
    SignalLevel m_level;
    bool m_inverseLogic;
    float m_dutyCycle;
};

using BitOutputSignalList = BitSignalList<BitOutputSignal, DataTypeBitOutputList>;

} // namespace vard::research

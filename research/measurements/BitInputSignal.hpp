// The state of a named input bit, and the timestamped list of them that is
// one message (DataTypeBitInputList, 0x4000).
//
// List body, big-endian: NTP time (the timestamp's equivalent UTC), UINT8
// carried value, UINT32 signal count, then per signal its BitSignal part and
// a UINT8 state.
#pragma once

#include "research/measurements/BitSignal.hpp"
#include "research/messages/DataType.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/messages/Serializable.hpp"

#include <string>
#include <vector>

namespace vard::research {

class BitInputSignal : public BitSignal
{
public:
    BitInputSignal() = default;
    BitInputSignal(UINT8 bit, const std::string& name, bool state);

    bool getState() const { return m_state; }
    void setState(bool state) { m_state = state; }

    // The state as the list body carries it after the BitSignal part.
    static constexpr std::size_t kTailSize = 1;
    void readTail(BodyReader& in);
    void writeTail(std::ostream& os) const;

private:
    bool m_state = false;
};

using BitInputSignalList = BitSignalList<BitInputSignal, DataTypeBitInputList>;

} // namespace vard::research

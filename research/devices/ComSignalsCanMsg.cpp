/*
 * Builds the frame with byte 0 cleared, which getBitSignalsValid checks for.
 */
#include "research/devices/ComSignalsCanMsg.hpp"

namespace vard::research {

ComSignalsCanMsg::ComSignalsCanMsg(int canId) : CANMessage(static_cast<UINT32>(canId), TypeStandard, 2)
{
    setData(Byte0, 0);
}

} // namespace vard::research

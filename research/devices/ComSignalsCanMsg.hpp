// The modem status lines of a serial port as a two-byte standard CAN frame:
// byte 0 is 0; byte 1 carries the valid bit (bit 0) and CTS, DSR, RI and DCD
// (bits 1 to 4). A frame with another value in byte 0 carries no line signals.
#pragma once

#include "research/measurements/CANMessage.hpp"

namespace vard::research {

class ComSignalsCanMsg : public CANMessage
{
public:
    // Throws std::invalid_argument for an identifier above 0x7FF.
    explicit ComSignalsCanMsg(int canId);

    void setBitSignalsValid(bool value) { setData(Byte1, Bit0, value); }
    void setSignalCTS(bool value) { setData(Byte1, Bit1, value); }
    void setSignalDSR(bool value) { setData(Byte1, Bit2, value); }
    void setSignalRI(bool value) { setData(Byte1, Bit3, value); }
    void setSignalDCD(bool value) { setData(Byte1, Bit4, value); }

    bool getBitSignalsValid() const { return getData(Byte0) == 0 && getData(Byte1, Bit0); }
    bool getSignalCTS() const { return getData(Byte1, Bit1); }
    bool getSignalDSR() const { return getData(Byte1, Bit2); }
    bool getSignalRI() const { return getData(Byte1, Bit3); }
    bool getSignalDCD() const { return getData(Byte1, Bit4); }
};

} // namespace vard::research

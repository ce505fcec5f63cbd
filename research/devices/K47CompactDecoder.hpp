// Turns one compact K47 telegram into what K47ECU publishes: a
// MeasurementList holding only the raw telegram (key BLOB), with the
// device's identifier on the bus and no names or time on the list. The
// telegram is traced in hexadecimal, its 49 bytes of fields are dumped on the
// dump output and its counter is checked for gaps. A telegram shorter than
// its 49 bytes of fields publishes its BLOB only: no field is read.
#pragma once

#include "research/measurements/MeasurementList.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/K47Decoder.hpp"
#include "research/devices/K47Telegram.hpp"

#include <string>

namespace vard::research::devices {

class K47CompactDecoder : public K47Decoder
{
public:
    K47CompactDecoder(MessagePublisher& bus, std::string traceFile);

    void readAndDecodeMessage(const UINT8* data, UINT16 length);

private:
    K47CompactTelegram m_record;
    std::string m_text;
    MeasurementList m_list;
};

} // namespace vard::research::devices

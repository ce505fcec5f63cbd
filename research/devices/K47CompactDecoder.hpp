// Turns one compact K47 telegram into what K47ECU publishes: a
// MeasurementList holding only the raw telegram (key BLOB), with the
// device's identifier on the bus and no names or time on the list. The
// telegram is traced in hexadecimal, its 49 bytes of fields are dumped on the
// dump output and its counter is checked for gaps. A telegram shorter than
// its 49 bytes of fields publishes its BLOB only: no field is read.
#pragma once

#include "research/MeasurementList.hpp"
#include "research/Types.hpp"
#include "research/devices/K47Telegram.hpp"

#include <cstdio>
#include <string>

namespace vard::research {
class Serializer;
}

namespace vard::research::devices {

class K47CompactDecoder
{
public:
    K47CompactDecoder(Serializer& bus, std::string traceFile);
    K47CompactDecoder(const K47CompactDecoder&) = delete;
    K47CompactDecoder& operator=(const K47CompactDecoder&) = delete;

    void setDeviceID(UINT8 id) { m_deviceId = id; }
    void setLongName(const std::string& name) { m_longName = name; }
    // Standard output unless changed; null writes no dump.
    void setDumpOutput(std::FILE* out) { m_dumpOutput = out; }

    void readAndDecodeMessage(const UINT8* data, UINT16 length);

    UINT32 getLastCounter() const { return m_lastCounter; }

private:
    Serializer& m_bus;
    const std::string m_traceFile;
    UINT8 m_deviceId = 0;
    std::string m_longName;
    std::FILE* m_dumpOutput = stdout;
    UINT32 m_lastCounter = 0;

    K47CompactTelegram m_record;
    std::string m_text;
    MeasurementList m_list;
};

} // namespace vard::research::devices

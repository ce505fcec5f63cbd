// What the compact and the full K47 decoder share: the bus they publish on
// under the device's identifier, trace lines under the device's source file,
// the dump output and the telegram counter that reveals gaps.
#pragma once

#include "research/runtime/Types.hpp"

#include <cstdio>
#include <string>

namespace vard::research {
class MessagePublisher;
}

namespace vard::research::devices {

class K47Decoder
{
public:
    K47Decoder(const K47Decoder&) = delete;
    K47Decoder& operator=(const K47Decoder&) = delete;

    void setDeviceID(UINT8 id) { m_deviceId = id; }
    void setLongName(const std::string& name) { m_longName = name; }
    // Where each telegram's dump goes (standard output unless changed; null
    // writes none).
    void setDumpOutput(std::FILE* out) { m_dumpOutput = out; }

    UINT32 getLastCounter() const { return m_lastCounter; }

protected:
    // `traceFile` names the device's source file in the trace lines.
    K47Decoder(MessagePublisher& bus, std::string traceFile);
    ~K47Decoder() = default;

    // After a telegram's fields are read: traces the decoding of `length`
    // bytes with `fieldsEnd` as the buffer offset, writes `dump` to the dump
    // output and warns when `counter` does not follow the last one.
    void reportFields(UINT16 length, UINT32 fieldsEnd, const std::string& dump, UINT32 counter);

    MessagePublisher& m_bus;
    const std::string m_traceFile;
    UINT8 m_deviceId = 0;
    std::string m_longName;
    std::FILE* m_dumpOutput = stdout;
    UINT32 m_lastCounter = 0;
};

} // namespace vard::research::devices

// Time stamping with a pulse-per-second signal. This build has no pulse
// support: the class keeps its interface so that drivers can ask
// isAvailable() and fall back to their own time stamps.
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <mutex>
#include <string>

namespace vard::research {

class LinuxPPS
{
public:
    LinuxPPS() = default;

    // Always throws exception::ParameterException (after its Error trace line)
    // naming `deviceName`: a configuration that asks for pulses cannot be
    // served. `pulseSource` and `option` are not used.
    [[noreturn]] void init(UINT8 pulseSource, bool option, const std::string& deviceName);

    // Never true in this build.
    bool isAvailable() const { return false; }

    // The host's UTC clock, with an Error trace line: there is no pulse to
    // stamp with. `maxAge` (the largest accepted age of a pulse) is not used.
    ptime getPulseTimestamp(const time_duration& maxAge);

    ptime getLastRequestTime() const;
    ptime getLastTimestamp() const;

private:
    std::string m_deviceName; // prefix of the trace lines; stays empty
    mutable std::mutex m_mutex; // getPulseTimestamp may run on any thread
    ptime m_lastRequest;
    ptime m_lastTimestamp;
};

} // namespace vard::research

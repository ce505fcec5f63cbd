/*
 * Stands in for pulse time stamping with the host clock. init() refuses every configuration by
 * throwing, while getPulseTimestamp() returns the current UTC time and records it under m_mutex
 * for the two getters.
 */
#include "research/runtime/LinuxPPS.hpp"

#include "research/runtime/Exception.hpp"
#include "research/runtime/Trace.hpp"

namespace vard::research {

namespace {
constexpr const char* kModuleVersion = "1.0.0";
}

void LinuxPPS::init(UINT8 /*pulseSource*/, bool /*option*/, const std::string& deviceName)
{
    exception::traceErrorAndThrow<exception::ParameterException>(
        __FILE__, __LINE__,
        "Device \"" + deviceName +
            "\" has parameter \"SyncPulsePort\" switched on, but OrvanoAPI was compiled without PPS "
            "framework! PPS will *not* work! Either change your configuration or compile OrvanoAPI "
            "with WITH_PPS=on.");
}

ptime LinuxPPS::getPulseTimestamp(const time_duration& /*maxAge*/)
{
    // Called from any thread; the two stored times are diagnostics only.
    const ptime now = universalTime();
    {
        // The lock ends with this block, so the trace line below is written without holding it and
        // does not hold up the getters on other threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastRequest = now;
    }
    VARD_TRACE(TLError) << m_deviceName
                        << ": Trying to get pulse time stamp w/o initializing LinuxPPS class. Using "
                           "local system clock as time stamp."
                        << std::endl;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastTimestamp = now;
    return now;
}

// Gives the default-constructed ptime until getPulseTimestamp() has first run.
ptime LinuxPPS::getLastRequestTime() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastRequest;
}

ptime LinuxPPS::getLastTimestamp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastTimestamp;
}

} // namespace vard::research

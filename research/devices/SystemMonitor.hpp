// The host monitor (type name "SystemMonitor"): a device without hardware that
// publishes the host's per-processor load and its memory as one
// MeasurementList every "TimeInterval" milliseconds, sampled by a
// SystemMonitorCore. Names, interval, verbose flag and device identifier are
// taken at construction.
//
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/SystemMonitorCore.hpp"

#include <memory>
#include <string>

namespace vard::research {

class ConfigValues;

namespace devices {

class SystemMonitor : public Device
{
public:
    using Ptr = std::unique_ptr<SystemMonitor, Device::Deleter>;

    SystemMonitor(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                  const ConfigValues& values);

    static std::string getDefaultTypeName() { return "SystemMonitor"; }

    bool init() override;
    void shutdown() override;
    bool run() override;
    bool stop() override;

    // The sampler, e.g. to point it at other files before init.
    SystemMonitorCore& getCore() { return *m_core; }

protected:
    ~SystemMonitor() override;

private:
    std::string m_listName;
    std::string m_groupName;
    UINT32 m_timeInterval = 1000;
    bool m_verbose = false;
    std::unique_ptr<SystemMonitorCore> m_core;
};

} // namespace devices
} // namespace vard::research

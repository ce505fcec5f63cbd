// The device type of a GPS receiver served by a gpsd daemon (type names
// "GPS_Daemon" and "GPS"). This build has no gpsd client library: the type
// can be named in configuration blocks, but every creation fails with a
// std::runtime_error that says so.
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"

#include <string>

struct gps_data_t;

namespace vard::research {

class ConfigValues;

namespace devices {

class GPS_Daemon : public Device, public DeviceStateWatchdog
{
public:
    static const std::string VERSION;
    static const std::string DEVICE_TYPE;

    // Defines "Type", then throws std::runtime_error.
    GPS_Daemon(const std::string& typeName, const std::string& objectName, DeviceContext& context,
               const ConfigValues& values);

    static std::string getDefaultTypeName() { return "GPS_Daemon"; }

    bool init() override;
    bool run() override;
    bool stop() override;
    void shutdown() override;
    bool isRunning() const { return m_running; }

    static void callback(gps_data_t* data, char* buffer, unsigned int length, int level);
    static void setGPSData(gps_data_t* data, char* buffer, unsigned int length, int level);

protected:
    ~GPS_Daemon() override;

private:
    std::string m_deviceType;
    bool m_running = false;
};

} // namespace devices
} // namespace vard::research

// Arbitrary text as the body of a VUK8xx scan data telegram ("SN LMDscandata
// ..."): the first byte chooses the driver's scan area, the rest follows the
// event name. The telegram goes through the driver's receive path, which
// decodes it and publishes the sensor state and the scan. A crash, an escaped
// exception, an assertion or undefined behaviour is a finding; a refused
// telegram is not.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/VUK8xx.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

struct VukFuzzDevices
{
    Serializer bus;
    BasicDeviceContext context{bus, nullptr};
    std::vector<std::unique_ptr<devices::VUK8xx, Device::Deleter>> drivers;

    void add(std::map<std::string, std::string> entries)
    {
        entries.emplace("DeviceID", "3");
        entries.emplace("IPAddress", "127.0.0.1");
        entries.emplace("PortNumber", "1");
        entries.emplace("WithAutomaticRestart", "false");
        ConfigValues values("VUK8xx", "fuzz");
        for (const auto& [name, value] : entries) {
            values.insert_or_assign(name, value);
        }
        drivers.emplace_back(dynamic_cast<devices::VUK8xx*>(DeviceFactory().create("VUK8xx", "fuzz", context, values)));
    }

    VukFuzzDevices()
    {
        add({});
        add({{"ScanStartAngle", "-90 deg"}, {"ScanEndAngle", "90 deg"}});
        add({{"ScanStartAngle", "10 deg"}, {"ScanEndAngle", "10.1 deg"}});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static VukFuzzDevices devices;
    if (size < 1 || size > 60000) {
        return 0;
    }
    devices::TavirDevice& device = *devices.drivers[data[0] % devices.drivers.size()];
    std::vector<UINT8> frame = {0x02, 's'};
    const std::string head = "SN LMDscandata ";
    frame.insert(frame.end(), head.begin(), head.end());
    for (std::size_t i = 1; i < size; ++i) {
        // STX and ETX would cut the telegram into others.
        frame.push_back(data[i] == 0x02 || data[i] == 0x03 ? ' ' : data[i]);
    }
    frame.push_back(0x03);
    UINT32 length = static_cast<UINT32>(frame.size());
    device.readCallbackFunction(frame.data(), length);
    return 0;
}

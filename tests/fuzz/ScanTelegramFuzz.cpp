// Arbitrary text as the body of a scan data telegram ("SN LMDscandata ...")
// of a KRT21, a KRT65 or an Opal: the first byte chooses the driver and its
// configuration, the rest follows the event name. The telegram goes through
// the driver's receive path, which decodes it and publishes the scan. A
// crash, an escaped exception, an assertion or undefined behaviour is a
// finding; a refused telegram is not.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/KRT21.hpp"
#include "research/devices/KRT65.hpp"
#include "research/devices/Opal.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

struct ScanFuzzDevices
{
    Serializer bus;
    BasicDeviceContext context{bus, nullptr};
    std::vector<std::unique_ptr<devices::TavirDevice, Device::Deleter>> drivers;

    void add(const std::string& type, std::map<std::string, std::string> entries)
    {
        entries.emplace("DeviceID", "3");
        entries.emplace("IPAddress", "127.0.0.1");
        entries.emplace("PortNumber", "1");
        entries.emplace("WithAutomaticRestart", "false");
        ConfigValues values(type, "fuzz");
        for (const auto& [name, value] : entries) {
            values.insert_or_assign(name, value);
        }
        auto* device = dynamic_cast<devices::TavirDevice*>(DeviceFactory().create(type, "fuzz", context, values));
        drivers.emplace_back(device);
    }

    ScanFuzzDevices()
    {
        add("KRT21", {{"ScanStartAngle", "-45 deg"}, {"ScanEndAngle", "45 deg"}});
        add("KRT21", {{"UseNTP", "true"}});
        add("KRT65", {{"useNTPTimestampFromScan", "true"}});
        add("KRT65", {{"interpreteEncoderDataForKRT65_3D", "true"}});
        add("Opal", {{"ScanStartAngle", "-10 deg"}, {"ScanEndAngle", "10 deg"}});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static ScanFuzzDevices devices;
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

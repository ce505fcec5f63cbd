// Arbitrary bytes as the stream of a G420 scanner, through the driver's
// parsing loop (RK512 search, header check, body length rules, CRC, decoding
// into a scan and the raw-telegram list). The first byte chooses the variant
// and the outputs. A crash, a hang or an exception out of the loop is a
// finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/G420.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using namespace vard::research;

namespace {

devices::G420::Ptr makeG420FuzzDevice(BasicDeviceContext& context, bool g4200, bool scans, bool lists)
{
    ConfigValues values(g4200 ? "G4200" : "G420", "fuzz");
    values["DeviceID"] = "3";
    values["OutputScan"] = scans ? "true" : "false";
    values["OutputMeasurementList"] = lists ? "true" : "false";
    if (g4200) {
        values["ScanAngleResolution"] = "0.25 deg";
    }
    return devices::G420::Ptr(new devices::G420(values.getType(), "fuzz", context, values));
}

struct G420FuzzDevices {
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::G420::Ptr devices[4] = {makeG420FuzzDevice(context, false, true, false),
                                     makeG420FuzzDevice(context, false, true, true),
                                     makeG420FuzzDevice(context, true, true, false),
                                     makeG420FuzzDevice(context, true, false, true)};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static G420FuzzDevices fuzz;
    if (size == 0) {
        return 0;
    }
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    fuzz.devices[data[0] % 4]->parseInput(stream, fuzz.bus);
    return 0;
}

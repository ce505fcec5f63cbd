// Arbitrary bytes as a recorded 3D-camera frame (a BLOB measurement as the
// frame parser stores it), through parseBlob, and as the blob data of one
// frame in a buffer of exactly their size, through parseBlobWithSegments:
// header checks, the XML description, the binary maps, the overlay and the
// conversion into a scan. A crash, a read past the data or an exception out
// of the decoder is a finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/App3DCamera.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

devices::App3DCamera::Ptr makeApp3DBlobFuzzDevice(BasicDeviceContext& context)
{
    ConfigValues values("App3DCamera", "fuzz");
    values["DeviceID"] = "3";
    values["IPAddress"] = "127.0.0.1";
    values["OutputTransformedScans"] = "true";
    values["OutputPointXYZCloud"] = "true";
    return devices::App3DCamera::Ptr(new devices::App3DCamera(values.getType(), "fuzz", context, values));
}

struct App3DBlobFuzzDevice {
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::App3DCamera::Ptr device = makeApp3DBlobFuzzDevice(context);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static App3DBlobFuzzDevice fuzz;
    const std::string frame(reinterpret_cast<const char*>(data), size);
    fuzz.device->parseBlob(Measurement(Measurement::BLOB, frame), fuzz.bus);
    std::vector<std::uint8_t> exact(data, data + size);
    fuzz.device->parseBlobWithSegments(exact.data(), static_cast<UINT32>(exact.size()), fuzz.bus);
    return 0;
}

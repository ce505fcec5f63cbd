// Arbitrary bytes as the stream of the 3D camera's blob connection, through
// the frame parser as the receive loop runs it: the bytes arrive in reads
// whose ends the first bytes choose, a frame is consumed only once all of
// it is buffered, and every decoded frame goes through the three segment
// readers and the conversion into a scan. The same bytes then go through
// parseInput. A crash, a hang, a read past the buffer or an exception out
// of the parser is a finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/App3DCamera.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

devices::App3DCamera::Ptr makeApp3DFrameFuzzDevice(BasicDeviceContext& context, bool transformed, bool rates)
{
    ConfigValues values("App3DCamera", "fuzz");
    values["DeviceID"] = "3";
    values["IPAddress"] = "127.0.0.1";
    values["OutputTransformedScans"] = transformed ? "true" : "false";
    values["OutputPointXYZCloud"] = transformed ? "true" : "false";
    if (rates) {
        values["DownsamplingHorizontalRate"] = "3";
        values["DownsamplingVerticalRate"] = "2";
    }
    return devices::App3DCamera::Ptr(new devices::App3DCamera(values.getType(), "fuzz", context, values));
}

struct App3DFrameFuzzDevices {
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::App3DCamera::Ptr devices[3] = {makeApp3DFrameFuzzDevice(context, false, false),
                                            makeApp3DFrameFuzzDevice(context, true, false),
                                            makeApp3DFrameFuzzDevice(context, true, true)};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static App3DFrameFuzzDevices fuzz;
    if (size < 2) {
        return 0;
    }
    devices::App3DCamera& device = *fuzz.devices[data[0] % 3];
    const std::size_t step = 1 + data[1] * 7;
    const std::uint8_t* bytes = data + 2;
    const std::size_t n = size - 2;

    // Reads of `step` bytes into a buffer of exactly the bytes waiting.
    std::vector<std::uint8_t> waiting;
    for (std::size_t at = 0; at < n; at += step) {
        waiting.insert(waiting.end(), bytes + at, bytes + std::min(n, at + step));
        std::vector<std::uint8_t> exact(waiting);
        const std::size_t consumed = device.parseFrames(exact.data(), exact.size(), fuzz.bus);
        if (consumed > exact.size()) {
            __builtin_trap();
        }
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(consumed));
    }
    std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes), n));
    device.parseInput(stream, fuzz.bus);
    return 0;
}

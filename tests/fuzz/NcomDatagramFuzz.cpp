// Arbitrary bytes as UDP datagrams of an RT3000 unit through the driver's
// datagram decoding (sync and status gates, status channels, minute count
// and time stamp). The first byte splits the input into two datagrams, so
// state carried between packets is fuzzed too. A crash or an exception out of
// the decoder is a finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/RT3000.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vard::research;

namespace {
struct NcomFuzzDevice {
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::RT3000::Ptr device;
    NcomFuzzDevice()
    {
        ConfigValues values("RT3000", "fuzz");
        values["DeviceID"] = "1";
        device.reset(new devices::RT3000("RT3000", "fuzz", context, values));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static NcomFuzzDevice fuzz;
    if (size == 0) {
        return 0;
    }
    const std::size_t first = std::min<std::size_t>(data[0], size - 1);
    fuzz.device->decodeDatagram(data + 1, first);
    fuzz.device->decodeDatagram(data + 1 + first, size - 1 - first);
    return 0;
}

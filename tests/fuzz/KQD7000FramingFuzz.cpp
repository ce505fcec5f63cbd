// Arbitrary bytes as the data stream of a KQD7000 scanner, cut into blocks
// as the transport hands them over (the first byte chooses the block size),
// through the driver's read callback: start-pattern framing, the header and
// byte-count checks, point decoding and scan assembly. Also the reply parser
// of the command channel on the same bytes. A crash, a hang or an exception
// out of the callback is a finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/KQD7000.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vard::research;

namespace {
struct KqdFuzzDevice {
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::KQD7000::Ptr device;
    KqdFuzzDevice()
    {
        ConfigValues values("KQD7000", "fuzz");
        values["IPAddress"] = "127.0.0.1";
        values["DeviceID"] = "1";
        device.reset(new devices::KQD7000("KQD7000", "fuzz", context, values));
        device->setDumpOutput(nullptr);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static KqdFuzzDevice fuzz;
    if (size == 0) {
        return 0;
    }
    // Blocks of 16 to 4096 bytes, as the transport reads them (split packets are
    // the unit tests' part).
    const std::size_t block = 16 + data[0] * 16u;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        UINT32 n = static_cast<UINT32>(std::min(block, bytes.size() - at));
        fuzz.device->readCallbackFunction(bytes.data() + at, n);
    }
    fuzz.device->parseHttpReply(std::string(bytes.begin(), bytes.end()));
    return 0;
}

// Arbitrary bytes as UDP datagrams of LITEF units through both receivers'
// datagram decoding (message dispatch, status words, epochs, time
// conversions, the LCR-100 raw list). The first byte chooses the receiver
// and splits the input into two datagrams, so epochs set by one reach the
// next. A crash or an exception out of the decoder is a finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/LITEF_G1.hpp"
#include "research/devices/LITEF_LCR100.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vard::research;

namespace {
struct LitefFuzzDevices {
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::LITEF_G1::Ptr g1;
    devices::LITEF_LCR100::Ptr lcr100;
    LitefFuzzDevices()
    {
        ConfigValues values("LITEF_G1", "fuzz");
        values["DeviceID"] = "255";
        g1.reset(new devices::LITEF_G1("LITEF_G1", "fuzz", context, values));
        lcr100.reset(new devices::LITEF_LCR100("LITEF_LCR100", "fuzz", context, values));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static LitefFuzzDevices fuzz;
    if (size == 0) {
        return 0;
    }
    devices::LITEF_Receiver& receiver =
        (data[0] & 1) != 0 ? static_cast<devices::LITEF_Receiver&>(*fuzz.lcr100) : *fuzz.g1;
    // Datagrams are at most 1024 bytes, as the socket cuts them.
    const std::size_t rest = std::min<std::size_t>(size - 1, 2 * devices::LITEF_Receiver::kBufferSize);
    const std::size_t first = std::min<std::size_t>(std::min<std::size_t>(data[0] * 8u, rest), 1024);
    receiver.decodeDatagram(data + 1, first);
    receiver.decodeDatagram(data + 1 + first, std::min<std::size_t>(rest - first, 1024));
    return 0;
}

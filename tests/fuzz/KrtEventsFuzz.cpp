// Arbitrary text as a KRT21 object telegram ("SN OTlist ..."), a row-distance
// telegram ("SN DLrowdistres ...") through the driver's receive path, or as
// the decoded text and a read chunk of a KRT65 raw received-signal file: the
// first byte chooses which. A crash, an escaped exception, an assertion or
// undefined behaviour is a finding; a refused telegram is not.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/KRT21.hpp"
#include "research/devices/KRT65raw.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

struct KrtEventsFuzzDevice
{
    Serializer bus;
    BasicDeviceContext context{bus, nullptr};
    std::unique_ptr<devices::KRT21, Device::Deleter> krt21;

    KrtEventsFuzzDevice()
    {
        ConfigValues values("KRT21", "fuzz");
        values.insert_or_assign("DeviceID", "3");
        values.insert_or_assign("IPAddress", "127.0.0.1");
        values.insert_or_assign("PortNumber", "1");
        values.insert_or_assign("WithAutomaticRestart", "false");
        values.insert_or_assign("RowDist", "true");
        values.insert_or_assign("ObjectData", "true");
        krt21.reset(dynamic_cast<devices::KRT21*>(DeviceFactory().create("KRT21", "fuzz", context, values)));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    static KrtEventsFuzzDevice device;
    if (size < 1 || size > 200000) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
    case 1: {
        std::vector<UINT8> frame = {0x02, 's'};
        const std::string head = data[0] % 3 == 0 ? "SN OTlist " : "SN DLrowdistres ";
        frame.insert(frame.end(), head.begin(), head.end());
        for (const char c : body) {
            // STX and ETX would cut the telegram into others.
            frame.push_back(c == 0x02 || c == 0x03 ? ' ' : static_cast<UINT8>(c));
        }
        frame.push_back(0x03);
        UINT32 length = static_cast<UINT32>(frame.size());
        device.krt21->readCallbackFunction(frame.data(), length);
        break;
    }
    default: {
        std::istringstream decoded(body);
        devices::KRT65raw::extractRecvSig(decoded);
        devices::KRT65raw::stripXMLfield(body, "data");
        break;
    }
    }
    return 0;
}

// Arbitrary bytes as the data of Xsens measurement messages: every 85-byte
// window (17 bytes apart) is decoded as a 0x32 message, so FP16.32 values,
// the filter bit and impossible dates all run through the decoder, whose
// filter state carries over. A crash, an exception or a published message
// without its eight measurements is a finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/Xsens.hpp"

#include "FuzzSupport.hpp"
#include "XsensFuzzDevice.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace vard::research;
using devices::Xsens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    if (size < Xsens::kMeasurementLength) {
        return 0;
    }
    Xsens* device = &fuzzsupport::xsensFuzzDevice();
    PositionWGS84 position;
    MeasurementList list;
    // The decoding of every 85-byte window, filter bit and dates included.
    for (std::size_t at = 0; at + Xsens::kMeasurementLength <= size; at += 17) {
        if (device->decodeMeasurement(data + at, position, list) && list.size() != 8) {
            std::abort();
        }
        Xsens::readFP1632(data + at);
    }
    return 0;
}

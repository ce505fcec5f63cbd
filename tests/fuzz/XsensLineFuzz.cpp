// Arbitrary bytes as what an Xsens unit sends on its line: the frame reader
// searches preambles, reads short and long lengths, skips frames longer than
// its buffer and checks sums, until the line (a pipe whose writer has
// closed) ends. A crash, a hang, a read past the buffer or a frame longer
// than its announced length is a finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/Xsens.hpp"

#include "FuzzSupport.hpp"
#include "XsensFuzzDevice.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <unistd.h>

using namespace vard::research;
using devices::Xsens;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    // All of it must fit the pipe before the reader starts.
    if (size > 60000) {
        return 0;
    }
    Xsens* device = &fuzzsupport::xsensFuzzDevice();
    int ends[2];
    if (::pipe(ends) != 0) {
        std::abort();
    }
    if (size > 0 && ::write(ends[1], data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    ::close(ends[1]);
    device->adoptLine(ends[0]);
    // The buffer is as small as the reader is told, so that a write past it
    // is seen.
    const UINT16 capacity = static_cast<UINT16>(size > 0 ? data[0] * 16 + 1 : 1);
    std::vector<UINT8> buffer(capacity);
    // Every read takes a byte or fails at once on the closed line.
    for (std::size_t i = 0; i < size + 2; ++i) {
        UINT16 length = 0;
        UINT8 id = 0;
        if (device->readMessage(buffer.data(), length, id, capacity) && length > capacity) {
            std::abort();
        }
    }
    device->close();
    return 0;
}

// Arbitrary bytes as the TCP stream of the K47 vehicle unit, through both
// readers as the devices run them: the first byte chooses the listener's
// reader (full telegrams, decoded into vehicle state, scan and lists) or the
// client's (compact telegrams, published as raw lists), the second the size
// of the chunks the stream arrives in. A crash, a hang, a read past the
// buffer, an exception out of a reader or a fill level beyond the capacity
// is a finding.
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/K47CompactDecoder.hpp"
#include "research/devices/K47FullDecoder.hpp"
#include "research/devices/K47ReceiveBuffer.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vard::research;
using devices::K47CompactDecoder;
using devices::K47FullDecoder;
using devices::K47ReceiveBuffer;

namespace {

struct K47FuzzReaders
{
    Serializer bus;
    K47FullDecoder full{bus, "K47DataListener"};
    K47CompactDecoder compact{bus, "K47ECU"};
    K47ReceiveBuffer listener{K47ReceiveBuffer::Rule::FullTelegram, K47ReceiveBuffer::kListenerCapacity,
                              "K47DataListener", [this](const UINT8* data, UINT32 length) {
                                  full.readAndDecodeMessage(data, static_cast<UINT16>(length));
                              }};
    K47ReceiveBuffer client{K47ReceiveBuffer::Rule::CompactTelegram, K47ReceiveBuffer::kClientCapacity, "K47ECU",
                            [this](const UINT8* data, UINT32 length) {
                                compact.readAndDecodeMessage(data, static_cast<UINT16>(length));
                            }};
    K47FuzzReaders()
    {
        full.setDumpOutput(nullptr);
        compact.setDumpOutput(nullptr);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The readers trace several lines per chunk, of fixed texts and numbers;
    // formatting them at every level would leave a few runs a second for
    // the framing itself, so only Warnings and Errors are formatted.
    static const bool traced = (fuzzsupport::installNullTrace(), setTraceLevel(TLWarning), true);
    (void)traced;
    static K47FuzzReaders readers;
    if (size < 2) {
        return 0;
    }
    K47ReceiveBuffer& buffer = (data[0] & 1) != 0 ? readers.listener : readers.client;
    // Each input starts on an empty buffer, as a new connection would.
    buffer.reset();
    const std::size_t step = 1 + static_cast<std::size_t>(data[1]) * 61;
    for (std::size_t at = 2; at < size; at += step) {
        buffer.readCallbackFunction(data + at, static_cast<UINT32>(std::min(step, size - at)));
        if (buffer.getFillLevel() > buffer.getCapacity()) {
            __builtin_trap();
        }
    }
    return 0;
}

// Arbitrary bytes as what a command-protocol scanner sends to the device
// base: the first byte chooses the chunk size the stream arrives in and the
// answer a wait looks for; the rest goes through the receive path (frame
// search, routing, the default event decoders, the answer slot) and every
// answer that lands in the slot is taken by one wait with the base's own
// answer decoders. A crash, a hang, an exception out of the receive path or
// the wait, or a receive buffer that holds more than it can is a finding.
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/runtime/Trace.hpp"
#include "support/TavirTestDevice.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace vard::research;

namespace {

struct TavirFuzzDevice {
    Serializer bus;
    BasicDeviceContext context{bus};
    testsupport::TavirTestDevice::Ptr device = testsupport::TavirTestDevice::create(context, {});
    // Started, so that events go through the decoders and to the bus.
    TavirFuzzDevice() { device->callRun(); }
};

TavirFuzzDevice& fuzzDevice()
{
    static TavirFuzzDevice d;
    return d;
}

struct TavirAwaited {
    devices::TavirCommand command;
    const char* name;
};

constexpr TavirAwaited kTavirAwaited[] = {
    {devices::TAVIR_RA, "DeviceIdent"}, {devices::TAVIR_RA, "SerialNumber"}, {devices::TAVIR_AN, "SetAccessMode"},
    {devices::TAVIR_AN, "Run"},         {devices::TAVIR_AN, "mEEwriteall"},  {devices::TAVIR_AN, "mSCreboot"},
    {devices::TAVIR_WA, "TSCRole"},     {devices::TAVIR_EA, "LMDscandata"},
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::installNullTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    auto& device = *fuzzDevice().device;
    const std::size_t chunk = 1 + (data[0] & 0x0F) * 300;
    const TavirAwaited& awaited = kTavirAwaited[(data[0] >> 4) % std::size(kTavirAwaited)];
    std::string copy(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t at = 0; at < copy.size(); at += chunk) {
        UINT32 length = static_cast<UINT32>(std::min(chunk, copy.size() - at));
        device.readCallbackFunction(reinterpret_cast<UINT8*>(copy.data() + at), length);
        if (device.getNumberOfBytesInReceiveBuffer() > devices::TavirDevice::kBufferSize) {
            std::abort();
        }
        if (device.answerSlotLength() > 0) {
            (void)device.receiveAnswer(awaited.command, awaited.name, 1);
        }
    }
    return 0;
}

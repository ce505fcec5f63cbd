// Arbitrary text as a navigation scanner telegram for the decoders of the
// PLT71 and PLT76_Tessera command layers. The first byte chooses the decoder
// (bits 0-1: NLMD events, the recorded mNLMDGetData answer, GSENGData), the
// layer (bit 2: PLT76_Tessera) and its flags (bit 3 dewarped reflectors, bit
// 4 pose data); the rest is the telegram behind the 's', framed as the
// scanner frames it. Two decodes in a row exercise the decoding state (scan
// counter, pending landmarks), which also carries over from one input to
// the next. A bus handler checks every message it gets.
// Nothing may escape as an exception; a crash, a read outside a buffer or a
// hang is a finding.
#include "research/messages/DataTypeFilter.hpp"
#include "research/measurements/InertialMeasurement.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/devices/tavir/PLT71TavirLayer.hpp"
#include "research/devices/tavir/PLT76_TesseraTavirLayer.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace vard::research;

namespace {

// One bus and one layer per choice of layer and flags, made once: building a
// layer (its buffers and scan) costs more than decoding a telegram.
struct PltFuzzLayers {
    Serializer bus;
    std::unique_ptr<PLT71TavirLayer> layers[8];

    PltFuzzLayers()
    {
        fuzzsupport::installNullTrace();
        bus.registerMessageHandler(
            [](const Serializable& m, UINT8) {
                if (const auto* scan = dynamic_cast<const Scan*>(&m)) {
                    if (scan->getNumPoints() > PLT71TavirLayer::kMaxChannelValues) {
                        std::abort();
                    }
                } else if (const auto* list = dynamic_cast<const ObjectList*>(&m)) {
                    if (list->size() > 256) {
                        std::abort();
                    }
                }
                return true;
            },
            DataTypeFilter::allTypes(), "fuzz");
        const auto loopback = boost::asio::ip::make_address("127.0.0.1");
        for (unsigned i = 0; i < 8; ++i) {
            const bool dewarped = (i & 2) != 0;
            const bool poseData = (i & 4) != 0;
            if ((i & 1) != 0) {
                auto tessera = std::make_unique<PLT76_TesseraTavirLayer>(bus, 5);
                tessera->init(loopback, 1, true, false, {}, MountingPosition(), dewarped, poseData, true);
                layers[i] = std::move(tessera);
            } else {
                layers[i] = std::make_unique<PLT71TavirLayer>(bus, 5);
                layers[i]->init(loopback, 1, true, false, {}, MountingPosition(), dewarped, poseData);
            }
            layers[i]->setClock([] { return boost::posix_time::ptime(boost::gregorian::date(2026, 1, 1)); });
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static PltFuzzLayers fuzz;
    if (size < 1) {
        return 0;
    }
    const std::uint8_t control = data[0];
    PLT71TavirLayer& layer = *fuzz.layers[(control >> 2) & 0x07];

    std::vector<UINT8> frame;
    frame.reserve(size + 2);
    frame.push_back(0x02);
    frame.push_back('s');
    frame.insert(frame.end(), data + 1, data + size);
    frame.push_back(0x03);
    for (int round = 0; round < 2; ++round) {
        std::vector<UINT8> copy = frame; // the decoders see a buffer of exactly the frame's size
        TavirEventMessage message(copy.data(), TavirBase::MaVo_A, static_cast<UINT32>(copy.size()));
        switch (control & 0x03) {
        case 0:
        case 3:
            layer.decoder_NLMD(message);
            break;
        case 1:
            layer.decoder_mNLMDGetData(message);
            break;
        default:
            layer.decoder_GSENGData(message);
            break;
        }
    }
    return 0;
}

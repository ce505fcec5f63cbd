// Arbitrary bytes as the MaVo-B answers and events of the TX-W2 and the
// TX-Q8 command port: the first byte chooses the decoder (TX-W2 scan event,
// evaluation-case result event, field and evaluation-case answers; TX-Q8
// field and evaluation-case answers, result event and contamination event),
// the rest is the data behind the index (events) or the answer's bytes.
// Each input is handed over in a buffer of exactly its size. A decoder may
// drop an input with an Error line; a crash, a read past the buffer, an
// escaping exception or undefined behaviour is a finding.
#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/devices/TXW2.hpp"
#include "research/devices/tavir/TXQ8TavirLayer.hpp"

#include "FuzzSupport.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace vard::research;

namespace {

struct Targets {
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::TXW2::Ptr txw2;
    TXQ8TavirLayer txq8{bus, 3};

    Targets()
    {
        ConfigValues values("TXW2", "fuzz");
        values.insert_or_assign("DeviceID", "3");
        values.insert_or_assign("FieldData", "true");
        values.insert_or_assign("ScanStartAngle", "-100 deg");
        values.insert_or_assign("ScanEndAngle", "100 deg");
        txw2.reset(new devices::TXW2("TXW2", "fuzz", context, values));
        const auto loopback = boost::asio::ip::make_address("127.0.0.1");
        // Stores the settings; nothing is opened.
        txw2->getTavirLayer().init(loopback, 1, true, true, false, {});
        txq8.init(loopback, 1, true, false, {});
    }
};

// A MaVo-B event frame: 4 x 0x02, L, 's', the code, the index, the data, the checksum.
std::unique_ptr<UINT8[]> eventFrame(const char* code, UINT16 index, const std::uint8_t* data, std::size_t size,
                                    std::size_t& frameSize)
{
    frameSize = 8 + 5 + size + 1;
    std::unique_ptr<UINT8[]> frame(new UINT8[frameSize]);
    std::memset(frame.get(), 0x02, 4);
    const UINT32 length = static_cast<UINT32>(5 + size);
    for (int i = 0; i < 4; ++i) {
        frame[4 + i] = static_cast<UINT8>(length >> (24 - 8 * i));
    }
    frame[8] = 's';
    frame[9] = static_cast<UINT8>(code[0]);
    frame[10] = static_cast<UINT8>(code[1]);
    frame[11] = static_cast<UINT8>(index >> 8);
    frame[12] = static_cast<UINT8>(index);
    if (size > 0) {
        std::memcpy(frame.get() + 13, data, size);
    }
    frame[frameSize - 1] = 0;
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traceInstalled = (fuzzsupport::installNullTrace(), true);
    (void)traceInstalled;
    static Targets targets;
    if (size < 1 || size > 30000) {
        return 0;
    }
    const unsigned choice = data[0] % 8;
    const std::uint8_t* body = data + 1;
    const std::size_t bodySize = size - 1;
    TXW2TavirLayer& txw2 = targets.txw2->getTavirLayer();
    TXQ8TavirLayer& txq8 = targets.txq8;
    if (choice == 0 || choice == 1 || choice == 6) {
        static const UINT16 kIndexes[] = {64, 9, 0, 0, 0, 0, 41};
        std::size_t frameSize = 0;
        auto frame = eventFrame("SI", kIndexes[choice], body, bodySize, frameSize);
        TavirEventMessage event(frame.get(), TavirBase::MaVo_B, static_cast<UINT32>(frameSize));
        if (choice == 0) {
            txw2.scanDataDecoder(event);
        } else if (choice == 1) {
            txw2.evalCaseResultDecoder(event);
        } else {
            txq8.evalCaseResultDecoder(event);
        }
        return 0;
    }
    if (choice == 7) {
        // A by-name event: the bytes follow "sSN" as they come.
        const std::size_t frameSize = 8 + 3 + bodySize + 1;
        std::unique_ptr<UINT8[]> frame(new UINT8[frameSize]);
        std::memset(frame.get(), 0x02, 4);
        const UINT32 length = static_cast<UINT32>(3 + bodySize);
        for (int i = 0; i < 4; ++i) {
            frame[4 + i] = static_cast<UINT8>(length >> (24 - 8 * i));
        }
        std::memcpy(frame.get() + 8, "sSN", 3);
        if (bodySize > 0) {
            std::memcpy(frame.get() + 11, body, bodySize);
        }
        frame[frameSize - 1] = 0;
        TavirEventMessage event(frame.get(), TavirBase::MaVo_B, static_cast<UINT32>(frameSize));
        txq8.contaminationDecoder(event);
        return 0;
    }
    TavirAnswer answer(body, static_cast<UINT32>(bodySize));
    switch (choice) {
    case 2:
        txw2.fieldDecoder(answer);
        break;
    case 3:
        txw2.evalCaseDecoder(answer);
        break;
    case 4:
        txq8.mavoB_fieldDecoder(&answer);
        break;
    default:
        txq8.mavoB_decodeEvalCaseParam(&answer);
        break;
    }
    return 0;
}

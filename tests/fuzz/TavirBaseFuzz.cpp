// Arbitrary bytes as what a scanner sends to the command-protocol client. The
// first byte chooses the encoding (bit 0), the chunk size the stream arrives
// in (bits 1-5) and which answer the client then waits for (bits 6-7); the
// rest is fed to the receive path, which cuts telegrams, dispatches events to
// callbacks that read the message through every accessor, and parks answers.
// Then one wait takes what is parked, and the rest is also decoded as an
// identity answer in both encodings. Nothing may escape as an exception; a
// crash, a read outside a buffer or a hang is a finding.
#include "research/protocol/TavirAnswer.hpp"
#include "research/protocol/TavirBase.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

class TavirBaseFuzzProbe : public TavirBase
{
public:
    using TavirBase::mavoA_decodeScannerTypeAndVersion;
    using TavirBase::mavoB_decodeScannerTypeAndVersion;
    using TavirBase::receiveAnswer;

    void feed(const std::uint8_t* data, std::size_t size)
    {
        std::vector<UINT8> copy(data, data + size);
        UINT32 n = static_cast<UINT32>(size);
        readCallbackFunction(copy.data(), n);
    }
};

void touchMessage(TavirEventMessage& m)
{
    const UINT32 length = m.getPayLoadLength();
    const UINT8* payload = m.getPayLoad();
    if (length > m.size() || (length > 0 && payload == nullptr)) {
        std::abort();
    }
    unsigned sum = 0;
    for (UINT32 i = 0; i < length; ++i) {
        sum += payload[i];
    }
    (void)sum;
    (void)m.getCommandString();
    (void)m.getVariableIndex();
    (void)m.getVariableName();
    (void)m.toString();
}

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
    const unsigned encoding = data[0] & 1;
    const std::size_t chunk = 1 + ((data[0] >> 1) & 0x1F) * 128;
    const unsigned wait = data[0] >> 6;
    ++data;
    --size;
    auto probe = std::make_unique<TavirBaseFuzzProbe>();
    probe->init(encoding == 0 ? TavirBase::MaVo_A : TavirBase::MaVo_B, boost::asio::ip::make_address("127.0.0.1"), 1,
                false, false, false, {});
    probe->setEventCallbackFunction(touchMessage, "LMDscandata");
    probe->setEvalCaseCallbackFunction(touchMessage, 5);
    for (std::size_t at = 0; at < size; at += chunk) {
        probe->feed(data + at, std::min(chunk, size - at));
    }
    TavirAnswer* answer = nullptr;
    switch (wait) {
    case 1:
        probe->receiveAnswer(TavirBase::TAVIRBASE_RA, std::string("DeviceIdent"), 0, answer);
        break;
    case 2:
        probe->receiveAnswer(TavirBase::TAVIRBASE_RA, UINT16{0}, 0, answer);
        break;
    case 3:
        probe->receiveAnswer(TavirBase::TAVIRBASE_AN, std::string("m"), 0, answer);
        break;
    default:
        break;
    }
    if (answer != nullptr && answer->isValid()) {
        (void)probe->mavoA_decodeScannerTypeAndVersion(
            std::string_view(reinterpret_cast<const char*>(answer->getBuffer()), answer->size()));
        (void)probe->mavoB_decodeScannerTypeAndVersion(answer->getBuffer(), answer->size());
    }
    delete answer;
    (void)probe->mavoA_decodeScannerTypeAndVersion(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)probe->mavoB_decodeScannerTypeAndVersion(data, static_cast<UINT32>(size));
    return 0;
}

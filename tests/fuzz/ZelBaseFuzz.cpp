// Arbitrary bytes as the stream that the TX-Q8 client's connection receives:
// the first byte chooses the chunk size the stream is cut into (1 to 256
// bytes, or 4096 for 0) and, with its top bit, whether scans and object lists
// are decoded; the rest is the stream. Framing, the reply slot and every
// decoder run as on the read thread, publishing into a bus that drops each
// message. A crash, a hang, a read outside the buffers or a large allocation
// is a finding.
#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/Serializer.hpp"
#include "research/zel/ZelBase.hpp"

#include "FuzzSupport.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace vard::research;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traceInstalled = [] {
        fuzzsupport::installNullTrace();
        return true;
    }();
    (void)traceInstalled;
    if (size == 0) {
        return 0;
    }
    static Serializer bus;
    static const bool handlerInstalled = [] {
        bus.registerMessageHandler([](const Serializable&, UINT8) { return true; }, DataTypeFilter::allTypes(),
                                   "fuzz sink");
        return true;
    }();
    (void)handlerInstalled;

    const std::size_t chunk = (data[0] & 0x7F) == 0 ? 4096 : 2 * (data[0] & 0x7F);
    auto base = std::make_unique<ZelBase>(bus, 3, "TXQ8 (fuzz)", boost::asio::ip::make_address("127.0.0.1"), 1,
                                          false, 12.5f, 0.8f, -0.8f, 0, 0, 0, 0, 0, 0, 0, 0);
    const bool wanted = (data[0] & 0x80) != 0;
    base->setDataWanted(wanted, wanted);
    std::vector<UINT8> stream(data + 1, data + size);
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
        UINT32 n = static_cast<UINT32>(std::min(chunk, stream.size() - pos));
        base->readCallbackFunction(stream.data() + pos, n);
    }
    return 0;
}

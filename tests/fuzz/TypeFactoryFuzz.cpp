// Arbitrary bytes as message bodies of every type the factory knows. The
// first two bytes are the data type (one the factory does not know picks one
// of its types instead), the next four the body size the header announces; the rest is the
// stream, which goes on past the body. A read may fail, but it must take no
// byte past the announced body: on a connection those bytes are the next
// message. Images are decoded as well. A crash, a hang, a large allocation or a read past the body is a
// finding.
#include "research/data/Image.hpp"
#include "research/messages/Serializable.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/recording/SerializableFactoryInfo.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

const SerializableFactory& typeFactory()
{
    static const SerializableFactory factory;
    return factory;
}

const std::vector<UINT16>& typeKeys()
{
    static const std::vector<UINT16> keys = typeFactory().getFactoryInfo().getKeys();
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::installNullTrace();
    typeKeys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6 || typeKeys().empty()) {
        return 0;
    }
    const UINT16 chosen = static_cast<UINT16>((data[0] << 8) | data[1]);
    const auto& keys = typeKeys();
    const UINT16 type = std::binary_search(keys.begin(), keys.end(), chosen) ? chosen : keys[chosen % keys.size()];
    // Bodies up to 64 KiB: larger sizes only test the size limit.
    const UINT32 announced = ((static_cast<UINT32>(data[2]) << 24) | (static_cast<UINT32>(data[3]) << 16) |
                              (static_cast<UINT32>(data[4]) << 8) | data[5]) & 0xFFFFu;
    const std::string stream(reinterpret_cast<const char*>(data + 6), size - 6);
    std::unique_ptr<Serializable> message(typeFactory().getNewObject(static_cast<DataType>(type)));
    if (!message) {
        return 0;
    }
    std::istringstream is(stream);
    try {
        message->read(is, UmboDataHeader(0, announced, 0, type));
    } catch (const std::exception&) {
        // Documented failures of some types (syntax errors of configuration
        // bodies); the position is checked all the same.
    }
    is.clear();
    const std::streamoff consumed = is.tellg();
    if (consumed > static_cast<std::streamoff>(announced)) {
        std::abort();
    }
    // Images read from a body are decoded as a viewer would.
    if (const auto* image = dynamic_cast<const Image*>(message.get())) {
        image->decompress();
    }
    return 0;
}

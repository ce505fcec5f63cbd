// Arbitrary bytes as bodies of the map messages. The first byte chooses the
// type (occupancy grid 0x2231, the obsolete online map 0x2230, ground map
// 0x2232, free-space map 0x2233, 3D online map 0x2234). Map bodies are
// run-length or sparse coded and real ones are large, so the input may stand
// for a long body: the second byte r and the third byte u repeat the u bytes
// before the input's last byte 2^r times (r up to 21, a body up to 16 MiB).
// The whole body is announced by the header. A read may fail, but it must take
// no byte past the body; a crash, a hang, a large allocation (a map's cells
// beyond the bound for its body), a read past the body, or a map that does not
// write back after a successful read is a finding.
#include "research/gridmap/FreeSpaceMap.hpp"
#include "research/gridmap/GroundMap.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"
#include "research/gridmap/OnlineMap3D.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

using namespace vard::research;
using namespace vard::research::gridmap;

namespace {

constexpr std::size_t kMaxBody = 16u * 1024 * 1024;

std::string expandedBody(const std::uint8_t* data, std::size_t size)
{
    const unsigned r = data[1] % 22;
    const std::size_t u = data[2];
    const std::uint8_t* rest = data + 3;
    const std::size_t n = size - 3;
    if (u == 0 || r == 0 || n < u + 1) {
        return std::string(reinterpret_cast<const char*>(rest), n);
    }
    const std::size_t prefix = n - u - 1;
    const std::size_t repeats = std::size_t(1) << r;
    if (prefix + u * repeats + 1 > kMaxBody) {
        return std::string(reinterpret_cast<const char*>(rest), n);
    }
    std::string body(reinterpret_cast<const char*>(rest), prefix);
    body.reserve(prefix + u * repeats + 1);
    for (std::size_t i = 0; i < repeats; ++i) {
        body.append(reinterpret_cast<const char*>(rest + prefix), u);
    }
    body.push_back(static_cast<char>(rest[n - 1]));
    return body;
}

std::unique_ptr<Serializable> makeMap(std::uint8_t selector, UINT16& type)
{
    switch (selector % 5) {
    case 0: type = DataTypeOccupancyGrid; return std::make_unique<OccupancyGridMap>();
    case 1: type = DataTypeOnlineMap; return std::make_unique<OccupancyGridMap>();
    case 2: type = DataTypeGroundMap; return std::make_unique<GroundMap>();
    case 3: type = DataTypeFreeSpaceMap; return std::make_unique<FreeSpaceMap>();
    default: type = DataTypeOnlineMap3D; return std::make_unique<OnlineMap3D>();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::installNullTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    UINT16 type = 0;
    std::unique_ptr<Serializable> map = makeMap(data[0], type);
    const std::string body = expandedBody(data, size);
    // One byte more in the stream: it belongs to the next message.
    std::istringstream is(body + '\x5A');
    try {
        map->read(is, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, type));
    } catch (const std::exception&) {
        // Documented failures: an unknown version of a body.
        return 0;
    }
    const bool ok = !is.fail();
    is.clear();
    if (is.tellg() > static_cast<std::streamoff>(body.size())) {
        std::abort();
    }
    if (ok) {
        std::ostringstream os;
        map->write(os);
        if (!os.good()) {
            std::abort();
        }
    }
    return 0;
}

// Arbitrary bytes as a scan body: the first byte chooses the body form (the
// seven scan forms and one identifier that is none), the second the form a
// scan that was read is written in again; the rest is the body. The body is
// read through the stream and the byte-pointer forms. Only failed reads and
// refused writes may come out; a crash, a hang, a large allocation, or a
// written scan that does not read back is a finding.
#include "research/runtime/Exception.hpp"
#include "research/data/Scan.hpp"
#include "research/runtime/Trace.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>

using namespace vard::research;

namespace {

constexpr UINT16 kTypes[] = {0x2200, 0x2203, 0x2204, 0x2205, 0x2207, 0x2208, 0x2209, 0x2201};


// A scan that was written must read back in the form it was written in.
void writeAndReadBack(const Scan& scan, UINT32 version)
{
    Scan::setVersion(version);
    std::ostringstream os;
    scan.write(os);
    (void)scan.getInfo();
    if (os.fail()) {
        if (scan.getWriteRefusal().empty()) {
            std::abort();
        }
        return;
    }
    const std::string body = os.str();
    if (body.size() != scan.getSerializedSize()) {
        std::abort();
    }
    std::istringstream is(body);
    Scan again;
    again.read(is, UmboDataHeader(0, static_cast<UINT32>(body.size()), 0, static_cast<UINT16>(scan.getDataType())));
    if (is.fail() || again.size() != scan.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Trace lines are formatted but go nowhere.
    fuzzsupport::installNullTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const UINT16 type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
    const UINT32 writeVersion = 1u + data[1] % 7u;
    const UINT8* body = data + 2;
    const std::size_t bodySize = size - 2;
    const UmboDataHeader header(0, static_cast<UINT32>(bodySize), 0, type);

    Scan scan(0);
    {
        std::istringstream is(std::string(reinterpret_cast<const char*>(body), bodySize));
        scan.read(is, header);
        if (is.fail() && (scan.size() != 0 || !scan.getScannerInfos().empty())) {
            std::abort(); // a failed read leaves an empty scan
        }
        if (!is.fail()) {
            writeAndReadBack(scan, writeVersion);
        }
    }

    Scan direct(0);
    try {
        const UINT8* p = body;
        direct.read(p, header);
        if (p != body + bodySize) {
            std::abort();
        }
    } catch (const exception::FormatException&) {
        if (direct.size() != 0) {
            std::abort();
        }
    }
    Scan::setVersion(Scan::kDefaultVersion);
    return 0;
}

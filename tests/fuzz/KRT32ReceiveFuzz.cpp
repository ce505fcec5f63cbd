// Arbitrary bytes as what a KRT32 scanner sends: the first byte chooses the
// chunk size in which they reach the receive buffer; each complete telegram
// found (start, length, checksum) is decoded into a scan when it carries
// measured values, and consumed. A crash, an exception, a telegram returned
// that does not fit the buffer, or a buffer that holds more than it can is a
// finding.
#include "research/data/KRT32Scan.hpp"
#include "research/data/Scan.hpp"
#include "research/devices/KRT32.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace vard::research;
using devices::KRT32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool traced = (fuzzsupport::installNullTrace(), true);
    (void)traced;
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] % 200;
    UINT8 buffer[KRT32::kReceiveBufferSize];
    UINT16 valid = 0;
    Scan scan;
    for (std::size_t at = 1; at < size;) {
        const std::size_t n = std::min({chunk, size - at, static_cast<std::size_t>(KRT32::kReceiveBufferSize - valid)});
        std::memcpy(buffer + valid, data + at, n);
        valid = static_cast<UINT16>(valid + n);
        at += n;
        while (const UINT16 total = KRT32::KRT_findTelegram(buffer, &valid)) {
            if (total > valid || total > KRT32::kMaxTelegram) {
                std::abort();
            }
            if (buffer[4] == KRT32Scan::kMeasuredValuesReply) {
                scan.clear();
                KRT32Scan().parseToUmboScan(buffer, scan, 1);
            }
            KRT32::KRT_shiftInputBuffer(buffer, total, &valid);
        }
        if (valid > KRT32::kReceiveBufferSize) {
            std::abort();
        }
        if (valid == KRT32::kReceiveBufferSize) {
            valid = 0; // a driver would stop topping up; start afresh
        }
    }
    return 0;
}

// The TX-Q8 client's receive path in process: full scans (5280 points, the
// scanner's largest) in 4 KiB chunks, as the connection's read thread hands
// them over, through framing and decoding into a bus whose one handler drops
// every message; and a stream of 24-byte messages (empty vehicle states),
// the framing's worst case. Baseline for both: memcpy of the same bytes in
// the same chunks into a 64 KiB buffer. Figures are messages per second; the
// ratio is the client's share of what copying the bytes alone achieves.
#include "BenchRatio.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/zel/ZelBase.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstring>
#include <sstream>
#include <vector>

using namespace vard::research;

namespace {

// Goes into the UINT16 point field of each scan as well as its body size, so it has to stay at
// 65535 or below; 5280 points give a body of 44 + 10 * 5280 = 52844 bytes.
constexpr std::size_t kZelBenchPoints = 5280;
// A scan's index is stored in a single byte of its body, so more than 256 scans would repeat it.
constexpr std::size_t kZelBenchScans = 16;
constexpr std::size_t kZelBenchSmall = 20000;
constexpr std::size_t kZelBenchChunk = 4096;

// Appends the low byte first: 1600, which is 0x0640, becomes 0x40 0x06. Signed values come in cast
// to UINT16 and keep their two's complement bits.
void zelBenchPut16(std::vector<UINT8>& out, UINT16 v)
{
    out.push_back(static_cast<UINT8>(v));
    out.push_back(static_cast<UINT8>(v >> 8));
}

// Appends the header alone; the caller must follow it with exactly bodySize bytes, or the next
// header would not stand where the framing looks for it.
void zelBenchHeader(std::vector<UINT8>& out, UINT32 bodySize, UINT16 type)
{
    UINT8 header[ZelBase::kHeaderSize];
    ZelBase::buildDataHeader(header, bodySize, 1, type);
    out.insert(out.end(), header, header + sizeof(header));
}

std::vector<UINT8> zelBenchScans()
{
    std::vector<UINT8> out;
    for (std::size_t s = 0; s < kZelBenchScans; ++s) {
        const UINT32 body = static_cast<UINT32>(44 + 10 * kZelBenchPoints);
        zelBenchHeader(out, body, 0x2202);
        const std::size_t start = out.size();
        // The positions below are offsets from start and not pointers, since the push_backs of the
        // points may move the buffer.
        out.resize(start + 44, 0);
        out[start] = static_cast<UINT8>(s);
        const INT16 startTicks = 1600;
        const INT16 endTicks = -1918;
        std::memcpy(&out[start + 24], &startTicks, 2);
        std::memcpy(&out[start + 26], &endTicks, 2);
        const UINT16 n = kZelBenchPoints;
        std::memcpy(&out[start + 28], &n, 2);
        for (std::size_t i = 0; i < kZelBenchPoints; ++i) {
            // The low four bits run through 0 to 3 and the bits above them through 0 to 2, so the
            // pair repeats after 12 points.
            out.push_back(static_cast<UINT8>((i % 4) | ((i % 3) << 4)));
            out.push_back(0);
            // Falls evenly from startTicks towards endTicks: the last point, i = 5279, gets 1600 -
            // 3517 = -1917. The quotient becomes an int before the subtraction so that the result
            // can go below zero.
            zelBenchPut16(out, static_cast<UINT16>(1600 - static_cast<int>(i * 3518 / kZelBenchPoints)));
            zelBenchPut16(out, static_cast<UINT16>(500 + i % 7000));
            zelBenchPut16(out, 30);
            zelBenchPut16(out, 0);
        }
    }
    return out;
}

// Messages do not line up with the chunks: 4096 bytes hold 170 messages of 24 bytes and 16 bytes
// of the next, so headers split over two calls are part of the measurement.
std::vector<UINT8> zelBenchSmallMessages()
{
    std::vector<UINT8> out;
    for (std::size_t i = 0; i < kZelBenchSmall; ++i) {
        zelBenchHeader(out, 0, 0x2805);
    }
    return out;
}

// The same receiver is fed again on each pass of the timed loop, so bytes must end with a whole
// message; a partial one would be continued by the start of the next pass.
void zelBenchFeed(ZelBase& base, std::vector<UINT8>& bytes)
{
    for (std::size_t pos = 0; pos < bytes.size(); pos += kZelBenchChunk) {
        UINT32 n = static_cast<UINT32>(std::min(kZelBenchChunk, bytes.size() - pos));
        base.readCallbackFunction(&bytes[pos], n);
    }
}

void zelBenchCopy(std::vector<UINT8>& bytes, std::array<UINT8, ZelBase::kInputBufferSize>& target)
{
    std::size_t fill = 0;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kZelBenchChunk) {
        const std::size_t n = std::min(kZelBenchChunk, bytes.size() - pos);
        // The target is smaller than either stream, so filling starts over at its front when a
        // chunk would no longer fit, which is after 16 full chunks.
        if (fill + n > target.size()) {
            fill = 0;
        }
        std::memcpy(&target[fill], &bytes[pos], n);
        fill += n;
    }
    // Makes the target count as used, so that the compiler cannot drop the copies as dead writes.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
}

// messages is the number of messages in bytes, that is, per pass; both the rate and the check for
// scans multiply it by the iterations.
void zelBenchRun(benchmark::State& state, std::vector<UINT8> bytes, std::size_t messages, bool scans)
{
    std::ostringstream traces;
    traceInit(traces, TLWarning, TraceFieldLevel, "%X.%f");
    Serializer bus;
    std::size_t published = 0;
    bus.registerMessageHandler(
        [&published](const Serializable&, UINT8) {
            ++published;
            return true;
        },
        DataTypeFilter::allTypes(), "dropping handler");
    // Declared after the bus it publishes to, so it is destroyed first.
    auto base = std::make_unique<ZelBase>(bus, 1, "TXQ8 (bench)", boost::asio::ip::make_address("127.0.0.1"), 1,
                                          false, 12.5f, 0.87f, -1.04f, 0, 0, 0, 0, 0, 0, 0, 0);
    base->setDataWanted(true, true);
    for (auto _ : state) {
        zelBenchFeed(*base, bytes);
    }
    // Scans that were dropped on the way would make the client look faster than it is, so the run
    // is marked as failed instead.
    if (scans && published != state.iterations() * messages) {
        state.SkipWithError("not every scan was published");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_ZelBaseScans(benchmark::State& state)
{
    zelBenchRun(state, zelBenchScans(), kZelBenchScans, true);
}

void BM_ZelBaseScansMemcpy(benchmark::State& state)
{
    std::vector<UINT8> bytes = zelBenchScans();
    static std::array<UINT8, ZelBase::kInputBufferSize> target;
    for (auto _ : state) {
        zelBenchCopy(bytes, target);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kZelBenchScans));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_ZelBaseSmallMessages(benchmark::State& state)
{
    zelBenchRun(state, zelBenchSmallMessages(), kZelBenchSmall, false);
}

void BM_ZelBaseSmallMessagesMemcpy(benchmark::State& state)
{
    std::vector<UINT8> bytes = zelBenchSmallMessages();
    static std::array<UINT8, ZelBase::kInputBufferSize> target;
    for (auto _ : state) {
        zelBenchCopy(bytes, target);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kZelBenchSmall));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_ZelBaseScansMemcpy);
BENCHMARK(BM_ZelBaseScans);
BENCHMARK(BM_ZelBaseSmallMessagesMemcpy);
BENCHMARK(BM_ZelBaseSmallMessages);

} // namespace

// The strings must equal the names of the functions given to BENCHMARK, which registers them under
// those names.
int main(int argc, char** argv)
{
    benchratio::addRatio("BM_ZelBaseScans", "BM_ZelBaseScansMemcpy");
    benchratio::addRatio("BM_ZelBaseSmallMessages", "BM_ZelBaseSmallMessagesMemcpy");
    return benchratio::runAll(argc, argv);
}

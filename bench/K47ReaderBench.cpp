// The K47 listener's receive path: full telegrams cut out of the byte
// stream in chunks of 1460 bytes (one TCP segment) and of 65536 bytes, each
// decoded into a vehicle state, a scan of 1440 points, a statistics message
// and a measurement list, with the dump written to /dev/null; beside them
// memcpy of the same bytes as the baseline of the same run. Allocations are
// counted and reported per telegram and per point. The unit sends 8
// telegrams a second; the aim is 1000.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/K47FullDecoder.hpp"
#include "research/devices/K47ReceiveBuffer.hpp"
#include "support/K47TelegramBuilder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace vard::research;
using devices::K47FullDecoder;
using devices::K47ReceiveBuffer;

namespace {

constexpr std::size_t kK47BenchTelegrams = 16;
constexpr double kK47TelegramsPerSecond = 8.0;

const std::string& k47BenchStream()
{
    static const std::string stream = testsupport::k47FullStream(kK47BenchTelegrams);
    return stream;
}

void k47Reader(benchmark::State& state, std::size_t chunk)
{
    benchtrace::quiet();
    Serializer bus;
    std::FILE* devNull = std::fopen("/dev/null", "w");
    K47FullDecoder decoder(bus, "K47DataListener");
    decoder.setDumpOutput(devNull);
    K47ReceiveBuffer buffer(K47ReceiveBuffer::Rule::FullTelegram, K47ReceiveBuffer::kListenerCapacity,
                            "K47DataListener", [&decoder](const UINT8* data, UINT32 length) {
                                decoder.readAndDecodeMessage(data, static_cast<UINT16>(length));
                            });
    std::size_t points = 0;
    std::size_t scans = 0;
    const auto handler = bus.registerMessageHandler(
        [&](const Serializable& m, UINT8) {
            points += static_cast<const Scan&>(m).getNumPoints();
            ++scans;
            return true;
        },
        DataTypeFilter::single(DataTypeScanPointList), "bench");
    const std::string& stream = k47BenchStream();
    const auto* data = reinterpret_cast<const UINT8*>(stream.data());
    auto feed = [&] {
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            buffer.readCallbackFunction(data + at, static_cast<UINT32>(std::min(chunk, stream.size() - at)));
        }
    };
    // One pass first: the buffers and the scan reach their sizes.
    feed();
    points = 0;
    scans = 0;
    const std::size_t before = benchalloc::allocations();
    for (auto _ : state) {
        feed();
    }
    const std::size_t allocations = benchalloc::allocations() - before;
    bus.unregisterMessageHandler(handler);
    std::fclose(devNull);
    state.counters["telegrams_per_s"] = benchmark::Counter(static_cast<double>(scans), benchmark::Counter::kIsRate);
    benchratio::countTelegrams(state, static_cast<double>(scans), kK47TelegramsPerSecond);
    state.counters["allocs_per_telegram"] =
        benchmark::Counter(scans == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(scans));
    state.counters["allocs_per_point"] =
        benchmark::Counter(points == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(points));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_K47ReaderChunks1460(benchmark::State& state) { k47Reader(state, 1460); }
void BM_K47ReaderChunks65536(benchmark::State& state) { k47Reader(state, 65536); }
void BM_MemcpyK47Telegrams(benchmark::State& state) { benchratio::memcpyBaseline(state, k47BenchStream()); }
BENCHMARK(BM_K47ReaderChunks1460);
BENCHMARK(BM_K47ReaderChunks65536);
BENCHMARK(BM_MemcpyK47Telegrams);

const bool kK47BenchRatios = [] {
    benchratio::addRatio("BM_K47ReaderChunks1460", "BM_MemcpyK47Telegrams");
    benchratio::addRatio("BM_K47ReaderChunks65536", "BM_MemcpyK47Telegrams");
    benchratio::addCoreShare("BM_K47ReaderChunks1460", kK47TelegramsPerSecond);
    benchratio::addCoreShare("BM_K47ReaderChunks65536", kK47TelegramsPerSecond);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

// Loading the frames of a recording through the frame loader, in file order
// and in a shuffled order: 400 frames of about 62 kB (a scan-sized body and
// an object list each). Loaded out of order, each frame is fetched as far as
// the frame index says it spans, so the two orders cost about the same; the
// ratio is printed, and the bytes fetched from the file per frame are shown.
#include "BenchRatio.hpp"
#include "BenchScan.hpp"

#include "research/messages/DataType.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/FrameLoader.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UMRStreamOut.hpp"
#include "research/runtime/Trace.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/LogMsg.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vard::research;

namespace {

constexpr std::size_t kFrames = 400;
// Points per scan: about 62 kB of scan body.
constexpr UINT32 kPoints = 2200;

// The recording, written once per run and removed at exit.
class Recording
{
public:
    Recording()
    {
        setTraceLevel(TLError);
        m_path = (std::filesystem::temp_directory_path() / ("frame-load-bench-" + std::to_string(::getpid()) + ".umr"))
                     .string();
        UMRStreamOut out(m_path);
        const ptime t0 = universalTime();
        for (std::size_t i = 0; i < kFrames; ++i) {
            const ptime t = t0 + boost::posix_time::milliseconds(static_cast<long>(80 * i));
            Scan scan = benchscan::makeScan(kPoints + static_cast<UINT32>(i % 7));
            scan.setScanNumber(static_cast<UINT16>(i));
            m_scanBytes = scan.getSerializedSize();
            out.write(scan, 1, t);
            out.write(LogMsg("frame " + std::to_string(i), TLNote), 0, t);
        }
        out.close();
        FrameIndexer indexer(m_index);
        indexer.readFile(m_path.c_str(), true);
    }
    ~Recording() { std::filesystem::remove(m_path); }

    const std::string& path() const { return m_path; }
    const FrameIndex& index() const { return m_index; }
    UINT32 scanBytes() const { return m_scanBytes; }

private:
    std::string m_path;
    FrameIndex m_index;
    UINT32 m_scanBytes = 0;
};

Recording& recording()
{
    static Recording rec;
    return rec;
}

void loadFrames(benchmark::State& state, bool shuffled)
{
    Recording& rec = recording();
    std::vector<std::size_t> order(rec.index().size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    if (shuffled) {
        std::mt19937 random(11);
        std::shuffle(order.begin(), order.end(), random);
    }
    UMRFileIn reader(rec.path(), false);
    const SerializableFactory factory;
    FrameLoader loader(reader, factory);
    std::size_t frames = 0;
    const UINT64 fetchedBefore = reader.getBytesFetched();
    for (auto _ : state) {
        for (std::size_t k : order) {
            Frame frame;
            if (!loader.load(rec.index(), k, frame)) {
                state.SkipWithError("a frame could not be loaded");
                return;
            }
            benchmark::DoNotOptimize(frame.size());
            ++frames;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["scan bytes"] = static_cast<double>(rec.scanBytes());
    state.counters["fetched/frame"] =
        static_cast<double>(reader.getBytesFetched() - fetchedBefore) / static_cast<double>(std::max<std::size_t>(frames, 1));
}

void BM_LoadFramesInOrder(benchmark::State& state)
{
    loadFrames(state, false);
}

void BM_LoadFramesShuffled(benchmark::State& state)
{
    loadFrames(state, true);
}

BENCHMARK(BM_LoadFramesInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFramesShuffled)->Unit(benchmark::kMillisecond);

const bool registered = [] {
    // Shuffled loading at no less than half the in-order throughput.
    benchratio::addRatio("BM_LoadFramesShuffled", "BM_LoadFramesInOrder", true, 0.5);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

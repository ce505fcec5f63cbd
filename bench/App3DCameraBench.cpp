// The 3D camera's receive path: 176 x 144 frames found, checked and decoded
// into the three images and a scan by the frame parser (as the receive loop
// runs it), the same with the conversion into scan points with lens
// distortion, and the magic search over 150000 noise bytes; beside them
// memcpy of the same bytes as the baseline of the same run. Allocations are
// counted and reported per frame and per point. A camera sends 25 frames a
// second.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/App3DCamera.hpp"
#include "support/BlobFrameBuilder.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vard::research;
using devices::App3DCamera;

namespace {

// A pass over the stream hands the parser these eight frames in one buffer, 8 x 176 x 144 = 202752
// pixels.
constexpr std::size_t kApp3DBenchFrames = 8;
constexpr std::size_t kApp3DBenchNoise = 150000;

// Frames of a 176 x 144 camera with 16-bit intensities, one description.
std::string app3DBenchStream()
{
    testsupport::BlobFrameLayout layout;
    layout.width = 176;
    layout.height = 144;
    layout.fx = 146.5;
    layout.fy = 146.5;
    layout.cx = 88.0;
    layout.cy = 72.0;
    layout.k1 = -0.12;
    layout.k2 = 0.03;
    layout.p1 = 0.001;
    layout.p2 = -0.002;
    layout.focalToRayCross = 2.4;
    layout.intensityType = "uint16";
    layout.timestamp = testsupport::packCameraTimestamp(2015, 9, 4, 12, 34, 56, 789);
    const std::size_t pixels = std::size_t(layout.width) * layout.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        // 37 and 4600 share no factor, so the depths take all 4600 values from 500 to 5099 before
        // they repeat: pixel 124 gets 5088, pixel 125 wraps to 525.
        layout.depth.push_back(static_cast<std::uint16_t>(500 + (i * 37) % 4600));
        layout.confidence.push_back(static_cast<std::uint16_t>(120 + i % 136));
        layout.intensity.push_back(static_cast<std::uint16_t>(i % 4096));
    }
    std::string out;
    for (std::size_t i = 0; i < kApp3DBenchFrames; ++i) {
        out += testsupport::blobFrame(layout);
    }
    return out;
}

const std::string& app3DBenchFrames()
{
    // Built on the first call and kept until the program ends, so the parse benchmarks and the
    // memcpy baseline read the same bytes. The callers fetch it before their timed loop, which
    // keeps the building out of the figures.
    static const std::string frames = app3DBenchStream();
    return frames;
}

App3DCamera::Ptr app3DBenchDevice(BasicDeviceContext& context, bool convert)
{
    ConfigValues values("App3DCamera", "bench");
    values["DeviceID"] = "1";
    values["IPAddress"] = "127.0.0.1";
    values["OutputMeasurementList"] = "false";
    // The one setting that differs between the two parse benchmarks, so the gap between their
    // figures is the cost of the conversion.
    values["OutputTransformedScans"] = convert ? "true" : "false";
    return App3DCamera::Ptr(new App3DCamera("App3DCamera", "bench", context, values));
}

void app3DParse(benchmark::State& state, bool convert, const std::string& bytes)
{
    benchtrace::quiet();
    Serializer bus;
    BasicDeviceContext context(bus);
    App3DCamera::Ptr device = app3DBenchDevice(context, convert);
    std::size_t points = 0;
    std::size_t scans = 0;
    // The handler holds references to points and scans, so it is unregistered below before these
    // locals go out of scope.
    const auto handler = bus.registerMessageHandler(
        [&](const Serializable& m, UINT8) {
            // The cast is unchecked; it relies on the filter letting through only
            // DataTypeScanPointList.
            points += static_cast<const Scan&>(m).getNumPoints();
            ++scans;
            return true;
        },
        DataTypeFilter::single(DataTypeScanPointList), "bench");
    const auto* data = reinterpret_cast<const UINT8*>(bytes.data());
    // One pass first: the description is read and the buffers grow once.
    device->parseFrames(data, bytes.size(), bus);
    // The first pass went through the handler too; without the reset its scans would count as
    // timed frames and lower the allocations per frame.
    points = 0;
    scans = 0;
    const std::size_t before = benchalloc::allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(device->parseFrames(data, bytes.size(), bus));
    }
    // Taken before the counters are filled, since adding entries to state.counters allocates as
    // well and the count covers the whole program.
    const std::size_t allocations = benchalloc::allocations() - before;
    bus.unregisterMessageHandler(handler);
    // Without a scan there is nothing to divide by, and 0 is reported. Otherwise 16 allocations
    // over 8 scans, say, give 2 per frame.
    state.counters["allocs_per_frame"] =
        benchmark::Counter(scans == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(scans));
    state.counters["allocs_per_point"] =
        benchmark::Counter(points == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(points));
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(scans), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_App3DParseFrames(benchmark::State& state) { app3DParse(state, false, app3DBenchFrames()); }
void BM_App3DParseAndConvertFrames(benchmark::State& state) { app3DParse(state, true, app3DBenchFrames()); }
BENCHMARK(BM_App3DParseFrames);
BENCHMARK(BM_App3DParseAndConvertFrames);

const std::string& app3DBenchNoise()
{
    static const std::string noise = [] {
        std::string s(kApp3DBenchNoise + 4, '\0');
        for (std::size_t i = 0; i < s.size(); ++i) {
            // The remainder lies in 0 to 249, so the bytes lie in 3 to 252 and 0x02 does not occur
            // even once: i = 1 gives 134, i = 2 gives 262 % 250 + 3 = 15.
            s[i] = static_cast<char>(0x03 + (i * 131) % 250); // never four 0x02 in a row
        }
        return s;
    }();
    return noise;
}

void BM_App3DMagicSearch(benchmark::State& state)
{
    benchtrace::quiet();
    Serializer bus;
    BasicDeviceContext context(bus);
    App3DCamera::Ptr device = app3DBenchDevice(context, false);
    const std::string& noise = app3DBenchNoise();
    const auto* data = reinterpret_cast<const UINT8*>(noise.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(device->parseFrames(data, noise.size(), bus));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * noise.size()));
}
BENCHMARK(BM_App3DMagicSearch);

void BM_MemcpyApp3DFrames(benchmark::State& state) { benchratio::memcpyBaseline(state, app3DBenchFrames()); }
void BM_MemcpyApp3DNoise(benchmark::State& state) { benchratio::memcpyBaseline(state, app3DBenchNoise()); }
BENCHMARK(BM_MemcpyApp3DFrames);
BENCHMARK(BM_MemcpyApp3DNoise);

// Runs before main, as the initialiser of a namespace-scope constant, so the pairs are in place
// when printRatios looks them up. It matches them by exact name and leaves out a pair it cannot
// find, so renaming a benchmark means changing its name here too.
const bool kApp3DBenchRatios = [] {
    benchratio::addRatio("BM_App3DParseFrames", "BM_MemcpyApp3DFrames");
    benchratio::addRatio("BM_App3DParseAndConvertFrames", "BM_MemcpyApp3DFrames");
    benchratio::addRatio("BM_App3DMagicSearch", "BM_MemcpyApp3DNoise");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

// Compressing and decompressing the cells of occupancy grid maps of 200 x 200
// and 300 x 300 cells (the run-length form of every write and copy), and the
// image copy of the 3D view, against memcpy of the same cells.
#include "BenchRatio.hpp"

#include "research/gridmap/OccupancyGridMap.hpp"

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vard::research;
using namespace vard::research::gridmap;

namespace {

// An occupancy-like map: unknown (50) everywhere, free space (0) in a cone
// ahead of the vehicle, and obstacles (100 and noisy values around them) in
// short runs along a few lines, so runs have lengths from 1 to hundreds.
OccupancyGridMap makeMap(int n)
{
    OccupancyGridMap map(float(n) * 0.25f - 10.0f, 10.0f, 0.25f);
    std::mt19937 rng(3);
    for (int y = 0; y < n; ++y) {
        for (int x = 40; x < n; ++x) {
            if (std::abs(y - n / 2) < (x - 40) / 2) {
                map.setValueAt(x, y, 0);
            }
        }
    }
    for (int k = 0; k < n / 4; ++k) {
        const int x0 = int(rng() % unsigned(n));
        const int y0 = int(rng() % unsigned(n));
        const int length = 2 + int(rng() % 20u);
        for (int i = 0; i < length; ++i) {
            map.setValueAt(x0 + i, y0, UINT8(rng() % 3u == 0 ? 100 : 70 + rng() % 30u));
        }
    }
    map.compress();
    return map;
}

void BM_MemcpyCells(benchmark::State& state)
{
    const std::size_t cells = std::size_t(state.range(0)) * std::size_t(state.range(0));
    std::vector<UINT8> src(cells, 50), dst(cells);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), cells);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cells));
}
BENCHMARK(BM_MemcpyCells)->Arg(200)->Arg(300);

void BM_Compress(benchmark::State& state)
{
    const OccupancyGridMap map = makeMap(int(state.range(0)));
    for (auto _ : state) {
        map.compress();
        benchmark::DoNotOptimize(map.getCompressedSize());
        benchmark::ClobberMemory();
    }
    state.counters["runs"] = double(map.getCompressedSize());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(map.getNumCellsTotal()));
}
BENCHMARK(BM_Compress)->Arg(200)->Arg(300);

void BM_Decompress(benchmark::State& state)
{
    OccupancyGridMap map = makeMap(int(state.range(0)));
    for (auto _ : state) {
        map.decompress();
        benchmark::DoNotOptimize(std::as_const(map).getMapData().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(map.getNumCellsTotal()));
}
BENCHMARK(BM_Decompress)->Arg(200)->Arg(300);

// The worst case for the run-length form: every cell its own run.
void BM_CompressAlternating(benchmark::State& state)
{
    const int n = int(state.range(0));
    OccupancyGridMap map(float(n) * 0.25f - 10.0f, 10.0f, 0.25f);
    for (std::size_t i = 0; i < map.getNumCellsTotal(); ++i) {
        map.get()[i] = UINT8(i % 2);
    }
    for (auto _ : state) {
        map.compress();
        benchmark::DoNotOptimize(map.getCompressedSize());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(map.getNumCellsTotal()));
}
BENCHMARK(BM_CompressAlternating)->Arg(200)->Arg(300);

void BM_CopyToImage(benchmark::State& state)
{
    const OccupancyGridMap map = makeMap(int(state.range(0)));
    std::vector<char> image(map.getNumCellsTotal());
    for (auto _ : state) {
        map.copyToImageDataField(image.data(), UINT32(image.size()));
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(map.getNumCellsTotal()));
}
BENCHMARK(BM_CopyToImage)->Arg(200)->Arg(300);

const bool kRatios = [] {
    for (const char* n : {"200", "300"}) {
        const std::string baseline = std::string("BM_MemcpyCells/") + n;
        for (const char* b : {"BM_Compress/", "BM_Decompress/", "BM_CompressAlternating/", "BM_CopyToImage/"}) {
            benchratio::addRatio(std::string(b) + n, baseline);
        }
    }
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

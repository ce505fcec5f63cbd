// Copying a 5280-point scan through the type factory, as every bus listener
// that keeps a message does, against memcpy of the scan's point data (the
// least such a copy can cost). A direct copy construction is measured beside
// them, so the factory's own share (lookup and cast) shows.
#include "BenchRatio.hpp"
#include "BenchScan.hpp"

#include "research/device/Laserscanner.hpp"
#include "research/data/Scan.hpp"
#include "research/recording/SerializableFactory.hpp"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace vard::research;

namespace {

constexpr UINT32 kPoints = 5280;

Scan makeScan()
{
    return benchscan::makeScan(kPoints);
}

std::int64_t pointBytes(const Scan& scan)
{
    return static_cast<std::int64_t>(scan.size() * sizeof(ScanPoint));
}

void BM_MemcpyPoints(benchmark::State& state)
{
    const Scan scan = makeScan();
    const std::size_t n = static_cast<std::size_t>(pointBytes(scan));
    std::vector<char> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), &scan[0], n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pointBytes(scan));
}
BENCHMARK(BM_MemcpyPoints);

// A fresh destination each time, as a listener gets: allocation included.
void BM_MallocMemcpyPoints(benchmark::State& state)
{
    const Scan scan = makeScan();
    const std::size_t n = static_cast<std::size_t>(pointBytes(scan));
    for (auto _ : state) {
        std::unique_ptr<char[]> dst(new char[n]);
        std::memcpy(dst.get(), &scan[0], n);
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pointBytes(scan));
}
BENCHMARK(BM_MallocMemcpyPoints);

void BM_CopyConstructScan(benchmark::State& state)
{
    const Scan scan = makeScan();
    for (auto _ : state) {
        std::unique_ptr<Scan> copy(new Scan(scan));
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pointBytes(scan));
}
BENCHMARK(BM_CopyConstructScan);

void BM_FactoryCopyScan(benchmark::State& state)
{
    const SerializableFactory factory;
    const Scan scan = makeScan();
    for (auto _ : state) {
        std::unique_ptr<Serializable> copy(factory.copyObject(scan));
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * pointBytes(scan));
}
BENCHMARK(BM_FactoryCopyScan);

const bool kRatios = [] {
    benchratio::addRatio("BM_FactoryCopyScan", "BM_MemcpyPoints");
    benchratio::addRatio("BM_FactoryCopyScan", "BM_MallocMemcpyPoints");
    benchratio::addRatio("BM_FactoryCopyScan", "BM_CopyConstructScan");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

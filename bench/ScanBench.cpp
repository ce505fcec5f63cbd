// Writing and reading a scan of 5280 points (one multi-layer scanner
// revolution) in the current form, through the stream forms that recordings
// and the bus use and through the byte-pointer forms, against memcpy of the
// same number of bytes. Reading leaves the polar views to the first reader
// of a point, which computes them for the whole scan in one pass: that pass
// is measured alone and after a read beside them.
#include "BenchRatio.hpp"
#include "BenchScan.hpp"

#include "research/device/Laserscanner.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/data/Scan.hpp"
#include "research/runtime/Trace.hpp"

#include <cstring>
#include <istream>
#include <ostream>
#include <random>
#include <streambuf>
#include <vector>

using namespace vard::research;

namespace {

constexpr UINT32 kPoints = 5280;

Scan makeScan()
{
    return benchscan::makeScan(kPoints);
}

// A stream over a fixed buffer, rewound for each message, so that the
// figures show the scan's work and not the growth of a string stream.
class FixedOutBuf : public std::streambuf
{
public:
    explicit FixedOutBuf(std::vector<char>& bytes) : m_bytes(bytes) { rewind(); }
    void rewind() { setp(m_bytes.data(), m_bytes.data() + m_bytes.size()); }

private:
    std::vector<char>& m_bytes;
};

class FixedInBuf : public std::streambuf
{
public:
    explicit FixedInBuf(std::vector<char>& bytes) : m_bytes(bytes) { rewind(); }
    void rewind() { setg(m_bytes.data(), m_bytes.data(), m_bytes.data() + m_bytes.size()); }

private:
    std::vector<char>& m_bytes;
};

std::vector<char> bodyOf(const Scan& scan)
{
    std::vector<char> bytes(scan.getSerializedSize());
    FixedOutBuf buf(bytes);
    std::ostream os(&buf);
    scan.write(os);
    return bytes;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<char> src = bodyOf(makeScan());
    std::vector<char> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy);

void BM_WriteScanStream(benchmark::State& state)
{
    const Scan scan = makeScan();
    std::vector<char> bytes(scan.getSerializedSize());
    FixedOutBuf buf(bytes);
    std::ostream os(&buf);
    for (auto _ : state) {
        buf.rewind();
        scan.write(os);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    if (os.fail()) {
        state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_WriteScanStream);

void BM_WriteScanPointer(benchmark::State& state)
{
    const Scan scan = makeScan();
    std::vector<UINT8> bytes(scan.getSerializedSize());
    for (auto _ : state) {
        UINT8* p = bytes.data();
        scan.write(p);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_WriteScanPointer);

void BM_ReadScanStream(benchmark::State& state)
{
    std::vector<char> bytes = bodyOf(makeScan());
    const UmboDataHeader header(0, static_cast<UINT32>(bytes.size()), 0, DataTypeScanPointList);
    FixedInBuf buf(bytes);
    std::istream is(&buf);
    Scan scan(kPoints);
    for (auto _ : state) {
        buf.rewind();
        is.clear();
        scan.read(is, header);
        benchmark::DoNotOptimize(&scan);
        benchmark::ClobberMemory();
    }
    if (is.fail() || scan.size() != kPoints) {
        state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadScanStream);

// Reads through the byte-pointer form; with `lookAtPolar`, each read is
// followed by the first look at a point's polar view, which fills in the
// views of the whole scan.
void readScanPointer(benchmark::State& state, bool lookAtPolar)
{
    const std::vector<char> chars = bodyOf(makeScan());
    const std::vector<UINT8> bytes(chars.begin(), chars.end());
    const UmboDataHeader header(0, static_cast<UINT32>(bytes.size()), 0, DataTypeScanPointList);
    Scan scan(kPoints);
    for (auto _ : state) {
        const UINT8* p = bytes.data();
        scan.read(p, header);
        if (lookAtPolar) {
            benchmark::DoNotOptimize(scan.getPoint(0).getHAngle());
        }
        benchmark::DoNotOptimize(&scan);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_ReadScanPointer(benchmark::State& state)
{
    readScanPointer(state, false);
}
BENCHMARK(BM_ReadScanPointer);

// Each read into a scan of its own, as a frame takes one: the points are
// constructed (and their memory handed out) anew every time.
void BM_ReadScanPointerIntoNewScan(benchmark::State& state)
{
    const std::vector<char> chars = bodyOf(makeScan());
    const std::vector<UINT8> bytes(chars.begin(), chars.end());
    const UmboDataHeader header(0, static_cast<UINT32>(bytes.size()), 0, DataTypeScanPointList);
    for (auto _ : state) {
        Scan scan(kPoints);
        const UINT8* p = bytes.data();
        scan.read(p, header);
        benchmark::DoNotOptimize(&scan);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadScanPointerIntoNewScan);

void BM_ReadScanThenPolarView(benchmark::State& state)
{
    readScanPointer(state, true);
}
BENCHMARK(BM_ReadScanThenPolarView);

// The polar view of every point (two atan2 and two square roots in double
// precision per point): arithmetic, not bytes.
void BM_PolarViewOnly(benchmark::State& state)
{
    Scan scan = makeScan();
    const std::size_t bytes = bodyOf(scan).size();
    for (auto _ : state) {
        for (ScanPoint& p : scan) {
            p.updatePolar();
        }
        benchmark::DoNotOptimize(scan.getPointList().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_PolarViewOnly);

// The bytes of a read without the polar view: the same fields from the same
// body into the scan's reused points, with the polar view left stale.
void BM_ReadBytesWithoutPolarView(benchmark::State& state)
{
    const std::vector<char> chars = bodyOf(makeScan());
    const std::vector<UINT8> bytes(chars.begin(), chars.end());
    const std::size_t pointsAt = bytes.size() - std::size_t(kPoints) * 28;
    Scan scan = makeScan();
    for (auto _ : state) {
        const UINT8* p = bytes.data() + pointsAt;
        for (ScanPoint& point : scan) {
            const float x = memread<float>(p);
            const float y = memread<float>(p);
            const float z = memread<float>(p);
            point.setCartesian(x, y, z, false);
            point.setEchoWidth(memread<float>(p));
            point.setDeviceID(memread<UINT8>(p));
            point.setChannel(memread<UINT8>(p));
            point.setSubchannel(memread<UINT8>(p));
            point.setMeasurementQuality(memread<UINT8>(p));
            const UINT32 us = memread<UINT32>(p);
            benchmark::DoNotOptimize(us);
            point.setFlags(memread<UINT16>(p));
            point.setSegmentId(memread<UINT16>(p));
        }
        benchmark::DoNotOptimize(scan.getPointList().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadBytesWithoutPolarView);

const bool kRatios = [] {
    benchratio::addRatio("BM_WriteScanStream", "BM_Memcpy");
    benchratio::addRatio("BM_WriteScanPointer", "BM_Memcpy");
    benchratio::addRatio("BM_ReadScanStream", "BM_Memcpy", true, 1.0 / 3.0);
    benchratio::addRatio("BM_ReadScanPointer", "BM_Memcpy", true, 1.0 / 3.0);
    benchratio::addRatio("BM_ReadScanPointerIntoNewScan", "BM_Memcpy");
    benchratio::addRatio("BM_ReadScanThenPolarView", "BM_Memcpy");
    benchratio::addRatio("BM_PolarViewOnly", "BM_Memcpy");
    benchratio::addRatio("BM_ReadBytesWithoutPolarView", "BM_Memcpy");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

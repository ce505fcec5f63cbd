// Scan telegram decoding of the KRT21 (2 x 1082 values), a worst-case KRT65
// (5 echoes of 2000 values with remission and quality) and the Opal through
// the drivers' receive path, in bytes per second beside a memcpy of the same
// telegram bytes, and the share of the time spent building points (against
// drivers whose scan area keeps almost none). Allocations per decoded scan
// are counted for a small and a full telegram: they must not grow with the
// point count.
//
// Each decode also gives its time per telegram and the share of one core at
// the scanner's highest rate: the KRT21 and KRT65 at 50 Hz, the Opal at
// 1000 Hz, there also with the telegram of its field of view at its finest
// resolution (+-25 degrees in 0.25 degree steps: 201 values, two echoes with
// their remissions) beside the one of the most values the decoder takes.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/KRT21.hpp"
#include "research/devices/KRT65.hpp"
#include "research/devices/Opal.hpp"
#include "support/ScanTelegramBuilder.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

using namespace vard::research;
using testsupport::ScanChannelLayout;
using testsupport::ScanTelegramLayout;

namespace {

struct ScanBenchDevices
{
    Serializer bus;
    BasicDeviceContext context{bus, nullptr};
    std::unique_ptr<devices::KRT21, Device::Deleter> krt21;
    std::unique_ptr<devices::KRT65, Device::Deleter> krt65;
    std::unique_ptr<devices::Opal, Device::Deleter> opal;
    // The same drivers with a scan area of 0.2 degrees: they walk and check
    // the same tokens but build (almost) no points, so the difference to the
    // full decode is the share spent building points.
    std::unique_ptr<devices::KRT21, Device::Deleter> krt21Narrow;
    std::unique_ptr<devices::KRT65, Device::Deleter> krt65Narrow;
    std::unique_ptr<devices::Opal, Device::Deleter> opalNarrow;

    template <class T>
    T* make(const std::string& type, const std::string& start, const std::string& end)
    {
        ConfigValues values(type, "bench");
        values.insert_or_assign("DeviceID", "3");
        values.insert_or_assign("IPAddress", "127.0.0.1");
        values.insert_or_assign("PortNumber", "1");
        values.insert_or_assign("WithAutomaticRestart", "false");
        values.insert_or_assign("ScanStartAngle", start);
        values.insert_or_assign("ScanEndAngle", end);
        return dynamic_cast<T*>(DeviceFactory().create(type, "bench", context, values));
    }

    ScanBenchDevices()
    {
        krt21.reset(make<devices::KRT21>("KRT21", "-135 deg", "135 deg"));
        krt65.reset(make<devices::KRT65>("KRT65", "-135 deg", "135 deg"));
        opal.reset(make<devices::Opal>("Opal", "-25 deg", "25 deg"));
        krt21Narrow.reset(make<devices::KRT21>("KRT21", "-0.1 deg", "0.1 deg"));
        krt65Narrow.reset(make<devices::KRT65>("KRT65", "-0.1 deg", "0.1 deg"));
        opalNarrow.reset(make<devices::Opal>("Opal", "-0.1 deg", "0.1 deg"));
    }
};

ScanBenchDevices& scanBenchDevices()
{
    static std::ostringstream quiet;
    static const bool silenced = (traceInit(quiet, TLError, TraceFieldsAll, "%X.%f"), true);
    (void)silenced;
    static ScanBenchDevices devices;
    return devices;
}

// 1082 values of 0.25 degrees from -135 degrees: the scan of 25 Hz.
testsupport::Bytes krt21Frame(std::size_t n)
{
    ScanTelegramLayout layout;
    ScanChannelLayout dist;
    dist.step = 2500;
    dist.values = testsupport::scanValues(n, 1000, 37);
    ScanChannelLayout rssi = dist;
    rssi.content = "RSSI1";
    layout.channels16 = {dist, rssi};
    return layout.frame();
}

testsupport::Bytes krt65Frame(std::size_t n)
{
    ScanTelegramLayout layout;
    layout.events = std::vector<testsupport::ScanEventLayout>{};
    for (int echo = 1; echo <= 5; ++echo) {
        ScanChannelLayout dist;
        dist.step = 1350;
        dist.content = "DIST" + std::to_string(echo);
        dist.values = testsupport::scanValues(n, 1000 + echo, 29);
        layout.channels16.push_back(dist);
    }
    for (int echo = 1; echo <= 5; ++echo) {
        ScanChannelLayout rssi;
        rssi.step = 1350;
        rssi.content = "RSSI" + std::to_string(echo);
        rssi.values.assign(n, 200);
        layout.channels8.push_back(rssi);
        rssi.content = "MQ1_" + std::to_string(echo);
        rssi.values.assign(n, 90);
        layout.channels8.push_back(rssi);
    }
    return layout.frame();
}

constexpr double kKrtScansPerSecond = 50.0;
constexpr double kOpalScansPerSecond = 1000.0;
constexpr std::size_t kOpalFieldOfViewValues = 201;

testsupport::Bytes opalFrame(std::size_t n)
{
    ScanTelegramLayout layout;
    ScanChannelLayout dist;
    dist.start = 650000;
    dist.step = 463;
    dist.values = testsupport::scanValues(n, 1000, 37);
    ScanChannelLayout rssi = dist;
    rssi.content = "RSSI1";
    dist.content = "DIST1";
    ScanChannelLayout dist2 = dist;
    dist2.content = "DIST2";
    layout.channels16 = {dist, rssi, dist2};
    return layout.frame();
}

// Two echoes with their remissions over the field of view.
testsupport::Bytes opalTwoEchoFrame(std::size_t n)
{
    ScanTelegramLayout layout;
    ScanChannelLayout dist;
    dist.start = 650000;
    dist.step = 2500;
    dist.values = testsupport::scanValues(n, 1000, 37);
    dist.content = "DIST1";
    ScanChannelLayout rssi = dist;
    rssi.content = "RSSI1";
    rssi.values = testsupport::scanValues(n, 100, 11);
    ScanChannelLayout dist2 = dist;
    dist2.content = "DIST2";
    dist2.values = testsupport::scanValues(n, 1500, 23);
    ScanChannelLayout rssi2 = rssi;
    rssi2.content = "RSSI2";
    layout.channels16 = {dist, rssi, dist2, rssi2};
    return layout.frame();
}

void feedScanBench(devices::TavirDevice& device, testsupport::Bytes& frame)
{
    UINT32 length = static_cast<UINT32>(frame.size());
    device.readCallbackFunction(frame.data(), length);
}

// Every telegram through the receive path, as the connection's reader
// hands it over; the KRT65's worst case (about 110 KB) fits its buffer.
template <testsupport::Bytes (*Make)(std::size_t), std::size_t N, class Member>
void decodeThroughReceivePath(benchmark::State& state, Member member, double scansPerSecond)
{
    auto& d = scanBenchDevices();
    testsupport::Bytes frame = Make(N);
    for (auto _ : state) {
        feedScanBench(*(d.*member), frame);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), scansPerSecond);
}

void BM_DecodeKrt21(benchmark::State& state)
{
    decodeThroughReceivePath<krt21Frame, 1082>(state, &ScanBenchDevices::krt21, kKrtScansPerSecond);
}
BENCHMARK(BM_DecodeKrt21);
void BM_DecodeKrt65WorstCase(benchmark::State& state)
{
    decodeThroughReceivePath<krt65Frame, 2000>(state, &ScanBenchDevices::krt65, kKrtScansPerSecond);
}
BENCHMARK(BM_DecodeKrt65WorstCase);
void BM_DecodeOpal(benchmark::State& state)
{
    decodeThroughReceivePath<opalFrame, 1082>(state, &ScanBenchDevices::opal, kOpalScansPerSecond);
}
BENCHMARK(BM_DecodeOpal);
void BM_DecodeOpalFieldOfView(benchmark::State& state)
{
    decodeThroughReceivePath<opalTwoEchoFrame, kOpalFieldOfViewValues>(state, &ScanBenchDevices::opal,
                                                                      kOpalScansPerSecond);
}
BENCHMARK(BM_DecodeOpalFieldOfView);
void BM_WalkOnlyKrt21(benchmark::State& state)
{
    decodeThroughReceivePath<krt21Frame, 1082>(state, &ScanBenchDevices::krt21Narrow, kKrtScansPerSecond);
}
BENCHMARK(BM_WalkOnlyKrt21);
void BM_WalkOnlyKrt65WorstCase(benchmark::State& state)
{
    decodeThroughReceivePath<krt65Frame, 2000>(state, &ScanBenchDevices::krt65Narrow, kKrtScansPerSecond);
}
BENCHMARK(BM_WalkOnlyKrt65WorstCase);
void BM_WalkOnlyOpal(benchmark::State& state)
{
    decodeThroughReceivePath<opalFrame, 1082>(state, &ScanBenchDevices::opalNarrow, kOpalScansPerSecond);
}
BENCHMARK(BM_WalkOnlyOpal);

template <testsupport::Bytes (*Make)(std::size_t), std::size_t N>
void BM_MemcpyTelegram(benchmark::State& state)
{
    const testsupport::Bytes frame = Make(N);
    std::vector<UINT8> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_MemcpyTelegram<krt21Frame, 1082>)->Name("BM_MemcpyKrt21");
BENCHMARK(BM_MemcpyTelegram<krt65Frame, 2000>)->Name("BM_MemcpyKrt65WorstCase");
BENCHMARK(BM_MemcpyTelegram<opalFrame, 1082>)->Name("BM_MemcpyOpal");
BENCHMARK(BM_MemcpyTelegram<opalTwoEchoFrame, kOpalFieldOfViewValues>)->Name("BM_MemcpyOpalFieldOfView");

// The points of the Opal's field-of-view telegram (201 directions, two
// echoes) set through ScanPoint::setPolar alone, as the decoder sets them:
// the part of its time the decoder itself cannot lower.
void BM_SetPolarOpalFieldOfViewPoints(benchmark::State& state)
{
    Scan scan(2 * kOpalFieldOfViewValues);
    const double alpha0 = -25.0 * M_PI / 180.0;
    const double delta = 0.25 * M_PI / 180.0;
    for (auto _ : state) {
        scan.clear();
        for (std::size_t i = 0; i < kOpalFieldOfViewValues; ++i) {
            const float angle = static_cast<float>(static_cast<double>(i) * delta + alpha0);
            for (UINT8 echo = 0; echo < 2; ++echo) {
                ScanPoint& point = scan.addNewPoint();
                point.setPolar(static_cast<float>((1000 + 37 * i + echo) * 0.001), angle, 0.0f);
                point.setSubchannel(echo);
            }
        }
        benchmark::DoNotOptimize(scan);
    }
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), kOpalScansPerSecond);
}
BENCHMARK(BM_SetPolarOpalFieldOfViewPoints);

// Allocations of one decode (after a first one that sizes the buffers).
template <class Decode>
std::size_t allocationsOfDecode(Decode&& decode)
{
    decode();
    const std::size_t before = benchalloc::allocations();
    decode();
    return benchalloc::allocations() - before;
}

const bool kScanDecodeRatios = [] {
    benchratio::addRatio("BM_DecodeKrt21", "BM_MemcpyKrt21");
    benchratio::addRatio("BM_DecodeKrt65WorstCase", "BM_MemcpyKrt65WorstCase");
    benchratio::addRatio("BM_DecodeOpal", "BM_MemcpyOpal");
    benchratio::addRatio("BM_DecodeOpalFieldOfView", "BM_MemcpyOpalFieldOfView");
    benchratio::addCoreShare("BM_DecodeKrt21", kKrtScansPerSecond);
    benchratio::addCoreShare("BM_DecodeKrt65WorstCase", kKrtScansPerSecond);
    benchratio::addCoreShare("BM_DecodeOpal", kOpalScansPerSecond);
    benchratio::addCoreShare("BM_DecodeOpalFieldOfView", kOpalScansPerSecond);
    benchratio::addCoreShare("BM_SetPolarOpalFieldOfViewPoints", kOpalScansPerSecond);
    // The decode's time over that of its points alone.
    benchratio::addRatio("BM_DecodeOpalFieldOfView", "BM_SetPolarOpalFieldOfViewPoints", false);
    // Time of the full decode over the walk without points: 1 - 1/ratio is
    // the share spent building points.
    benchratio::addRatio("BM_DecodeKrt21", "BM_WalkOnlyKrt21", false);
    benchratio::addRatio("BM_DecodeKrt65WorstCase", "BM_WalkOnlyKrt65WorstCase", false);
    benchratio::addRatio("BM_DecodeOpal", "BM_WalkOnlyOpal", false);
    return true;
}();

// Counters: allocations of one decode with 10 values per channel and with
// the full telegram; equal counts mean none grows with the point count.
void BM_AllocationsPerScan(benchmark::State& state)
{
    auto& d = scanBenchDevices();
    testsupport::Bytes k21Small = krt21Frame(10);
    testsupport::Bytes k21Full = krt21Frame(1082);
    testsupport::Bytes opSmall = opalFrame(10);
    testsupport::Bytes opFull = opalFrame(1082);
    const testsupport::Bytes k65Small = krt65Frame(10);
    const testsupport::Bytes k65Full = krt65Frame(2000);
    Scan scan;
    for (auto _ : state) {
        state.counters["krt21_small"] = static_cast<double>(allocationsOfDecode([&] { feedScanBench(*d.krt21, k21Small); }));
        state.counters["krt21_full"] = static_cast<double>(allocationsOfDecode([&] { feedScanBench(*d.krt21, k21Full); }));
        state.counters["krt65_small"] = static_cast<double>(allocationsOfDecode([&] { d.krt65->decodeScanFrame(k65Small, scan); }));
        state.counters["krt65_full"] = static_cast<double>(allocationsOfDecode([&] { d.krt65->decodeScanFrame(k65Full, scan); }));
        state.counters["opal_small"] = static_cast<double>(allocationsOfDecode([&] { feedScanBench(*d.opal, opSmall); }));
        state.counters["opal_full"] = static_cast<double>(allocationsOfDecode([&] { feedScanBench(*d.opal, opFull); }));
    }
}
BENCHMARK(BM_AllocationsPerScan)->Iterations(1);

} // namespace

BENCH_RATIO_MAIN()

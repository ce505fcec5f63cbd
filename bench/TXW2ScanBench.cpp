// TX-W2 scan events of 2 x 1600 values (distances and remissions) through
// the command layer's scan decoder, as its connection's reader hands them
// over, in bytes per second beside a memcpy of the same telegram bytes.
// Allocations per decoded event are counted for 10 and for 1600 values per
// channel: they must not grow with the point count. The time per event and
// the share of one core are given at the scanner's highest rate, 50 Hz.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/TXW2.hpp"
#include "support/TxScannerScripts.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstring>
#include <sstream>
#include <vector>

using namespace vard::research;

namespace {

struct Txw2BenchDevice {
    Serializer bus;
    BasicDeviceContext context{bus};
    devices::TXW2::Ptr txw2;
    // The same driver with a scan area of 0.2 degrees: it reads and checks
    // the same telegram but builds (almost) no points, so the difference to
    // the full decode is the share spent building points.
    devices::TXW2::Ptr narrow;

    static devices::TXW2* make(BasicDeviceContext& context, const char* start, const char* end)
    {
        ConfigValues values("TXW2", "bench");
        values.insert_or_assign("DeviceID", "3");
        values.insert_or_assign("ScanStartAngle", start);
        values.insert_or_assign("ScanEndAngle", end);
        auto* device = new devices::TXW2("TXW2", "bench", context, values);
        device->getTavirLayer().init(boost::asio::ip::make_address("127.0.0.1"), 1, true, false, false, {});
        return device;
    }

    Txw2BenchDevice()
        : txw2(make(context, "-180 deg", "179 deg")), narrow(make(context, "-0.1 deg", "0.1 deg"))
    {
    }
};

Txw2BenchDevice& txw2BenchDevice()
{
    static std::ostringstream quiet;
    static const bool silenced = (traceInit(quiet, TLError, TraceFieldsAll, "%X.%f"), true);
    (void)silenced;
    static Txw2BenchDevice device;
    return device;
}

constexpr double kTxw2ScansPerSecond = 50.0;

testsupport::Bytes txw2BenchEvent(std::size_t n)
{
    testsupport::Txw2ScanLayout layout;
    testsupport::Txw2ChannelLayout dist;
    dist.step = 1700; // 0.17 degrees: 1600 values span 272 degrees
    dist.values = testsupport::txValues(n, 1000, 37);
    testsupport::Txw2ChannelLayout rssi = dist;
    rssi.name = "RSSI";
    rssi.values = testsupport::txValues(n, 100, 11);
    layout.channels = {dist, rssi};
    return testsupport::txw2ScanEvent(layout);
}

void decodeTxw2Event(testsupport::Bytes& frame, bool narrow = false)
{
    TavirEventMessage event(frame.data(), TavirBase::MaVo_B, static_cast<UINT32>(frame.size()));
    Txw2BenchDevice& d = txw2BenchDevice();
    (narrow ? d.narrow : d.txw2)->getTavirLayer().scanDataDecoder(event);
}

void BM_DecodeTxw2Scan(benchmark::State& state)
{
    testsupport::Bytes frame = txw2BenchEvent(1600);
    for (auto _ : state) {
        decodeTxw2Event(frame);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), kTxw2ScansPerSecond);
}
BENCHMARK(BM_DecodeTxw2Scan);

void BM_WalkOnlyTxw2Scan(benchmark::State& state)
{
    testsupport::Bytes frame = txw2BenchEvent(1600);
    for (auto _ : state) {
        decodeTxw2Event(frame, true);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WalkOnlyTxw2Scan);

void BM_MemcpyTxw2Scan(benchmark::State& state)
{
    const testsupport::Bytes frame = txw2BenchEvent(1600);
    std::vector<UINT8> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_MemcpyTxw2Scan);

std::size_t allocationsOfTxw2Decode(testsupport::Bytes& frame)
{
    decodeTxw2Event(frame);
    const std::size_t before = benchalloc::allocations();
    decodeTxw2Event(frame);
    return benchalloc::allocations() - before;
}

// Counters: allocations of one decoded event (scan and sensor state) with
// 10 and with 1600 values per channel; equal counts: none per point.
void BM_Txw2AllocationsPerScan(benchmark::State& state)
{
    testsupport::Bytes small = txw2BenchEvent(10);
    testsupport::Bytes full = txw2BenchEvent(1600);
    for (auto _ : state) {
        state.counters["small"] = static_cast<double>(allocationsOfTxw2Decode(small));
        state.counters["full"] = static_cast<double>(allocationsOfTxw2Decode(full));
    }
}
BENCHMARK(BM_Txw2AllocationsPerScan)->Iterations(1);

const bool kTxw2Ratios = [] {
    benchratio::addRatio("BM_DecodeTxw2Scan", "BM_MemcpyTxw2Scan");
    benchratio::addCoreShare("BM_DecodeTxw2Scan", kTxw2ScansPerSecond);
    // Time of the full decode over the walk without points: 1 - 1/ratio is
    // the share spent building points.
    benchratio::addRatio("BM_DecodeTxw2Scan", "BM_WalkOnlyTxw2Scan", false);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

// Frame reader throughput for scan-sized messages: 5280-point scans published
// on a bus with a frame reader registered, each closing the frame of the one
// before. The baseline is what the reader cannot avoid per scan: one copy
// constructor call of the scan. Variants: scans already in vehicle
// coordinates (copy and framing alone), scans in scanner coordinates (the
// frame converts and sorts every copy), and a mixed stream with an object
// list, a vehicle state and a log line per scan.
#include "BenchRatio.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/recording/FrameReader.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/measurements/VehicleStateBasic.hpp"

#include <cmath>
#include <memory>
#include <sstream>

using namespace vard::research;

namespace {

constexpr UINT32 kPoints = 5280;

Scan makeScan(bool vehicleCoordinates)
{
    const ptime mid(boost::gregorian::date(2021, 6, 1), boost::posix_time::hours(8));
    ScannerInfo info;
    info.setDeviceID(1);
    info.setStartAngle(1.0f);
    info.setEndAngle(-1.0f);
    info.setScanFrequency(12.5f);
    info.setTimestamps(mid - boost::posix_time::milliseconds(40), mid + boost::posix_time::milliseconds(40));
    info.setMountingPosition(MountingPosition(0.1f, 0.0f, 0.0f, 1.5f, 0.2f, 0.5f));
    ScannerInfoVector infos;
    infos.push_back(info);

    Scan scan;
    scan.setScannerInfos(infos);
    scan.setStartTimestamp(mid - boost::posix_time::milliseconds(40));
    scan.setEndTimestamp(mid + boost::posix_time::milliseconds(40));
    scan.setScanNumber(1);
    // From +1 to -1 rad, the order the scanner delivers.
    for (UINT32 i = 0; i < kPoints; ++i) {
        const float angle = 1.0f - 2.0f * static_cast<float>(i) / kPoints;
        const float distance = 5.0f + static_cast<float>(i % 50) * 0.1f;
        ScanPoint& p = scan.addNewPoint();
        p.setCartesian(distance * std::cos(angle), distance * std::sin(angle), 0.0f, true);
        p.setDeviceID(1);
        p.setChannel(static_cast<UINT8>(i % 4));
        p.setValid();
    }
    scan.setVehicleCoordinates(vehicleCoordinates);
    return scan;
}

// A bus with a frame reader whose one handler drops every frame.
struct Road
{
    Road()
    {
        reader = std::make_unique<FrameReader>(&bus);
        reader->registerFrameHandler(
            [this](FrameReader::FramePtr frame) {
                framesSeen += frame->size();
                return true;
            },
            FrameReader::deviceTypeAny, "bench");
    }
    Serializer bus;
    std::unique_ptr<FrameReader> reader;
    std::size_t framesSeen = 0;
};

void quietTrace()
{
    static std::ostringstream sink;
    traceInit(sink, TLError, TraceFieldsAll, "%X.%f");
}

void BM_CopyScan(benchmark::State& state)
{
    const Scan scan = makeScan(true);
    for (auto _ : state) {
        std::unique_ptr<Scan> copy(new Scan(scan));
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FrameReaderScans(benchmark::State& state)
{
    quietTrace();
    const Scan scan = makeScan(state.range(0) != 0);
    Road road;
    for (auto _ : state) {
        road.bus.notifyMessageHandlers(scan, 1);
    }
    benchmark::DoNotOptimize(road.framesSeen);
    state.SetItemsProcessed(state.iterations());
}

void BM_FrameReaderMixed(benchmark::State& state)
{
    quietTrace();
    const Scan scan = makeScan(true);
    ObjectList objects;
    objects.resize(20);
    VehicleStateBasic vs;
    const LogMsg log("frame done", TLDebug);
    Road road;
    for (auto _ : state) {
        road.bus.notifyMessageHandlers(scan, 1);
        road.bus.notifyMessageHandlers(objects, 1);
        road.bus.notifyMessageHandlers(vs, 2);
        road.bus.notifyMessageHandlers(log, 0);
    }
    benchmark::DoNotOptimize(road.framesSeen);
    state.SetItemsProcessed(4 * state.iterations());
}

const bool registered = [] {
    benchratio::addRatio("BM_FrameReaderScans/1", "BM_CopyScan");
    benchratio::addRatio("BM_FrameReaderScans/0", "BM_CopyScan");
    return true;
}();

} // namespace

// Argument 1: scans already in vehicle coordinates; 0: converted per frame.
BENCHMARK(BM_CopyScan);
BENCHMARK(BM_FrameReaderScans)->Arg(1)->Arg(0);
BENCHMARK(BM_FrameReaderMixed);

BENCH_RATIO_MAIN()

// Scans of the second-generation driver's reception: full bodies of 4499
// points (the most a ZEL3 scan carries) through the driver's receive path
// into a bus that drops them, in scanner and in vehicle coordinates, beside
// a memcpy of the same bytes in the same run. The allocations of the
// decoding loop are counted per scan: they must not grow with the points.
// The time per scan and the share of one core are given at the highest scan
// frequency, 50 Hz. A scan in vehicle coordinates leaves the polar views of
// its points to its first reader: the third figure is the reception with a
// handler that reads one angle, so that they are all computed.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "research/data/Scan.hpp"
#include "research/runtime/Trace.hpp"
#include "research/messages/UmboDataHeader.hpp"
#include "support/Zel3TestSupport.hpp"

#include <cstring>
#include <istream>
#include <sstream>
#include <streambuf>

using namespace vard::research;
using namespace vard::research::zel;

namespace {

constexpr std::size_t kZel3BenchPoints = 4499;
constexpr double kZel3ScansPerSecond = 50.0;

testsupport::ZelBytes zel3BenchBody()
{
    testsupport::Q8ScanHeader h;
    h.scanNumber = 1;
    h.ticksPerRotation = 11520;
    h.startNtp = testsupport::zelNtp(1000, 0);
    h.endNtp = testsupport::zelNtp(1000, 80000);
    h.startTicks = 1600;
    h.endTicks = -1600;
    std::vector<testsupport::Q8ScanPoint> points(kZel3BenchPoints);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].layerEcho = static_cast<std::uint8_t>(i % 4 | ((i / 4) % 3) << 4);
        points[i].ticks = static_cast<std::int16_t>(1600 - static_cast<int>(i * 3200 / points.size()));
        points[i].distanceCm = static_cast<std::uint16_t>(500 + i % 5000);
        points[i].widthCm = 80;
    }
    return testsupport::q8ScanBody(h, points);
}

// A stream over fixed bytes that is rewound without allocating.
class Zel3BenchBuffer : public std::streambuf
{
public:
    explicit Zel3BenchBuffer(testsupport::ZelBytes& bytes) : m_bytes(bytes) { rewind(); }
    void rewind()
    {
        char* p = reinterpret_cast<char*>(m_bytes.data());
        setg(p, p, p + m_bytes.size());
    }

private:
    testsupport::ZelBytes& m_bytes;
};

void zel3BenchReceive(benchmark::State& state, bool vehicle, bool readAngles = false)
{
    benchtrace::quiet();
    testsupport::FakeZelScanner fake;
    Serializer bus;
    std::size_t published = 0;
    bus.registerMessageHandler(
        [&published, readAngles](const Serializable& message, UINT8) {
            ++published;
            const Scan* scan = dynamic_cast<const Scan*>(&message);
            if (readAngles && scan != nullptr && !scan->empty()) {
                benchmark::DoNotOptimize(scan->getPoint(0).getHAngle());
            }
            return true;
        },
        DataTypeFilter::allTypes(), "dropping handler");
    BasicDeviceContext context{bus};
    testsupport::zel3StoreBlocks(fake, context, [](UmboZEL3& d) {
        d.getConfigCustom().fields3().SensorX = 150;
        d.getConfigCustom().fields3().SensorYaw = 320;
    });
    auto driver = testsupport::zel3MakeDriver(fake, context,
                                              {{"ScanHasVehicleCoords", vehicle ? "true" : "false"}});
    if (!driver->init()) {
        state.SkipWithError("the driver did not initialise on the fake scanner");
        return;
    }
    testsupport::ZelBytes body = zel3BenchBody();
    const UmboDataHeader header(0, static_cast<UINT32>(body.size()), 1, DataTypeScanPointsZEL3);
    Zel3BenchBuffer buffer(body);
    std::istream in(&buffer);
    const Error none;
    // One scan first, so every reused buffer has its room.
    driver->receive(none, &header, in);
    const std::size_t before = benchalloc::allocations();
    for (auto _ : state) {
        buffer.rewind();
        in.clear();
        driver->receive(none, &header, in);
    }
    const std::size_t allocations = benchalloc::allocations() - before;
    if (published != static_cast<std::size_t>(state.iterations()) + 1) {
        state.SkipWithError("not every scan was published");
    }
    state.counters["allocs_per_scan"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["points_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kZel3BenchPoints), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), kZel3ScansPerSecond);
}

void BM_Zel3ScanScannerCoordinates(benchmark::State& state)
{
    zel3BenchReceive(state, false);
}

void BM_Zel3ScanVehicleCoordinates(benchmark::State& state)
{
    zel3BenchReceive(state, true);
}

void BM_Zel3ScanVehicleCoordinatesAnglesRead(benchmark::State& state)
{
    zel3BenchReceive(state, true, true);
}

void BM_Zel3ScanMemcpy(benchmark::State& state)
{
    const testsupport::ZelBytes body = zel3BenchBody();
    std::vector<UINT8> target(body.size());
    for (auto _ : state) {
        std::memcpy(target.data(), body.data(), body.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_Zel3ScanMemcpy);
BENCHMARK(BM_Zel3ScanScannerCoordinates);
BENCHMARK(BM_Zel3ScanVehicleCoordinates);
BENCHMARK(BM_Zel3ScanVehicleCoordinatesAnglesRead);

} // namespace

int main(int argc, char** argv)
{
    benchratio::addRatio("BM_Zel3ScanScannerCoordinates", "BM_Zel3ScanMemcpy");
    benchratio::addRatio("BM_Zel3ScanVehicleCoordinates", "BM_Zel3ScanMemcpy");
    benchratio::addRatio("BM_Zel3ScanVehicleCoordinatesAnglesRead", "BM_Zel3ScanMemcpy");
    benchratio::addCoreShare("BM_Zel3ScanScannerCoordinates", kZel3ScansPerSecond);
    benchratio::addCoreShare("BM_Zel3ScanVehicleCoordinates", kZel3ScansPerSecond);
    return benchratio::runAll(argc, argv);
}

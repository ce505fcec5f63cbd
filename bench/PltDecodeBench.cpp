// Decoding of the navigation scanner's "NLMDData" event (pose, 10 landmarks,
// 1440 distances with angles and remissions) by the PLT71 command layer, in
// bytes per second beside a memcpy of the same telegram bytes. A second
// figure decodes telegrams whose scanner clock jumps back by 1000 s each
// time (lost scans counted by division, a new time base): it must cost what
// a normal decode does. Allocations of one decode are counted for 10 and for
// 1440 points: they must not grow with the point count. The time per
// telegram and the share of one core are given at the scanner's 8 Hz.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"

#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirEventMessage.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/tavir/PLT71TavirLayer.hpp"
#include "support/FakePltScanner.hpp"
#include "support/TelegramBuilder.hpp"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;

namespace {

constexpr double kPltScansPerSecond = 8.0;

std::string pltBenchTelegram(std::size_t points, std::int32_t timestamp)
{
    testsupport::PltScanLayout scan;
    scan.distances = testsupport::pltDistances(points, 1500);
    scan.angles.resize(points);
    scan.remissions.resize(points);
    for (std::size_t i = 0; i < points; ++i) {
        scan.angles[i] = static_cast<std::uint32_t>(i * 250);
        scan.remissions[i] = static_cast<std::uint16_t>(i % 4096);
    }
    scan.timestamp = timestamp;
    std::vector<testsupport::PltLandmarkLayout> landmarks(10);
    for (std::size_t i = 0; i < landmarks.size(); ++i) {
        landmarks[i].id = static_cast<std::uint16_t>(i);
        landmarks[i].x = static_cast<std::int32_t>(1000 * i);
        landmarks[i].size = 80;
    }
    testsupport::PltPoseLayout pose;
    pose.x = -1500;
    pose.y = 2000;
    pose.heading = 270000;
    const std::string payload = testsupport::pltNlmdEvent("NLMDData", pose, landmarks, scan);
    const testsupport::Bytes frame = testsupport::TelegramBuilder(payload).mavoA();
    return std::string(frame.begin(), frame.end());
}

struct PltBenchLayer {
    Serializer bus;
    PLT71TavirLayer layer{bus, 3};
    PltBenchLayer()
    {
        static std::ostringstream quiet;
        traceInit(quiet, TLError, TraceFieldsAll, "%X.%f");
        layer.init(boost::asio::ip::make_address("127.0.0.1"), 1, true, false, {}, MountingPosition(), true, false);
    }
    void decode(std::string& frame)
    {
        TavirEventMessage message(reinterpret_cast<UINT8*>(frame.data()), TavirBase::MaVo_A,
                                  static_cast<UINT32>(frame.size()));
        layer.decoder_NLMD(message);
    }
};

void BM_PltDecodeNlmdData(benchmark::State& state)
{
    PltBenchLayer b;
    // Consecutive scans 125 ms apart, as the scanner sends them.
    std::string frames[2] = {pltBenchTelegram(1440, 1000), pltBenchTelegram(1440, 1125)};
    std::size_t i = 0;
    for (auto _ : state) {
        b.decode(frames[i++ & 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames[0].size()));
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), kPltScansPerSecond);
}
BENCHMARK(BM_PltDecodeNlmdData);

void BM_PltDecodeAfterClockJump(benchmark::State& state)
{
    PltBenchLayer b;
    // Every second telegram lies 1000 s before the one in front of it.
    std::string frames[2] = {pltBenchTelegram(1440, 1000000), pltBenchTelegram(1440, 1000)};
    std::size_t i = 0;
    for (auto _ : state) {
        b.decode(frames[i++ & 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames[0].size()));
}
BENCHMARK(BM_PltDecodeAfterClockJump);

void BM_PltMemcpyNlmdData(benchmark::State& state)
{
    benchratio::memcpyBaseline(state, pltBenchTelegram(1440, 1000));
}
BENCHMARK(BM_PltMemcpyNlmdData);

std::size_t pltAllocationsOfOneDecode(std::size_t points)
{
    PltBenchLayer b;
    std::string first = pltBenchTelegram(points, 1000);
    std::string second = pltBenchTelegram(points, 1125);
    b.decode(first); // sizes the reused buffers
    const std::size_t before = benchalloc::allocations();
    b.decode(second);
    return benchalloc::allocations() - before;
}

} // namespace

int main(int argc, char** argv)
{
    benchratio::addRatio("BM_PltDecodeNlmdData", "BM_PltMemcpyNlmdData");
    benchratio::addRatio("BM_PltDecodeAfterClockJump", "BM_PltDecodeNlmdData");
    benchratio::addCoreShare("BM_PltDecodeNlmdData", kPltScansPerSecond);
    const int result = benchratio::runAll(argc, argv);
    const std::size_t small = pltAllocationsOfOneDecode(10);
    const std::size_t full = pltAllocationsOfOneDecode(1440);
    std::printf("Allocations of one NLMDData decode: %zu with 10 points, %zu with 1440 points (%s per point)\n", small,
                full, small == full ? "none" : "SOME");
    return result;
}

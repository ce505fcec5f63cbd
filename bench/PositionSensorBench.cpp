// The position sensors' receive paths: NMEA sentences (an RMC and a GGA of
// one epoch) through the parser into a position and its list, and Xsens 0x32
// measurement messages decoded, and framed and decoded from a line; memcpy of
// the same bytes is the baseline of the same run. Allocations are counted per
// message. Last, the Xsens reader on a pseudo-terminal set to 921600 Baud
// against the 930 messages a second such a line carries (90 bytes a message,
// 11 bits a byte). The time per sentence or message and the share of one
// core are given at the receiver's two sentences a second and at the 930
// messages a second of the Xsens line.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/measurements/MeasurementList.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/NMEAParser.hpp"
#include "research/devices/Xsens.hpp"

#include "support/PtyPair.hpp"
#include "support/XsensUnit.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace vard::research;
using devices::Xsens;

namespace {

constexpr double kXsensLineMessagesPerSecond = 921600.0 / 11.0 / 90.0;
constexpr double kNmeaSentencesPerSecond = 2.0;

const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

struct XsensBenchDevice
{
    Serializer bus;
    BasicDeviceContext context{bus};
    Xsens::Ptr device;
    explicit XsensBenchDevice(const std::string& path = "/dev/null", const char* baud = "115200")
    {
        ConfigValues values("Xsens", "bench");
        values["DeviceID"] = "1";
        values["Device"] = "\"" + path + "\"";
        values["BaudRate"] = baud;
        device.reset(new Xsens("Xsens", "bench", context, values));
    }
};

void BM_NmeaEpoch(benchmark::State& state)
{
    benchtrace::quiet();
    NMEAParser parser(false);
    PositionWGS84 position;
    MeasurementList list;
    std::size_t messages = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        list.clear();
        const std::size_t before = benchalloc::allocations();
        benchmark::DoNotOptimize(parser.parseNMEAString(kRmc, position, list));
        benchmark::DoNotOptimize(parser.parseNMEAString(kGga, position, list));
        allocations += benchalloc::allocations() - before;
        messages += 2;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kRmc.size() + kGga.size())));
    state.counters["allocs_per_sentence"] = static_cast<double>(allocations) / static_cast<double>(messages);
    benchratio::countTelegrams(state, static_cast<double>(messages), kNmeaSentencesPerSecond);
}
BENCHMARK(BM_NmeaEpoch);

void BM_NmeaMemcpy(benchmark::State& state)
{
    const std::string both = kRmc + kGga;
    std::vector<char> out(both.size());
    for (auto _ : state) {
        std::memcpy(out.data(), both.data(), both.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * both.size()));
}
BENCHMARK(BM_NmeaMemcpy);

void BM_XsensDecode(benchmark::State& state)
{
    benchtrace::quiet();
    XsensBenchDevice bench;
    const testsupport::Bytes data = testsupport::xsensMeasurementData(testsupport::XsensSample());
    PositionWGS84 position;
    MeasurementList list;
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = benchalloc::allocations();
        benchmark::DoNotOptimize(bench.device->decodeMeasurement(data.data(), position, list));
        allocations += benchalloc::allocations() - before;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["allocs_per_msg"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["list_size"] = static_cast<double>(list.size());
    benchratio::countTelegrams(state, static_cast<double>(state.iterations()), kXsensLineMessagesPerSecond);
}
BENCHMARK(BM_XsensDecode);

void BM_XsensMemcpy(benchmark::State& state)
{
    const testsupport::Bytes frame = testsupport::xsensMeasurement(testsupport::XsensSample());
    std::vector<std::uint8_t> out(frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_XsensMemcpy);

// Framed messages from a pipe through the frame reader and the decoder, as
// the reception thread reads them (the frame reader takes its bytes from the
// block the driver read from the line).
void BM_XsensReadFromLine(benchmark::State& state)
{
    benchtrace::quiet();
    constexpr int kFrames = 256;
    const testsupport::Bytes frame = testsupport::xsensMeasurement(testsupport::XsensSample());
    testsupport::Bytes block;
    for (int i = 0; i < kFrames; ++i) {
        block.insert(block.end(), frame.begin(), frame.end());
    }
    XsensBenchDevice bench;
    PositionWGS84 position;
    MeasurementList list;
    std::size_t messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int ends[2];
        if (::pipe(ends) != 0 || ::write(ends[1], block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            state.SkipWithError("pipe");
            return;
        }
        ::close(ends[1]);
        bench.device->adoptLine(ends[0]);
        state.ResumeTiming();
        for (int i = 0; i < kFrames; ++i) {
            messages += bench.device->readData(position, list) ? 1 : 0;
        }
    }
    bench.device->close();
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.SetBytesProcessed(static_cast<std::int64_t>(messages * frame.size()));
    benchratio::countTelegrams(state, static_cast<double>(messages), kXsensLineMessagesPerSecond);
}
BENCHMARK(BM_XsensReadFromLine);

// A writer on the master side sends as fast as the pseudo-terminal takes;
// the reader is the driver's, on a line set up at 921600 Baud.
void BM_XsensPty921600(benchmark::State& state)
{
    benchtrace::quiet();
    testsupport::PtyPair pty;
    if (!pty.valid()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    XsensBenchDevice bench(pty.path(), "921600");
    if (!bench.device->open()) {
        state.SkipWithError("line set-up failed");
        return;
    }
    const testsupport::Bytes frame = testsupport::xsensMeasurement(testsupport::XsensSample());
    testsupport::Bytes block;
    for (int i = 0; i < 64; ++i) {
        block.insert(block.end(), frame.begin(), frame.end());
    }
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        while (writing.load()) {
            std::size_t done = 0;
            while (done < block.size() && writing.load()) {
                const ssize_t n = ::write(pty.master(), block.data() + done, block.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                }
            }
        }
    });
    PositionWGS84 position;
    MeasurementList list;
    std::size_t messages = 0;
    for (auto _ : state) {
        messages += bench.device->readData(position, list) ? 1 : 0;
    }
    writing.store(false);
    // Unblock a writer waiting on a full pseudo-terminal.
    std::vector<std::uint8_t> drain(4096);
    while (writer.joinable()) {
        for (int i = 0; i < 64; ++i) {
            if (::read(pty.slave(), drain.data(), drain.size()) <= 0) {
                break;
            }
        }
        writer.join();
    }
    bench.device->close();
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["x_line_rate"] = benchmark::Counter(static_cast<double>(messages) / kXsensLineMessagesPerSecond,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XsensPty921600)->UseRealTime();

const bool g_positionBenchRatios = [] {
    benchratio::addRatio("BM_NmeaEpoch", "BM_NmeaMemcpy");
    benchratio::addRatio("BM_XsensDecode", "BM_XsensMemcpy");
    benchratio::addRatio("BM_XsensReadFromLine", "BM_XsensMemcpy");
    benchratio::addCoreShare("BM_NmeaEpoch", kNmeaSentencesPerSecond);
    benchratio::addCoreShare("BM_XsensDecode", kXsensLineMessagesPerSecond);
    benchratio::addCoreShare("BM_XsensReadFromLine", kXsensLineMessagesPerSecond);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

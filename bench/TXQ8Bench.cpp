// The TX-Q8 driver's sensor state per scan: onScanReceived, as the
// multi-layer reception thread calls it before each scan, with a command
// layer holding 16 protective fields, 10 evaluation cases and 10 output
// lines, beside a plain copy of the same SensorStateInfo. Both connections
// go to the tests' fake scanners on 127.0.0.1. The counter share_of_80ms is
// the time of one call as a percentage of the scan period at 12.5 Hz. The
// device is started as the manager starts it; when what it publishes is not
// the scanner's sensor state, both figures are skipped with an error.
#include "BenchRatio.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/SensorStateInfo.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/TXQ8.hpp"
#include "support/FakeScanner.hpp"
#include "support/FakeZelScanner.hpp"
#include "support/TxScannerScripts.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

using namespace vard::research;

namespace {

constexpr double kTxq8BenchScanPeriodSeconds = 0.080;

struct Txq8BenchRig {
    Serializer bus;
    BasicDeviceContext context{bus};
    testsupport::FakeZelScanner zel{testsupport::FakeZelScanner::Persona::TXQ8};
    testsupport::FakeScanner tavir{testsupport::MaVoEncoding::B};
    devices::TXQ8::Ptr txq8;
    std::mutex lastMutex;
    std::optional<SensorStateInfo> last;
    Serializer::HandlerId handle{};
    bool started = false;

    static testsupport::Txq8Persona persona()
    {
        testsupport::Txq8Persona p;
        for (int i = 0; i < 16; ++i) {
            testsupport::Txq8FieldLayout field;
            field.number = static_cast<std::uint8_t>(i + 1);
            field.segmentedCount = 1;
            for (std::uint16_t a = 0; a < 40; ++a) {
                field.points.emplace_back(static_cast<std::uint16_t>(a * 8), 1000, 2000);
            }
            field.pointCount = static_cast<std::uint16_t>(field.points.size());
            field.name = "field " + std::to_string(i + 1);
            field.comment = "bench";
            p.fields.push_back(testsupport::txq8Field(field));
        }
        p.fieldCount = testsupport::MavoBData().u16(16);
        std::vector<testsupport::Txq8EvalCaseLayout> cases;
        for (int i = 0; i < 10; ++i) {
            testsupport::Txq8EvalCaseLayout c;
            c.number = static_cast<std::uint8_t>(i + 1);
            c.field = static_cast<std::uint8_t>(i + 1);
            c.name = "case " + std::to_string(i + 1);
            c.comment = "bench";
            cases.push_back(c);
        }
        p.evalCases = testsupport::txq8EvalCases(cases);
        return p;
    }

    Txq8BenchRig()
    {
        zel.setStatusWord(8, 0x0001);
        zel.setStatusWord(7, 3);
        testsupport::addTxq8Answers(tavir, persona());
        ConfigValues values("TXQ8", "bench");
        values.insert_or_assign("DeviceID", "4");
        values.insert_or_assign("IPAddress", "127.0.0.1");
        values.insert_or_assign("ZelPortNumber", std::to_string(zel.port()));
        values.insert_or_assign("TavirPortNumber", std::to_string(tavir.getPort()));
        values.insert_or_assign("WithAutomaticRestart", "false");
        txq8.reset(new devices::TXQ8("TXQ8", "bench", context, values));
        // Started as the manager starts it: only a running device publishes.
        started = txq8->callInit();
        txq8->signalStartupCompleted();
        started = started && txq8->callRun();
        if (!started) {
            std::fprintf(stderr, "TXQ8 bench: the device did not start on the fake scanners\n");
        }
        handle = bus.registerMessageHandler(
            [this](const Serializable& m, UINT8) {
                if (const auto* info = dynamic_cast<const SensorStateInfo*>(&m)) {
                    std::lock_guard<std::mutex> lock(lastMutex);
                    last = *info;
                }
                return true;
            },
            DataTypeFilter::allTypes(), "bench sensor state");
    }
    ~Txq8BenchRig()
    {
        bus.unregisterMessageHandler(handle);
        txq8->callStop();
        txq8->callShutdown();
    }

    SensorStateInfo published()
    {
        txq8->onScanReceived();
        std::lock_guard<std::mutex> lock(lastMutex);
        return last.value_or(SensorStateInfo());
    }
};

Txq8BenchRig& txq8BenchRig()
{
    static std::ostringstream quiet;
    static const bool silenced = (traceInit(quiet, TLError, TraceFieldsAll, "%X.%f"), true);
    (void)silenced;
    static Txq8BenchRig rig;
    return rig;
}

void reportShare(benchmark::State& state, std::chrono::steady_clock::duration spent)
{
    const double perCall = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    state.counters["us_per_scan"] = perCall * 1e6;
    state.counters["share_of_80ms_percent"] = 100.0 * perCall / kTxq8BenchScanPeriodSeconds;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Sets the sample's counters; false (the run skipped with an error) when the
// sample is not the scanner's sensor state, as a figure taken on an empty one
// would measure nothing of the driver.
bool realSensorState(benchmark::State& state, const Txq8BenchRig& rig, const SensorStateInfo& sample)
{
    const std::size_t fields = sample.getFields().getFields().size();
    const std::size_t evalCases = sample.getEvalCases().getEvalCases().size();
    const std::size_t measurements = sample.getMeasurementList().size();
    state.counters["fields"] = static_cast<double>(fields);
    state.counters["eval_cases"] = static_cast<double>(evalCases);
    state.counters["measurements"] = static_cast<double>(measurements);
    if (rig.started && fields == 16 && evalCases == 10 && measurements > 0) {
        return true;
    }
    std::fprintf(stderr, "TXQ8 bench: no real sensor state (%zu fields, %zu evaluation cases, %zu measurements)\n",
                 fields, evalCases, measurements);
    state.SkipWithError("the sensor state published per scan is not the scanner's");
    return false;
}

void BM_Txq8SensorStatePerScan(benchmark::State& state)
{
    Txq8BenchRig& rig = txq8BenchRig();
    if (!realSensorState(state, rig, rig.published())) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.txq8->onScanReceived();
    }
    reportShare(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Txq8SensorStatePerScan);

void BM_Txq8SensorStateCopy(benchmark::State& state)
{
    Txq8BenchRig& rig = txq8BenchRig();
    const SensorStateInfo sample = rig.published();
    if (!realSensorState(state, rig, sample)) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SensorStateInfo copy = sample;
        benchmark::DoNotOptimize(&copy);
        benchmark::ClobberMemory();
    }
    reportShare(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Txq8SensorStateCopy);

const bool kTxq8Ratios = [] {
    benchratio::addRatio("BM_Txq8SensorStatePerScan", "BM_Txq8SensorStateCopy", false);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

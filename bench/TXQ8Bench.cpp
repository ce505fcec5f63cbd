// The TX-Q8 driver's sensor state per scan: onScanReceived, as the
// multi-layer reception thread calls it before each scan, with a command
// layer holding 16 protective fields, 10 evaluation cases and 10 output
// lines, beside a plain copy of the same SensorStateInfo. Both connections
// go to the tests' fake scanners on 127.0.0.1. The counter share_of_80ms is
// the time of one call as a percentage of the scan period at 12.5 Hz.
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
        if (!txq8->init()) {
            std::fprintf(stderr, "TXQ8 bench: init failed\n");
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
        txq8->shutdown();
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

void BM_Txq8SensorStatePerScan(benchmark::State& state)
{
    Txq8BenchRig& rig = txq8BenchRig();
    const SensorStateInfo sample = rig.published();
    state.counters["fields"] = static_cast<double>(sample.getFields().getFields().size());
    state.counters["eval_cases"] = static_cast<double>(sample.getEvalCases().getEvalCases().size());
    state.counters["measurements"] = static_cast<double>(sample.getMeasurementList().size());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.txq8->onScanReceived();
    }
    reportShare(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Txq8SensorStatePerScan);

void BM_Txq8SensorStateCopy(benchmark::State& state)
{
    const SensorStateInfo sample = txq8BenchRig().published();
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

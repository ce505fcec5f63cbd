// Starting a KRT21: init and run against the fake scanner answering at once
// on loopback, with the device's 1 ms answer polling. Baseline: the same
// number of request/answer exchanges (16) made by a plain loopback client
// with the same fake, each followed by a 1 ms pause, the wait the device's
// polling may add. The ratio shows what the driver and the device base add
// on top of the exchanges themselves; it should stay at or below about 1.5.
#include "BenchRatio.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/KRT21.hpp"
#include "support/FakeScanner.hpp"
#include "support/LoopbackClient.hpp"
#include "support/TelegramBuilder.hpp"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

using namespace vard::research;

namespace {

constexpr std::size_t kKrtExchanges = 16;

void BM_KrtInitRun(benchmark::State& state)
{
    std::ostringstream traces;
    traceInit(traces, TLError, TraceFieldLevel, "%X.%f");
    testsupport::FakeScanner fake;
    testsupport::addKrtAnswers(fake);
    Serializer bus;
    BasicDeviceContext context(bus);
    ConfigValues values("KRT21", "bench");
    values.insert_or_assign("DeviceID", "5");
    values.insert_or_assign("IPAddress", "127.0.0.1");
    values.insert_or_assign("PortNumber", std::to_string(fake.getPort()));
    values.insert_or_assign("WithAutomaticRestart", "false");
    std::unique_ptr<devices::KRT21, Device::Deleter> device(new devices::KRT21("KRT21", "bench", context, values));
    for (auto _ : state) {
        if (!device->init() || !device->run()) {
            state.SkipWithError("init or run failed");
            break;
        }
        state.PauseTiming();
        device->stop();
        fake.clearRecords();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_KrtExchangesBaseline(benchmark::State& state)
{
    testsupport::FakeScanner fake;
    testsupport::addKrtAnswers(fake);
    testsupport::LoopbackClient client(fake.getPort());
    const testsupport::Bytes request = testsupport::TelegramBuilder("RN SerialNumber").mavoA();
    const std::size_t answerSize = fake.frame("RA SerialNumber 8 12345678").size();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kKrtExchanges; ++i) {
            client.send(request);
            if (client.read(answerSize).size() != answerSize) {
                state.SkipWithError("no answer");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        fake.clearRecords();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_KrtInitRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_KrtExchangesBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

const bool kKrtRatios = [] {
    benchratio::addRatio("BM_KrtInitRun/min_time:2.000/real_time", "BM_KrtExchangesBaseline/min_time:2.000/real_time");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

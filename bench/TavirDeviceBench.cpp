// Receiving scan telegrams on the command-protocol device base: the fake
// scanner blasts ~10 KB "LMDscandata" telegrams over loopback into a device
// whose scan decoder does nothing, so the figure is the device's receive path
// (transport reader, chunk append, frame search, routing, removal of the
// handled telegram). Baseline: a plain read loop on a loopback socket from
// the same fake, draining the same bytes. Figures are telegrams per second;
// the ratio is the device's share of what the socket alone delivers.
//
// A run that traces "Input buffer space is to small" (a chunk that did not
// fit the receive buffer) is reported as an error instead of a figure.
#include "BenchRatio.hpp"

#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/protocol/TavirDevice.hpp"
#include "research/runtime/Trace.hpp"
#include "support/FakeScanner.hpp"
#include "support/LoopbackClient.hpp"
#include "support/TavirTestDevice.hpp"
#include "support/TelegramBuilder.hpp"

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

using namespace vard::research;
using testsupport::FakeScanner;
using testsupport::RequestMatch;
using testsupport::TelegramBuilder;

namespace {

constexpr std::size_t kTavirBatch = 200;
constexpr std::size_t kTavirScanBytes = 10000;
constexpr auto kTavirWaitLimit = std::chrono::seconds(30);

testsupport::Bytes scanTelegram()
{
    std::string payload = "SN LMDscandata 1 0 1 ";
    while (payload.size() < kTavirScanBytes) {
        payload += "1F4 ";
    }
    return TelegramBuilder(payload).mavoA();
}

void BM_TavirDeviceReceive(benchmark::State& state)
{
    std::ostringstream traces;
    traceInit(traces, TLWarning, TraceFieldLevel, "%X.%f");
    const testsupport::Bytes telegram = scanTelegram();
    FakeScanner fake;
    fake.answer(RequestMatch::byName("RN", "DeviceIdent"), "RA DeviceIdent 5 KRT21 5 V1.41");
    Serializer bus;
    BasicDeviceContext context(bus);
    auto device = testsupport::TavirTestDevice::create(
        context, {{"IPAddress", "127.0.0.1"}, {"PortNumber", std::to_string(fake.getPort())},
                  {"TimeSyncTimeServerIPAddress", "127.0.0.1"}});
    device->scanDecoder = [](UINT8*, UINT32, Scan&) {};
    if (!device->callInit() || !device->callRun()) {
        state.SkipWithError("the device did not connect to the fake scanner");
        return;
    }
    unsigned expected = device->scanCalls.load();
    for (auto _ : state) {
        expected += kTavirBatch;
        fake.blast(telegram, kTavirBatch);
        const auto end = std::chrono::steady_clock::now() + kTavirWaitLimit;
        while (device->scanCalls.load() < expected) {
            if (std::chrono::steady_clock::now() > end) {
                state.SkipWithError("telegrams were lost");
                return;
            }
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTavirBatch));
    device.reset();
    traceInit(std::cerr, TLNote, TraceFieldsAll, "%X.%f");
    if (traces.str().find("Input buffer space is to small") != std::string::npos) {
        state.SkipWithError("a chunk did not fit the receive buffer");
    }
}

void BM_TavirPlainReadLoop(benchmark::State& state)
{
    const testsupport::Bytes telegram = scanTelegram();
    FakeScanner fake;
    testsupport::LoopbackClient client(fake.getPort());
    if (!fake.waitForConnection()) {
        state.SkipWithError("no connection to the fake scanner");
        return;
    }
    const std::size_t batchBytes = telegram.size() * kTavirBatch;
    for (auto _ : state) {
        fake.blast(telegram, kTavirBatch);
        if (client.read(batchBytes, kTavirWaitLimit).size() != batchBytes) {
            state.SkipWithError("bytes were lost");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTavirBatch));
}

BENCHMARK(BM_TavirDeviceReceive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TavirPlainReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

const bool kTavirRatios = [] {
    benchratio::addRatio("BM_TavirDeviceReceive/min_time:2.000/real_time", "BM_TavirPlainReadLoop/min_time:2.000/real_time");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

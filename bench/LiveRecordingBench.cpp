// Live recording: messages per second from the device manager's bus, through
// the live-connection worker's forwarding onto the application's bus and the
// recording's queue, into the file, against UMRStreamOut writing the same
// messages on one thread; and what a publication costs the device thread
// with that chain behind it, against publishing on a bus without handlers.
// Messages carry a 1 KB body.
#include "BenchMessage.hpp"
#include "BenchRatio.hpp"

#include "shell/DevicePlayer.hpp"
#include "shell/LiveRecorder.hpp"

#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"
#include "research/recording/UMRStreamOut.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vard::research;

namespace {

using LiveBenchMsg = benchmsg::BodyMessage;

constexpr std::size_t kLiveBenchBody = 1024;
constexpr std::size_t kLiveBenchDrainEvery = 4096;

std::string liveBenchFile(const char* name)
{
    return "/tmp/rangoram-live-bench-" + std::to_string(getpid()) + "-" + name + ".umr";
}

// A connected worker (the dummy device sends nothing) with a recording
// behind the application's bus.
struct LiveBenchChain {
    Serializer applicationBus;
    LiveRecorder recorder;
    std::unique_ptr<DevicePlayer> player;
    Serializer::HandlerId writer;
    std::string file;

    explicit LiveBenchChain(const char* name) : file(liveBenchFile(name))
    {
        player = std::make_unique<DevicePlayer>(&applicationBus, [](DevicePlayer::PlayerStatus) {});
        player->startConnect("DummyDevice", "");
        while (!player->isConnected()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        player->getManager()->stopDevices();
        recorder.start(file, {});
        writer = applicationBus.registerMessageHandler(
            [this](const Serializable& m, UINT8 id) { return recorder.messageWriter(m, id); },
            DataTypeFilter::allTypes(), "writer");
    }
    ~LiveBenchChain()
    {
        applicationBus.unregisterIfRegistered(writer);
        recorder.stop();
        player.reset();
        std::remove(file.c_str());
    }
    Serializer& deviceBus() { return player->getManager()->getSerializer(); }
};

// Device bus to file, drained: the whole chain's throughput.
void BM_LiveChainToFile(benchmark::State& state)
{
    setTraceLevel(TLOff);
    LiveBenchChain chain("chain");
    const LiveBenchMsg msg(kLiveBenchBody);
    std::size_t n = 0;
    for (auto _ : state) {
        chain.deviceBus().notifyMessageHandlers(msg, 1);
        if (++n % kLiveBenchDrainEvery == 0) {
            chain.recorder.waitUntilWritten(std::chrono::seconds(30));
        }
    }
    chain.recorder.waitUntilWritten(std::chrono::seconds(30));
    if (chain.recorder.hasFailed()) {
        state.SkipWithError("the recording failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The same messages written by UMRStreamOut on this thread.
void BM_UMRStreamOutOneThread(benchmark::State& state)
{
    setTraceLevel(TLOff);
    const std::string file = liveBenchFile("direct");
    UMRStreamOut writer(file);
    const LiveBenchMsg msg(kLiveBenchBody);
    for (auto _ : state) {
        writer.write(msg, 1);
    }
    writer.close();
    std::remove(file.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// What the device thread spends per message with the chain behind it; the
// drains are not counted.
void BM_LiveChainDeviceThread(benchmark::State& state)
{
    setTraceLevel(TLOff);
    LiveBenchChain chain("device");
    const LiveBenchMsg msg(kLiveBenchBody);
    std::size_t n = 0;
    for (auto _ : state) {
        chain.deviceBus().notifyMessageHandlers(msg, 1);
        if (++n % kLiveBenchDrainEvery == 0) {
            state.PauseTiming();
            chain.recorder.waitUntilWritten(std::chrono::seconds(30));
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PublishWithoutHandlers(benchmark::State& state)
{
    setTraceLevel(TLOff);
    Serializer bus;
    const LiveBenchMsg msg(kLiveBenchBody);
    for (auto _ : state) {
        bus.notifyMessageHandlers(msg, 1);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_LiveChainToFile)->UseRealTime();
BENCHMARK(BM_UMRStreamOutOneThread)->UseRealTime();
BENCHMARK(BM_LiveChainDeviceThread)->UseRealTime();
BENCHMARK(BM_PublishWithoutHandlers)->UseRealTime();

const bool kLiveBenchRatios = [] {
    benchratio::addRatio("BM_LiveChainToFile/real_time", "BM_UMRStreamOutOneThread/real_time");
    benchratio::addRatio("BM_LiveChainDeviceThread/real_time", "BM_PublishWithoutHandlers/real_time", false);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

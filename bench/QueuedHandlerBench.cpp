// The queued bus subscriber: what a publication costs the publishing device
// with a queued handler on the bus, against the same handler registered
// plainly; and how many messages per second pass through the queue to its
// consumer thread, against calling the handler directly on the publisher.
// Messages carry a 1 KB body (an object list, a vehicle state) and are
// queued as their bytes, as the recorder queues them.
#include "BenchMessage.hpp"
#include "BenchRatio.hpp"

#include "research/recording/QueuedHandler.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"

#include <chrono>
#include <cstring>
#include <vector>

using namespace vard::research;

namespace {

using BodyMsg = benchmsg::BodyMessage;

struct Touch {
    long* count;
    bool operator()(const Serializable& msg, UINT8 deviceId) const
    {
        benchmark::DoNotOptimize(&msg);
        *count += deviceId;
        return true;
    }
};

constexpr std::size_t kBodyBytes = 1024;
constexpr std::size_t kDrainEvery = 2048;

// The publisher's cost: the plain handler runs on it.
void BM_PublishPlainHandler(benchmark::State& state)
{
    setTraceLevel(TLOff);
    long count = 0;
    Serializer bus;
    bus.registerMessageHandler(Touch{&count}, DataTypeFilter::allTypes(), "plain");
    const BodyMsg msg(kBodyBytes);
    for (auto _ : state) {
        bus.notifyMessageHandlers(msg, 1);
    }
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations());
}

// The publisher's cost with the handler behind the queue: copy and enqueue.
// The queue is emptied, outside the timing, before it could fill.
void BM_PublishQueuedHandler(benchmark::State& state)
{
    setTraceLevel(TLOff);
    long count = 0;
    Serializer bus;
    QueuedHandler queued(bus, Touch{&count}, DataTypeFilter::allTypes(), "queued", 2 * kDrainEvery,
                         QueuedHandler::Copy::Bytes);
    const BodyMsg msg(kBodyBytes);
    std::size_t sinceDrain = 0;
    for (auto _ : state) {
        bus.notifyMessageHandlers(msg, 1);
        if (++sinceDrain == kDrainEvery) {
            state.PauseTiming();
            queued.waitUntilIdle(std::chrono::seconds(10));
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    queued.stop();
    state.counters["dropped"] = static_cast<double>(queued.getNumDropped());
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations());
}

// Messages per second handed to the handler through the queue, from
// publication to the consumer's call, in batches that fit the queue.
void BM_ThroughQueue(benchmark::State& state)
{
    setTraceLevel(TLOff);
    long count = 0;
    Serializer bus;
    QueuedHandler queued(bus, Touch{&count}, DataTypeFilter::allTypes(), "queued", kDrainEvery,
                         QueuedHandler::Copy::Bytes);
    const BodyMsg msg(kBodyBytes);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kDrainEvery; ++i) {
            bus.notifyMessageHandlers(msg, 1);
        }
        queued.waitUntilIdle(std::chrono::seconds(10));
    }
    queued.stop();
    state.counters["dropped"] = static_cast<double>(queued.getNumDropped());
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(kDrainEvery));
}

const bool registered = [] {
    benchratio::addRatio("BM_PublishQueuedHandler", "BM_PublishPlainHandler", false);
    benchratio::addRatio("BM_ThroughQueue/real_time", "BM_PublishPlainHandler");
    return true;
}();

} // namespace

BENCHMARK(BM_PublishPlainHandler);
BENCHMARK(BM_PublishQueuedHandler);
BENCHMARK(BM_ThroughQueue)->UseRealTime();

BENCH_RATIO_MAIN()

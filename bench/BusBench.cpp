// Publishing on the data bus with 1, 5 and 20 handlers (taking every type, or
// one type each), against calling the
// same handlers through a plain vector of function objects (and through the
// same loop under one lock, the least the bus's guarantees cost); the filter
// test against a bitset lookup.
#include "BenchRatio.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"

#include <bitset>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

using namespace vard::research;

namespace {

// Carries a type and no body: reading and writing leave the stream alone and the size is 0, so the
// benchmarks time the dispatch and not any encoding.
class Msg : public Serializable
{
public:
    explicit Msg(DataType type) : m_type(type) {}
    std::istream& read(std::istream& is, const UmboDataHeader&) override { return is; }
    std::ostream& write(std::ostream& os) const override { return os; }
    UINT32 getSerializedSize() const override { return 0; }
    DataType getDataType() const override { return m_type; }

private:
    DataType m_type;
};

// The handler of every variant: touches the message and counts.
struct Counter {
    // A pointer, because the handlers are stored as copies: all copies then add to the one count,
    // which has to outlive them.
    long* count;
    bool operator()(const Serializable& msg, UINT8 deviceId) const
    {
        benchmark::DoNotOptimize(&msg);
        *count += deviceId;
        return true;
    }
};

void BM_PlainLoop(benchmark::State& state)
{
    long count = 0;
    // Holds range(0) copies of one handler, so a pass with 20 handlers adds 20 to count, as the
    // device id passed is 1.
    std::vector<std::function<bool(const Serializable&, UINT8)>> handlers(
        static_cast<std::size_t>(state.range(0)), Counter{&count});
    const Msg msg(DataTypeScanPointList);
    for (auto _ : state) {
        for (auto& h : handlers) {
            h(msg, 1);
        }
        // A compiler barrier, so that the additions of successive passes are not merged into one.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainLoopLocked(benchmark::State& state)
{
    long count = 0;
    std::recursive_mutex mutex;
    std::vector<std::function<bool(const Serializable&, UINT8)>> handlers(
        static_cast<std::size_t>(state.range(0)), Counter{&count});
    const Msg msg(DataTypeScanPointList);
    for (auto _ : state) {
        // Taken once per publication and held over all handler calls. No other thread uses this
        // mutex, so the figure shows the cost of locking without waiting.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        for (auto& h : handlers) {
            h(msg, 1);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations());
}

void BM_Bus(benchmark::State& state)
{
    setTraceLevel(TLOff);
    long count = 0;
    Serializer bus;
    for (int i = 0; i < state.range(0); ++i) {
        bus.registerMessageHandler(Counter{&count}, DataTypeFilter::allTypes(), "bench");
    }
    const Msg msg(DataTypeScanPointList);
    for (auto _ : state) {
        bus.notifyMessageHandlers(msg, 1);
    }
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations());
}

// The same with handlers that listen to one type each (the message's): the
// bus then asks the message for its type.
void BM_BusFiltered(benchmark::State& state)
{
    setTraceLevel(TLOff);
    long count = 0;
    Serializer bus;
    for (int i = 0; i < state.range(0); ++i) {
        // The filter names the type that msg reports, so the handlers match and the extra time
        // over BM_Bus is that of filtering.
        bus.registerMessageHandler(Counter{&count}, DataTypeFilter::single(DataTypeScanPointList),
                                   "bench");
    }
    const Msg msg(DataTypeScanPointList);
    for (auto _ : state) {
        bus.notifyMessageHandlers(msg, 1);
    }
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations());
}

// Four publishers on one bus: the lock hands publications from one thread to
// the next.
Serializer g_sharedBus;
// Not atomic although four threads publish: the count relies on the bus's lock running the
// handlers for one publication at a time.
long g_sharedCount = 0;

void BM_BusContended(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count, and
    // the bus outlives each call; without the flag every call would add five more handlers. Only
    // thread 0 touches the flag. The library holds the threads at the start of the timed loop
    // until all have arrived, so the handlers are registered before the first publication.
    static bool ready = false;
    if (state.thread_index() == 0 && !ready) {
        ready = true;
        setTraceLevel(TLOff);
        for (int i = 0; i < 5; ++i) {
            g_sharedBus.registerMessageHandler(Counter{&g_sharedCount},
                                               DataTypeFilter::allTypes(), "bench");
        }
    }
    const Msg msg(DataTypeScanPointList);
    for (auto _ : state) {
        g_sharedBus.notifyMessageHandlers(msg, 1);
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<DataType> randomTypes()
{
    // The fixed seed gives the same 4096 types on each call, so the filters and the bitset are
    // tested with the same sequence.
    std::mt19937 rng(7);
    std::vector<DataType> types(4096);
    for (auto& t : types) {
        t = static_cast<DataType>(rng() % 0x10000);
    }
    return types;
}

// A device's filter: a few ranges and single types.
DataTypeFilter deviceFilter()
{
    DataTypeFilter f;
    f.addRange(DataTypeScanPointListObsolete1, DataTypeScanPointList)
        .add(DataTypeObjectList)
        .add(DataTypeVehicleStateBasic)
        .addRange(DataTypeLogError, DataTypeLogDebug);
    return f;
}

void runFilter(benchmark::State& state, const DataTypeFilter& f)
{
    const auto types = randomTypes();
    std::size_t passed = 0;
    for (auto _ : state) {
        for (DataType t : types) {
            passed += f.isPassing(t) ? 1 : 0;
        }
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(types.size()));
}

void BM_FilterAllTypes(benchmark::State& state) { runFilter(state, DataTypeFilter::allTypes()); }
void BM_FilterDevice(benchmark::State& state) { runFilter(state, deviceFilter()); }

void BM_FilterLong(benchmark::State& state)
{
    DataTypeFilter f;
    // Adds 64 single types, 0x1000 to 0x10bd. With a step of 3 no two are neighbours, so they
    // cannot be joined into ranges. Of 4096 random types about 4 are expected to pass, so the
    // figure is mostly that of rejecting.
    for (UINT32 t = 0x1000; t < 0x1000 + 3 * 64; t += 3) {
        f.add(static_cast<DataType>(t));
    }
    runFilter(state, f);
}

void BM_Bitset(benchmark::State& state)
{
    // Static to keep its 8 KiB off the stack. It is filled from deviceFilter before the timed
    // loop, so it gives the same answers as the filter in BM_FilterDevice.
    static std::bitset<65536> bits;
    const DataTypeFilter f = deviceFilter();
    // The counter is wider than 16 bits because the loop ends at 0x10000, a value a 16-bit counter
    // would never reach.
    for (UINT32 t = 0; t < 0x10000; ++t) {
        bits[t] = f.isPassing(static_cast<DataType>(t));
    }
    const auto types = randomTypes();
    std::size_t passed = 0;
    for (auto _ : state) {
        for (DataType t : types) {
            passed += bits[t] ? 1 : 0;
        }
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(types.size()));
}

const bool registered = [] {
    for (const char* n : {"1", "5", "20"}) {
        const std::string plain = std::string("BM_PlainLoop/") + n;
        // Publishing to one or five handlers is held to twice a plain call loop.
        benchratio::addRatio(std::string("BM_Bus/") + n, plain, false, std::string(n) == "20" ? 0.0 : 2.0);
        benchratio::addRatio(std::string("BM_BusFiltered/") + n, plain, false);
        benchratio::addRatio(std::string("BM_PlainLoopLocked/") + n, plain, false);
    }
    benchratio::addRatio("BM_BusContended/threads:4", "BM_Bus/5", false);
    // Compared by lookups per second: a ratio above 1 means the filter is faster than the bitset.
    benchratio::addRatio("BM_FilterAllTypes", "BM_Bitset");
    benchratio::addRatio("BM_FilterDevice", "BM_Bitset");
    benchratio::addRatio("BM_FilterLong", "BM_Bitset");
    return true;
}();

} // namespace

BENCHMARK(BM_PlainLoop)->Arg(1)->Arg(5)->Arg(20);
BENCHMARK(BM_PlainLoopLocked)->Arg(1)->Arg(5)->Arg(20);
BENCHMARK(BM_Bus)->Arg(1)->Arg(5)->Arg(20);
BENCHMARK(BM_BusFiltered)->Arg(1)->Arg(5)->Arg(20);
// Measured in wall time, as CPU time would leave out what a thread spends asleep waiting for the
// lock.
BENCHMARK(BM_BusContended)->Threads(4)->UseRealTime();
BENCHMARK(BM_FilterAllTypes);
BENCHMARK(BM_FilterDevice);
BENCHMARK(BM_FilterLong);
BENCHMARK(BM_Bitset);

BENCH_RATIO_MAIN()

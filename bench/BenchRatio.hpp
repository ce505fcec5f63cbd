// Runs the registered benchmarks and then prints, for each pair named with
// addRatio, the measured figure beside its baseline from the same run, as a
// ratio of throughputs (bytes or items per second), so the numbers mean
// something on a noisy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

struct Pair {
    std::string measured;
    std::string baseline;
    // true: higher throughput is better (bytes/s); false: compare times.
    bool throughput;
    // The ratio the figure is held to (at least this throughput ratio, at
    // most this time ratio); 0: none.
    double floor = 0.0;
};

inline std::vector<Pair>& pairs()
{
    static std::vector<Pair> p;
    return p;
}

inline void addRatio(std::string measured, std::string baseline, bool throughput = true, double floor = 0.0)
{
    pairs().push_back({std::move(measured), std::move(baseline), throughput, floor});
}

// A figure held to a throughput of its own in bytes per second, for a
// target that no baseline of the same run stands for; printed in MiB/s, the
// unit of the table's "M/s".
struct RateFloor {
    std::string measured;
    double bytesPerSecond;
};

inline std::vector<RateFloor>& rateFloors()
{
    static std::vector<RateFloor> f;
    return f;
}

inline void addRateFloor(std::string measured, double bytesPerSecond)
{
    rateFloors().push_back({std::move(measured), bytesPerSecond});
}

// A decoder's cost per telegram and the share of one core it needs at its
// device's highest rate, from the counters countTelegrams sets; held to
// `aimPercent` of one core.
struct CoreShare {
    std::string measured;
    double telegramsPerSecond;
    double aimPercent;
};

inline std::vector<CoreShare>& coreShares()
{
    static std::vector<CoreShare> s;
    return s;
}

inline void addCoreShare(std::string measured, double telegramsPerSecond, double aimPercent = 1.0)
{
    coreShares().push_back({std::move(measured), telegramsPerSecond, aimPercent});
}

// Counters of a run that decoded `telegrams` telegrams: the time of one
// (ns_per_telegram) and the percentage of one core at `telegramsPerSecond`
// (core_pct), both from the same time as the throughput.
inline void countTelegrams(benchmark::State& state, double telegrams, double telegramsPerSecond)
{
    const auto kPerTelegram = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["ns_per_telegram"] = benchmark::Counter(telegrams * 1e-9, kPerTelegram);
    state.counters["core_pct"] = benchmark::Counter(telegrams / telegramsPerSecond / 100.0, kPerTelegram);
}

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // With repetitions the median stands for the benchmark, so that
            // a ratio is printed with --benchmark_report_aggregates_only too.
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if ((r.run_type != Run::RT_Iteration && !median) || r.iterations == 0) {
                continue;
            }
            const std::string name = median ? r.run_name.str() : r.benchmark_name();
            if (!median && m_medians.count(name) != 0) {
                continue;
            }
            Figure f;
            f.seconds = r.GetAdjustedRealTime();
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) {
                it = r.counters.find("items_per_second");
            }
            f.rate = (it != r.counters.end()) ? static_cast<double>(it->second) : 0.0;
            const auto ns = r.counters.find("ns_per_telegram");
            f.nsPerTelegram = ns != r.counters.end() ? static_cast<double>(ns->second) : 0.0;
            m_figures[name] = f;
            if (median) {
                m_medians.insert(name);
            }
        }
    }

    void printRatios() const
    {
        std::printf("\nRatios (same run):\n");
        for (const auto& p : pairs()) {
            const auto m = m_figures.find(p.measured);
            const auto b = m_figures.find(p.baseline);
            if (m == m_figures.end() || b == m_figures.end()) {
                continue;
            }
            if (p.throughput && b->second.rate > 0) {
                const double ratio = m->second.rate / b->second.rate;
                std::printf("  %-45s %8.3f x the throughput of %s%s\n", p.measured.c_str(), ratio,
                            p.baseline.c_str(), floorText(p, ratio).c_str());
            } else if (b->second.seconds > 0) {
                const double ratio = m->second.seconds / b->second.seconds;
                std::printf("  %-45s %8.3f x the time of %s%s\n", p.measured.c_str(), ratio, p.baseline.c_str(),
                            floorText(p, ratio).c_str());
            }
        }
        if (!coreShares().empty()) {
            std::printf("\nCost per telegram and share of one core at the device's highest rate:\n");
        }
        for (const auto& c : coreShares()) {
            const auto m = m_figures.find(c.measured);
            if (m == m_figures.end() || m->second.nsPerTelegram <= 0.0) {
                continue;
            }
            const double percent = m->second.nsPerTelegram * 1e-9 * c.telegramsPerSecond * 100.0;
            std::printf("  %-45s %10.0f ns per telegram, %8.1f /s: %7.3f %% of one core (aim < %.1f %%: %s)\n",
                        c.measured.c_str(), m->second.nsPerTelegram, c.telegramsPerSecond, percent, c.aimPercent,
                        percent < c.aimPercent ? "met" : "NOT met");
        }
        for (const auto& f : rateFloors()) {
            const auto m = m_figures.find(f.measured);
            if (m == m_figures.end()) {
                continue;
            }
            constexpr double kMiB = 1024.0 * 1024.0;
            std::printf("  %-45s %8.1f MiB/s (floor >= %.0f MiB/s: %s)\n", f.measured.c_str(), m->second.rate / kMiB,
                        f.bytesPerSecond / kMiB, m->second.rate >= f.bytesPerSecond ? "met" : "NOT met");
        }
    }

private:
    static std::string floorText(const Pair& p, double ratio)
    {
        if (p.floor <= 0.0) {
            return {};
        }
        const bool met = p.throughput ? ratio >= p.floor : ratio <= p.floor;
        char text[64];
        std::snprintf(text, sizeof(text), " (floor %s%.2f: %s)", p.throughput ? ">= " : "<= ", p.floor,
                      met ? "met" : "NOT met");
        return text;
    }

    struct Figure {
        double seconds = 0;
        double rate = 0;
        double nsPerTelegram = 0;
    };
    std::map<std::string, Figure> m_figures;
    std::set<std::string> m_medians;
};

// The usual baseline of a decoding benchmark: the same bytes copied.
inline void memcpyBaseline(benchmark::State& state, const std::string& bytes)
{
    std::string copy(bytes.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

inline int runAll(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchratio

#define BENCH_RATIO_MAIN()                                                                         \
    int main(int argc, char** argv) { return benchratio::runAll(argc, argv); }

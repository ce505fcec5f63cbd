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

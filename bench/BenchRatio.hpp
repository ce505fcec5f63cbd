// Runs the registered benchmarks and then prints, for each pair named with
// addRatio, the measured figure beside its baseline from the same run, as a
// ratio of throughputs (bytes or items per second), so the numbers mean
// something on a noisy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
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

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) {
                continue;
            }
            Figure f;
            f.seconds = r.GetAdjustedRealTime();
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) {
                it = r.counters.find("items_per_second");
            }
            f.rate = (it != r.counters.end()) ? static_cast<double>(it->second) : 0.0;
            m_figures[r.benchmark_name()] = f;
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

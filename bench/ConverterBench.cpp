// The converter on a synthetic recording (2000 scans of 5000 points of a
// 4-layer, 3-echo scanner over 100 degrees at 0.25 degrees), made once in a
// temporary folder:
// - the whole conversion (replay, binning, formatting, both tables), in bytes
//   of CSV written per second of CPU time, with the flush after every line
//   and without (the first held to 200 MiB/s);
//   baseline: the same bytes in lines of the same mean length, one fwrite per
//   line;
// - the replay alone with a handler that takes every scan, in bytes of the
//   recording per second; baseline: a plain read loop over the file, as
//   `cat file > /dev/null`;
// - the cell formatter alone on one scan's cells, in cells per second;
//   baseline: snprintf of each cell.
#include "BenchRatio.hpp"

#include "Converter.hpp"
#include "CsvLine.hpp"
#include "SampleRecording.hpp"

#include "research/messages/DataTypeFilter.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/recording/UntimedReplay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vard::research;
namespace fs = std::filesystem;

namespace {

// Scaled down from 10,000 scans to keep a run short on a shared machine.
constexpr UINT32 kScans = 2000;
constexpr UINT32 kPoints = 5000;

// The folder with the recording and the tables, removed at exit.
struct BenchFiles
{
    BenchFiles()
    {
        const char* tmp = std::getenv("TMPDIR");
        dir = fs::path(tmp != nullptr ? tmp : "/tmp") / ("converter-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        recording = (dir / "sample.umr").string();
        if (!SampleRecording::write(recording, kScans, kPoints)) {
            throw std::runtime_error("cannot write " + recording);
        }
    }
    ~BenchFiles()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    std::string recording;
    INT64 csvBytes = 0;
    INT64 csvLines = 0;
};

BenchFiles& files()
{
    static BenchFiles f;
    return f;
}

void convert(bool flushEachLine)
{
    BenchFiles& f = files();
    const std::string polar = (f.dir / "out.csv").string();
    const std::string cartesian = (f.dir / "out.3d.csv").string();
    {
        std::ostream devNull(nullptr);
        Converter converter(polar, cartesian, false, devNull);
        converter.setFlushEachLine(flushEachLine);
        EventMonitor monitor;
        UntimedReplay replay(monitor, monitor.newEvent());
        replay.getSerializer().registerMessageHandler(
            [&converter](const Serializable& m, UINT8 id) { return converter.onData(m, id); },
            DataTypeFilter::allTypes());
        if (!replay.openFile(f.recording)) {
            throw std::runtime_error("cannot open " + f.recording);
        }
        replay.start(DataTypeUndefined);
        replay.closeFile();
        converter.finish();
    }
    f.csvBytes = static_cast<INT64>(fs::file_size(polar) + fs::file_size(cartesian));
    f.csvLines = 2 * (kScans + 1);
}

void BM_ConvertFlushEachLine(benchmark::State& state)
{
    files(); // the recording is made before the clock runs
    for (auto _ : state) {
        convert(true);
    }
    state.SetBytesProcessed(state.iterations() * files().csvBytes);
}

void BM_ConvertNoFlush(benchmark::State& state)
{
    files();
    for (auto _ : state) {
        convert(false);
    }
    state.SetBytesProcessed(state.iterations() * files().csvBytes);
}

void BM_FwritePerLine(benchmark::State& state)
{
    BenchFiles& f = files();
    if (f.csvLines == 0) {
        convert(false); // the tables' size, when this runs alone
    }
    const std::size_t lineBytes = static_cast<std::size_t>(f.csvBytes / f.csvLines);
    std::vector<char> line(lineBytes, ';');
    line.back() = '\n';
    const std::string path = (f.dir / "fwrite.csv").string();
    for (auto _ : state) {
        std::FILE* out = std::fopen(path.c_str(), "w");
        for (INT64 i = 0; i < f.csvLines; ++i) {
            std::fwrite(line.data(), 1, line.size(), out);
        }
        std::fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * f.csvLines * static_cast<INT64>(lineBytes));
    fs::remove(path);
}

void BM_ReplayScans(benchmark::State& state)
{
    BenchFiles& f = files();
    UINT64 scans = 0;
    for (auto _ : state) {
        EventMonitor monitor;
        UntimedReplay replay(monitor, monitor.newEvent());
        replay.getSerializer().registerMessageHandler(
            [&scans](const Serializable& m, UINT8) {
                scans += m.getDataType() == DataTypeScanPointList ? 1 : 0;
                return true;
            },
            DataTypeFilter::allTypes());
        replay.openFile(f.recording);
        replay.start(DataTypeUndefined);
        replay.closeFile();
    }
    benchmark::DoNotOptimize(scans);
    state.SetBytesProcessed(state.iterations() * static_cast<INT64>(fs::file_size(f.recording)));
}

void BM_PlainReadLoop(benchmark::State& state)
{
    BenchFiles& f = files();
    std::vector<char> buffer(128 * 1024);
    for (auto _ : state) {
        const int fd = ::open(f.recording.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<INT64>(fs::file_size(f.recording)));
}

// The cells of one sample scan as the two tables hold them (distance and
// echo width; X, Y, Z and echo width), for the formatter alone.
std::vector<float> sampleCells()
{
    const Scan scan = SampleRecording::makeScan(0, kPoints, ptime(boost::gregorian::date(2024, 3, 1)));
    std::vector<float> cells;
    for (const ScanPoint& p : scan.getPointList()) {
        for (const float v : {p.getDist(), p.getEchoWidth(), p.getX(), p.getY(), p.getZ(), p.getEchoWidth()}) {
            cells.push_back(v);
        }
    }
    return cells;
}

void BM_FormatCells(benchmark::State& state)
{
    const std::vector<float> cells = sampleCells();
    CsvLine line;
    for (auto _ : state) {
        line.clear();
        line.appendGeneral5Cells(cells.data(), cells.size());
        benchmark::DoNotOptimize(line.view().data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<INT64>(cells.size()));
}

void BM_SnprintfCells(benchmark::State& state)
{
    const std::vector<float> cells = sampleCells();
    std::vector<char> row(cells.size() * CsvLine::kMaxCellChars);
    for (auto _ : state) {
        char* p = row.data();
        for (const float v : cells) {
            p += std::snprintf(p, CsvLine::kMaxCellChars, "%.5g;", static_cast<double>(v));
        }
        benchmark::DoNotOptimize(row.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<INT64>(cells.size()));
}

BENCHMARK(BM_ConvertFlushEachLine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertNoFlush)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwritePerLine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadLoop)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayScans)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatCells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnprintfCells)->Unit(benchmark::kMicrosecond);

const bool s_ratios = [] {
    benchratio::addRatio("BM_ConvertFlushEachLine/iterations:1", "BM_FwritePerLine/iterations:1");
    benchratio::addRatio("BM_ConvertNoFlush/iterations:1", "BM_FwritePerLine/iterations:1");
    benchratio::addRatio("BM_ConvertFlushEachLine/iterations:1", "BM_ConvertNoFlush/iterations:1");
    benchratio::addRatio("BM_ReplayScans/iterations:1", "BM_PlainReadLoop/iterations:2");
    benchratio::addRatio("BM_FormatCells", "BM_SnprintfCells");
    // 200 MiB of CSV per second of CPU time, with the flush after every line.
    benchratio::addRateFloor("BM_ConvertFlushEachLine/iterations:1", 200.0 * 1024 * 1024);
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

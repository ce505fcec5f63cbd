// Replay and live hand-over of the workbench's controller.
//
// Replay loading: every frame of a recording (scans of 2000 points, as a
// 4-layer scanner gives them, in its order and in random order) loaded
// through Player::loadFrame, in bytes of the recording per second, against
// reading the same file sequentially in 1 MiB blocks. Storing a live frame:
// LiveDispatch::storeFrame as a device thread calls it, against an
// uncontended lock, a flag test and an unlock.
#include "BenchRatio.hpp"
#include "BenchScan.hpp"

#include "shell/LiveDispatch.hpp"
#include "shell/Player.hpp"

#include "research/recording/UMRStreamOut.hpp"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <boost/make_shared.hpp>

#include <fstream>
#include <mutex>
#include <vector>

namespace {

// A recording of 2,000 scans of 2,000 points (112.5 MB) in the order the
// scanner gives them, and a smaller one whose points come in random order.
struct PlayerBenchFile {
    PlayerBenchFile(int scans, bool scannerOrder)
    {
        path = dir.filePath(QStringLiteral("bench.umr"));
        vard::research::UMRStreamOut out(path.toStdString());
        vard::research::Scan scan =
            scannerOrder ? benchscan::makeScanInScannerOrder(2000) : benchscan::makeScan(2000);
        const vard::research::ptime start(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
        for (int i = 0; i < scans; ++i) {
            out.write(scan, 1, start + boost::posix_time::milliseconds(80 * i));
        }
        out.close(start + boost::posix_time::seconds(600));
        size = QFileInfo(path).size();
    }
    QTemporaryDir dir;
    QString path;
    qint64 size = 0;
};

PlayerBenchFile& playerBenchFile(bool scannerOrder)
{
    static PlayerBenchFile ordered(2000, true);
    static PlayerBenchFile unordered(200, false);
    return scannerOrder ? ordered : unordered;
}

void BM_ReplayLoading(benchmark::State& state)
{
    PlayerBenchFile& file = playerBenchFile(state.range(0) != 0);
    QSettings settings(file.dir.filePath(QStringLiteral("bench.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("view3d/count"), 0);
    Player player(nullptr, &settings);
    if (!player.openUMRFile(file.path)) {
        state.SkipWithError("recording not opened");
        return;
    }
    const int frames = player.getFrameCount();
    Player::FramePtr frame;
    for (auto _ : state) {
        for (int k = 0; k < frames; ++k) {
            player.loadFrame(k, frame);
            benchmark::DoNotOptimize(frame.get());
        }
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}

void BM_SequentialFileRead(benchmark::State& state)
{
    PlayerBenchFile& file = playerBenchFile(state.range(0) != 0);
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        std::ifstream in(file.path.toStdString(), std::ios::binary);
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
            benchmark::DoNotOptimize(block.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}

void BM_StoreLiveFrame(benchmark::State& state)
{
    LiveDispatch dispatch;
    LiveDispatch::FrameEntry entry;
    entry.frame = boost::make_shared<vard::research::Frame>();
    for (auto _ : state) {
        LiveDispatch::FrameEntry copy = entry;
        benchmark::DoNotOptimize(dispatch.storeFrame(std::move(copy)));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LockAndFlag(benchmark::State& state)
{
    std::mutex mutex;
    bool flag = false;
    for (auto _ : state) {
        bool notify;
        {
            std::lock_guard<std::mutex> lock(mutex);
            notify = !flag;
            flag = true;
        }
        benchmark::DoNotOptimize(notify);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Argument 1: the recording in scanner order; 0: the one in random order.
BENCHMARK(BM_ReplayLoading)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialFileRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLiveFrame);
BENCHMARK(BM_LockAndFlag);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchratio::addRatio("BM_ReplayLoading/1", "BM_SequentialFileRead/1", true, 0.35);
    benchratio::addRatio("BM_ReplayLoading/0", "BM_SequentialFileRead/0");
    benchratio::addRatio("BM_StoreLiveFrame", "BM_LockAndFlag");
    return benchratio::runAll(argc, argv);
}

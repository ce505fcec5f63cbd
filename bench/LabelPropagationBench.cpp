// Label prediction along a recording: a full forward prediction of three
// selected labels over a recording of 5,000 frames (a scan of 500 points and
// a list of five tracked objects each), in frames per second, against loading
// the same frames with Player::loadFrame alone. The walk is dominated by the
// loading; the ratio shows what following the tracks and making the labels
// adds.
#include "BenchRatio.hpp"
#include "BenchScan.hpp"
#include "QuietTrace.hpp"

#include "shell/LabelWidget.hpp"
#include "shell/Player.hpp"

#include "research/data/LabeledObject.hpp"
#include "research/data/ObjectList.hpp"
#include "research/recording/UMRStreamOut.hpp"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kLabelBenchFrames = 5000;
constexpr int kLabelBenchObjects = 5;

// The recording on disk, in a temporary folder that is deleted together with this object.
struct LabelBenchRecording {
    LabelBenchRecording()
    {
        path = dir.filePath(QStringLiteral("labels.umr"));
        vard::research::UMRStreamOut out(path.toStdString());
        const vard::research::Scan scan = benchscan::makeScan(500);
        // A fixed start time keeps the recorded times the same in every run.
        const vard::research::ptime start(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
        for (int k = 0; k < kLabelBenchFrames; ++k) {
            // 40 ms per frame, that is 25 frames a second; the last frame, 4999, lies at 199.96 s.
            const vard::research::ptime t = start + boost::posix_time::milliseconds(40 * k);
            out.write(scan, 1, t);
            vard::research::ObjectList objects;
            objects.setDeviceID(1);
            objects.setTimestamp(t);
            for (int i = 0; i < kLabelBenchObjects; ++i) {
                vard::research::Object o;
                // Ids 1 to 5 stay with the same object in every frame, which gives the labels with
                // tracking ids 1 to 3 a track to follow.
                o.setObjectId(static_cast<vard::research::UINT16>(i + 1));
                o.setObjectAge(static_cast<vard::research::UINT32>(k + 1));
                // Each object moves 0.01 in x per frame, from 10 to 59.99 over the recording, and
                // keeps its own y, 3 apart from its neighbour.
                o.setCenterPoint(vard::research::Point2D(10.0f + 0.01f * static_cast<float>(k), 3.0f * static_cast<float>(i)));
                o.setObjectBox(vard::research::Point2D(4, 2));
                o.setCourseAngle(0.1f);
                objects.push_back(o);
            }
            out.write(objects, 1, t);
        }
        out.close(start + boost::posix_time::milliseconds(40 * kLabelBenchFrames));
    }
    QTemporaryDir dir;
    QString path;
};

struct LabelBenchShell {
    // Asking for recording() here creates the file before anything opens it. The settings go into
    // the same temporary folder, away from the user's own.
    LabelBenchShell() : settings(recording().dir.filePath(QStringLiteral("bench.ini")), QSettings::IniFormat)
    {
        settings.setValue(QStringLiteral("view3d/count"), 0);
        player = std::make_unique<Player>(nullptr, &settings);
        // The frame count is checked too, since both benchmarks compute their rates from
        // kLabelBenchFrames.
        opened = player->openUMRFile(recording().path) && player->getFrameCount() == kLabelBenchFrames;
    }
    // Written once and shared by every shell, so repeated benchmark calls don't write the 5,000
    // frames again.
    static LabelBenchRecording& recording()
    {
        static LabelBenchRecording file;
        return file;
    }
    // Declared before the player, which is given its address: members are destroyed in reverse
    // order, so the settings outlive the player.
    QSettings settings;
    std::unique_ptr<Player> player;
    bool opened = false;
};

void BM_FullForwardPrediction(benchmark::State& state)
{
    LabelBenchShell shell;
    if (!shell.opened) {
        state.SkipWithError("recording not opened");
        return;
    }
    Player& player = *shell.player;
    for (auto _ : state) {
        state.PauseTiming();
        // Clears the labels of the previous iteration, so that each prediction starts from the
        // three labels in frame 0 alone. This preparation is kept out of the timing.
        player.resetLabeledObjectFrameMap();
        for (int id = 1; id <= 3; ++id) {
            vard::research::LabeledObject label;
            label.tracking_id = static_cast<vard::research::UINT16>(id);
            label.height = 4;
            label.width = 2;
            player.getLabeledObjectFrameMap().getMap(0)->addObject(static_cast<unsigned>(id), label);
            player.labeledObjectSelected(id, id == 1);
        }
        state.ResumeTiming();
        player.getLabelWidget()->sl_predictObjectFull();
    }
    // Looks once, after the loop, for the third label in frame 4999; it can only be there if the
    // prediction ran to the end.
    const vard::research::LabeledObject* last =
        player.getLabeledObjectFrameMap().findObject(kLabelBenchFrames - 1, 3);
    if (last == nullptr) {
        state.SkipWithError("the prediction did not reach the last frame");
    }
    state.SetItemsProcessed(state.iterations() * kLabelBenchFrames);
}

void BM_LoadFramesOnly(benchmark::State& state)
{
    LabelBenchShell shell;
    if (!shell.opened) {
        state.SkipWithError("recording not opened");
        return;
    }
    Player::FramePtr frame;
    for (auto _ : state) {
        // Starts at 1 because the prediction's start labels are in frame 0.
        for (int k = 1; k < kLabelBenchFrames; ++k) {
            shell.player->loadFrame(k, frame);
            benchmark::DoNotOptimize(frame.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kLabelBenchFrames);
}

} // namespace

BENCHMARK(BM_FullForwardPrediction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFramesOnly)->Unit(benchmark::kMillisecond);

// A main of its own, because the Player's widgets need a QApplication to exist before the
// benchmarks run.
int main(int argc, char** argv)
{
    // Qt chooses its platform when the QApplication is constructed, so this must come first. It
    // allows runs without a display; a value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QApplication takes argc by reference and removes the options it knows, so runAll gets what
    // is left.
    QApplication app(argc, argv);
    benchtrace::quiet();
    benchratio::addRatio("BM_FullForwardPrediction", "BM_LoadFramesOnly");
    return benchratio::runAll(argc, argv);
}

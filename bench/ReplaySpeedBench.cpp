// Replay speed of the workbench on the sample drive (500 frames 80 ms apart,
// scans of 2000 rays, camera images, objects, positions), in the main window
// on a real (virtual) X display: for each speed asked in the tool bar, the
// speed reached, that is the recorded time between the first and the last
// frame shown over the wall time between their showing. Once with the
// viewers of a first start, once with the 3D view alone. The baseline of
// each figure is the asked speed: the ratio reached / asked is printed beside
// it, and the reached speeds should rise with the asked ones until the
// frame work allows no more.
//
//   ReplaySpeedBench [SECONDS] [first|3d]
// at most SECONDS (default 4) of replay a speed; "first" or "3d" runs only
// that row.
#include "SampleDrive.hpp"

#include "QuietTrace.hpp"

#include "scene/GLWidget2.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"
#include "viewers/StreetMapWidget.hpp"
#include "viewers/ViewerSpec.hpp"

#include "research/recording/FrameIndex.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr float kAskedSpeeds[] = {1.0f, 2.0f, 4.0f, 8.0f, 12.0f};

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

struct ReachedSpeed {
    double reached = 0.0;
    int frames = 0;
};

// Plays from frame 0 at `speed` until the end or `wallMs` have passed.
ReachedSpeed replayAt(Player& player, float speed, qint64 wallMs)
{
    const vard::research::FrameIndex& index = player.getFrameIndex();
    player.sl_stop();
    settle(300);
    player.setPlayerSpeed(speed);
    QElapsedTimer clock;
    qint64 firstWall = -1;
    qint64 lastWall = -1;
    int firstFrame = -1;
    int lastFrame = -1;
    int shown = 0;
    const QMetaObject::Connection connection =
        QObject::connect(&player, &Player::sig_guiSetPlayerPos, &player, [&](int frame) {
            if (player.getStatus() != 2 && shown == 0) {
                return;
            }
            const qint64 now = clock.elapsed();
            if (firstWall < 0) {
                firstWall = now;
                firstFrame = frame;
            }
            lastWall = now;
            lastFrame = frame;
            ++shown;
        });
    clock.start();
    player.sl_playPause();
    while (player.getStatus() == 2 && clock.elapsed() < wallMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (player.getStatus() == 2) {
        player.sl_playPause();
    }
    QObject::disconnect(connection);
    ReachedSpeed result;
    result.frames = shown;
    const auto* first = index.getFrame(static_cast<unsigned>(std::max(firstFrame, 0)));
    const auto* last = index.getFrame(static_cast<unsigned>(std::max(lastFrame, 0)));
    if (first != nullptr && last != nullptr && lastWall > firstWall) {
        const double recordedMs = static_cast<double>((last->getTimestamp() - first->getTimestamp()).total_microseconds()) / 1000.0;
        result.reached = recordedMs / static_cast<double>(lastWall - firstWall);
    }
    return result;
}

// Runs every asked speed with the viewers the window has; true when the
// reached speeds never fall as the asked ones rise (10 % margin for noise).
bool runRow(PlayerMain& window, const char* name, qint64 wallMs)
{
    Player& player = *window.getPlayerWidget();
    std::printf("%-24s", name);
    std::fflush(stdout);
    double best = 0.0;
    bool rising = true;
    for (float asked : kAskedSpeeds) {
        const ReachedSpeed r = replayAt(player, asked, wallMs);
        if (r.reached < 0.9 * best) {
            rising = false;
        }
        best = std::max(best, r.reached);
        std::printf(" %5.2fx (%3.0f%%)", r.reached, 100.0 * r.reached / asked);
        std::fflush(stdout);
    }
    std::printf("%s\n", rising ? "" : "   falls as the asked speed rises");
    return rising;
}

std::unique_ptr<PlayerMain> openWindow(QSettings& settings, const QString& recording, bool view3dAlone)
{
    settings.setValue(QStringLiteral("runningLive"), 0);
    auto window = std::make_unique<PlayerMain>(nullptr, &settings);
    window->resize(1280, 760);
    window->show();
    Player* player = window->getPlayerWidget();
    player->settingsUpdated();
    if (view3dAlone) {
        for (ViewerSpec* kind : player->getViewerSpecs()) {
            if (kind->getSettingsGroupName() != QLatin1String("view3d")) {
                player->delViewersForSpec(kind);
            }
        }
    }
    if (!player->openUMRFile(recording)) {
        std::fprintf(stderr, "ReplaySpeedBench: the sample drive could not be opened\n");
        std::exit(1);
    }
    settle(1500);
    return window;
}

} // namespace

int main(int argc, char** argv)
{
    qint64 wallMs = 4000;
    bool firstStartRow = true;
    bool view3dRow = true;
    // Options meant for the other benchmarks (--benchmark_...) are ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        char* end = nullptr;
        const double seconds = std::strtod(argv[i], &end);
        if (end != argv[i] && *end == '\0' && seconds > 0.0) {
            wallMs = static_cast<qint64>(seconds * 1000.0);
        } else if (argument == "first" || argument == "3d") {
            firstStartRow = argument == "first";
            view3dRow = argument == "3d";
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // No street-map tiles from outside.
    qputenv("RANGORAM_STREETMAP_TILESOURCE", "");
    GLWidget2::setDefaultSurfaceFormat();
    StreetMapWidget::prepareProcessEnvironment(::geteuid() == 0);
    QApplication app(argc, argv);
    benchtrace::quiet();

    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("sample.umr"));
    if (!SampleDrive::write(recording.toStdString(), 500, 2000)) {
        std::fprintf(stderr, "ReplaySpeedBench: the sample drive could not be written\n");
        return 1;
    }
    std::printf("Reached speed (and reached / asked) on the sample drive, at most %.1f s a speed\n",
                static_cast<double>(wallMs) / 1000.0);
    std::printf("%-24s", "asked");
    for (float asked : kAskedSpeeds) {
        std::printf(" %5.2fx        ", static_cast<double>(asked));
    }
    std::printf("\n");
    bool rising = true;
    if (firstStartRow) {
        QSettings settings(dir.filePath(QStringLiteral("first-start.ini")), QSettings::IniFormat);
        auto window = openWindow(settings, recording, false);
        rising = runRow(*window, "first-start viewers", wallMs) && rising;
    }
    QCoreApplication::processEvents();
    if (view3dRow) {
        QSettings settings(dir.filePath(QStringLiteral("view3d.ini")), QSettings::IniFormat);
        auto window = openWindow(settings, recording, true);
        rising = runRow(*window, "3D view alone", wallMs) && rising;
    }
    return rising ? 0 : 2;
}

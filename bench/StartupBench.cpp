// Start-up of the workbench: the main window built and shown on a real
// (virtual) X display with the settings of a first start, as main() does it,
// beside a bare main window with an MDI area shown the same way; and the
// wanted-type table the shell computes whenever a viewer or catcher comes or
// goes, beside one pass over the same 65,536 bits. The time main() spends
// before the window (creating the application) is measured once and
// printed, so that the time from main to the shown window is the sum.
#include "BenchRatio.hpp"

#include "scene/GLWidget2.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMdiArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>

#include <bitset>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

void waitExposed(QWidget& widget)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000 && (widget.windowHandle() == nullptr || !widget.windowHandle()->isExposed())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
}

void BM_MainWindowShown(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("first-start.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("runningLive"), 0);
        auto window = std::make_unique<PlayerMain>(nullptr, &settings);
        window->show();
        window->getPlayerWidget()->settingsUpdated();
        waitExposed(*window);
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareMainWindowShown(benchmark::State& state)
{
    for (auto _ : state) {
        auto window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QMdiArea);
        window->resize(1024, 768);
        window->show();
        waitExposed(*window);
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

// The shell of a first start, for the type table alone.
struct StartedShell {
    StartedShell()
        : settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat),
          window(std::make_unique<PlayerMain>(nullptr, &settings))
    {
        window->show();
        waitExposed(*window);
    }
    QTemporaryDir dir;
    QSettings settings;
    std::unique_ptr<PlayerMain> window;
};

void BM_UpdateWantedTypes(benchmark::State& state)
{
    StartedShell shell;
    Player* player = shell.window->getPlayerWidget();
    for (auto _ : state) {
        player->updateWantedTypes();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OneBitSetPass(benchmark::State& state)
{
    std::bitset<0x10000> a;
    std::bitset<0x10000> b;
    a.set(0x2209);
    for (auto _ : state) {
        b |= a;
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_MainWindowShown)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareMainWindowShown)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UpdateWantedTypes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneBitSetPass)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    GLWidget2::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    const double appMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("Application created %.1f ms after main; the main window is shown that much after it too.\n", appMs);
    benchratio::addRatio("BM_MainWindowShown/iterations:5", "BM_BareMainWindowShown/iterations:5", false);
    benchratio::addRatio("BM_UpdateWantedTypes", "BM_OneBitSetPass", false);
    return benchratio::runAll(argc, argv);
}

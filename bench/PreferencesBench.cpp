// One change in the preferences window: every key written into an INI store,
// then the broadcast on which ten viewer stand-ins re-read their keys. Beside
// it in the same run, the same number of plain integer writes into the same
// kind of store followed by the same broadcast. The target for a change is
// well under 5 ms.
#include "BenchRatio.hpp"

#include "FakePlayer.hpp"
#include "common/SettingsKeys.hpp"
#include "dialogs/Preferences.hpp"
#include "ui_preferences.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

constexpr int kPrefsBenchReaders = 10;

const char* const kPrefsBenchReadKeys[] = {"units",           "view3d/fontSize",     "view/scanEPW",
                                           "view/objectBoxes", "view3d/showAllGroups", "view/scan",
                                           "view3d/scanValid", "extraCamera/enable"};

// Stand-ins for the viewers: each re-reads a few keys on every broadcast.
void connectPrefsBenchReaders(testsupport::FakePlayer& player, std::vector<int>& sums)
{
    sums.assign(kPrefsBenchReaders, 0);
    for (int i = 0; i < kPrefsBenchReaders; ++i) {
        QObject::connect(&player, &PlayerAbstract::sig_settingsUpdated, &player, [&sums, i](QSettings* settings) {
            for (const char* key : kPrefsBenchReadKeys)
                sums[static_cast<std::size_t>(i)] += settings->value(key).toString().size();
        });
    }
}

void BM_PreferencesChange(benchmark::State& state)
{
    QTemporaryDir dir;
    testsupport::FakePlayer player(dir.filePath("workbench.ini"));
    std::vector<int> sums;
    connectPrefsBenchReaders(player, sums);
    Preferences window(&player, nullptr, Qt::Tool);
    QObject::connect(&window, &Preferences::sig_settingsChanged, &player,
                     [&player] { emit player.sig_settingsUpdated(player.getSettings()); });
    QCheckBox* box = window.getUi()->generalGlobalView;
    for (auto _ : state) {
        box->setChecked(!box->isChecked());
    }
    benchmark::DoNotOptimize(sums.data());
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainSettingsWrites(benchmark::State& state)
{
    QTemporaryDir dir;
    testsupport::FakePlayer player(dir.filePath("workbench.ini"));
    std::vector<int> sums;
    connectPrefsBenchReaders(player, sums);
    QSettings& settings = *player.getSettings();
    std::vector<QString> keys;
    for (const SettingsKey& row : getSettingsKeys())
        keys.emplace_back(QString::fromLatin1(row.key));
    int value = 0;
    for (auto _ : state) {
        ++value;
        for (const QString& key : keys)
            settings.setValue(key, value & 1);
        emit player.sig_settingsUpdated(&settings);
    }
    benchmark::DoNotOptimize(sums.data());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PreferencesChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSettingsWrites)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchratio::addRatio("BM_PreferencesChange", "BM_PlainSettingsWrites");
    return benchratio::runAll(argc, argv);
}

// Flashing a connected multi-layer scanner and the device configuration
// windows, with a scripted worker and the fake flash device: versions,
// questions, success (then disconnection) and failures (then measuring, only
// when the link is up), the device use held around every scanner call, and
// the configuration windows closed when the connection ends.
#include "ConfigFixtures.hpp"
#include "FakeLiveWorker.hpp"
#include "ScriptedDialogs.hpp"
#include "dialogs/DeviceConfigDialog.hpp"
#include "shell/Player.hpp"
#include "support/FakeFlashDevice.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::FakeFlashDevice;
using testsupport::FakeLiveWorker;
using testsupport::ScriptedDialogs;

namespace {

// Drives a real Player against fakes. The player asks the fixture's factory for its worker, the
// worker hands out m_scanner as flash target and m_config as configuration manager, and each
// dialog is answered from the queues in m_dialogs. Tests queue the answers first, trigger an
// action, then read the recorded boxes and calls.
class PlayerFlashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        // The factory has to run inside this constructor: m_worker is set in the lambda and
        // dereferenced right after it. A player that created its worker later would leave a null
        // pointer there.
        m_player = std::make_unique<Player>(nullptr, m_settings.get(), [this](LiveWorker::StatusCallback callback) {
            auto worker = std::make_unique<FakeLiveWorker>(std::move(callback));
            // The raw pointer is taken before ownership leaves with the returned unique_ptr; the
            // fixture only observes the worker from then on.
            m_worker = worker.get();
            return worker;
        });
        m_worker->configManager = &m_config;
    }
    // Destroys the player while the settings, scanner, configuration and dialog script it works
    // with still exist. m_worker must not be used afterwards.
    void TearDown() override { m_player.reset(); }

    // Brings the player to StatusConnected; the worker's report of 2 is what completes the
    // connection. A failing ASSERT here leaves only this helper, so the calling test would still
    // run on.
    void connect(bool withScanner = true)
    {
        // Set before connecting, so the player sees the right target from the start. Null stands
        // for a connection without a scanner that can be flashed.
        m_worker->flashTarget = withScanner ? &m_scanner : nullptr;
        m_player->toggleConnect(QStringLiteral("DummyDevice"));
        m_worker->report(2);
        QCoreApplication::processEvents();
        ASSERT_EQ(m_player->getStatus(), Player::StatusConnected);
    }
    // Returns the full path of a file in the temporary folder. The bytes are flushed when the
    // local QFile is destroyed on return, so the player reads complete contents. Opening with
    // WriteOnly truncates, so a name may be reused.
    QString loaderFile(const char* name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Filters the recorded boxes by kind, in the order they were shown. The result is a copy and
    // survives a later clear of the boxes.
    std::vector<ScriptedDialogs::Box> boxesOf(const QString& kind) const
    {
        std::vector<ScriptedDialogs::Box> out;
        for (const auto& box : m_dialogs->boxes) {
            if (box.kind == kind) {
                out.push_back(box);
            }
        }
        return out;
    }

    // Members are destroyed in reverse order, so the folder outlives the settings, which write
    // pending changes to their file in it when they are destroyed.
    QTemporaryDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    // The worker holds this object's address, so tests may assign a new value to it while
    // connected without breaking the link.
    FakeFlashDevice m_scanner;
    testsupport::FakeConfigManager m_config;
    FakeLiveWorker* m_worker = nullptr;
    std::unique_ptr<Player> m_player;
};

TEST(PlayerFlashVersionTest, TheVersionIsThreeDottedParts)
{
    EXPECT_EQ(Player::shownVersion("V2.5.08 2014-01-01"), QStringLiteral("2.5.08"));
    EXPECT_EQ(Player::shownVersion("FPGA 1.2.3a"), QStringLiteral("1.2.3a"));
    // Two parts are not enough, so nothing is shown. Comparing with QString() accepts a null as
    // well as an empty string, since Qt treats them as equal.
    EXPECT_EQ(Player::shownVersion("version 2.5"), QString());
    EXPECT_EQ(Player::shownVersion(""), QString());
}

TEST_F(PlayerFlashTest, ASuccessfulFlashShowsTheBoxThenDisconnects)
{
    connect();
    EXPECT_TRUE(m_player->getAction("Update DSP")->isEnabled());
    EXPECT_TRUE(m_player->getAction("Update FPGA")->isEnabled());
    const QString ldr = loaderFile("new.ldr", "LOADER");
    // Both the file name and the answer must be queued before the trigger, because the dialogs are
    // answered while the action runs.
    m_dialogs->fileNames.push_back(ldr);
    m_dialogs->answers.push_back(QMessageBox::Yes);
    // Runs in the middle of the flash call, the only moment when the hold can be observed; by the
    // end of the test the count is back to 0.
    m_scanner.duringFlash = [this] { EXPECT_GT(m_worker->usersNow, 0) << "the device use is held"; };
    m_player->getAction("Update DSP")->trigger();

    // Comparing the whole list also proves that no "measure" call follows a successful flash,
    // unlike after a refused one.
    EXPECT_EQ(m_scanner.calls, (std::vector<std::string>{"flashFirmware " + ldr.toStdString() + " reset"}));
    EXPECT_EQ(m_scanner.flashedBytes, "LOADER");
    const auto questions = boxesOf(QStringLiteral("question"));
    ASSERT_EQ(questions.size(), 1U);
    EXPECT_EQ(questions[0].title, QStringLiteral("DSP Update"));
    // Enter never flashes.
    EXPECT_EQ(questions[0].defaultButton, QMessageBox::No);
    EXPECT_TRUE(questions[0].text.contains(QStringLiteral("Current DSP firmware version: \"<b>2.5.08</b>\"")));
    EXPECT_TRUE(questions[0].text.contains(QStringLiteral("Filename of new version: \"<b>new.ldr</b>\"")));
    const auto infos = boxesOf(QStringLiteral("information"));
    ASSERT_EQ(infos.size(), 1U);
    EXPECT_EQ(infos[0].title, QStringLiteral("Firmware update successful"));
    EXPECT_EQ(infos[0].text, QStringLiteral("Device has been reset. Please reconnect."));
    EXPECT_TRUE(boxesOf(QStringLiteral("critical")).empty());
    EXPECT_EQ(m_worker->disconnects, 1);
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_EQ(m_worker->usersNow, 0);
    EXPECT_FALSE(m_worker->usedOutsideGuard);
    // The setting keeps the absolute path of the chosen file, not just its folder.
    EXPECT_EQ(m_settings->value(QStringLiteral("loadfilepath")).toString(), QFileInfo(ldr).absoluteFilePath());
}

TEST_F(PlayerFlashTest, AFailedOrInterruptedFlashIsNeverReportedAsSuccess)
{
    struct Case {
        const char* name;
        FakeFlashDevice::Outcome outcome;
        bool fpga;
        // Calls expected after the flash itself: one "measure" when the device refused but still
        // answers, none when the link is gone.
        std::vector<std::string> callsAfterFlash;
        const char* failureText;
    };
    const Case cases[] = {
        {"DSP refused", FakeFlashDevice::Outcome::Fail, false, {"measure"},
         "<qt><p>DSP update failed!</p><p>Device restarts measuring.</p></qt>"},
        {"DSP link dropped", FakeFlashDevice::Outcome::DropLink, false, {},
         "<qt><p>DSP update failed!</p><p>Device restarts measuring.</p></qt>"},
        {"FPGA refused", FakeFlashDevice::Outcome::Fail, true, {"measure"},
         "<qt><p>FPGA Update failed!</p><p>Device restarts measuring.</p></qt>"},
        {"FPGA link dropped", FakeFlashDevice::Outcome::DropLink, true, {},
         "<qt><p>FPGA Update failed!</p><p>Device restarts measuring.</p></qt>"},
    };
    // One connection serves all four cases, so each case also shows that the failure before it
    // left the player usable.
    connect();
    for (const Case& c : cases) {
        // A fresh fake clears the recorded calls of the previous case, and clearing the boxes
        // below does the same for the dialogs, so the counts hold per case.
        m_scanner = FakeFlashDevice();
        m_scanner.outcome = c.outcome;
        m_dialogs->boxes.clear();
        m_dialogs->fileNames.push_back(loaderFile(c.fpga ? "new.mcs" : "new.ldr", "IMAGE"));
        m_dialogs->answers.push_back(QMessageBox::Yes);
        m_player->getAction(c.fpga ? "Update FPGA" : "Update DSP")->trigger();
        // Must stop the test on a mismatch, since the next check steps past the first call. A
        // refused flash gives 1 + 1 = 2 calls, a dropped link 1 + 0 = 1.
        ASSERT_EQ(m_scanner.calls.size(), 1 + c.callsAfterFlash.size()) << c.name;
        // The first call is the flash and is skipped here; only what follows it differs between a
        // refusal and a lost link.
        EXPECT_EQ(std::vector<std::string>(m_scanner.calls.begin() + 1, m_scanner.calls.end()), c.callsAfterFlash)
            << c.name;
        const auto critical = boxesOf(QStringLiteral("critical"));
        ASSERT_EQ(critical.size(), 1U) << c.name;
        EXPECT_EQ(critical[0].title, QStringLiteral("Error."));
        EXPECT_EQ(critical[0].text, QLatin1String(c.failureText));
        EXPECT_TRUE(boxesOf(QStringLiteral("information")).empty()) << c.name;
        // The connection stays up; a lost link ends it through the worker.
        EXPECT_EQ(m_worker->disconnects, 0) << c.name;
        EXPECT_EQ(m_player->getStatus(), Player::StatusConnected);
        EXPECT_EQ(m_worker->usersNow, 0);
    }
    EXPECT_FALSE(m_worker->usedOutsideGuard);
}

TEST_F(PlayerFlashTest, FilesAnswersAndAConnectionWithoutScanner)
{
    connect();
    // Cancelled, missing and empty files.
    m_player->getAction("Update DSP")->trigger();
    // The trigger above found no queued name, which counts as a cancelled file dialog.
    m_dialogs->fileNames.push_back(m_dir.filePath(QStringLiteral("missing.ldr")));
    m_player->getAction("Update DSP")->trigger();
    m_dialogs->fileNames.push_back(loaderFile("empty.mcs", QByteArray()));
    m_player->getAction("Update FPGA")->trigger();
    // Three attempts give two boxes: cancelling is silent, index 0 belongs to the missing file and
    // index 1 to the empty one.
    const auto critical = boxesOf(QStringLiteral("critical"));
    ASSERT_EQ(critical.size(), 2U);
    EXPECT_EQ(critical[0].title, QStringLiteral("Error."));
    EXPECT_EQ(critical[0].text, QStringLiteral("File does not exist."));
    EXPECT_TRUE(boxesOf(QStringLiteral("question")).empty());
    // No: nothing reaches the device, the folder is remembered.
    const QString mcs = loaderFile("image.mcs", "FPGA");
    m_dialogs->fileNames.push_back(mcs);
    m_dialogs->answers.push_back(QMessageBox::No);
    m_player->getAction("Update FPGA")->trigger();
    EXPECT_TRUE(m_scanner.calls.empty());
    // The path is stored even though the question was answered with No, so remembering it does not
    // depend on flashing.
    EXPECT_EQ(m_settings->value(QStringLiteral("loadfilepath")).toString(), QFileInfo(mcs).absoluteFilePath());
    const auto questions = boxesOf(QStringLiteral("question"));
    ASSERT_EQ(questions.size(), 1U);
    EXPECT_EQ(questions[0].title, QStringLiteral("FPGA Update"));
    EXPECT_EQ(questions[0].defaultButton, QMessageBox::No);
    EXPECT_TRUE(questions[0].text.contains(QStringLiteral("Current FPGA version: \"<b>1.2.3a</b>\"")));

    // Without a second-generation scanner: the actions are off; the firmware
    // slot stops after the file check, the FPGA one still asks.
    m_player->toggleConnect(QString());
    QCoreApplication::processEvents();
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
    connect(false);
    EXPECT_FALSE(m_player->getAction("Update DSP")->isEnabled());
    m_dialogs->boxes.clear();
    m_dialogs->fileNames.push_back(loaderFile("new.ldr", "L"));
    // The slots are called directly, so their own handling of a missing scanner is tested rather
    // than the disabled actions.
    m_player->sl_flashFirmware();
    m_dialogs->fileNames.push_back(mcs);
    m_dialogs->answers.push_back(QMessageBox::Yes);
    m_player->sl_flashFPGA();
    // The single question comes from the FPGA slot; the firmware slot ended before asking. With no
    // scanner to read from, the version in it is empty.
    const auto asked = boxesOf(QStringLiteral("question"));
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("Current FPGA version: \"<b></b>\"")));
    // Although the answer was Yes, neither success nor failure is reported, as there was no device
    // to flash.
    EXPECT_TRUE(boxesOf(QStringLiteral("information")).empty());
    EXPECT_TRUE(boxesOf(QStringLiteral("critical")).empty());
}

TEST_F(PlayerFlashTest, ConfigurationWindowsOnlyWhileConnectedAndClosedWithTheConnection)
{
    struct Launcher {
        void (Player::*open)();
        const char* title;
        const char* text;
    };
    const Launcher launchers[] = {
        {&Player::sl_deviceConfig, "Device configuration",
         "Device configuration can only be shown if there exists a connection to at least one device"},
        {&Player::sl_deviceConfigCAN, "Device configuration for ZEL CAN Data Parser",
         "Device configuration for ZEL CAN Data Parser can only be shown if there exists a connection to at least "
         "one device"},
        {&Player::sl_deviceConfigZEL3Intern, "Device configuration Internal",
         "Configuration window can only be shown if there exists a connection to one ZEL3-Device"},
    };
    // Not connected yet: each launcher must answer with exactly one information box and open no
    // window.
    for (const Launcher& launcher : launchers) {
        m_dialogs->boxes.clear();
        (m_player.get()->*launcher.open)();
        const auto infos = boxesOf(QStringLiteral("information"));
        ASSERT_EQ(infos.size(), 1U) << launcher.title;
        EXPECT_EQ(infos[0].title, QLatin1String(launcher.title));
        EXPECT_EQ(infos[0].text, QLatin1String(launcher.text));
    }
    EXPECT_TRUE(m_player->getDeviceConfigWindows().isEmpty());

    connect();
    // Opened twice on purpose: a second request creates another window instead of raising the
    // first, hence four windows from three launchers.
    m_player->sl_deviceConfig();
    m_player->sl_deviceConfig();
    m_player->sl_deviceConfigCAN();
    m_player->sl_deviceConfigZEL3Intern();
    // Windows are listed in the order they were opened, which the index checks below rely on.
    const QList<DeviceConfigDialog*> windows = m_player->getDeviceConfigWindows();
    ASSERT_EQ(windows.size(), 4);
    EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("Device Configuration"));
    EXPECT_EQ(windows[1]->windowTitle(), QStringLiteral("Device Configuration"));
    EXPECT_NE(windows[0], windows[1]);
    EXPECT_EQ(windows[2]->windowTitle(), QStringLiteral("ZEL CAN Data Parser"));
    EXPECT_EQ(windows[3]->windowTitle(), QStringLiteral("ZEL3 Configuration - Internal -"));
    for (DeviceConfigDialog* window : windows) {
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    }
    // QPointer becomes null when its object is deleted, whereas the raw pointers in the list would
    // dangle. The watchers must be set up before disconnecting.
    QList<QPointer<DeviceConfigDialog>> watched;
    for (DeviceConfigDialog* window : windows) {
        watched.append(window);
    }
    // Leaving the connection closes and deletes every one of them.
    m_player->toggleConnect(QString());
    // Deletions posted with deleteLater are not carried out by processEvents alone when no event
    // loop is running, so they are sent explicitly before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    for (const QPointer<DeviceConfigDialog>& window : watched) {
        EXPECT_TRUE(window.isNull());
    }
    // The player's own list must be emptied too, or it would keep pointers to deleted windows.
    EXPECT_TRUE(m_player->getDeviceConfigWindows().isEmpty());
}

} // namespace

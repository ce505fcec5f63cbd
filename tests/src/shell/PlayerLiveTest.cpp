// The controller's live side: the address check and the extra-device text
// with a scripted worker, then the real live-connection worker with the dummy
// device and the scripted remote manager on loopback, and live recording
// (order, index, a full disk, a file that cannot be created, an abort that
// crosses a Record press, a slow viewer).
#include "FakeLiveWorker.hpp"
#include "ScriptedDialogs.hpp"
#include "TestViewers.hpp"
#include "dialogs/DeviceConfigDialog.hpp"
#include "dialogs/UmboZEL3Dialog.hpp"
#include "shell/DevicePlayer.hpp"
#include "shell/LabelWidget.hpp"
#include "shell/Player.hpp"
#include "ui_LabelWidget.h"
#include "viewers/ViewerSpec.hpp"

#include "support/FakeManagerServer.hpp"
#include "support/FakeParamResolver.hpp"
#include "support/PublicationWatch.hpp"
#include "support/RecordingHeaders.hpp"
#include "support/TraceCapture.hpp"
#include "support/Zel3TestSupport.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/config/FileConfigValues.hpp"
#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/devices/DummyDevice.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace vard::research;
using testsupport::FakeLiveWorker;
using testsupport::RecordingViewer;
using testsupport::ScriptedDialogs;

namespace {

// Pumps the GUI thread's events until done() holds or the time is up. It returns nothing on a
// time-out, so a caller has to check the condition again afterwards. done() is asked before the
// first pump: a condition that already holds returns without handling a single event.
void playerLiveWaitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The short sleep keeps the loop from taking a whole core away from the worker threads it
        // waits for.
        QThread::msleep(1);
    }
}

// Pumps events for the full time whatever happens. The tests use it to show that something does
// not come: a late status report, a second box or a state that flips back would be delivered in
// here and seen by the checks that follow.
void playerLiveRunEvents(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// A viewer that takes its time over every frame.
class PlayerLiveSlowViewer : public RecordingViewer
{
public:
    PlayerLiveSlowViewer(QSettings* settings, PlayerAbstract* player, int drawMs)
        : RecordingViewer(settings, QStringLiteral("slow"), player), m_drawMs(drawMs)
    {
    }
    // The frame is stored first and the sleep comes after, on the thread that delivers it. A frame
    // still being "drawn" is therefore already counted in frames, and further events on that
    // thread wait until the sleep is over.
    void newFrame(ConstFramePtr frame, ViewerHint hint) override
    {
        RecordingViewer::newFrame(std::move(frame), hint);
        QThread::msleep(static_cast<unsigned long>(m_drawMs));
    }

private:
    // Milliseconds per frame. It is cast to an unsigned type for the sleep, so it must not be
    // negative.
    int m_drawMs;
};

// Each test works on settings in its own temporary folder and on scripted dialogs. No player
// exists after SetUp: a test calls makeScripted() or makeLive() first, since the other helpers
// dereference m_player or m_messages without a check.
class PlayerLiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with its
        // settings in an invalid folder.
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
    }
    void TearDown() override
    {
        // The player goes first, while the settings, the scripted dialogs and the folder it may
        // still use exist. The spy outlives it, which Qt allows: the connection ends with the
        // sender.
        m_player.reset();
    }

    // With a scripted worker.
    void makeScripted()
    {
        // Without this reset the assignment below would build the new player before destroying the
        // old one, and for a moment two players would work on the same settings.
        m_player.reset();
        m_player = std::make_unique<Player>(nullptr, m_settings.get(), [this](LiveWorker::StatusCallback callback) {
            auto worker = std::make_unique<FakeLiveWorker>(std::move(callback));
            // Ownership goes to the player with the return value; the fixture keeps only this
            // plain pointer to script the worker. It is valid as long as that player lives, and
            // makeScripted() sets it anew.
            m_worker = worker.get();
            return worker;
        });
        // Bound to the new player, so the messages of an earlier one are dropped. Anything the
        // player sends from its constructor comes too early to be recorded.
        m_messages = std::make_unique<QSignalSpy>(m_player.get(), &Player::sig_guiStatusMessage);
    }
    // With the workbench's own worker.
    void makeLive()
    {
        m_player.reset();
        m_player = std::make_unique<Player>(nullptr, m_settings.get());
        m_messages = std::make_unique<QSignalSpy>(m_player.get(), &Player::sig_guiStatusMessage);
    }
    // For use after makeLive() only: the result of the cast is dereferenced at once, so the
    // player's worker has to be a DevicePlayer.
    DevicePlayer& devicePlayer() { return *dynamic_cast<DevicePlayer*>(m_player->getLiveWorker()); }

    // toggleConnect() works in both directions, so this must be called while Idle; on a live
    // connection it would disconnect and return false. False also covers a refused address, a
    // failed attempt and one still connecting when the wait runs out.
    bool connectLive(const QString& address)
    {
        m_player->toggleConnect(address);
        playerLiveWaitFor([this] { return m_player->getStatus() != Player::StatusConnecting; });
        return m_player->getStatus() == Player::StatusConnected;
    }

    QStringList statusMessages()
    {
        QStringList texts;
        for (const QList<QVariant>& args : *m_messages) {
            // Other status texts can arrive at any time in a live session. With only those
            // starting with "Recording" kept, a test can compare the complete list, in order, with
            // what it expects.
            if (args.at(0).toString().startsWith(QStringLiteral("Recording"))) {
                texts.append(args.at(0).toString());
            }
        }
        return texts;
    }
    // The default kind gives the error boxes. Save dialogs are logged in the same list under
    // "save", which lets a test count how often a file name was asked for.
    QStringList boxTitles(const QString& kind = QStringLiteral("critical")) const
    {
        QStringList titles;
        for (const auto& box : m_dialogs->boxes) {
            if (box.kind == kind) {
                titles.append(box.title);
            }
        }
        return titles;
    }

    // The order of these members matters, as they are destroyed in reverse. QSettings writes its
    // file when it goes, so the folder has to be declared before it, and the player, which holds a
    // plain pointer to the settings, after it.
    QTemporaryDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    // Not owned. It stays null in tests that use only makeLive().
    FakeLiveWorker* m_worker = nullptr;
    std::unique_ptr<Player> m_player;
    std::unique_ptr<QSignalSpy> m_messages;
};

} // namespace

TEST_F(PlayerLiveTest, AddressCheckRefusesOrPassesAsTyped)
{
    struct Case {
        QString address;
        bool passed;
    };
    const Case cases[] = {
        {QString(), false},
        {QStringLiteral("0.0.0.0"), false},
        {QStringLiteral("10.0.0.255"), false},
        {QStringLiteral("255.1.2.3"), false},
        {QStringLiteral("127.0.0.1:2111"), true},
        {QStringLiteral("DummyDevice"), true},
        {QStringLiteral("CANx"), true},
        // A host name is checked for its form only; the worker resolves it.
        {QStringLiteral("can"), true},
        {QStringLiteral("scanner-2.local:2111"), true},
        {QStringLiteral("localhost:abc"), false},
        {QStringLiteral("bad_host"), false},
        {QStringLiteral("300.1.1.1"), false},
        {QStringLiteral("-scanner"), false},
        {QStringLiteral("127.0.0.1\"x"), false},
        {QStringLiteral("CAN\"\nBEGIN"), false},
    };
    // No name server is asked on the GUI thread.
    testsupport::FakeParamResolver resolver;
    // Built after the fake resolver is in place, so that a lookup from the player's start or from
    // any of the cases would be counted in resolver.calls().
    makeScripted();
    for (const Case& c : cases) {
        m_worker->connects.clear();
        m_dialogs->boxes.clear();
        // Set back to 0 before each case so that the 1 expected further down must come from this
        // very toggleConnect(). It is expected for refused addresses too, including the empty one.
        m_settings->setValue(QStringLiteral("runningLive"), 0);
        m_player->toggleConnect(c.address);
        const QString what = c.address;
        EXPECT_EQ(m_worker->connects.size(), c.passed ? 1u : 0u) << what.toStdString();
        if (c.passed) {
            EXPECT_EQ(m_worker->connects.front(), c.address.toStdString());
            EXPECT_EQ(m_player->getStatus(), Player::StatusConnecting);
            EXPECT_TRUE(m_dialogs->boxes.empty());
        } else if (!c.address.isEmpty()) {
            // The empty address does not come here: for it only the missing request and the stored
            // setting are checked. The count is asserted because the next lines index the list,
            // which would be out of range if no box had come.
            ASSERT_EQ(m_dialogs->boxes.size(), 1u) << what.toStdString();
            EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Connect"));
            EXPECT_EQ(m_dialogs->boxes[0].text,
                      QStringLiteral("The specified IP address \"%1\" is not valid.\nPlease specify a valid IPv4 "
                                     "address.")
                          .arg(c.address));
            EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
        }
        EXPECT_EQ(m_settings->value(QStringLiteral("runningLive")).toInt(), 1) << what.toStdString();
        if (c.passed) {
            // The attempt fails: back to Idle for the next case.
            m_worker->report(0);
            ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
        }
    }
    EXPECT_EQ(resolver.calls(), 0);
}

TEST(NormalizeIPAddressTest, DottedAddressWithoutPortOrEmpty)
{
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"192.168.1.20:2111", "192.168.1.20"},
        {"0.0.0.0", "0.0.0.0"},
        {"10.0.0.1:", ""},
        {"10.0.0.1:70000", ""},
        {"10.0.0.1:x", ""},
        {"1.2.3", ""},
        {"300.1.1.1", ""},
        {" 10.0.0.1", ""},
        {"", ""},
        // Names give empty: none is looked up.
        {"localhost", ""},
        {"scanner.local:2111", ""},
    };
    testsupport::FakeParamResolver resolver;
    // Both names would resolve if asked for. A lookup would thus show twice: as an address where
    // the table expects empty text, and in the number of calls.
    resolver.host("localhost", "127.0.0.1").host("scanner.local", "10.0.0.9");
    for (const auto& [text, normal] : cases) {
        EXPECT_EQ(normalizeIPAddress(QString::fromLatin1(text)), QString::fromLatin1(normal)) << text;
    }
    EXPECT_EQ(resolver.calls(), 0);
}

TEST_F(PlayerLiveTest, RequestTheWorkerRefusesShowsNoConnecting)
{
    makeScripted();
    // The worker is still busy with a disconnect: it refuses new requests.
    m_worker->report(3);
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
    // Created after the first report, so it holds only the titles set by the request itself. There
    // may be none or several; the loop below only demands that none of them says "connecting".
    QSignalSpy titles(m_player.get(), &Player::sig_guiSetWindowTitle);
    m_player->toggleConnect(QStringLiteral("DummyDevice"));
    // The request does reach the worker; it is the worker that turns it down. The player must
    // therefore take its status from the answer and not from having asked.
    EXPECT_EQ(m_worker->connects.size(), 1u);
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    for (const QList<QVariant>& args : titles) {
        EXPECT_FALSE(args.at(0).toString().contains(QStringLiteral("connecting")));
    }
    // This ends the earlier disconnect. The same report during StatusConnecting counts as a failed
    // attempt, so here it must not raise an error box for a connection that was never begun.
    m_worker->report(0);
    EXPECT_TRUE(boxTitles().isEmpty());
}

TEST_F(PlayerLiveTest, ExtraDeviceTextsAndUnsafeValues)
{
    makeScripted();
    // With neither device enabled the text is empty.
    EXPECT_EQ(m_player->getAdditionalConfig(), "");
    m_settings->setValue(QStringLiteral("extraCamera/enable"), 1);
    m_settings->setValue(QStringLiteral("extraCamera/device"), QStringLiteral("/dev/video1"));
    m_settings->setValue(QStringLiteral("extraCamera/resolution"), QStringLiteral("800x600"));
    m_settings->setValue(QStringLiteral("extraCamera/mountingOffsetX"), 1.5);
    m_settings->setValue(QStringLiteral("extraCAN/enable"), 1);
    m_settings->setValue(QStringLiteral("extraCAN/device"), 2);
    // Compared as a whole, so the order of the blocks and of their lines counts as well. Only some
    // keys are stored: "800x600" is split into Width and Height, the stored 1.5 appears as
    // OffsetX, and the keys left out show their defaults, such as 0 m for the other offsets.
    EXPECT_EQ(m_player->getAdditionalConfig(),
              "BEGIN Camera \"Camera\"\nDeviceID = 200\nDevice = /dev/video1\nWidth = 800\nHeight = 600\n"
              "HOpeningAngle = 0 rad\nVOpeningAngle = 0 rad\nOffsetX = 1.5 m\nOffsetY = 0 m\nOffsetZ = 0 m\n"
              "HAngleOffset = 0 rad\nVAngleOffset = 0 rad\nRAngleOffset = 0 rad\nEND\n"
              "BEGIN CANObjectInterpreter \"CANObjectInterpreter\"\nDeviceID = 210\nCanDevice = 2\n"
              "BaudRate = 500 kBaud\nCanBaseID = 0x500\nEND\n");
    m_settings->setValue(QStringLiteral("extraCAN/enable"), 0);
    // A resolution without an "x" is used for both sides, so "1024" gives 1024 by 1024.
    m_settings->setValue(QStringLiteral("extraCamera/resolution"), QStringLiteral("1024"));
    const std::string text = m_player->getAdditionalConfig();
    EXPECT_NE(text.find("Width = 1024\nHeight = 1024\n"), std::string::npos);

    // A value that would break out of its line is refused before connecting.
    m_settings->setValue(QStringLiteral("extraCamera/device"), QStringLiteral("/dev/video0\"\nEND"));
    // The address itself is valid, and the camera is still enabled from above, so its device name
    // would go into the configuration text. The refusal can only come from that value, and the box
    // has to name the setting to correct.
    m_player->toggleConnect(QStringLiteral("DummyDevice"));
    EXPECT_TRUE(m_worker->connects.empty());
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QStringLiteral("Connect"));
    EXPECT_TRUE(m_dialogs->boxes[0].text.contains(QStringLiteral("extraCamera/device")));
}

TEST_F(PlayerLiveTest, DummyDeviceConnectsShowsFramesAndConnectAgainGoesIdle)
{
    makeLive();
    auto* viewer = new RecordingViewer(m_settings.get(), QStringLiteral("frames"), m_player.get());
    m_player->addViewer(viewer);
    QSignalSpy modes(m_player.get(), &Player::sig_guiEnterStatus);
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    playerLiveWaitFor([viewer] { return viewer->frames.size() >= 3; });
    EXPECT_GE(viewer->frames.size(), 3u);
    EXPECT_NE(viewer->frames.back().first->getScan(), nullptr);

    // The same call ends the connection. The status is checked with no events run in between, so
    // going Idle must be complete when toggleConnect() returns.
    m_player->toggleConnect(QStringLiteral("DummyDevice"));
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_FALSE(devicePlayer().isConnected());
    // Reports the worker queued before the disconnect are delivered now. None of them may bring
    // the status back or open a box.
    playerLiveRunEvents(50);
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_TRUE(m_dialogs->boxes.empty());
    // Connecting again works.
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
}

TEST_F(PlayerLiveTest, LostRemoteManagerEndsInIdleWithoutABox)
{
    testsupport::FakeManagerServer server;
    makeLive();
    ASSERT_TRUE(connectLive(QString::fromStdString(server.address())));
    // Waiting for this command makes sure the workbench is already talking to the server when it
    // closes. The test is about a connection that is lost, not about an attempt that fails, which
    // would show a box.
    ASSERT_TRUE(server.waitForCommand(CmdManagerSetFilter));
    server.close();
    playerLiveWaitFor([this] { return m_player->getStatus() == Player::StatusIdle; });
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    playerLiveRunEvents(20);
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerLiveTest, AClosedStreetMapNoLongerHasItsPositionsStored)
{
    makeLive();
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    ViewerSpec* kind = m_player->findViewerSpecByName(QStringLiteral("streetmap"));
    ASSERT_NE(kind, nullptr);
    // The ring stores a live message only when its type is wanted (the
    // DummyDevice's own messages keep coming meanwhile).
    const auto positionsStored = [this] { return m_player->getLiveDispatch().isWanted(DataTypePositionWGS84); };
    // The viewers the settings opened go first (the position view wants
    // positions too).
    for (ViewerSpec* open : m_player->getViewerSpecs()) {
        m_player->delViewersForSpec(open);
    }
    ASSERT_FALSE(positionsStored());

    // Closed with the window's close button, through its kind's action
    // (delViewersForSpec) and with delViewer.
    enum Closing { CloseButton, KindAction, DelViewer };
    for (const Closing closing : {CloseButton, KindAction, DelViewer}) {
        SCOPED_TRACE(closing == CloseButton ? "close button" : closing == KindAction ? "kind's action" : "delViewer");
        // setChecked() emits toggled() but not triggered(), so the slot is called by hand in the
        // next line. Together they stand for a user's click on the checkable action.
        kind->getAction()->setChecked(true);
        kind->sl_actionTriggered();
        const std::vector<Viewer*> open = m_player->getViewersForSpecName(QStringLiteral("streetmap"));
        ASSERT_EQ(open.size(), 1u);
        ASSERT_TRUE(positionsStored());
        if (closing == CloseButton) {
            QMdiSubWindow* window = m_player->getViewerWindow(open.front());
            ASSERT_NE(window, nullptr);
            window->close();
            // Closing the window takes effect through the event loop, hence the wait. The other
            // two ways get none: the check after the branches expects them to have worked on
            // return.
            playerLiveWaitFor([&] { return !positionsStored(); });
        } else if (closing == KindAction) {
            kind->getAction()->setChecked(false);
            kind->sl_actionTriggered();
        } else {
            m_player->delViewer(open.front());
        }
        EXPECT_FALSE(positionsStored());
        EXPECT_TRUE(m_player->getViewersForSpecName(QStringLiteral("streetmap")).empty());
        // Events still queued, such as late deletions or further frames, must not make the
        // positions wanted again.
        playerLiveRunEvents(20);
        EXPECT_FALSE(positionsStored());
    }
    EXPECT_EQ(m_player->getStatus(), Player::StatusConnected);
}

TEST_F(PlayerLiveTest, TheLabelToolsCopyButtonsAndKeysDoNothingWhileLive)
{
    makeLive();
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    const QString name = m_dir.filePath(QStringLiteral("copy.umr"));
    m_dialogs->fileNames.push_back(name);
    m_player->getRecordAction()->trigger();
    ASSERT_TRUE(m_player->isRecording());
    // The copy buttons need a frame to copy from. With one present, their doing nothing cannot be
    // put down to a missing frame.
    playerLiveWaitFor([this] { return m_player->getCurrentFrame() != nullptr; });
    ASSERT_NE(m_player->getCurrentFrame(), nullptr);

    LabelWidget* tool = m_player->getLabelWidget();
    tool->getForm().copyFwButton->click();
    tool->getForm().copyBwButton->click();
    tool->sl_keyPressed(Qt::Key_G);
    tool->sl_keyPressed(Qt::Key_V);
    playerLiveRunEvents(200);
    EXPECT_EQ(m_player->getStatus(), Player::StatusConnected);
    EXPECT_TRUE(devicePlayer().isConnected());
    EXPECT_TRUE(m_player->isRecording());
    EXPECT_TRUE(boxTitles().isEmpty()) << boxTitles().join(',').toStdString();
    m_player->getRecordAction()->trigger();
    EXPECT_FALSE(m_player->isRecording());
}

TEST_F(PlayerLiveTest, ARemoteManagerLostDuringApplyLeavesTheConfigurationWindowWhole)
{
    testsupport::FakeManagerServer server;
    makeLive();
    ASSERT_TRUE(connectLive(QString::fromStdString(server.address())));
    ASSERT_TRUE(server.waitForCommand(CmdManagerSetFilter));
    m_player->sl_deviceConfig();
    ASSERT_EQ(m_player->getDeviceConfigWindows().size(), 1);
    // A QPointer becomes null when the dialog is deleted. That is how the test tells, both inside
    // the box and at the end, whether the dialog still exists.
    QPointer<DeviceConfigDialog> dialog = m_player->getDeviceConfigWindows().front();
    ASSERT_TRUE(server.waitForCommand(CmdManagerGetConfigInfos));
    EXPECT_EQ(dialog->getValues().count("Worker \"w1\""), 1u);

    // The set command gets no answer: the server drops its connections
    // while the workbench waits for one.
    server.setAnswer(CmdManagerSetConfigValues, testsupport::FakeManagerServer::Silent);
    // A thread of its own is needed because the apply holds the GUI thread while it waits for the
    // answer. It uses the local server by reference, so it has to be joined before the test
    // returns.
    std::thread dropper([&server] {
        if (server.waitForCommand(CmdManagerSetConfigValues)) {
            server.close();
        }
    });
    // The failure box stays open (events run, as in a real box's loop)
    // until the workbench has noticed the lost connection and gone Idle.
    m_dialogs->onBox = [this, &dialog](const ScriptedDialogs::Box&) {
        playerLiveWaitFor([this] { return m_player->getStatus() == Player::StatusIdle; });
        // The box is still open: its loop also deletes what was closed. The
        // dialog waits for its apply to end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog.isNull()) << "deleted inside its own apply";
    };
    // Returns only after the lost connection, the failure box and the change to Idle have all
    // happened inside it. The dialog must survive until then although going Idle has already
    // closed it.
    dialog->sl_applyAllConfig();
    dropper.join();
    // The callback refers to the local dialog pointer, while the scripted dialogs live on in the
    // fixture. Cleared here, it cannot run after that pointer has gone.
    m_dialogs->onBox = nullptr;

    EXPECT_EQ(boxTitles(), QStringList{QStringLiteral("Apply not successful.")});
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    // The window closes once its apply is done, and goes.
    playerLiveWaitFor([&dialog] { return dialog.isNull(); });
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(m_player->getDeviceConfigWindows().isEmpty());
}

TEST_F(PlayerLiveTest, RecordingStartsWithConfigurationAndStateAndEndsWithItsIndex)
{
    makeLive();
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    const QString name = m_dir.filePath(QStringLiteral("live.umr"));
    m_dialogs->fileNames.push_back(name);
    m_player->getRecordAction()->trigger();
    ASSERT_TRUE(m_player->isRecording());
    EXPECT_TRUE(m_player->getRecordAction()->isChecked());
    EXPECT_EQ(m_settings->value(QStringLiteral("savepath")).toString(), m_dir.path());
    playerLiveRunEvents(2000);
    m_player->getRecordAction()->trigger();
    EXPECT_FALSE(m_player->isRecording());
    EXPECT_FALSE(m_player->getRecordAction()->isChecked());
    EXPECT_EQ(statusMessages(), (QStringList{QStringLiteral("Recording started"), QStringLiteral("Recording stopped")}));

    const auto headers = testsupport::readRecordingHeaders(name.toStdString());
    // Asserted before indexing. Configuration, state, index and trailer make four messages, so six
    // means that at least two came from the running session.
    ASSERT_GE(headers.size(), 6u);
    EXPECT_EQ(headers[0].type, DataTypeConfigUmbo);
    EXPECT_EQ(headers[0].deviceId, 0);
    EXPECT_EQ(headers[1].type, DataTypeSystemState);
    EXPECT_EQ(headers[1].deviceId, 0);
    std::size_t scans = 0;
    for (const auto& h : headers) {
        // Only scans of device 140 count. At the dummy's rate two seconds give about 25; asking
        // for 15 leaves room for a loaded machine.
        scans += h.type == DataTypeScanPointList && h.deviceId == 140 ? 1 : 0;
    }
    // 12.5 scans a second for 2 s.
    EXPECT_GE(scans, 15u);
    EXPECT_EQ(headers[headers.size() - 2].type, DataTypeFrameIndex);
    EXPECT_EQ(headers.back().type, DataTypeUMRTrailer);
    FrameIndex index;
    FrameIndexer indexer(index);
    // Reads the finished file back through the indexer, which must accept it and report that the
    // index was found in the file itself.
    EXPECT_TRUE(indexer.readFile(name.toLocal8Bit().constData(), false));
    EXPECT_TRUE(indexer.getIndexIsInUMR());
    EXPECT_TRUE(boxTitles().isEmpty());
}

TEST_F(PlayerLiveTest, FullDiskShowsOneBoxAndUnchecksRecord)
{
    makeLive();
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    // On Linux this device can be opened but fails every write with "no space left". The recording
    // therefore starts normally and breaks only when data is written, unlike a file that cannot be
    // created.
    m_dialogs->fileNames.push_back(QStringLiteral("/dev/full"));
    testsupport::TraceCapture trace(TLWarning);
    m_player->getRecordAction()->trigger();
    playerLiveWaitFor([this] { return !boxTitles().isEmpty(); });
    // Time for a second box, or for a second save dialog caused by unchecking Record, to turn up
    // before both are counted.
    playerLiveRunEvents(300);
    // The box tells it; ending the recording adds no Warning of the
    // recorder's or the bus's.
    EXPECT_FALSE(trace.contains("IO error on UMRStreamOut::close()")) << trace.text();
    EXPECT_FALSE(trace.contains("not found (anymore)")) << trace.text();
    EXPECT_EQ(boxTitles(), QStringList{QStringLiteral("No Space Left on Device")});
    EXPECT_FALSE(m_player->isRecording());
    EXPECT_FALSE(m_player->getRecordAction()->isChecked());
    EXPECT_EQ(statusMessages(), (QStringList{QStringLiteral("Recording started"), QStringLiteral("Recording stopped")}));
    EXPECT_EQ(boxTitles(QStringLiteral("save")).size(), 1);
}

TEST_F(PlayerLiveTest, FileThatCannotBeCreatedIsAWriteError)
{
    makeLive();
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    // The process may be root, who writes into any folder: /proc takes no files.
    const QString folder = QStringLiteral("/proc");
    m_dialogs->fileNames.push_back(folder + QStringLiteral("/live.umr"));
    m_player->getRecordAction()->trigger();
    // Creating the file fails within the press, so everything is checked without running events.
    // "Recording not started" is the only recording message: neither "started" nor "stopped" may
    // appear.
    EXPECT_FALSE(m_player->isRecording());
    EXPECT_FALSE(m_player->getRecordAction()->isChecked());
    EXPECT_EQ(boxTitles(), QStringList{QStringLiteral("Write Error")});
    EXPECT_EQ(statusMessages(), QStringList{QStringLiteral("Recording not started")});
}

TEST_F(PlayerLiveTest, AbortCrossingARecordPressOpensNoDialog)
{
    makeLive();
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    m_dialogs->fileNames.push_back(QStringLiteral("/dev/full"));
    m_player->getRecordAction()->trigger();
    ASSERT_TRUE(m_player->isRecording());
    // The writer fails; its abort waits in the event queue while the user
    // presses Record.
    QElapsedTimer timer;
    timer.start();
    // Sleeps without pumping events on purpose. playerLiveWaitFor() would deliver the queued abort
    // before the second press, and the two would no longer cross.
    while (!m_player->getLiveRecorder()->hasFailed() && timer.elapsed() < 10000) {
        QThread::msleep(1);
    }
    ASSERT_TRUE(m_player->getLiveRecorder()->hasFailed());
    // The recording has failed but the player has not been told yet. This press must count as a
    // stop; taken as a new start it would ask for another file name.
    m_player->getRecordAction()->trigger();
    EXPECT_FALSE(m_player->isRecording());
    // Now the waiting abort arrives at a recording that has already ended. It may still tell the
    // user about the full disk, once, but must not start or ask for anything.
    playerLiveRunEvents(200);
    EXPECT_EQ(boxTitles(QStringLiteral("save")).size(), 1);
    EXPECT_EQ(boxTitles(), QStringList{QStringLiteral("No Space Left on Device")});
    EXPECT_FALSE(m_player->isRecording());
    EXPECT_FALSE(m_player->getRecordAction()->isChecked());
}

TEST_F(PlayerLiveTest, SlowViewerLosesFramesButTheRecordingNothing)
{
    makeLive();
    // At 500 ms a frame the viewer manages two frames a second against 50 scans a second, so
    // frames must be dropped somewhere. The test shows that they are dropped on the way to the
    // viewer and not on the way to the file.
    auto* viewer = new PlayerLiveSlowViewer(m_settings.get(), m_player.get(), 500);
    m_player->addViewer(viewer);
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    Manager& manager = *devicePlayer().getManager();
    // The dummy device at four times its usual rate.
    ASSERT_TRUE(manager.withFirst<devices::DummyDevice>([](devices::DummyDevice& dummy) {
        ConfigValues values("DummyDevice", "DummyDevice");
        values["ScanFrequency"] = "50 Hz";
        EXPECT_TRUE(dummy.setValues(values, false));
    }));
    const QString name = m_dir.filePath(QStringLiteral("slow.umr"));
    m_dialogs->fileNames.push_back(name);
    m_player->getRecordAction()->trigger();
    ASSERT_TRUE(m_player->isRecording());
    // What the devices publish, counted on the manager's bus, and the longest
    // pause between two scans: a publication that waited for the viewer
    // would show as one of 500 ms. Registered only now: registering waits
    // for a publication in progress, so every counted one reached the bus
    // after the recording's writer (a flag set here instead would also
    // count a publication that had passed the forwarder before the writer
    // was there).
    testsupport::PublicationWatch watch(manager.getSerializer(), 140);
    playerLiveRunEvents(2000);
    // The devices stop first, so nothing arrives between the last count and
    // the writer's removal.
    watch.setCounting(false);
    manager.stopDevices();
    // The recording is closed before the file is read back, so that the headers counted below are
    // complete.
    m_player->stopRecording(false);
    watch.stop();

    std::size_t recorded = 0;
    std::size_t scans = 0;
    for (const auto& h : testsupport::readRecordingHeaders(name.toStdString())) {
        // Counts every message of device 140, as the watch does. The file may hold more than the
        // watch saw, because the writer was registered earlier and remains for a while after
        // counting stops; it may not hold fewer.
        recorded += h.deviceId == 140 ? 1 : 0;
        scans += h.deviceId == 140 && h.type == DataTypeScanPointList ? 1 : 0;
    }
    // Every message published while the writer was registered is in the file.
    EXPECT_GE(recorded, static_cast<std::size_t>(watch.published()));
    // Without this the comparison above would also pass with nothing published at all.
    EXPECT_GT(watch.published(), 0);
    // No publication waited for the GUI: a device held by the viewer would
    // publish one scan per frame drawn (500 ms each). The pauses between
    // scans depend on the machine's load and are only reported.
    std::cout << "Longest pause between two scans: " << watch.longestScanGapMs() << " ms" << std::endl;
    const LiveDispatch::Counters counters = m_player->getLiveDispatch().getCounters();
    // The dispatcher replaced waiting frames by newer ones, which is where the viewer's losses
    // belong.
    EXPECT_GT(counters.framesReplaced, 0u);
    // 2 s at 500 ms a frame.
    EXPECT_LE(viewer->frames.size(), 6u);
    // About 100 scans fit into the two seconds while the viewer may have at most 6 frames, so even
    // twice the viewer's count stays far below the file's.
    EXPECT_GT(scans, 2 * viewer->frames.size());
    EXPECT_TRUE(boxTitles().isEmpty());
}

TEST_F(PlayerLiveTest, SecondGenerationScannerReachesTheTxQ8DialogWhileConnected)
{
    testsupport::FakeZelScanner fake;
    Serializer bus;
    BasicDeviceContext context{bus};
    testsupport::zel3StoreBlocks(fake, context);
    fake.setParameterValue(0x3500, 90); // operating minutes
    const QString address = QStringLiteral("127.0.0.1:%1").arg(fake.port());
    // Ended by the user, then by the scanner dropping the connection.
    for (const bool lost : {false, true}) {
        const char* what = lost ? "lost" : "disconnected";
        makeLive();
        QAction* action = m_player->getAction("TX-Q8 Dialog");
        UmboZEL3Dialog* dialog = m_player->getZEL3Dialog();
        ASSERT_FALSE(action->isEnabled()) << what;
        ASSERT_TRUE(connectLive(address)) << what;
        EXPECT_TRUE(action->isEnabled()) << what;
        ASSERT_NE(dialog->getZEL3Ptr(), nullptr) << what;

        action->trigger();
        EXPECT_TRUE(dialog->isVisible()) << what;
        const Ui_umboZEL3Dialog& ui = dialog->getForm();
        EXPECT_EQ(ui.lineEditZEL3ScannerType->text(), QString("UmboZEL3")) << what;
        // The 90 minutes stored above, divided by 60.
        EXPECT_EQ(ui.lineEdit_Betriebsstunden->text(), QString("1.5 h")) << what;
        EXPECT_FALSE(ui.lineEditZEL3SerialNumber->text().isEmpty()) << what;
        if (!lost) {
            dialog->grab().toImage().save("/tmp/rangoram-zel3-dialog-live.png");
            // The dialog's buttons reach the scanner of the connection.
            QTest::mouseClick(ui.pushButtonStopMeasure, Qt::LeftButton);
            // Checked right after the click, with no wait: the command must have reached the
            // scanner by the time the click has been handled.
            EXPECT_FALSE(fake.isMeasuring());
            QTest::mouseClick(ui.pushButtonStartMeasure, Qt::LeftButton);
            EXPECT_TRUE(fake.isMeasuring());
            m_player->toggleConnect(address);
        } else {
            fake.dropConnection();
            // A dropped connection is noticed by the worker and reported through the event loop,
            // so this way needs a wait, while toggleConnect() in the other branch is done on
            // return.
            playerLiveWaitFor([this] { return m_player->getStatus() == Player::StatusIdle; });
        }
        EXPECT_EQ(m_player->getStatus(), Player::StatusIdle) << what;
        EXPECT_FALSE(action->isEnabled()) << what;
        EXPECT_FALSE(dialog->isVisible()) << what;
        // The scanner object goes with the connection. A dialog that kept its pointer would use a
        // deleted device at the next button press.
        EXPECT_EQ(dialog->getZEL3Ptr(), nullptr) << what;
        EXPECT_FALSE(m_player->getAction("Update DSP")->isEnabled()) << what;
        EXPECT_TRUE(boxTitles().isEmpty()) << what;
        // The fake scanner is local to the test and is destroyed before TearDown runs. Ending the
        // player here means that it does not outlive the scanner after the last pass.
        m_player.reset();
    }
}

// The counterpart to the test above: being connected is not enough to enable the action, there
// must be a matching scanner in the connection. The dialog object exists all the same, only
// without a device.
TEST_F(PlayerLiveTest, ConnectionWithoutSecondGenerationScannerLeavesTheTxQ8DialogOff)
{
    makeLive();
    ASSERT_TRUE(connectLive(QStringLiteral("DummyDevice")));
    EXPECT_FALSE(m_player->getAction("TX-Q8 Dialog")->isEnabled());
    EXPECT_EQ(m_player->getZEL3Dialog()->getZEL3Ptr(), nullptr);
}

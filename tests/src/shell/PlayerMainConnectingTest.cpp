// Connecting and recording in the main window as a user does it, with clicks
// and keys on the offscreen platform: a typed address and Connect make one
// connection, the address box offers earlier entries without writing them
// into the box, Record proposes a folder that is the user's, the status bar
// keeps "Recording started" and "Recording stopped" and shows the
// recording's state, the window shows the attempt while connecting and
// Connect cancels it, a failed attempt says so with the reason, a slow name
// server does not stop the window, the connection wizard holds the window
// while it is open, and closing the window ends the session.
#include "EventPump.hpp"
#include "MainWindowFixture.hpp"
#include "QtPrinters.hpp"
#include "ShellRecordings.hpp"
#include "ShotFile.hpp"
#include "common/SaveFolder.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "dialogs/DeviceConfigDialog.hpp"
#include "dialogs/Preferences.hpp"
#include "shell/LabelWidget.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"
#include "viewers/StatusBarViewer.hpp"
#include "ui_connectionwizard.h"

#include "support/FakeParamResolver.hpp"
#include "support/RecordingHeaders.hpp"

#include "research/messages/LogMsg.hpp"
#include "ShotFile.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QPushButton>
#include <QLabel>
#include <QGuiApplication>
#include <QPointer>
#include <QMenuBar>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

using namespace vard::research;

namespace {

// Generous: the machine may be loaded.
bool connectingWaitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    return testsupport::pumpEventsUntil(done, timeoutMs);
}

class PlayerMainConnectingTest : public testsupport::MainWindowFixture
{
protected:
    // With the scripted worker, or (live) with the workbench's own; the
    // start's connection wizard is closed unless kept.
    void makeWindow(bool live = false, bool keepWizard = false)
    {
        MainWindowFixture::makeWindow(live, keepWizard);
        // Wide enough for every tool bar in one row: the address box is not
        // in a tool bar's overflow menu.
        m_window->resize(1500, 700);
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        ASSERT_TRUE(edit()->isVisible());
    }

    QLineEdit* edit() const { return m_window->getAddressBox()->lineEdit(); }
    QToolButton* button(QAction* action) const
    {
        return qobject_cast<QToolButton*>(m_window->getNetworkToolBar()->widgetForAction(action));
    }
    // Clicks through the window, as the window system delivers them: an open
    // pop-up list sees them first.
    void clickButton(QAction* action)
    {
        QToolButton* b = button(action);
        const QPoint at = b->mapTo(m_window.get(), b->rect().center());
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    }
    void clickConnect() { clickButton(m_window->getConnectAction()); }
    void clickRecord() { clickButton(m_player->getRecordAction()); }

    // Click into the box, select all, type.
    void typeAddress(const QString& text)
    {
        // A click into the window makes it active again after a pop-up.
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        QTest::mouseClick(edit(), Qt::LeftButton);
        QTest::keyClick(edit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit(), text);
        ASSERT_TRUE(edit()->hasFocus());
    }

    // Opens the list of the address box with a click on its arrow.
    QAbstractItemView* openList()
    {
        QComboBox* box = m_window->getAddressBox();
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 6, box->height() / 2));
        connectingWaitFor([box] { return box->view()->isVisible(); });
        // A release right after the list opened belongs to the opening click.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        return box->view();
    }

    QString statusText() const { return m_window->getStatusBarViewer()->currentMessage(); }

    // A click as the window system delivers it: a window that a modal one
    // blocks takes none.
    void clickAt(QWidget* widget, const QPoint& at)
    {
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(m_window.get(), at));
    }
    // Opens a menu of the menu bar with a click and clicks its entry.
    void pickFromMenu(const QString& title, const QString& entry)
    {
        QMenuBar* bar = m_window->menuBar();
        QAction* menuAction = nullptr;
        for (QAction* action : bar->actions()) {
            if (action->text().remove(QLatin1Char('&')) == title) {
                menuAction = action;
            }
        }
        if (menuAction == nullptr || menuAction->menu() == nullptr) {
            ADD_FAILURE() << "no menu " << title.toStdString();
            return;
        }
        QMenu* menu = menuAction->menu();
        clickAt(bar, bar->actionGeometry(menuAction).center());
        if (!connectingWaitFor([menu] { return menu->isVisible(); })) {
            ADD_FAILURE() << "the menu " << title.toStdString() << " did not open";
            return;
        }
        for (QAction* action : menu->actions()) {
            if (action->text().remove(QLatin1Char('&')) == entry) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                return;
            }
        }
        ADD_FAILURE() << "no entry " << entry.toStdString();
    }
};

} // namespace

TEST_F(PlayerMainConnectingTest, TypedAddressAndConnectMakeOneConnection)
{
    makeWindow();
    ASSERT_EQ(m_window->getAddressBox()->currentText(), QString("127.0.0.1"));
    typeAddress(QStringLiteral("DummyDevice"));
    // The list offers the entry; the click on Connect closes it and connects.
    QAbstractItemView* offered = m_window->getAddressBox()->completer()->popup();
    ASSERT_TRUE(connectingWaitFor([offered] { return offered->isVisible(); }));
    clickConnect();
    EXPECT_FALSE(offered->isVisible());
    ASSERT_EQ(m_worker->connects, std::vector<std::string>{"DummyDevice"});
    // The device thread reports later; the box is disabled then and loses
    // the focus with the text of another entry in it.
    m_worker->report(2);
    ASSERT_TRUE(connectingWaitFor([this] {
        return m_player->getStatus() == Player::StatusConnected && !m_window->getAddressBox()->isEnabled();
    }));
    QTest::qWait(100); // nothing more comes of the report
    EXPECT_EQ(m_worker->connects.size(), 1u);
    EXPECT_EQ(m_worker->disconnects, 0);
    EXPECT_EQ(m_player->getStatus(), Player::StatusConnected);
    EXPECT_TRUE(m_window->windowTitle().endsWith(QStringLiteral(" - DummyDevice")));
    EXPECT_EQ(m_window->getConnectAction()->text(), QString("Dis&connect"));
    EXPECT_EQ(m_window->getConnectionIconPath(), QString(":/Resources/connected.png"));
    EXPECT_FALSE(m_window->getAddressBox()->isEnabled());

    // One click disconnects.
    clickConnect();
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_EQ(m_worker->disconnects, 1);
    EXPECT_TRUE(m_window->getAddressBox()->isEnabled());

    // Typed, then the list opened and closed again: the focus went to the
    // list and back, nothing connects.
    typeAddress(QStringLiteral("DummyDevice"));
    QAbstractItemView* list = openList();
    ASSERT_TRUE(list->isVisible());
    QTest::keyClick(list, Qt::Key_Escape);
    ASSERT_TRUE(connectingWaitFor([list] { return !list->isVisible(); }));
    QTest::qWait(50);
    EXPECT_EQ(m_worker->connects.size(), 1u);
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);

    // Picking an entry of the list connects, once.
    list = openList();
    const QModelIndex dummy = list->model()->index(0, 0);
    ASSERT_EQ(dummy.data().toString(), QString("DummyDevice"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(dummy).center());
    ASSERT_EQ(m_worker->connects.size(), 2u);
    m_worker->report(2);
    ASSERT_TRUE(connectingWaitFor([this] {
        return m_player->getStatus() == Player::StatusConnected && !m_window->getAddressBox()->isEnabled();
    }));
    QTest::qWait(100); // nothing more comes of the report
    EXPECT_EQ(m_worker->connects.size(), 2u);
    EXPECT_EQ(m_worker->disconnects, 1);
    EXPECT_EQ(m_player->getStatus(), Player::StatusConnected);
    clickConnect();
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);

    // Enter connects, once.
    typeAddress(QStringLiteral("DummyDevice"));
    QTest::keyClick(edit(), Qt::Key_Return);
    ASSERT_EQ(m_worker->connects.size(), 3u);
    m_worker->report(2);
    ASSERT_TRUE(connectingWaitFor([this] {
        return m_player->getStatus() == Player::StatusConnected && !m_window->getAddressBox()->isEnabled();
    }));
    QTest::qWait(100); // nothing more comes of the report
    EXPECT_EQ(m_worker->connects.size(), 3u);
    EXPECT_EQ(m_worker->disconnects, 2);
    EXPECT_EQ(m_player->getStatus(), Player::StatusConnected);
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(PlayerMainConnectingTest, EarlierEntriesAreOfferedInAListAndTheTypedTextIsSent)
{
    m_settings->beginWriteArray(QStringLiteral("connections"));
    m_settings->setArrayIndex(0);
    m_settings->setValue(QStringLiteral("ip"), QStringLiteral("localhost:2111"));
    m_settings->endArray();
    makeWindow();
    typeAddress(QStringLiteral("localhost"));
    // Nothing written into the box: the earlier entry is in the list below it.
    EXPECT_EQ(edit()->text(), QString("localhost"));
    QCompleter* completer = m_window->getAddressBox()->completer();
    ASSERT_NE(completer, nullptr);
    QAbstractItemView* list = completer->popup();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(connectingWaitFor([list] { return list->isVisible(); }));
    ASSERT_GE(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QString("localhost:2111"));
    list->window()->grab().save(testsupport::shotPath(QStringLiteral("address-list")));

    QTest::keyClick(edit(), Qt::Key_Return);
    ASSERT_EQ(m_worker->connects, std::vector<std::string>{"localhost"});
    m_worker->report(0);
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
    m_dialogs->boxes.clear();

    // Picking the offered entry connects there.
    typeAddress(QStringLiteral("local"));
    ASSERT_TRUE(connectingWaitFor([list] { return list->isVisible(); }));
    const QModelIndex first = list->model()->index(0, 0);
    ASSERT_EQ(first.data().toString(), QString("localhost:2111"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(first).center());
    ASSERT_EQ(m_worker->connects.size(), 2u);
    EXPECT_EQ(m_worker->connects.back(), "localhost:2111");
    EXPECT_EQ(edit()->text(), QString("localhost:2111"));
}

TEST_F(PlayerMainConnectingTest, RecordProposesTheSaveFolderByOneRule)
{
    const QString saved = m_dir.filePath(QStringLiteral("saved"));
    const QString last = m_dir.filePath(QStringLiteral("drives/monday.umr"));
    struct Case {
        const char* name;
        QString savepath;
        QString filepath;
        QString folder;
    };
    const Case cases[] = {
        {"stored save folder", saved, last, saved},
        {"no save folder: that of the last recording", QString(), last, QFileInfo(last).absolutePath()},
        {"nothing stored: home", QString(), QString(), QDir::homePath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_window.reset();
        m_settings->remove(QStringLiteral("savepath"));
        m_settings->remove(QStringLiteral("filepath"));
        if (!c.savepath.isEmpty()) {
            m_settings->setValue(QStringLiteral("savepath"), c.savepath);
        }
        if (!c.filepath.isEmpty()) {
            m_settings->setValue(QStringLiteral("filepath"), c.filepath);
        }
        makeWindow();
        typeAddress(QStringLiteral("DummyDevice"));
        clickConnect();
        m_worker->report(2);
        ASSERT_EQ(m_player->getStatus(), Player::StatusConnected);
        m_dialogs->boxes.clear();
        clickRecord();
        ASSERT_EQ(m_dialogs->boxes.size(), 1u);
        EXPECT_EQ(m_dialogs->boxes[0].title, QString("Save File"));
        const QFileInfo proposed(m_dialogs->boxes[0].text);
        EXPECT_EQ(proposed.path(), c.folder);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}\\.umr$")).match(proposed.fileName()).hasMatch())
            << proposed.fileName().toStdString();
        // Cancelled: nothing records.
        EXPECT_FALSE(m_player->isRecording());
        EXPECT_FALSE(m_player->getRecordAction()->isChecked());
    }
}

TEST(SaveFolderTest, StoredFolderThenTheOpenOrLastRecordingThenHome)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    EXPECT_EQ(proposedSaveFolder(nullptr), QDir::homePath());
    EXPECT_EQ(proposedSaveFolder(&settings), QDir::homePath());
    settings.setValue(QStringLiteral("filepath"), QStringLiteral("/data/last/a.umr"));
    EXPECT_EQ(proposedSaveFolder(&settings), QString("/data/last"));
    EXPECT_EQ(proposedSaveFolder(&settings, QStringLiteral("/data/open/b.umr")), QString("/data/open"));
    settings.setValue(QStringLiteral("savepath"), QStringLiteral("/data/cuts"));
    EXPECT_EQ(proposedSaveFolder(&settings, QStringLiteral("/data/open/b.umr")), QString("/data/cuts"));
    EXPECT_EQ(proposedSaveFile(&settings, QString(), QStringLiteral("x.umr")), QString("/data/cuts/x.umr"));
}

TEST_F(PlayerMainConnectingTest, StatusBarKeepsRecordingMessagesAndShowsTheRecordingState)
{
    makeWindow(true);
    typeAddress(QStringLiteral("DummyDevice"));
    clickConnect();
    ASSERT_TRUE(connectingWaitFor([this] { return m_player->getStatus() == Player::StatusConnected; }));
    StatusBarViewer* bar = m_window->getStatusBarViewer();
    EXPECT_TRUE(bar->getRecordingState().isEmpty());

    // Trace lines come all the time, as from a busy device.
    QTimer traces;
    int traceCount = 0;
    QObject::connect(&traces, &QTimer::timeout, [this, &traceCount] {
        const LogMsg line("a device trace " + std::to_string(++traceCount), TLWarning);
        m_player->getSerializer().notifyMessageHandlers(line, 0);
    });
    traces.start(40);
    ASSERT_TRUE(connectingWaitFor([this] { return statusText().startsWith(QStringLiteral("Last Trace: ")); }));

    const QString file = m_dir.filePath(QStringLiteral("live.umr"));
    m_dialogs->fileNames.push_back(file);
    // The clock starts when the message goes up, which is a while before
    // the click returns on a loaded machine.
    QElapsedTimer shown;
    const QMetaObject::Connection watch =
        QObject::connect(bar, &QStatusBar::messageChanged, bar, [&shown](const QString& text) {
            if (!shown.isValid() && text == QStringLiteral("Recording started")) {
                shown.start();
            }
        });
    clickRecord();
    QObject::disconnect(watch);
    ASSERT_TRUE(m_player->isRecording());
    ASSERT_TRUE(shown.isValid());
    // The user's message stays for its time-out (2 s) although trace lines
    // arrive every 40 ms. Only its first second is looked at: a look taken
    // late on a loaded machine does not count.
    const int tracesBefore = traceCount;
    bool kept = true;
    // On until a trace line has come meanwhile too.
    while (shown.elapsed() < 1000 || (traceCount == tracesBefore && shown.elapsed() < 30000)) {
        const QString text = statusText();
        if (shown.elapsed() < 1000) {
            kept = kept && text == QStringLiteral("Recording started");
        }
        QTest::qWait(20);
    }
    EXPECT_TRUE(kept);
    EXPECT_GT(traceCount, tracesBefore);
    // Then the trace lines may come back.
    EXPECT_TRUE(connectingWaitFor([this] { return statusText().startsWith(QStringLiteral("Last Trace: ")); }));

    // The recording's state: file name, size and duration, kept up to date.
    const QRegularExpression state(QStringLiteral("^Recording live\\.umr: (.+), 0:00:0([2-9])$"));
    ASSERT_TRUE(connectingWaitFor([&] { return state.match(bar->getRecordingState()).hasMatch(); }));
    const QString stateText = bar->getRecordingState();
    EXPECT_FALSE(state.match(stateText).captured(1).startsWith(QStringLiteral("0 ")));
    const QImage shot = m_window->grab().toImage();
    shot.save(testsupport::shotPath(QStringLiteral("recording-state")));
    EXPECT_TRUE(bar->findChild<QWidget*>(QStringLiteral("recordingState"))->isVisible());

    clickRecord();
    EXPECT_FALSE(m_player->isRecording());
    EXPECT_EQ(statusText(), QString("Recording stopped"));
    EXPECT_TRUE(bar->getRecordingState().isEmpty());
    // The figure of the frame delivery times, due every 120 frames, does not
    // cover the user's message either.
    for (int i = 0; i < Player::kFrameTimeCount; ++i) {
        m_player->newFrame(Player::FramePtr(), Viewer::HintDrawNow);
    }
    EXPECT_EQ(statusText(), QString("Recording stopped"));
    QTest::qWait(500);
    EXPECT_EQ(statusText(), QString("Recording stopped"));
    traces.stop();
    EXPECT_GT(QFileInfo(file).size(), 0);
    // Once the message has gone, the figure shows.
    ASSERT_TRUE(connectingWaitFor([bar] { return !bar->isUserMessageKept(); }));
    for (int i = 0; i < Player::kFrameTimeCount; ++i) {
        m_player->newFrame(Player::FramePtr(), Viewer::HintDrawNow);
    }
    EXPECT_TRUE(statusText().startsWith(QStringLiteral("Time per frame in microseconds: "))) << statusText().toStdString();

    // Disconnecting ends a recording, and says so.
    m_dialogs->fileNames.push_back(m_dir.filePath(QStringLiteral("second.umr")));
    clickRecord();
    ASSERT_TRUE(m_player->isRecording());
    clickConnect();
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_FALSE(m_player->isRecording());
    EXPECT_EQ(statusText(), QString("Recording stopped"));
    EXPECT_TRUE(m_dialogs->boxes.size() == 2u && m_dialogs->boxes[0].kind == QStringLiteral("save"));
}

TEST_F(PlayerMainConnectingTest, ConnectingShowsTheAddressAndConnectCancelsIt)
{
    makeWindow();
    typeAddress(QStringLiteral("10.0.0.7"));
    clickConnect();
    ASSERT_EQ(m_player->getStatus(), Player::StatusConnecting);
    EXPECT_TRUE(m_window->windowTitle().endsWith(QStringLiteral(" - 10.0.0.7 (connecting)"))) << m_window->windowTitle().toStdString();
    EXPECT_EQ(m_window->getConnectAction()->text(), QString("&Cancel"));
    EXPECT_FALSE(m_window->getAddressBox()->isEnabled());
    EXPECT_TRUE(button(m_window->getConnectAction())->isEnabled());
    m_window->grab().save(testsupport::shotPath(QStringLiteral("connecting")));

    clickConnect();
    EXPECT_EQ(m_worker->disconnects, 1);
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_EQ(m_window->getConnectAction()->text(), QString("&Connect"));
    EXPECT_TRUE(m_window->getAddressBox()->isEnabled());
    EXPECT_FALSE(m_window->windowTitle().contains(QStringLiteral("connecting")));
    // A connection the worker made just before it saw the cancel is closed
    // by it again: the window stays Idle, and nothing failed.
    m_worker->report(2);
    m_worker->report(0);
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_TRUE(m_dialogs->boxes.empty());
    EXPECT_EQ(m_worker->connects.size(), 1u);
}

// "Unable to connect to device", and the reason the worker found on a line
// of its own.
TEST_F(PlayerMainConnectingTest, AFailedAttemptSaysItAndTheReason)
{
    struct Case {
        const char* name;
        std::string reason;
        QString text;
    };
    const Case cases[] = {
        {"with a reason", "no device answered", QStringLiteral("Unable to connect to device\nno device answered")},
        {"without one", "", QStringLiteral("Unable to connect to device")},
    };
    makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialogs->boxes.clear();
        typeAddress(QStringLiteral("10.0.0.7"));
        clickConnect();
        ASSERT_EQ(m_player->getStatus(), Player::StatusConnecting);
        m_worker->failureReason = c.reason;
        m_worker->report(0);
        EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
        ASSERT_EQ(m_dialogs->boxes.size(), 1u);
        EXPECT_EQ(m_dialogs->boxes[0].title, QString("Connect"));
        EXPECT_EQ(m_dialogs->boxes[0].text, c.text);
        EXPECT_EQ(m_window->getConnectAction()->text(), QString("&Connect"));
    }
}

// The sample's start: a recording replays, the network tool bar is greyed
// and typing an address does nothing. The greyed box and Connect say why;
// File > Close ends the replay and the address connects.
TEST_F(PlayerMainConnectingTest, WhileARecordingIsOpenTheGreyedAddressBoxAndConnectSayWhy)
{
    testsupport::ShellRecording recording;
    recording.timesMs = testsupport::ShellRecording::evenTimes(5, 40);
    const QString path = m_dir.filePath(QStringLiteral("open.umr"));
    ASSERT_TRUE(recording.write(path.toStdString()));
    makeWindow();
    ASSERT_TRUE(m_player->openUMRFile(path));
    QComboBox* box = m_window->getAddressBox();
    QToolButton* connect = button(m_window->getConnectAction());
    ASSERT_NE(connect, nullptr);
    ASSERT_FALSE(box->isEnabled());
    ASSERT_FALSE(connect->isEnabled());

    const QString why = QStringLiteral("A recording is open: close it first (File > Close) to connect to a device");
    // What the pointer resting on each of them shows.
    auto tipOver = [](QWidget* widget) {
        QToolTip::hideText();
        const QPoint at = widget->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
        connectingWaitFor([] { return QToolTip::isVisible(); }, 5000);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipOver(box->lineEdit()), why);
    EXPECT_EQ(tipOver(connect), why);
    m_window->grab().save(testsupport::shotPath(QStringLiteral("network-bar-recording-open")));
    QToolTip::hideText();

    // File > Close: the box and Connect work, and no longer carry the hint.
    m_window->getCloseAction()->trigger();
    ASSERT_TRUE(connectingWaitFor([&] { return box->isEnabled() && connect->isEnabled(); }));
    EXPECT_TRUE(box->toolTip().isEmpty()) << box->toolTip().toStdString();
    EXPECT_EQ(tipOver(connect), QStringLiteral("Connect"));
    QToolTip::hideText();
    typeAddress(QStringLiteral("DummyDevice"));
    // The key goes where the window system sends it: to the offered list
    // while it is open, once the typing has been handled as a person's keys
    // are (events between two keys).
    QWidget* offered = m_window->getAddressBox()->completer()->popup();
    QCoreApplication::processEvents();
    QTest::keyClick(offered->isVisible() ? offered : static_cast<QWidget*>(edit()), Qt::Key_Return);
    EXPECT_EQ(m_worker->connects, std::vector<std::string>{"DummyDevice"});
}

// The connection wizard, the start's or one opened from Tools > Connection
// Wizard, is window-modal: while it is open the main window takes no click.
// Closed, the menu entry opens a new one, in front with the focus.
TEST_F(PlayerMainConnectingTest, TheConnectionWizardHoldsTheMainWindowUntilItIsClosed)
{
    makeWindow(false, true);
    QMenuBar* bar = m_window->menuBar();
    QAction* toolsMenu = nullptr;
    for (QAction* action : bar->actions()) {
        if (action->text() == QStringLiteral("&Tools")) {
            toolsMenu = action;
        }
    }
    ASSERT_NE(toolsMenu, nullptr);
    // A click on the menu bar opens the menu only when no wizard holds the
    // window (mouse events are delivered at once).
    auto clickOpensToolsMenu = [&] {
        clickAt(bar, bar->actionGeometry(toolsMenu).center());
        QCoreApplication::processEvents();
        const bool opened = toolsMenu->menu()->isVisible();
        toolsMenu->menu()->close();
        return opened;
    };
    auto wizardInFront = [this] {
        ConnectionWizard* wizard = m_player->getConnectionWizard();
        return wizard != nullptr && wizard->isVisible() && QApplication::activeWindow() == wizard;
    };

    QPointer<ConnectionWizard> startWizard = m_player->getConnectionWizard();
    ASSERT_NE(startWizard, nullptr);
    ASSERT_TRUE(connectingWaitFor([&] { return startWizard->isVisible(); }));
    EXPECT_EQ(startWizard->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QGuiApplication::modalWindow(), startWizard->windowHandle());
    EXPECT_FALSE(clickOpensToolsMenu()) << "the start's wizard holds the main window";

    // The wizard's Close button frees the window.
    QTest::mouseClick(startWizard->getUi().pushButton, Qt::LeftButton);
    ASSERT_TRUE(connectingWaitFor([&] { return startWizard.isNull(); }));
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    pickFromMenu(QStringLiteral("Tools"), QStringLiteral("Connection Wizard"));
    ASSERT_TRUE(connectingWaitFor(wizardInFront));
    ConnectionWizard* wizard = m_player->getConnectionWizard();
    EXPECT_EQ(wizard->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(clickOpensToolsMenu()) << "the menu's wizard holds the main window";
    wizard->grab().save(testsupport::shotPath(QStringLiteral("connection-wizard-from-menu")));
    QTest::mouseClick(wizard->getUi().pushButton, Qt::LeftButton);
    ASSERT_TRUE(connectingWaitFor([this] { return m_player->getConnectionWizard() == nullptr; }));
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    EXPECT_TRUE(clickOpensToolsMenu());
}

// Connected to the dummy device, which has no parameters to set, Edit >
// Device Configuration opens as the other tool windows do (beside the main
// window or over it, never over its menu), with no tab.
TEST_F(PlayerMainConnectingTest, DeviceConfigurationOfTheDummyDeviceIsPlacedAsAToolWindow)
{
    makeWindow(true);
    typeAddress(QStringLiteral("DummyDevice"));
    clickConnect();
    ASSERT_TRUE(connectingWaitFor([this] { return m_player->getStatus() == Player::StatusConnected; }));
    pickFromMenu(QStringLiteral("Edit"), QStringLiteral("Device Configuration"));
    ASSERT_TRUE(connectingWaitFor([this] { return !m_player->getDeviceConfigWindows().isEmpty(); }));
    DeviceConfigDialog* dialog = m_player->getDeviceConfigWindows().front();
    ASSERT_TRUE(connectingWaitFor([dialog] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Device Configuration"));

    const QRect menu(m_window->menuBar()->mapToGlobal(QPoint(0, 0)), m_window->menuBar()->size());
    const QRect frame = dialog->frameGeometry();
    EXPECT_FALSE(frame.intersects(menu)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
    EXPECT_TRUE(m_window->screen()->availableGeometry().contains(frame));
    EXPECT_EQ(dialog->getTabWidget()->count(), 0);
    dialog->grab().save(testsupport::shotPath(QStringLiteral("device-config-dummy")));
    clickConnect();
    EXPECT_TRUE(connectingWaitFor([this] { return m_player->getDeviceConfigWindows().isEmpty(); }));
}

TEST_F(PlayerMainConnectingTest, ClosingTheWindowEndsTheSessionAndItsToolWindows)
{
    makeWindow(true);
    typeAddress(QStringLiteral("DummyDevice"));
    clickConnect();
    ASSERT_TRUE(connectingWaitFor([this] { return m_player->getStatus() == Player::StatusConnected; }));
    const QString file = m_dir.filePath(QStringLiteral("live.umr"));
    m_dialogs->fileNames.push_back(file);
    clickRecord();
    ASSERT_TRUE(m_player->isRecording());
    ASSERT_TRUE(connectingWaitFor([&] { return QFileInfo(file).size() > 4096; }));
    m_player->sl_connectionWizard();
    m_player->sl_preferences();
    ConnectionWizard* wizard = m_player->getConnectionWizard();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(wizard->isVisible());
    ASSERT_TRUE(m_player->getPreferences()->isVisible());

    QSignalSpy closed(m_window.get(), &PlayerMain::sig_closed);
    EXPECT_TRUE(m_window->close());
    EXPECT_EQ(closed.count(), 1);
    // Back in Idle: the recording closed, the devices gone.
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_FALSE(m_player->isRecording());
    EXPECT_FALSE(m_player->getLiveWorker()->isConnected());
    // No window is left.
    EXPECT_TRUE(m_player->getConnectionWizard() == nullptr || !m_player->getConnectionWizard()->isVisible());
    EXPECT_FALSE(m_player->getPreferences()->isVisible());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        bool ours = widget == m_window.get();
        for (QWidget* p = widget->parentWidget(); p != nullptr && !ours; p = p->parentWidget()) {
            ours = p == m_window.get();
        }
        EXPECT_FALSE(ours && widget->isVisible()) << widget->metaObject()->className();
    }
    // The layout was stored before: the preferences open again next time.
    EXPECT_EQ(m_settings->value(QStringLiteral("preferences/enabled")).toInt(), 1);
    const auto headers = testsupport::readRecordingHeaders(file.toStdString());
    ASSERT_GE(headers.size(), 2u);
    EXPECT_EQ(headers[headers.size() - 2].type, DataTypeFrameIndex);
    EXPECT_EQ(headers.back().type, DataTypeUMRTrailer);
}

TEST_F(PlayerMainConnectingTest, SlowNameServerLeavesTheWindowResponsive)
{
    testsupport::FakeParamResolver resolver;
    // The name does not resolve, and the lookup is held until the test is
    // done looking at the window: a click or an event loop that waited for
    // it would sit out the hold's minute.
    resolver.hold();
    makeWindow(true);
    typeAddress(QStringLiteral("slowscanner"));
    QElapsedTimer clicked;
    clicked.start();
    clickConnect();
    EXPECT_LT(clicked.elapsed(), 30000) << "the click waited for the name server";
    EXPECT_TRUE(m_window->windowTitle().contains(QStringLiteral("(connecting)")));

    // The event loop goes on while the lookup runs.
    QElapsedTimer gap;
    gap.start();
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, gap.restart());
        ++ticks;
    });
    tick.start(20);
    QTest::qWait(2000);
    tick.stop();
    EXPECT_GT(ticks, 20);
    EXPECT_LT(longestGap, 30000);
    EXPECT_EQ(resolver.calls(), 1);
    resolver.release();

    ASSERT_TRUE(connectingWaitFor([this] { return m_player->getStatus() == Player::StatusIdle; }));
    ASSERT_TRUE(connectingWaitFor([this] { return !m_dialogs->boxes.empty(); }));
    EXPECT_TRUE(m_dialogs->boxes.back().text.startsWith(
        QStringLiteral("Unable to connect to device\nthe host name 'slowscanner' could not be resolved")))
        << m_dialogs->boxes.back().text.toStdString();
    // One lookup for the whole attempt, on the worker's thread.
    EXPECT_EQ(resolver.calls(), 1);
    for (const std::thread::id id : resolver.threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

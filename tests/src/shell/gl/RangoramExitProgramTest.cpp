// The real program ends as a user ends it. The connection wizard of the
// start holds the main window until the user closes it; then, connected to
// the dummy device and recording, File > Exit (Ctrl+Q) or the main window's
// close button (with the preferences still open) ends the process
// within a bound, and the recording is complete: it ends with its frame
// index and end marker and opens with that stored index. A recording named
// on the command line is among the recent files afterwards.
//
// The test drives the program on the X server as a user does: keys and
// clicks through the XTEST extension (xdotool), and the close button as the
// window manager sends it (a WM_DELETE_WINDOW message). Where to click comes
// from a copy of the main window in this process, laid out at the same size
// but never shown on the screen.
#include "FakeLiveWorker.hpp"
#include "ProgramPath.hpp"
#include "RecordingHeaders.hpp"
#include "ShellRecordings.hpp"
#include "common/ProgramIdentity.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"

#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameIndexer.hpp"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

using namespace vard::research;

namespace {

// The program starts slowly under the sanitizers on a loaded machine.
constexpr int kExitStartMs = 180000;
// From the user's Exit to the end of the process: the recording is closed,
// the devices go and the windows close.
constexpr int kExitEndMs = 60000;

QString exitTestXdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return QString();
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

bool exitTestWaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

// What the window manager sends when the user clicks a window's close
// button.
bool exitTestSendCloseRequest(unsigned long window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        return false;
    }
    xcb_connection_t* connection = x11->connection();
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    return xcb_flush(connection) > 0;
}

// Where the main window's controls are, from a copy laid out off the screen
// with the network tool bar on a row of its own; the state that puts it
// there is stored for the program too.
struct ExitTestLayout
{
    QByteArray windowState;
    QPoint addressBox;
    QPoint recordButton;
};

ExitTestLayout exitTestLayout(const QString& settingsFile)
{
    ExitTestLayout layout;
    QSettings settings(settingsFile, QSettings::IniFormat);
    PlayerMain window(nullptr, &settings, [](LiveWorker::StatusCallback callback) {
        return std::make_unique<testsupport::FakeLiveWorker>(std::move(callback));
    });
    if (ConnectionWizard* wizard = window.getPlayerWidget()->getConnectionWizard()) {
        wizard->close();
    }
    window.insertToolBarBreak(window.getNetworkToolBar());
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1100, 700);
    window.show();
    QCoreApplication::processEvents();
    layout.windowState = window.saveState(0);
    QLineEdit* edit = window.getAddressBox()->lineEdit();
    QWidget* record = window.getNetworkToolBar()->widgetForAction(window.getPlayerWidget()->getRecordAction());
    if (edit->isVisible() && record != nullptr && record->isVisible()) {
        layout.addressBox = edit->mapTo(&window, edit->rect().center());
        layout.recordButton = record->mapTo(&window, record->rect().center());
    }
    return layout;
}

class RangoramExitProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            GTEST_SKIP() << "needs xdotool";
        }
        if (qGuiApp->nativeInterface<QNativeInterface::QX11Application>() == nullptr) {
            GTEST_SKIP() << "needs the X platform";
        }
        ASSERT_TRUE(m_home.isValid());
        m_recordings = m_home.filePath(QStringLiteral("recordings"));
        ASSERT_TRUE(QDir().mkpath(m_recordings));
        m_store = m_home.filePath(QStringLiteral("VARD AG/") +
                                  QString::fromLatin1(getApplicationName()).simplified().remove(QLatin1Char(' ')) +
                                  QStringLiteral(".conf"));
    }

    void TearDown() override
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(30000);
        }
    }

    // Settings of a user who connects to the dummy device, records into a
    // folder of the test and has no 3D view open (the program starts faster).
    void seedSettings(bool preferencesOpen)
    {
        {
            QSettings settings(m_store, QSettings::IniFormat);
            settings.setValue(QStringLiteral("scannerIP"), QStringLiteral("DummyDevice"));
            settings.setValue(QStringLiteral("savepath"), m_recordings);
            settings.setValue(QStringLiteral("view3d/count"), 0);
            settings.setValue(QStringLiteral("preferences/enabled"), preferencesOpen ? 1 : 0);
        }
        const QString copy = m_home.filePath(QStringLiteral("layout.ini"));
        ASSERT_TRUE(QFile::copy(m_store, copy));
        m_layout = exitTestLayout(copy);
        ASSERT_FALSE(m_layout.recordButton.isNull()) << "the network tool bar is shown whole";
        QSettings(m_store, QSettings::IniFormat).setValue(QStringLiteral("player/windowState"), m_layout.windowState);
    }

    void start(const QStringList& arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:new_delete_type_mismatch=0:"
                                                                  "alloc_dealloc_mismatch=0"));
        env.insert(QStringLiteral("RANGORAM_NETSCAN_TARGET"), QStringLiteral("127.0.0.1:30718"));
        env.insert(QStringLiteral("RANGORAM_NETSCAN_INTERFACES"), QStringLiteral("lo"));
        env.insert(QStringLiteral("RANGORAM_STREETMAP_TILESOURCE"), QString());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::MergedChannels);
        m_program.start(rangoramProgramPath(), arguments);
        ASSERT_TRUE(m_program.waitForStarted(30000));
        ASSERT_TRUE(exitTestWaitFor(
            [this] {
                m_output += m_program.readAll();
                m_mainWindow = findWindow("^VARD Rangoram FieldLumo Edition V");
                return !m_mainWindow.isEmpty();
            },
            kExitStartMs))
            << "the main window shows:\n" << outputTail();
    }

    // The program's visible window whose title matches the pattern.
    QString findWindow(const char* titlePattern)
    {
        if (m_program.state() != QProcess::Running) {
            return QString();
        }
        const QString found = exitTestXdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--pid"), QString::number(m_program.processId()),
                                               QStringLiteral("--name"), QLatin1String(titlePattern)});
        // A window found may have had another title a moment ago: the title
        // it has now decides.
        const QRegularExpression pattern{QString::fromLatin1(titlePattern)};
        for (const QString& window : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (pattern.match(exitTestXdotool({QStringLiteral("getwindowname"), window})).hasMatch()) {
                return window;
            }
        }
        return QString();
    }

    // The window, once it shows: windows that follow the main window (the
    // start's connection wizard) come a moment after it.
    QString awaitWindow(const char* titlePattern)
    {
        QString window;
        exitTestWaitFor(
            [&] {
                window = findWindow(titlePattern);
                return !window.isEmpty();
            },
            kExitStartMs);
        return window;
    }

    QString title() const { return exitTestXdotool({QStringLiteral("getwindowname"), m_mainWindow}); }

    // The start's connection wizard, which holds the main window, closed
    // with its close button.
    void closeStartWizard()
    {
        const QString wizard = awaitWindow("^Connection Wizard$");
        ASSERT_FALSE(wizard.isEmpty()) << "the wizard of the start is open";
        ASSERT_TRUE(exitTestSendCloseRequest(wizard.toULong()));
        ASSERT_TRUE(exitTestWaitFor([this] { return findWindow("^Connection Wizard$").isEmpty(); }, 60000))
            << "the wizard closes";
    }

    bool focus(const QString& window)
    {
        return exitTestWaitFor(
            [&] {
                exitTestXdotool({QStringLiteral("windowfocus"), window});
                return exitTestXdotool({QStringLiteral("getwindowfocus")}) == window;
            },
            30000);
    }

    void click(const QPoint& at)
    {
        exitTestXdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_mainWindow, QString::number(at.x()),
                         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    void key(const QString& keys) { exitTestXdotool({QStringLiteral("key"), keys}); }

    // Connects to the dummy device from the address box and records through
    // the save dialog, until the recording has grown.
    void connectAndRecord()
    {
        ASSERT_TRUE(focus(m_mainWindow));
        click(m_layout.addressBox);
        key(QStringLiteral("ctrl+a"));
        exitTestXdotool({QStringLiteral("type"), QStringLiteral("DummyDevice")});
        key(QStringLiteral("Return"));
        ASSERT_TRUE(exitTestWaitFor([this] { return title().endsWith(QStringLiteral(" - DummyDevice")); }, 60000))
            << "connected: " << title().toStdString();

        click(m_layout.recordButton);
        QString dialog;
        ASSERT_TRUE(exitTestWaitFor([&] { return !(dialog = findWindow("^Save File$")).isEmpty(); }, 60000))
            << "the save dialog shows";
        ASSERT_TRUE(focus(dialog));
        // The proposed name, in the folder the settings name.
        key(QStringLiteral("Return"));
        ASSERT_TRUE(exitTestWaitFor(
            [this] {
                const QFileInfoList files = QDir(m_recordings).entryInfoList({QStringLiteral("*.umr")}, QDir::Files);
                if (files.size() == 1) {
                    m_recording = files.front().absoluteFilePath();
                }
                return files.size() == 1 && files.front().size() > 64 * 1024;
            },
            60000))
            << "the recording grows";
    }

    // The end of what the program wrote, for a failure's message.
    std::string outputTail()
    {
        m_output += m_program.readAll();
        return m_output.right(4000).toStdString();
    }

    // The process ends within the bound after the user's Exit.
    void expectEnded()
    {
        const bool ended = exitTestWaitFor([this] { return m_program.state() == QProcess::NotRunning; }, kExitEndMs);
        ASSERT_TRUE(ended) << "the program still runs " << kExitEndMs << " ms after Exit:\n" << outputTail();
        EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program.exitCode(), 0);
    }

    // A complete recording: it ends with its frame index and end marker, and
    // opens with the index stored in it.
    void expectCompleteRecording() const
    {
        ASSERT_FALSE(m_recording.isEmpty());
        const std::vector<testsupport::RecordingHeader> headers =
            testsupport::readRecordingHeaders(m_recording.toStdString());
        ASSERT_GE(headers.size(), 4u);
        EXPECT_EQ(headers[headers.size() - 2].type, DataTypeFrameIndex);
        EXPECT_EQ(headers.back().type, DataTypeUMRTrailer);
        FrameIndex index;
        FrameIndexer indexer(index);
        EXPECT_TRUE(indexer.readFile(m_recording.toLocal8Bit().constData(), false));
        EXPECT_TRUE(indexer.getIndexIsInUMR());
        EXPECT_GT(index.size(), 1u);
    }

    QTemporaryDir m_home;
    QString m_recordings;
    QString m_store;
    ExitTestLayout m_layout;
    QProcess m_program;
    QString m_mainWindow;
    QString m_recording;
    QByteArray m_output;
};

} // namespace

TEST_F(RangoramExitProgramTest, ExitWhileRecordingEndsTheProgramWithACompleteRecording)
{
    seedSettings(false);
    start();
    closeStartWizard();
    connectAndRecord();
    ASSERT_TRUE(focus(m_mainWindow));
    key(QStringLiteral("ctrl+q"));
    expectEnded();
    expectCompleteRecording();
}

TEST_F(RangoramExitProgramTest, TheCloseButtonWithToolWindowsOpenEndsTheProgramWithACompleteRecording)
{
    seedSettings(true);
    start();
    ASSERT_TRUE(exitTestWaitFor([this] { return !findWindow("^Preferences$").isEmpty(); }, 60000));
    closeStartWizard();
    connectAndRecord();
    ASSERT_TRUE(exitTestSendCloseRequest(m_mainWindow.toULong()));
    expectEnded();
    expectCompleteRecording();
    // The layout was stored with the preferences open: they open again.
    EXPECT_EQ(QSettings(m_store, QSettings::IniFormat).value(QStringLiteral("preferences/enabled")).toInt(), 1);
}

TEST_F(RangoramExitProgramTest, ARecordingNamedOnTheCommandLineIsARecentFile)
{
    seedSettings(false);
    testsupport::ShellRecording recording;
    recording.timesMs = testsupport::ShellRecording::evenTimes(5, 40);
    const QString path = m_home.filePath(QStringLiteral("drive.umr"));
    ASSERT_TRUE(recording.write(path.toStdString()));
    start({path});
    ASSERT_TRUE(exitTestWaitFor([this] { return title().contains(QStringLiteral("drive.umr")); }, 60000))
        << title().toStdString();
    closeStartWizard();
    ASSERT_TRUE(exitTestSendCloseRequest(m_mainWindow.toULong()));
    expectEnded();
    QSettings settings(m_store, QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("recentFiles/1/filename")).toString(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(settings.value(QStringLiteral("filepath")).toString(), QFileInfo(path).absoluteFilePath());
}

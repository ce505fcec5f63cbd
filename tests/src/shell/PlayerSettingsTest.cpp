// The controller's settings, view switches and tool windows, its viewer
// windows (geometry on the screen, the current frame for a new viewer,
// closing by the window's button or by the controller, the context menu),
// and who owns the status bar.
#include "EventPump.hpp"
#include "ScriptedDialogs.hpp"
#include "ShellRecordings.hpp"
#include "TestViewers.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "dialogs/Preferences.hpp"
#include "dialogs/UmboZEL3Dialog.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerUndo.hpp"
#include "support/FakeNetscanDevice.hpp"
#include "support/TraceCapture.hpp"
#include "ui_connectionwizard.h"
#include "ui_preferences.h"
#include "viewers/StatusBarViewer.hpp"
#include "viewers/ViewerSpecTemplate.hpp"

#include <QDialog>
#include <QFile>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUndoStack>
#include <QLineEdit>

#include "research/protocol/TavirAccessCodes.hpp"

#include <gtest/gtest.h>

using namespace vard::research;
using testsupport::RecordingViewer;
using testsupport::ScriptedDialogs;
using testsupport::ShellRecording;

namespace {

// A kind of test viewers that counts the closings it is told of.
class SettingsTestKind : public ViewerSpecTemplate<RecordingViewer>
{
public:
    explicit SettingsTestKind(PlayerAbstract* player)
        : ViewerSpecTemplate<RecordingViewer>(player, QStringLiteral("testkind"), 4, QString(),
                                              QStringLiteral("Test"), QStringLiteral("Enable Test"),
                                              QStringLiteral("Enable Test"), QString())
    {
    }
    // Counts first, then leaves the closing to the base class. Closing the window comes through
    // here, delViewer does not; the count tells the two ways apart.
    void closingViewer(Viewer* viewer) override
    {
        ++closings;
        ViewerSpecTemplate<RecordingViewer>::closingViewer(viewer);
    }
    int closings = 0;
};

class PlayerSettingsTest : public ::testing::Test
{
protected:
    // Makes the store but no player, so a test can put values into the store before makePlayer
    // lets a controller read them.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // An INI file in the temporary folder, so the tests neither read nor change the settings
        // of the user who runs them.
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
    }

    // Called a second time in a test, this plays the next start of the program: a new controller
    // on the same store.
    void makePlayer()
    {
        // Without this line the new controller would be built while the old one still lives,
        // because the assignment drops the old one last.
        m_player.reset();
        m_player = std::make_unique<Player>(nullptr, m_settings.get());
    }

    // Members are destroyed from the last to the first: the player goes before the settings it
    // points to, and the folder with the settings file goes at the end.
    QTemporaryDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Player> m_player;
};

} // namespace

TEST_F(PlayerSettingsTest, AFreshStore)
{
    makePlayer();
    // A missing key would read as 0, so the 1 shows that the controller has written its default
    // into the empty store.
    EXPECT_EQ(m_settings->value("view/showStatusBar").toInt(), 1);
    EXPECT_TRUE(m_player->getAction("Show Status Bar")->isChecked());
    EXPECT_TRUE(m_player->getAction("Debug elements")->isChecked());
    EXPECT_TRUE(m_player->getAction("Layer color")->isChecked());
    EXPECT_EQ(m_player->getGridMode(), Player::GridPolar);
    EXPECT_FALSE(m_player->getPreferences()->isVisible());
    EXPECT_FALSE(m_player->getAction("Preferences")->isChecked());
    ASSERT_NE(m_player->getConnectionWizard(), nullptr) << "the wizard opens at every start";
    // It comes with the window, not before it (it would be behind it).
    EXPECT_FALSE(m_player->getConnectionWizard()->isVisible());
    m_player->show();
    // The wizard appears some time after show(), from the event loop, so events have to run before
    // it can be seen.
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return m_player->getConnectionWizard()->isVisible(); }, 20000))
        << "the wizard stays hidden after the window is shown";
}

// The grid mode in any case; the colour mode, as the preferences window and
// the scan colouring read it, only as the exact keyword.
TEST_F(PlayerSettingsTest, StoredGridModeInAnyCaseColourModeExactly)
{
    // The stored grid and scan texts, with the grid mode and the checked action they must lead to.
    struct Case {
        const char* grid;
        int mode;
        const char* scan;
        const char* checked; // null: no colour-mode action is checked
    };
    // Grid texts map to 1 polar, 2 polar with labels, 3 cartesian, and an unknown text such as
    // "squares" to 0. The two scan texts in the wrong case match no action.
    const Case cases[] = {{"POLARwithlabels", 2, "segments", "Segment color"},
                          {"cartesian", 3, "deviceid", "Device ID"},
                          {"squares", 0, "threshold", "Threshold"},
                          {"polar", 1, "SEGMENTS", nullptr},
                          {"polar", 1, "DeviceID", nullptr}};
    const char* const actions[] = {"Layer color", "Preprocessing color", "Segment color", "Device ID", "Threshold"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.grid) + " " + c.scan);
        m_settings->setValue("view/gridmode", c.grid);
        m_settings->setValue("view/scan", c.scan);
        // The values are stored before the controller is made, as it takes both modes from the
        // store while it starts.
        makePlayer();
        EXPECT_EQ(m_player->getGridMode(), c.mode);
        for (const char* action : actions) {
            // The null test comes first because a std::string cannot be made from null. The string
            // is needed at all because comparing two char pointers would compare addresses. With a
            // null entry, all five actions must be unchecked.
            EXPECT_EQ(m_player->getAction(action)->isChecked(), c.checked != nullptr && std::string(c.checked) == action)
                << action;
        }
    }
}

TEST_F(PlayerSettingsTest, ViewSwitchesWriteAndBroadcastOncePerChange)
{
    // Mode 4 is the last one, so the first switch shows the wrap-around: 4 to 0, then 0 to 1.
    m_settings->setValue("view/gridmode", "cartesianWithLabels");
    makePlayer();
    // Connected after the controller is made, so broadcasts during its start are not counted.
    QSignalSpy spy(m_player.get(), &PlayerAbstract::sig_settingsUpdated);
    ASSERT_EQ(m_player->getGridMode(), 4);
    m_player->sl_grid();
    EXPECT_EQ(m_player->getGridMode(), 0);
    EXPECT_EQ(m_settings->value("view/gridmode").toString(), QString("none"));
    m_player->sl_grid();
    EXPECT_EQ(m_player->getGridMode(), 1);
    EXPECT_EQ(m_settings->value("view/gridmode").toString(), QString("polar"));
    EXPECT_EQ(spy.count(), 2);

    // Three switches, one broadcast each: the count goes from 2 to 5. The debug elements are on in
    // a fresh store, so triggering that entry turns them off and stores 0, while the other two
    // store 1.
    m_player->getAction("Show laser rays")->trigger();
    EXPECT_EQ(m_settings->value("view3d/showRays").toInt(), 1);
    m_player->getAction("Enable Terrain View")->trigger();
    EXPECT_EQ(m_settings->value("view3d/terrainEnabled").toInt(), 1);
    m_player->getAction("Debug elements")->trigger();
    EXPECT_EQ(m_settings->value("view/debugElements").toInt(), 0);
    EXPECT_EQ(spy.count(), 5);
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(spy.last().at(0).value<QSettings*>(), m_settings.get());

    // The preferences write, then ask for the broadcast.
    m_settings->setValue("view/scan", "preprocessing");
    m_settings->setValue("showAbsTimeStamps", 1);
    // The method is compared exactly: this lower-case spelling leaves the merging off, and the
    // capitalised one further down turns it on.
    m_settings->setValue("viewobject/deinterlaceMethod", "last/previous mirror side");
    emit m_player->getPreferences()->sig_settingsChanged();
    EXPECT_EQ(spy.count(), 6);
    EXPECT_TRUE(m_player->getAction("Preprocessing color")->isChecked());
    EXPECT_TRUE(m_player->isShowingAbsTimestamps());
    EXPECT_FALSE(m_player->isDeinterlacingObjects());
    m_settings->setValue("viewobject/deinterlaceMethod", "Last/Previous mirror side");
    // Writing the key changes nothing by itself; the controller reads the store again only when
    // told, here by a direct call in place of the signal.
    m_player->settingsUpdated();
    EXPECT_TRUE(m_player->isDeinterlacingObjects());
    // The preferences' debug option works like the menu entry.
    emit m_player->getPreferences()->sig_debugElementsChecked(true);
    EXPECT_TRUE(m_player->getAction("Debug elements")->isChecked());
    EXPECT_EQ(m_settings->value("view/debugElements").toInt(), 1);
}

TEST_F(PlayerSettingsTest, ToolWindowsAndTheirKeys)
{
    makePlayer();
    m_player->sl_preferences();
    EXPECT_TRUE(m_player->getPreferences()->isVisible());
    EXPECT_TRUE(m_player->getAction("Preferences")->isChecked());
    EXPECT_EQ(m_settings->value("preferences/enabled").toInt(), 1);
    // Moved and resized while open, so the width found in the store must come from the window
    // itself when writeSettings runs.
    m_player->getPreferences()->move(40, 30);
    m_player->getPreferences()->resize(760, 760);
    m_player->writeSettings();
    EXPECT_EQ(m_settings->value("preferences/enabled").toInt(), 1);
    EXPECT_EQ(m_settings->value("preferences/width").toInt(), 760);
    EXPECT_EQ(m_settings->value("ruler/enabled").toInt(), 0);
    EXPECT_EQ(m_settings->value("labelWidget/enabled").toInt(), 0);
    // The ruler window keeps its place although it is closed.
    EXPECT_TRUE(m_settings->contains("ruler/x"));

    // The next start: the check mark is restored at once, the window itself only after the main
    // window is up.
    makePlayer();
    EXPECT_TRUE(m_player->getAction("Preferences")->isChecked()) << "restored with its check mark";
    // Shown only after the main window, so that it comes in front of it.
    EXPECT_FALSE(m_player->getPreferences()->isVisible());
    m_player->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_player.get()));
    ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return m_player->getPreferences()->isVisible(); }, 5000))
        << "the preferences window is not shown after the main window";
    EXPECT_EQ(m_player->getPreferences()->size(), QSize(760, 760));
    // Closed with its title bar's button: stored as closed at once, so it
    // stays closed at the next start however this run ends.
    m_player->getPreferences()->close();
    EXPECT_FALSE(m_player->getAction("Preferences")->isChecked());
    EXPECT_EQ(m_settings->value("preferences/enabled").toInt(), 0);
    makePlayer();
    m_player->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_player.get()));
    // Gives a delayed opening, such as the one that restored the window above, the chance to run
    // before the window is found hidden.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_player->getAction("Preferences")->isChecked());
    EXPECT_FALSE(m_player->getPreferences()->isVisible());

    // The multi-layer dialog without a scanner: the lost connection box.
    m_player->sl_umboZEL3Dialog();
    // The list holds the boxes of the whole test, so this also shows that the steps before raised
    // none.
    EXPECT_EQ(m_dialogs->titles(), QStringList{"No Connection to device"});
    EXPECT_FALSE(m_player->getZEL3Dialog()->isVisible());
    EXPECT_FALSE(m_player->getAction("TX-Q8 Dialog")->isEnabled());

    // The introduction shows the text resource.
    std::unique_ptr<QDialog> intro(m_player->createIntroDialog());
    EXPECT_TRUE(intro->windowTitle().startsWith(QStringLiteral("Introduction for ")));
    EXPECT_TRUE(intro->findChild<QTextBrowser*>()->toPlainText().contains(QStringLiteral("Page Down")));
}

TEST_F(PlayerSettingsTest, TheConnectionWizardIsOneUntilItClosesAndAsksForOneConnection)
{
    makePlayer();
    ConnectionWizard* wizard = m_player->getConnectionWizard();
    ASSERT_NE(wizard, nullptr);
    // Asking again while the wizard is open must give the same object and not a second window.
    m_player->sl_connectionWizard();
    EXPECT_EQ(m_player->getConnectionWizard(), wizard);
    QSignalSpy requests(m_player.get(), &Player::sig_connectTo);
    testsupport::FakeNetscanDevice::Device device;
    device.type = "ZEL3";
    device.serial = "SN-SHELL";
    device.address = "127.0.0.3";
    device.portAPI = 12002;
    wizard->showDetailIPconfig(testsupport::FakeNetscanDevice::config(device));
    wizard->getUi().pushButtonConnect->click();
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.front().at(0).toString(), QString("127.0.0.3:12002"));
    // The controller forgets the wizard during the click, while the object itself lives until the
    // event loop deletes it. That is why a QPointer can still be taken from it below.
    EXPECT_EQ(m_player->getConnectionWizard(), nullptr);
    QPointer<ConnectionWizard> gone(wizard);
    // Deferred deletions normally wait for an event loop to take control again. None runs here, so
    // they are sent by hand, and only they.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    m_player->sl_connectionWizard();
    EXPECT_NE(m_player->getConnectionWizard(), nullptr);
}

TEST(PlayerGeometryTest, StoredWindowsAreMovedOntoTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        int x, y, w, h;
        int ex, ey;
    };
    // QRect counts its right edge as 1919 and its bottom edge as 1079. A window of width 400 at x
    // = 1900 is moved to 1919 - 400 = 1519, one of height 300 at y = 1000 to 1079 - 300 = 779. x =
    // -50 becomes 0, while x = -1 is left alone.
    const Case cases[] = {{1900, 10, 400, 300, 1519, 10}, {-50, 20, 300, 200, 0, 20}, {-1, 50, 30, 30, -1, 50},
                          {100, 1000, 200, 300, 100, 779}};
    for (const Case& c : cases) {
        // The call changes its arguments in place, so it works on copies and the table keeps the
        // input for the messages.
        int x = c.x, y = c.y, w = c.w, h = c.h;
        Player::validateWindowGeometry(x, y, w, h, screen);
        EXPECT_EQ(x, c.ex) << c.x;
        EXPECT_EQ(y, c.ey) << c.y;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(PlayerSettingsTest, ViewerWindowsCurrentFrameClosingAndTheContextMenu)
{
    // Only the test kind opens viewers here.
    for (const char* group : {"viewimage", "viewvsb", "viewposition", "viewobjectwithunits", "objectgraph",
                              "systemstate", "streetmap", "sensornoisegraph", "bookmark", "tracelog", "objectlog",
                              "framedata"}) {
        m_settings->setValue(QStringLiteral("%1/count").arg(QLatin1String(group)), 0);
    }
    makePlayer();
    ASSERT_TRUE(m_player->getViewers().empty());
    auto* kind = new SettingsTestKind(m_player.get());
    m_player->addViewerSpec(kind);
    Viewer* empty = nullptr;
    kind->addNewViewer();
    // A new viewer is added at the end of the list. The cast holds because this kind makes
    // RecordingViewers and no other viewer is open.
    empty = m_player->getViewers().back();
    EXPECT_TRUE(static_cast<RecordingViewer*>(empty)->frames.empty()) << "no frame yet";

    ShellRecording recording;
    recording.timesMs = ShellRecording::evenTimes(2, 40);
    const QString file = m_dir.filePath("v.umr");
    ASSERT_TRUE(recording.write(file.toStdString()));
    ASSERT_TRUE(m_player->openUMRFile(file));
    kind->addNewViewer();
    auto* second = static_cast<RecordingViewer*>(m_player->getViewers().back());
    // A viewer opened after the recording gets the current frame at once, exactly one time, and is
    // told to draw it now. It is the same frame object the controller holds, not a copy.
    ASSERT_EQ(second->frames.size(), 1u);
    EXPECT_EQ(second->frames.front().second, Viewer::HintDrawNow);
    EXPECT_EQ(second->frames.front().first, m_player->getCurrentFrame());

    QMdiSubWindow* window = m_player->getViewerWindow(second);
    ASSERT_NE(window, nullptr);
    for (QAction* entry : window->systemMenu()->actions()) {
        // Qt gives this entry the platform's standard close key. The text is looked up through
        // tr() so that a translated menu matches too.
        if (entry->text() == QMdiSubWindow::tr("&Close")) {
            EXPECT_TRUE(entry->shortcut().isEmpty());
        }
    }
    window->close(); // as the window's X button does
    EXPECT_EQ(second->saveGuiCalls, 1);
    EXPECT_EQ(kind->closings, 1);
    EXPECT_EQ(m_player->getViewers().size(), 1u);

    auto* first = static_cast<RecordingViewer*>(empty);
    // The other way out: the viewer may save its layout and leaves the list, but its kind is not
    // told, so the count of closings stays at 1.
    m_player->delViewer(first);
    EXPECT_EQ(first->saveGuiCalls, 1);
    EXPECT_EQ(kind->closings, 1) << "delViewer calls saveGui only";
    EXPECT_TRUE(m_player->getViewers().empty());

    std::unique_ptr<QMenu> menu(m_player->createContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    // The whole list is compared, so order and separators count. The kind added by this test comes
    // last, after the controller's own.
    EXPECT_EQ(texts, (QStringList{"Play", "Stop", "-", "Zoom in", "Zoom out", "Toggle Grid Mode", "Show laser rays",
                                  "-", "Preferences", "-", "Enable 3D View", "Enable Video View",
                                  "Enable Vehicle State View", "Enable WGS84 Position View", "Enable Object Inspector",
                                  "Enable Object Graph", "Enable System State Viewer", "Enable Street Map",
                                  "Enable Sensor Noise Graph", "Enable Bookmark Window", "Enable Trace Log",
                                  "Enable Object Log", "Enable FrameData Viewer", "Enable Test"}));
}

TEST_F(PlayerSettingsTest, TheStatusBarBelongsToTheWindowNotTheController)
{
    makePlayer();
    // No parent, so nothing but this test deletes the bar; the QPointer turns null if the
    // controller should do it all the same.
    QPointer<StatusBarViewer> bar(new StatusBarViewer(m_player.get(), nullptr));
    m_player->setStatusbarViewer(bar);
    EXPECT_FALSE(bar->isHidden()) << "shown: the stored switch is on";
    m_player->getAction("Show Status Bar")->trigger();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(m_settings->value("view/showStatusBar").toInt(), 0);
    m_player.reset();
    ASSERT_FALSE(bar.isNull()) << "the controller leaves the status bar to its owner";
    delete bar.data();
}

TEST_F(PlayerSettingsTest, UndoCommandsRunAtOnce)
{
    makePlayer();
    // Counts how often it is run. The counter lives outside because the command itself is handed
    // over to the undo stack.
    class CountingUndo : public PlayerUndo
    {
    public:
        CountingUndo(Player* player, int& redos) : PlayerUndo(player), m_redos(redos) {}
        void redo() override { ++m_redos; }

    private:
        int& m_redos;
    };
    int redos = 0;
    m_player->addUndoCommand(new CountingUndo(m_player.get(), redos));
    // Adding a command already runs it. A further call of redo() anywhere on the way would apply
    // the action twice and give 2 here.
    EXPECT_EQ(redos, 1);
    EXPECT_EQ(m_player->getUndoStack()->count(), 1);
}

TEST_F(PlayerSettingsTest, TheAccessCodeFileOfThePreferencesIsUsedOnlyWhenPrivate)
{
    using devices::TavirAccessCodes;
    makePlayer();
    const QString path = m_dir.filePath(QStringLiteral("access-codes"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Three kinds of line: a comment, an entry with 0x and one without it. Both codes are read
        // as hexadecimal.
        file.write("# installation codes\n3 0x1A2B3C4D\n7 5E6F7081\n");
    }
    // Chosen in the preferences window.
    Ui_Preferences& form = *m_player->getPreferences()->getUi();
    form.generalAccessCodeFileEdit->setText(path);
    // setText alone does not count as finished editing in Qt; the Return key makes the form store
    // the path.
    QTest::keyClick(form.generalAccessCodeFileEdit, Qt::Key_Return);
    EXPECT_EQ(m_settings->value(QStringLiteral("accessCodeFile")).toString(), path);

    struct Case {
        const char* name;
        QFile::Permissions permissions;
        bool used;
    };
    // The owner-only case comes last, so it also shows that an earlier refusal does not stick to
    // the path.
    const Case cases[] = {
        {"others may read", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther, false},
        {"the group may write", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup, false},
        {"owner only", QFile::ReadOwner | QFile::WriteOwner, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QFile::setPermissions(path, c.permissions)) << c.name;
        testsupport::TraceCapture trace(TLDebug);
        // Only the permissions have changed, not the stored path, so the file has to be checked
        // again on every settings update.
        m_player->settingsUpdated();
        const TavirAccessCodes codes = TavirAccessCodes::forFamily();
        if (c.used) {
            EXPECT_EQ(TavirAccessCodes::getFilePath(), QFile::encodeName(path).toStdString()) << c.name;
            EXPECT_EQ(codes.getCode(3), 0x1A2B3C4Du) << c.name;
            EXPECT_EQ(codes.getCode(7), 0x5E6F7081u) << c.name;
            EXPECT_FALSE(trace.contains("refused")) << trace.text();
        } else {
            // After a refusal no path is in use, and identifier 3 falls back to its built-in code
            // instead of the one from the file.
            EXPECT_TRUE(TavirAccessCodes::getFilePath().empty()) << c.name;
            EXPECT_EQ(codes.getCode(3), TavirAccessCodes::kDefaultAuthorizedClient) << c.name;
            EXPECT_TRUE(trace.contains("Warning")) << trace.text();
            EXPECT_TRUE(trace.contains("Access-code file " + QFile::encodeName(path).toStdString() + " refused"))
                << trace.text();
        }
        // The codes never reach a trace line or the window.
        for (const char* code : {"1A2B3C4D", "1a2b3c4d", "5E6F7081", "439041101"}) {
            EXPECT_FALSE(trace.contains(code)) << c.name << ": " << trace.text();
        }
        for (const QLineEdit* edit : m_player->getPreferences()->findChildren<QLineEdit*>()) {
            EXPECT_FALSE(edit->text().contains(QStringLiteral("1A2B3C4D"), Qt::CaseInsensitive)) << c.name;
        }
    }
    // No file: the built-in codes.
    form.generalAccessCodeFileEdit->clear();
    QTest::keyClick(form.generalAccessCodeFileEdit, Qt::Key_Return);
    m_player->settingsUpdated();
    EXPECT_TRUE(TavirAccessCodes::getFilePath().empty());
    EXPECT_EQ(TavirAccessCodes::forFamily().getCode(7), TavirAccessCodes::kDefaultDeveloper);
}

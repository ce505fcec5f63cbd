// The main window on the offscreen platform: the controller's actions as
// created, the colour-mode group and the keys, the address box and what a
// connection stores, drops, closing and restoring the layout, and what the
// window shows while Idle and after opening.
#include "EventPump.hpp"
#include "MainWindowFixture.hpp"
#include "ShellRecordings.hpp"
#include "ShotFile.hpp"
#include "support/DamagedRecording.hpp"
#include "common/ProgramIdentity.hpp"
#include "dialogs/UmboAboutDialog.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerMain.hpp"
#include "shell/PlayerToolBar.hpp"
#include "viewers/StatusBarViewer.hpp"
#include "viewers/ViewerObjectWithUnits.hpp"
#include "viewers/ViewerSpec.hpp"
#include "ShotFile.hpp"

#include <QActionGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSlider>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vard::research;
using testsupport::ShellRecording;

namespace {

// Drives a real main window through its actions, keys, menus, drops and clicks, and checks what
// the player, the widgets and the settings hold afterwards. makeWindow() builds the window from
// m_settings, so a value that must be found at start-up is written before that call. Calling it
// again on the same store plays the part of a restart. m_worker takes the place of the connection:
// it records connects and disconnects, and its report(2) brings the player to StatusConnected.
// Recordings are written into m_dir first and then opened through the player or by a drop.
class PlayerMainWindowTest : public testsupport::MainWindowFixture
{
protected:
    // Keeps the order, the duplicates and the empty entries of the box, so that a comparison with
    // an expected list notices each of them.
    QStringList boxItems() const
    {
        QStringList items;
        for (int i = 0; i < m_window->getAddressBox()->count(); ++i) {
            items.append(m_window->getAddressBox()->itemText(i));
        }
        return items;
    }

    // Not const, because reading an array moves m_settings into the group "connections" until
    // endArray().
    QStringList storedConnections()
    {
        QStringList list;
        const int n = m_settings->beginReadArray(QStringLiteral("connections"));
        for (int i = 0; i < n; ++i) {
            m_settings->setArrayIndex(i);
            list.append(m_settings->value(QStringLiteral("ip")).toString());
        }
        // Has to come before the return: without it the keys a test looks up afterwards would be
        // searched below "connections".
        m_settings->endArray();
        return list;
    }

    // Both events go out with sendEvent(), so the window has handled them when this returns, and
    // mime, which the events only point to, outlives them. The enter event is expected to be
    // accepted for whatever file is passed, even a text file or while live. A refusal therefore
    // shows in the player's state after the drop and not here.
    void drop(const QStringList& files)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files) {
            urls.append(QUrl::fromLocalFile(f));
        }
        mime.setUrls(urls);
        // A drag enters first; the drop then goes to the window it entered.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &event);
    }

    // Gives a recording of three frames. A failed write is reported with EXPECT, since the ASSERT
    // macros return without a value and cannot be used in a function that returns one; the path
    // comes back in either case.
    QString writeRecording(const char* name)
    {
        ShellRecording recording;
        recording.timesMs = ShellRecording::evenTimes(3, 40);
        const QString file = m_dir.filePath(QLatin1String(name));
        EXPECT_TRUE(recording.write(file.toStdString()));
        return file;
    }
};

} // namespace

// Looks first at the bare actions, then at a fresh window in which the stored settings have been
// applied to them.
TEST_F(PlayerMainWindowTest, ActionsAsCreatedAndTheColourGroup)
{
    makeWindow();
    // Once more, to see the actions as they are directly after creation.
    m_player->createActions();
    QStringList disabled;
    for (QAction* action : m_player->getActions()) {
        if (!action->isEnabled()) {
            disabled.append(action->text());
        }
        // No checkable action may start checked here, though "Layer color" is checked below in a
        // finished window: that state comes from the settings and not from the creation.
        if (action->isCheckable()) {
            EXPECT_FALSE(action->isChecked()) << action->text().toStdString();
        }
    }
    EXPECT_EQ(m_player->getActions().size(), 42u);
    // Compared as a list, so the disabled actions must also come in the order of getActions().
    EXPECT_EQ(disabled, (QStringList{"Update DSP", "Update FPGA", "TX-Q8 Dialog", "Save Cut File Parts",
                                     "Device Configuration", "ZEL CAN Data Parser", "Device Configuration Internal",
                                     "Save with Labeled Objects...", "Load Labeled Objects", "Save Labeled Objects"}));
    EXPECT_EQ(m_player->getAction("TX-Q8 Dialog")->statusTip(), QString("Open TX-Q8 Dialog"));
    EXPECT_FALSE(m_player->getAction("Zoom in")->icon().isNull());

    // The second createActions() has replaced the actions of the first window, so the colour group
    // is tested on a new one. The spy is made after this call in order to listen to the new
    // player.
    makeWindow();
    QSignalSpy broadcasts(m_player, &PlayerAbstract::sig_settingsUpdated);
    EXPECT_TRUE(m_player->getAction("Layer color")->isChecked()) << "the stored default";
    // Triggered twice on purpose. In an exclusive group the second trigger must not uncheck the
    // action, yet it still counts as a choice: two triggers give two broadcasts.
    m_player->getAction("Segment color")->trigger();
    m_player->getAction("Segment color")->trigger();
    EXPECT_TRUE(m_player->getAction("Segment color")->isChecked());
    // Counts over the whole group, because "Segment color" being checked does not show that "Layer
    // color" was unchecked.
    int checked = 0;
    for (QAction* action : m_player->getColorModeGroup()->actions()) {
        checked += action->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(m_settings->value("view/scan").toString(), QString("segments"));
    EXPECT_EQ(broadcasts.count(), 2);

    // The about box: one box, shown by each trigger.
    m_player->getAction("&About")->trigger();
    UmboAboutDialog* about = m_player->getAboutDialog();
    m_player->getAction("&About")->trigger();
    EXPECT_EQ(about, m_player->getAboutDialog());
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->getText().contains(QLatin1String(getKSZversion())));
}

// Sends plain key presses to the window and looks for the effect of each action, so the test
// covers the shortcut as well as what it is bound to.
TEST_F(PlayerMainWindowTest, KeysReachTheActions)
{
    makeWindow();
    m_window->show();
    m_window->activateWindow();
    // Shortcuts of a window work only while it is the active one, so going on without this would
    // make each key below fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    // With the focus in the address box, L, the period and the comma would be typed as text
    // instead of reaching their actions.
    m_window->getAddressBox()->clearFocus();
    m_window->setFocus();
    QSignalSpy faster(m_player, &Player::sig_guiSpeedUp);
    QSignalSpy slower(m_player, &Player::sig_guiSpeedDown);
    struct KeyCase {
        Qt::Key key;
        std::function<bool()> reached;
    };
    // The starting values are read before the first key, since the grid mode, the laser rays and
    // the debug elements are checked as a change and not against a fixed state.
    const int grid = m_player->getGridMode();
    const bool rays = m_player->getAction("Show laser rays")->isChecked();
    const bool debug = m_player->getAction("Debug elements")->isChecked();
    // Each check runs only after its key was pressed; the lambdas hold references to the locals
    // above. The speed keys have no state to read here, so their signals are counted, one for each
    // press.
    const KeyCase keys[] = {
        {Qt::Key_F3, [&] { return m_player->getGridMode() == grid + 1; }},
        {Qt::Key_F7, [&] { return m_player->getAction("Segment color")->isChecked(); }},
        {Qt::Key_F9, [&] { return m_player->getAction("Threshold")->isChecked(); }},
        {Qt::Key_L, [&] { return m_player->getAction("Show laser rays")->isChecked() != rays; }},
        {Qt::Key_F10, [&] { return m_player->getAction("Debug elements")->isChecked() != debug; }},
        {Qt::Key_Period, [&] { return faster.count() == 1; }},
        {Qt::Key_Comma, [&] { return slower.count() == 1; }},
    };
    for (const KeyCase& k : keys) {
        QTest::keyClick(m_window.get(), k.key);
        EXPECT_TRUE(k.reached()) << QKeySequence(k.key).toString().toStdString();
    }
}

TEST_F(PlayerMainWindowTest, AddressBoxTable)
{
    // An invalid scannerIP means that the key is not written at all. That differs from an empty
    // string, which is stored and gets an entry of its own in the box.
    struct Case {
        const char* name;
        QStringList connections;
        QVariant scannerIP;
        QStringList items;
        QString current;
    };
    const Case cases[] = {
        {"empty store", {}, QVariant(), {"DummyDevice", "127.0.0.1"}, "127.0.0.1"},
        {"scannerIP not in connections",
         {"127.0.0.5", "", "127.0.0.6", "127.0.0.5"},
         "127.0.0.9",
         {"127.0.0.5", "127.0.0.6", "DummyDevice", "127.0.0.1", "127.0.0.9"},
         "127.0.0.9"},
        {"empty scannerIP", {"DummyDevice"}, "", {"DummyDevice", "127.0.0.1", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window of the previous case goes first, so that no window is alive on the store
        // while it is emptied and filled again.
        m_window.reset();
        m_settings->clear();
        // clear() removes this key too, so it is written anew for each case; a count of zero means
        // no viewer of that kind opens with the window.
        m_settings->setValue(QStringLiteral("view3d/count"), 0);
        m_settings->beginWriteArray(QStringLiteral("connections"));
        for (int i = 0; i < c.connections.size(); ++i) {
            m_settings->setArrayIndex(i);
            m_settings->setValue(QStringLiteral("ip"), c.connections[i]);
        }
        m_settings->endArray();
        if (c.scannerIP.isValid()) {
            m_settings->setValue(QStringLiteral("scannerIP"), c.scannerIP);
        }
        makeWindow();
        EXPECT_EQ(boxItems(), c.items);
        EXPECT_EQ(m_window->getAddressBox()->currentText(), c.current);
    }

    // Connected: the whole box without empty entries is stored.
    m_player->sl_connectTo(QStringLiteral("127.0.0.7:2111"));
    ASSERT_EQ(m_worker->connects.size(), 1u);
    EXPECT_EQ(m_worker->connects.front(), "127.0.0.7:2111");
    // The address was handed to the worker above; this report is what makes the player connected,
    // and the checks below depend on it.
    m_worker->report(2);
    EXPECT_EQ(storedConnections(), (QStringList{"DummyDevice", "127.0.0.1", "127.0.0.7:2111"}));
    EXPECT_EQ(m_settings->value("scannerIP").toString(), QString("127.0.0.7:2111"));
    EXPECT_EQ(m_window->getConnectionIconPath(), QString(":/Resources/connected.png"));
    EXPECT_EQ(m_window->getConnectAction()->text(), QString("Dis&connect"));
    EXPECT_FALSE(m_window->getAddressBox()->isEnabled());
    EXPECT_FALSE(m_window->getOpenAction()->isEnabled());
    EXPECT_TRUE(m_window->windowTitle().endsWith(QStringLiteral(" - 127.0.0.7:2111")));
    EXPECT_TRUE(m_player->getAction("Device Configuration")->isEnabled());

    // The same action connects and disconnects, depending on the state; its text above has already
    // changed to match.
    m_window->getConnectAction()->trigger();
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle);
    EXPECT_EQ(m_worker->disconnects, 1);
    EXPECT_EQ(m_window->getConnectAction()->text(), QString("&Connect"));
    EXPECT_EQ(m_window->getConnectionIconPath(), QString(":/Resources/not_connected.png"));
    EXPECT_TRUE(m_window->getAddressBox()->isEnabled());
    EXPECT_FALSE(m_player->getAction("Device Configuration")->isEnabled());

    // An address already in the box is selected, not added again.
    m_window->getAddressBox()->setCurrentIndex(0);
    // Index 0 is DummyDevice, so the selection has to move for the check on the current text to
    // pass. The worker is asked to connect a second time although the box gains no entry.
    m_player->sl_connectTo(QStringLiteral("127.0.0.7:2111"));
    EXPECT_EQ(boxItems().count(QStringLiteral("127.0.0.7:2111")), 1);
    EXPECT_EQ(m_window->getAddressBox()->currentText(), QString("127.0.0.7:2111"));
    EXPECT_EQ(m_worker->connects.size(), 2u);
}

TEST_F(PlayerMainWindowTest, Drops)
{
    makeWindow();
    // The suffix is in capitals to check that a drop recognises a recording whatever the case of
    // its suffix.
    const QString upper = writeRecording("X.UMR");
    const QString second = writeRecording("second.umr");
    QFile text(m_dir.filePath("readme.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("text");
    text.close();

    // A file that is no recording must leave no trace: nothing is opened and no path is stored.
    drop({text.fileName()});
    EXPECT_FALSE(m_player->isInputFileOpen());
    EXPECT_FALSE(m_settings->contains("filepath"));

    drop({upper, second});
    ASSERT_TRUE(m_player->isInputFileOpen());
    EXPECT_EQ(m_player->getCurrentFileName(), upper) << "only the first URL counts";
    EXPECT_EQ(m_settings->value("filepath").toString(), QFileInfo(upper).absoluteFilePath());
    EXPECT_EQ(m_player->getRecentFilesManager().getFiles(), QStringList{QFileInfo(upper).absoluteFilePath()});
    EXPECT_TRUE(m_window->getCloseAction()->isEnabled());

    // The file is closed before connecting, so that no open file below means the dropped one was
    // refused, and not that an earlier one was still there.
    m_window->getCloseAction()->trigger();
    m_window->getConnectAction()->trigger();
    m_worker->report(2);
    ASSERT_EQ(m_player->getStatus(), Player::StatusConnected);
    drop({second});
    EXPECT_EQ(m_player->getStatus(), Player::StatusConnected) << "a drop while live is refused";
    EXPECT_FALSE(m_player->isInputFileOpen());
    // The refusal must come before the player gives up the connection. The list of recent files
    // also stays at one entry, since second.umr was never opened.
    EXPECT_EQ(m_worker->disconnects, 0);
    EXPECT_EQ(m_player->getRecentFilesManager().getFiles().size(), 1);
}

TEST_F(PlayerMainWindowTest, MenusAndToolBars)
{
    makeWindow();
    QStringList menus;
    for (QAction* action : m_window->menuBar()->actions()) {
        menus.append(action->text());
    }
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Tools", "&Help"}));
    QStringList file;
    for (QAction* action : m_window->menuBar()->actions().front()->menu()->actions()) {
        // A separator has no text of its own, so it is written as a dash to make its place in the
        // menu part of the comparison.
        file.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(file, (QStringList{"&Open...", "Recently opened files...", "Save with Labeled Objects...", "&Close",
                                 "-", "&Exit"}));
    // Qt's saveState() and restoreState() find tool bars by object name, so a changed name would
    // lose the place users have stored for that bar.
    EXPECT_EQ(m_window->getMainToolBar()->objectName(), QString("Main Toolbar"));
    EXPECT_EQ(m_window->getNetworkToolBar()->objectName(), QString("Network Toolbar"));
    EXPECT_EQ(m_window->findChild<QToolBar*>("Player Toolbar") != nullptr, true);
    QStringList kinds;
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        kinds.append(kind->getSettingsGroupName());
    }
    // The order matters beyond this list: the View menu below follows it, and so do the number
    // keys of the kinds.
    EXPECT_EQ(kinds, (QStringList{"view3d", "viewimage", "viewvsb", "viewposition", "viewobjectwithunits",
                                  "objectgraph", "systemstate", "streetmap", "sensornoisegraph", "bookmark",
                                  "tracelog", "objectlog", "framedata"}));
    // Index 1 has Shift+2 and index 4 has Shift+5, one more than the index. The street map at
    // index 7 has no key, and the sensor noise graph after it answers to Shift+8, as the key test
    // further down shows.
    EXPECT_EQ(m_player->getViewerSpecs().at(1)->getAction()->shortcut(), QKeySequence("Shift+2"));
    EXPECT_EQ(m_player->getViewerSpecs().at(4)->getAction()->shortcut(), QKeySequence("Shift+5"));
    EXPECT_TRUE(m_player->getViewerSpecs().at(7)->getAction()->shortcut().isEmpty());
    // View: the viewer kinds' actions, then the fixed entries, and nothing
    // after them.
    QStringList view;
    for (QAction* action : m_window->menuBar()->actions().at(2)->menu()->actions()) {
        view.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    // Built from the kinds themselves, so a new kind changes only the list of names above; a kind
    // without an action has no entry in the menu.
    QStringList expectedView;
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        if (kind->getAction() != nullptr) {
            expectedView.append(kind->getAction()->text());
        }
    }
    expectedView << "-" << "Toggle Grid Mode" << "-" << "Enable Terrain View" << "Label Window"
                 << "Choose 3D Host Vehicle" << "-" << "Scan" << "Debug elements";
    EXPECT_EQ(view, expectedView);
}

TEST_F(PlayerMainWindowTest, ClosingStoresTheLayoutAndARestartRestoresIt)
{
    makeWindow();
    m_window->resize(900, 640);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // A change from the usual layout, so that the second window can only show it by restoring the
    // stored state.
    m_window->getNetworkToolBar()->hide();
    // No such file is written by this test: the list of recent files must keep a path without
    // looking for the file.
    m_player->getRecentFilesManager().usingFile(QStringLiteral("/data/a.umr"));
    EXPECT_TRUE(m_window->close());
    EXPECT_TRUE(m_settings->contains("player/windowState"));
    EXPECT_TRUE(m_settings->contains("player/geometry"));
    // Arrays in QSettings are stored counting from one, so the first recent file has the key with
    // 1.
    EXPECT_EQ(m_settings->value("recentFiles/1/filename").toString(), QString("/data/a.umr"));
    EXPECT_EQ(m_settings->value("view/showStatusBar").toInt(), 1);

    // A new window on the same store, as after a restart; size, tool bars and recent files must
    // now come from what close() wrote.
    makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    EXPECT_EQ(m_window->size(), QSize(900, 640));
    EXPECT_FALSE(m_window->getNetworkToolBar()->isVisible());
    EXPECT_TRUE(m_window->getStatusBarViewer()->isVisible());
    EXPECT_EQ(m_player->getRecentFilesManager().getFiles(), QStringList{"/data/a.umr"});
}

TEST_F(PlayerMainWindowTest, InfoPageWhileIdleAndTheViewerAreaAfterOpening)
{
    makeWindow();
    m_window->resize(800, 560);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const QImage idle = m_window->grab().toImage();
    idle.save(testsupport::shotPath(QStringLiteral("main-idle")));
    // Only the x of the centre is used; the y is taken ten pixels below the player's top edge.
    // mapTo() is needed because the picture covers the whole window, so its pixels count from the
    // window's corner and not the player's.
    const QPoint centre = m_player->mapTo(m_window.get(), m_player->rect().center());
    const QColor splash = idle.pixelColor(centre.x(), m_player->mapTo(m_window.get(), QPoint(0, 10)).y());
    EXPECT_GT(splash.blue(), splash.red() + 40) << "the dark blue picture of the info page";

    const QString file = writeRecording("shown.umr");
    ASSERT_TRUE(m_player->openUMRFile(file));
    const QImage opened = m_window->grab().toImage();
    opened.save(testsupport::shotPath(QStringLiteral("main-opened")));
    // Three pixels inside the lower right corner of the player, again in the coordinates of the
    // window.
    const QColor area = opened.pixelColor(m_player->mapTo(m_window.get(), QPoint(m_player->width() - 3, m_player->height() - 3)));
    EXPECT_TRUE(m_player->getMdiArea()->isVisible());
    // Grey has nearly equal red and blue. The info page had to have over 40 more blue than red, so
    // no colour can pass both checks.
    EXPECT_LT(std::abs(area.red() - area.blue()), 20) << "the grey viewer area, not the picture";
    EXPECT_TRUE(m_window->windowTitle().endsWith(QStringLiteral("shown.umr")));
}

TEST_F(PlayerMainWindowTest, MaximisedViewersComeBackAtTheirSize)
{
    makeWindow();
    m_window->resize(1200, 820);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_TRUE(m_player->openUMRFile(writeRecording("max.umr")));
    // Small windows side by side, smaller than what their contents would
    // like; the sensor noise graph's content wants a large window.
    const QStringList kinds{"viewvsb", "viewposition", "objectgraph", "sensornoisegraph"};
    // The two vectors share their index with kinds: the window, its first place and its name stand
    // at the same position.
    std::vector<QMdiSubWindow*> windows;
    std::vector<QRect> placed;
    for (const QString& name : kinds) {
        ViewerSpec* kind = m_player->findViewerSpecByName(name);
        ASSERT_NE(kind, nullptr);
        QMdiSubWindow* window = kind->addNewViewer();
        ASSERT_NE(window, nullptr);
        // windows.size() is still the count before this window, so x runs 10, 240, 470, 700. Each
        // window is 220 wide, which leaves a gap of 10 between neighbours, and the last one ends
        // at 920, within the 1200 of the main window.
        const QRect rect(10 + 230 * static_cast<int>(windows.size()), 10, 220, 160);
        window->setGeometry(rect);
        windows.push_back(window);
        placed.push_back(rect);
    }
    // Lets the layout requests left over from creating the viewers run now, before the first
    // window is maximised.
    QCoreApplication::processEvents();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(kinds[static_cast<qsizetype>(i)].toStdString());
        QMdiSubWindow* window = windows[i];
        // Each change of state is waited for, since the geometry may settle only in later events.
        // The comparison is exact: a window that grows to the size its content would like fails
        // here.
        window->showMaximized();
        ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return window->isMaximized(); }, 5000)) << "not maximised";
        window->showNormal();
        const QRect& expected = placed[i];
        ASSERT_TRUE(testsupport::pumpEventsUntil([&] { return window->geometry() == expected; }, 5000))
            << "back at " << window->geometry().x() << "," << window->geometry().y() << " "
            << window->geometry().width() << "x" << window->geometry().height() << ", placed at " << expected.x()
            << "," << expected.y() << " " << expected.width() << "x" << expected.height();
        // Checked after each restore against all the others, so a neighbour that was moved or
        // enlarged meanwhile is noticed too.
        for (std::size_t j = 0; j < windows.size(); ++j) {
            if (j != i) {
                EXPECT_FALSE(window->geometry().intersects(windows[j]->geometry())) << "covers window " << j;
            }
        }
    }
}

TEST_F(PlayerMainWindowTest, AViewerOpenedByItsKeyLeavesTheKeysWorking)
{
    // These four kinds start closed, so a count of one after the key can only come from that key.
    for (const char* closed : {"viewobjectwithunits", "objectgraph", "systemstate", "sensornoisegraph"}) {
        m_settings->setValue(QLatin1String(closed) + QStringLiteral("/count"), 0);
    }
    makeWindow();
    m_window->resize(1200, 820);
    m_window->show();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    ASSERT_TRUE(m_player->openUMRFile(writeRecording("keys.umr")));
    m_window->getAddressBox()->clearFocus();
    m_window->setFocus();
    // Sends the key to the widget that has the focus, as a real keyboard would, and to the window
    // only if there is none. Sent to the window each time, the keys would pass even with a text
    // box swallowing them. The events are then processed so that the new viewer has settled before
    // the focus is looked at.
    auto keyWhereTheFocusIs = [this](Qt::Key key) {
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : m_window.get();
        QTest::keyClick(target, key, Qt::ShiftModifier);
        QCoreApplication::processEvents();
    };
    // Shift+5 opens the object inspector, whose ID box takes typed text; the
    // keys that follow still open their viewers and type nothing into it.
    keyWhereTheFocusIs(Qt::Key_5);
    ViewerSpec* inspectorKind = m_player->findViewerSpecByName(QStringLiteral("viewobjectwithunits"));
    ASSERT_NE(inspectorKind, nullptr);
    ASSERT_EQ(m_player->countViewersForSpec(inspectorKind), 1);
    auto* inspector = m_window->findChild<ViewerObjectWithUnits*>();
    ASSERT_NE(inspector, nullptr);
    EXPECT_FALSE(inspector->getIdField()->hasFocus());
    // Kept from before the next keys; the same text at the end shows that none of them was typed
    // into the box.
    const QString idText = inspector->getIdField()->text();
    const std::pair<Qt::Key, const char*> next[] = {
        {Qt::Key_6, "objectgraph"}, {Qt::Key_7, "systemstate"}, {Qt::Key_8, "sensornoisegraph"}};
    for (const auto& [key, name] : next) {
        keyWhereTheFocusIs(key);
        EXPECT_EQ(m_player->countViewersForSpec(m_player->findViewerSpecByName(QLatin1String(name))), 1) << name;
        // The cast gives null for another kind of widget and also when nothing has the focus; both
        // are fine, only a text box is not.
        const QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(qobject_cast<const QLineEdit*>(focus), nullptr)
            << name << " left the focus in a text box: " << (focus != nullptr ? focus->metaObject()->className() : "");
    }
    EXPECT_EQ(inspector->getIdField()->text(), idText);
    // The ID box still takes the focus when the user clicks it.
    QTest::mouseClick(inspector->getIdField(), Qt::LeftButton);
    EXPECT_TRUE(inspector->getIdField()->hasFocus());
}

TEST_F(PlayerMainWindowTest, TheSliderPagesByAShareOfTheRecordingAndHomeAndEndReachItsEnds)
{
    makeWindow();
    m_window->resize(1200, 820);
    m_window->show();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    // Written here and not with writeRecording(), whose three frames are too few for a page step
    // that depends on the length.
    ShellRecording recording;
    recording.timesMs = ShellRecording::evenTimes(600, 40);
    const QString file = m_dir.filePath(QStringLiteral("long.umr"));
    ASSERT_TRUE(recording.write(file.toStdString()));
    ASSERT_TRUE(m_player->openUMRFile(file));
    QSlider* slider = m_window->getPlayerToolBar()->getSlider();
    // The slider counts frames from zero, so 600 frames end at 599.
    ASSERT_EQ(slider->maximum(), 599);
    // A click on the groove right of the handle goes a page on: 5 % of the
    // recording's 600 frames.
    EXPECT_EQ(slider->pageStep(), 30);
    const int before = slider->value();
    // Five pixels from the right edge is well clear of the handle, which stands near the left end
    // after opening, so the click falls on the groove.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 5, slider->height() / 2));
    EXPECT_EQ(slider->value(), before + 30);
    // The slider moves at once, but the player reaches the frame through the event loop, so the
    // frame is waited for.
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return m_player->getCurrentFrameNumber() == before + 30; }, 10000))
        << m_player->getCurrentFrameNumber();
    // Short recordings keep a step of ten frames.
    EXPECT_EQ(PlayerToolBar::pageStepFor(0), 10);
    // 5 % of 100 frames would be 5, which is raised to the least step of 10; 7200 frames give 360.
    // The share takes over above 200 frames, where it reaches 10.
    EXPECT_EQ(PlayerToolBar::pageStepFor(100), 10);
    EXPECT_EQ(PlayerToolBar::pageStepFor(7200), 360);

    // With the slider in focus, End and Home reach the last and the first
    // frame, also beside a viewer whose Home key (Refocus) is on.
    ASSERT_NE(m_player->findViewerSpecByName(QStringLiteral("viewimage"))->addNewViewer(), nullptr);
    // Makes sure that the two uses of Home really compete; with Refocus off, the check on Home
    // below would show nothing about it.
    ASSERT_TRUE(m_player->getAction("Refocus")->isEnabled());
    slider->setFocus();
    ASSERT_TRUE(slider->hasFocus());
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(slider->value(), 599);
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return m_player->getCurrentFrameNumber() == 599; }, 10000))
        << m_player->getCurrentFrameNumber();
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_TRUE(testsupport::pumpEventsUntil([&] { return m_player->getCurrentFrameNumber() == 0; }, 10000))
        << m_player->getCurrentFrameNumber();
}

// The replay buttons work only on an open file: after File > Close, and
// while live, they are off (also their keys), and an opening turns them on.
TEST_F(PlayerMainWindowTest, TheReplayButtonsAreOffWithNothingOpenAndWhileLive)
{
    makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const char* const replay[] = {"Play", "Stop", "Rewind", "Step Forward", "Step Backward", "Reverse", "Loop"};
    // Gives null if the action has no button on this tool bar, which is why both helpers below
    // test for it first.
    const auto button = [&](const char* text) {
        return m_window->getPlayerToolBar()->widgetForAction(m_player->getAction(text));
    };
    // The button and its action must both be on, since the action also serves the menu and the
    // key.
    const auto buttonsOn = [&](const char* text) {
        return button(text) != nullptr && button(text)->isEnabled() && m_player->getAction(text)->isEnabled();
    };
    // Off: the button, and the action with its menu entries and key.
    const auto expectAllOff = [&](const char* when) {
        for (const char* text : replay) {
            ASSERT_NE(button(text), nullptr) << text;
            EXPECT_FALSE(button(text)->isEnabled()) << text << " " << when;
            EXPECT_FALSE(m_player->getAction(text)->isEnabled()) << text << " " << when;
        }
    };
    expectAllOff("at the start");

    ASSERT_TRUE(m_player->openUMRFile(writeRecording("open.umr")));
    // Stop is left out: this test says nothing about its state while a file is open but not
    // playing.
    for (const char* text : {"Play", "Rewind", "Step Forward", "Step Backward", "Reverse", "Loop"}) {
        EXPECT_TRUE(buttonsOn(text)) << text << " with a recording open";
    }

    m_window->getCloseAction()->trigger();
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
    expectAllOff("after File > Close");
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    EXPECT_EQ(m_player->getStatus(), Player::StatusIdle) << "Space plays nothing";

    // Opened again so that connecting has to turn the buttons off from their on state, and not
    // just leave them off.
    ASSERT_TRUE(m_player->openUMRFile(writeRecording("again.umr")));
    m_player->toggleConnect(QStringLiteral("127.0.0.1"));
    m_worker->report(2);
    ASSERT_EQ(m_player->getStatus(), Player::StatusConnected);
    expectAllOff("while connected");
    // While connected, toggleConnect() ends the connection, so the address does not matter and may
    // be empty. The file opened before does not come back, hence the buttons stay off.
    m_player->toggleConnect(QString());
    ASSERT_EQ(m_player->getStatus(), Player::StatusIdle);
    expectAllOff("after disconnecting");
}

// The damage a replay comes to (a scan that does not decode, which neither
// the headers nor the stored index show) is said in the status bar and stays
// there while the log messages of the frames after it come in and the
// default 2 s of a status message pass; the replay goes on meanwhile.
TEST_F(PlayerMainWindowTest, DamageIsSaidInTheStatusBarAndStaysThere)
{
    using testsupport::Damage;
    makeWindow();
    m_window->resize(1200, 800);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const testsupport::DamagedRecording rec = testsupport::makeDamagedRecording(Damage::DamagedBody, true, 40);
    const QString file = m_dir.filePath(QStringLiteral("damaged.umr"));
    rec.writeFile(file.toStdString());
    // The expected text is made from the damage the recording is known to hold, so the test checks
    // which damage is reported and does not fix the wording.
    const QString text = Player::damageText(rec.expectedDamage(testsupport::Depth::Bodies));
    StatusBarViewer* bar = m_window->getStatusBarViewer();
    ASSERT_NE(bar, nullptr);

    ASSERT_TRUE(m_player->openUMRFile(file));
    EXPECT_TRUE(m_dialogs->boxes.empty());
    EXPECT_NE(bar->currentMessage(), text) << "nothing is said before the replay comes to the damage";
    // Made after the opening, so that it counts only what is said during the replay.
    QSignalSpy said(m_player, &Player::sig_guiStatusMessage);
    m_player->getAction("Play")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->currentMessage() == text; }, 20000));
    QElapsedTimer shown;
    // Started as soon as the text is seen, to know later how much of its display time has passed.
    shown.start();
    EXPECT_EQ(m_player->getStatus(), Player::StatusPlaying) << "no box stops the replay";
    // The frames after the damage, each with a log message, then 2.5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_player->getStatus() == Player::StatusPaused; }, 30000));
    // Longer than the default of 2 s, so a message shown with the default time would have gone by
    // now.
    QTest::qWait(2500);
    m_window->grab().save(testsupport::shotPath(QStringLiteral("damage-status-bar")));
    // The notice itself ends after kRecordingNoticeMs. On a slow machine the replay may take that
    // long, so the text is checked only while at least a second of its time is left.
    if (shown.elapsed() < Player::kRecordingNoticeMs - 1000) {
        EXPECT_EQ(bar->currentMessage(), text);
    }
    EXPECT_EQ(m_player->getCurrentFrameNumber(), 39) << "played to the end";
    // Counted over all status messages of the replay: the damage must be said once, and not again
    // with each later frame.
    int damageMessages = 0;
    for (const QList<QVariant>& message : said) {
        damageMessages += message.at(0).toString() == text ? 1 : 0;
    }
    EXPECT_EQ(damageMessages, 1);
}

// A stored frame index that misses the records is built anew at opening and
// said once; the index built is kept beside the recording, so the next
// opening uses it and says nothing.
TEST_F(PlayerMainWindowTest, AnIndexThatLiesIsBuiltAnewAndSaidOnce)
{
    using testsupport::Damage;
    makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    const testsupport::DamagedRecording rec = testsupport::makeDamagedRecording(Damage::LyingIndex, true, 8);
    const QString file = m_dir.filePath(QStringLiteral("lying.umr"));
    rec.writeFile(file.toStdString());
    {
        // Made a while ago, as recordings are: the index file written now is later.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // setFileTime() works only on an open file, hence the open above; the block closes the
        // file again before the player reads it.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-100), QFileDevice::FileModificationTime));
    }
    const QString text =
        QStringLiteral("The frame index stored with the recording did not fit it; it was built anew from the recording.");
    StatusBarViewer* bar = m_window->getStatusBarViewer();
    QSignalSpy said(m_player, &Player::sig_guiStatusMessage);

    ASSERT_TRUE(m_player->openUMRFile(file));
    EXPECT_EQ(bar->currentMessage(), text);
    ASSERT_EQ(m_player->getFrameCount(), 8);
    // Frame 0 is shown after opening, so seven steps visit the rest. Scan numbers start at 100:
    // frame 3 must carry scan 103, and an index pointing to a wrong record would show another
    // number.
    for (int k = 1; k < 8; ++k) {
        m_player->getAction("Step Forward")->trigger();
        ASSERT_EQ(m_player->getCurrentFrameNumber(), k);
        ASSERT_NE(m_player->getCurrentFrame()->getScan(), nullptr);
        EXPECT_EQ(m_player->getCurrentFrame()->getScan()->getScanNumber(), 100 + k);
    }
    // One message for the opening and all the steps together; its second argument is the time it
    // is to be shown.
    ASSERT_EQ(said.count(), 1);
    EXPECT_EQ(said[0].at(0).toString(), text);
    EXPECT_EQ(said[0].at(1).toInt(), Player::kRecordingNoticeMs);

    // Emptied so that the second opening is counted on its own.
    said.clear();
    // The index built is kept under the recording's name with an x added, here lying.umrx; the
    // second opening relies on it.
    EXPECT_TRUE(QFileInfo::exists(file + "x"));
    m_window->getCloseAction()->trigger();
    ASSERT_TRUE(m_player->openUMRFile(file));
    EXPECT_EQ(m_player->getFrameCount(), 8);
    // said[0] is read only when the check fails, and then there is at least one message, so the
    // index is valid.
    EXPECT_TRUE(said.isEmpty()) << said[0].at(0).toString().toStdString();
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

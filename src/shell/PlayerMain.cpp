/*
 * Builds the main window around one Player controller and keeps its widgets in step with the
 * controller's state. User actions go down to the controller as slots or calls, and its signals
 * come back to the sl_gui slots, which enable, relabel or retitle widgets. The ways to connect (a
 * picked or typed address, the Connect action, a request from the controller) meet in sl_connect,
 * and the outcome returns through sl_guiEnterStatus. The settings pointer may be null, in which
 * case this class neither restores nor stores anything. Construction and closing each depend on a
 * fixed order: controller, menus, tool bars, stored layout on the way in; user's answer, stored
 * layout, end of session on the way out.
 */
#include "shell/PlayerMain.hpp"

#include "common/ProgramIdentity.hpp"
#include "common/WorkbenchIcons.hpp"
#include "common/WorkbenchResources.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "shell/Player.hpp"
#include "shell/PlayerToolBar.hpp"
#include "viewers/StatusBarViewer.hpp"
#include "viewers/ViewerSpec.hpp"

#include "research/runtime/Trace.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

using namespace vard::research;

namespace {

constexpr const char* kNotConnectedIcon = ":/Resources/not_connected.png";
constexpr const char* kConnectedIcon = ":/Resources/connected.png";

} // namespace

// The controller comes first because the menus and tool bars are made from its actions. Its
// signals are connected before those widgets exist, so the starting state is set by direct slot
// calls at the very end.
PlayerMain::PlayerMain(QWidget* parent, QSettings* settings, const Player::LiveWorkerFactory& workerFactory)
    : QMainWindow(parent), m_settings(settings)
{
    initWorkbenchResources();
    // Only errors are traced while the controller is built and the geometry restored; the caller's
    // level is put back afterwards.
    const TraceLevel level = getTraceLevel();
    setTraceLevel(TLError);
    m_player = new Player(this, settings, workerFactory);
    setCentralWidget(m_player);
    // False without settings, and also when nothing usable is stored: restoreGeometry rejects the
    // empty array that a missing key yields. Both cases lead to the first start geometry.
    const bool restored =
        m_settings != nullptr && restoreGeometry(m_settings->value(QStringLiteral("player/geometry")).toByteArray());
    setTraceLevel(level);
    if (!restored) {
        // Needs m_player, because the size depends on whether the controller shows its connection
        // wizard.
        applyFirstStartGeometry();
    }

    connect(m_player, &Player::sig_guiEnterStatus, this, &PlayerMain::sl_guiEnterStatus);
    connect(m_player, &Player::sig_guiEnablePlayerControls, this, &PlayerMain::sl_guiEnablePlayerControls);
    connect(m_player, &Player::sig_guiEnableNetworkControls, this, &PlayerMain::sl_guiEnableNetworkControls);
    connect(m_player, &Player::sig_guiStatusMessage, this, &PlayerMain::sl_guiStatusMessage);
    connect(m_player, &Player::sig_guiSetWindowTitle, this, &PlayerMain::sl_guiSetWindowTitle);
    connect(m_player, &Player::sig_connectTo, this, &PlayerMain::sl_connectTo);

    createMenus();
    createToolBars();
    // The tool bars exist now, so their stored layout can be applied.
    if (m_settings != nullptr) {
        // Tool bars are matched by object name, and the version 0 must equal the one given to
        // saveState in closeEvent, or the layout is refused. An empty array changes nothing and
        // leaves the default arrangement.
        restoreState(m_settings->value(QStringLiteral("player/windowState")).toByteArray(), 0);
    }

    m_player->setShortCuts();
    // These actions are made by createMenus and createToolBars, so their shortcuts can't be set
    // any earlier.
    m_openAct->setShortcut(QKeySequence::Open);
    m_openAct->setIcon(workbenchIcon(QStringLiteral(":/Resources/new/open.png")));
    m_closeAct->setShortcut(QKeySequence::Close);
    m_exitAct->setShortcut(QKeySequence(tr("Ctrl+q")));
    // A plain letter without a modifier. While the address box has the focus, its line edit claims
    // printable keys first, so typing a "c" there enters text and doesn't connect.
    m_connectAct->setShortcut(QKeySequence(tr("c")));

    // The window owns the status bar; the controller only uses it.
    m_statusBarViewer = new StatusBarViewer(m_player, nullptr);
    setStatusBar(m_statusBarViewer);
    m_player->setStatusbarViewer(m_statusBarViewer);

    setWindowIcon(QIcon(QLatin1String(getKSZIconFilename())));
    setWindowTitle(QString::fromLatin1(getApplicationName()) + QStringLiteral(" V") +
                   QString::fromLatin1(getKSZversion()));
    setAcceptDrops(true);
    // The current status is passed as both old and new, which runs the normal status code once to
    // bring the icon, the actions and the address box into line.
    sl_guiEnterStatus(m_player->getStatus(), m_player->getStatus());
    sl_guiEnablePlayerControls(false);
}

// Computes the client area, without the frame, for a screen area and an optional neighbour.
// Example: 1920 x 1040 at (0, 0) with a neighbour of 400 gives a width of 1920 - 24 - 8 = 1888,
// less 400 + 8 + 8 = 416, so 1472; the height is 1040 - 24 - 38 = 978 and the top left is (12,
// 42).
QRect PlayerMain::firstStartGeometry(const QRect& available, int besideWidth)
{
    // Room for the window frame the window system adds (title bar and
    // borders), and for a margin to the screen's edges.
    constexpr int kMargin = 12;
    constexpr int kFrameWidth = 8;
    constexpr int kTitleHeight = 30;
    constexpr int kFrameHeight = kTitleHeight + kFrameWidth;
    constexpr int kGap = 8;
    // Narrower than this, the window is worth more than room beside it.
    constexpr int kMinWidthBeside = 1100;
    // Can be negative on a tiny area; the value is raised to at least 1 only in the result, after
    // the comparison below.
    int width = available.width() - 2 * kMargin - kFrameWidth;
    const int height = std::max(1, available.height() - 2 * kMargin - kFrameHeight);
    if (besideWidth > 0) {
        const int reserved = besideWidth + kFrameWidth + kGap;
        // All or nothing: the window is never narrowed just a little. With a neighbour of 400, an
        // available width of 1548 leaves exactly 1100 and makes room; at 1547 the window keeps its
        // full 1515 and may overlap the neighbour.
        if (width - reserved >= kMinWidthBeside) {
            width -= reserved;
        }
    }
    // The window's own top left: a window system may put the title bar
    // above the position asked for.
    return {available.left() + kMargin, available.top() + kMargin + kTitleHeight, std::max(1, width), height};
}

// Without a primary screen the geometry is left as it is.
void PlayerMain::applyFirstStartGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // The connection wizard of the start goes beside the window.
    const ConnectionWizard* wizard = m_player->getConnectionWizard();
    // A missing or hidden wizard counts as width 0, for which firstStartGeometry reserves nothing.
    const int besideWidth = wizard != nullptr && !wizard->isHidden() ? wizard->width() : 0;
    const QRect geometry = firstStartGeometry(screen->availableGeometry(), besideWidth);
    move(geometry.topLeft());
    resize(geometry.size());
}

PlayerMain::~PlayerMain()
{
    // The address box and its list report nothing more while they go (the
    // box loses the focus then).
    disconnect(m_addressBox, nullptr, this, nullptr);
    // Child widgets are otherwise deleted by the base class destructor, when this class's part of
    // the object is gone, so the filters are taken off while eventFilter can still run on a whole
    // object.
    m_addressBox->removeEventFilter(this);
    if (QCompleter* completer = m_addressBox->completer()) {
        completer->popup()->removeEventFilter(this);
    }
    // The controller still reports its last modes while it goes; it goes
    // first, while every part of the window it reports to still exists.
    Player* player = m_player;
    // Cleared before the deletion, so that code checking m_player, such as closeEvent, doesn't
    // reach a half destroyed controller.
    m_player = nullptr;
    // sl_guiEnterStatus asks m_player for its status, which would now be a null pointer, so the
    // last signals must not arrive here.
    disconnect(player, nullptr, this, nullptr);
    delete player;
}

// Finds an action by its text, which serves as a key and is therefore not passed through tr(). A
// text the controller doesn't know throws while the window is built, rather than putting a null
// action into a menu. The same object can sit in several places, as "Ruler" does in the Tools menu
// and the main tool bar, and so shares one enabled and checked state.
QAction* PlayerMain::playerAction(const char* text) const
{
    QAction* action = m_player->getAction(text);
    if (action == nullptr) {
        throw std::logic_error(std::string("The controller has no action ") + text);
    }
    return action;
}

// Must run before createToolBars, which puts m_openAct into the main tool bar as well.
void PlayerMain::createMenus()
{
    QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
    m_openAct = fileMenu->addAction(tr("&Open..."));
    connect(m_openAct, &QAction::triggered, m_player, &Player::sl_fileOpen);
    QMenu* recent = m_player->getRecentFilesManager().getMenu();
    recent->setTitle(tr("Recently opened files..."));
    fileMenu->addMenu(recent);
    fileMenu->addAction(playerAction("Save with Labeled Objects..."));
    m_closeAct = fileMenu->addAction(tr("&Close"));
    connect(m_closeAct, &QAction::triggered, m_player, &Player::sl_fileClose);
    fileMenu->addSeparator();
    m_exitAct = fileMenu->addAction(tr("&Exit"));
    // Exit goes through close(), so closeEvent asks the user and stores the layout just as for the
    // window's close button.
    connect(m_exitAct, &QAction::triggered, this, &QWidget::close);

    QMenu* editMenu = menuBar()->addMenu(tr("&Edit"));
    editMenu->addAction(playerAction("Preferences"));
    editMenu->addSeparator();
    editMenu->addAction(playerAction("Set Start Position"));
    editMenu->addAction(playerAction("Set End Position"));
    editMenu->addAction(playerAction("Save Cut File Parts"));
    editMenu->addSeparator();
    editMenu->addAction(playerAction("Load Labeled Objects"));
    editMenu->addAction(playerAction("Save Labeled Objects"));
    editMenu->addSeparator();
    editMenu->addAction(playerAction("Device Configuration"));
    editMenu->addAction(playerAction("ZEL CAN Data Parser"));
    editMenu->addAction(playerAction("Device Configuration Internal"));

    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        // A kind of viewer may have no action of its own; it then gets no entry here, nor a button
        // in the main tool bar, but can still add entries through addMenuActions and
        // addToolbarActions.
        if (kind->getAction() != nullptr) {
            viewMenu->addAction(kind->getAction());
        }
    }
    viewMenu->addSeparator();
    viewMenu->addAction(playerAction("Toggle Grid Mode"));
    viewMenu->addSeparator();
    viewMenu->addAction(playerAction("Enable Terrain View"));
    viewMenu->addAction(playerAction("Label Window"));
    viewMenu->addAction(playerAction("Choose 3D Host Vehicle"));
    viewMenu->addSeparator();
    QMenu* scanMenu = viewMenu->addMenu(tr("Scan"));
    scanMenu->setTearOffEnabled(true);
    scanMenu->addAction(playerAction("Layer color"));
    scanMenu->addAction(playerAction("Preprocessing color"));
    scanMenu->addAction(playerAction("Segment color"));
    scanMenu->addAction(playerAction("Device ID"));
    scanMenu->addAction(playerAction("Threshold"));
    scanMenu->addSeparator();
    scanMenu->addAction(playerAction("Show laser rays"));
    viewMenu->addAction(playerAction("Debug elements"));

    QMenu* toolsMenu = menuBar()->addMenu(tr("&Tools"));
    toolsMenu->addAction(playerAction("Ruler"));
    toolsMenu->addAction(playerAction("Start/Stop Movie"));
    toolsMenu->addAction(playerAction("Update DSP"));
    toolsMenu->addAction(playerAction("Update FPGA"));
    toolsMenu->addAction(playerAction("TX-Q8 Dialog"));
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        kind->addMenuActions(toolsMenu);
    }
    toolsMenu->addAction(playerAction("Connection Wizard"));

    QMenu* helpMenu = menuBar()->addMenu(tr("&Help"));
    m_introAct = helpMenu->addAction(tr("&Introduction"));
    connect(m_introAct, &QAction::triggered, m_player, &Player::sl_helpIntro);
    helpMenu->addAction(playerAction("&About"));
}

// Needs the menus' m_openAct and must finish before restoreState is called, which can place only
// tool bars that exist.
void PlayerMain::createToolBars()
{
    m_mainToolBar = addToolBar(tr("Toolbar"));
    // The object name identifies the bar in the stored window state. It is not translated, and
    // changing it would lose the users' stored position for this bar; the same holds for the other
    // two bars.
    m_mainToolBar->setObjectName(QStringLiteral("Main Toolbar"));
    m_mainToolBar->addAction(m_openAct);
    m_mainToolBar->addSeparator();
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        if (kind->getAction() != nullptr) {
            m_mainToolBar->addAction(kind->getAction());
        }
    }
    m_mainToolBar->addSeparator();
    for (const char* text : {"Zoom in", "Zoom out", "Auto zoom to show all points", "Refocus", "Ruler"}) {
        m_mainToolBar->addAction(playerAction(text));
    }
    m_mainToolBar->addSeparator();
    for (const char* text :
         {"Toggle Grid Mode", "Show laser rays", "Fullscreen Mode", "Enable Terrain View", "Start/Stop Movie"}) {
        m_mainToolBar->addAction(playerAction(text));
    }
    m_mainToolBar->addSeparator();
    m_mainToolBar->addAction(playerAction("Preferences"));
    m_mainToolBar->addAction(playerAction("Label Window"));
    m_mainToolBar->addSeparator();
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        kind->addToolbarActions(m_mainToolBar);
    }

    m_networkToolBar = new QToolBar(tr("Network"), this);
    m_networkToolBar->setObjectName(QStringLiteral("Network Toolbar"));
    addToolBar(Qt::TopToolBarArea, m_networkToolBar);
    m_networkToolBar->addAction(m_player->getRecordAction());
    m_addressLabel = new QLabel(tr("Scanner IP:"), m_networkToolBar);
    m_networkToolBar->addWidget(m_addressLabel);
    m_addressBox = new QComboBox(m_networkToolBar);
    // Has to come before the uses of lineEdit() and completer() below: a box that isn't editable
    // has neither.
    m_addressBox->setEditable(true);
    // Covers only text entered by the user. addItem doesn't check for duplicates, which is why
    // fillAddressBox and sl_connectTo search the list first.
    m_addressBox->setDuplicatesEnabled(false);
    m_addressBox->setMaxCount(std::numeric_limits<int>::max());
    // An address typed and confirmed with Enter joins the end of the list, from where
    // storeConnections later saves it.
    m_addressBox->setInsertPolicy(QComboBox::InsertAtBottom);
    m_addressBox->lineEdit()->setMaxLength(21);
    m_addressBox->setMinimumWidth(150);
    m_addressBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    fillAddressBox();
    // Earlier entries are offered in a list under the box, never written into
    // it: the address sent is the text typed unless the user picks an entry.
    if (QCompleter* completer = m_addressBox->completer()) {
        completer->setCompletionMode(QCompleter::PopupCompletion);
        // The click beside the list is passed on here, whole, not by Qt.
        completer->popup()->setAttribute(Qt::WA_NoMouseReplay);
        completer->popup()->installEventFilter(this);
    }
    // The box also reports an activation when the focus leaves it with the
    // text of another entry typed; the event filter tells that one apart.
    m_addressBox->installEventFilter(this);
    connect(m_addressBox, &QComboBox::activated, this, &PlayerMain::sl_ipAddressActivated);
    m_networkToolBar->addWidget(m_addressBox);
    m_connectionIcon = new QLabel(m_networkToolBar);
    setConnectionIcon(kNotConnectedIcon);
    m_networkToolBar->addWidget(m_connectionIcon);
    m_connectAct = new QAction(tr("&Connect"), this);
    m_connectAct->setStatusTip(tr("Connect to the IP address to the left"));
    // The one action also serves as Cancel and Disconnect: sl_guiEnterStatus changes its text,
    // while the slot stays the same.
    connect(m_connectAct, &QAction::triggered, this, &PlayerMain::sl_connect);
    m_networkToolBar->addAction(m_connectAct);

    m_playerToolBar = new PlayerToolBar(m_player, this);
    m_playerToolBar->setObjectName(QStringLiteral("Player Toolbar"));
    m_playerToolBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    addToolBar(Qt::BottomToolBarArea, m_playerToolBar);
}

void PlayerMain::fillAddressBox()
{
    auto addMissing = [this](const QString& address) {
        // Addresses that differ only in case count as different entries.
        if (m_addressBox->findText(address, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
            m_addressBox->addItem(address);
        }
    };
    QString current = QStringLiteral("127.0.0.1");
    if (m_settings != nullptr) {
        const int count = m_settings->beginReadArray(QStringLiteral("connections"));
        for (int i = 0; i < count; ++i) {
            m_settings->setArrayIndex(i);
            const QString address = m_settings->value(QStringLiteral("ip")).toString();
            if (!address.isEmpty()) {
                addMissing(address);
            }
        }
        // The array has to be ended before the next read, or "scannerIP" would be looked up inside
        // "connections".
        m_settings->endArray();
        current = m_settings->value(QStringLiteral("scannerIP"), current).toString();
    }
    addMissing(QStringLiteral("DummyDevice"));
    addMissing(QStringLiteral("127.0.0.1"));
    addMissing(current);
    m_addressBox->setCurrentIndex(m_addressBox->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void PlayerMain::setConnectionIcon(const char* path)
{
    m_connectionIconPath = QLatin1String(path);
    m_connectionIcon->setPixmap(QPixmap(m_connectionIconPath));
}

// Runs on reaching StatusConnected, so "scannerIP" is the address of the latest connection, while
// the array takes in the whole list, including entries that never connected.
void PlayerMain::storeConnections()
{
    if (m_settings == nullptr) {
        return;
    }
    m_settings->setValue(QStringLiteral("scannerIP"), m_addressBox->currentText());
    // Writing an array replaces only the entries it sets. Without this, a list shrinking from five
    // entries to three would leave the old fourth and fifth in the settings.
    m_settings->remove(QStringLiteral("connections"));
    m_settings->beginWriteArray(QStringLiteral("connections"));
    int index = 0;
    for (int i = 0; i < m_addressBox->count(); ++i) {
        const QString address = m_addressBox->itemText(i);
        if (address.isEmpty()) {
            continue;
        }
        // Counts separately from i so that skipped empty items leave no gap: A, empty, B are
        // stored at 0 and 1.
        m_settings->setArrayIndex(index++);
        m_settings->setValue(QStringLiteral("ip"), address);
    }
    m_settings->endArray();
}

// Sets the widgets for the new status alone; the old one isn't used. Cases that touch only some
// widgets rely on the rest being right from the status before.
void PlayerMain::sl_guiEnterStatus(int /*oldStatus*/, int newStatus)
{
    switch (newStatus) {
    case Player::StatusStopped:
    case Player::StatusPlaying:
    case Player::StatusPaused:
        m_closeAct->setEnabled(true);
        break;
    case Player::StatusConnecting:
        // A refused address reports Connecting too, and stays Idle.
        if (m_player->getStatus() == Player::StatusConnecting) {
            m_addressBox->setEnabled(false);
            m_connectAct->setText(tr("&Cancel"));
            m_connectAct->setStatusTip(tr("Stop connecting to the address to the left"));
        }
        break;
    // Nothing changes yet: the widgets keep their state until the next status arrives.
    case Player::StatusDisconnecting:
        break;
    case Player::StatusConnected:
        setConnectionIcon(kConnectedIcon);
        // Saved as soon as the connection stands, not on closing, so the address is kept even if
        // the program ends abnormally later.
        storeConnections();
        m_addressBox->setEnabled(false);
        m_openAct->setEnabled(false);
        m_closeAct->setEnabled(false);
        m_connectAct->setText(tr("Dis&connect"));
        m_connectAct->setStatusTip(tr("Connect to the IP address to the left"));
        setWindowTitle(m_player->windowTitleWithText(m_addressBox->currentText()));
        break;
    // Every status not named above, Idle among them, is shown as not connected. This is also what
    // unlocks the address box after a cancelled or failed attempt.
    default:
        setConnectionIcon(kNotConnectedIcon);
        m_addressBox->setEnabled(true);
        m_closeAct->setEnabled(false);
        m_openAct->setEnabled(true);
        m_connectAct->setText(tr("&Connect"));
        m_connectAct->setStatusTip(tr("Connect to the IP address to the left"));
        break;
    }
    update();
}

void PlayerMain::sl_guiEnablePlayerControls(bool on)
{
    m_playerToolBar->setEnabled(on);
}

void PlayerMain::sl_guiEnableNetworkControls(bool on)
{
    m_networkToolBar->setEnabled(on);
    // The controller turns the network tool bar off while a recording is
    // open: the greyed box and Connect say why, and what to do.
    const QString why = on ? QString()
                           : tr("A recording is open: close it first (File > Close) to connect to a device");
    m_addressLabel->setToolTip(why);
    m_addressBox->setToolTip(why);
    // Empty: the action's text, as before.
    m_connectAct->setToolTip(why);
}

void PlayerMain::sl_guiStatusMessage(const QString& text, int timeout)
{
    // This slot is connected before the status bar viewer is made, so a message can arrive when
    // there is nothing to show it.
    if (m_statusBarViewer != nullptr) {
        m_statusBarViewer->showUserMessage(text, timeout);
    }
}

void PlayerMain::sl_guiSetWindowTitle(const QString& title)
{
    setWindowTitle(title);
}

// The address is selected before connecting because sl_connect reads it from the box.
// setCurrentIndex doesn't emit activated, so sl_ipAddressActivated doesn't start a second attempt.
void PlayerMain::sl_connectTo(const QString& address)
{
    int index = m_addressBox->findText(address, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        m_addressBox->addItem(address);
        // addItem appends, so the new entry is the last: with three entries before, its index is
        // 3.
        index = m_addressBox->count() - 1;
    }
    m_addressBox->setCurrentIndex(index);
    sl_connect();
}

void PlayerMain::sl_connect()
{
    // The text shown is used rather than the selected item, so an address that was typed but never
    // added to the list works too.
    m_player->toggleConnect(m_addressBox->currentText());
}

void PlayerMain::sl_ipAddressActivated()
{
    // Enter or a picked entry connects. Leaving the box (also when it is
    // disabled on connecting, or its list opens) does not, and an activation
    // never disconnects: one user action, one connection.
    if (m_addressFocusLeaving || m_player->isLiveMode()) {
        return;
    }
    sl_connect();
}

// Watches the address box and its completion list. Only a press outside the open list is consumed;
// everything else goes on to the base class. Focus loss is merely marked: the event still reaches
// the box, whose resulting activation sl_ipAddressActivated then ignores.
bool PlayerMain::eventFilter(QObject* watched, QEvent* event)
{
    // The check of the mark keeps a second focus loss from queueing another reset while one is
    // pending.
    if (watched == m_addressBox && event->type() == QEvent::FocusOut && !m_addressFocusLeaving) {
        // What the box does on losing the focus happens while this event is
        // delivered; the mark goes once the event loop runs again.
        m_addressFocusLeaving = true;
        QMetaObject::invokeMethod(
            this, [this] { m_addressFocusLeaving = false; }, Qt::QueuedConnection);
    }
    QCompleter* completer = m_addressBox != nullptr ? m_addressBox->completer() : nullptr;
    if (completer != nullptr && watched == completer->popup() && event->type() == QEvent::MouseButtonPress) {
        // A click beside the offered list closes it and still reaches what
        // it hit: typing an address and clicking Connect connects.
        QWidget* list = completer->popup();
        const auto* press = static_cast<QMouseEvent*>(event);
        const QPoint global = press->globalPosition().toPoint();
        // The press is delivered to the list even when it lies elsewhere, so its global position
        // is mapped back and tested against the list's own area. A press inside picks an entry in
        // the usual way.
        if (!list->rect().contains(list->mapFromGlobal(global))) {
            list->hide();
            // childAt expects window coordinates and returns null outside the window or where no
            // child lies; the click then only closes the list.
            QWidget* target = childAt(mapFromGlobal(global));
            if (target != nullptr) {
                // The whole click: the release of a click that closed a
                // pop-up goes nowhere.
                const QPointF local = target->mapFromGlobal(press->globalPosition());
                QMouseEvent down(QEvent::MouseButtonPress, local, press->globalPosition(), press->button(),
                                 press->buttons(), press->modifiers());
                QCoreApplication::sendEvent(target, &down);
                // By the time of a release the button is no longer held, hence NoButton for the
                // buttons still down.
                QMouseEvent up(QEvent::MouseButtonRelease, local, press->globalPosition(), press->button(),
                               Qt::NoButton, press->modifiers());
                QCoreApplication::sendEvent(target, &up);
            }
            // Consumed, so that the list doesn't handle a press that has already been dealt with.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Accepts whatever carries URLs, even several or of unsupported types; dropEvent makes the actual
// choice.
void PlayerMain::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void PlayerMain::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        return;
    }
    // Only the first of several dropped files is opened. The name is empty for a URL that isn't a
    // local file.
    const QString name = urls.first().toLocalFile();
    if (name.isEmpty()) {
        return;
    }
    if (m_player->isLiveMode()) {
        // Nothing is opened while live devices are connected.
        m_player->showStatusMessage(tr("Disconnect before opening a file."), 2000);
        return;
    }
    // The part after the last dot, in lower case: "run.1.UMR" gives "umr".
    const QString suffix = QFileInfo(name).suffix().toLower();
    bool opened = false;
    if (suffix == QLatin1String("umr") || suffix == QLatin1String("umrx")) {
        opened = m_player->openUMRFile(name);
    } else if (suffix == QLatin1String("pcd")) {
        opened = m_player->openPCLFile(name);
    } else {
        return;
    }
    // A file that failed to open doesn't enter the recent files, though the drop itself still
    // counts as accepted.
    if (opened) {
        rememberOpenedFile(name);
    }
    event->acceptProposedAction();
}

void PlayerMain::rememberOpenedFile(const QString& name)
{
    // A relative path would point elsewhere once the working directory changes, so the absolute
    // one is stored and listed.
    const QString absolute = QFileInfo(name).absoluteFilePath();
    if (m_settings != nullptr) {
        m_settings->setValue(QStringLiteral("filepath"), absolute);
    }
    m_player->getRecentFilesManager().usingFile(absolute);
}

// The steps depend on their order: the question can still stop everything, the layout must be
// stored before the tool windows close, and sig_closed goes out last, when the session has ended.
void PlayerMain::closeEvent(QCloseEvent* event)
{
    // Nothing is saved or closed until the user has answered.
    if (m_player != nullptr && !m_player->mayClose()) {
        // An ignored close event keeps the window open, with nothing changed here.
        event->ignore();
        return;
    }
    if (m_player != nullptr) {
        m_player->aboutToClose();
    }
    if (m_settings != nullptr) {
        m_settings->setValue(QStringLiteral("player/windowState"), saveState(0));
        m_settings->setValue(QStringLiteral("player/geometry"), saveGeometry());
        // Writes the settings out now, before the session is taken down, instead of leaving it to
        // a later moment.
        m_settings->sync();
    }
    // The layout is stored with the tool windows open; now the session ends:
    // a recording is closed with its index and end marker, the devices are
    // disconnected, and no window is left to keep the program running.
    if (m_player != nullptr) {
        m_player->enterStatus(Player::StatusIdle, false);
        m_player->setSessionEnding();
    }
    closeToolWindows();
    event->accept();
    emit sig_closed();
}

// Closes the visible top level windows that descend from this one and leaves the application's
// other windows alone.
void PlayerMain::closeToolWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == this || !widget->isVisible()) {
            continue;
        }
        // The whole chain of parents is climbed because a tool window may belong to the controller
        // instead of directly to this window: for a dialog whose parent is m_player, the second
        // step reaches this window.
        for (QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
            if (parent == this) {
                widget->close();
                break;
            }
        }
    }
}

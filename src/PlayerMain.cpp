/*
 * Builds the main window around a Player and keeps its actions in step with it. The constructor
 * creates the controller first, then connects its signals, then fills menus and tool bars from the
 * controller's viewer specs and actions, and last creates the status bar. From then on control
 * runs both ways: the actions trigger the controller's slots, and its signals come back to the
 * sl_gui slots, which enable or disable actions and pass on texts. Closing the window writes the
 * settings, and the destructor deletes the controller ahead of the other parts.
 */
#include "PlayerMain.hpp"

#include "Player.hpp"
#include "PlayerToolBar.hpp"
#include "ProgramIdentity.hpp"
#include "StatusBarViewer.hpp"
#include "ViewerSpec.hpp"

#include "research/Trace.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QMenuBar>
#include <QSettings>
#include <QToolBar>

using namespace vard::research;

PlayerMain::PlayerMain(QWidget* parent, QSettings* settings) : QMainWindow(parent), m_settings(settings)
{
    // The trace level is held at TLError while the controller is created and the layout restored,
    // so less urgent traces from these steps are held back. The previous level is put back right
    // after.
    const TraceLevel level = getTraceLevel();
    setTraceLevel(TLError);
    m_player = new Player(this, settings);
    setCentralWidget(m_player);
    if (m_settings != nullptr) {
        // Without a stored value the byte array is empty; restoreGeometry then returns false and
        // leaves the window at its default size.
        restoreGeometry(m_settings->value(QStringLiteral("player/geometry")).toByteArray());
        restoreState(m_settings->value(QStringLiteral("player/windowState")).toByteArray(), 0);
    }
    setTraceLevel(level);

    // Signals sent while the Player was being constructed are not received here, so the
    // constructor ends by setting the first state by hand.
    connect(m_player, &Player::sig_guiEnterStatus, this, &PlayerMain::sl_guiEnterStatus);
    connect(m_player, &Player::sig_guiEnablePlayerControls, this, &PlayerMain::sl_guiEnablePlayerControls);
    connect(m_player, &Player::sig_guiEnableNetworkControls, this, &PlayerMain::sl_guiEnableNetworkControls);
    connect(m_player, &Player::sig_guiStatusMessage, this, &PlayerMain::sl_guiStatusMessage);
    connect(m_player, &Player::sig_guiSetWindowTitle, this, &PlayerMain::sl_guiSetWindowTitle);

    QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
    m_openAct = fileMenu->addAction(tr("&Open..."));
    connect(m_openAct, &QAction::triggered, m_player, &Player::sl_fileOpen);
    m_closeAct = fileMenu->addAction(tr("&Close"));
    connect(m_closeAct, &QAction::triggered, m_player, &Player::sl_fileClose);
    fileMenu->addSeparator();
    m_exitAct = fileMenu->addAction(tr("&Exit"));
    // Exit only closes the window, so it takes the same path through closeEvent as the window's
    // own close button and the settings are saved.
    connect(m_exitAct, &QAction::triggered, this, &QWidget::close);

    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        // A viewer spec may have no action of its own; it then gets no entry here and no button in
        // the main tool bar.
        if (kind->getAction() != nullptr) {
            viewMenu->addAction(kind->getAction());
        }
    }
    QMenu* toolsMenu = menuBar()->addMenu(tr("&Tools"));
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        kind->addMenuActions(toolsMenu);
    }

    QToolBar* mainBar = addToolBar(tr("Toolbar"));
    // saveState and restoreState identify a tool bar by its object name, so this name must stay
    // the same between runs, and untranslated.
    mainBar->setObjectName(QStringLiteral("Main Toolbar"));
    mainBar->addAction(m_openAct);
    mainBar->addSeparator();
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        if (kind->getAction() != nullptr) {
            // This is the same QAction object as in the View menu, so its checked and enabled
            // states agree in both places.
            mainBar->addAction(kind->getAction());
        }
    }
    mainBar->addSeparator();
    mainBar->addAction(m_player->getZoomInAction());
    mainBar->addAction(m_player->getZoomOutAction());
    mainBar->addAction(m_player->getZoomAutoAction());
    mainBar->addAction(m_player->getRefocusAction());
    mainBar->addSeparator();
    mainBar->addAction(m_player->getFullscreenAction());
    mainBar->addSeparator();
    for (ViewerSpec* kind : m_player->getViewerSpecs()) {
        kind->addToolbarActions(mainBar);
    }

    m_playerToolBar = new PlayerToolBar(m_player, this);
    m_playerToolBar->setObjectName(QStringLiteral("Player Toolbar"));
    m_playerToolBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    addToolBar(Qt::BottomToolBarArea, m_playerToolBar);

    m_player->setShortCuts();
    m_openAct->setShortcut(QKeySequence::Open);
    m_openAct->setIcon(QIcon(QStringLiteral(":/Resources/new/open.png")));
    m_closeAct->setShortcut(QKeySequence::Close);
    m_exitAct->setShortcut(QKeySequence(tr("Ctrl+q")));

    // The window owns the status bar; the controller only uses it.
    m_statusBarViewer = new StatusBarViewer(m_player, nullptr);
    setStatusBar(m_statusBarViewer);
    m_player->setStatusbarViewer(m_statusBarViewer);

    setWindowIcon(QIcon(QLatin1String(getKSZIconFilename())));
    setWindowTitle(m_player->windowTitleWithText(QString()));
    // Brings Open and Close into line with the controller's present status. Old and new status are
    // the same here, as no change has happened.
    sl_guiEnterStatus(m_player->getStatus(), m_player->getStatus());
    sl_guiEnablePlayerControls(false);
}

PlayerMain::~PlayerMain()
{
    // The controller still reports its last modes while it goes; it goes
    // first, while every part of the window it reports to still exists.
    Player* player = m_player;
    // Cleared before the delete so that getPlayerWidget gives null, not a half-destroyed object,
    // to code that runs meanwhile. The disconnect then keeps the last signals from reaching the
    // slots.
    m_player = nullptr;
    disconnect(player, nullptr, this, nullptr);
    delete player;
}

void PlayerMain::sl_guiEnterStatus(int /*oldStatus*/, int newStatus)
{
    // With a file stopped, playing or paused, Close is enabled and Open stays as it was.
    // Connecting and disconnecting leave both alone until the next status, a live connection
    // disables both, and every other status allows only Open.
    switch (newStatus) {
    case Player::StatusStopped:
    case Player::StatusPlaying:
    case Player::StatusPaused:
        m_closeAct->setEnabled(true);
        break;
    case Player::StatusConnecting:
    case Player::StatusDisconnecting:
        break;
    case Player::StatusConnected:
        m_openAct->setEnabled(false);
        m_closeAct->setEnabled(false);
        break;
    default:
        m_closeAct->setEnabled(false);
        m_openAct->setEnabled(true);
        break;
    }
    update();
}

void PlayerMain::sl_guiEnablePlayerControls(bool on)
{
    // The signal is connected before the tool bar is created, so a call in between finds a null
    // pointer.
    if (m_playerToolBar != nullptr) {
        m_playerToolBar->setEnabled(on);
    }
}

void PlayerMain::sl_guiEnableNetworkControls(bool /*on*/) {}

void PlayerMain::sl_guiStatusMessage(const QString& text, int timeout)
{
    if (m_statusBarViewer != nullptr) {
        m_statusBarViewer->showMessage(text, timeout);
    }
}

void PlayerMain::sl_guiSetWindowTitle(const QString& title)
{
    setWindowTitle(title);
}

void PlayerMain::closeEvent(QCloseEvent* event)
{
    if (m_player != nullptr) {
        m_player->writeSettings();
    }
    if (m_settings != nullptr) {
        // The version number 0 must equal the one given to restoreState, which rejects a state
        // saved under another number.
        m_settings->setValue(QStringLiteral("player/windowState"), saveState(0));
        m_settings->setValue(QStringLiteral("player/geometry"), saveGeometry());
    }
    event->accept();
}

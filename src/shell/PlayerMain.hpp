// The workbench's main window. It creates the controller as its central
// widget, builds the menus, the main, network and replay tool bars and the
// status bar, shows the controller's state in its own controls (File
// actions, the address box, the connection icon and Connect), opens files
// dropped on it and saves its layout when it closes.
#pragma once

#include "shell/Player.hpp"

#include <QMainWindow>

class PlayerToolBar;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSettings;
class QToolBar;
class StatusBarViewer;

class PlayerMain : public QMainWindow
{
    Q_OBJECT

public:
    // Without a factory the controller's worker connects to nothing.
    PlayerMain(QWidget* parent, QSettings* settings, const Player::LiveWorkerFactory& workerFactory = {});
    ~PlayerMain() override;

    QSize sizeHint() const override { return {750, 550}; }
    // Without a stored geometry the window takes the screen's available
    // area less margins, and less `besideWidth` (a window to put beside it)
    // when at least 760 pixels of width are left.
    static QRect firstStartGeometry(const QRect& available, int besideWidth);
    Player* getPlayerWidget() const { return m_player; }
    PlayerToolBar* getPlayerToolBar() const { return m_playerToolBar; }
    QToolBar* getMainToolBar() const { return m_mainToolBar; }
    QToolBar* getNetworkToolBar() const { return m_networkToolBar; }
    QComboBox* getAddressBox() const { return m_addressBox; }
    QLabel* getConnectionIcon() const { return m_connectionIcon; }
    // The resource path of the picture the connection icon shows.
    const QString& getConnectionIconPath() const { return m_connectionIconPath; }
    QAction* getOpenAction() const { return m_openAct; }
    QAction* getCloseAction() const { return m_closeAct; }
    QAction* getExitAction() const { return m_exitAct; }
    QAction* getConnectAction() const { return m_connectAct; }
    StatusBarViewer* getStatusBarViewer() const { return m_statusBarViewer; }
    // A file opened successfully: "filepath" names it and it goes to the
    // top of the recent files.
    void rememberOpenedFile(const QString& name);

signals:
    // The window has closed, and with it the session: its layout is saved,
    // the controller is back in Idle (no recording, nothing connected) and
    // every tool window is closed. The program ends on it.
    void sig_closed();

public slots:
    void sl_guiEnterStatus(int oldStatus, int newStatus);
    void sl_guiEnablePlayerControls(bool on);
    void sl_guiEnableNetworkControls(bool on);
    void sl_guiStatusMessage(const QString& text, int timeout);
    void sl_guiSetWindowTitle(const QString& title);
    void sl_connectTo(const QString& address);
    void sl_connect();
    void sl_ipAddressActivated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void applyFirstStartGeometry();
    // Closes every visible top-level window that belongs to this one.
    void closeToolWindows();
    void createMenus();
    void createToolBars();
    void fillAddressBox();
    void setConnectionIcon(const char* path);
    void storeConnections();
    QAction* playerAction(const char* text) const;

    QSettings* m_settings;
    Player* m_player;
    PlayerToolBar* m_playerToolBar = nullptr;
    QToolBar* m_mainToolBar = nullptr;
    QToolBar* m_networkToolBar = nullptr;
    QLabel* m_addressLabel = nullptr;
    QComboBox* m_addressBox = nullptr;
    QLabel* m_connectionIcon = nullptr;
    QString m_connectionIconPath;
    StatusBarViewer* m_statusBarViewer = nullptr;
    QAction* m_openAct = nullptr;
    QAction* m_closeAct = nullptr;
    QAction* m_exitAct = nullptr;
    QAction* m_connectAct = nullptr;
    QAction* m_introAct = nullptr;
    // Set while the address box handles losing the focus.
    bool m_addressFocusLeaving = false;
};

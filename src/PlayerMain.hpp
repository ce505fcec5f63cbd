// The workbench's main window. It creates the controller as its central
// widget, builds the File and View menus, the main and replay tool bars and
// the status bar, shows the controller's state in its own actions and saves
// its layout when it closes. This first cut has no network tool bar and no
// drag and drop.
#pragma once

#include <QMainWindow>

class Player;
class PlayerToolBar;
class QAction;
class QSettings;
class StatusBarViewer;

class PlayerMain : public QMainWindow
{
    Q_OBJECT

public:
    PlayerMain(QWidget* parent, QSettings* settings);
    ~PlayerMain() override;

    QSize sizeHint() const override { return {750, 550}; }
    Player* getPlayerWidget() const { return m_player; }
    PlayerToolBar* getPlayerToolBar() const { return m_playerToolBar; }
    QAction* getOpenAction() const { return m_openAct; }
    QAction* getCloseAction() const { return m_closeAct; }
    QAction* getExitAction() const { return m_exitAct; }

public slots:
    void sl_guiEnterStatus(int oldStatus, int newStatus);
    void sl_guiEnablePlayerControls(bool on);
    void sl_guiEnableNetworkControls(bool on);
    void sl_guiStatusMessage(const QString& text, int timeout);
    void sl_guiSetWindowTitle(const QString& title);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSettings* m_settings;
    Player* m_player;
    PlayerToolBar* m_playerToolBar = nullptr;
    StatusBarViewer* m_statusBarViewer = nullptr;
    QAction* m_openAct = nullptr;
    QAction* m_closeAct = nullptr;
    QAction* m_exitAct = nullptr;
};

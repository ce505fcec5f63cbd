// A viewer kind: one class of viewer window as the shell knows it. It owns the
// kind's settings group name (the prefix of its settings keys), its checkable
// toggle action for the tool bar and the view menu, and how many of its viewers
// are reopened at start. It creates its viewers, stores their window geometry,
// reopens them at the next start, closes and reopens them when the action is
// toggled and keeps the action's check mark in step with the open viewers.
//
// Settings keys of group g: g/count (viewers written), g/enabled (older stores:
// read only without g/count), and per viewer i the prefix g (i = 0) or g<i>
// with /x, /y, /width, /height.
#pragma once

#include "research/runtime/Types.hpp"

#include <QList>
#include <QObject>
#include <QString>

#include <utility>
#include <vector>

class PlayerAbstract;
class QAction;
class QMdiSubWindow;
class QMenu;
class QSettings;
class QToolBar;
class Viewer;

class ViewerSpec : public QObject
{
    Q_OBJECT

public:
    // Geometry of a closed viewer's sub-window and its active device ID.
    struct ViewerDims {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        vard::research::UINT8 deviceId = 0;
    };

    ViewerSpec(PlayerAbstract* player, const QString& settingsGroupName, int maximum);
    ~ViewerSpec() override;

    // Reopens the viewers stored in the settings unless one is open already,
    // then sets the action's check mark.
    virtual void readSettings(QSettings* settings);
    // Stores the geometry of the open viewers of this kind and their count.
    virtual void writeSettings(QSettings* settings);
    // After the shell removed a closing viewer: leaves full-screen mode when it
    // was the full-screen viewer, then checks the action exactly when viewers
    // of the kind remain.
    virtual void closingViewer(Viewer* viewer);
    virtual void addMenuActions(QMenu* /*menu*/) {}
    virtual void addToolbarActions(QToolBar* /*toolBar*/) {}
    // A new viewer, owned by the caller until the shell adds it; null in the base.
    virtual Viewer* createViewer() { return nullptr; }

    QAction* getAction() const { return m_action; }
    const QString& getSettingsGroupName() const { return m_settingsGroupName; }
    int getMaximum() const { return m_maximum; }
    const QList<ViewerDims>& getRememberedDimensions() const { return m_dimensions; }

    // Opens one more viewer (no maximum applies), checks the action and writes
    // the kind's settings. The new sub-window, or null when no viewer could be
    // created.
    QMdiSubWindow* addNewViewer();
    void saveDimensions();
    void loadDimensions();

    // Settings-key prefix of the i-th open viewer: the group, or the group and i.
    QString getPrefix(int index) const;

public slots:
    // The user toggled the action (its check state already changed): checked
    // opens the remembered viewers or a new one, unchecked stores and closes them.
    void sl_actionTriggered();

protected:
    // The checkable toggle action with the icon, text, status tip and shortcut
    // (none when empty), the shell as its parent, connected to sl_actionTriggered.
    void createAction(const QString& iconPath, const QString& actionText, const QString& statusTip,
                      const QString& shortcut);
    // createViewer, with this kind set as the viewer's kind and the viewer
    // added to the shell; null when createViewer gave none.
    QMdiSubWindow* createAndAddViewer(Viewer** created = nullptr);
    void updateActionChecked();
    // The open viewers of this kind that have a sub-window, with it, in the
    // order the shell opened them.
    std::vector<std::pair<Viewer*, QMdiSubWindow*>> openWindows() const;
    // Moves and resizes the sub-window as stored, fitted to the screen.
    void placeWindow(QMdiSubWindow* window, int x, int y, int width, int height) const;

    PlayerAbstract* const m_player;
    QAction* m_action = nullptr;
    const QString m_settingsGroupName;
    const int m_maximum;
    QList<ViewerDims> m_dimensions;
};

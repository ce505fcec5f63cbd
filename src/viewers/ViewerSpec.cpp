/*
 * Opens, counts, stores and closes the viewer windows of one kind on behalf of the shell. New
 * windows pass through createAndAddViewer, which tags the viewer with this spec; openWindows later
 * finds them by that tag in the shell's list. Geometry is kept twice: in the settings for the next
 * start, and in m_dimensions for switching the action off and on within a session. The shell's
 * list decides the check mark, so updateActionChecked has to follow a change to it.
 */
#include "viewers/ViewerSpec.hpp"

#include "common/WorkbenchIcons.hpp"
#include "shell/PlayerAbstract.hpp"
#include "viewers/Viewer.hpp"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMdiSubWindow>
#include <QSettings>

#include <algorithm>
#include <cassert>

ViewerSpec::ViewerSpec(PlayerAbstract* player, const QString& settingsGroupName, int maximum)
    : QObject(player), m_player(player), m_settingsGroupName(settingsGroupName), m_maximum(maximum)
{
}

ViewerSpec::~ViewerSpec() = default;

QString ViewerSpec::getPrefix(int index) const
{
    // The first viewer has no number: group "Scan" gives "Scan", "Scan1", "Scan2" for indexes 0,
    // 1, 2.
    return index == 0 ? m_settingsGroupName : m_settingsGroupName + QString::number(index);
}

void ViewerSpec::createAction(const QString& iconPath, const QString& actionText, const QString& statusTip,
                              const QString& shortcut)
{
    m_action = new QAction(workbenchIcon(iconPath), actionText, m_player);
    m_action->setStatusTip(statusTip);
    m_action->setCheckable(true);
    if (!shortcut.isEmpty()) {
        m_action->setShortcut(QKeySequence(shortcut));
    }
    // QAction emits triggered on activation but not on setChecked, so updateActionChecked can set
    // the mark without opening or closing viewers.
    connect(m_action, &QAction::triggered, this, &ViewerSpec::sl_actionTriggered);
}

void ViewerSpec::updateActionChecked()
{
    if (m_action != nullptr) {
        m_action->setChecked(m_player->countViewersForSpec(this) > 0);
    }
}

QMdiSubWindow* ViewerSpec::createAndAddViewer(Viewer** created)
{
    Viewer* viewer = createViewer();
    assert(viewer != nullptr && "the viewer kind created no viewer");
    if (viewer == nullptr) {
        return nullptr;
    }
    // The tag is set before the shell gets the viewer, so code that runs while it is being added
    // already sees its kind.
    viewer->setViewerSpec(this);
    if (created != nullptr) {
        *created = viewer;
    }
    return m_player->addViewer(viewer);
}

void ViewerSpec::placeWindow(QMdiSubWindow* window, int x, int y, int width, int height) const
{
    // The parameters are local copies, so fitting them to the screen leaves the stored values
    // alone. A -1 means no stored value, and position and size are each applied only when both of
    // their numbers are present.
    m_player->validateWindowGeometry(x, y, width, height);
    if (x != -1 && y != -1) {
        window->move(x, y);
    }
    if (width != -1 && height != -1) {
        window->resize(width, height);
    }
}

void ViewerSpec::readSettings(QSettings* settings)
{
    if (m_player->countViewersForSpec(this) == 0) {
        int count = settings->value(m_settingsGroupName + "/count", -1).toInt();
        // Without a count, the older enabled key decides, and it defaults to 1. A store with
        // neither key therefore opens one viewer, while enabled = 0 leaves the count at -1 and the
        // loop does not run.
        if (count == -1 && settings->value(m_settingsGroupName + "/enabled", 1).toInt() == 1) {
            count = 1;
        }
        // A stored count of 5 with a maximum of 3 reopens the first three.
        count = std::min(count, m_maximum);
        for (int i = 0; i < count; ++i) {
            const QString prefix = getPrefix(i);
            QMdiSubWindow* window = createAndAddViewer();
            if (window == nullptr) {
                break;
            }
            placeWindow(window, settings->value(prefix + "/x", -1).toInt(), settings->value(prefix + "/y", -1).toInt(),
                        settings->value(prefix + "/width", -1).toInt(),
                        settings->value(prefix + "/height", -1).toInt());
        }
    }
    updateActionChecked();
}

void ViewerSpec::writeSettings(QSettings* settings)
{
    int i = 0;
    for (const auto& open : openWindows()) {
        const QString prefix = getPrefix(i);
        const QRect geometry = open.second->geometry();
        settings->setValue(prefix + "/x", geometry.x());
        settings->setValue(prefix + "/y", geometry.y());
        settings->setValue(prefix + "/width", geometry.width());
        settings->setValue(prefix + "/height", geometry.height());
        // Numbers run without gaps over the windows open now. Keys of higher numbers from an
        // earlier, larger set stay in the store, but the count written below keeps readSettings
        // from reaching them.
        ++i;
    }
    settings->setValue(m_settingsGroupName + "/count", i);
}

std::vector<std::pair<Viewer*, QMdiSubWindow*>> ViewerSpec::openWindows() const
{
    std::vector<std::pair<Viewer*, QMdiSubWindow*>> open;
    for (Viewer* viewer : m_player->getViewers()) {
        if (viewer->getViewerSpec() != this) {
            continue;
        }
        if (QMdiSubWindow* window = m_player->getViewerWindow(viewer)) {
            open.emplace_back(viewer, window);
        }
    }
    return open;
}

void ViewerSpec::closingViewer(Viewer* viewer)
{
    if (viewer != nullptr && m_player->getCurrentFullscreenViewer() == viewer) {
        m_player->leaveFullScreenMode();
    }
    updateActionChecked();
}

QMdiSubWindow* ViewerSpec::addNewViewer()
{
    QMdiSubWindow* window = createAndAddViewer();
    if (window == nullptr) {
        return nullptr;
    }
    updateActionChecked();
    writeSettings(m_player->getSettings());
    return window;
}

void ViewerSpec::saveDimensions()
{
    // Replaces the earlier list, so closing the same viewers repeatedly does not pile up entries.
    // The device ID is kept only here, not in the settings.
    m_dimensions.clear();
    for (const auto& [viewer, window] : openWindows()) {
        const QRect geometry = window->geometry();
        ViewerDims dims;
        dims.x = geometry.x();
        dims.y = geometry.y();
        dims.width = geometry.width();
        dims.height = geometry.height();
        dims.deviceId = viewer->getActiveDeviceID();
        m_dimensions.append(dims);
    }
}

void ViewerSpec::loadDimensions()
{
    // A copy: opening a viewer may run code that changes the list.
    const QList<ViewerDims> dimensions = m_dimensions;
    for (const ViewerDims& dims : dimensions) {
        Viewer* viewer = nullptr;
        QMdiSubWindow* window = createAndAddViewer(&viewer);
        if (window == nullptr) {
            break;
        }
        placeWindow(window, dims.x, dims.y, dims.width, dims.height);
        // The device is chosen before the refresh, so the refreshed viewer already has its former
        // device active.
        viewer->setActiveDeviceID(dims.deviceId);
        m_player->refreshViewer(viewer);
    }
    updateActionChecked();
}

void ViewerSpec::sl_actionTriggered()
{
    if (m_action != nullptr && m_action->isChecked()) {
        if (m_dimensions.isEmpty()) {
            addNewViewer();
        } else {
            loadDimensions();
        }
    } else {
        // Both stores read the open windows, so they must be filled before the shell deletes the
        // viewers. Afterwards the count would be 0 and the list empty.
        writeSettings(m_player->getSettings());
        saveDimensions();
        m_player->delViewersForSpec(this);
        updateActionChecked();
    }
}

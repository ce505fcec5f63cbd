/*
 * Keeps the tool choice in an exclusive action group and passes it to the views as a name. The
 * object name of the checked action is that name, and it travels through setViewerTool both when a
 * view is created and when an action is triggered. An empty name takes the tool away.
 */
#include "scene/ViewerSpec3D.hpp"

#include "common/WorkbenchIcons.hpp"
#include "shell/PlayerAbstract.hpp"
#include "viewers/Viewer.hpp"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QToolBar>

ViewerSpec3D::ViewerSpec3D(PlayerAbstract* player, const QString& settingsGroupName, int maximum,
                           const QString& iconPath, const QString& title, const QString& actionText,
                           const QString& statusTip, const QString& shortcut)
    : ViewerSpec(player, settingsGroupName, maximum), m_title(title)
{
    createAction(iconPath, actionText, statusTip, shortcut);
    m_toolGroup = new QActionGroup(this);
    m_toolGroup->setExclusive(true);
    m_pointerTool = new QAction(workbenchIcon(QStringLiteral(":/Resources/new/transform-move.png")), tr("Pointer"),
                                m_toolGroup);
    // Must equal the name the view's tool reports, because a view ignores a name it does not know.
    m_pointerTool->setObjectName(kPointerToolName);
    m_pointerTool->setCheckable(true);
    m_pointerTool->setChecked(true);
    connect(m_toolGroup, &QActionGroup::triggered, this, &ViewerSpec3D::slotActionTriggered);
}

ViewerSpec3D::~ViewerSpec3D() = default;

QString ViewerSpec3D::getActiveTool() const
{
    const QAction* checked = m_toolGroup->checkedAction();
    return checked != nullptr ? checked->objectName() : QString();
}

Viewer* ViewerSpec3D::createViewer()
{
    Viewer* viewer = create3DViewer();
    if (viewer != nullptr) {
        setViewerTool(viewer, getActiveTool());
    }
    return viewer;
}

void ViewerSpec3D::slotActionTriggered(QAction* action)
{
    if (action == nullptr) {
        return;
    }
    const QString tool = action->objectName();
    // Only views under this kind's settings group name are reached; views opened later pick the
    // tool up in createViewer.
    for (Viewer* viewer : m_player->getViewersForSpecName(m_settingsGroupName)) {
        setViewerTool(viewer, tool);
    }
}

void ViewerSpec3D::closingViewer(Viewer* viewer)
{
    if (viewer != nullptr) {
        // Done before the base class handles the closing, while the view can still deactivate its
        // tool.
        setViewerTool(viewer, QString());
    }
    ViewerSpec::closingViewer(viewer);
}

void ViewerSpec3D::addMenuActions(QMenu* menu)
{
    QMenu* tools = menu->addMenu(tr("3D Viewer Tools"));
    // Menu and toolbar share the same action objects, so their check marks agree.
    tools->addActions(m_toolGroup->actions());
}

void ViewerSpec3D::addToolbarActions(QToolBar* toolBar)
{
    toolBar->addActions(m_toolGroup->actions());
}

// The kind of the 3D view: a viewer kind that also owns the 3D view's input
// tools, an exclusive action group with the pointer tool "Pointer" (tool name
// "GLToolPointer", checked). Every 3D view it creates starts with the checked
// tool; choosing a tool sets it in every open 3D view of the kind, and a
// closing 3D view has its tool taken away first.
//
// It works over any 3D view class with `activatedTool(const QString&)`:
// ViewerSpec3DOf<V> binds the class.
#pragma once

#include "shell/PlayerAbstract.hpp"
#include "viewers/ViewerSpec.hpp"

#include <QString>


class QActionGroup;
class QSettings;
class QWidget;

class ViewerSpec3D : public ViewerSpec
{
    Q_OBJECT

public:
    static constexpr const char* kPointerToolName = "GLToolPointer";

    ViewerSpec3D(PlayerAbstract* player, const QString& settingsGroupName, int maximum, const QString& iconPath,
                 const QString& title, const QString& actionText, const QString& statusTip,
                 const QString& shortcut);
    ~ViewerSpec3D() override;

    // A new 3D view whose tool is the checked one.
    Viewer* createViewer() override;
    void closingViewer(Viewer* viewer) override;
    // A submenu "3D Viewer Tools" with the tool actions.
    void addMenuActions(QMenu* menu) override;
    void addToolbarActions(QToolBar* toolBar) override;

    // The object name of the checked tool action, or empty.
    QString getActiveTool() const;
    QActionGroup* getToolGroup() const { return m_toolGroup; }
    QAction* getPointerToolAction() const { return m_pointerTool; }
    const QString& getTitle() const { return m_title; }

public slots:
    void slotActionTriggered(QAction* action);

protected:
    // A new 3D view of the bound class; null for another class.
    virtual Viewer* create3DViewer() = 0;
    // Sets the tool of `viewer` when it is of the bound class; false otherwise.
    virtual bool setViewerTool(Viewer* viewer, const QString& toolName) = 0;

    const QString m_title;

private:
    QActionGroup* m_toolGroup = nullptr;
    QAction* m_pointerTool = nullptr;
};

template <class V>
class ViewerSpec3DOf final : public ViewerSpec3D
{
public:
    using ViewerSpec3D::ViewerSpec3D;

protected:
    Viewer* create3DViewer() override
    {
        return new V(m_player->getSettings(), m_title, m_player, nullptr, Qt::WindowFlags());
    }
    bool setViewerTool(Viewer* viewer, const QString& toolName) override
    {
        V* view = dynamic_cast<V*>(viewer);
        if (view == nullptr) {
            return false;
        }
        view->activatedTool(toolName);
        return true;
    }
};

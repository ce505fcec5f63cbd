// An input tool of the 3D viewer window: the active tool receives the scene
// widget's mouse and key events. The base does nothing with them.
#pragma once

#include <QObject>
#include <QString>
#include <QUndoStack>

class GLWidget2;
class QKeyEvent;
class QMouseEvent;
class QSettings;
class QUndoCommand;
class Viewer3D;

class GLTool : public QObject
{
public:
    GLTool(Viewer3D* viewer, GLWidget2* widget, const QString& name)
        : m_viewer(viewer), m_glWidget(widget), m_name(name)
    {
    }
    ~GLTool() override = default;

    virtual void settingsUpdated(QSettings* /*settings*/) {}
    virtual void activate() {}
    virtual void deactivate() {}
    virtual void handleMouseEvent(QMouseEvent* /*event*/) {}
    virtual void handleKeyEvent(QKeyEvent* /*event*/) {}
    virtual void reset() {}

    const QString& getName() const { return m_name; }
    void updateGlWidget();
    void addUndoCommand(QUndoCommand* command) { m_undoStack.push(command); }
    void undo() { m_undoStack.undo(); }
    void redo() { m_undoStack.redo(); }

protected:
    Viewer3D* m_viewer;
    GLWidget2* m_glWidget;
    QString m_name;
    QUndoStack m_undoStack;
};

// The viewer window that shows frames in the OpenGL scene. This first cut
// holds the scene widget, hands it the frames of its active device (all
// devices while that is 0), and passes zoom and refocus on.
#pragma once

#include "Viewer.hpp"

#include <QString>

class GLWidget2;
class LabeledObjectMap;

class Viewer3D : public Viewer
{
    Q_OBJECT

public:
    Viewer3D(QSettings* settings, const QString& name, PlayerAbstract* player, QWidget* parent = nullptr,
             Qt::WindowFlags flags = {});
    ~Viewer3D() override;

    void refocus() override;
    void zoomIn() override;
    void zoomOut() override;
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void reset() override;

    void activatedTool(const QString& toolName) { m_activeTool = toolName; }
    const QString& getActiveTool() const { return m_activeTool; }
    void setCurrentLabeledObjectMap(LabeledObjectMap* map);
    GLWidget2* getGLWidget() const { return m_glWidget; }

private:
    GLWidget2* m_glWidget;
    QString m_activeTool;
};

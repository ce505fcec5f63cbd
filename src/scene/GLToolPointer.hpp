// The pointer tool: hands the scene widget's mouse and key events back to
// the widget's own handlers.
#pragma once

#include "scene/GLTool.hpp"

class GLToolPointer : public GLTool
{
public:
    GLToolPointer(Viewer3D* viewer, GLWidget2* widget);

    void settingsUpdated(QSettings* settings) override;
    void activate() override;
    void deactivate() override;
    void handleMouseEvent(QMouseEvent* event) override;
    void handleKeyEvent(QKeyEvent* event) override;
    void reset() override;
};

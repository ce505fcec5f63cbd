/*
 * Requests a repaint of the tool's widget, doing nothing without one.
 */
#include "GLTool.hpp"

#include "GLWidget2.hpp"

void GLTool::updateGlWidget()
{
    if (m_glWidget != nullptr) {
        m_glWidget->update();
    }
}

/*
 * Asks the tool's scene widget to repaint, if there is one.
 */
#include "scene/GLTool.hpp"

#include "scene/GLWidget2.hpp"

void GLTool::updateGlWidget()
{
    if (m_glWidget != nullptr) {
        m_glWidget->update();
    }
}

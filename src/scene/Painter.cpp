/*
 * Schedules a repaint of the painter's scene widget without recompiling display lists.
 */
#include "scene/Painter.hpp"

#include "scene/GLWidget2.hpp"

void Painter::updateGlWidget()
{
    if (m_glWidget != nullptr) {
        m_glWidget->update();
    }
}

/*
 * Passes mouse and key events to the scene widget's own handlers, chosen by event type; the tool
 * keeps no state of its own and its other hooks do nothing.
 */
#include "scene/GLToolPointer.hpp"

#include "scene/GLWidget2.hpp"

#include "research/runtime/Trace.hpp"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

const char* const kModuleVersion = "1.0.0";

} // namespace

GLToolPointer::GLToolPointer(Viewer3D* viewer, GLWidget2* widget)
    : GLTool(viewer, widget, QStringLiteral("GLToolPointer"))
{
}

void GLToolPointer::settingsUpdated(QSettings* /*settings*/) {}

void GLToolPointer::activate() {}

void GLToolPointer::deactivate() {}

// A double click has an event type of its own, so one that arrives here ends in the default
// branch: it is traced and not handed on.
void GLToolPointer::handleMouseEvent(QMouseEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_glWidget->handleMousePressEvent(event);
        break;
    case QEvent::MouseButtonRelease:
        m_glWidget->handleMouseReleaseEvent(event);
        break;
    case QEvent::MouseMove:
        m_glWidget->handleMouseMoveEvent(event);
        break;
    default:
        VARD_TRACE(vard::research::TLDebug) << "Unknown mouse action: " << static_cast<int>(event->type()) << std::endl;
    }
}

// Like the mouse method, this calls the widget without a null test, so the tool needs one before
// it receives events.
void GLToolPointer::handleKeyEvent(QKeyEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        m_glWidget->handleKeyPressEvent(event);
        break;
    case QEvent::KeyRelease:
        m_glWidget->handleKeyReleaseEvent(event);
        break;
    default:
        VARD_TRACE(vard::research::TLDebug) << "Unknown key action: " << static_cast<int>(event->type()) << std::endl;
    }
}

void GLToolPointer::reset() {}

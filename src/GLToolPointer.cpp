/*
 * Passes mouse and key events on unchanged to the matching handlers of GLWidget2, chosen by event
 * type. The tool keeps no state of its own, so activating, deactivating and resetting it need no
 * work.
 */
#include "GLToolPointer.hpp"

#include "GLWidget2.hpp"

#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>

GLToolPointer::GLToolPointer(Viewer3D* viewer, GLWidget2* widget)
    : GLTool(viewer, widget, QStringLiteral("GLToolPointer"))
{
}

void GLToolPointer::settingsUpdated(QSettings* /*settings*/) {}

void GLToolPointer::activate() {}

void GLToolPointer::deactivate() {}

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
    // Other types are logged and dropped. A double click has its own type, so its second press
    // ends here while the release that follows is still forwarded.
    default:
        qDebug() << "Unknown mouse action: " << static_cast<int>(event->type());
    }
}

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
        qDebug() << "Unknown key action: " << static_cast<int>(event->type());
    }
}

void GLToolPointer::reset() {}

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
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // The scene's mouse handlers take these over with the navigation.
        break;
    default:
        qDebug() << "Unknown mouse action: " << static_cast<int>(event->type());
    }
}

void GLToolPointer::handleKeyEvent(QKeyEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        break;
    default:
        qDebug() << "Unknown key action: " << static_cast<int>(event->type());
    }
}

void GLToolPointer::reset() {}

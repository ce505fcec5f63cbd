// Menus opened with exec() block until closed: a test schedules a look at the
// menu before the call that opens it.
#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QString>
#include <QTimer>

namespace testsupport {

// When the event loop next runs (inside the menu's exec), the action texts of
// the popup menu then shown are written to *texts, each followed by '|', and
// the menu is closed. *texts stays empty when no menu is shown.
inline void readAndCloseNextMenu(QString* texts)
{
    QTimer::singleShot(0, [texts] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                *texts += action->text() + QLatin1Char('|');
            }
            menu->close();
        }
    });
}

} // namespace testsupport

// The icons of the workbench's actions. Each action names a picture of the
// program's resources (":/Resources/..."); where the desktop's icon theme has
// a freedesktop icon of the same meaning, that one is shown, and the bundled
// picture is the fallback. When the platform names no theme, the Breeze theme
// is taken when it is installed.
#pragma once

#include <QIcon>
#include <QString>

// The icon for the resource path of an action.
QIcon workbenchIcon(const QString& resourcePath);

// The freedesktop icon name that stands for a resource path; empty for a
// path that has none.
QString workbenchIconThemeName(const QString& resourcePath);

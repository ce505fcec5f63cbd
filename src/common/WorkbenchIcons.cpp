/*
 * Turns an action's resource path into an icon in two stages: a fixed table translates the path to
 * a theme icon name, and the current theme is then asked for that name. The bundled picture is
 * used when either stage finds nothing. Before the first icon is looked up, a one-time step
 * settles which theme is in force; asking for the name alone does not touch the theme.
 */
#include "common/WorkbenchIcons.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cstring>
#include <mutex>

namespace {

struct ThemeIcon
{
    const char* resource;
    const char* themeName;
};

// Every action picture of the workbench with the icon of the freedesktop
// naming (and Breeze's additions) that says the same.
constexpr ThemeIcon kThemeIcons[] = {
    // replay
    {":/Resources/new/player_play.png", "media-playback-start"},
    {":/Resources/new/player_pause.png", "media-playback-pause"},
    {":/Resources/new/player_stop.png", "media-playback-stop"},
    {":/Resources/new/player_rew2start.png", "media-skip-backward"},
    {":/Resources/new/player_start.png", "media-seek-backward"},
    {":/Resources/new/player_end.png", "media-seek-forward"},
    {":/Resources/new/redo.png", "path-reverse"},
    {":/Resources/new/redo-hmirror.png", "object-flip-horizontal"},
    {":/Resources/new/reload.png", "media-playlist-repeat"},
    {":/Resources/new/media-record.png", "media-record"},
    {":/Resources/new/cut_start.png", "kdenlive-zone-start"},
    {":/Resources/new/cut_end.png", "kdenlive-zone-end"},
    {":/Resources/new/cut_save.png", "edit-cut"},
    // files and labels
    {":/Resources/new/open.png", "document-open"},
    {":/Resources/new/labelsave.png", "document-save"},
    {":/Resources/new/labelload.png", "document-import"},
    {":/Resources/new/label.png", "tag"},
    // the viewer kinds
    {":/Resources/new/3d.png", "draw-cuboid"},
    {":/Resources/new/frame_image.png", "camera-video"},
    {":/Resources/new/vehiclebasic.png", "car"},
    {":/Resources/new/icon_compass.png", "compass"},
    {":/Resources/new/objectviewer.png", "document-properties"},
    {":/Resources/new/objectgraph.png", "office-chart-line"},
    {":/Resources/icons/system-help.png", "utilities-system-monitor"},
    {":/Resources/new/streetmap.png", "map-flat"},
    {":/Resources/new/noisegraph.png", "office-chart-area"},
    {":/Resources/bookmark_toolbar.png", "bookmarks"},
    {":/Resources/new/traceviewer.png", "text-x-log"},
    {":/Resources/new/objectlogviewer.png", "view-list-text"},
    {":/Resources/new/framedata.png", "view-list-tree"},
    // the view
    {":/Resources/new/viewmag+.png", "zoom-in"},
    {":/Resources/new/viewmag-.png", "zoom-out"},
    {":/Resources/new/viewmagfit.png", "zoom-fit-best"},
    {":/Resources/new/gohome.png", "go-home"},
    {":/Resources/new/remcol.png", "grid-rectangular"},
    {":/Resources/new/terrain.png", "kstars_horizon"},
    {":/Resources/new/rays.png", "flashlight-on"},
    {":/Resources/new/window_fullscreen.png", "view-fullscreen"},
    {":/Resources/new/transform-move.png", "transform-move"},
    // tools
    {":/Resources/new/configure.png", "configure"},
    {":/Resources/new/ruler.png", "measure"},
    {":/Resources/new/ksnapshot.png", "video-x-generic"},
    // connection
    {":/Resources/connected.png", "network-connect"},
    {":/Resources/not_connected.png", "network-disconnect"},
};

// The theme that is looked in, chosen once: the platform's, or Breeze when
// the platform names none (a bare X server, the offscreen platform) and it
// is installed.
void chooseTheme()
{
    static std::once_flag once;
    // The flag is set even when no theme is found, so the search is not repeated for later icons,
    // and a theme the platform sets afterwards is not looked at here. The first icon should
    // therefore be requested once the application object exists.
    std::call_once(once, [] {
        const QString current = QIcon::themeName();
        // hicolor is the base theme that icon lookups fall back to, so having only that counts as
        // having no desktop theme.
        if (!current.isEmpty() && current != QLatin1String("hicolor")) {
            return;
        }
        // Platforms without a desktop theme (offscreen) search the program's
        // resources only: the system's icon folders are added.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            // For example, a data folder /usr/share gives /usr/share/icons; a folder already
            // listed or not on disk is skipped.
            const QString icons = QDir(data).filePath(QStringLiteral("icons"));
            if (!paths.contains(icons) && QFileInfo::exists(icons)) {
                paths.append(icons);
            }
        }
        for (const QString& path : paths) {
            if (QFileInfo::exists(QDir(path).filePath(QStringLiteral("breeze/index.theme")))) {
                // The paths go in before the name, so that the theme can be found under them. When
                // no path holds Breeze, neither setting is changed.
                QIcon::setThemeSearchPaths(paths);
                QIcon::setThemeName(QStringLiteral("breeze"));
                return;
            }
        }
    });
}

} // namespace

QString workbenchIconThemeName(const QString& resourcePath)
{
    // The UTF-8 copy has to be a named variable: the pointer from constData() is used for as long
    // as the loop runs.
    const QByteArray path = resourcePath.toUtf8();
    for (const ThemeIcon& entry : kThemeIcons) {
        // The whole path must match, case included: ":/Resources/new/open.png" gives
        // document-open, while "open.png" matches no row and gives an empty name.
        if (std::strcmp(entry.resource, path.constData()) == 0) {
            return QLatin1String(entry.themeName);
        }
    }
    return QString();
}

QIcon workbenchIcon(const QString& resourcePath)
{
    // Has to come before hasThemeIcon(), which answers for the theme set at that moment.
    chooseTheme();
    const QString name = workbenchIconThemeName(resourcePath);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
        return QIcon::fromTheme(name);
    }
    return QIcon(resourcePath);
}

/*
 * Feeds WGS84 positions from frames to a web map and limits how often the map is redrawn. newFrame
 * picks one position and passes it to evaluateRefresh, which demands both enough movement and
 * enough elapsed time before drawMap runs. The last accepted position and time are the shared
 * state of these checks, and reset puts them back to their start values. The map widget is
 * normally a child in the layout but becomes a separate window in full-screen mode, which affects
 * its ownership and event handling.
 */
#include "viewers/ViewerStreetMap.hpp"

#include "viewers/StreetMapWidget.hpp"

#include "research/messages/DataType.hpp"
#include "research/recording/Frame.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/geometry/PositionWGS84.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSettings>

#include <cmath>

using vard::research::PositionWGS84;

namespace {

QString streetMapTileSetting(QSettings* settings)
{
    // The default applies when there is no settings object or the key is missing; a stored value
    // is passed on as it is.
    return settings != nullptr
               ? settings->value(QStringLiteral("streetmap/tileSource"), StreetMapWidget::defaultTileSource()).toString()
               : StreetMapWidget::defaultTileSource();
}

} // namespace

ViewerStreetMap::ViewerStreetMap(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent,
                                 Qt::WindowFlags flags)
    : Viewer(settings, title, FlagFullScreen, player, parent, flags),
      m_mapWidget(new StreetMapWidget(this, streetMapTileSetting(settings))),
      m_layout(new QHBoxLayout(this)),
      m_lastRefreshLatitude(StreetMapWidget::kDefaultLatitude),
      m_lastRefreshLongitude(StreetMapWidget::kDefaultLongitude),
      m_clock(&steadyMilliseconds)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The map receives the mouse and key input itself, so the viewer has to listen in through
    // eventFilter for its context menu and full-screen keys.
    m_mapWidget->installInputFilter(this);
    m_layout->addWidget(m_mapWidget);
    sl_settingsUpdated(settings);
}

ViewerStreetMap::~ViewerStreetMap()
{
    // In full-screen mode the map is a window of its own.
    if (m_mapWidget->parent() != this) {
        // showFullScreen(true) removed the parent, so Qt would not delete the map along with the
        // viewer.
        delete m_mapWidget;
    }
}

void ViewerStreetMap::sl_settingsUpdated(QSettings* settings)
{
    m_mapWidget->setTileSource(streetMapTileSetting(settings));
}

bool ViewerStreetMap::isInterestedInType(vard::research::DataType type) const
{
    // Touches no member, so it can be called from outside the GUI thread.
    return type == vard::research::DataTypePositionWGS84;
}

void ViewerStreetMap::newFrame(ConstFramePtr frame, ViewerHint /*hint*/)
{
    if (!frame) {
        return;
    }
    // A replay that jumps (rewind, seek, a loop's new round) starts a new
    // track; replay forwards or backwards frame by frame, and live frames,
    // continue it.
    const std::int64_t number = frame->getFrameNumber();
    // After frame 100, frames 99 to 110 continue the track, while 98 or 111 clears it.
    if (m_lastFrameNumber && (number < *m_lastFrameNumber - 1 || number > *m_lastFrameNumber + kJumpFrames)) {
        m_mapWidget->clearTrack();
    }
    m_lastFrameNumber = number;
    // NaN stands for no position found, and evaluateRefresh turns it down, so a frame without a
    // usable position leaves the map where it is.
    double latitude = vard::research::NaN_double;
    double longitude = vard::research::NaN_double;
    double heading = vard::research::NaN_double;
    for (const auto& message : frame->getMessages(vard::research::DataTypePositionWGS84)) {
        const auto* position = dynamic_cast<const PositionWGS84*>(&message);
        if (position == nullptr || !addAndCheckDeviceID(position->getDeviceID())) {
            continue;
        }
        latitude = position->getLatitudeInDeg();
        longitude = position->getLongitudeInDeg();
        // Yaw is preferred as the heading; the course angle stands in when yaw is NaN.
        heading = std::isnan(position->getYawAngleInRad()) ? position->getCourseAngleInRad()
                                                           : position->getYawAngleInRad();
        // The first position accepted by the device filter wins; later ones in the same frame are
        // ignored.
        break;
    }
    if (evaluateRefresh(latitude, longitude)) {
        m_mapWidget->drawMap(latitude, longitude, heading);
    }
}

bool ViewerStreetMap::evaluateRefresh(double latitude, double longitude)
{
    // A coordinate that is not finite would become the stored refresh
    // position and block every later comparison.
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
        return false;
    }
    const std::int64_t now = m_clock();
    if (!evaluateRefreshByPosition(latitude, longitude) || !evaluateRefreshByTime(now)) {
        return false;
    }
    // Stored only when a refresh is granted, so small steps add up: two moves of 0.00002 degrees
    // in one direction make 0.00004 and pass the 0.00003 threshold.
    m_lastRefreshLatitude = latitude;
    m_lastRefreshLongitude = longitude;
    m_lastRefreshTime = now;
    return true;
}

bool ViewerStreetMap::evaluateRefreshByPosition(double latitude, double longitude) const
{
    if (std::isnan(latitude) && std::isnan(longitude)) {
        return false;
    }
    return std::fabs(latitude - m_lastRefreshLatitude) > kRefreshDistanceDegrees ||
           std::fabs(longitude - m_lastRefreshLongitude) > kRefreshDistanceDegrees;
}

bool ViewerStreetMap::evaluateRefreshByTime(std::int64_t now) const
{
    // A clock that went back never holds the map still until it catches up.
    return !m_lastRefreshTime || now < *m_lastRefreshTime || *m_lastRefreshTime + kRefreshIntervalMs < now;
}

void ViewerStreetMap::reset()
{
    Viewer::reset();
    m_lastRefreshTime.reset();
    // With no previous number, the next frame cannot count as a jump, whatever its number.
    m_lastFrameNumber.reset();
    m_lastRefreshLatitude = StreetMapWidget::kDefaultLatitude;
    m_lastRefreshLongitude = StreetMapWidget::kDefaultLongitude;
    m_mapWidget->reset();
}

void ViewerStreetMap::showFullScreen(bool on)
{
    if (on) {
        m_layout->removeWidget(m_mapWidget);
        // A widget must have no parent to fill the screen as its own window. Qt hides a widget
        // when its parent changes, hence the show calls here and on the way back.
        m_mapWidget->setParent(nullptr, Qt::Window);
        sl_settingsUpdated(m_settings);
        m_mapWidget->show();
        m_mapWidget->showFullScreen();
    } else {
        // Full-screen state is left while the map is still a window of its own, before it becomes
        // a child again and returns to the layout.
        m_mapWidget->showNormal();
        m_mapWidget->setParent(this, Qt::WindowFlags());
        m_layout->addWidget(m_mapWidget);
        m_mapWidget->show();
        sl_settingsUpdated(m_settings);
    }
}

bool ViewerStreetMap::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_mapWidget->isInputObject(watched)) {
        return Viewer::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton) {
            return false;
        }
        const QPoint global = mouse->globalPosition().toPoint();
        // The menu event is built by hand from the release: the viewer's own coordinates for the
        // position, the global ones for placing a menu. Returning true keeps the release from the
        // map, while other buttons go through to it.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, mapFromGlobal(global), global);
        contextMenuEvent(&menuEvent);
        return true;
    }
    // Only the keys of the full-screen toggle concern the viewer.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        return handleFullScreenToggleEvent(event);
    }
    return false;
}

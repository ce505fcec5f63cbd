/*
 * Shows the camera images of a recording or live stream, with scan points and polygons handed to
 * the same display widget. Each frame passes its scan and polygons on first and its images last;
 * images are filtered by device and thinned out by time. The display is normally a child in the
 * layout, but becomes a window of its own in full-screen mode, which affects its ownership and
 * event handling. Settings are applied at construction, on change and at each switch of mode.
 */
#include "viewers/ViewerImage.hpp"

#include "viewers/VideoWidgetPixmap.hpp"

#include "research/messages/DataType.hpp"
#include "research/recording/Frame.hpp"
#include "research/data/Image.hpp"
#include "research/geometry/MountingPosition.hpp"

#include <QHBoxLayout>
#include <QSettings>


namespace vard::research {

namespace {

// At least 40 ms between images allows 25 per second; when playback is behind, more than 160 ms
// must pass, so about 6 per second remain.
constexpr std::int64_t kImageIntervalMs = 40;
constexpr std::int64_t kImageIntervalBehindMs = 160;

// The setting is read as a number, and anything but 0 means on. The pointer is used unchecked, so
// callers must rule out null.
bool videoSettingOn(QSettings* settings, const char* key, int fallback)
{
    return settings->value(QLatin1String(key), fallback).toInt() != 0;
}

double videoSettingDouble(QSettings* settings, const char* key)
{
    return settings->value(QLatin1String(key), 0.0).toDouble();
}

} // namespace

ViewerImage::ViewerImage(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent,
                         Qt::WindowFlags flags)
    : Viewer(settings, title, FlagRefocus | FlagFullScreen, player, parent, flags | Qt::WindowStaysOnTopHint),
      m_videoWidget(new VideoWidgetPixmap(player != nullptr ? player->getColorMapper() : nullptr, this)),
      m_layout(new QHBoxLayout(this)),
      m_clock(&steadyMilliseconds)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_videoWidget);
    // Must come last, since it works on the display widget created above.
    sl_settingsUpdated(settings);
}

// As a child the display is deleted by Qt together with this viewer. Without a parent nobody else
// would delete it.
ViewerImage::~ViewerImage()
{
    // In full-screen mode the display is a window of its own.
    if (m_videoWidget->parent() != this) {
        delete m_videoWidget;
    }
}

void ViewerImage::sl_settingsUpdated(QSettings* settings)
{
    if (settings == nullptr) {
        return;
    }
    m_videoWidget->showScanData(videoSettingOn(settings, "videoOverlay/showScanData", 0));
    m_videoWidget->showTimestamp(videoSettingOn(settings, "showTimestampsInWidgets", 0));
    m_videoWidget->useManualParameters(videoSettingOn(settings, "videoOverlay/useLiveCameraMounting", 0));
    m_videoWidget->setManualMountingPosition(MountingPosition(
        videoSettingDouble(settings, "extraCamera/mountingAngleYaw"), videoSettingDouble(settings, "extraCamera/mountingAnglePitch"),
        videoSettingDouble(settings, "extraCamera/mountingAngleRoll"), videoSettingDouble(settings, "extraCamera/mountingOffsetX"),
        videoSettingDouble(settings, "extraCamera/mountingOffsetY"), videoSettingDouble(settings, "extraCamera/mountingOffsetZ")));
    m_videoWidget->setManualHFieldOfView(videoSettingDouble(settings, "extraCamera/extraCameraHOpenAngle"));
    m_videoWidget->setManualVFieldOfView(videoSettingDouble(settings, "extraCamera/extraCameraVOpenAngle"));
    m_videoWidget->setShowDebugElements(videoSettingOn(settings, "view/debugElements", 1));
    m_videoWidget->setTimingOutputEnabled(m_player != nullptr && m_player->isProfiling());
    // Done after all setters, so the points are worked out anew with the complete set of
    // parameters.
    m_videoWidget->invalidateScreenPoints();
    m_videoWidget->update();
}

bool ViewerImage::isImageDue(std::int64_t now, ViewerHint hint) const
{
    if (hint == HintDrawNow || !m_lastShown) {
        return true;
    }
    const std::int64_t elapsed = now - *m_lastShown;
    // A clock that went back (only an injected one can) never holds images
    // back until it catches up.
    if (elapsed < 0) {
        return true;
    }
    if (hint == HintBehind) {
        return elapsed > kImageIntervalBehindMs;
    }
    // Images arriving every 33 ms are shown at 0, 66 and 132 ms: 33 is too early, 66 is not.
    return elapsed >= kImageIntervalMs;
}

void ViewerImage::newFrame(ConstFramePtr frame, ViewerHint hint)
{
    if (!frame || frame->empty()) {
        return;
    }
    const Frame::MessageRange scans = frame->getMessages(DataTypeScanPointList);
    if (!scans.empty()) {
        // Only the first scan of the frame is used; a frame without one leaves the earlier scan in
        // place.
        m_videoWidget->setScan(scans.begin().getShared());
    }
    const Frame::MessageRange polygons = frame->getMessages(DataTypeLogPolygon3D);
    const Frame::MessageRange polygonLists = frame->getMessages(DataTypeLogPolygon3DList);
    // Each frame brings the polygons to draw with its picture.
    m_videoWidget->clearLogPolygons();
    for (auto it = polygons.begin(); it != polygons.end(); ++it) {
        m_videoWidget->setLogPolygon3D(it.getShared());
    }
    for (auto it = polygonLists.begin(); it != polygonLists.end(); ++it) {
        m_videoWidget->setLogPolygon3D(it.getShared());
    }
    const Frame::MessageRange images = frame->getMessages(DataTypeImage);
    for (auto it = images.begin(); it != images.end(); ++it) {
        const auto* image = dynamic_cast<const Image*>(&*it);
        // The cast is tested first, as the device check reads from the image. Images of a refused
        // device are not counted either.
        if (image == nullptr || !addCheckAndMaybeSetDeviceID(image->getDeviceID())) {
            continue;
        }
        ++m_imagesReceived;
        const std::int64_t now = m_clock();
        if (!isImageDue(now, hint)) {
            continue;
        }
        // Set only for images that are shown. If skipped ones counted too, a steady stream at 33
        // ms would never reach the interval.
        m_lastShown = now;
        ++m_imagesShown;
        m_videoWidget->showImage(it.getShared());
    }
}

void ViewerImage::reset()
{
    Viewer::reset();
    m_videoWidget->reset();
    m_activeDeviceId = 0;
}

void ViewerImage::refocus()
{
    QWidget* window = getViewerWindow();
    const QSize imageSize = m_videoWidget->getImageSize();
    if (window == nullptr || imageSize.height() <= 0) {
        return;
    }
    // The difference is what surrounds the viewer inside its window. With a 660x520 window, a
    // 640x480 viewer and a 1280x720 image, the window becomes 1300x760.
    window->resize(imageSize + (window->size() - size()));
}

void ViewerImage::showFullScreen(bool on)
{
    if (on) {
        m_layout->removeWidget(m_videoWidget);
        // Changing the parent hides a widget, so show has to follow in both branches.
        m_videoWidget->setParent(nullptr, Qt::Window);
        // As a separate window the display gets its own events, and the filter brings them to this
        // viewer. Installing it again on the next switch does not double it.
        m_videoWidget->installEventFilter(this);
        sl_settingsUpdated(m_settings);
        m_videoWidget->show();
        m_videoWidget->showFullScreen();
    } else {
        // Full-screen state is left while the display is still a window, before it becomes a child
        // again.
        m_videoWidget->showNormal();
        m_videoWidget->setParent(this, Qt::WindowFlags());
        m_layout->addWidget(m_videoWidget);
        m_videoWidget->show();
        sl_settingsUpdated(m_settings);
    }
}

bool ViewerImage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_videoWidget) {
        return handleFullScreenToggleEvent(event);
    }
    return Viewer::eventFilter(watched, event);
}

} // namespace vard::research

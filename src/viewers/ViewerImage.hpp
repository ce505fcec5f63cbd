// The video view: the camera images of the frames, one camera per viewer,
// with the frame's scan points and marked 3D log polygons drawn over the
// picture by the display widget. Video viewers share the cameras among
// themselves: each takes a camera that no other video viewer shows. Images
// are handed to the display at most every 40 ms, at most every 160 ms while
// the shell is behind, and always when a frame must be drawn now; an image
// held back counts as dropped. The throttle runs on a monotonic clock.
//
// Settings read: "videoOverlay/showScanData", "showTimestampsInWidgets",
// "videoOverlay/useLiveCameraMounting", "extraCamera/mountingOffsetX|Y|Z",
// "extraCamera/mountingAngleYaw|Pitch|Roll", "extraCamera/extraCameraHOpenAngle",
// "extraCamera/extraCameraVOpenAngle", "view/debugElements". GUI thread only.
#pragma once

#include "viewers/Viewer.hpp"
#include "viewers/ViewerClock.hpp"

#include <cstdint>
#include <functional>
#include <optional>

class QHBoxLayout;

namespace vard::research {

class VideoWidgetPixmap;

class ViewerImage : public Viewer
{
    Q_OBJECT

public:
    using Clock = ViewerClock;

    ViewerImage(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent = nullptr,
                Qt::WindowFlags flags = {});
    ~ViewerImage() override;

    void refocus() override;
    void showFullScreen(bool on) override;
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    void reset() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    VideoWidgetPixmap* getVideoWidget() const { return m_videoWidget; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Images taken from frames of the active device, shown, and held back
    // by the throttle.
    std::uint64_t getImagesReceived() const { return m_imagesReceived; }
    std::uint64_t getImagesShown() const { return m_imagesShown; }
    std::uint64_t getImagesDropped() const { return m_imagesReceived - m_imagesShown; }

public slots:
    void sl_settingsUpdated(QSettings* settings) override;
    void sl_aboutToActivate() override {}
    void sl_windowStateChanged(Qt::WindowStates, Qt::WindowStates) override {}

private:
    bool isImageDue(std::int64_t now, ViewerHint hint) const;

    VideoWidgetPixmap* m_videoWidget;
    QHBoxLayout* m_layout;
    std::optional<std::int64_t> m_lastShown;
    Clock m_clock;
    std::uint64_t m_imagesReceived = 0;
    std::uint64_t m_imagesShown = 0;
};

} // namespace vard::research

// The street map view: a web map (StreetMapWidget) centred on the latest WGS84
// position of one device, with a marker along the vehicle's heading. The map
// is re-centred at most every 2 seconds (monotonic clock) and only after a
// move of more than 0.00003 degrees in either coordinate since the last
// re-centring; positions whose coordinates are not finite never re-centre it.
// Its reset forgets the seen devices, the refresh state and the track; a frame
// that is not near the one before (a replay that jumped) clears the track.
//
// Settings read: "streetmap/tileSource" (URL template of the map tiles, with
// ${z}, ${x} and ${y}; missing: StreetMapWidget::defaultTileSource(), the
// standard OpenStreetMap tile server; empty: the track on a plain
// background). GUI thread, except isInterestedInType.
#pragma once

#include "viewers/Viewer.hpp"
#include "viewers/ViewerClock.hpp"

#include <cstdint>
#include <functional>
#include <optional>

class QHBoxLayout;
class StreetMapWidget;

class ViewerStreetMap : public Viewer
{
    Q_OBJECT

public:
    using Clock = ViewerClock;
    static constexpr double kRefreshDistanceDegrees = 0.00003;
    static constexpr std::int64_t kRefreshIntervalMs = 2000;
    // A frame more than this many frames after the one before, or more than
    // one before it, is a jump.
    static constexpr std::int64_t kJumpFrames = 10;

    ViewerStreetMap(QSettings* settings, const QString& title, PlayerAbstract* player, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = {});
    ~ViewerStreetMap() override;

    void showFullScreen(bool on) override;
    void newFrame(ConstFramePtr frame, ViewerHint hint) override;
    bool isInterestedInType(vard::research::DataType type) const override;
    void reset() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Whether to re-centre now; records the refresh when it answers true.
    bool evaluateRefresh(double latitude, double longitude);
    bool evaluateRefreshByPosition(double latitude, double longitude) const;
    bool evaluateRefreshByTime(std::int64_t now) const;

    StreetMapWidget* getMapWidget() const { return m_mapWidget; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    double getLastRefreshLatitude() const { return m_lastRefreshLatitude; }
    double getLastRefreshLongitude() const { return m_lastRefreshLongitude; }
    bool hasRefreshed() const { return m_lastRefreshTime.has_value(); }

public slots:
    void sl_settingsUpdated(QSettings* settings) override;
    void sl_aboutToActivate() override {}
    void sl_windowStateChanged(Qt::WindowStates, Qt::WindowStates) override {}

private:
    StreetMapWidget* m_mapWidget;
    QHBoxLayout* m_layout;
    std::optional<std::int64_t> m_lastRefreshTime;
    double m_lastRefreshLatitude;
    double m_lastRefreshLongitude;
    std::optional<std::int64_t> m_lastFrameNumber;
    Clock m_clock;
};

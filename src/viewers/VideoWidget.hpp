// The video display: one camera image scaled to the widget and, on request,
// the points of a scan and marked 3D log polygons projected into the picture
// with the camera's mounting pose and opening angles, plus the camera's device
// ID and the image time. VideoWidget holds the overlay data, the options and
// the display timing; VideoWidgetPixmap paints from pixmaps.
//
// The scan and the polygons come from frames that other views share: the
// widget never changes them. The projection writes image positions into a
// scan of its own (points and attributes copied), reused from one scan to the
// next. GUI thread only.
#pragma once

#include "common/AvgTimer.hpp"

#include "research/measurements/LogShape.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/data/Scan.hpp"
#include "research/messages/Serializable.hpp"

#include <QColor>
#include <QPoint>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <vector>

namespace vard::research {

class ColorMapper;
class Image;

class VideoWidget : public QWidget
{
    Q_OBJECT

public:
    using ConstMessagePtr = boost::shared_ptr<const Serializable>;

    struct ScreenPoint
    {
        QPoint position;
        QColor color;
    };

    struct ScreenLog3DPolygon
    {
        std::vector<QPoint> points;
        QColor color;
        LogPolygon3D polygon;
    };

    VideoWidget(ColorMapper* colorMapper, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~VideoWidget() override;

    QSize sizeHint() const override { return QSize(640, 480); }
    QSize minimumSizeHint() const override { return QSize(160, 120); }

    // Takes the image for display; nothing in the base.
    virtual void showFrame(const Image* image);
    // Forgets the screen points.
    virtual void reset();
    // For a non-empty message, showFrame with it as an Image (null when it is
    // none).
    virtual void showImage(ConstMessagePtr message);
    // A scan to overlay; an empty message changes nothing.
    virtual void setScan(ConstMessagePtr message);
    // Appends the marked polygons (group name beginning with "%") of a single
    // 3D log polygon or a list of them; anything else is ignored.
    virtual void setLogPolygon3D(ConstMessagePtr message);
    // Computes the screen points and polygons; the base only warns.
    virtual void generateScreenPoints();

    // Forgets the collected log polygons (a new frame brings its own).
    void clearLogPolygons();

    void showScanData(bool on) { m_showScanData = on; }
    void showTimestamp(bool on) { m_showTimestamp = on; }
    void useManualParameters(bool on) { m_useManualParameters = on; }
    void setShowDebugElements(bool on) { m_showDebugElements = on; }
    void setManualMountingPosition(const MountingPosition& pose) { m_manualMounting = pose; }
    void setManualHFieldOfView(double angle) { m_manualHOpeningAngle = angle; }
    void setManualVFieldOfView(double angle) { m_manualVOpeningAngle = angle; }
    void invalidateScreenPoints() { m_screenPointsValid = false; }
    void setTimingOutputEnabled(bool on) { m_timingOutput = on; }
    void beginDisplayTiming();
    void endDisplayTiming();

    bool isShowingScanData() const { return m_showScanData; }
    bool isShowingTimestamp() const { return m_showTimestamp; }
    bool isUsingManualParameters() const { return m_useManualParameters; }
    bool isShowingDebugElements() const { return m_showDebugElements; }
    bool isTimingOutputEnabled() const { return m_timingOutput; }
    bool areScreenPointsValid() const { return m_screenPointsValid; }
    const MountingPosition& getManualMountingPosition() const { return m_manualMounting; }
    double getManualHFieldOfView() const { return m_manualHOpeningAngle; }
    double getManualVFieldOfView() const { return m_manualVOpeningAngle; }
    const std::vector<ScreenPoint>& getScreenPoints() const { return m_screenPoints; }
    const std::vector<ScreenLog3DPolygon>& getScreenPolygons() const { return m_screenPolygons; }
    const std::vector<LogPolygon3D>& getLogPolygons() const { return m_logPolygons; }
    bool hasScan() const { return static_cast<bool>(m_scan); }

protected:
    bool m_showScanData = false;
    bool m_showTimestamp = false;
    bool m_useManualParameters = false;
    bool m_showDebugElements = false;
    MountingPosition m_imageMounting;
    double m_imageHOpeningAngle;
    double m_imageVOpeningAngle;
    MountingPosition m_manualMounting;
    double m_manualHOpeningAngle;
    double m_manualVOpeningAngle;
    ConstMessagePtr m_scan;
    bool m_screenPointsValid = false;
    std::vector<ScreenPoint> m_screenPoints;
    std::vector<LogPolygon3D> m_logPolygons;
    std::vector<ScreenLog3DPolygon> m_screenPolygons;
    ColorMapper* m_colorMapper;
    AvgTimer m_displayTimer;
    bool m_timingOutput = false;
};

} // namespace vard::research

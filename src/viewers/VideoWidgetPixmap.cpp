/*
 * Paints a camera picture with optional overlays, preparing each stage only when it is needed.
 * showFrame converts the image buffer into a full-size pixmap; paintEvent scales that to the
 * widget, has the scan and polygons projected, and draws the result. A new picture or a resize
 * clears m_scaledPixmapValid, and a new scaling, scan or polygon clears m_screenPointsValid.
 * Scaling has to come before projection, which reads the size of the scaled pixmap.
 */
#include "viewers/VideoWidgetPixmap.hpp"

#include "common/ColorMapper.hpp"

#include "research/data/Image.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <utility>

namespace vard::research {

namespace {

const char* const kModuleVersion = "1.0.0";

} // namespace

VideoWidgetPixmap::VideoWidgetPixmap(ColorMapper* colorMapper, QWidget* parent, Qt::WindowFlags flags)
    : VideoWidget(colorMapper, parent, flags)
{
}

VideoWidgetPixmap::~VideoWidgetPixmap() = default;

// Checks the buffer before wrapping it, as QImage cannot know its length: 640 x 480 pixels need
// 921600 bytes. The cast makes the product 64 bits wide, since two large UINT16 values would
// overflow int. On failure the picture shown so far stays. The line length is passed explicitly
// because rows are packed, while QImage otherwise expects them aligned to 4 bytes (5 pixels: 15
// bytes, not 16).
bool VideoWidgetPixmap::setPicture(const UINT8* data, UINT64 length, UINT16 width, UINT16 height, bool bgrBottomUp)
{
    const UINT64 needed = static_cast<UINT64>(width) * height * 3u;
    if (data == nullptr || needed == 0 || length < needed) {
        VARD_TRACE(TLError) << "Video image of " << width << " x " << height << " pixels needs " << needed
                            << " bytes, its buffer holds " << length << "; image not shown." << std::endl;
        return false;
    }
    // The wrapper only reads the image's buffer; the conversion copies the
    // pixels, and the flip then works on that copy.
    const QImage wrapped(data, width, height, static_cast<qsizetype>(width) * 3,
                         bgrBottomUp ? QImage::Format_BGR888 : QImage::Format_RGB888);
    QImage picture = wrapped.convertToFormat(QImage::Format_RGB32);
    if (bgrBottomUp) {
        picture = std::move(picture).mirrored(false, true);
    }
    m_imagePixmap = QPixmap::fromImage(std::move(picture));
    m_scaledPixmapValid = false;
    return true;
}

void VideoWidgetPixmap::showFrame(const Image* image)
{
    if (image == nullptr) {
        return;
    }
    beginDisplayTiming();
    m_imageMounting = image->getCamMountingPosition();
    m_imageHOpeningAngle = image->getCamHorizontalOpeningAngle();
    m_imageVOpeningAngle = image->getCamVerticalOpeningAngle();
    m_scaledPixmapValid = false;
    UINT8* data = nullptr;
    UINT16 width = 0;
    UINT16 height = 0;
    // The order of the conditions matters: getRGBBuffer fills data, width and height, which
    // setPicture then reads. The texts change only together with an accepted picture.
    if (image->getRGBBuffer(data, width, height) && data != nullptr &&
        setPicture(data, image->getRGBBufferLength(), width, height, image->getFormat() == Image::BGR24BottomUp)) {
        m_deviceText = QStringLiteral("DeviceID %1").arg(image->getDeviceID());
        const ptime& time = image->getTimestamp().equivalentUTC();
        m_timeText = QString::fromStdString(vard::research::to_iso_extended_string(time));
        update();
    }
    // Reached for a rejected picture too, so that each begin has its end. The time covers the
    // conversion but not the painting, which update() only queues.
    endDisplayTiming();
}

void VideoWidgetPixmap::reset()
{
    VideoWidget::reset();
    // With a null pixmap paintEvent returns at once, so the widget stays empty until the next
    // picture.
    m_imagePixmap = QPixmap();
    m_scaledPixmap = QPixmap();
    m_scaledPixmapValid = false;
}

// Projects to the size of the scaled pixmap, which must therefore be current. As that pixmap is
// drawn at (0, 0), the resulting columns and rows serve directly as widget positions.
bool VideoWidgetPixmap::transformScanToImage(Scan& scan) const
{
    const auto width = static_cast<UINT16>(m_scaledPixmap.width());
    const auto height = static_cast<UINT16>(m_scaledPixmap.height());
    if (m_useManualParameters) {
        return Image::transformScanToImage(&scan, width, height, m_manualMounting, m_manualHOpeningAngle,
                                           m_manualVOpeningAngle);
    }
    return Image::transformScanToImage(&scan, width, height, m_imageMounting, m_imageHOpeningAngle,
                                       m_imageVOpeningAngle);
}

// Without a scan this returns before marking the points valid, so the next paint with scan data on
// tries again; the polygons are not projected either.
void VideoWidgetPixmap::generateScreenPoints()
{
    const auto* scan = dynamic_cast<const Scan*>(m_scan.get());
    if (scan == nullptr) {
        return;
    }
    // The frame's scan stays as it is: the image positions go into a copy.
    m_projectedScan = *scan;
    if (!m_projectedScan.isVehicleCoordinates()) {
        m_projectedScan.transformToVehicleCoordinates();
    }
    // A projection that cannot run (unusable angles) leaves every point
    // outside the picture.
    const bool projected = transformScanToImage(m_projectedScan);
    m_screenPoints.clear();
    m_screenPolygons.clear();
    // The mapper gets the projected copy for the colours and filters below; this is undone at the
    // end, so that it does not keep a pointer to this widget's scan.
    if (m_colorMapper != nullptr) {
        m_colorMapper->setScan(&m_projectedScan);
    }
    if (projected) {
        for (const ScanPoint& point : m_projectedScan) {
            if (point.getImageColumn() == ScanPoint::kNotInImage) {
                continue;
            }
            if (m_colorMapper != nullptr && !m_colorMapper->isPassingFilters(point)) {
                continue;
            }
            const QColor color = m_colorMapper != nullptr ? m_colorMapper->getScanPointColor(point) : QColor(Qt::red);
            m_screenPoints.push_back({QPoint(point.getImageColumn(), point.getImageRow()), color});
        }
    }
    m_screenPointsValid = true;

    // Corners are projected like scan points, by way of a reused scan with the attributes of the
    // projected one. Each corner keeps its place in the outline, so none is skipped here, unlike
    // the scan points above.
    for (const LogPolygon3D& polygon : m_logPolygons) {
        const Polygon3D& corners = polygon.getValue();
        m_polygonScan.setAttributes(m_projectedScan.getAttributes());
        m_polygonScan.resize(static_cast<UINT32>(corners.size()));
        for (std::size_t i = 0; i < corners.size(); ++i) {
            m_polygonScan[static_cast<UINT32>(i)].setPoint3D(corners[i], false);
        }
        const bool polygonProjected = transformScanToImage(m_polygonScan);
        ScreenLog3DPolygon screen{{}, QColor(QString::fromStdString(polygon.getColor())), polygon};
        screen.color.setAlpha(polygon.getAlpha());
        screen.points.reserve(corners.size());
        for (const ScanPoint& corner : m_polygonScan) {
            screen.points.emplace_back(polygonProjected ? corner.getImageColumn() : ScanPoint::kNotInImage,
                                       polygonProjected ? corner.getImageRow() : 0);
        }
        m_screenPolygons.push_back(std::move(screen));
    }
    if (m_colorMapper != nullptr) {
        m_colorMapper->setScan(nullptr);
    }
}

// The aspect ratio is kept: a 1280 x 960 picture in a 640 x 400 widget becomes 533 x 400, and the
// strip to its right stays free.
void VideoWidgetPixmap::makeScaledPixmap()
{
    if (size() == m_imagePixmap.size()) {
        m_scaledPixmap = m_imagePixmap;
    } else {
        m_scaledPixmap = m_imagePixmap.scaled(size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    }
    m_scaledPixmapValid = true;
}

void VideoWidgetPixmap::paintEvent(QPaintEvent* /*event*/)
{
    if (m_imagePixmap.width() == 0 || m_imagePixmap.height() == 0) {
        return;
    }
    if (!m_scaledPixmapValid) {
        makeScaledPixmap();
        // The projection depends on the scaled picture's size.
        m_screenPointsValid = false;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_scaledPixmap);
    if (m_showScanData) {
        // Projection waits until the overlay is really drawn, so a hidden overlay costs nothing.
        if (!m_screenPointsValid) {
            generateScreenPoints();
        }
        const int pointSize = m_colorMapper != nullptr ? m_colorMapper->getScanPointSize() : 4;
        for (const ScreenPoint& point : m_screenPoints) {
            painter.setPen(QPen(point.color, pointSize, Qt::SolidLine));
            painter.drawPoint(point.position);
        }
        // Polygons need both options on, as this test lies inside the one for scan data.
        if (m_showDebugElements) {
            for (const ScreenLog3DPolygon& polygon : m_screenPolygons) {
                if (polygon.points.empty()) {
                    continue;
                }
                painter.setPen(QPen(polygon.color));
                // A polyline of one point has no segment to draw, so a single corner is drawn as a
                // point.
                if (polygon.points.size() == 1) {
                    painter.drawPoint(polygon.points.front());
                } else {
                    painter.drawPolyline(polygon.points.data(), static_cast<int>(polygon.points.size()));
                }
                const std::string text = polygon.polygon.getText();
                if (!text.empty()) {
                    painter.drawText(polygon.points.front(), QString::fromStdString(text));
                }
            }
        }
    }
    painter.setPen(QPen(Qt::green));
    // Placed from the widget's bottom edge, not the picture's: in a widget 480 high the baselines
    // are at 440 and 460.
    painter.drawText(10, height() - 40, m_deviceText);
    if (m_showTimestamp) {
        painter.drawText(10, height() - 20, m_timeText);
    }
}

void VideoWidgetPixmap::resizeEvent(QResizeEvent* event)
{
    // Only marks both results as outdated; the paint that follows the resize rebuilds them for the
    // new size.
    m_scaledPixmapValid = false;
    m_screenPointsValid = false;
    VideoWidget::resizeEvent(event);
}

} // namespace vard::research

// The video display that paints with a QPainter from pixmaps: the image is
// converted to a pixmap once when it is handed over, scaled once per size
// (keeping the aspect ratio, fast scaling, at the top-left corner), and the
// overlay is projected only when the screen points are invalid.
#pragma once

#include "viewers/VideoWidget.hpp"

#include <QPixmap>
#include <QString>

namespace vard::research {

class VideoWidgetPixmap : public VideoWidget
{
    Q_OBJECT

public:
    VideoWidgetPixmap(ColorMapper* colorMapper, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~VideoWidgetPixmap() override;

    // Takes the image's camera parameters, pixels, device ID and time. An
    // image without usable pixels leaves the previous picture.
    void showFrame(const Image* image) override;
    void reset() override;
    void generateScreenPoints() override;
    QSize getImageSize() const { return m_imagePixmap.size(); }

    // The pixel step of showFrame: `length` bytes at `data`, RGB rows top to
    // bottom, or with `bgrBottomUp` blue, green, red with the bottom row first.
    // A buffer shorter than width x height x 3 bytes, or an empty picture, is
    // refused with one Error line and the previous picture stays. The pixels
    // are copied, so the buffer may change afterwards.
    bool setPicture(const UINT8* data, UINT64 length, UINT16 width, UINT16 height, bool bgrBottomUp);

    // Projects the scan with the scaled picture's size and the manual or the
    // image's camera parameters.
    bool transformScanToImage(Scan& scan) const;

    const QString& getDeviceText() const { return m_deviceText; }
    const QString& getTimeText() const { return m_timeText; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void makeScaledPixmap();

    QPixmap m_imagePixmap;
    QPixmap m_scaledPixmap;
    bool m_scaledPixmapValid = false;
    QString m_deviceText;
    QString m_timeText;
    // The projected copy of the scan and of a polygon's corners, reused.
    Scan m_projectedScan;
    Scan m_polygonScan;
};

} // namespace vard::research

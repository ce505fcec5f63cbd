/*
 * Holds what a camera view lays over its picture and leaves the drawing to a derived class. The
 * scan is kept by shared pointer, while marked log polygons are copied into a list that grows
 * until clearLogPolygons empties it. A change to either clears m_screenPointsValid, which tells
 * the painting code to project again. The base itself shows no image.
 */
#include "viewers/VideoWidget.hpp"

#include "common/ColorMapper.hpp"

#include "research/data/Image.hpp"
#include "research/runtime/MathUtil.hpp"
#include "research/runtime/Trace.hpp"

namespace vard::research {

namespace {

const char* const kModuleVersion = "1.0.0";
constexpr int kVideoDisplayTimerCount = 120;

// The empty test comes first because front() needs at least one character. "%a" is marked, "a%" is
// not.
bool isMarkedLogPolygon(const LogPolygon3D& polygon)
{
    const std::string group = polygon.getGroup();
    return !group.empty() && group.front() == '%';
}

} // namespace

VideoWidget::VideoWidget(ColorMapper* colorMapper, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      m_imageHOpeningAngle(NaN_double),
      m_imageVOpeningAngle(NaN_double),
      m_manualHOpeningAngle(NaN_double),
      m_manualVOpeningAngle(NaN_double),
      m_colorMapper(colorMapper),
      m_displayTimer(QStringLiteral("Video-Display Timer"), kVideoDisplayTimerCount)
{
    setWindowTitle(tr("Reference Video"));
}

VideoWidget::~VideoWidget() = default;

void VideoWidget::showFrame(const Image* /*image*/) {}

// The scan and the log polygons are kept, so they can be projected again onto the next picture.
void VideoWidget::reset()
{
    m_screenPoints.clear();
    m_screenPointsValid = false;
}

void VideoWidget::showImage(ConstMessagePtr message)
{
    if (!message) {
        return;
    }
    showFrame(dynamic_cast<const Image*>(message.get()));
}

void VideoWidget::setScan(ConstMessagePtr message)
{
    if (!message || dynamic_cast<const Scan*>(message.get()) == nullptr) {
        return;
    }
    m_scan = std::move(message);
    m_screenPointsValid = false;
    // Only queues a repaint; scans that arrive before it runs share one projection, that of the
    // last scan.
    update();
}

void VideoWidget::setLogPolygon3D(ConstMessagePtr message)
{
    if (!message) {
        return;
    }
    if (message->getDataType() == DataTypeLogPolygon3D) {
        if (const auto* polygon = dynamic_cast<const LogPolygon3D*>(message.get())) {
            if (isMarkedLogPolygon(*polygon)) {
                m_logPolygons.push_back(*polygon);
                m_screenPointsValid = false;
            }
        }
    } else if (message->getDataType() == DataTypeLogPolygon3DList) {
        if (const auto* list = dynamic_cast<const LogPolygon3DList*>(message.get())) {
            for (const LogPolygon3D& polygon : *list) {
                if (isMarkedLogPolygon(polygon)) {
                    m_logPolygons.push_back(polygon);
                    m_screenPointsValid = false;
                }
            }
        }
    }
}

void VideoWidget::clearLogPolygons()
{
    if (!m_logPolygons.empty()) {
        m_logPolygons.clear();
        m_screenPointsValid = false;
    }
}

void VideoWidget::generateScreenPoints()
{
    VARD_TRACE(TLWarning) << "Scan overlay not implemented in this version of video widget." << std::endl;
}

void VideoWidget::beginDisplayTiming()
{
    m_displayTimer.begin();
}

void VideoWidget::endDisplayTiming()
{
    // end() stands first so that it runs on every call and the measurement goes on while the
    // output is off.
    if (m_displayTimer.end() && m_timingOutput) {
        VARD_TRACE(TLDebug) << "VideoWidget: Average time per frame: " << m_displayTimer.getLastAverage()
                            << " microseconds" << std::endl;
    }
}

} // namespace vard::research

/*
 * Draws a heading as a turned compass picture with upright text over it. setHeading stores both
 * numbers and asks for a repaint; paintEvent then turns the picture and takes its strings from
 * headingText and deviationText. All three ask hasHeading, so picture and texts agree on when
 * there is no heading.
 */
#include "viewers/CompassWidget.hpp"

#include "common/WorkbenchResources.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <cmath>

namespace {

const QChar kCompassDegree(0x00B0);
const QChar kCompassPlusMinus(0x00B1);

} // namespace

CompassWidget::CompassWidget(QWidget* parent) : QWidget(parent)
{
    // The picture lies in the Qt resources, which have to be registered before load can find it.
    vard::research::initWorkbenchResources();
    m_rose.load(QStringLiteral(":/Resources/new/compass.png"));
    setMinimumSize(m_rose.size());
    show();
}

CompassWidget::~CompassWidget() = default;

void CompassWidget::setHeading(double heading, double deviation)
{
    // -10 becomes 350 and -400 becomes -40; NaN fails the comparison and is stored as it is.
    m_heading = heading < 0.0 ? heading + 360.0 : heading;
    m_deviation = deviation;
    update();
}

bool CompassWidget::hasHeading() const
{
    // An infinite heading is no more a direction than NaN, and no integer
    // holds it.
    return std::isfinite(m_heading);
}

QString CompassWidget::headingText() const
{
    if (!hasHeading()) {
        return QStringLiteral(" ---%1").arg(kCompassDegree);
    }
    // Truncated towards zero and formatted as a double, so a huge heading
    // overflows no integer; adding 0 turns -0 into 0.
    return QStringLiteral(" %1%2").arg(std::trunc(m_heading) + 0.0, 0, 'f', 0).arg(kCompassDegree);
}

QString CompassWidget::deviationText() const
{
    if (!hasHeading()) {
        return QString();
    }
    return QStringLiteral("%1 %2 %3")
        .arg(kCompassPlusMinus)
        .arg(m_deviation, 3, 'f', 2, QLatin1Char(' '))
        .arg(kCompassDegree);
}

void CompassWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(m_rose.width() / 2, m_rose.height() / 2);
    if (hasHeading()) {
        // Turns about the centre of the picture instead of the origin: at 90 the point on its
        // right edge comes to the top.
        painter.translate(centre);
        painter.rotate(-m_heading);
        painter.translate(-centre);
    }
    painter.drawPixmap(0, 0, m_rose);
    // Without this the texts and the marker would turn with the rose.
    painter.resetTransform();

    QFont bigFont = font();
    bigFont.setPointSize(18);
    if (hasHeading()) {
        painter.setFont(font());
        // The taller rectangle puts the centred text at two thirds of the height: 300 pixels give
        // a rectangle of 400, centred at 200, below the heading at 150.
        painter.drawText(QRect(0, 0, width(), height() * 4 / 3), Qt::AlignCenter, deviationText());
    }
    painter.setFont(bigFont);
    painter.drawText(rect(), Qt::AlignCenter, headingText());

    const QPolygon marker({QPoint(-5, 5), QPoint(5, 5), QPoint(0, -5)});
    painter.translate(m_rose.width() / 2, 35);
    painter.setBrush(Qt::red);
    painter.drawPolygon(marker);
}

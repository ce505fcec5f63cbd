/*
 * Shows one position at a time in a grid of labels above a compass. The constructor creates all
 * widgets and ends with reset(), which fills in placeholders; each setPositionWGS84 then
 * overwrites all value and deviation labels and the compass heading. The helper functions add
 * units and replace numbers that are not finite by a dash. The position itself is not kept. Labels
 * are found by the Field and Deviation enumerators, so their order has to match the captions and
 * the grid rows.
 */
#include "viewers/PositionWidget.hpp"

#include "viewers/CompassWidget.hpp"

#include "research/runtime/MathUtil.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/runtime/Time.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>

using vard::research::PositionWGS84;

namespace {

const QChar kPositionDegree(0x00B0);
const QChar kPositionPlusMinus(0x00B1);

// A value the position does not hold (not a number, no time).
const QChar kPositionNotSet(0x2013);

// Pads with blanks on the left up to the width and never cuts: 9.5 with width 5 and 2 decimals
// becomes " 9.50", while 1234.5 becomes "1234.50".
QString positionNumber(double value, int width, int decimals)
{
    return QStringLiteral("%1").arg(value, width, 'f', decimals, QLatin1Char(' '));
}

QString positionAngle(double degrees, int decimals)
{
    // Catches infinities as well as NaN, neither of which would read as an angle.
    if (!std::isfinite(degrees)) {
        return QString(kPositionNotSet);
    }
    return QStringLiteral("%1 %2").arg(positionNumber(degrees, 3, decimals)).arg(kPositionDegree);
}

QString positionLength(double metres)
{
    if (!std::isfinite(metres)) {
        return QString(kPositionNotSet);
    }
    return QStringLiteral("%1 m").arg(positionNumber(metres, 5, 2));
}

// A deviation of 0.5 reads "± 0.50 m".
QString positionLengthSigma(double metres)
{
    if (!std::isfinite(metres)) {
        return QString(kPositionNotSet);
    }
    return QStringLiteral("%1 %2 m").arg(kPositionPlusMinus).arg(positionNumber(metres, 4, 2));
}

QString positionAngleSigma(double degrees)
{
    if (!std::isfinite(degrees)) {
        return QString(kPositionNotSet);
    }
    return QStringLiteral("%1 %2 %3").arg(kPositionPlusMinus).arg(positionNumber(degrees, 4, 2)).arg(kPositionDegree);
}

QLabel* positionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses the format from the text, and a value such as "<not_a_date>" could
    // be taken for markup and vanish.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

PositionWidget::PositionWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_headingSelector(new QComboBox(this)), m_compass(new CompassWidget(this))
{
    auto* grid = new QGridLayout(this);
    // Tight, so that the table fits the small window of a first start.
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(1);
    // Indexed by grid row, so the order is that of Field. QT_TR_NOOP only marks the texts for
    // translation; tr() in the loop looks them up.
    const char* const captions[FieldCount] = {QT_TR_NOOP("DeviceID"), QT_TR_NOOP("UTC date"),
                                              QT_TR_NOOP("UTC time"), QT_TR_NOOP("Source"),
                                              QT_TR_NOOP("Latitude"), QT_TR_NOOP("Longitude"),
                                              QT_TR_NOOP("Altitude (MSL)"), QT_TR_NOOP("Pitch"),
                                              QT_TR_NOOP("Roll")};
    for (int row = 0; row < FieldCount; ++row) {
        const auto i = static_cast<std::size_t>(row);
        m_captions[i] = positionLabel(tr(captions[i]), this);
        m_values[i] = positionLabel(QString(), this);
        grid->addWidget(m_captions[i], row, 0);
        // Rows 0, 2 and 3 have no deviation: the value spans both columns.
        const bool wide = row == DeviceId || row == Time || row == Source;
        grid->addWidget(m_values[i], row, 1, 1, wide ? 2 : 1);
        if (row >= Latitude) {
            // Deviation follows the order of Field from Latitude on, so the difference is its
            // index: Altitude is row 6, Latitude row 4, and 6 - 4 = 2 is AltitudeSigma.
            m_deviations[static_cast<std::size_t>(row - Latitude)] = positionLabel(QString(), this);
            grid->addWidget(m_deviations[static_cast<std::size_t>(row - Latitude)], row, 2);
        }
    }
    // The table fills rows 0 to 8, as FieldCount is 9. A further field would need the compass and
    // the selector moved down.
    grid->addWidget(m_compass, 9, 0, 1, 3, Qt::AlignCenter);
    // The order of the items matters: setPositionWGS84 takes index 1 as the yaw angle.
    m_headingSelector->addItem(tr("Course angle"));
    m_headingSelector->addItem(tr("Yaw angle"));
    m_headingSelector->setCurrentIndex(0);
    grid->addWidget(m_headingSelector, 10, 0, 1, 3);
    // Comes after the loop and the compass, since it writes to every label and sets the heading.
    reset();
    show();
}

PositionWidget::~PositionWidget() = default;

void PositionWidget::reset()
{
    for (QLabel* label : m_values) {
        label->setText(QStringLiteral("---"));
    }
    for (QLabel* label : m_deviations) {
        label->clear();
    }
    m_compass->setHeading(vard::research::NaN_double, vard::research::NaN_double);
}

void PositionWidget::setPositionWGS84(const PositionWGS84& position)
{
    const vard::research::ptime time = position.getTimestamp();
    m_values[DeviceId]->setText(QStringLiteral("%1").arg(position.getDeviceID()));
    if (time.is_special()) {
        // A time that is not set names itself: "<not_a_date>" as the date,
        // "not-a-date-time" as the time; numbers not set keep the dash.
        m_values[Date]->setText(QString::fromStdString(vard::research::to_iso_extended_string(time.date())));
        m_values[Time]->setText(QString::fromStdString(boost::posix_time::to_simple_string(time)));
    } else {
        m_values[Date]->setText(QString::fromStdString(vard::research::to_iso_extended_string(time.date())));
        // Just the time of day, since the date has its own row.
        m_values[Time]->setText(QString::fromStdString(boost::posix_time::to_simple_string(time.time_of_day())));
    }
    m_values[Source]->setText(QString::fromStdString(position.getSourceString()));
    m_values[Latitude]->setText(positionAngle(position.getLatitudeInDeg(), 8));
    m_deviations[LatitudeSigma]->setText(positionLengthSigma(position.getLatitudeSigmaInMeter()));
    m_values[Longitude]->setText(positionAngle(position.getLongitudeInDeg(), 8));
    m_deviations[LongitudeSigma]->setText(positionLengthSigma(position.getLongitudeSigmaInMeter()));
    m_values[Altitude]->setText(positionLength(position.getAltitudeInMeterMSL()));
    m_deviations[AltitudeSigma]->setText(positionLengthSigma(position.getAltitudeSigmaInMeterMSL()));
    m_values[Pitch]->setText(positionAngle(position.getPitchAngleInDeg(), 2));
    m_deviations[PitchSigma]->setText(positionAngleSigma(position.getPitchAngleSigmaInDeg()));
    m_values[Roll]->setText(positionAngle(position.getRollAngleInDeg(), 2));
    m_deviations[RollSigma]->setText(positionAngleSigma(position.getRollAngleSigmaInDeg()));
    // The compass gets the angle with its sign turned, a yaw of 30 degrees as -30, and the
    // deviation unchanged. Any index other than 1 means the course angle.
    if (m_headingSelector->currentIndex() == 1) {
        m_compass->setHeading(-position.getYawAngleInDeg(), position.getYawAngleSigmaInDeg());
    } else {
        m_compass->setHeading(-position.getCourseAngleInDeg(), position.getCourseAngleSigmaInDeg());
    }
}

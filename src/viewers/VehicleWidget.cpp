/*
 * Builds a grid of labels once and afterwards rewrites their texts, colours and fonts. The
 * constructor fills arrays indexed by Value, and the tool tips, the unit switch, reset and the
 * state update all reach the labels through them. A new state is compared with the stored previous
 * one, and its numbers are converted to the chosen units as they are written. Text scaling is
 * separate from this: fitTo tries sizes from full size downwards and measures the layout at each.
 */
#include "viewers/VehicleWidget.hpp"

#include "research/runtime/MathUtil.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>

#include <algorithm>
#include <cmath>

using vard::research::VehicleStateBasic;

namespace {

// Given as code points, the symbols do not depend on the encoding in which the source file is
// read.
const QChar kVehicleSmallDelta(0x03B4);
const QChar kVehicleDelta(0x0394);
const QChar kVehiclePsi(0x03C8);
const QChar kVehicleTheta(0x03B8);
const QChar kVehiclePhi(0x03C6);
const QChar kVehicleDegree(0x00B0);
const QChar kVehicleSquared(0x00B2);
const QChar kVehicleEmDash(0x2014);

// Fixed notation, rounded to the given decimals: 12.34567 with 3 becomes "12.346". A plain %1
// marker gives a decimal point whatever the locale, and the field width of 0 adds no padding.
QString vehicleNumber(double value, int decimals)
{
    return QStringLiteral("%1").arg(value, 0, 'f', decimals, QLatin1Char(' '));
}

QLabel* vehicleLabel(const QString& text, Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The format is chosen from the first text and stays for later setText calls. Labels created
    // empty, such as the value labels, are therefore plain text, while a caption with a subscript
    // is rendered as rich text.
    if (text.contains(QLatin1String("<sub>"))) {
        label->setTextFormat(Qt::RichText);
    } else {
        label->setTextFormat(Qt::PlainText);
    }
    label->setText(text);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

} // namespace

// The labels are created first, because setToolTips, setMetricUnits and reset at the end work on
// them. Every Value gets its label here, from the velocity line, the table or the blind prediction
// age line. A new Value needs one too: reset writes to each entry without a null check.
VehicleWidget::VehicleWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setWindowTitle(tr("Vehicle State"));
    auto* grid = new QGridLayout(this);
    grid->setAlignment(Qt::AlignVCenter);
    // Tight, so that the table fits the small window of a first start.
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);

    // Both fonts are kept at full size, since applyTextScale derives every size from them. Scaling
    // the labels' current fonts instead would multiply the factors.
    m_baseFont = font();
    QFont bigFont = font();
    bigFont.setPointSize(18);
    m_bigFont = bigFont;
    m_values[Velocity] = vehicleLabel(QString(), Qt::AlignRight, this);
    m_values[Velocity]->setFont(bigFont);
    m_velocityUnit = vehicleLabel(QString(), Qt::AlignLeft, this);
    m_velocityUnit->setFont(bigFont);
    // The velocity has no caption, so its value label takes that place too; setToolTips then sets
    // the same tip on it twice.
    m_captions[Velocity] = m_values[Velocity];
    m_units[Velocity] = m_velocityUnit;
    // The table below has nine columns, three sets of caption, value and unit. The large velocity
    // spans the first four and its unit the other five, so neither has to fit into a single
    // column.
    grid->addWidget(m_values[Velocity], 0, 0, 1, 4);
    grid->addWidget(m_velocityUnit, 0, 4, 1, 5);

    const QString degree(kVehicleDegree);
    const QString degreePerSecond = QStringLiteral("%1/s").arg(kVehicleDegree);
    struct Group {
        int row;
        int column;
        QString caption;
        Value value;
        QString unit;
    };
    // Row and column place the caption; the value and the unit go into the next two columns. arg()
    // replaces the lowest-numbered marker present, so one argument is enough to fill the %2 in
    // "d%2/dt = ". Length and acceleration rows carry no unit here because it depends on the unit
    // system.
    const Group groups[] = {
        {1, 0, QStringLiteral("x = "), X, QString()},
        {1, 3, QStringLiteral("%1x = ").arg(kVehicleDelta), DeltaX, QString()},
        {1, 6, QStringLiteral("a<sub>X</sub> = "), AccelerationX, QString()},
        {2, 0, QStringLiteral("y = "), Y, QString()},
        {2, 3, QStringLiteral("%1y = ").arg(kVehicleDelta), DeltaY, QString()},
        {2, 6, QStringLiteral("a<sub>Y</sub> = "), AccelerationY, QString()},
        {3, 0, QStringLiteral("z = "), Z, QString()},
        {3, 3, QStringLiteral("%1z = ").arg(kVehicleDelta), DeltaZ, QString()},
        {3, 6, QStringLiteral("a<sub>Z</sub> = "), AccelerationZ, QString()},
        {4, 0, QStringLiteral("%1 = ").arg(kVehiclePsi), Yaw, degree},
        {4, 3, QStringLiteral("%1%2 = ").arg(kVehicleDelta).arg(kVehiclePsi), DeltaYaw, degree},
        {4, 6, QStringLiteral("d%2/dt = ").arg(kVehiclePsi), YawRate, degreePerSecond},
        {5, 0, QStringLiteral("%1 = ").arg(kVehicleTheta), Pitch, degree},
        {5, 3, QStringLiteral("%1%2 = ").arg(kVehicleDelta).arg(kVehicleTheta), DeltaPitch, degree},
        {5, 6, QStringLiteral("d%2/dt = ").arg(kVehicleTheta), PitchRate, degreePerSecond},
        {6, 0, QStringLiteral("%1 = ").arg(kVehiclePhi), Roll, degree},
        {6, 3, QStringLiteral("%1%2 = ").arg(kVehicleDelta).arg(kVehiclePhi), DeltaRoll, degree},
        {6, 6, QStringLiteral("d%2/dt = ").arg(kVehiclePhi), RollRate, degreePerSecond},
        {7, 0, QStringLiteral("%1 = ").arg(kVehicleSmallDelta), SteerAngle, degree},
        {7, 3, QStringLiteral("%1<sub>H</sub> = ").arg(kVehicleSmallDelta), SteeringWheelAngle, degree},
        {7, 6, QStringLiteral("%1t = ").arg(kVehicleDelta), DeltaT, QStringLiteral("ms")},
    };
    std::size_t lengthIndex = 0;
    std::size_t accelerationIndex = 0;
    for (const Group& group : groups) {
        m_captions[group.value] = vehicleLabel(group.caption, Qt::AlignRight, this);
        m_values[group.value] = vehicleLabel(QString(), Qt::AlignRight, this);
        m_units[group.value] = vehicleLabel(group.unit, Qt::AlignLeft, this);
        grid->addWidget(m_captions[group.value], group.row, group.column);
        grid->addWidget(m_values[group.value], group.row, group.column + 1);
        grid->addWidget(m_units[group.value], group.row, group.column + 2);
        // Collects the unit labels that setMetricUnits rewrites, in table order. The arrays hold
        // six and three entries, exactly as many as the cases listed here, so a further case needs
        // a larger array.
        switch (group.value) {
        case X:
        case DeltaX:
        case Y:
        case DeltaY:
        case Z:
        case DeltaZ: m_lengthUnits[lengthIndex++] = m_units[group.value]; break;
        case AccelerationX:
        case AccelerationY:
        case AccelerationZ: m_accelerationUnits[accelerationIndex++] = m_units[group.value]; break;
        default: break;
        }
    }
    m_bpaCaption = vehicleLabel(QStringLiteral("BPA = "), Qt::AlignRight, this);
    m_values[BlindPredictionAge] = vehicleLabel(QString(), Qt::AlignRight, this);
    m_captions[BlindPredictionAge] = m_bpaCaption;
    // This value has no unit label; the null entry is the reason for the check in setToolTips.
    m_units[BlindPredictionAge] = nullptr;
    grid->addWidget(m_bpaCaption, 8, 3);
    grid->addWidget(m_values[BlindPredictionAge], 8, 4);

    // The value columns are at least as wide as "-000.000"; a longer value
    // widens its column instead of being cut (a fixed minimum on the label
    // itself would let the layout squeeze it to that width).
    const int valueWidth = QFontMetrics(m_values[X]->font()).horizontalAdvance(QStringLiteral("-000.000"));
    for (int column : {1, 4, 7}) {
        grid->setColumnMinimumWidth(column, valueWidth);
    }
    setToolTips();
    setMetricUnits(true);
    reset();
    show();
    // Read before a state can turn the label red, so that setBpaColor can be given the normal
    // colour again later.
    m_defaultTextColor = m_values[BlindPredictionAge]->palette().color(QPalette::WindowText);
}

VehicleWidget::~VehicleWidget() = default;

namespace {

// The smallest share of the normal text size, and the steps down to it.
constexpr double kVehicleMinTextScale = 0.75;
constexpr double kVehicleTextScaleStep = 0.05;

// A QFont has its size either in points or in pixels, and the getter of the other one returns -1,
// so the one that is set gets scaled. 18 points at 0.75 become 13.5; 13 pixels at 0.85 give 11.05,
// rounded to 11. The lower bound of 1 avoids a pixel size of zero, which Qt does not accept.
QFont scaledFont(const QFont& font, double scale)
{
    QFont scaled = font;
    if (font.pointSizeF() > 0) {
        scaled.setPointSizeF(font.pointSizeF() * scale);
    } else if (font.pixelSize() > 0) {
        scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    }
    return scaled;
}

} // namespace

void VehicleWidget::applyTextScale(double scale)
{
    m_textScale = scale;
    const QFont base = scaledFont(m_baseFont, scale);
    const QFont big = scaledFont(m_bigFont, scale);
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setFont(label == m_values[Velocity] || label == m_velocityUnit ? big : base);
    }
    // The constructor measured this minimum with the full-size font. Without a new measurement the
    // value columns would keep the table wide at smaller scales.
    const int valueWidth = QFontMetrics(base).horizontalAdvance(QStringLiteral("-000.000"));
    auto* grid = static_cast<QGridLayout*>(layout());
    for (int column : {1, 4, 7}) {
        grid->setColumnMinimumWidth(column, valueWidth);
    }
    // Drops the sizes the layout has cached, so that the next minimumSize() in fitTo reflects the
    // new fonts.
    grid->invalidate();
}

// Starts from full size on each call, so the text grows back when there is more space. It tries
// 1.0, 0.95, 0.9 and so on, and stops at the first scale at which the layout fits in both
// directions. The result depends on the texts shown at that moment, as longer values need more
// room.
void VehicleWidget::fitTo(const QSize& available)
{
    if (available.width() <= 0 || available.height() <= 0) {
        return;
    }
    for (double scale = 1.0;; scale -= kVehicleTextScaleStep) {
        // Repeatedly subtracting 0.05 is not exact in floating point; the clamp makes the last try
        // exactly the minimum, which ends the loop.
        scale = std::max(scale, kVehicleMinTextScale);
        // Skips the font work when the labels already have this scale. The exact comparison works
        // because each call runs through the same sequence of values.
        if (scale != m_textScale) {
            applyTextScale(scale);
        }
        const QSize needed = layout()->minimumSize();
        if ((needed.width() <= available.width() && needed.height() <= available.height()) ||
            scale <= kVehicleMinTextScale) {
            return;
        }
    }
}

void VehicleWidget::setToolTips()
{
    const struct {
        Value value;
        const char* tip;
    } tips[] = {
        {Velocity, QT_TR_NOOP("Velocity")},
        {YawRate, QT_TR_NOOP("Yaw Rate")},
        {AccelerationX, QT_TR_NOOP("Longitudinal Acceleration")},
        {AccelerationY, QT_TR_NOOP("Lateral Acceleration")},
        {AccelerationZ, QT_TR_NOOP("Altitude Acceleration")},
        {SteeringWheelAngle, QT_TR_NOOP("Steering Wheel Angle")},
        {SteerAngle, QT_TR_NOOP("Steer Angle (Mean Steer Angle of the Front Wheels)")},
        {X, QT_TR_NOOP("Position X (to initial position)")},
        {DeltaX, QT_TR_NOOP("Position Difference X (to previous Vehicle Status)")},
        {Y, QT_TR_NOOP("Position Y (to initial position)")},
        {DeltaY, QT_TR_NOOP("Position Difference Y (to previous Vehicle Status)")},
        {Z, QT_TR_NOOP("Position Z (to initial position)")},
        {DeltaZ, QT_TR_NOOP("Position Difference Z (to previous Vehicle Status)")},
        {Yaw, QT_TR_NOOP("Yaw Angle")},
        {DeltaYaw, QT_TR_NOOP("Yaw Angle Difference (to previous Vehicle Status)")},
        {Pitch, QT_TR_NOOP("Pitch Angle")},
        {DeltaPitch, QT_TR_NOOP("Pitch Angle Difference (to previous Vehicle Status)")},
        {Roll, QT_TR_NOOP("Roll Angle")},
        {DeltaRoll, QT_TR_NOOP("Roll Angle Difference (to previous Vehicle Status)")},
        {DeltaT, QT_TR_NOOP("Time Difference (to previous Vehicle Status)")},
        {BlindPredictionAge, QT_TR_NOOP("Blind Prediction Age")},
    };
    // The table only marks its strings for translation; tr() looks them up here, so a repeated
    // call uses the language then installed.
    for (const auto& entry : tips) {
        const QString tip = tr(entry.tip);
        for (QLabel* label : {m_captions[entry.value], m_values[entry.value], m_units[entry.value]}) {
            if (label != nullptr) {
                label->setToolTip(tip);
            }
        }
    }
}

// The flag decides how the next setVehicleStateBasic converts, so it has to change together with
// the labels. The labels must already exist when this is called.
void VehicleWidget::setMetricUnits(bool metric)
{
    m_metric = metric;
    m_velocityUnit->setText(metric ? QStringLiteral("km/h") : QStringLiteral("mph"));
    for (QLabel* label : m_lengthUnits) {
        label->setText(metric ? QStringLiteral("m") : QStringLiteral("ft"));
    }
    const QString acceleration = (metric ? QStringLiteral("m/s%1") : QStringLiteral("ft/s%1")).arg(kVehicleSquared);
    m_accelerationUnits[0]->setText(acceleration);
    m_accelerationUnits[1]->setText(acceleration);
}

void VehicleWidget::reset()
{
    // A default state gives no valid difference, so the dashes stay until one state has been
    // stored and another one follows.
    m_previous = VehicleStateBasic();
    for (QLabel* label : m_values) {
        label->setText(QString(kVehicleEmDash));
    }
}

void VehicleWidget::setBpaColor(const QColor& color)
{
    // WindowText is the role in which a QLabel draws its text. Changing a copy of each label's own
    // palette leaves the other roles as they were.
    for (QLabel* label : {m_values[BlindPredictionAge], m_bpaCaption}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
}

void VehicleWidget::setVehicleStateBasic(const VehicleStateBasic& state, bool storeAsPrevious)
{
    using vard::research::radToDeg;
    // Taken before m_previous is replaced below, or a state would be compared with itself. When
    // the difference is not valid, no label is touched and the texts shown so far remain.
    const VehicleStateBasic::RelativeVehicle difference(state, m_previous);
    if (difference.isValid()) {
        // State values are in metres and metres per second. 2 m become 6.562 ft; 10 m/s become
        // 36.0 km/h or 22.4 mph (3600 / 1609.344 = 2.237).
        const double lengthFactor = m_metric ? 1.0 : 1.0 / static_cast<double>(m_metersPerFoot);
        const double velocityFactor = m_metric ? 3.6 : 3600.0 / static_cast<double>(m_metersPerMile);
        auto put = [this](Value value, double number, int decimals) {
            m_values[value]->setText(vehicleNumber(number, decimals));
        };
        put(Velocity, static_cast<double>(state.getVelocity()) * velocityFactor, 1);
        put(X, state.getX() * lengthFactor, 3);
        put(Y, state.getY() * lengthFactor, 3);
        put(Z, state.getZ() * lengthFactor, 3);
        put(DeltaX, static_cast<double>(difference.getDeltaPos().getX()) * lengthFactor, 3);
        put(DeltaY, static_cast<double>(difference.getDeltaPos().getY()) * lengthFactor, 3);
        put(DeltaZ, difference.getDeltaZ() * lengthFactor, 3);
        // Seconds are the same in both unit systems, so the length factor is enough here: 1 m/s²
        // becomes 3.281 ft/s².
        put(AccelerationY, static_cast<double>(state.getCrossAcceleration()) * lengthFactor, 3);
        // Angles and rates are held in radians and shown in degrees: 0.1 becomes 5.730.
        put(Yaw, radToDeg(static_cast<double>(state.getCourseAngle())), 3);
        put(DeltaYaw, radToDeg(static_cast<double>(difference.getDeltaCourseAngle())), 3);
        put(YawRate, radToDeg(static_cast<double>(state.getYawRate())), 3);
        put(Pitch, radToDeg(static_cast<double>(state.getPitchAngle())), 3);
        put(DeltaPitch, radToDeg(static_cast<double>(difference.getDeltaPitchAngle())), 3);
        put(Roll, radToDeg(static_cast<double>(state.getRollAngle())), 3);
        put(DeltaRoll, radToDeg(static_cast<double>(difference.getDeltaRollAngle())), 3);
        put(SteerAngle, radToDeg(static_cast<double>(state.getSteerAngle())), 3);
        put(SteeringWheelAngle, radToDeg(static_cast<double>(state.getSteeringWheelAngle())), 3);
        // Seconds to milliseconds: 0.04 is shown as 40.000.
        put(DeltaT, static_cast<double>(difference.getDeltaT()) * 1000.0, 3);
        m_values[BlindPredictionAge]->setText(QStringLiteral("%1").arg(state.getBlindPredictionAge()));
        // An age of 3 still has the normal colour, 4 is red. The colour is set on every update, so
        // it also goes back once the age drops.
        setBpaColor(state.getBlindPredictionAge() > 3 ? QColor(Qt::red) : m_defaultTextColor);
    }
    // Done even when the difference was not valid, which is how the first state becomes the base
    // for the next. With false, later states are still compared with the older base.
    if (storeAsPrevious) {
        m_previous = state;
    }
}

// The table of one basic vehicle state: velocity in large type; position,
// height and their changes since the previous state; course, pitch and roll
// angles with their changes and rates; accelerations; steering angles; the
// time since the previous state; and the blind prediction age, in red above
// 3. Lengths, velocity and acceleration are shown in metric or imperial units.
// The first state after construction or reset is only stored: differences
// need a previous state with a valid time.
#pragma once

#include "research/measurements/VehicleStateBasic.hpp"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <array>

class QLabel;

class VehicleWidget : public QWidget
{
    Q_OBJECT

public:
    // The value labels, in the order in which reset lists them.
    enum Value {
        Velocity,
        X,
        DeltaX,
        Y,
        DeltaY,
        Z,
        DeltaZ,
        AccelerationX,
        AccelerationY,
        AccelerationZ,
        Yaw,
        DeltaYaw,
        YawRate,
        Pitch,
        DeltaPitch,
        PitchRate,
        Roll,
        DeltaRoll,
        RollRate,
        SteerAngle,
        SteeringWheelAngle,
        DeltaT,
        BlindPredictionAge,
        ValueCount
    };

    explicit VehicleWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~VehicleWidget() override;

    void setVehicleStateBasic(const vard::research::VehicleStateBasic& state, bool storeAsPrevious);
    // Writes the unit labels; values already shown stay as they are.
    void setMetricUnits(bool metric);
    bool isMetric() const { return m_metric; }
    // Dashes in every value label; no previous state.
    void reset();
    void setToolTips();

    QLabel* valueLabel(Value value) const { return m_values[value]; }
    QLabel* velocityUnitLabel() const { return m_velocityUnit; }
    // The unit labels of x, Δx, y, Δy, z, Δz, then aX, aY, aZ.
    QLabel* lengthUnitLabel(int index) const { return m_lengthUnits[static_cast<std::size_t>(index)]; }
    QLabel* accelerationUnitLabel(int index) const { return m_accelerationUnits[static_cast<std::size_t>(index)]; }
    QLabel* blindPredictionAgeCaption() const { return m_bpaCaption; }

    // Makes the texts as large as they can be, down to three quarters of
    // their normal size, so that the whole table fits `available`; a
    // smaller space leaves the smallest texts (and the viewer scrolls).
    void fitTo(const QSize& available);
    // The share of the normal text size in use.
    double getTextScale() const { return m_textScale; }
    const QColor& getDefaultTextColor() const { return m_defaultTextColor; }

private:
    void setBpaColor(const QColor& color);
    void applyTextScale(double scale);

    QFont m_baseFont;
    QFont m_bigFont;
    double m_textScale = 1.0;

    std::array<QLabel*, ValueCount> m_values{};
    QLabel* m_velocityUnit = nullptr;
    std::array<QLabel*, 6> m_lengthUnits{};
    std::array<QLabel*, 3> m_accelerationUnits{};
    QLabel* m_bpaCaption = nullptr;
    // Caption and unit labels by value, for the tool tips.
    std::array<QLabel*, ValueCount> m_captions{};
    std::array<QLabel*, ValueCount> m_units{};
    QColor m_defaultTextColor;
    vard::research::VehicleStateBasic m_previous;
    const float m_metersPerMile = 1609.344f;
    const float m_metersPerFoot = 0.3048f;
    bool m_metric = true;
};

// The latest WGS84 position of one device as text fields (device ID, UTC date
// and time, position source, latitude, longitude, altitude, pitch and roll,
// each with its standard deviation) and a compass that shows the course or
// the yaw angle, chosen in a selector that takes effect with the next
// position shown.
#pragma once

#include <QWidget>

#include <array>

class CompassWidget;
class QComboBox;
class QLabel;

namespace vard::research {
class PositionWGS84;
} // namespace vard::research

class PositionWidget : public QWidget
{
    Q_OBJECT

public:
    // The value labels of grid rows 0 to 8.
    enum Field { DeviceId, Date, Time, Source, Latitude, Longitude, Altitude, Pitch, Roll, FieldCount };
    // The deviation labels.
    enum Deviation { LatitudeSigma, LongitudeSigma, AltitudeSigma, PitchSigma, RollSigma, DeviationCount };

    explicit PositionWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~PositionWidget() override;

    void setPositionWGS84(const vard::research::PositionWGS84& position);
    // "---" in the value labels, empty deviations, no heading.
    void reset();

    QLabel* valueLabel(Field field) const { return m_values[field]; }
    QLabel* deviationLabel(Deviation deviation) const { return m_deviations[deviation]; }
    CompassWidget* getCompass() const { return m_compass; }
    QComboBox* getHeadingSelector() const { return m_headingSelector; }

private:
    std::array<QLabel*, FieldCount> m_captions{};
    std::array<QLabel*, FieldCount> m_values{};
    std::array<QLabel*, DeviationCount> m_deviations{};
    QComboBox* m_headingSelector;
    CompassWidget* m_compass;
};

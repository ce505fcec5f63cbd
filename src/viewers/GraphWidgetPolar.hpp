// Values as rays in a half-disc polar diagram: each value a line from the
// centre in its angle's direction (0 up, positive to the right), as long as
// its magnitude on a linear or base-10 logarithmic scale, in its layer's
// colour. Behind the rays: the sensor's angular range, half-circle rings
// with value labels and spokes every 10 degrees. The geometry and the rings
// are pure functions of the size and the range.
#pragma once

#include "common/ColorMapper.hpp"

#include "research/runtime/Types.hpp"

#include <QLine>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <list>
#include <vector>

class GraphWidgetPolar : public QWidget
{
public:
    class ValuePair
    {
    public:
        ValuePair(float angle, double value, vard::research::UINT16 layer)
            : m_angle(angle), m_value(value), m_layer(layer)
        {
        }
        float getAngle() const { return m_angle; }
        double getValue() const { return m_value; }
        vard::research::UINT16 getLayer() const { return m_layer; }

    private:
        float m_angle;
        double m_value;
        vard::research::UINT16 m_layer;
    };

    struct Geometry {
        int centreX;
        int centreY;
        int radius;
    };
    struct Ring {
        int radius;
        QString label;
    };

    explicit GraphWidgetPolar(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setValues(const std::list<ValuePair>& values);
    void setRange(int minimum, int maximum);
    void setStartEndAngle(float start, float end);
    void selectLayer(vard::research::UINT16 layer);
    void deselectLayer(vard::research::UINT16 layer);
    void selectLayer(vard::research::UINT16 layer, bool on);
    bool selectedLayer(vard::research::UINT16 layer) const;

    double getRangeMinimum() const { return m_rangeMinimum; }
    double getRangeMaximum() const { return m_rangeMaximum; }
    float getStartAngle() const { return m_startAngle; }
    float getEndAngle() const { return m_endAngle; }
    const std::list<ValuePair>& getValues() const { return m_values; }

    static QString num(double value);
    static Geometry geometry(int width, int height);
    // Range minimum 0: linear rings; any other: powers of ten. A logarithmic
    // scale needs a maximum above 1 (none below 10 has a ring).
    static std::vector<Ring> rings(double rangeMinimum, double rangeMaximum, int radius);
    // The length of a ray for `value`, at most `radius`; -1: not drawn.
    static int rayLength(double rangeMinimum, double rangeMaximum, double value, int radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawCoords(QPainter* painter, const Geometry& g);
    void drawValues(QPainter* painter, const Geometry& g);

    struct Ray {
        std::uint64_t key; // layer and pixel of the rim
        float angle;
        int length;
        vard::research::UINT16 layer;
        bool drawn;
    };

    std::list<ValuePair> m_values;
    float m_startAngle = 0;
    float m_endAngle = 0;
    double m_rangeMaximum = 100000;
    double m_rangeMinimum = 0;
    vard::research::UINT16 m_layerMask = 0x00FF;
    vard::research::ColorMapper m_colorMapper;
    // Kept from paint to paint for their memory.
    std::vector<Ray> m_rays;
    std::vector<std::uint32_t> m_raySlots;
    std::vector<QLine> m_rayLines;
};

// The frame of a two-dimensional graph: named series of (x, y) points and
// the three steps of drawing one, which a graph fills in. The steps draw
// nothing here, so the widget shows only its background.
#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QWidget>

class GraphWidget2D : public QWidget
{
    Q_OBJECT

public:
    using Series = QList<QPair<double, double>>;

    // At least 200 x 200 pixels.
    explicit GraphWidget2D(QWidget* parent = nullptr);
    ~GraphWidget2D() override;

    QMap<QString, Series>& getValues() { return m_values; }
    const QMap<QString, Series>& getValues() const { return m_values; }

protected:
    // Each paint event draws the coordinates, then the values.
    void paintEvent(QPaintEvent* event) override;
    // Each resize recalculates what depends on the size.
    void resizeEvent(QResizeEvent* event) override;

    virtual void drawCoords() {}
    virtual void drawValues() {}
    virtual void recalculate() {}

private:
    QMap<QString, Series> m_values;
};

// A heading on a compass rose: the rose turns so that the heading points up
// under a fixed red marker, the heading is written in large figures in the
// middle and its deviation below. NaN (or an infinite heading) stands for no
// heading: the rose stays unturned and " ---°" is shown.
#pragma once

#include <QPixmap>
#include <QWidget>

class CompassWidget : public QWidget
{
    Q_OBJECT

public:
    // Shows itself; without a parent as a window of its own.
    explicit CompassWidget(QWidget* parent = nullptr);
    ~CompassWidget() override;

    // Degrees; a negative heading is increased by 360 once.
    void setHeading(double heading, double deviation);
    double getHeading() const { return m_heading; }
    double getDeviation() const { return m_deviation; }

    // The texts paint draws: the heading line and the deviation line (empty
    // without a heading).
    QString headingText() const;
    QString deviationText() const;
    // Whether the heading is a direction (finite).
    bool hasHeading() const;

    QSize sizeHint() const override { return m_rose.size(); }
    QSize minimumSizeHint() const override { return m_rose.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_rose;
    double m_heading = 0.0;
    double m_deviation = 0.0;
};

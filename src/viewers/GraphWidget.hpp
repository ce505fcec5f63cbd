// A time series as a line graph: values over time in seconds, axes with tick
// steps chosen from the widget size and the font, an optional dotted grid,
// axis titles, a marker line at the current time and optional texts for the
// integer y values. The layout is a pure function of the series, the size
// and the font measures (GraphWidget::computeLayout), recomputed on every
// new series and resize; painting only reads it.
#pragma once

#include <QMap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <list>
#include <vector>

class QPainter;

class GraphWidget : public QWidget
{
public:
    class ValuePair
    {
    public:
        ValuePair(boost::posix_time::ptime absoluteTime, boost::posix_time::time_duration timestamp, double value)
            : m_absoluteTime(absoluteTime), m_timestamp(timestamp), m_value(value)
        {
        }
        boost::posix_time::ptime getAbsoluteTime() const { return m_absoluteTime; }
        boost::posix_time::time_duration getTimestamp() const { return m_timestamp; }
        double getValue() const { return m_value; }

    private:
        boost::posix_time::ptime m_absoluteTime;
        boost::posix_time::time_duration m_timestamp;
        double m_value;
    };

    // What the layout needs of the widget and its font.
    struct Measures {
        int width = 0;
        int height = 0;
        int fontHeight = 0;
        int xLabelWidth = 0;    // the text "0000s"
        int marginTextWidth = 0; // "000.000", or the widest value-map text
    };

    // The derived layout state.
    struct Layout {
        int leftMargin = 0;
        double xMajorSpacing = 0, xMajorStep = 0, xMinorSpacing = 0, xMinorStep = 0, xScale = 0;
        double latestTime = 0, earliestTime = 0;
        double yMajorSpacing = 0, yMajorStep = 0, yMinorSpacing = 0, yMinorStep = 0;
        int zeroLine = 0;
        double yMaximum = 0, yMinimum = 0, yScale = 0;
        // Most ticks one loop draws: about one per two pixels of the axis.
        int maxXTicks = 0, maxYTicks = 0;
    };

    explicit GraphWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setValues(const std::list<ValuePair>& values);
    void setXTitle(const QString& title) { m_xTitle = title; }
    void setYTitle(const QString& title) { m_yTitle = title; }
    void setCurrentTimestamp(boost::posix_time::time_duration timestamp);
    void setEnableGrid(bool enabled);
    void setYValueMap(const QMap<int, QString>& map) { m_yValueMap = map; }
    void setUseYTitleMap(bool use);

    void recalculate();
    const Layout& getLayout() const { return m_layout; }
    int getXPos(double seconds) const;
    int getYPos(double value) const;
    static QString num(double value);

    // The layout of `values` (non-finite values are left out) for a widget
    // of `measures`; what an undrawable series leaves alone comes from
    // `previous`. `mapEntries` < 0: no value map.
    static Layout computeLayout(const std::list<ValuePair>& values, const Measures& measures, int mapEntries,
                                const Layout& previous);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool isDrawable() const;
    void drawCoords(QPainter* painter);
    void drawValues(QPainter* painter);

    std::list<ValuePair> m_values;
    Layout m_layout;
    QString m_xTitle;
    QString m_yTitle;
    bool m_gridEnabled = true;
    boost::posix_time::time_duration m_currentTimestamp;
    bool m_useYValueMap = false;
    QMap<int, QString> m_yValueMap;
    std::vector<QPoint> m_curve; // reused between paints
};

/*
 * Turns a time series into pixels in two stages. setValues and resizeEvent call recalculate, which
 * measures the font and lets computeLayout derive scales, tick steps and the zero line into
 * m_layout. Painting then reads that layout through getXPos and getYPos, first for the axes and
 * then for the curve, so both share one mapping. A change that affects the layout therefore has to
 * go through recalculate before it shows correctly.
 */
#include "viewers/GraphWidget.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

// NaN and the infinities count as gaps: they take no part in the value range and get no point on
// the curve.
bool hasValue(const GraphWidget::ValuePair& p) { return std::isfinite(p.getValue()); }

double secondsOf(boost::posix_time::time_duration t) { return static_cast<double>(t.total_milliseconds()) / 1000.0; }

// The first candidate c with `size` <= scale * c: `first` candidates, then
// each further one ten times the previous. 0 when the scale admits none.
// The scale is taken as it is, also below one pixel per unit: raising it to
// one (as a plainer search would) lets a scale of less than a pixel per unit
// pick steps closer than their labels' size, and the labels overlap (a
// 1000 s span in 600 pixels would get 50 s steps 29 pixels apart for labels
// 30 pixels wide).
double searchStep(const std::vector<double>& first, double scale, double size)
{
    // Written as a negation so that NaN is refused as well as zero and negative scales.
    if (!(scale > 0) || !std::isfinite(scale)) {
        return 0;
    }
    for (double c : first) {
        if (size <= scale * c) {
            return c;
        }
    }
    // Past the list only powers of ten follow: candidates ending in 10, a scale of 0.1 and a size
    // of 15 go from 10 over 100 (10 pixels) to 1000 (100 pixels). A scale so small that c
    // overflows to infinity ends the loop and yields 0.
    double c = first.back();
    while (size > scale * c && std::isfinite(c)) {
        c *= 10;
    }
    return std::isfinite(c) ? c : 0;
}

// Pixel positions stay far inside int before the conversion.
int toPixel(double position)
{
    // Converting a double outside int's range is undefined behaviour. The limit also leaves room
    // for the margins and offsets that callers add to the result.
    constexpr double kLimit = 1e7;
    if (std::isnan(position)) {
        return 0;
    }
    return static_cast<int>(std::clamp(position, -kLimit, kLimit));
}

QPen graphPen(const char* colour, int width, Qt::PenStyle style)
{
    QPen pen(QColor(QString::fromLatin1(colour)), width, style, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

GraphWidget::GraphWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setMinimumSize(200, 200);
}

void GraphWidget::setValues(const std::list<ValuePair>& values)
{
    m_values = values;
    // The layout has to be renewed before the repaint, since painting does not compute it.
    recalculate();
    update();
}

void GraphWidget::setCurrentTimestamp(boost::posix_time::time_duration timestamp)
{
    // The marker has no part in the layout, so a repaint is enough.
    m_currentTimestamp = timestamp;
    update();
}

void GraphWidget::setEnableGrid(bool enabled)
{
    if (enabled != m_gridEnabled) {
        m_gridEnabled = enabled;
        update();
    }
}

void GraphWidget::setUseYTitleMap(bool use)
{
    // Only repaints. The margin and the y range follow the switch at the next recalculate, so set
    // the map and this switch before calling setValues.
    m_useYValueMap = use;
    update();
}

// Works in two independent halves, time and value. Each divides the usable pixels by the range to
// get a scale, then lets searchStep pick the smallest step whose labels fit. For a width of 600, a
// margin of 50 and 10 s, 530 pixels remain, or 53 per second; labels 40 wide get a step of 1 s,
// because 0.5 s would give only 26.5 pixels.
GraphWidget::Layout GraphWidget::computeLayout(const std::list<ValuePair>& values, const Measures& measures,
                                               int mapEntries, const Layout& previous)
{
    Layout layout = previous;
    layout.leftMargin = 5 + measures.marginTextWidth;
    const bool drawable = !values.empty() && measures.width != 0 && measures.height != 0;
    if (!drawable) {
        // Zero steps keep the tick loops from drawing. xScale and yScale are not touched here and
        // keep their previous values.
        layout.xMajorSpacing = layout.xMajorStep = layout.xMinorSpacing = layout.xMinorStep = 0;
        layout.zeroLine = 0;
        layout.latestTime = layout.earliestTime = 0;
        layout.yMajorSpacing = layout.yMajorStep = layout.yMinorSpacing = layout.yMinorStep = 0;
        layout.yMaximum = layout.yMinimum = 0;
        layout.maxXTicks = layout.maxYTicks = 0;
        return layout;
    }

    // X: time.
    const auto [earliest, latest] = std::minmax_element(
        values.begin(), values.end(), [](const ValuePair& a, const ValuePair& b) { return a.getTimestamp() < b.getTimestamp(); });
    const double earliestTime = secondsOf(earliest->getTimestamp());
    const double latestTime = secondsOf(latest->getTimestamp());
    const double span = static_cast<double>((latest->getTimestamp() - earliest->getTimestamp()).total_milliseconds()) / 1000.0;
    const double usableWidth = measures.width - layout.leftMargin - 20;
    // A series at a single instant has no span to divide by; one second then takes half the axis.
    const double xScale = span != 0 ? usableWidth / span : usableWidth / 2;
    const double xStep = searchStep({0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}, xScale,
                                    measures.xLabelWidth);
    layout.xScale = xScale;
    layout.xMajorSpacing = xScale * xStep;
    layout.xMajorStep = xStep;
    layout.xMinorSpacing = layout.xMajorSpacing / 5;
    layout.xMinorStep = xStep / 5;
    layout.latestTime = latestTime;
    layout.earliestTime = earliestTime;
    // Two pixels per tick is the densest drawing that still makes sense; at least 1 keeps the
    // first tick on a very narrow widget.
    layout.maxXTicks = std::max(1, static_cast<int>(usableWidth) / 2);

    // Y: values.
    const int fh = measures.fontHeight;
    // Leaves 2 * fh + 20 pixels below the axis range for the time labels and the title, and fh +
    // 20 above it. A height of 300 with fh 15 leaves 215.
    const double usableHeight = measures.height - 3.0 * fh - 40;
    layout.maxYTicks = std::max(1, static_cast<int>(usableHeight) / 2);
    double yStep = 0;
    double yScale = 0;
    if (mapEntries >= 0) {
        // Keys count from 0, so the maximum is one past the last key.
        layout.yMaximum = mapEntries;
        layout.yMinimum = 0;
        yScale = mapEntries != 0 ? usableHeight / mapEntries : usableHeight / 2;
        yStep = usableHeight > 0 ? searchStep({1, 2, 5, 10}, yScale, fh) : 0;
    } else {
        double vmin = 0;
        double vmax = 0;
        bool any = false;
        for (const ValuePair& p : values) {
            if (!hasValue(p)) {
                continue;
            }
            // The first finite value sets both ends; starting from 0 here would hide the true
            // extremes.
            vmin = any ? std::min(vmin, p.getValue()) : p.getValue();
            vmax = any ? std::max(vmax, p.getValue()) : p.getValue();
            any = true;
        }
        // The range is widened to include 0, so the zero line lies within it: values from 5 to 8
        // give 0 to 8. With no finite value both ends are 0.
        layout.yMinimum = std::min(vmin, 0.0);
        layout.yMaximum = std::max(vmax, 0.0);
        const double d = layout.yMaximum - layout.yMinimum;
        yScale = d != 0 ? usableHeight / d : usableHeight / 2;
        yStep = usableHeight > 0 ? searchStep({0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100}, yScale, fh) : 0;
    }
    layout.yScale = yScale;
    layout.yMajorSpacing = yScale * yStep;
    layout.yMajorStep = yStep;
    layout.yMinorSpacing = layout.yMajorSpacing / 5;
    layout.yMinorStep = yStep / 5;
    // Pixel rows count downwards, so the negative part of the range lifts the zero line. For
    // values from -2 to 6, height 300 and fh 15, the scale is 215 / 8 = 26.875; -2 takes 53
    // pixels, and the line is at 300 - 53 - 30 - 20 = 197.
    layout.zeroLine = measures.height - toPixel(-layout.yMinimum * yScale) - 2 * fh - 20;
    return layout;
}

// Fills Measures from the widget and its current font, so that computeLayout itself needs neither.
// The old layout goes in as the previous one and is replaced by the result.
void GraphWidget::recalculate()
{
    const QFontMetrics metrics = fontMetrics();
    Measures measures;
    measures.width = width();
    measures.height = height();
    measures.fontHeight = metrics.height();
    // At least as wide as the longest label the series can get, with a gap
    // between neighbours: long times never run into each other.
    constexpr int kLabelGap = 6;
    measures.xLabelWidth = metrics.horizontalAdvance(QStringLiteral("0000s"));
    if (!m_values.empty()) {
        const auto [earliest, latest] = std::minmax_element(
            m_values.begin(), m_values.end(),
            [](const ValuePair& a, const ValuePair& b) { return a.getTimestamp() < b.getTimestamp(); });
        // Both ends are measured, as a negative start may be wider through its minus sign. The
        // quarter makes num print two decimals: 1234.9 is measured as "1234.25".
        for (const double t : {secondsOf(earliest->getTimestamp()), secondsOf(latest->getTimestamp())}) {
            // The labels between keep the digits of the larger end and may
            // carry two decimals.
            measures.xLabelWidth =
                std::max(measures.xLabelWidth, metrics.horizontalAdvance(num(std::floor(t) + 0.25)) + kLabelGap);
        }
    }
    if (m_useYValueMap) {
        int widest = 0;
        // The keys are expected to run from 0 without gaps; a missing one yields an empty text of
        // no width.
        for (int key = 0; key < m_yValueMap.size(); ++key) {
            widest = std::max(widest, metrics.horizontalAdvance(m_yValueMap.value(key)));
        }
        measures.marginTextWidth = widest;
    } else {
        measures.marginTextWidth = metrics.horizontalAdvance(QStringLiteral("000.000"));
    }
    // -1 means no value map, which differs from 0, a map without entries.
    m_layout = computeLayout(m_values, measures, m_useYValueMap ? static_cast<int>(m_yValueMap.size()) : -1, m_layout);
}

// The earliest time falls on the y axis: with a margin of 50, a start at 10 s and 53 pixels per
// second, 12 s lies at 50 + 106 = 156.
int GraphWidget::getXPos(double seconds) const
{
    return m_layout.leftMargin + toPixel((seconds - m_layout.earliestTime) * m_layout.xScale);
}

// Subtracted because larger values lie higher up, where pixel rows are smaller.
int GraphWidget::getYPos(double value) const { return m_layout.zeroLine - toPixel(value * m_layout.yScale); }

QString GraphWidget::num(double value)
{
    // The tolerance absorbs rounding errors of multiplied steps, so 2.9999999999 reads "3" while
    // 0.05 reads "0.05".
    const bool whole = std::fabs(value - std::round(value)) < 1e-6;
    return QString::number(value, 'f', whole ? 0 : 2);
}

// Has to match the test in computeLayout, or painting would work with a layout whose steps were
// zeroed.
bool GraphWidget::isDrawable() const { return !m_values.empty() && width() != 0 && height() != 0; }

void GraphWidget::resizeEvent(QResizeEvent*) { recalculate(); }

void GraphWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The axes and the grid come first so that the curve lies over them.
    drawCoords(&painter);
    drawValues(&painter);
}

void GraphWidget::drawCoords(QPainter* painter)
{
    if (!isDrawable()) {
        return;
    }
    const Layout& l = m_layout;
    const QPen axisPen = graphPen("black", 2, Qt::SolidLine);
    const QPen gridPen = graphPen("gray", 1, Qt::DotLine);
    const int w = width();
    const int h = height();
    const QFontMetrics metrics = painter->fontMetrics();
    const int fh = metrics.height();
    // Each loop draws at most the layout's tick count: a huge range or a
    // tiny step never turns into millions of lines.
    const auto forSteps = [](double from, double step, int maxTicks, auto inRange, auto draw) {
        if (!(step > 0)) {
            return;
        }
        int n = 0;
        // Each position is computed from the tick number instead of adding up steps, so rounding
        // errors do not accumulate along the axis.
        for (double v = from; inRange(v) && n < maxTicks; v = from + (++n) * step) {
            draw(v);
        }
    };
    // The maximum itself is excluded: with a value map of 3 entries it is 3, for which there is no
    // text.
    const auto upTo = [&](double max) { return [max](double v) { return v < max; }; };
    const auto downTo = [&](double min) { return [min](double v) { return v > min; }; };
    const auto untilLatest = [&](double t) { return t <= l.latestTime; };

    painter->setPen(axisPen);
    if (m_gridEnabled) {
        painter->setPen(gridPen);
        forSteps(l.earliestTime, l.xMajorStep, l.maxXTicks, untilLatest, [&](double t) {
            painter->drawLine(getXPos(t), 20, getXPos(t), h - 20);
        });
        const auto horizontal = [&](double v) { painter->drawLine(l.leftMargin, getYPos(v), w - 20, getYPos(v)); };
        forSteps(0, l.yMajorStep, l.maxYTicks, upTo(l.yMaximum), horizontal);
        forSteps(0, -l.yMajorStep, l.maxYTicks, downTo(l.yMinimum), horizontal);
        painter->setPen(axisPen);
    }
    if (!m_yTitle.isEmpty()) {
        painter->drawText(20, fh, m_yTitle);
    }
    painter->drawLine(l.leftMargin, 20, l.leftMargin, h - 20);
    painter->drawLine(10, l.zeroLine, w - 20, l.zeroLine);

    // Right-aligned, so that each text ends 5 pixels left of the axis whatever its width.
    const auto label = [&](double v, const QString& text) {
        painter->drawText(l.leftMargin - metrics.horizontalAdvance(text) - 5, getYPos(v), text);
    };
    if (m_useYValueMap) {
        // With a value map the major steps are whole numbers, so the conversion gives the key
        // exactly.
        forSteps(0, l.yMajorStep, l.maxYTicks, upTo(l.yMaximum),
                 [&](double v) { label(v, m_yValueMap.value(static_cast<int>(v))); });
    } else {
        const auto minorTick = [&](double v) { painter->drawLine(l.leftMargin - 2, getYPos(v), l.leftMargin + 2, getYPos(v)); };
        forSteps(0, l.yMinorStep, l.maxYTicks, upTo(l.yMaximum), minorTick);
        forSteps(0, -l.yMinorStep, l.maxYTicks, downTo(l.yMinimum), minorTick);
        const auto majorTick = [&](double v) {
            painter->drawLine(l.leftMargin - 5, getYPos(v), l.leftMargin + 5, getYPos(v));
            label(v, num(v));
        };
        forSteps(0, l.yMajorStep, l.maxYTicks, upTo(l.yMaximum), [&](double v) {
            if (m_gridEnabled) {
                painter->setPen(gridPen);
                painter->drawLine(l.leftMargin, getYPos(v), w - 20, getYPos(v));
                // The tick and its label, drawn next, need the solid pen again.
                painter->setPen(axisPen);
            }
            majorTick(v);
        });
        forSteps(0, -l.yMajorStep, l.maxYTicks, downTo(l.yMinimum), majorTick);
    }

    forSteps(l.earliestTime, l.xMinorStep, l.maxXTicks, untilLatest,
             [&](double t) { painter->drawLine(getXPos(t), l.zeroLine - 2, getXPos(t), l.zeroLine + 2); });
    forSteps(l.earliestTime, l.xMajorStep, l.maxXTicks, untilLatest, [&](double t) {
        const int x = getXPos(t);
        painter->drawLine(x, l.zeroLine - 5, x, l.zeroLine + 5);
        const QString text = num(t);
        // Centred under its tick; the major step was chosen so that neighbouring labels have at
        // least xLabelWidth between their centres.
        painter->drawText(x - metrics.horizontalAdvance(text) / 2, l.zeroLine + fh + 5, text);
    });
    if (!m_xTitle.isEmpty()) {
        painter->drawText(w - metrics.horizontalAdvance(m_xTitle), l.zeroLine + 2 * fh, m_xTitle);
    }
}

void GraphWidget::drawValues(QPainter* painter)
{
    if (!isDrawable()) {
        return;
    }
    const Layout& l = m_layout;
    const double marker = secondsOf(m_currentTimestamp);
    // A current time outside the series has no place on the axis, so no marker is drawn.
    if (l.earliestTime <= marker && marker <= l.latestTime) {
        painter->setPen(graphPen("blue", 1, Qt::DotLine));
        painter->drawLine(getXPos(marker), 20, getXPos(marker), height() - 20);
    }
    painter->setPen(graphPen("red", 1, Qt::SolidLine));

    // The curve as one polyline: a point left of the last drawn one is
    // skipped, and so is a value that is not finite.
    m_curve.clear();
    const ValuePair* first = nullptr;
    for (const ValuePair& p : m_values) {
        if (hasValue(p)) {
            first = &p;
            break;
        }
    }
    if (first == nullptr) {
        return;
    }
    // The curve begins at the left edge at the height of the first finite value. If the series
    // opens with NaN at 0 s and has 4 at 2 s, a level line at 4 bridges the gap.
    QPoint last(getXPos(l.earliestTime), getYPos(first->getValue()));
    m_curve.push_back(last);
    // Crosses mark the samples only above 100 pixels per second, where they have room.
    const bool crosses = l.xScale > 100;
    for (const ValuePair& p : m_values) {
        if (!hasValue(p)) {
            continue;
        }
        const QPoint q(getXPos(secondsOf(p.getTimestamp())), getYPos(p.getValue()));
        // Compares pixel columns, not times: several samples in one column are all kept, which
        // preserves a vertical swing within it.
        if (q.x() < last.x()) {
            continue;
        }
        m_curve.push_back(q);
        last = q;
    }
    painter->drawPolyline(m_curve.data(), static_cast<int>(m_curve.size()));
    if (crosses) {
        // Starts at 1 because point 0 is the added start at the left edge, not a sample.
        for (std::size_t i = 1; i < m_curve.size(); ++i) {
            const QPoint& q = m_curve[i];
            painter->drawLine(q.x() - 5, q.y() - 5, q.x() + 5, q.y() + 5);
            painter->drawLine(q.x() + 5, q.y() - 5, q.x() - 5, q.y() + 5);
        }
    }
}

/*
 * Exercises GraphWidget at two levels. The layout tests feed computeLayout a hand-built series and
 * fixed measures, so the expected scales, steps and zero line are plain arithmetic that doesn't
 * depend on the installed fonts. The paint tests put a real widget through setValues, render it
 * into a white image and count or probe pixels by colour. The label test joins the two: it
 * rebuilds the tick label rectangles from the widget's current layout and real font metrics, so it
 * has to ask for them after setValues.
 */
#include "viewers/GraphWidget.hpp"
#include "ShotFile.hpp"

#include <QImage>
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <list>
#include <vector>

using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

std::list<GraphWidget::ValuePair> series(std::initializer_list<std::pair<double, double>> points)
{
    std::list<GraphWidget::ValuePair> list;
    for (const auto& [t, v] : points) {
        // Rounding matters because the cast cuts off the fraction: a product that lands just below
        // a whole millisecond would come out one too small. The default ptime is not_a_date_time,
        // so a point's place in time comes from the offset alone.
        list.emplace_back(ptime(), milliseconds(static_cast<long>(std::llround(t * 1000))), v);
    }
    return list;
}

// The sums below rest on these numbers: at 600 x 400 the plot is 600 - 50 - 20 = 530 pixels wide
// and 400 - 3 * 15 - 40 = 315 high. Changing a default here shifts the expected values of the
// layout tests.
GraphWidget::Measures measures(int width, int height, int fontHeight = 15)
{
    GraphWidget::Measures m;
    m.width = width;
    m.height = height;
    m.fontHeight = fontHeight;
    m.xLabelWidth = 30;
    m.marginTextWidth = 45; // left margin 50
    return m;
}

TEST(GraphWidgetLayoutTest, TickStepsFromSizeAndFont)
{
    // Ten seconds over 530 pixels give 53 per second, and ten units over 315 give 31.5 per unit. A
    // major y step of 0.5 takes 15.75 pixels, just above the font height of 15, and an x step of 1
    // leaves 53 pixels for a label of 30.
    const auto l = GraphWidget::computeLayout(series({{0, -2}, {10, 8}}), measures(600, 400), -1, {});
    EXPECT_EQ(l.leftMargin, 50);
    EXPECT_DOUBLE_EQ(l.xScale, 53);
    EXPECT_DOUBLE_EQ(l.xMajorStep, 1);
    EXPECT_DOUBLE_EQ(l.xMinorStep, 0.2);
    EXPECT_DOUBLE_EQ(l.yScale, 31.5);
    EXPECT_DOUBLE_EQ(l.yMajorStep, 0.5);
    EXPECT_DOUBLE_EQ(l.yMinorStep, 0.1);
    EXPECT_EQ(l.yMinimum, -2);
    EXPECT_EQ(l.yMaximum, 8);
    // The bottom of the plot is 400 - 30 - 20 = 350 and the value -2 lies 2 * 31.5 = 63 pixels
    // under the axis, which puts zero at 287.
    EXPECT_EQ(l.zeroLine, 287);
}

TEST(GraphWidgetLayoutTest, SpecialSeries)
{
    // A single point: span 0, half the usable width per second.
    const auto single = GraphWidget::computeLayout(series({{3.27, 1}}), measures(600, 400), -1, {});
    EXPECT_DOUBLE_EQ(single.xScale, 265);
    EXPECT_DOUBLE_EQ(single.earliestTime, 3.27);
    // All zeros: range [0, 0], scale H / 2.
    const auto zeros = GraphWidget::computeLayout(series({{0, 0}, {1, 0}}), measures(600, 400), -1, {});
    EXPECT_EQ(zeros.yMaximum, 0);
    EXPECT_EQ(zeros.yMinimum, 0);
    EXPECT_DOUBLE_EQ(zeros.yScale, 157.5);
    // Only negative values: the x axis near the top.
    const auto negative = GraphWidget::computeLayout(series({{0, -4}, {1, -1}}), measures(600, 400), -1, {});
    EXPECT_EQ(negative.yMaximum, 0);
    EXPECT_EQ(negative.yMinimum, -4);
    // The whole plot height lies below the axis here, so zero is at y = 35.
    EXPECT_EQ(negative.zeroLine, 400 - 315 - 30 - 20);
    const auto positive = GraphWidget::computeLayout(series({{0, 1}, {1, 4}}), measures(600, 400), -1, {});
    EXPECT_EQ(positive.zeroLine, 400 - 30 - 20);
    // Nothing to draw: steps and range are zero, the scales stay.
    const auto empty = GraphWidget::computeLayout({}, measures(600, 400), -1, positive);
    EXPECT_EQ(empty.xMajorStep, 0);
    EXPECT_EQ(empty.yMaximum, 0);
    EXPECT_EQ(empty.xScale, positive.xScale);
    // A value map of three entries.
    const auto map = GraphWidget::computeLayout(series({{0, 1}, {1, 2}}), measures(600, 400), 3, {});
    // The entry count sets the range, not the data: the largest value is 2, yet the maximum is 3,
    // and 315 / 3 gives 105 pixels an entry.
    EXPECT_EQ(map.yMaximum, 3);
    EXPECT_DOUBLE_EQ(map.yScale, 105);
    EXPECT_DOUBLE_EQ(map.yMajorStep, 1);
    EXPECT_EQ(map.zeroLine, 400 - 30 - 20);
}

TEST(GraphWidgetLayoutTest, HostileValuesKeepTheTickCountBounded)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {inf, -inf, std::nan(""), 1e12, 65535.0}) {
        const auto l = GraphWidget::computeLayout(series({{0, 1}, {1, bad}, {2, 3}}), measures(600, 400), -1, {});
        EXPECT_TRUE(std::isfinite(l.yScale)) << bad;
        EXPECT_TRUE(std::isfinite(l.yMaximum) && std::isfinite(l.yMinimum)) << bad;
        ASSERT_GT(l.yMajorStep, 0) << bad;
        // A tick loop draws at most maxYTicks lines; the range needs no more.
        const double ticks = (l.yMaximum - l.yMinimum) / l.yMinorStep;
        // The limit is one tick for every two pixels of plot height, 315 / 2 = 157.5.
        EXPECT_LE(std::min(ticks, static_cast<double>(l.maxYTicks)), (400 - 45 - 40) / 2.0) << bad;
    }
    // No usable height: no y steps, also with a value map.
    for (int entries : {-1, 4}) {
        // A height of 80 would leave the plot 80 - 45 - 40 = -5 pixels.
        const auto l = GraphWidget::computeLayout(series({{0, 1}, {1, 2}}), measures(600, 80), entries, {});
        EXPECT_EQ(l.yMajorStep, 0) << entries;
    }
}

TEST(GraphWidgetLayoutTest, TickLabels)
{
    EXPECT_EQ(GraphWidget::num(3), "3");
    EXPECT_EQ(GraphWidget::num(3.27), "3.27");
    EXPECT_EQ(GraphWidget::num(2.5), "2.50");
    // A value this close to a whole number loses its decimals; the fractions above get two, padded
    // with a zero if needed.
    EXPECT_EQ(GraphWidget::num(3.0000001), "3");
    EXPECT_EQ(GraphWidget::num(-0.5), "-0.50");
}

class GraphWidgetPaintTest : public ::testing::Test
{
protected:
    GraphWidgetPaintTest()
    {
        widget.resize(600, 400);
        // show() gives the widget its visible state, while this attribute keeps a window from
        // appearing on the screen.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
    }
    QImage grab()
    {
        QImage image(widget.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        // Without DrawWindowBackground among the flags the white fill stays in place, so any other
        // colour in the image was painted by the widget.
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    static int countColour(const QImage& image, QColor colour, QRect area = {})
    {
        // A default QRect is null and stands for the whole image. right() and bottom() name the
        // last column and row inside the rectangle, hence the <= in both loops.
        const QRect r = area.isNull() ? image.rect() : area;
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                n += image.pixelColor(x, y) == colour ? 1 : 0;
            }
        }
        return n;
    }
    GraphWidget widget;
};

TEST_F(GraphWidgetPaintTest, EmptySeriesDrawsNothing)
{
    widget.setXTitle("t");
    widget.setYTitle("v");
    widget.setValues({});
    const QImage image = grab();
    EXPECT_EQ(countColour(image, Qt::white), image.width() * image.height());
}

TEST_F(GraphWidgetPaintTest, MarkerOnlyInsideTheTimeRange)
{
    widget.setValues(series({{1, 1}, {5, 2}}));
    widget.setCurrentTimestamp(seconds(3));
    const int x = widget.getXPos(3);
    // Looks at a single column at the marker's time; asking for more than 20 blue pixels tells a
    // line from a stray dot.
    EXPECT_GT(countColour(grab(), QColor("blue"), QRect(x, 20, 1, 360)), 20);
    widget.setCurrentTimestamp(seconds(7));
    EXPECT_EQ(countColour(grab(), QColor("blue")), 0);
    grab().save(testsupport::shotPath(QStringLiteral("graph-widget")));
}

TEST_F(GraphWidgetPaintTest, CrossesAboveOneHundredPixelsPerSecond)
{
    widget.setValues(series({{0, 1}, {1, 2}}));
    ASSERT_GT(widget.getLayout().xScale, 100);
    // Positions are read after setValues because the new series changes the scale. A curve rising
    // to its last point arrives from the lower left, so red to the upper right belongs to the
    // cross.
    const QPoint q(widget.getXPos(1), widget.getYPos(2));
    // The cross's arm 4 pixels up and right of the point.
    EXPECT_EQ(grab().pixelColor(q + QPoint(4, -4)), QColor("red"));
    widget.setValues(series({{0, 1}, {100, 2}}));
    ASSERT_LT(widget.getLayout().xScale, 100);
    // Over 100 seconds the curve climbs gently, so a pixel 4 left and 4 up from its end lies above
    // it and would be red only through a cross.
    const QPoint p(widget.getXPos(100), widget.getYPos(2));
    EXPECT_NE(grab().pixelColor(p + QPoint(-4, -4)), QColor("red"));
}

TEST_F(GraphWidgetPaintTest, HostileSeriesPaints)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {inf, -inf, std::nan(""), 1e12, 65535.0}) {
        widget.setValues(series({{0, 1}, {1, bad}, {2, 3}}));
        const QImage image = grab();
        EXPECT_GT(countColour(image, QColor("red")), 0) << bad;
    }
    QMap<int, QString> map{{0, "off"}, {1, "on"}};
    widget.setYValueMap(map);
    widget.setUseYTitleMap(true);
    widget.resize(300, 200); // 3 font heights + 40 leave little or no height
    widget.setValues(series({{0, 0}, {1, 1}}));
    // No pixel is checked: the test passes if painting with a value map gets through at this size.
    grab();
}

} // namespace

namespace {

// The x tick labels as the widget draws them, left to right.
std::vector<QRect> xLabelRects(const GraphWidget& widget)
{
    const GraphWidget::Layout& l = widget.getLayout();
    const QFontMetrics metrics = widget.fontMetrics();
    std::vector<QRect> rects;
    // An empty layout has a step of 0 and yields no rectangles; maxXTicks ends the loop even if
    // the step is too small to move t.
    for (int n = 0; n < l.maxXTicks && l.xMajorStep > 0; ++n) {
        // Multiplying instead of adding up keeps rounding errors from growing with n.
        const double t = l.earliestTime + n * l.xMajorStep;
        if (t > l.latestTime) {
            break;
        }
        const QString text = GraphWidget::num(t);
        const int width = metrics.horizontalAdvance(text);
        rects.emplace_back(widget.getXPos(t) - width / 2, l.zeroLine + 5, width, metrics.height());
    }
    return rects;
}

} // namespace

TEST_F(GraphWidgetPaintTest, TickLabelsNeverOverlap)
{
    struct Case {
        int width;
        int height;
        double from;
        double span;
        double low;
        double high;
    };
    const Case cases[] = {
        {600, 400, 0, 1000, -2, 8},      // below one pixel per second
        {600, 400, 3.27, 10, 0, 100},    // times with decimals
        {316, 200, 0, 240, 0, 45},       // a first start's small window
        {800, 300, 12345.67, 30, -1, 1}, // long times
        {250, 200, 99000, 5000, 0, 1e6}, // long times, few pixels
        {600, 210, 0, 60, -40, 40},      // a low window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " from " + std::to_string(c.from) +
                     " for " + std::to_string(c.span));
        widget.resize(c.width, c.height);
        // Low, high, low at the start, middle and end fill both ranges with three points; the
        // second case gives 3.27, 8.27 and 13.27 s with the values 0, 100 and 0.
        widget.setValues(series({{c.from, c.low}, {c.from + c.span / 2, c.high}, {c.from + c.span, c.low}}));
        const std::vector<QRect> rects = xLabelRects(widget);
        ASSERT_GE(rects.size(), 1u);
        for (std::size_t i = 1; i < rects.size(); ++i) {
            // right() is the last pixel inside a label, so the strict comparison lets neighbours
            // touch but not share a column.
            EXPECT_LT(rects[i - 1].right(), rects[i].left()) << "x labels " << i - 1 << " and " << i;
        }
        // The y labels stand at least a font height apart.
        const GraphWidget::Layout& l = widget.getLayout();
        if (l.yMajorStep > 0) {
            // The product of two doubles may fall a hair short of the font height, which 1e-9
            // absorbs.
            EXPECT_GE(l.yMajorStep * l.yScale, widget.fontMetrics().height() - 1e-9);
        }
        grab();
    }
}

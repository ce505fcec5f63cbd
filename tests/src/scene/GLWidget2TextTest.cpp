// What the 3D scene computes without a GL context: the scene's number
// format, the grid steps by scale and unit, and the reporting of debug-shape
// groups.
#include "scene/GLWidget2.hpp"

#include "research/geometry/Box2D.hpp"
#include "research/measurements/LogShape.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vard::research;

// A value within a small tolerance of a whole number loses its decimals: 3.999996 becomes "4 m",
// while 0.04 is too far from 0 and keeps one, "0,0 m". The number is taken to be in the shown unit
// already, so 2.5 with the flag off prints as "2.5 ft" and is not converted.
TEST(GLWidget2TextTest, NumWritesWholeLengthsWithoutDecimalsAndACommaInMetricMode)
{
    struct Case {
        bool metric;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {true, 3.999996, "4 m"}, {true, 0.04, "0,0 m"}, {true, 2.5, "2,5 m"}, {true, 5.0, "5 m"},
        {true, -15.0, "-15 m"},  {false, 2.5, "2.5 ft"}, {false, 50.0, "50 ft"}, {false, 15.24 / 0.3048, "50 ft"},
    };
    GLWidget2 widget(nullptr);
    for (const Case& c : cases) {
        widget.setUnitMetricFlag(c.metric);
        EXPECT_EQ(widget.num(c.value), QString::fromUtf8(c.text)) << c.value;
    }
}

// Relies on a fresh widget: a call of setUnitMetricFlag, even with true, would replace the initial
// suffix by one with a blank.
TEST(GLWidget2TextTest, NumUsesTheSuffixWithoutBlankBeforeTheUnitIsFirstSet)
{
    GLWidget2 widget(nullptr);
    EXPECT_EQ(widget.num(5), QStringLiteral("5m"));
}

TEST(GLWidget2TextTest, StepSizesFollowTheScaleTablesWithAnInclusiveFirstBound)
{
    struct Case {
        bool metric;
        double scale;
        double step;
        double localized;
    };
    // The step is in metres and the localized step in the shown unit, so in feet mode 45.72 m
    // stands beside 150 ft (150 * 0.3048). Scale 0.01 still gives 50 and 0.011 already 20, which
    // pins the first bound as inclusive.
    const Case cases[] = {
        {true, 0.005, 50, 50},  {true, 0.01, 50, 50},   {true, 0.011, 20, 20},  {true, 0.025, 10, 10},
        {true, 0.05, 5, 5},     {true, 0.2, 2, 2},      {true, 0.3, 1, 1},      {true, 0.5, 0.5, 0.5},
        {true, 1.0, 0.2, 0.2},  {true, 2.0, 0.1, 0.1},  {false, 0.01, 45.72, 150}, {false, 0.03, 30.48, 100},
        {false, 0.05, 15.24, 50}, {false, 0.3, 3.048, 10}, {false, 0.5, 1.524, 5},
    };
    GLWidget2 widget(nullptr);
    for (const Case& c : cases) {
        widget.setUnitMetricFlag(c.metric);
        widget.setScale(c.scale);
        EXPECT_NEAR(widget.getStepSize(), c.step, 1e-9) << c.scale << (c.metric ? " m" : " ft");
        EXPECT_NEAR(widget.getLocalizedStepSize(), c.localized, 1e-9) << c.scale;
    }
}

TEST(GLWidget2TextTest, ADebugShapeGroupIsReportedOnceAndDecidesWhetherTheShapeIsDrawn)
{
    GLWidget2 widget(nullptr);
    QSignalSpy seen(&widget, &GLWidget2::sig_encounteredGroup);
    LogBox2D lane(Box2D(), "lane marking");
    lane.setGroup("lanes");
    LogBox2D other(Box2D(), "obstacle");
    other.setGroup("obstacles");
    const LogBox2D bare;

    widget.setLogAllGroups(false);
    widget.addLoggedGroup(QStringLiteral("lanes"));
    // Asked twice on purpose: the second call must accept the shape again without a second signal.
    EXPECT_TRUE(widget.acceptDebugShape(lane));
    EXPECT_TRUE(widget.acceptDebugShape(lane));
    EXPECT_FALSE(widget.acceptDebugShape(other));
    // A shape without text and properties has no group: drawn only when all
    // groups are, and never reported.
    EXPECT_FALSE(widget.acceptDebugShape(bare));
    widget.setLogAllGroups(true);
    EXPECT_TRUE(widget.acceptDebugShape(other));
    EXPECT_TRUE(widget.acceptDebugShape(bare));

    // Five questions about three shapes leave two signals: one for "lanes", one for "obstacles"
    // although it was refused first and accepted later, and none for the bare shape.
    ASSERT_EQ(seen.count(), 2);
    EXPECT_EQ(seen.at(0).at(0).toString(), QStringLiteral("lanes"));
    EXPECT_EQ(seen.at(1).at(0).toString(), QStringLiteral("obstacles"));
}

TEST(GLWidget2TextTest, ZoomInStopsBelowTenAndZoomOutHasNoLimit)
{
    GLWidget2 widget(nullptr);
    for (int i = 0; i < 100; ++i) {
        widget.zoomin();
    }
    // Together the two checks place the final scale above 10 / 1.2, about 8.33, and at most 10:
    // one more step would pass the limit.
    EXPECT_LE(widget.getScale(), 10.0);
    EXPECT_GT(widget.getScale() * 1.2, 10.0);
    widget.setScale(1e-3);
    for (int i = 0; i < 100; ++i) {
        widget.zoomout();
    }
    // The expected value is about 1.2e-11, so the tolerance has to be far smaller than that to
    // mean anything.
    EXPECT_NEAR(widget.getScale(), 1e-3 / std::pow(1.2, 100), 1e-15);
}

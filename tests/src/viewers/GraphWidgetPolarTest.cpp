/*
 * Checks the polar graph first through its static geometry functions, then through pictures
 * painted into images, and last through the sensor noise viewer that feeds it. The picture tests
 * take the centre and radius from the same geometry function and look for pixels where the angles
 * put them. Dense rays are held against a plain drawing of each ray, and that full picture in turn
 * is the measure for partial repaints. The viewer tests send frames or move controls and then read
 * the values, range, layers and angles that reach the graph.
 */
#include "viewers/GraphWidgetPolar.hpp"
#include "viewers/ViewerSensorNoiseGraph.hpp"

#include "FakePlayer.hpp"
#include "GuiFrames.hpp"
#include "ui_SensorNoiseGraph.h"

#include "research/data/Scan.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/data/SensorNoiseMap.hpp"
#include "ShotFile.hpp"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <list>

using vard::research::Scan;
using vard::research::ScannerInfo;
using vard::research::SensorNoiseMap;
using vard::research::SensorNoiseMapItem;

namespace {

// Keeps only the labels, in ring order. The fixed radius of 100 does not matter to the tests that
// use it, as the radii are checked apart.
QStringList ringLabels(double minimum, double maximum)
{
    QStringList labels;
    for (const auto& ring : GraphWidgetPolar::rings(minimum, maximum, 100)) {
        labels << ring.label;
    }
    return labels;
}

// A minimum of 0 gives linear rings at round steps; a minimum of 10 gives one ring for each power
// of ten up to the maximum, so 5000 stops at 10^3. A range whose maximum is not above its minimum
// gives no rings.
TEST(GraphWidgetPolarTest, GeometryRingsAndLabels)
{
    const auto g = GraphWidgetPolar::geometry(200, 200);
    EXPECT_EQ(g.centreX, 100);
    EXPECT_EQ(g.centreY, 180);
    EXPECT_EQ(g.radius, 55);

    EXPECT_EQ(ringLabels(0, 10000), QStringList({"2000", "4000", "6000", "8000", "10000"}));
    EXPECT_EQ(ringLabels(0, 30000), QStringList({"5000", "10000", "15000", "20000", "25000", "30000"}));
    EXPECT_EQ(ringLabels(0, 1000), QStringList({"200", "400", "600", "800", "1000"}));
    EXPECT_EQ(ringLabels(10, 10000), QStringList({"10^1", "10^2", "10^3", "10^4"}));
    EXPECT_EQ(ringLabels(10, 30000), QStringList({"10^1", "10^2", "10^3", "10^4"}));
    EXPECT_EQ(ringLabels(10, 5000), QStringList({"10^1", "10^2", "10^3"}));
    EXPECT_TRUE(ringLabels(0, 0).isEmpty());
    EXPECT_TRUE(ringLabels(10, 1).isEmpty());
    // On the linear scale the first ring, 2000 of 10000, lies at 20 of 100. On the logarithmic
    // scale 10^2 lies at 2/4 of the radius, which is 50.
    const auto linear = GraphWidgetPolar::rings(0, 10000, 100);
    EXPECT_EQ(linear[0].radius, 20);
    const auto log = GraphWidgetPolar::rings(10, 10000, 100);
    EXPECT_EQ(log[1].radius, 50);
    // The rim stands for the maximum and not for the last power of ten: 10^4 lies at 4 / 4.477 of
    // 100, cut to 89, inside the rim.
    EXPECT_EQ(GraphWidgetPolar::rings(10, 30000, 100)[3].radius, static_cast<int>(4 / std::log10(30000.0) * 100));

    // Whole numbers show no decimals, others show two. The last case has a tiny rounding error and
    // must still count as whole.
    EXPECT_EQ(GraphWidgetPolar::num(2.5), "2.50");
    EXPECT_EQ(GraphWidgetPolar::num(2000), "2000");
    EXPECT_EQ(GraphWidgetPolar::num(3.0000001), "3");
}

TEST(GraphWidgetPolarTest, RayLengthsAndLayers)
{
    // A value above the maximum is cut to the rim, and lengths are truncated: 5000 of 10000 at
    // radius 55 is 27.5 and gives 27.
    EXPECT_EQ(GraphWidgetPolar::rayLength(0, 10000, 15000, 55), 55);
    EXPECT_EQ(GraphWidgetPolar::rayLength(0, 10000, 5000, 55), 27);
    // -1 means that there is no ray, for a value of 0 on the linear scale as for an empty range.
    // It differs from a length of 0, which the value 1 has on the logarithmic scale because
    // log10(1) is 0.
    EXPECT_EQ(GraphWidgetPolar::rayLength(0, 10000, 0, 55), -1);
    EXPECT_EQ(GraphWidgetPolar::rayLength(10, 10000, 1, 55), 0);
    EXPECT_EQ(GraphWidgetPolar::rayLength(10, 1, 5, 55), -1);
    EXPECT_EQ(GraphWidgetPolar::rayLength(0, 0, 5, 55), -1);

    GraphWidgetPolar graph;
    // Layers 0 to 7 are selected at the start, 8 to 15 are not.
    for (vard::research::UINT16 layer = 0; layer < 16; ++layer) {
        EXPECT_EQ(graph.selectedLayer(layer), layer < 8) << layer;
    }
    graph.deselectLayer(2);
    graph.selectLayer(12, true);
    // 16 is one past the last layer: selecting it must have no effect, and asking for it answers
    // false.
    graph.selectLayer(16);
    EXPECT_FALSE(graph.selectedLayer(2));
    EXPECT_TRUE(graph.selectedLayer(12));
    EXPECT_FALSE(graph.selectedLayer(16));
}

// DrawChildren without DrawWindowBackground keeps the widget's background out of the image. What
// the graph does not paint therefore stays white, and the tests below count white as not drawn.
QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Looks at the pixel and its eight neighbours, since a line's end may land one pixel off the
// computed point through rounding.
bool colourNear(const QImage& image, QPoint at, QColor colour)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (image.pixelColor(at + QPoint(dx, dy)) == colour) {
                return true;
            }
        }
    }
    return false;
}

TEST(GraphWidgetPolarTest, ValuesRightOfTheVerticalBoundariesLeft)
{
    GraphWidgetPolar graph;
    graph.resize(400, 400);
    graph.setRange(0, 100);
    EXPECT_EQ(render(graph).pixelColor(200, 100), QColor(Qt::white)) << "an empty list draws no frame";

    // Both boundaries get the same angle, so they fall on one line and the other side is left to
    // the ray. The value equals the range's maximum, so its ray reaches the rim.
    graph.setStartEndAngle(0.5f, 0.5f);
    graph.setValues({GraphWidgetPolar::ValuePair(0.5f, 100, 0)});
    const QImage image = render(graph);
    image.save(testsupport::shotPath(QStringLiteral("polar-graph")));
    const auto g = GraphWidgetPolar::geometry(400, 400);
    // The point lies 100 pixels along the ray: 47 across and 87 up for the angle 0.5. The same
    // positive angle goes to the right for a value and to the left for a boundary, hence + dx and
    // - dx below.
    const int dx = static_cast<int>(100 * std::sin(0.5));
    const int dy = static_cast<int>(100 * std::cos(0.5));
    const vard::research::ColorMapper colours;
    EXPECT_TRUE(colourNear(image, QPoint(g.centreX + dx, g.centreY - dy), colours.getScanPointColor(0, 0)));
    EXPECT_TRUE(colourNear(image, QPoint(g.centreX - dx, g.centreY - dy), QColor("blue")));
    EXPECT_FALSE(colourNear(image, QPoint(g.centreX - dx, g.centreY - dy), colours.getScanPointColor(0, 0)));
}

// Many rays, several to a pixel of the rim in each layer.
std::list<GraphWidgetPolar::ValuePair> denseRays()
{
    std::list<GraphWidgetPolar::ValuePair> values;
    for (int i = 0; i < 10000; ++i) {
        // Values run from 1000 to 9999. As 7919 shares no factor with 9000, neighbouring rays
        // differ widely in length: the first three are 1000, 8919 and 7838.
        values.emplace_back(static_cast<float>(-M_PI / 2 + M_PI * i / 10000), 1000 + (i * 7919) % 9000, i % 4);
    }
    return values;
}

// The picture of dense rays is the one of every ray drawn one after the
// other, but for pixels here and there.
TEST(GraphWidgetPolarTest, DenseRaysLookAsEveryRayDrawn)
{
    const QSize size(1280, 720);
    const std::list<GraphWidgetPolar::ValuePair> values = denseRays();
    GraphWidgetPolar graph;
    graph.resize(size);
    graph.setRange(0, 10000);
    graph.setStartEndAngle(1.4f, -1.4f);

    // Today's picture: the frame alone (a list whose only value draws no
    // ray), then each ray in its layer's colour in list order.
    graph.setValues({GraphWidgetPolar::ValuePair(0.0f, 0, 0)});
    QImage expected = render(graph);
    {
        QPainter painter(&expected);
        const auto g = GraphWidgetPolar::geometry(size.width(), size.height());
        const vard::research::ColorMapper colours;
        // No dense value is 0, so rayLength never answers -1 here and each ray can be drawn
        // unchecked.
        for (const auto& value : values) {
            const int r = GraphWidgetPolar::rayLength(0, 10000, value.getValue(), g.radius);
            painter.setPen(QPen(colours.getScanPointColor(value.getLayer(), 0), 1));
            painter.drawLine(g.centreX, g.centreY, g.centreX + static_cast<int>(r * std::sin(value.getAngle())),
                             g.centreY - static_cast<int>(r * std::cos(value.getAngle())));
        }
    }
    graph.setValues(values);
    const QImage image = render(graph);
    image.save(testsupport::shotPath(QStringLiteral("polar-graph-dense")));
    int differing = 0;
    int drawn = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            drawn += want != qRgb(255, 255, 255) ? 1 : 0;
            differing += image.pixel(x, y) != want ? 1 : 0;
        }
    }
    // Enough pixels must be drawn, or the share of differing ones below would say little.
    ASSERT_GT(drawn, 50000);
    // Where all layers' rays cross near the centre, which layer's colour a
    // pixel shows depends on the rays drawn last; elsewhere they agree.
    EXPECT_LT(differing, drawn / 10) << differing << " of " << drawn << " drawn pixels differ";
}

// A repaint of part of the widget (an uncovered corner, a region of a
// window) paints that part pixel for pixel as the whole picture has it, and
// nothing beside it.
TEST(GraphWidgetPolarTest, PartOfTheWidgetPaintsAsTheWholePicture)
{
    GraphWidgetPolar graph;
    graph.resize(1280, 720);
    graph.setRange(0, 10000);
    graph.setStartEndAngle(1.4f, -1.4f);
    graph.setValues(denseRays());
    const QImage whole = render(graph);
    // Around the centre, across the rim and the labels, a sliver of one column.
    for (const QRect part : {QRect(600, 640, 90, 70), QRect(850, 80, 430, 640), QRect(0, 0, 700, 400),
                             QRect(641, 0, 1, 720)}) {
        QImage image(whole.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        // The offset puts the part at its own place in the image; with an offset of zero it would
        // land in the top left corner and could not be compared by coordinates.
        graph.render(&image, part.topLeft(), QRegion(part), QWidget::DrawChildren);
        int wrong = 0;
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // One comparison covers both rules: inside the part the pixel must equal the whole
                // picture, outside it must still be white. No difference is tolerated here, unlike
                // for the dense rays, so what a pixel shows must not depend on the area being
                // repainted.
                const QRgb want = part.contains(x, y) ? whole.pixel(x, y) : qRgb(255, 255, 255);
                wrong += image.pixel(x, y) != want ? 1 : 0;
                drawn += part.contains(x, y) && want != qRgb(255, 255, 255) ? 1 : 0;
            }
        }
        // A part that is white in the whole picture would pass without proving anything.
        EXPECT_GT(drawn, 0) << part.x() << "," << part.y();
        EXPECT_EQ(wrong, 0) << part.x() << "," << part.y() << " " << part.width() << "x" << part.height();
    }
}

class SensorNoiseGraphTest : public ::testing::Test
{
protected:
    SensorNoiseGraphTest()
        : settings(dir.filePath("s.ini"), QSettings::IniFormat),
          player(&settings),
          viewer(&settings, "Sensor Noise Graph", &player)
    {
    }

    // The limit travels in the map's reserved field. One item has a factor exactly at the limit,
    // the other a factor one above it beside a valid 120. The limit must stay below 65535, or the
    // cast would wrap the sum to 0.
    static boost::shared_ptr<SensorNoiseMap> noiseMap(vard::research::UINT16 limit)
    {
        auto map = boost::make_shared<SensorNoiseMap>();
        map->setReserved0(limit);
        map->setThresholdDefault(0.035f);
        map->setThresholdNearRange(0.5f);
        SensorNoiseMapItem atLimit;
        atLimit.setNoiseFactors(0.1f, limit, 0, 0, 1);
        SensorNoiseMapItem above;
        above.setNoiseFactors(0.2f, static_cast<vard::research::UINT16>(limit + 1), 120, 2, 5);
        map->push_back(atLimit);
        map->push_back(above);
        return map;
    }

    // The order of these members matters: each is built from those above it, and the viewer goes
    // first at the end, while the player and the settings it was given still exist.
    QTemporaryDir dir;
    QSettings settings;
    testsupport::FakePlayer player;
    ViewerSensorNoiseGraph viewer;
};

TEST_F(SensorNoiseGraphTest, NoiseFactorsUpToTheLimitBecomeRays)
{
    viewer.newFrame(testsupport::makeGuiFrame({noiseMap(300)}), Viewer::HintNormal);
    const auto& values = viewer.getGraph()->getValues();
    // Of the four factors two remain: 300, which equals the limit, and 120 with layer 5. The zeros
    // and 301 are dropped.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_FLOAT_EQ(values.front().getAngle(), 0.1f);
    EXPECT_EQ(values.front().getValue(), 300);
    EXPECT_EQ(values.back().getValue(), 120);
    EXPECT_EQ(values.back().getLayer(), 5);
    // The thresholds are shown multiplied by 1000: 0.035 becomes 35.
    EXPECT_EQ(viewer.form().label_thrDefault->text(), "35");
    EXPECT_EQ(viewer.form().label_thrHigh->text(), "500");
    EXPECT_EQ(viewer.form().label_Res0->text(), "300");

    // A limit of 0 draws nothing new: the graph keeps its values.
    viewer.newFrame(testsupport::makeGuiFrame({noiseMap(0)}), Viewer::HintNormal);
    EXPECT_EQ(viewer.getGraph()->getValues().size(), 2u);
    EXPECT_EQ(viewer.form().label_Res0->text(), "0");
}

TEST_F(SensorNoiseGraphTest, ControlsSetScaleAndLayers)
{
    GraphWidgetPolar* graph = viewer.getGraph();
    EXPECT_EQ(graph->getRangeMaximum(), 10000);
    EXPECT_EQ(graph->getRangeMinimum(), 0);
    // The check boxes count from 1 and the layers from 0, so L2 switches layer 1. The others are
    // checked to see that they stay selected.
    viewer.form().checkBoxL2->setChecked(false);
    EXPECT_FALSE(graph->selectedLayer(1));
    EXPECT_TRUE(graph->selectedLayer(0));
    EXPECT_TRUE(graph->selectedLayer(4));
    EXPECT_TRUE(graph->selectedLayer(7));
    viewer.form().comboBoxMaxValue->setCurrentIndex(0);
    EXPECT_EQ(graph->getRangeMaximum(), 30000);
    // The logarithmic scale is chosen through the minimum alone: 10 in place of 0 makes the graph
    // space its rings by powers of ten.
    viewer.form().checkBoxLogScale->setChecked(true);
    EXPECT_EQ(graph->getRangeMinimum(), 10);
}

TEST_F(SensorNoiseGraphTest, ScanAnglesBecomeTheBoundaries)
{
    // A scan without scanner infos gives the half circle from +90 to -90 degrees; the second scan
    // shows that the angles of a scanner info replace it.
    auto scan = boost::make_shared<Scan>();
    viewer.newFrame(testsupport::makeGuiFrame({scan}), Viewer::HintNormal);
    EXPECT_FLOAT_EQ(viewer.getGraph()->getStartAngle(), static_cast<float>(M_PI / 2));
    EXPECT_FLOAT_EQ(viewer.getGraph()->getEndAngle(), static_cast<float>(-M_PI / 2));

    auto withInfo = boost::make_shared<Scan>();
    ScannerInfo info;
    info.setStartAngle(0.8f);
    info.setEndAngle(-0.7f);
    withInfo->getScannerInfos().push_back(info);
    viewer.newFrame(testsupport::makeGuiFrame({withInfo}), Viewer::HintNormal);
    EXPECT_FLOAT_EQ(viewer.getGraph()->getStartAngle(), 0.8f);
    EXPECT_FLOAT_EQ(viewer.getGraph()->getEndAngle(), -0.7f);
}

} // namespace

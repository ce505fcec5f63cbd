// The empty two-dimensional graph: its minimum size, its series store, and
// the drawing steps its events call; as it stands it draws nothing over its
// background.
#include "viewers/GraphWidget2D.hpp"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

class GraphWidget2DSteps : public GraphWidget2D
{
public:
    QStringList steps;

protected:
    void drawCoords() override { steps.append(QStringLiteral("coords")); }
    void drawValues() override { steps.append(QStringLiteral("values")); }
    void recalculate() override { steps.append(QStringLiteral("recalculate")); }
};

TEST(GraphWidget2DTest, EventsCallTheDrawingStepsAndNothingIsDrawn)
{
    GraphWidget2DSteps graph;
    EXPECT_EQ(graph.minimumSize(), QSize(200, 200));
    graph.getValues()[QStringLiteral("speed")] = {{0.0, 1.0}, {1.0, 2.5}};
    EXPECT_EQ(graph.getValues().value(QStringLiteral("speed")).size(), 2);

    // A paint event runs the two drawing steps in order, a resize event the
    // recalculation alone.
    QPaintEvent paint(QRect(0, 0, 300, 250));
    QApplication::sendEvent(&graph, &paint);
    EXPECT_EQ(graph.steps, (QStringList{QStringLiteral("coords"), QStringLiteral("values")}));
    graph.steps.clear();
    QResizeEvent resize(QSize(400, 260), QSize(300, 250));
    QApplication::sendEvent(&graph, &resize);
    EXPECT_EQ(graph.steps, QStringList{QStringLiteral("recalculate")});
    // Drawing it on screen goes through the same steps.
    graph.steps.clear();
    (void)graph.grab();
    ASSERT_GE(graph.steps.size(), 2);
    EXPECT_EQ(graph.steps.mid(graph.steps.size() - 2), (QStringList{QStringLiteral("coords"), QStringLiteral("values")}));

    // The base draws nothing: every pixel is the background.
    GraphWidget2D plain;
    plain.resize(220, 210);
    const QImage shown = plain.grab().toImage();
    const QRgb background = shown.pixel(0, 0);
    for (int y = 0; y < shown.height(); y += 7) {
        for (int x = 0; x < shown.width(); x += 7) {
            ASSERT_EQ(shown.pixel(x, y), background) << x << "," << y;
        }
    }
}

} // namespace

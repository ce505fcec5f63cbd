/*
 * Runs the drawing steps in a fixed order: coordinates first, so that the values painted next lie
 * over them.
 */
#include "viewers/GraphWidget2D.hpp"

#include <QPaintEvent>
#include <QResizeEvent>

GraphWidget2D::GraphWidget2D(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(200, 200);
}

GraphWidget2D::~GraphWidget2D() = default;

void GraphWidget2D::paintEvent(QPaintEvent* /*event*/)
{
    drawCoords();
    drawValues();
}

void GraphWidget2D::resizeEvent(QResizeEvent* /*event*/)
{
    recalculate();
}

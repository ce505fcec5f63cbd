/*
 * Builds the scroll area around a viewer's content; the area takes ownership of the content.
 */
#include "viewers/ViewerScrollArea.hpp"

#include <QScrollArea>

QScrollArea* makeViewerScrollArea(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

/*
 * Places a table without rows or columns in a layout without margins, so that it covers the whole
 * viewer.
 */
#include "viewers/LogTableViewer.hpp"

#include <QTableWidget>
#include <QVBoxLayout>

LogTableViewer::LogTableViewer(QSettings* settings, const QString& title, PlayerAbstract* player)
    : Viewer(settings, title, 0, player)
{
    m_table = new QTableWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

LogTableViewer::~LogTableViewer() = default;

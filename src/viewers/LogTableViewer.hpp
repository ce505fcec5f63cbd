// A viewer holding only an empty table that fills it; no kind creates it.
#pragma once

#include "viewers/Viewer.hpp"

class QTableWidget;

class LogTableViewer : public Viewer
{
    Q_OBJECT

public:
    LogTableViewer(QSettings* settings, const QString& title, PlayerAbstract* player);
    ~LogTableViewer() override;

    QTableWidget* getTable() const { return m_table; }

private:
    QTableWidget* m_table = nullptr;
};

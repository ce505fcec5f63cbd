// One configuration block as a read-only table: a row per parameter in name
// order, the name as the row's header and the value in the column "Value".
#pragma once

#include "research/config/ConfigValues.hpp"

#include <QAbstractTableModel>

#include <string>
#include <vector>

class ConfigTableModel : public QAbstractTableModel
{
public:
    explicit ConfigTableModel(QObject* parent = nullptr);

    // Shows a copy of `block`; signals only what changed.
    void setData(const vard::research::ConfigValues& block);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<std::string> m_indexToString;
    vard::research::ConfigValues m_data;
};

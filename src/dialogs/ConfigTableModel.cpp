/*
 * Presents one block of name and value strings as a one-column table with the names as row
 * headers. setData swaps in a whole new block and tells the views what changed. The read methods
 * turn a row number into a name through m_indexToString, and data then looks that name up in
 * m_data, so both members must be filled from the same block.
 */
#include "dialogs/ConfigTableModel.hpp"

using vard::research::ConfigValues;

ConfigTableModel::ConfigTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void ConfigTableModel::setData(const ConfigValues& block)
{
    const int oldRows = static_cast<int>(m_data.size());
    const int newRows = static_cast<int>(block.size());
    if (newRows > oldRows) {
        // Added rows are announced at the end, wherever the new names sort: growing from 3 to 5
        // names announces rows 3 and 4. A new name also sets `changed`, so the dataChanged below
        // makes views reread all rows.
        beginInsertRows(QModelIndex(), oldRows, newRows - 1);
    } else if (newRows < oldRows) {
        beginRemoveRows(QModelIndex(), newRows, oldRows - 1);
    }
    m_indexToString.clear();
    bool changed = false;
    for (const auto& [name, value] : block) {
        m_indexToString.push_back(name);
        // This compares with the old values, so it has to happen before m_data is overwritten.
        const auto previous = m_data.find(name);
        changed = changed || previous == m_data.end() || previous->second != value;
    }
    m_data = block;
    if (newRows > oldRows) {
        endInsertRows();
    } else if (newRows < oldRows) {
        endRemoveRows();
    }
    if (oldRows != newRows) {
        // Views and proxies expect the announcement before every layout change.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }
    if (changed && newRows > 0) {
        emit dataChanged(index(0, 0), index(newRows - 1, 0));
    }
}

int ConfigTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_data.size());
}

int ConfigTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant ConfigTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= static_cast<int>(m_indexToString.size())) {
        return {};
    }
    const auto it = m_data.find(m_indexToString[static_cast<std::size_t>(index.row())]);
    return it != m_data.end() ? QVariant(QString::fromStdString(it->second)) : QVariant();
}

QVariant ConfigTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        return section == 0 ? QVariant(tr("Value")) : QVariant();
    }
    if (section < 0 || section >= static_cast<int>(m_indexToString.size())) {
        return {};
    }
    return QString::fromStdString(m_indexToString[static_cast<std::size_t>(section)]);
}

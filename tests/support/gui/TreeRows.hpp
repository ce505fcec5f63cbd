// What a tree widget shows, as text, for checks of inspector rows: the rows
// below an item as "label = value" lines, nested rows indented by two blanks
// per level; and messages whose data type a test chooses.
#pragma once

#include "QtPrinters.hpp"

#include "research/messages/DataType.hpp"

#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <utility>

namespace testsupport {

// The rows below `item`, in shown order, with their own rows when `nested`.
inline QStringList shownRows(const QTreeWidgetItem* item, bool nested = true, int labelColumn = 1,
                             int valueColumn = 2, const QString& indent = QString())
{
    QStringList lines;
    if (item == nullptr) {
        return lines;
    }
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* row = item->child(i);
        lines << indent + row->text(labelColumn) + " = " + row->text(valueColumn);
        if (nested) {
            lines << shownRows(row, true, labelColumn, valueColumn, indent + "  ");
        }
    }
    return lines;
}

// The labels of the direct rows below `item`.
inline QStringList shownLabels(const QTreeWidgetItem* item, int labelColumn = 1)
{
    QStringList labels;
    for (int i = 0; item != nullptr && i < item->childCount(); ++i) {
        labels << item->child(i)->text(labelColumn);
    }
    return labels;
}

// The first direct row below `item` with the label, or null.
inline QTreeWidgetItem* findRow(const QTreeWidgetItem* item, const QString& label, int labelColumn = 1)
{
    for (int i = 0; item != nullptr && i < item->childCount(); ++i) {
        if (item->child(i)->text(labelColumn) == label) {
            return item->child(i);
        }
    }
    return nullptr;
}

// A message of class T that reports the data type it is given, for the
// obsolete identifiers a class still reads and for messages whose class does
// not fit their type.
template <class T>
class TypedMessage : public T
{
public:
    template <class... Args>
    explicit TypedMessage(vard::research::UINT32 type, Args&&... args)
        : T(std::forward<Args>(args)...), m_type(static_cast<vard::research::DataType>(type))
    {
    }
    vard::research::DataType getDataType() const override { return m_type; }

private:
    vard::research::DataType m_type;
};

} // namespace testsupport

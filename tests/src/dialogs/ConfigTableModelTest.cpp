/*
 * Feeds blocks of named values to the table model and checks the rows, headers and change signals
 * it gives back. A block is built by `tableBlock`, handed to `setData`, and the result is read
 * through the ordinary model interface. The second test updates one model step by step, so each
 * step starts from the rows the step before it left.
 */
#include "dialogs/ConfigTableModel.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using vard::research::ConfigValues;

namespace {

ConfigValues tableBlock(std::initializer_list<std::pair<const char*, const char*>> values)
{
    ConfigValues block("T", "n");
    for (const auto& [name, value] : values) {
        block[name] = value;
    }
    return block;
}

// Construct it right before the `setData` under test: the counts start at zero there, so earlier
// updates do not show in them.
struct TableSpies {
    explicit TableSpies(ConfigTableModel& model)
        : inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved),
          layout(&model, &QAbstractItemModel::layoutChanged),
          data(&model, &QAbstractItemModel::dataChanged)
    {
    }
    QSignalSpy inserted, removed, layout, data;
};

TEST(ConfigTableModelTest, ShowsOneRowPerParameterInNameOrder)
{
    ConfigTableModel model;
    // The tester is a child of the model and is deleted with it. In fatal mode an inconsistent
    // model aborts the program.
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal, &model);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Value");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());

    model.setData(tableBlock({{"b", "2"}, {"a", "1"}, {"c", "3"}}));
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.headerData(0, Qt::Vertical).toString(), "a");
    EXPECT_EQ(model.index(2, 0).data().toString(), "3");
    EXPECT_FALSE(model.headerData(3, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.index(0, 0).data(Qt::ToolTipRole).isValid());
}

TEST(ConfigTableModelTest, SignalsOnlyWhatChanged)
{
    ConfigTableModel model;
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal, &model);
    model.setData(tableBlock({{"a", "1"}, {"b", "2"}, {"c", "3"}}));

    {
        TableSpies spies(model);
        model.setData(tableBlock({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
        EXPECT_EQ(spies.inserted.count() + spies.removed.count() + spies.layout.count() + spies.data.count(), 0);
    }
    {
        TableSpies spies(model);
        model.setData(tableBlock({{"a", "1"}, {"b", "20"}, {"c", "3"}}));
        EXPECT_EQ(spies.layout.count() + spies.inserted.count() + spies.removed.count(), 0);
        ASSERT_EQ(spies.data.count(), 1);
        // One changed value in row 1 is still reported as a single range over the whole table,
        // rows 0 to 2.
        EXPECT_EQ(spies.data[0][0].toModelIndex().row(), 0);
        EXPECT_EQ(spies.data[0][1].toModelIndex().row(), 2);
    }
    {
        TableSpies spies(model);
        model.setData(tableBlock({{"a", "1"}}));
        ASSERT_EQ(spies.removed.count(), 1);
        // Arguments 1 and 2 of `rowsRemoved` are the first and last removed row: going from three
        // rows to one removes rows 1 to 2.
        EXPECT_EQ(spies.removed[0][1].toInt(), 1);
        EXPECT_EQ(spies.removed[0][2].toInt(), 2);
        EXPECT_EQ(spies.layout.count(), 1);
        EXPECT_EQ(spies.data.count(), 0);
    }
    {
        TableSpies spies(model);
        model.setData(ConfigValues("T", "n"));
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_EQ(spies.removed.count(), 1);
        EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
        EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Value");
    }
}

} // namespace

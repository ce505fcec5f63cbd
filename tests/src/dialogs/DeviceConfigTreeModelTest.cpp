/*
 * Exercises a tree model that arranges configuration blocks as block, group and parameter rows.
 * The tests fill it through the three-argument setData() with blocks, a level mask and a
 * group-name pattern. They then read it back through TreeItem pointers or through QModelIndex.
 * Edits go through the two-argument setData() and are observed with signal spies. Since
 * treeInfos() feeds several tests, its order and groups fix the row numbers they use.
 */
#include "dialogs/DeviceConfigTreeModel.hpp"

#include "ConfigFixtures.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::addBlock;
using testsupport::paramInfo;
using vard::research::AllConfigInfos;
using vard::research::ConfigInfos;
using vard::research::Param;

namespace {

// The lookahead rejects names that begin with "CAN Data Parser". An empty group name passes, and
// so does "x CAN Data Parser", since its first character is "x".
const char* const kDeviceFilter = "^(?!CAN Data Parser).*";
// Without an anchor this matches anywhere in the name, so "x CAN Data Parser" fits both patterns
// and its parameter shows up in both forms.
const char* const kCanFilter = "(CAN Data Parser).*";

// One block whose parameters sit in the groups "", "General", "x CAN Data
// Parser" and "CAN Data Parser 1"; "General" is split by another group.
AllConfigInfos treeInfos()
{
    AllConfigInfos infos;
    addBlock(infos, "TXQ8", "front",
             {paramInfo(Param::String, "plain", "p"), paramInfo(Param::Bool, "g1", "true", "", "General"),
              paramInfo(Param::String, "xcan", "x", "", "x CAN Data Parser"),
              paramInfo(Param::String, "can1", "c", "", "CAN Data Parser 1"),
              paramInfo(Param::Frequency, "g2", "25Hz", "", "General"),
              paramInfo(Param::String, "internal", "i", "", "", Param::Manufacturing)});
    addBlock(infos, "Dummy", "second", {paramInfo(Param::String, "other", "o")});
    return infos;
}

// "Group/param" or "param" per row under the first block, in order.
std::vector<std::string> rowsOf(DeviceConfigTreeModel& model, int block = 0)
{
    std::vector<std::string> rows;
    const DeviceConfigTreeModel::TreeItem* item = model.getModelRoot()->getChildAt(static_cast<unsigned>(block));
    for (const auto* child : item->getChildren()) {
        // The tree is flattened here: a group gives one entry per parameter, so a group without
        // children would leave no trace in the result.
        if (child->getType() == DeviceConfigTreeModel::TreeItemType_Group) {
            for (const auto* param : child->getChildren()) {
                rows.push_back(child->getKey() + "/" + param->getKey());
            }
        } else {
            rows.push_back(child->getKey());
        }
    }
    return rows;
}

// One selection case: the level mask and group pattern given to the model, and the rows then
// expected under the "TXQ8" block.
struct TreeCase {
    const char* what;
    unsigned short mask;
    const char* filter;
    std::vector<std::string> rows;
};

class DeviceConfigTreeSelectionTest : public ::testing::TestWithParam<TreeCase>
{
};

TEST_P(DeviceConfigTreeSelectionTest, SelectsByMaskAndGroupFilter)
{
    const TreeCase& c = GetParam();
    DeviceConfigTreeModel model;
    model.setData(treeInfos(), c.mask, QRegularExpression(QString::fromLatin1(c.filter)));
    // Every block keeps its entry, also one without any shown parameter.
    ASSERT_EQ(model.getModelRoot()->getNumChildren(), 2u);
    // "Dummy" was added second but comes out as row 0, so the block under test, "TXQ8", is row 1
    // here and in the later tests.
    EXPECT_EQ(model.getModelRoot()->getChildAt(0)->getKey(), "Dummy \"second\"");
    EXPECT_EQ(rowsOf(model, 1), c.rows) << c.what;
}

// Groups come in order of first appearance, and g2 joins the "General" group that g1 opened. Mask
// 4 picks the parameters made with the default level and mask 1 the Manufacturing one, so 0xF
// shows both. An empty pattern matches each group name, which leaves mask 0 as the sole reason for
// the empty first case.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceConfigTreeSelectionTest,
    ::testing::Values(
        TreeCase{"mask 0", 0, "", {}},
        TreeCase{"device form", 4, kDeviceFilter,
                 {"plain", "General/g1", "General/g2", "x CAN Data Parser/xcan"}},
        TreeCase{"CAN form", 4, kCanFilter, {"x CAN Data Parser/xcan", "CAN Data Parser 1/can1"}},
        TreeCase{"internal form", 1, "", {"internal"}},
        TreeCase{"all levels, empty pattern", 0xF, "",
                 {"plain", "General/g1", "General/g2", "x CAN Data Parser/xcan", "CAN Data Parser 1/can1",
                  "internal"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DeviceConfigTreeModelTest, ItemModelRolesFlagsAndHeaders)
{
    DeviceConfigTreeModel model;
    // The tester is attached before the model is filled, so it also watches the rebuild. As a
    // child of the model it is deleted with it.
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal, &model);
    model.setData(treeInfos(), 0xF, QRegularExpression());

    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Current value");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Default Value");
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());

    const QModelIndex block = model.index(1, 0);
    EXPECT_EQ(block.data().toString(), "TXQ8 \"front\"");
    EXPECT_EQ(block.data(Qt::ToolTipRole).toString(), "Type: \"TXQ8\"  Name: \"front\"");
    // Row 0 under the block is the ungrouped "plain"; "General" follows as row 1.
    const QModelIndex general = model.index(1, 0, block);
    EXPECT_EQ(general.data().toString(), "General");
    EXPECT_EQ(model.parent(general), block);
    const QModelIndex g2 = model.index(1, 2, general);
    EXPECT_EQ(g2.data().toString(), "Frequency");
    // Column 4 lies past the four counted columns, yet index() still returns an index there, and
    // its data is the kind as a number.
    EXPECT_EQ(model.index(1, 4, general).data().toInt(), static_cast<int>(Param::Frequency));
    EXPECT_EQ(model.flags(g2), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Column 1, the current value, is the editable one; column 2 with the kind's name is not.
    EXPECT_EQ(model.flags(model.index(1, 1, general)), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    EXPECT_FALSE(model.index(9, 0, general).isValid());
    EXPECT_EQ(model.getConfigInfoAt(1)->getName(), "front");
    EXPECT_EQ(model.getConfigInfoAt(2), nullptr);
}

TEST(DeviceConfigTreeModelTest, EditStoresTheTypedTextAndSignalsItsBlock)
{
    DeviceConfigTreeModel model;
    model.setData(treeInfos(), 0xF, QRegularExpression());
    QSignalSpy changed(&model, &DeviceConfigTreeModel::sig_configInfosChanged);
    QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex general = model.index(1, 0, model.index(1, 0));
    // Row 1 of "General" is g2, with the value "25Hz"; column 1 holds that value.
    const QModelIndex frequency = model.index(1, 1, general);

    ASSERT_TRUE(model.setData(frequency, QStringLiteral("12.5Hz")));
    EXPECT_EQ(frequency.data().toString(), "12.5Hz");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<const ConfigInfos*>()->getName(), "front");
    EXPECT_EQ(dataChanged.count(), 1);

    // Refused: a text the kind cannot read, other columns, group rows.
    EXPECT_FALSE(model.setData(frequency, QStringLiteral("fast")));
    EXPECT_FALSE(model.setData(model.index(1, 0, general), QStringLiteral("x")));
    // This index is the value column of the "General" row itself, so the refusal comes from the
    // row being a group.
    EXPECT_FALSE(model.setData(model.index(1, 1, model.index(1, 0)), QStringLiteral("x")));
    EXPECT_EQ(frequency.data().toString(), "12.5Hz");
    EXPECT_EQ(changed.count(), 1);
}

TEST(DeviceConfigTreeModelTest, KindsWithoutAFreeStandingFormRefuseEdits)
{
    // Even the plain number "2" is refused for these kinds, and no change is signalled.
    for (Param::ParamType type : {Param::NotSet, Param::Integer, Param::Choice}) {
        AllConfigInfos infos;
        addBlock(infos, "T", "n", {paramInfo(type, "p", "1")});
        DeviceConfigTreeModel model;
        model.setData(infos, 0xF, QRegularExpression());
        QSignalSpy changed(&model, &DeviceConfigTreeModel::sig_configInfosChanged);
        EXPECT_FALSE(model.setData(model.index(0, 1, model.index(0, 0)), QStringLiteral("2"))) << type;
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST(DeviceConfigTreeModelTest, RebuildReplacesTheTree)
{
    DeviceConfigTreeModel model;
    model.setData(treeInfos(), 0xF, QRegularExpression());
    AllConfigInfos smaller;
    addBlock(smaller, "T", "only", {paramInfo(Param::String, "p", "1")});
    model.setData(smaller, 0xF, QRegularExpression());
    // Two blocks shrink to one, so nothing of the first filling is left beside the new block.
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 0, model.index(0, 0)).data().toString(), "p");
}

TEST(DeviceConfigTreeModelTest, DumpIndentsEachLevel)
{
    DeviceConfigTreeModel model;
    AllConfigInfos infos;
    addBlock(infos, "T", "n", {paramInfo(Param::String, "p", "1", "", "G")});
    model.setData(infos, 0xF, QRegularExpression());
    testing::internal::CaptureStderr();
    model.getModelRoot()->dump(0);
    const std::string text = testing::internal::GetCapturedStderr();
    // rfind() with position 0 can match at the very start alone, which makes this a "starts with"
    // check.
    EXPECT_EQ(text.rfind("TreeItem: root () [", 0), 0u) << text;
    // The leading newline pins the indentation exactly: two spaces per level, so block, group and
    // parameter sit at 2, 4 and 6.
    EXPECT_NE(text.find("\n  TreeItem: ConfigInfo (T \"n\") ["), std::string::npos) << text;
    EXPECT_NE(text.find("\n    TreeItem: Group (G) ["), std::string::npos) << text;
    EXPECT_NE(text.find("\n      TreeItem: Param (p) ["), std::string::npos) << text;
}

} // namespace

/*
 * Builds a tree over a private copy of the configuration descriptions and serves it to Qt item
 * views. A rebuild drops the old items, replaces the copy and creates new items holding raw
 * pointers into it, so the copy's blocks and parameters must stay in place while items exist. Each
 * index made here carries its tree item as internal pointer, which is how a cell is traced back to
 * its description. An edit takes the same route: the text is tried on a temporary parameter,
 * written into the copy and then announced together with the block it belongs to.
 */
#include "dialogs/DeviceConfigTreeModel.hpp"

#include "research/config/Param.hpp"
#include "research/config/ParamInfo.hpp"

#include <cstdio>
#include <memory>

using vard::research::AllConfigInfos;
using vard::research::ConfigInfos;
using vard::research::Param;
using vard::research::ParamInfo;

namespace {

const char* treeItemTypeName(int type)
{
    switch (type) {
    case DeviceConfigTreeModel::TreeItemType_Root:
        return "root";
    case DeviceConfigTreeModel::TreeItemType_ConfigInfo:
        return "ConfigInfo";
    case DeviceConfigTreeModel::TreeItemType_Group:
        return "Group";
    case DeviceConfigTreeModel::TreeItemType_Param:
        return "Param";
    default:
        return "Unknown";
    }
}

} // namespace

DeviceConfigTreeModel::TreeItem::TreeItem(int type, void* ptr, const std::string& key)
    : m_type(type), m_ptr(ptr), m_key(key)
{
}

// Deletes the whole subtree but does not unhook the item from its parent's list. Remove children
// through the parent's clearChildren(), or the parent would later delete them a second time.
DeviceConfigTreeModel::TreeItem::~TreeItem() { clearChildren(); }

// The child must come from new and sit under no other item, because this item deletes it.
void DeviceConfigTreeModel::TreeItem::addChild(TreeItem* child)
{
    child->m_parent = this;
    m_children.push_back(child);
}

void DeviceConfigTreeModel::TreeItem::clearChildren()
{
    for (TreeItem* child : m_children) {
        delete child;
    }
    m_children.clear();
}

DeviceConfigTreeModel::TreeItem* DeviceConfigTreeModel::TreeItem::getChildAt(unsigned int i) const
{
    return i < m_children.size() ? m_children[i] : nullptr;
}

// Looks at the direct children only and returns the first match; setData() uses it to find a group
// that already exists in a block.
DeviceConfigTreeModel::TreeItem* DeviceConfigTreeModel::TreeItem::getChild(std::string key) const
{
    for (TreeItem* child : m_children) {
        if (child->m_key == key) {
            return child;
        }
    }
    return nullptr;
}

// The position is searched by address and not stored, so the cost grows with the number of
// siblings. The root has no parent and gives 0.
int DeviceConfigTreeModel::TreeItem::row() const
{
    if (m_parent != nullptr) {
        const auto& siblings = m_parent->m_children;
        for (std::size_t i = 0; i < siblings.size(); ++i) {
            if (siblings[i] == this) {
                return static_cast<int>(i);
            }
        }
    }
    return 0;
}

// The width argument pads an empty string, so dump(0) prints the root at the margin, a block after
// 2 blanks, a group after 4 and a grouped parameter after 6.
void DeviceConfigTreeModel::TreeItem::dump(int indent) const
{
    std::fprintf(stderr, "%*s", indent, "");
    std::fprintf(stderr, "TreeItem: %s (%s) [%p]\n", treeItemTypeName(m_type), m_key.c_str(),
                 static_cast<const void*>(this));
    for (const TreeItem* child : m_children) {
        child->dump(indent + 2);
    }
}

DeviceConfigTreeModel::DeviceConfigTreeModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(TreeItemType_Root, nullptr, std::string())
{
}

// The copy in m_infos is destroyed before m_root, being declared after it. That works because
// deleting an item never follows its m_ptr; an item destructor that did would read freed
// descriptions.
DeviceConfigTreeModel::~DeviceConfigTreeModel() = default;

// Everything between beginResetModel() and endResetModel() invalidates the indexes that views
// hold, since the items behind them are deleted. A block gets its item even when none of its
// parameters pass the selection.
void DeviceConfigTreeModel::setData(const AllConfigInfos& infos, unsigned short accessLevels,
                                    const QRegularExpression& groupFilter)
{
    beginResetModel();
    // The items point into m_infos: they go before the copy is replaced.
    m_root.clearChildren();
    m_infos = infos;
    for (auto& [longName, block] : m_infos) {
        auto* blockItem = new TreeItem(TreeItemType_ConfigInfo, &block, longName);
        m_root.addChild(blockItem);
        for (ParamInfo& param : block) {
            // With accessLevels 6, a parameter of level 4 passes (4 & 6 = 4) and one of level 1 is
            // skipped (1 & 6 = 0). A parameter without a group is matched as an empty name, so a
            // filter that needs some text drops it.
            if ((static_cast<unsigned>(param.m_accessLevel) & accessLevels) == 0 ||
                !QString::fromStdString(param.m_groupName).contains(groupFilter)) {
                continue;
            }
            TreeItem* parent = blockItem;
            if (!param.m_groupName.empty()) {
                parent = blockItem->getChild(param.m_groupName);
                if (parent == nullptr) {
                    // A group is created by its first parameter that passes, so no empty groups
                    // appear and they stand in the order of those first parameters.
                    parent = new TreeItem(TreeItemType_Group, nullptr, param.m_groupName);
                    blockItem->addChild(parent);
                }
            }
            parent->addChild(new TreeItem(TreeItemType_Param, &param, param.m_name));
        }
    }
    endResetModel();
}

// Here i is also the row of the block under the root, as setData() adds one item per entry of
// m_infos in the same order.
const ConfigInfos* DeviceConfigTreeModel::getConfigInfoAt(int i) const
{
    if (i < 0 || static_cast<std::size_t>(i) >= m_infos.size()) {
        return nullptr;
    }
    return &std::next(m_infos.begin(), i)->second;
}

DeviceConfigTreeModel::TreeItem* DeviceConfigTreeModel::itemOf(const QModelIndex& index)
{
    return static_cast<TreeItem*>(index.internalPointer());
}

// Negative rows are refused before the cast to unsigned; a row past the end comes back from
// getChildAt() as null and yields an invalid index.
QModelIndex DeviceConfigTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const TreeItem* parentItem = parent.isValid() ? itemOf(parent) : &m_root;
    if (row < 0 || column < 0) {
        return {};
    }
    TreeItem* child = parentItem->getChildAt(static_cast<unsigned int>(row));
    return child != nullptr ? createIndex(row, column, child) : QModelIndex();
}

// Top-level blocks report an invalid parent, because the root itself is never shown as a row.
// Other parents are given in column 0, the only column for which rowCount() reports children.
QModelIndex DeviceConfigTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return {};
    }
    TreeItem* parentItem = itemOf(index)->getParent();
    if (parentItem == nullptr || parentItem == &m_root) {
        return {};
    }
    return createIndex(parentItem->row(), 0, parentItem);
}

int DeviceConfigTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0) {
        return 0; // only the first column has children, as item views expect
    }
    const TreeItem* item = parent.isValid() ? itemOf(parent) : &m_root;
    return static_cast<int>(item->getNumChildren());
}

int DeviceConfigTreeModel::columnCount(const QModelIndex&) const { return 4; }

QVariant DeviceConfigTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) {
        return {};
    }
    const TreeItem* item = itemOf(index);
    const bool isTip = role == Qt::ToolTipRole || role == Qt::StatusTipRole || role == Qt::WhatsThisRole;
    switch (item->getType()) {
    case TreeItemType_Root:
    case TreeItemType_Group:
        if (role == Qt::DisplayRole && index.column() == 0) {
            return QString::fromStdString(item->getKey());
        }
        return {};
    case TreeItemType_ConfigInfo:
        if (index.column() != 0) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            return QString::fromStdString(item->getKey());
        }
        if (isTip) {
            // The item type decides what the untyped pointer is: a ConfigInfos for a block, a
            // ParamInfo for a parameter, null for the root and groups. Check the type before each
            // cast.
            const auto* block = static_cast<const ConfigInfos*>(item->getPtr());
            return tr("Type: \"%1\"  Name: \"%2\"")
                .arg(QString::fromStdString(block->getType()), QString::fromStdString(block->getName()));
        }
        return {};
    case TreeItemType_Param: {
        const auto* param = static_cast<const ParamInfo*>(item->getPtr());
        Q_ASSERT(param != nullptr); // index() only hands out rows of the tree
        if (isTip) {
            return QString::fromStdString(param->m_description);
        }
        if (role != Qt::DisplayRole) {
            return {};
        }
        switch (index.column()) {
        case 0:
            return QString::fromStdString(param->m_name);
        case 1:
            return QString::fromStdString(param->m_value);
        case 2:
            return QString::fromLatin1(Param::paramTypeToString(param->m_type));
        case 3:
            return QString::fromStdString(param->m_defaultValue);
        case 4:
            return static_cast<int>(param->m_type);
        default:
            return {};
        }
    }
    default:
        return {};
    }
}

bool DeviceConfigTreeModel::setData(const QModelIndex& index, const QVariant& value, int)
{
    if (!index.isValid() || index.column() != 1) {
        return false;
    }
    TreeItem* item = itemOf(index);
    if (item->getType() != TreeItemType_Param) {
        return false;
    }
    auto* param = static_cast<ParamInfo*>(item->getPtr());
    const std::string text = value.toString().toStdString();
    try {
        // The trial object takes the text first, so a refused or throwing value leaves the stored
        // description untouched. It is freed on each way out.
        std::unique_ptr<Param> trial(Param::newProxy(*param));
        if (!trial || !trial->set(text)) {
            return false;
        }
    } catch (const std::exception&) {
        return false; // kinds without a free-standing form, or a default the kind cannot read
    }
    param->m_value = text;
    // One step past a group is enough, since groups are never nested: a parameter lies either
    // directly under its block or under one group of it.
    TreeItem* blockItem = item->getParent();
    if (blockItem->getType() == TreeItemType_Group) {
        blockItem = blockItem->getParent();
    }
    // The pointer leads into m_infos and is good only until the next rebuild. A slot must not
    // rebuild the tree from here, as the index is still used for dataChanged().
    emit sig_configInfosChanged(static_cast<const ConfigInfos*>(blockItem->getPtr()));
    emit dataChanged(index, index);
    return true;
}

QVariant DeviceConfigTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case 0:
        return tr("Name");
    case 1:
        return tr("Current value");
    case 2:
        return tr("Type");
    case 3:
        return tr("Default Value");
    default:
        return {};
    }
}

// Column 1 is the one column setData() accepts; keep the two in step.
Qt::ItemFlags DeviceConfigTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    switch (index.column()) {
    case 0:
    case 2:
    case 3:
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    case 1:
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
    default:
        return Qt::NoItemFlags;
    }
}

// The parameter descriptions of every configurable object as a tree: one
// entry per configuration block, under it the parameter groups, under those
// the parameters. Parameters are selected by an access-level mask and by a
// regular expression searched in their group name. Also an item model with
// the columns name, current value (editable), type and default value.
#pragma once

#include "research/config/AllConfigInfos.hpp"

#include <QAbstractItemModel>
#include <QRegularExpression>

#include <string>
#include <vector>

class DeviceConfigTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum TreeItemType {
        TreeItemType_Root = 0,
        TreeItemType_ConfigInfo = 1,
        TreeItemType_Group = 2,
        TreeItemType_Param = 3,
    };

    class TreeItem
    {
    public:
        TreeItem(int type, void* ptr, const std::string& key);
        ~TreeItem();
        TreeItem(const TreeItem&) = delete;
        TreeItem& operator=(const TreeItem&) = delete;

        // Takes ownership.
        void addChild(TreeItem* child);
        void clearChildren();
        TreeItem* getChildAt(unsigned int i) const;
        TreeItem* getChild(std::string key) const;
        int row() const;

        int getType() const { return m_type; }
        void* getPtr() const { return m_ptr; }
        const std::string& getKey() const { return m_key; }
        unsigned int getNumChildren() const { return static_cast<unsigned int>(m_children.size()); }
        const std::vector<TreeItem*>& getChildren() const { return m_children; }
        TreeItem* getParent() const { return m_parent; }

        // Diagnostic print to standard error.
        void dump(int indent) const;

    private:
        TreeItem* m_parent = nullptr;
        int m_type;
        void* m_ptr;
        std::vector<TreeItem*> m_children;
        std::string m_key;
    };

    explicit DeviceConfigTreeModel(QObject* parent = nullptr);
    ~DeviceConfigTreeModel() override;

    // Rebuilds the tree from a copy of `infos`; a parameter is kept when its
    // access level shares a bit with `accessLevels` and `groupFilter` is
    // found in its group name (an empty pattern passes every name).
    void setData(const vard::research::AllConfigInfos& infos, unsigned short accessLevels,
                 const QRegularExpression& groupFilter);

    TreeItem* getModelRoot() { return &m_root; }
    const vard::research::ConfigInfos* getConfigInfoAt(int i) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Column 1 of a parameter: the text is stored as typed when the
    // parameter's kind reads it.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void sig_configInfosChanged(const vard::research::ConfigInfos* infos);

private:
    static TreeItem* itemOf(const QModelIndex& index);

    TreeItem m_root;
    vard::research::AllConfigInfos m_infos;
};

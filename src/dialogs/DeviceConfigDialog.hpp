// Reading and changing the configuration parameters of the connected
// devices: a tab per configuration block with its parameters in groups on a
// scrolling page, one editor per parameter. Changes are collected in the
// complete value set; "Apply temporarily" and "Save permanently" hand the
// whole set to the configuration manager, then the dialog reads everything
// again. The dialog deletes itself when closed.
//
// With the live worker given, every call into the manager (a remote
// manager is a device) runs inside the worker's device use, and only while
// the manager is still the live connection's; when the connection has gone
// the dialog forgets the manager. The shell tells the dialog of the end of the
// connection through connectionEnded, which closes it, or, during an apply,
// once the apply is done: the dialog is never deleted inside its own call.
#pragma once

#include "dialogs/DeviceConfigTreeModel.hpp"

#include "research/config/AllConfigValues.hpp"
#include "research/config/ConfigManagerAbstract.hpp"
#include "research/config/ParamInfo.hpp"

#include <QRegularExpression>
#include <QWidget>

#include <functional>
#include <string>

class LiveWorker;

class QPushButton;
class QTabWidget;

class DeviceConfigDialog : public QWidget
{
    Q_OBJECT

public:
    DeviceConfigDialog(unsigned short accessLevels, QWidget* parent, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DeviceConfigDialog() override;

    // Not owned; fills the dialog. `worker`, when given, is the live worker
    // whose connection the manager belongs to (not owned either).
    void setConfig(const vard::research::ConfigManagerAbstract* configManager, LiveWorker* worker = nullptr);
    // Forgets the manager (its connection ended): both apply buttons are
    // disabled and an apply does nothing.
    void clearConfig();
    // The connection ended: forgets the manager and closes the dialog, at
    // once or, inside an apply, when it is done.
    void connectionEnded();
    // Takes effect at the next rebuild.
    void setGroupFilter(const QRegularExpression& filter);

    DeviceConfigTreeModel* getModel() const { return m_treeModel; }
    QTabWidget* getTabWidget() const { return m_tabWidget; }
    const vard::research::AllConfigValues& getValues() const { return m_allValues; }

    void rebuildDialog();
    void rebuildDialog(const vard::research::AllConfigInfos& infos);

public slots:
    void sl_parameterChanged(std::string configName, std::string paramName, std::string paramValue);
    void sl_applyAllConfig();
    void sl_applyAndSaveAllConfig();

private:
    void createGUIElements();
    void createDeviceTabs();
    void createDevicePage(QWidget* page, DeviceConfigTreeModel::TreeItem* configItem);
    void createParamWidget(QWidget* page, DeviceConfigTreeModel::TreeItem* paramItem);
    QWidget* newPropertyWidget(QWidget* parent, std::string configName, vard::research::ParamInfo info);
    void apply(bool save);
    // Runs `call` on the manager, inside the worker's device use; false (and
    // the manager forgotten) when the manager is not the live one any more.
    bool callManager(const std::function<void(const vard::research::ConfigManagerAbstract&)>& call);

    DeviceConfigTreeModel* m_treeModel;
    QTabWidget* m_tabWidget;
    const vard::research::ConfigManagerAbstract* m_configManager = nullptr;
    LiveWorker* m_worker = nullptr;
    bool m_applying = false;
    bool m_closeAfterApply = false;
    vard::research::AllConfigValues m_allValues;
    int m_rowCounter = 0;
    int m_currentTab = 0;
    unsigned short m_accessLevels;
    QRegularExpression m_groupFilter;
    QWidget* m_buttonRow = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_saveButton = nullptr;
};

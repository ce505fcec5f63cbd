/*
 * Builds a tabbed editor from the description of a device's configuration and writes the edited
 * values back. A rebuild reads all infos from the manager, keeps their values in m_allValues and
 * walks a temporary tree to create the pages. sl_parameterChanged records edits in that map, and
 * apply() sends the whole map to the device and then rebuilds from what the device reports. Calls
 * to the manager go through callManager, which holds the device for the length of the call. An end
 * of the connection during an apply is remembered and closes the dialog afterwards.
 */
#include "dialogs/DeviceConfigDialog.hpp"

#include "common/UserDialogs.hpp"
#include "dialogs/ParamEditors.hpp"
#include "shell/LiveWorker.hpp"

#include "research/config/Param.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

using vard::research::AllConfigInfos;
using vard::research::ConfigManagerAbstract;
using vard::research::Param;
using vard::research::ParamInfo;

DeviceConfigDialog::DeviceConfigDialog(unsigned short accessLevels, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      m_treeModel(new DeviceConfigTreeModel(this)),
      m_tabWidget(new QTabWidget(this)),
      m_accessLevels(accessLevels)
{
    // Each command of the shell opens a new dialog; closing it must free it,
    // also when the shell closes it because the connection ended.
    setAttribute(Qt::WA_DeleteOnClose);
}

DeviceConfigDialog::~DeviceConfigDialog() = default;

void DeviceConfigDialog::setConfig(const ConfigManagerAbstract* configManager, LiveWorker* worker)
{
    m_configManager = configManager;
    // With a manager but no worker, callManager calls the manager directly, so the caller must
    // then keep it alive itself.
    m_worker = configManager != nullptr ? worker : nullptr;
    rebuildDialog();
}

void DeviceConfigDialog::clearConfig()
{
    m_configManager = nullptr;
    m_worker = nullptr;
    // The two buttons are created and dropped together, so one test covers both. Before the first
    // rebuild there are none.
    if (m_applyButton != nullptr) {
        m_applyButton->setEnabled(false);
        m_saveButton->setEnabled(false);
    }
}

void DeviceConfigDialog::connectionEnded()
{
    clearConfig();
    if (m_applying) {
        // Its message box may be open: the apply closes the dialog when done.
        m_closeAfterApply = true;
        return;
    }
    close();
}

// True says only that `call` was run, not that it succeeded. A result has to come back through the
// captures, as `applied` does in apply().
bool DeviceConfigDialog::callManager(const std::function<void(const ConfigManagerAbstract&)>& call)
{
    if (m_configManager == nullptr) {
        return false;
    }
    if (m_worker == nullptr) {
        call(*m_configManager);
        return true;
    }
    // The worker deletes no device while the use is held; a manager that is
    // no longer the connection's has been deleted with its connection.
    LiveWorker::DeviceUse use(*m_worker);
    // The stored manager pointer is only compared here, not followed, as it may point to a deleted
    // object.
    if (!use || m_worker->getConfigManager() != m_configManager) {
        use.release();
        clearConfig();
        return false;
    }
    call(*m_configManager);
    return true;
}

void DeviceConfigDialog::setGroupFilter(const QRegularExpression& filter) { m_groupFilter = filter; }

void DeviceConfigDialog::rebuildDialog()
{
    // If the manager cannot be called, `infos` stays empty and the dialog is rebuilt with nothing
    // to edit.
    AllConfigInfos infos;
    callManager([&infos](const ConfigManagerAbstract& manager) { infos = manager.getAllInfos(); });
    rebuildDialog(infos);
}

void DeviceConfigDialog::rebuildDialog(const AllConfigInfos& infos)
{
    // A widget takes a new layout only after its old one is gone. Deleting the layout leaves its
    // widgets alive, which is why the button row and the tabs are removed separately below.
    delete layout();
    if (m_buttonRow != nullptr) {
        // The rebuild may run inside a click of one of its buttons.
        m_buttonRow->hide();
        m_buttonRow->setParent(nullptr);
        m_buttonRow->deleteLater();
        m_buttonRow = m_applyButton = m_saveButton = nullptr;
    }
    // The pages and their editors are children of the tab widget and go with it.
    delete m_tabWidget;
    m_tabWidget = new QTabWidget(this);
    m_allValues = infos.toConfigValues();
    m_treeModel->setData(infos, m_accessLevels, m_groupFilter);
    createGUIElements();
    // Returns to the page that was open when apply() stored its index. QTabWidget ignores an index
    // it does not have, so fewer tabs than before do no harm.
    m_tabWidget->setCurrentIndex(m_currentTab);
}

void DeviceConfigDialog::createGUIElements()
{
    auto* layout = new QVBoxLayout(this);
    createDeviceTabs();
    layout->addWidget(m_tabWidget);

    // The pages hold no tree items: the model just used can go.
    delete m_treeModel;
    m_treeModel = new DeviceConfigTreeModel(this);

    m_buttonRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttonRow);
    m_applyButton = new QPushButton(tr("Apply temporarily"), m_buttonRow);
    m_applyButton->setToolTip(tr("Apply changes, store into device for temporary use"));
    m_applyButton->setDefault(true);
    m_saveButton = new QPushButton(tr("Save permanently"), m_buttonRow);
    m_saveButton->setToolTip(tr("Apply and Save into permanent Flash"));
    auto* closeButton = new QPushButton(tr("Close"), m_buttonRow);
    row->addWidget(m_applyButton);
    row->addWidget(m_saveButton);
    row->addWidget(closeButton);
    connect(m_applyButton, &QPushButton::clicked, this, &DeviceConfigDialog::sl_applyAllConfig);
    connect(m_saveButton, &QPushButton::clicked, this, &DeviceConfigDialog::sl_applyAndSaveAllConfig);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // Without a manager the dialog can still be read and closed, but not applied.
    m_applyButton->setEnabled(m_configManager != nullptr);
    m_saveButton->setEnabled(m_configManager != nullptr);
    layout->addWidget(m_buttonRow);
}

void DeviceConfigDialog::createDeviceTabs()
{
    DeviceConfigTreeModel::TreeItem* root = m_treeModel->getModelRoot();
    const auto& blocks = root->getChildren();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        DeviceConfigTreeModel::TreeItem* block = blocks[i];
        // A block without children gets no tab, yet it still counts in the title: of three blocks
        // with the second one empty, the tabs are numbered (1) and (3).
        if (block->getNumChildren() == 0) {
            continue;
        }
        auto* page = new QWidget;
        page->setLayout(new QGridLayout);
        // The accessible name also carries the block's key to createParamWidget, which passes it
        // to each editor as the configuration name.
        page->setAccessibleName(QString::fromStdString(block->getKey()));
        createDevicePage(page, block);
        auto* scroll = new QScrollArea;
        scroll->setLineWidth(0);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(page);
        QString title = QStringLiteral("TX-Q8");
        if (blocks.size() > 1) {
            title += QStringLiteral("(%1)").arg(i + 1);
        }
        m_tabWidget->addTab(scroll, title);
        m_tabWidget->setEnabled(true);
    }
}

void DeviceConfigDialog::createDevicePage(QWidget* page, DeviceConfigTreeModel::TreeItem* configItem)
{
    // The cast is unchecked and relies on createDeviceTabs having given the page a QGridLayout.
    auto* grid = static_cast<QGridLayout*>(page->layout());
    auto separator = [&] {
        auto* line = new QFrame(page);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        // The counter is raised first, so the line gets a row of its own; a column span of -1
        // stretches it to the right edge of the grid.
        grid->addWidget(line, ++m_rowCounter, 0, 1, -1);
    };
    for (DeviceConfigTreeModel::TreeItem* item : configItem->getChildren()) {
        if (item->getType() == DeviceConfigTreeModel::TreeItemType_Group) {
            separator();
            grid->addWidget(new QLabel(QString::fromStdString(item->getKey()) + tr(" Parameters"), page),
                            ++m_rowCounter, 0);
            separator();
            for (DeviceConfigTreeModel::TreeItem* param : item->getChildren()) {
                createParamWidget(page, param);
            }
        } else {
            createParamWidget(page, item);
        }
    }
}

void DeviceConfigDialog::createParamWidget(QWidget* page, DeviceConfigTreeModel::TreeItem* paramItem)
{
    auto* grid = static_cast<QGridLayout*>(page->layout());
    // Another unchecked cast: only items that carry a ParamInfo may be passed in, so
    // createDevicePage unfolds a group and passes its children.
    const auto* info = static_cast<const ParamInfo*>(paramItem->getPtr());
    ++m_rowCounter;
    grid->addWidget(new QLabel(QString::fromStdString(info->m_name), page), m_rowCounter, 0,
                    Qt::AlignLeft | Qt::AlignTop);
    // The editor is created as a child of the dialog, but adding it to the grid moves it under the
    // page, so the next rebuild deletes it with the tabs.
    grid->addWidget(newPropertyWidget(this, page->accessibleName().toStdString(), *info), m_rowCounter, 2,
                    Qt::AlignLeft | Qt::AlignTop);
    ++m_rowCounter;
}

QWidget* DeviceConfigDialog::newPropertyWidget(QWidget* parent, std::string configName, ParamInfo info)
{
    // Markers in the description choose the editor for numeric types. An IntegerUINT8 with both
    // markers is tried as check boxes first, a BaudRate without "choose[" is edited as text, and a
    // Bool gets its own box whatever the description says.
    const bool choose = info.m_description.find("choose[") != std::string::npos;
    const bool check = info.m_description.find("check[") != std::string::npos;
    QWidget* editor = nullptr;
    switch (info.m_type) {
    case Param::Bool:
        editor = new MyQBoolBox(configName, info, parent);
        break;
    case Param::Frequency:
    case Param::BaudRate:
        if (choose) {
            editor = new MyQComboBox(configName, info, parent);
        }
        break;
    case Param::IntegerUINT8:
    case Param::IntegerUINT16:
    case Param::IntegerUINT32:
        if (check) {
            auto* boxes = new MyBitFieldBoxes(configName, info, parent);
            if (!boxes->getCheckBoxes().empty()) {
                editor = boxes;
            } else {
                delete boxes; // no usable entry: the value is edited as text
            }
        } else if (choose) {
            editor = new MyQComboBox(configName, info, parent);
        }
        break;
    default:
        break;
    }
    if (editor == nullptr) {
        // End points carry a port: no input mask, which would merge the port
        // into the address.
        editor = new MyQLineEdit(configName, info, parent);
    }
    if (!info.m_isEnabled) {
        editor->setEnabled(false);
    }
    return editor;
}

void DeviceConfigDialog::sl_parameterChanged(std::string configName, std::string paramName, std::string paramValue)
{
    // Changes only the dialog's copy; the device sees the value at the next apply.
    m_allValues[configName][paramName] = paramValue;
}

void DeviceConfigDialog::sl_applyAllConfig() { apply(false); }

void DeviceConfigDialog::sl_applyAndSaveAllConfig() { apply(true); }

void DeviceConfigDialog::apply(bool save)
{
    // m_applying keeps a second apply from starting inside the event loop of the message box
    // below.
    if (m_configManager == nullptr || m_applying) {
        return;
    }
    m_applying = true;
    m_currentTab = m_tabWidget->currentIndex();
    bool applied = false;
    // `applied` stays false when callManager cannot make the call, so a lost connection is
    // reported like a refused write.
    callManager([this, save, &applied](const ConfigManagerAbstract& manager) {
        applied = manager.setAllValues(m_allValues, save);
    });
    if (!applied) {
        // The box runs an event loop, in which the connection may end.
        const QPointer<DeviceConfigDialog> alive(this);
        UserDialogs::get().critical(this, save ? tr("Apply and save not successful.") : tr("Apply not successful."),
                                    tr("Operation could not be performed successfully. Please see Trace-Log for "
                                       "further information."));
        // If the dialog was destroyed while the box was open, no member may be touched any more,
        // not even to clear m_applying.
        if (alive.isNull()) {
            return;
        }
    }
    // Runs after a failure too, so the editors and m_allValues go back to what the device reports
    // and edits it did not take are dropped.
    rebuildDialog();
    m_applying = false;
    if (m_closeAfterApply) {
        m_closeAfterApply = false;
        // Has to be the last step, since closing also schedules the deletion of the dialog.
        close();
    }
}

/*
 * Scans the network for devices, lists them, and lets the user connect to one or change its
 * address. Found devices go from the controller's handlers into the table model, whose queued
 * signal ends the scan in sl_scanFinished. Selecting a row copies that device into m_ipConfig, the
 * input checks write the edits into the same copy, and sl_changeIP hands it to the change thread.
 * Lookups in the controller's device map are made under its mutex. Closing goes through finish(),
 * which joins the thread and sets m_closed so that reports still queued are dropped.
 */
#include "dialogs/ConnectionWizard.hpp"

#include "common/UserDialogs.hpp"
#include "dialogs/NetscanTargetSettings.hpp"
#include "shell/PlayerAbstract.hpp"
#include "ui_connectionwizard.h"

#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QTextCursor>
#include <QTextDocument>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <mutex>

using vard::research::DeviceIPConfig;
using vard::research::NetscanTarget;

namespace {

using WizardAddress = boost::asio::ip::address_v4;

// The overload taking an error code does not throw on malformed text, so empty or half-typed input
// simply gives nullopt.
std::optional<WizardAddress> wizardParseAddress(const QString& text)
{
    boost::system::error_code ec;
    const WizardAddress address = boost::asio::ip::make_address_v4(text.toStdString(), ec);
    if (ec) {
        return std::nullopt;
    }
    return address;
}

// Ones from the top, then zeros only; never all zeros.
bool wizardIsNetmask(const WizardAddress& mask)
{
    const vard::research::UINT32 bits = mask.to_uint();
    const vard::research::UINT32 inverted = ~bits;
    return bits != 0 && (inverted & (inverted + 1)) == 0;
}

// An address a device can take: no wildcard, broadcast, loopback or
// multicast address, and, with a usable mask of up to 30 bits, neither the
// network's own address nor its broadcast address.
bool wizardIsDeviceAddress(const WizardAddress& address, const std::optional<WizardAddress>& mask)
{
    const vard::research::UINT32 bits = address.to_uint();
    if (address.is_unspecified() || address == WizardAddress::broadcast() || address.is_loopback() ||
        address.is_multicast()) {
        return false;
    }
    // A missing or malformed mask is passed over here, because sl_checkNewIPConfig tests the mask
    // separately and has its own message for it.
    if (mask && wizardIsNetmask(*mask)) {
        const vard::research::UINT32 m = mask->to_uint();
        const bool pointToPoint = (~m) <= 1u; // /31 and /32 have no network or broadcast address
        if (!pointToPoint && ((bits & ~m) == 0 || (bits | m) == 0xFFFFFFFFu)) {
            return false;
        }
    }
    return true;
}

// Searching backwards from position 0 can match only at the very start, so each test is a prefix
// test.
bool wizardIsMultiLayer(const std::string& deviceType)
{
    return deviceType.rfind("TX-Q8", 0) == 0 || deviceType.rfind("ZEL", 0) == 0;
}

// Leaves out the end point's port, which the pages show in a field of its own.
QString wizardAddressText(const DeviceIPConfig::EndPoint& endpoint)
{
    return QString::fromStdString(endpoint.address().to_string());
}

} // namespace

ConnectionWizard::ConnectionWizard(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags)
    : ConnectionWizard(player, parent, flags, Options())
{
}

// Members are built in the order the header declares them, not in the order of this list.
// m_options must come before the controller, whose target is chosen from it, and the controller
// before the model and the thread, which are built from it. `options` has been moved from, so
// everything later reads m_options.
ConnectionWizard::ConnectionWizard(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags, Options options)
    : QDialog(parent, flags),
      m_player(player),
      m_ui(std::make_unique<Ui_ConnectionWizard>()),
      m_options(std::move(options)),
      m_netscanController(scanTarget(player, m_options)),
      m_netscanModel(m_netscanController),
      m_changeIPThread(m_netscanController, m_options.changeIP)
{
    m_ui->setupUi(this);
    m_ui->TabIP->setEnabled(false);
    setWindowModality(Qt::WindowModal);

    // The handlers hold a plain pointer to the model, so they must be taken out of the controller
    // before the model is destroyed.
    NetscanItemModel* model = &m_netscanModel;
    m_netscanController.setDeviceFoundHandler(
        [model](const std::string& serial) { model->netScanEventHandlerDeviceFound(serial); });
    m_netscanController.setScanFinishedHandler([model](int count) { model->netScanEventHandlerScanFinished(count); });

    m_ui->tableView->setModel(&m_netscanModel);
    m_ui->tableView->resizeColumnsToContents();
    m_ui->tableView->show();

    showDetailIPconfig(DeviceIPConfig());
    m_ui->labelStatus->setText(tr("Finding devices is supported since firmware version 2.0.10"));

    // A queued connection runs the slot from the event loop of the GUI thread instead of inside
    // the emitting call, which matters because sl_scanFinished locks the controller's mutex and
    // then resets the controller.
    connect(&m_netscanModel, &NetscanItemModel::sig_scanFinished, this, &ConnectionWizard::sl_scanFinished,
            Qt::QueuedConnection);
    connect(&m_netscanModel, &QAbstractItemModel::rowsInserted, m_ui->tableView,
            &QTableView::resizeColumnsToContents);
    // The view gets its selection model from setModel, so this connection has to come after that
    // call.
    connect(m_ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConnectionWizard::sl_rowSelected);
    connect(m_ui->pushButtonConnect, &QPushButton::clicked, this, &ConnectionWizard::sl_connectTo);
    connect(m_ui->pushButtonScan, &QPushButton::clicked, this, &ConnectionWizard::sl_scan);
    connect(m_ui->pushButtonChangeIP, &QPushButton::clicked, this, &ConnectionWizard::sl_changeIP);
    connect(m_ui->pushButtonIPCancel, &QPushButton::clicked, this, &ConnectionWizard::sl_ipcancel);
    // The thread's reports are queued because their slots write to widgets, which only the GUI
    // thread may do. A report can therefore arrive after the thread has ended.
    connect(&m_changeIPThread, &ChangeIPThread::sig_task, this, &ConnectionWizard::sl_task, Qt::QueuedConnection);
    connect(&m_changeIPThread, &ChangeIPThread::sig_taskPerformed, this, &ConnectionWizard::sl_taskPerformed,
            Qt::QueuedConnection);
    connect(&m_changeIPThread, &ChangeIPThread::sig_taskError, this, &ConnectionWizard::sl_taskError,
            Qt::QueuedConnection);
    // Escape and the dialog's own accept or reject end it as closing does.
    connect(this, &QDialog::finished, this, [this](int) { finish(); });

    m_formatTask.setForeground(QBrush(Qt::black, Qt::SolidPattern));
    m_formatPerformed.setForeground(QBrush(Qt::green));
    m_formatPerformed.setFontItalic(true);
    m_formatError.setForeground(QBrush(Qt::red));
    m_blockLeft.setAlignment(Qt::AlignLeft);
    m_blockRight.setAlignment(Qt::AlignRight);

    // The scan comes last because it needs the model, the handlers and the connections above. If
    // it cannot start, the reason is already in the status label when the dialog appears.
    sl_scan();
}

ConnectionWizard::~ConnectionWizard()
{
    // The thread first, then the reception, so no handler runs into the
    // model or the monitor, which go after this.
    m_changeIPThread.abort();
    m_changeIPThread.wait();
    m_netscanController.reset();
    // Members are destroyed in reverse order of declaration, so the monitor and the model go while
    // the controller still exists. By then it must hold no pointer to either.
    m_netscanController.setDeviceFoundHandler(nullptr);
    m_netscanController.setScanFinishedHandler(nullptr);
    m_netscanController.setEventMonitor(nullptr);
}

// Static because it runs in the initializer list, before the dialog is complete. The first source
// present wins: an explicit target is returned as it is, without a look at the player's settings.
NetscanTarget ConnectionWizard::scanTarget(PlayerAbstract* player, const Options& options)
{
    if (options.target) {
        return *options.target;
    }
    if (player != nullptr && player->getSettings() != nullptr) {
        return netscanTargetFromSettings(*player->getSettings());
    }
    return vard::research::readNetscanTarget();
}

void ConnectionWizard::sl_scan()
{
    m_ui->labelStatus->setText(tr("Scanning"));
    // Ends any earlier scan first, so that its reception does not go on while the table is being
    // emptied.
    m_netscanController.reset();
    // If a row was selected, this runs sl_rowSelected at once, so the detail fields are refreshed
    // before the rows go.
    m_ui->tableView->selectionModel()->clearSelection();
    m_netscanModel.removeRows(0, m_netscanModel.rowCount());
    const bool started = m_netscanController.asyncScan(
        boost::posix_time::milliseconds(m_options.scanTime.count()), &m_eventMonitor);
    if (started) {
        // sl_scanFinished enables only the Scan button again. Change and Connect come back through
        // showDetailIPconfig, once a device with a complete configuration is selected.
        m_ui->pushButtonScan->setEnabled(false);
        m_ui->pushButtonChangeIP->setEnabled(false);
        m_ui->pushButtonConnect->setEnabled(false);
        return;
    }
    // The controller has traced the reason.
    m_netscanController.reset();
    // Called directly to enable the Scan button again. It also writes its own result into the
    // status label, so the failure text has to be set after it.
    sl_scanFinished();
    m_ui->labelStatus->setText(tr("Scan failed (see console log for error message)."));
}

void ConnectionWizard::sl_scanFinished()
{
    std::size_t count = 0;
    {
        // The count is copied in a scope of its own, so the lock is released before the labels are
        // written and the controller is reset.
        std::lock_guard<std::mutex> lock(m_netscanController.getMutex());
        count = m_netscanController.size();
    }
    if (count == 0) {
        m_ui->labelStatus->setText(tr("Finished. No device found."));
    } else if (count == 1) {
        m_ui->labelStatus->setText(tr("Finished. 1 device found."));
    } else {
        m_ui->labelStatus->setText(tr("Finished. ") + QString::number(count) + tr(" devices found."));
    }
    // The scan is over: its sockets close, and what the table could not take is said once.
    m_netscanController.reset();
    if (const std::size_t dropped = m_netscanController.getNumDroppedDevices(); dropped > 0) {
        m_ui->labelStatus->setText(m_ui->labelStatus->text() +
                                   tr(" %1 further devices were not listed (at most %2).")
                                       .arg(dropped)
                                       .arg(vard::research::NetscanController::MaxDevices));
    }
    m_ui->pushButtonScan->setEnabled(true);
}

void ConnectionWizard::sl_rowSelected(const QItemSelection& selected, const QItemSelection& /*deselected*/)
{
    std::string serial;
    // The selection lists one index per cell. Only the serial number column matters, as the serial
    // number is the key of the controller's device map; with several rows the first one found is
    // used.
    for (const QModelIndex& index : selected.indexes()) {
        if (index.column() == NetscanItemModel::ColumnSerialNumber) {
            serial = index.data(Qt::DisplayRole).toString().toStdString();
            break;
        }
    }
    std::optional<DeviceIPConfig> entry;
    {
        // The entry is copied while the lock is held. The iterator must not be used after this
        // scope, and the widgets are filled from the copy without blocking the reception.
        std::lock_guard<std::mutex> lock(m_netscanController.getMutex());
        const auto found = m_netscanController.find(serial);
        if (found != m_netscanController.end() && found->second.hasValidConfiguration()) {
            entry = found->second;
        }
    }
    if (!entry) {
        // Only the display is reset and the buttons disabled; m_ipConfig keeps the device selected
        // before.
        showDetailIPconfig(DeviceIPConfig());
        return;
    }
    m_ipConfig = *entry;
    showDetailIPconfig(m_ipConfig);
}

void ConnectionWizard::showDetailIPconfig(DeviceIPConfig config)
{
    // Type, MAC address and serial number are shown even for an incomplete configuration. Only the
    // firmware text, the addresses, the ports and the buttons depend on completeness.
    m_ui->labelDeviceType->setText(QString::fromStdString(config.getDeviceType()));
    m_ui->labelFW->setToolTip(QString::fromStdString(config.getFirmwareVersion()));
    m_ui->labelMAC->setText(QString::fromStdString(config.getMacAddress()));
    m_ui->labelSN->setText(QString::fromStdString(config.getSerialNumber()));
    const bool complete = config.hasValidConfiguration();
    if (complete) {
        // The connect port: the API port of a multi-layer scanner, the second
        // port of other devices. The new port is the API port for every
        // device, as that is the port a change sets.
        const auto connectPort = wizardIsMultiLayer(config.getDeviceType()) ? config.getPortAPI() : config.getPortSRT();
        m_ui->labelFW->setText(QString::fromStdString(config.getFirmwareVersion()));
        m_ui->lineEditCurrentIP->setText(wizardAddressText(config.getIpAddress()));
        // The fields for new values start out with the current ones, so a field the user leaves
        // alone is written back unchanged.
        m_ui->lineEditNewIP->setText(wizardAddressText(config.getIpAddress()));
        m_ui->lineEditCurrentPort->setText(QString::number(connectPort));
        m_ui->lineEditNewPort->setText(QString::number(config.getPortAPI()));
        m_ui->lineEditCurrentNetmask->setText(wizardAddressText(config.getIpMask()));
        m_ui->lineEditNewMask->setText(wizardAddressText(config.getIpMask()));
    } else {
        m_ui->labelFW->setText(QString());
        for (QLineEdit* edit : {m_ui->lineEditCurrentIP, m_ui->lineEditNewIP, m_ui->lineEditCurrentPort,
                                m_ui->lineEditNewPort, m_ui->lineEditCurrentNetmask, m_ui->lineEditNewMask}) {
            edit->setText(QString());
        }
    }
    m_ui->pushButtonChangeIP->setEnabled(complete);
    m_ui->pushButtonConnect->setEnabled(complete);
}

bool ConnectionWizard::sl_checkNewIPConfig()
{
    QString failure;
    const std::optional<WizardAddress> address = wizardParseAddress(m_ui->lineEditNewIP->text());
    const std::optional<WizardAddress> mask = wizardParseAddress(m_ui->lineEditNewMask->text());

    // The order matters: the setter runs only for an address that has passed both tests, and a
    // refusal by the setter counts as a failure too. The end point's port is 0 because the port is
    // set separately below.
    if (!address || !wizardIsDeviceAddress(*address, mask) ||
        !m_ipConfig.setIpAddress(DeviceIPConfig::EndPoint(*address, 0))) {
        failure = QStringLiteral("Invalid IP address.");
    }

    bool isNumber = false;
    const uint port = m_ui->lineEditNewPort->text().toUInt(&isNumber, 10);
    // The range test has to come before the cast to 16 bits, which would turn 65537 into port 1.
    // Empty or non-numeric text leaves isNumber false.
    if (!isNumber || port > 65535u || !m_ipConfig.setTCPPort(static_cast<vard::research::UINT16>(port))) {
        if (failure.isEmpty()) {
            failure = QStringLiteral("Invalid port number.");
        }
    }

    if (!mask || !wizardIsNetmask(*mask) || !m_ipConfig.setNetmask(DeviceIPConfig::EndPoint(*mask, 0))) {
        if (failure.isEmpty()) {
            failure = QStringLiteral("Invalid net mask.");
        }
    }

    if (!failure.isEmpty()) {
        UserDialogs::get().critical(this, QStringLiteral("Error"), failure);
        return false;
    }
    return true;
}

void ConnectionWizard::sl_changeIP()
{
    const bool inputValid = sl_checkNewIPConfig();
    if (!m_ipConfig.hasValidConfiguration()) {
        UserDialogs::get().critical(this, QStringLiteral("Error"), QStringLiteral("No valid configuration selected."));
        return;
    }
    if (!inputValid) {
        return;
    }
    // m_ipConfig already holds the edits, while the controller's entry is the device as the scan
    // recorded it. If the two are equal there is nothing to send, and the thread is not started.
    bool unchanged = false;
    {
        std::lock_guard<std::mutex> lock(m_netscanController.getMutex());
        const auto found = m_netscanController.find(m_ipConfig.getSerialNumber());
        unchanged = found != m_netscanController.end() && found->second == m_ipConfig;
    }
    if (unchanged) {
        m_ui->labelStatus->setText(QStringLiteral("IP configuration not modified. No need to set."));
        return;
    }
    showDetailIPconfigInProgress(m_ipConfig);
    m_ui->TabIP->setEnabled(true);
    m_ui->WizardTabWidget->setCurrentWidget(m_ui->TabIP);
    // With the scan page disabled the user cannot start a second change. The page is enabled again
    // by sl_taskPerformed after the last task, or by sl_taskError when an error ends the change.
    m_ui->TabScan->setEnabled(false);
    // The configuration has to be handed over before start(), since the thread works on what
    // reset() gave it.
    m_changeIPThread.reset(m_ipConfig);
    m_changeIPThread.start();
}

void ConnectionWizard::showDetailIPconfigInProgress(DeviceIPConfig config)
{
    m_ui->labelDeviceType_IP->setText(QString::fromStdString(config.getDeviceType()));
    m_ui->labelFW_IP->setToolTip(QString::fromStdString(config.getFirmwareVersion()));
    m_ui->labelSN_IP->setText(QString::fromStdString(config.getSerialNumber()));
    if (!config.hasValidConfiguration()) {
        m_ui->labelFW_IP->setText(QString());
        m_ui->lineEditIP_IP->setText(QString());
        m_ui->lineEditPort_IP->setText(QString());
        m_ui->lineEditMask_IP->setText(QString());
        return;
    }
    m_ui->labelFW_IP->setText(NetscanItemModel::firmwareShortForm(config.getFirmwareVersion()));
    m_ui->lineEditIP_IP->setText(wizardAddressText(config.getIpAddress()));
    m_ui->lineEditPort_IP->setText(QString::number(config.getPortAPI()));
    m_ui->lineEditMask_IP->setText(wizardAddressText(config.getIpMask()));
}

void ConnectionWizard::appendProgress(const QString& text, const QTextCharFormat& format,
                                      const QTextBlockFormat& block)
{
    QTextEdit* log = m_ui->textEditIPProgress;
    log->setCurrentCharFormat(format);
    // A cursor of its own, moved to the end, appends the text there even if the user has clicked
    // elsewhere in the log.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    if (!log->document()->isEmpty()) {
        cursor.insertBlock(block, format);
    } else {
        // An empty document already has one block. The first paragraph formats that block, as
        // inserting another would leave a blank line at the top.
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(format);
    }
    // Plain text: the texts of errors may hold anything.
    cursor.insertText(text, format);
    // Making this the visible cursor also scrolls the log to the new paragraph.
    log->setTextCursor(cursor);
}

void ConnectionWizard::sl_task(const QString& text, int /*taskID*/)
{
    // finish() joins the thread but does not take back reports already queued, so they can still
    // arrive here after the end.
    if (m_closed) {
        return;
    }
    appendProgress(text, m_formatTask, m_blockLeft);
    m_ui->labelStatus->setText(text);
}

void ConnectionWizard::sl_taskPerformed(const QString& text, int taskID)
{
    if (m_closed) {
        return;
    }
    appendProgress(text, m_formatPerformed, m_blockRight);
    // Task 2 is treated as the last step of the change. The new scan replaces the rows listed
    // before it. Since sl_scan writes its own status, the completion text follows it.
    if (taskID == 2) {
        sl_scan();
        m_ui->TabScan->setEnabled(true);
        m_ui->labelStatus->setText(tr("IP configuration completed."));
    }
}

void ConnectionWizard::sl_taskError(const QString& text, int /*taskID*/, bool abort)
{
    if (m_closed) {
        return;
    }
    appendProgress(text, m_formatError, m_blockRight);
    // An error without `abort` is only logged, and the change goes on. One with it ends the
    // change, so the scan page is unlocked and a new scan started; the error text is set last,
    // over the scan's status.
    if (abort) {
        sl_scan();
        m_ui->TabScan->setEnabled(true);
    }
    m_ui->labelStatus->setText(text);
}

void ConnectionWizard::sl_ipcancel()
{
    // Only asks the thread to stop. Waiting for it here would freeze the dialog; finish() and the
    // destructor do the waiting.
    m_changeIPThread.abort();
}

void ConnectionWizard::sl_connectTo()
{
    // Takes the current address and port, not the edited ones, in the form address:port. The
    // signal goes out before finish(), so a receiver learns the address before it hears
    // sig_closed.
    const QString address = m_ui->lineEditCurrentIP->text() + QLatin1Char(':') + m_ui->lineEditCurrentPort->text();
    emit sig_connectTo(address);
    finish();
}

void ConnectionWizard::sl_tableChanged()
{
    m_ui->tableView->resizeColumnsToContents();
}

void ConnectionWizard::sl_changed()
{
    writeSettings();
    emit sig_settingsChanged();
}

void ConnectionWizard::sl_changed(int)
{
    sl_changed();
}

void ConnectionWizard::closeEvent(QCloseEvent* event)
{
    finish();
    event->accept();
}

// Can be reached several times: from the close event, from QDialog's finished signal and from
// sl_connectTo. Repeating the abort and wait does no harm once the thread has ended, and m_closed
// limits sig_closed to one emission. The flag is set before the signal, so a slot that closes the
// dialog in response comes back here and returns early.
void ConnectionWizard::finish()
{
    m_changeIPThread.abort();
    m_changeIPThread.wait();
    if (m_closed) {
        return;
    }
    m_closed = true;
    emit sig_closed();
}

// The dialog that finds the devices on the local network, shows the network
// configuration of the one selected, gives it a new IP address, port and net
// mask, and asks the shell to connect to it.
//
// The first scan starts while the dialog is built. The scan target comes from
// the workbench's settings store ("netscan/target", "netscan/interfaces"),
// overridden by the environment (RANGORAM_NETSCAN_TARGET,
// RANGORAM_NETSCAN_INTERFACES). Found devices reach the table as copies handed
// to the GUI thread; the address change runs on its own thread, which reports
// through queued signals and is stopped and joined before the dialog goes.
#pragma once

#include "dialogs/ChangeIPThread.hpp"
#include "dialogs/NetscanItemModel.hpp"

#include "research/runtime/EventMonitor.hpp"
#include "research/comm/NetscanController.hpp"

#include <QDialog>
#include <QItemSelection>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <chrono>
#include <memory>
#include <optional>

class PlayerAbstract;
class QCloseEvent;
class Ui_ConnectionWizard;

// What a test may set in place of the program's own choices.
struct ConnectionWizardOptions
{
    // Empty: the target of the player's settings store (or, without a
    // player, of the environment alone).
    std::optional<vard::research::NetscanTarget> target;
    // How long a scan waits for answers.
    std::chrono::milliseconds scanTime{3000};
    // The ping and the send of the address change.
    ChangeIPThreadOptions changeIP;
};

class ConnectionWizard : public QDialog
{
    Q_OBJECT

public:
    using Options = ConnectionWizardOptions;

    ConnectionWizard(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags);
    ConnectionWizard(PlayerAbstract* player, QWidget* parent, Qt::WindowFlags flags, Options options);
    ~ConnectionWizard() override;

    // The wizard stores nothing.
    bool readSettings() { return true; }
    bool writeSettings() { return true; }

    // Fills the scan page from a configuration; an incomplete one empties it
    // and disables Change and Connect.
    void showDetailIPconfig(vard::research::DeviceIPConfig config);
    // Fills the address-change page.
    void showDetailIPconfigInProgress(vard::research::DeviceIPConfig config);

    Ui_ConnectionWizard& getUi() const { return *m_ui; }
    vard::research::NetscanController& getNetscanController() { return m_netscanController; }
    NetscanItemModel& getNetscanModel() { return m_netscanModel; }
    // The configuration the input checks write into.
    const vard::research::DeviceIPConfig& getIpConfig() const { return m_ipConfig; }

signals:
    void sig_connectTo(const QString& address);
    void sig_settingsChanged();
    void sig_closed();

public slots:
    void sl_scan();
    void sl_scanFinished();
    void sl_rowSelected(const QItemSelection& selected, const QItemSelection& deselected);
    // Checks the new address, port and mask, writing each one that passes
    // into the selected configuration; the first failure is shown in a box.
    bool sl_checkNewIPConfig();
    void sl_changeIP();
    void sl_task(const QString& text, int taskID);
    void sl_taskPerformed(const QString& text, int taskID);
    void sl_taskError(const QString& text, int taskID, bool abort);
    void sl_ipcancel();
    void sl_connectTo();
    void sl_tableChanged();
    void sl_changed();
    void sl_changed(int);
    void sl_settingsChanged() {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static vard::research::NetscanTarget scanTarget(PlayerAbstract* player, const Options& options);
    // Appends one paragraph to the progress log.
    void appendProgress(const QString& text, const QTextCharFormat& format, const QTextBlockFormat& block);
    // Stops the address change and reports the end once.
    void finish();

    PlayerAbstract* m_player;
    std::unique_ptr<Ui_ConnectionWizard> m_ui;
    const Options m_options;
    vard::research::NetscanController m_netscanController;
    NetscanItemModel m_netscanModel;
    vard::research::DeviceIPConfig m_ipConfig;
    vard::research::EventMonitor m_eventMonitor;
    ChangeIPThread m_changeIPThread;
    QTextCharFormat m_formatTask;
    QTextCharFormat m_formatPerformed;
    QTextCharFormat m_formatError;
    QTextBlockFormat m_blockLeft;
    QTextBlockFormat m_blockRight;
    // Set once the wizard has reported its end: nothing more reaches the log.
    bool m_closed = false;
};

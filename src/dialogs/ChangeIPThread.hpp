// The worker that gives one device found by the network scan a new IP
// configuration: it pings the new address, sends the configuration through
// the scan controller and waits while the device reboots, reporting each
// step through queued signals. Built and driven on the GUI thread; abort()
// ends a running ping or reboot wait at once.
#pragma once

#include "research/comm/NetscanController.hpp"
#include "research/comm/icmp/ICMPPinger.hpp"

#include <QString>
#include <QThread>

#include <boost/asio/io_service.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Ui_ConnectionWizard;

// The seams of the address change, for tests.
struct ChangeIPThreadOptions
{
    // Makes the pinger of one check on the thread's private I/O service; may
    // throw boost::system::system_error (no rights for raw sockets).
    using PingerFactory =
        std::function<std::unique_ptr<vard::research::icmp::ICMPPinger>(boost::asio::io_service& service)>;
    // Sends the new configuration: the device's configuration duration in
    // milliseconds when it went out, none when it did not.
    using ConfigSender =
        std::function<std::optional<vard::research::UINT16>(const vard::research::DeviceIPConfig&)>;

    // Empty: a pinger on a raw ICMP socket.
    PingerFactory pingerFactory;
    // Empty: the controller's sendNewIPconfig.
    ConfigSender sender;
    // Unanswered echo requests after which the check ends.
    vard::research::UINT8 pingTimeouts = 3;
    // The check ends by then even when the pinger reports nothing (one
    // request a second, three of them, and a second to spare).
    std::chrono::milliseconds pingDeadline{4000};
};

class ChangeIPThread : public QThread
{
    Q_OBJECT

public:
    using PingerFactory = ChangeIPThreadOptions::PingerFactory;
    using ConfigSender = ChangeIPThreadOptions::ConfigSender;
    using Options = ChangeIPThreadOptions;

    ChangeIPThread(Ui_ConnectionWizard& ui, vard::research::NetscanController& controller);
    explicit ChangeIPThread(vard::research::NetscanController& controller, Options options = Options());
    ~ChangeIPThread() override;

    // Clears the stop request and the ping result and takes a copy of the
    // configuration to set; before start(), not while the thread runs.
    void reset(const vard::research::DeviceIPConfig& config);
    // Asks the thread to stop: ends a running ping and the reboot wait at
    // once. Any thread.
    void abort();

    void onICMPTimeout(boost::asio::io_service& service);
    void onICMPReplyReceived(boost::asio::io_service& service);
    void onICMPDestUnreachable(boost::asio::io_service& service);

signals:
    void sig_task(const QString& text, int taskID);
    void sig_taskPerformed(const QString& text, int taskID);
    void sig_taskError(const QString& text, int taskID, bool aborted);

protected:
    void run() override;

private:
    // Pings the new address until a handler, the deadline or abort() ends
    // it. Throws what the pinger factory throws.
    void pingNewIP();
    // Whether the address differs from the one the scan found the device at.
    bool addressChanges() const;

    std::atomic<bool> m_abort{false};
    bool m_ipAnswered = false; // the thread's own
    vard::research::NetscanController* m_controller;
    vard::research::DeviceIPConfig m_ipConfig;
    Options m_options;

    // The running check's service, for abort(); null outside a check.
    std::mutex m_serviceMutex;
    boost::asio::io_service* m_service = nullptr;
    // The reboot wait.
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
};

/*
 * Runs the address change as three steps in run() and reports them by signals; an error signal
 * whose last argument is true ends the run. The check drives a pinger on an I/O service local to
 * the worker, whose handlers record the outcome and stop that service. abort() reaches the worker
 * through the atomic stop flag, the mutex-guarded service pointer and the condition variable. A
 * run therefore goes reset(), start() and, if needed, abort().
 */
#include "dialogs/ChangeIPThread.hpp"

#include "research/runtime/Trace.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <exception>
#include <system_error>

using vard::research::DeviceIPConfig;
using vard::research::NetscanController;

namespace {
const char* const kModuleVersion = "1.0.0";

// Task ids of the three steps.
constexpr int kTaskCheck = 0;
constexpr int kTaskConfigure = 1;
constexpr int kTaskReboot = 2;
// The longest reboot wait, in seconds.
constexpr unsigned kMaxRebootWaitSeconds = 50;
} // namespace

ChangeIPThread::ChangeIPThread(Ui_ConnectionWizard& /*ui*/, NetscanController& controller)
    : ChangeIPThread(controller)
{
}

ChangeIPThread::ChangeIPThread(NetscanController& controller, Options options)
    : m_controller(&controller), m_options(std::move(options))
{
    // Empty options get the real pinger and sender. The default sender goes through the stored
    // controller pointer, so the controller has to outlive the thread object.
    if (!m_options.pingerFactory) {
        m_options.pingerFactory = [](boost::asio::io_service& service) {
            return std::make_unique<vard::research::icmp::ICMPPinger>(service);
        };
    }
    if (!m_options.sender) {
        m_options.sender = [this](const DeviceIPConfig& config) { return m_controller->sendNewIPconfig(config); };
    }
}

ChangeIPThread::~ChangeIPThread()
{
    // The worker uses this object's members, so it has to be finished before they are destroyed;
    // abort() comes first to keep wait() short.
    abort();
    wait();
}

void ChangeIPThread::reset(const DeviceIPConfig& config)
{
    m_abort = false;
    m_ipAnswered = false;
    m_ipConfig = config;
}

void ChangeIPThread::abort()
{
    m_abort = true;
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        if (m_service != nullptr) {
            // The lock keeps the worker from destroying the service during this call. A stop that
            // lands before run() still counts, because a stopped io_service makes run() return at
            // once.
            m_service->stop();
        }
    }
    {
        // Taken so that a wait about to begin sees the request.
        std::lock_guard<std::mutex> lock(m_waitMutex);
    }
    m_waitCondition.notify_all();
}

void ChangeIPThread::onICMPTimeout(boost::asio::io_service& service)
{
    m_ipAnswered = false;
    service.stop();
}

void ChangeIPThread::onICMPReplyReceived(boost::asio::io_service& service)
{
    m_ipAnswered = true;
    service.stop();
}

void ChangeIPThread::onICMPDestUnreachable(boost::asio::io_service& service)
{
    m_ipAnswered = false;
    service.stop();
}

bool ChangeIPThread::addressChanges() const
{
    std::lock_guard<std::mutex> lock(m_controller->getMutex());
    // A device the controller does not list counts as changed, so the ping is done rather than
    // skipped.
    const auto found = m_controller->find(m_ipConfig.getSerialNumber());
    return found == m_controller->end() ||
           found->second.getIpAddress().address() != m_ipConfig.getIpAddress().address();
}

void ChangeIPThread::pingNewIP()
{
    boost::asio::io_service service;
    std::unique_ptr<vard::research::icmp::ICMPPinger> pinger;
    // Published before the stop request is looked at, so an abort() either
    // comes before (and is seen) or finds the service to stop.
    struct Published
    {
        ChangeIPThread& thread;
        ~Published()
        {
            std::lock_guard<std::mutex> lock(thread.m_serviceMutex);
            thread.m_service = nullptr;
        }
    };
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        m_service = &service;
    }
    // Declared after the service and the pinger, so it is destroyed first: the pointer is cleared
    // before the service goes, also when the pinger factory throws.
    const Published published{*this};
    if (m_abort) {
        return;
    }

    pinger = m_options.pingerFactory(service);
    pinger->setTimeoutHandler([this](boost::asio::io_service& s) { onICMPTimeout(s); }, m_options.pingTimeouts);
    pinger->setDestUnreachableHandler([this](boost::asio::io_service& s) { onICMPDestUnreachable(s); });
    pinger->setReplyReceivedHandler([this](boost::asio::io_service& s) { onICMPReplyReceived(s); });

    // The check's own deadline: foreign traffic or a pinger that reports
    // nothing cannot hold the change in this step.
    boost::asio::steady_timer deadline(service);
    deadline.expires_after(m_options.pingDeadline);
    deadline.async_wait([this, &service](const boost::system::error_code& ec) {
        // A cancelled timer reports an error code, so only a real expiry stops the service.
        // m_ipAnswered is left alone and the address counts as unanswered.
        if (!ec) {
            VARD_TRACE(vard::research::TLWarning) << "No answer to the check of "
                                  << m_ipConfig.getIpAddress().address().to_string() << " in time" << std::endl;
            service.stop();
        }
    });

    pinger->start(m_ipConfig.getIpAddress().address());
    service.run();
    pinger->reset();
    deadline.cancel();
    // The pinger goes before the service it lives on.
    pinger.reset();
}

void ChangeIPThread::run()
{
    if (!m_ipConfig.hasValidConfiguration()) {
        emit sig_taskError("Edited configuration not valid. Aborted.", kTaskCheck, true);
        return;
    }

    // Step 0: nobody else may answer at the new address. When the address
    // stays, the device itself answers there, so there is nothing to check.
    emit sig_task("Check validity of the new IP configuration", kTaskCheck);
    // Stays true when the ping is skipped, so an unchanged address is reported as OK; it turns
    // false only when the check throws, which sends its own message.
    bool checked = true;
    if (addressChanges()) {
        try {
            pingNewIP();
        } catch (const std::exception& e) {
            // Mostly the raw socket, which needs rights this program may
            // lack; the change goes on unchecked.
            checked = false;
            emit sig_taskError(QString("Could not check due to exception ") + "\" " + QString::fromStdString(e.what()) +
                                   "\". Continuing.",
                               kTaskCheck, false);
        }
    }
    const bool answered = m_ipAnswered;
    m_ipAnswered = false;
    if (answered && !m_abort) {
        m_abort = true;
        emit sig_taskError("The selected IP might be already assigned to another device. Aborted.", kTaskCheck, true);
        return;
    }
    if (checked) {
        emit sig_taskPerformed("OK.", kTaskCheck);
    }
    if (m_abort) {
        emit sig_taskError("Task aborted.", kTaskCheck, true);
        return;
    }

    // Step 1.
    emit sig_task("Configure device.", kTaskConfigure);
    if (!m_ipConfig.hasValidConfiguration()) {
        emit sig_taskError("Configuration not valid. Aborted.", kTaskConfigure, true);
        return;
    }
    // Stays empty both when the sender returns nothing and when it throws a standard exception, so
    // the two failures share one exit.
    std::optional<vard::research::UINT16> sent;
    try {
        sent = m_options.sender(m_ipConfig);
    } catch (const std::exception& e) {
        VARD_TRACE(vard::research::TLError) << "Sending the new IP configuration failed: " << e.what() << std::endl;
    }
    if (!sent) {
        emit sig_taskError("Configuration could not be sent. Aborted.", kTaskConfigure, true);
        return;
    }
    emit sig_taskPerformed("OK.", kTaskConfigure);
    // The configuration is already out by now; stopping here skips the reboot wait but does not
    // take the change back.
    if (m_abort) {
        emit sig_taskError("Task aborted.", kTaskConfigure, true);
        return;
    }

    // Step 2.
    const unsigned seconds = std::min<unsigned>(m_ipConfig.getConfigDuration() / 1000u, kMaxRebootWaitSeconds);
    // Whole seconds, rounded down and capped: a duration of 7500 gives 7, 65000 gives 65 and so
    // 50, and 999 gives 0.
    emit sig_task(QString("Wait %1 seconds for device to reboot.").arg(seconds), kTaskReboot);
    bool aborted = false;
    {
        std::unique_lock<std::mutex> lock(m_waitMutex);
        // The predicate is tested before sleeping and after each wake-up, so an earlier abort() is
        // not missed and a spurious wake-up does not end the wait. The result is true for a stop
        // request and false when the time has run out.
        aborted = m_waitCondition.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_abort.load(); });
    }
    if (aborted) {
        emit sig_taskError("Task aborted.", kTaskReboot, true);
        return;
    }
    emit sig_taskPerformed("Configuration completed.", kTaskReboot);
}

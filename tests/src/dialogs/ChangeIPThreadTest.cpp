/*
 * Runs the address change thread through its three steps, check by ping, sending the configuration
 * and waiting for the reboot, and compares the signals it emits, in order and word for word. A
 * recorder collects those signals on the test's thread, so the tests have to pump the event loop
 * before they look at them. The first group of tests replaces pinger and sender with scripted
 * ones, which makes silence, echoes, exceptions and failed sends repeatable. The second group uses
 * the real pinger and controller against a fake device in separate network namespaces, and is
 * skipped where these cannot be made.
 */
#include "ChangeIPSeams.hpp"
#include "EventPump.hpp"
#include "dialogs/ChangeIPThread.hpp"

#include "support/FakeNetscanDevice.hpp"
#include "support/NetNamespace.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::FakeNetscanDevice;
using testsupport::NetNamespace;
using testsupport::ScriptedPingers;
using testsupport::ScriptedSender;
using testsupport::VethNetwork;
using vard::research::DeviceIPConfig;
using vard::research::EventMonitor;
using vard::research::NetscanController;
using vard::research::NetscanTarget;
using vard::research::UINT16;
using vard::research::UINT8;
using vard::research::icmp::ICMPPinger;

namespace {

using ChangeClock = std::chrono::steady_clock;

// One signal of the thread as the GUI thread received it.
struct ChangeEvent
{
    // describe() uses the value as an index into its names, so both lists must keep the same
    // order.
    enum Kind { Task, Performed, Error } kind;
    QString text;
    // The step the signal belongs to: 0 for the check, 1 for sending, 2 for the reboot wait.
    int id;
    // Carries meaning for errors only; the recorder stores false for the other kinds.
    bool aborted;
    // Taken when the slot runs, not when the thread emitted the signal, so measured times include
    // the delay of the event queue.
    ChangeClock::time_point at;

    // A change ends either with step 2 performed or with an aborted error at any step. An error
    // that is not aborted, such as a failed check, lets the change go on.
    bool isFinal() const { return (kind == Performed && id == 2) || (kind == Error && aborted); }
    std::string describe() const
    {
        // An aborted error of step 0 reads "error(text,0,aborted)"; tasks and performed steps end
        // after the id.
        const char* names[] = {"task", "performed", "error"};
        return std::string(names[kind]) + "(" + text.toStdString() + "," + std::to_string(id) +
               (kind == Error ? (aborted ? ",aborted" : ",going on") : "") + ")";
    }
};

// Collects the thread's signals on the GUI thread (queued connections).
class ChangeRecorder
{
public:
    explicit ChangeRecorder(ChangeIPThread& thread)
    {
        // With m_context as the receiver, signals emitted on the worker thread are queued to the
        // thread that made the recorder, and the connections drop when the recorder goes.
        QObject::connect(&thread, &ChangeIPThread::sig_task, &m_context,
                         [this](const QString& t, int id) { add(ChangeEvent::Task, t, id, false); });
        QObject::connect(&thread, &ChangeIPThread::sig_taskPerformed, &m_context,
                         [this](const QString& t, int id) { add(ChangeEvent::Performed, t, id, false); });
        QObject::connect(&thread, &ChangeIPThread::sig_taskError, &m_context,
                         [this](const QString& t, int id, bool aborted) { add(ChangeEvent::Error, t, id, aborted); });
    }

    // Runs the event loop until `done` or the time-out.
    bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000)
    {
        return testsupport::pumpEventsUntil(done, milliseconds);
    }
    bool waitForFinal(int milliseconds = 10000)
    {
        return pumpUntil([this] { return finalCount() > 0; }, milliseconds);
    }
    // Waits for the final signal and the thread's end, then takes what is
    // still queued.
    bool finish(ChangeIPThread& thread)
    {
        // The final signal is awaited first because thread.wait() blocks without running the event
        // loop. If it never comes, the thread is not waited for and the result is false.
        const bool ended = waitForFinal() && thread.wait(5000);
        QCoreApplication::processEvents();
        return ended;
    }
    // Looks through everything received so far, so it returns at once for a signal that came
    // before the call.
    bool waitFor(ChangeEvent::Kind kind, int id, int milliseconds = 10000)
    {
        return pumpUntil([&] {
            for (const auto& e : events) {
                if (e.kind == kind && e.id == id) {
                    return true;
                }
            }
            return false;
        }, milliseconds);
    }
    // Counts instead of stopping at the first, so that a test can show that a change ends exactly
    // once.
    int finalCount() const
    {
        int n = 0;
        for (const auto& e : events) {
            n += e.isFinal() ? 1 : 0;
        }
        return n;
    }
    std::string describe() const
    {
        std::string text;
        for (const auto& e : events) {
            text += e.describe() + "\n";
        }
        return text;
    }
    std::vector<std::string> described() const
    {
        std::vector<std::string> list;
        for (const auto& e : events) {
            list.push_back(e.describe());
        }
        return list;
    }

    // In order of arrival. Filled by slots on the test's own thread while it pumps events, so the
    // tests read it without a lock.
    std::vector<ChangeEvent> events;

private:
    void add(ChangeEvent::Kind kind, const QString& text, int id, bool aborted)
    {
        events.push_back({kind, text, id, aborted, ChangeClock::now()});
    }

    // Declared after the events and therefore destroyed before them, so no slot can write to a
    // list that is gone.
    QObject m_context;
};

// Also used for netmasks, which the configuration takes as endpoints too. The port stays 0 because
// the TCP port is set on its own with setTCPPort(). Malformed text makes make_address_v4() throw.
boost::asio::ip::tcp::endpoint changeEndpoint(const std::string& address)
{
    return boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4(address), 0);
}

class ChangeIPThreadTest : public ::testing::Test
{
protected:
    // Hands the controller a reply datagram directly, so the device SN1 counts as scanned without
    // any network traffic.
    ChangeIPThreadTest()
    {
        FakeNetscanDevice::Device d;
        d.serial = "SN1";
        d.address = "10.213.7.2";
        const auto bytes = FakeNetscanDevice::replyDatagram(d);
        controller.handleDatagram(bytes.data(), bytes.size());
        // The controller's device list is read under its mutex; the copy in scanned is then used
        // without it.
        std::lock_guard<std::mutex> lock(controller.getMutex());
        scanned = controller.at("SN1");
    }

    // The scanned device with a new address and the given duration.
    DeviceIPConfig changed(const std::string& duration, const std::string& address = "10.213.7.50") const
    {
        DeviceIPConfig c = scanned;
        // The duration is in milliseconds, as the reboot wait test shows: "1000" gives a wait of 1
        // second.
        c.setParameter("IPConfigDuration", duration, "false");
        c.setIpAddress(changeEndpoint(address));
        return c;
    }

    // The tests declare both scripts before the thread, so that they are still there while it runs
    // and ends. The ping deadline keeps its default.
    ChangeIPThread::Options options(ScriptedPingers& pingers, ScriptedSender& sender) const
    {
        ChangeIPThread::Options o;
        o.pingerFactory = pingers.factory();
        o.sender = sender.sender();
        return o;
    }

    NetscanController controller{NetscanTarget()};
    // Starting point of each edited configuration; an address equal to this one counts as
    // unchanged and is not pinged.
    DeviceIPConfig scanned;
};

// The signals of a change whose check found no other device and whose configuration was sent; the
// tests append what follows.
const std::vector<std::string> kCheckAndConfigure = {
    "task(Check validity of the new IP configuration,0)", "performed(OK.,0)", "task(Configure device.,1)",
    "performed(OK.,1)"};

// Takes the head by value, so the shared constant stays as it is.
std::vector<std::string> withSteps(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(ChangeIPThreadTest, StepsAndTheRebootWait)
{
    struct Case
    {
        const char* duration;
        const char* waitText;
        bool completes; // else it is aborted once the wait has begun
    };
    // The wait is announced in whole seconds, rounded down and limited to 50: 999 ms gives 0, 1000
    // ms gives 1, and both 60000 and 65535 ms give 50. The long ones are aborted to keep the test
    // short.
    const Case cases[] = {
        {"999", "task(Wait 0 seconds for device to reboot.,2)", true},
        {"1000", "task(Wait 1 seconds for device to reboot.,2)", true},
        {"60000", "task(Wait 50 seconds for device to reboot.,2)", false},
        {"65535", "task(Wait 50 seconds for device to reboot.,2)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        ScriptedPingers pingers(ScriptedPingers::Script::NoAnswer);
        ScriptedSender sender;
        ChangeIPThread thread(controller, options(pingers, sender));
        ChangeRecorder recorder(thread);
        const DeviceIPConfig config = changed(c.duration);
        thread.reset(config);
        const auto started = ChangeClock::now();
        thread.start();
        // Once step 2 is announced, check and sending are over, so an abort from here on can only
        // hit the wait and the expected list is fixed.
        ASSERT_TRUE(recorder.waitFor(ChangeEvent::Task, 2)) << recorder.describe();
        std::vector<std::string> expected = withSteps(kCheckAndConfigure, {c.waitText});
        if (c.completes) {
            ASSERT_TRUE(recorder.waitForFinal()) << recorder.describe();
            expected.push_back("performed(Configuration completed.,2)");
            if (std::string(c.duration) == "1000") {
                // Only a lower bound is checked: a busy machine can make the wait longer, but
                // nothing may make it shorter.
                EXPECT_GE(recorder.events.back().at - started, std::chrono::milliseconds(1000));
            }
        } else {
            const auto abortAt = ChangeClock::now();
            thread.abort();
            ASSERT_TRUE(recorder.waitForFinal()) << recorder.describe();
            // The wait is 50 s; an abort that waited it out lies far above.
            EXPECT_LT(recorder.events.back().at - abortAt, std::chrono::seconds(10));
            expected.push_back("error(Task aborted.,2,aborted)");
        }
        // The thread must end soon after its final signal. Events are processed once more
        // afterwards, so that a surplus signal would show up in the comparison.
        ASSERT_TRUE(thread.wait(5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.described(), expected);
        EXPECT_EQ(recorder.finalCount(), 1);
        // Without an answer the check tries the new address three times, and never the old one.
        EXPECT_EQ(pingers.pinged(), std::vector<std::string>(3, "10.213.7.50"));
        // This holds for the aborted cases as well, because the abort comes after the
        // configuration went out.
        ASSERT_EQ(sender.configs().size(), 1u);
        EXPECT_TRUE(sender.configs()[0] == config);
    }
}

TEST_F(ChangeIPThreadTest, ARawSocketRefusedIsReportedAndTheChangeGoesOn)
{
    ScriptedPingers pingers(ScriptedPingers::Script::Throw);
    ScriptedSender sender;
    ChangeIPThread thread(controller, options(pingers, sender));
    ChangeRecorder recorder(thread);
    thread.reset(changed("0"));
    thread.start();
    ASSERT_TRUE(recorder.finish(thread)) << recorder.describe();
    // The message is built by the same library at run time, since its wording depends on platform
    // and Boost.
    const std::string what =
        boost::system::system_error(boost::system::error_code(EPERM, boost::system::system_category())).what();
    // The error takes the place of "performed(OK.,0)"; being marked as going on, it is followed by
    // the remaining steps.
    EXPECT_EQ(recorder.described(),
              (std::vector<std::string>{"task(Check validity of the new IP configuration,0)",
                                        "error(Could not check due to exception \" " + what +
                                            "\". Continuing.,0,going on)",
                                        "task(Configure device.,1)", "performed(OK.,1)",
                                        "task(Wait 0 seconds for device to reboot.,2)",
                                        "performed(Configuration completed.,2)"}));
    EXPECT_EQ(recorder.finalCount(), 1);
}

TEST_F(ChangeIPThreadTest, AnEchoFromTheNewAddressStopsTheChange)
{
    ScriptedPingers pingers(ScriptedPingers::Script::Echo);
    ScriptedSender sender;
    ChangeIPThread thread(controller, options(pingers, sender));
    ChangeRecorder recorder(thread);
    thread.reset(changed("0", "10.213.7.3"));
    thread.start();
    ASSERT_TRUE(recorder.finish(thread)) << recorder.describe();
    EXPECT_EQ(recorder.described(),
              (std::vector<std::string>{
                  "task(Check validity of the new IP configuration,0)",
                  "error(The selected IP might be already assigned to another device. Aborted.,0,aborted)"}));
    EXPECT_TRUE(sender.configs().empty()) << "nothing may be sent";
}

TEST_F(ChangeIPThreadTest, TheDeviceKeepingItsAddressIsNotPinged)
{
    // The script would answer any ping and so stop the change. That it completes, with no pinger
    // made, shows that the check was skipped for the unchanged address.
    ScriptedPingers pingers(ScriptedPingers::Script::Echo);
    ScriptedSender sender;
    ChangeIPThread thread(controller, options(pingers, sender));
    ChangeRecorder recorder(thread);
    DeviceIPConfig portOnly = scanned;
    portOnly.setParameter("IPConfigDuration", "0", "false");
    ASSERT_TRUE(portOnly.setTCPPort(2200));
    thread.reset(portOnly);
    thread.start();
    ASSERT_TRUE(recorder.finish(thread)) << recorder.describe();
    EXPECT_EQ(recorder.described(), withSteps(kCheckAndConfigure, {"task(Wait 0 seconds for device to reboot.,2)",
                                                                    "performed(Configuration completed.,2)"}));
    EXPECT_EQ(pingers.made(), 0);
}

TEST_F(ChangeIPThreadTest, EndingEarly)
{
    struct Case
    {
        const char* what;
        DeviceIPConfig config;
        bool sent;
        std::vector<std::string> expected;
    };
    // An empty configuration is refused before the first task is announced, so the error is the
    // only signal. In the second case the sender reports failure, so the 5000 ms wait never
    // begins.
    const std::vector<Case> cases = {
        {"incomplete configuration", DeviceIPConfig(), true,
         {"error(Edited configuration not valid. Aborted.,0,aborted)"}},
        {"send failed", changed("5000"), false,
         {"task(Check validity of the new IP configuration,0)", "performed(OK.,0)", "task(Configure device.,1)",
          "error(Configuration could not be sent. Aborted.,1,aborted)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPingers pingers(ScriptedPingers::Script::NoAnswer);
        ScriptedSender sender(c.sent);
        ChangeIPThread thread(controller, options(pingers, sender));
        ChangeRecorder recorder(thread);
        thread.reset(c.config);
        thread.start();
        ASSERT_TRUE(recorder.finish(thread)) << recorder.describe();
        EXPECT_EQ(recorder.described(), c.expected);
    }
}

TEST_F(ChangeIPThreadTest, ARealControllerWithoutItsInterfaceSendsNothing)
{
    // The target's interface does not exist, so no socket opens and nothing
    // leaves; the loopback address keeps it harmless anyway.
    NetscanTarget target;
    target.address = boost::asio::ip::address_v4::loopback();
    target.interfaces = {"rgnosuch0"};
    controller.setTarget(target);
    ScriptedPingers pingers(ScriptedPingers::Script::NoAnswer);
    // No sender is set here, so the configuration goes through the controller itself, which has
    // just been given the unusable target.
    ChangeIPThread::Options o;
    o.pingerFactory = pingers.factory();
    ChangeIPThread thread(controller, o);
    ChangeRecorder recorder(thread);
    thread.reset(changed("5000"));
    thread.start();
    ASSERT_TRUE(recorder.finish(thread)) << recorder.describe();
    EXPECT_EQ(recorder.described().back(), "error(Configuration could not be sent. Aborted.,1,aborted)");
    EXPECT_EQ(recorder.finalCount(), 1);
}

TEST_F(ChangeIPThreadTest, AbortEndsThePingAtOnce)
{
    ScriptedPingers pingers(ScriptedPingers::Script::Silent);
    ScriptedSender sender;
    ChangeIPThread thread(controller, options(pingers, sender));
    ChangeRecorder recorder(thread);
    thread.reset(changed("5000"));
    thread.start();
    ASSERT_TRUE(recorder.waitFor(ChangeEvent::Task, 0));
    // The announced task does not yet mean that a ping is under way. Waiting for the first one
    // makes sure that the abort interrupts a running check.
    ASSERT_TRUE(recorder.pumpUntil([&] { return !pingers.pinged().empty(); }));
    const auto abortAt = ChangeClock::now();
    thread.abort();
    ASSERT_TRUE(recorder.waitForFinal()) << recorder.describe();
    // The check ends by itself after about four seconds of silence; an abort
    // that waited for that would pass this bound.
    EXPECT_LT(recorder.events.back().at - abortAt, std::chrono::seconds(2));
    ASSERT_TRUE(thread.wait(5000));
    QCoreApplication::processEvents();
    // The interrupted check still reports OK before the abort is reported. The abort carries id 0,
    // so the configuration step was never reached and nothing was sent.
    EXPECT_EQ(recorder.described(),
              (std::vector<std::string>{"task(Check validity of the new IP configuration,0)", "performed(OK.,0)",
                                        "error(Task aborted.,0,aborted)"}));
    EXPECT_TRUE(sender.configs().empty());
}

TEST_F(ChangeIPThreadTest, TheCheckEndsByItsOwnDeadline)
{
    // The pinger reports nothing at all; the check still ends.
    ScriptedPingers pingers(ScriptedPingers::Script::Silent);
    ScriptedSender sender;
    ChangeIPThread::Options o = options(pingers, sender);
    // Far below the default, to keep the test quick.
    o.pingDeadline = std::chrono::milliseconds(300);
    ChangeIPThread thread(controller, o);
    ChangeRecorder recorder(thread);
    thread.reset(changed("0"));
    const auto started = ChangeClock::now();
    thread.start();
    ASSERT_TRUE(recorder.finish(thread)) << recorder.describe();
    EXPECT_EQ(recorder.events.back().text, "Configuration completed.");
    // Entry 1 is the end of the check, after its task at entry 0. It may not come before the 300
    // ms of silence are over.
    EXPECT_GE(recorder.events[1].at - started, std::chrono::milliseconds(300));
    // The test above replaces the deadline, so the default is checked separately.
    EXPECT_EQ(ChangeIPThreadOptions().pingDeadline, std::chrono::milliseconds(4000));
}

TEST_F(ChangeIPThreadTest, DestructionEndsARunningChangeAtOnce)
{
    for (const bool duringTheWait : {true, false}) {
        SCOPED_TRACE(duringTheWait ? "during the wait" : "right after start");
        ScriptedPingers pingers(ScriptedPingers::Script::Silent);
        ScriptedSender sender;
        auto thread = std::make_unique<ChangeIPThread>(controller, options(pingers, sender));
        ChangeRecorder recorder(*thread);
        DeviceIPConfig config = changed("60000");
        // Keeping the scanned address and changing only the port skips the ping, so the change
        // gets to the reboot wait even though this pinger stays silent.
        if (duringTheWait) {
            config = scanned;
            config.setParameter("IPConfigDuration", "60000", "false");
            config.setTCPPort(2200); // no ping
        }
        thread->reset(config);
        thread->start();
        // In the other case nothing is awaited, so the destructor may meet the thread at any point
        // of its start or its check.
        if (duringTheWait) {
            ASSERT_TRUE(recorder.waitFor(ChangeEvent::Task, 2));
        }
        const auto before = ChangeClock::now();
        // This resets the pointer and destroys the thread object, unlike thread->reset(config)
        // above, which hands it a configuration. The destructor has to interrupt the change and
        // see the thread end.
        thread.reset();
        // The change would wait a minute for the reboot.
        EXPECT_LT(ChangeClock::now() - before, std::chrono::seconds(10));
    }
}

// ---------------------------------------------------------------- namespaces

// A host namespace (the workbench, 10.213.7.1) and a device namespace on one
// veth pair. The real pinger and the real controller work inside the host
// namespace; their sockets are made on threads that entered it.
class ChangeIPNetworkTest : public ::testing::Test
{
protected:
    // The network is made once and shared by the tests of the suite. If that fails, s_network
    // stays empty and s_why tells the reason, which SetUp() reports when it skips.
    static void SetUpTestSuite()
    {
        s_why.clear();
        s_network = VethNetwork::create("rg-chip", 1, false, s_why);
    }
    static void TearDownTestSuite() { s_network.reset(); }

    void SetUp() override
    {
        if (!s_network) {
            GTEST_SKIP() << "Address change test needs its own network namespaces: " << s_why;
        }
        FakeNetscanDevice::Device d;
        d.serial = "SN-NS";
        d.address = "10.213.7.2";
        d.link = s_network->deviceLink(0);
        // Below 1000 ms, so the change announces a wait of 0 seconds.
        d.duration = 900;
        // Makes setNetmask() fail on the scanned configuration, which the first test relies on.
        d.readOnly = {"IPMask"};
        device = std::make_unique<FakeNetscanDevice>(s_network->device(0), NetscanController::NetscanPort);
        ASSERT_TRUE(device->ready()) << device->why();
        device->addDevice(d);
        ASSERT_TRUE(device->ready()) << device->why();

        NetscanTarget target;
        target.interfaces = {s_network->hostLink(0)};
        controller = std::make_unique<NetscanController>(target);
        EventMonitor monitor;
        bool sent = false;
        // A socket belongs to the namespace of the thread that opens it, so the scan has to be
        // started inside the host namespace to reach the device.
        inHost([&] { sent = controller->asyncScan(boost::posix_time::milliseconds(300), &monitor); });
        ASSERT_TRUE(sent);
        const bool finished =
            monitor.wait(boost::posix_time::seconds(5), controller->getScanFinishedEvent()) != 0u;
        // The monitor is local to this function while the controller lives on, so it is detached
        // before the check below, which leaves the function on failure.
        controller->reset();
        controller->setEventMonitor(nullptr);
        ASSERT_TRUE(finished);
        std::lock_guard<std::mutex> lock(controller->getMutex());
        // Checked before the entry is read, so that a scan that found nothing fails here with a
        // clear message.
        ASSERT_EQ(controller->count("SN-NS"), 1u);
        scanned = controller->at("SN-NS");
    }

    void TearDown() override
    {
        // The fake device goes before its link is cleaned up, so it is no longer working there.
        device.reset();
        controller.reset();
        if (s_network) {
            // Whatever a test gave the device link goes.
            s_network->device(0).ip("addr flush dev " + s_network->deviceLink(0));
        }
    }

    // The assertion leaves only this helper, not its caller, so callers still have to check what
    // the function was meant to set.
    void inHost(const std::function<void()>& fn) { ASSERT_TRUE(s_network->host().runIn(fn)); }

    // The real pinger (raw socket in the host namespace, quicker requests)
    // and the controller's own send, made inside the host namespace.
    ChangeIPThread::Options realSeams()
    {
        ChangeIPThread::Options o;
        o.pingerFactory = [](boost::asio::io_service& service) {
            std::unique_ptr<ICMPPinger> pinger;
            // If the namespace cannot be entered, the function has not run and there is no pinger
            // to return, hence the exception.
            if (!s_network->host().runIn([&] { pinger = std::make_unique<ICMPPinger>(service); })) {
                throw std::runtime_error("cannot enter the host namespace");
            }
            pinger->setRequestInterval(boost::posix_time::milliseconds(200));
            return pinger;
        };
        // Several requests, 200 ms apart, fit into this deadline.
        o.pingDeadline = std::chrono::milliseconds(2000);
        // A plain pointer is enough: the tests' threads are local to the test body and gone before
        // TearDown() destroys the controller.
        NetscanController* c = controller.get();
        o.sender = [c](const DeviceIPConfig& config) {
            // Stays empty if the namespace cannot be entered, which then counts as not sent.
            std::optional<UINT16> sent;
            s_network->host().runIn([&] { sent = c->sendNewIPconfig(config); });
            return sent;
        };
        return o;
    }

    static std::unique_ptr<VethNetwork> s_network;
    static std::string s_why;
    std::unique_ptr<FakeNetscanDevice> device;
    std::unique_ptr<NetscanController> controller;
    DeviceIPConfig scanned;
};

std::unique_ptr<VethNetwork> ChangeIPNetworkTest::s_network;
std::string ChangeIPNetworkTest::s_why;

TEST_F(ChangeIPNetworkTest, TheDeviceTakesExactlyTheNewValues)
{
    DeviceIPConfig config = scanned;
    ASSERT_TRUE(config.setIpAddress(changeEndpoint("10.213.7.50")));
    ASSERT_TRUE(config.setTCPPort(2200));
    EXPECT_FALSE(config.setNetmask(changeEndpoint("255.255.0.0"))) << "read-only on this device";

    ChangeIPThread thread(*controller, realSeams());
    ChangeRecorder recorder(thread);
    thread.reset(config);
    thread.start();
    ASSERT_TRUE(recorder.finish(thread)) << recorder.describe();
    EXPECT_EQ(recorder.described(), withSteps(kCheckAndConfigure, {"task(Wait 0 seconds for device to reboot.,2)",
                                                                    "performed(Configuration completed.,2)"}));

    // The end of the thread says nothing about the device, which handles the request on its own,
    // so its change is awaited separately.
    ASSERT_TRUE(device->waitForChanges(1));
    const auto changes = device->addressChanges();
    ASSERT_EQ(changes.size(), 1u);
    // The whole request is compared, so a missing, added or reordered item fails. Mask and gateway
    // are sent along although they did not change.
    EXPECT_EQ(changes[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?><IPconfig MACAddr=\"00:06:77:0A:0B:0C\">"
                          "<Item key=\"IPAddress\" value=\"10.213.7.50\"/><Item key=\"IPMask\" "
                          "value=\"255.255.255.0\"/><Item key=\"IPGateway\" value=\"10.213.7.254\"/>"
                          "<Item key=\"HostPortAPI\" value=\"2200\"/></IPconfig>");
    const FakeNetscanDevice::Device now = device->device("SN-NS");
    EXPECT_EQ(now.address, "10.213.7.50");
    EXPECT_EQ(now.portAPI, 2200);
    EXPECT_EQ(now.mask, "255.255.255.0");
    EXPECT_EQ(now.gateway, "10.213.7.254");
    // The address must also be on the device's link, with the prefix 24 that follows from the mask
    // 255.255.255.0.
    EXPECT_NE(s_network->device(0).ipOutput("-4 addr show dev " + s_network->deviceLink(0)).find("10.213.7.50/24"),
              std::string::npos);
}

TEST_F(ChangeIPNetworkTest, AnAddressAnotherHostHoldsStopsTheChange)
{
    // Another host on the link already answers at 10.213.7.3.
    ASSERT_TRUE(s_network->device(0).ip("addr add 10.213.7.3/24 dev " + s_network->deviceLink(0)));
    DeviceIPConfig config = scanned;
    ASSERT_TRUE(config.setIpAddress(changeEndpoint("10.213.7.3")));

    ChangeIPThread thread(*controller, realSeams());
    ChangeRecorder recorder(thread);
    thread.reset(config);
    thread.start();
    ASSERT_TRUE(recorder.finish(thread)) << recorder.describe();
    EXPECT_EQ(recorder.described(),
              (std::vector<std::string>{
                  "task(Check validity of the new IP configuration,0)",
                  "error(The selected IP might be already assigned to another device. Aborted.,0,aborted)"}));
    // Nothing should arrive, so the test has to allow some time in which a request sent by mistake
    // would still be noticed.
    EXPECT_FALSE(device->waitForChanges(1, std::chrono::milliseconds(300)));
    EXPECT_EQ(device->device("SN-NS").address, "10.213.7.2");
}

} // namespace

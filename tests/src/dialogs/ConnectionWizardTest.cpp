// The connection wizard against fake devices on loopback, driven through its
// widgets: the scan and its texts, the selected device's details, the input
// checks, an address change with its progress log (the ping and the send on
// their seams: nothing is pinged or sent), cancel, close, connect, and the
// scan target of a wizard built in the plain test environment.
#include "ChangeIPSeams.hpp"
#include "EventPump.hpp"
#include "ScriptedDialogs.hpp"
#include "ShotFile.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "ui_connectionwizard.h"

#include "support/FakeNetscanDevice.hpp"
#include "support/TraceCapture.hpp"
#include "ShotFile.hpp"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using testsupport::FakeNetscanDevice;
using testsupport::ScriptedDialogs;
using testsupport::ScriptedPingers;
using testsupport::ScriptedSender;
using vard::research::DeviceIPConfig;

namespace {

FakeNetscanDevice::Device wizardDevice(const std::string& serial, const std::string& type,
                                       const std::string& address, const std::string& mac)
{
    FakeNetscanDevice::Device d;
    d.serial = serial;
    d.type = type;
    d.address = address;
    d.mac = mac;
    // Has words before and after the version, so the shortened text on the Change IP page can be
    // told from the full one in the tooltip.
    d.firmware = "FW 2.1.4 build 7";
    return d;
}

// One paragraph of the progress log as the document holds it.
struct WizardParagraph
{
    QString text;
    Qt::Alignment alignment;
    QColor colour;
    bool italic;
};

// Holds the fake device, the ping and send seams and the wizard under test. Add the devices first,
// then call `makeWizard`, because the first scan starts in the wizard's constructor; `ui()` and
// the helpers built on it need a wizard to exist. `m_wizard` is declared last, so it is destroyed
// before the fakes it was given.
class ConnectionWizardTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the test framework skip the test body.
    void SetUp() override { ASSERT_TRUE(m_fake.ready()) << m_fake.why(); }

    // A test may have reset or released the wizard already, in which case there is nothing to
    // close.
    void TearDown() override
    {
        if (m_wizard) {
            m_wizard->close();
            m_wizard.reset();
        }
    }

    // Call this before `makeWizard`, so that the devices are there when the first scan begins.
    void addDevices(const std::vector<FakeNetscanDevice::Device>& devices)
    {
        for (const auto& d : devices) {
            m_fake.addDevice(d);
        }
    }

    // Returns a new set on each call, so a test can change its target without affecting later
    // ones.
    ConnectionWizard::Options options()
    {
        ConnectionWizard::Options o;
        o.target = m_fake.loopbackTarget();
        o.scanTime = std::chrono::milliseconds(300);
        o.changeIP.pingerFactory = m_pingers.factory();
        o.changeIP.sender = m_sender.sender();
        return o;
    }

    ConnectionWizard& makeWizard(const ConnectionWizard::Options& o)
    {
        // The new wizard is constructed before the assignment destroys an old one. Tests that
        // build several reset the old one first, so two never run side by side.
        m_wizard = std::make_unique<ConnectionWizard>(nullptr, nullptr, Qt::WindowFlags(), o);
        m_wizard->show();
        return *m_wizard;
    }
    ConnectionWizard& makeWizard() { return makeWizard(options()); }

    Ui_ConnectionWizard& ui() { return m_wizard->getUi(); }
    QString status() { return ui().labelStatus->text(); }

    // Runs the event loop while it waits, since the scan and the address change report their
    // progress through it. Returns false when the time runs out, so callers assert on the result.
    static bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000)
    {
        return testsupport::pumpEventsUntil(done, milliseconds);
    }
    bool waitForScanEnd()
    {
        // The Scan button is disabled as soon as a scan starts and enabled when it ends. A failed
        // scan enables it as well, so tests check the status text or the rows besides.
        return pumpUntil([this] { return ui().pushButtonScan->isEnabled(); });
    }

    // Clicks the row of the device with the serial number.
    void selectDevice(const QString& serial)
    {
        QAbstractItemModel* model = ui().tableView->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            // Column 1 holds the serial number; rows are found by it and not by position, so the
            // order in which devices answer does not matter.
            if (model->index(row, 1).data().toString() == serial) {
                const QRect cell = ui().tableView->visualRect(model->index(row, 0));
                // `visualRect` is in viewport coordinates, so the click goes to the viewport and
                // not to the table widget.
                QTest::mouseClick(ui().tableView->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
                return;
            }
        }
        // This failure is not fatal: the test goes on with whatever was selected before.
        ADD_FAILURE() << "no row for " << serial.toStdString();
    }

    // Replaces a field's text by typing, as a user would.
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // These fields have input masks, where the cursor position decides which place a digit
        // fills.
        edit->setCursorPosition(0);
        // An empty text types nothing and leaves the field cleared, as the case with no port
        // needs.
        QTest::keyClicks(edit, text);
    }

    std::vector<WizardParagraph> paragraphs()
    {
        std::vector<WizardParagraph> list;
        const QTextDocument* document = ui().textEditIPProgress->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            // An empty block has no fragment whose format could be read, and spacing between
            // entries is not part of the log.
            if (block.text().isEmpty()) {
                continue;
            }
            // The first fragment's format stands for the whole paragraph, so a change of colour
            // within a line would go unseen.
            const QTextCharFormat format = block.begin().fragment().charFormat();
            list.push_back({block.text(), block.blockFormat().alignment(), format.foreground().color(),
                            format.fontItalic()});
        }
        return list;
    }

    // Message boxes are recorded in `boxes` with kind, title and text, where the input checks are
    // read off.
    ScriptedDialogs::Guard m_dialogs;
    FakeNetscanDevice m_fake;
    // No address answers a ping, so a new address passes the validity step as unused.
    ScriptedPingers m_pingers{ScriptedPingers::Script::NoAnswer};
    ScriptedSender m_sender;
    std::unique_ptr<ConnectionWizard> m_wizard;
};

} // namespace

TEST_F(ConnectionWizardTest, TheScanAtStartCountsTheDevicesFound)
{
    struct Case
    {
        int devices;
        const char* text;
    };
    // None, one and several: the count is written as "No", and the noun changes between 1 and 3.
    const Case cases[] = {{0, "Finished. No device found."}, {1, "Finished. 1 device found."},
                          {3, "Finished. 3 devices found."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        // Each case has its own fake in place of `m_fake`, so the devices and the request count
        // start from nothing.
        FakeNetscanDevice fake;
        ASSERT_TRUE(fake.ready()) << fake.why();
        for (int i = 0; i < c.devices; ++i) {
            fake.addDevice(wizardDevice("SN-" + std::to_string(i), "KRT65", "10.213.7." + std::to_string(2 + i),
                                        "00:06:77:00:00:0" + std::to_string(i)));
        }
        ConnectionWizard::Options o = options();
        o.target = fake.loopbackTarget();
        ConnectionWizard& wizard = makeWizard(o);
        EXPECT_EQ(wizard.windowModality(), Qt::WindowModal);
        EXPECT_EQ(status(), "Scanning") << "the scan runs from the constructor";
        EXPECT_FALSE(ui().pushButtonScan->isEnabled());
        EXPECT_FALSE(ui().TabIP->isEnabled());
        ASSERT_TRUE(waitForScanEnd());
        EXPECT_EQ(status(), c.text);
        EXPECT_EQ(ui().tableView->model()->rowCount(), c.devices);
        EXPECT_FALSE(ui().pushButtonChangeIP->isEnabled());
        EXPECT_FALSE(ui().pushButtonConnect->isEnabled());
        // The scan from the constructor must have sent exactly one request; the button click below
        // makes it two.
        EXPECT_EQ(fake.scanRequestCount(), 1u);

        // Scan again by the button: the table is emptied and filled anew.
        QTest::mouseClick(ui().pushButtonScan, Qt::LeftButton);
        EXPECT_EQ(status(), "Scanning");
        // Checked right after the click, before the new answers come in.
        EXPECT_EQ(ui().tableView->model()->rowCount(), 0);
        ASSERT_TRUE(waitForScanEnd());
        EXPECT_EQ(status(), c.text);
        EXPECT_EQ(fake.scanRequestCount(), 2u);
        // `fake` ends with this pass but `m_wizard` outlives it, so the wizard has to go first.
        m_wizard.reset();
    }
}

TEST_F(ConnectionWizardTest, ATakenLocalPortFailsTheScan)
{
    ConnectionWizard::Options o = options();
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, and `holder` occupies it until the test ends.
    boost::asio::ip::udp::socket holder(io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0));
    // The wizard is told to scan from the very port that is already taken.
    o.target->localPort = holder.local_endpoint().port();
    // The capture must exist before the wizard does, because the scan fails within the
    // constructor.
    testsupport::TraceCapture trace(vard::research::TLError);
    makeWizard(o);
    // The dialog points to the trace, which says what failed.
    const std::string reason =
        "UDP port " + std::to_string(holder.local_endpoint().port()) + " is in use by another program";
    // Read without running the event loop: the failure is known when the constructor returns.
    EXPECT_EQ(status(), QStringLiteral("Scan failed (see console log for error message)."));
    EXPECT_TRUE(trace.contains("Network scan failed: " + reason)) << trace.text();
    // The button is enabled again, so the user can retry once the port is free.
    EXPECT_TRUE(ui().pushButtonScan->isEnabled());
    EXPECT_FALSE(ui().pushButtonConnect->isEnabled());
    EXPECT_EQ(m_fake.scanRequestCount(), 0u);
}

// Before a device is chosen the scan page's details are empty and the
// Change IP page shows the form's own texts.
TEST_F(ConnectionWizardTest, BeforeADeviceIsChosenTheChangeIPPageShowsTheFormsTexts)
{
    makeWizard();
    ASSERT_TRUE(waitForScanEnd());
    // The wizard clears these four labels of the scan page, whereas their counterparts on the
    // other page keep the designer's placeholders.
    for (const QLabel* label : {ui().labelDeviceType, ui().labelSN, ui().labelFW, ui().labelMAC}) {
        EXPECT_TRUE(label->text().isEmpty()) << label->objectName().toStdString() << ": " << label->text().toStdString();
    }
    EXPECT_EQ(ui().labelDeviceType_IP->text(), QStringLiteral("<DeviceType>"));
    EXPECT_EQ(ui().labelSN_IP->text(), QStringLiteral("<SerialNumber>"));
    EXPECT_EQ(ui().labelFW_IP->text(), QStringLiteral("<FWVersion>"));
    EXPECT_EQ(ui().lineEditPort_IP->text(), QStringLiteral("12002"));
    EXPECT_FALSE(ui().TabIP->isEnabled());
    // The page is disabled but can still be brought to the front, here for the screenshot.
    ui().WizardTabWidget->setCurrentWidget(ui().TabIP);
    // Lets the page change take effect before the window is grabbed.
    QCoreApplication::processEvents();
    m_wizard->grab().save(testsupport::shotPath(QStringLiteral("wizard-change-ip-before-a-device")));
}

TEST_F(ConnectionWizardTest, SelectionFillsTheDetails)
{
    FakeNetscanDevice::Device zel = wizardDevice("SN-ZEL", "ZEL3", "10.213.7.3", "00:06:77:00:00:02");
    zel.portAPI = 12002;
    // Differs from the API port, so the expected 12002 shows which of the two was taken.
    zel.portSRT = 12004;
    FakeNetscanDevice::Device krt = wizardDevice("SN-KRT", "KRT65", "10.213.7.2", "00:06:77:00:00:01");
    krt.mask = "255.255.0.0";
    krt.firmware = "V1.20";
    addDevices({krt, zel});
    makeWizard();
    ASSERT_TRUE(waitForScanEnd());
    // The rows are waited for separately from the end of the scan, so that both can be selected
    // below.
    ASSERT_TRUE(pumpUntil([this] { return ui().tableView->model()->rowCount() == 2; }));

    struct Case
    {
        const char* serial;
        const char* type;
        const char* ip;
        const char* currentPort;
        const char* newPort;
        const char* mask;
        const char* firmware;
        const char* mac;
    };
    const Case cases[] = {
        // A multi-layer scanner connects at its API port.
        {"SN-ZEL", "ZEL3", "10.213.7.3", "12002", "12002", "255.255.255.0", "FW 2.1.4 build 7", "00:06:77:00:00:02"},
        // Other devices connect at their second port; a change sets the API port.
        {"SN-KRT", "KRT65", "10.213.7.2", "2112", "2111", "255.255.0.0", "V1.20", "00:06:77:00:00:01"},
    };
    // The second device is selected while the first one's details are shown, so a field that is
    // not refilled would keep a wrong value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        selectDevice(c.serial);
        EXPECT_EQ(ui().labelDeviceType->text(), c.type);
        EXPECT_EQ(ui().labelSN->text(), c.serial);
        EXPECT_EQ(ui().labelMAC->text(), c.mac);
        EXPECT_EQ(ui().labelFW->text(), c.firmware);
        EXPECT_EQ(ui().labelFW->toolTip(), c.firmware);
        EXPECT_EQ(ui().lineEditCurrentIP->text(), c.ip);
        EXPECT_EQ(ui().lineEditNewIP->text(), c.ip);
        EXPECT_EQ(ui().lineEditCurrentPort->text(), c.currentPort);
        EXPECT_EQ(ui().lineEditNewPort->text(), c.newPort);
        EXPECT_EQ(ui().lineEditCurrentNetmask->text(), c.mask);
        EXPECT_EQ(ui().lineEditNewMask->text(), c.mask);
        EXPECT_TRUE(ui().pushButtonChangeIP->isEnabled());
        EXPECT_TRUE(ui().pushButtonConnect->isEnabled());

        // Untouched fields change nothing, for every device type.
        QTest::mouseClick(ui().pushButtonChangeIP, Qt::LeftButton);
        EXPECT_EQ(status(), "IP configuration not modified. No need to set.");
        // An unchanged configuration is reported in the status line alone, without a message box.
        EXPECT_TRUE(m_dialogs->boxes.empty());
        EXPECT_TRUE(ui().TabScan->isEnabled());
        EXPECT_FALSE(ui().TabIP->isEnabled());
    }

    // A new scan clears the selection and the details.
    QTest::mouseClick(ui().pushButtonScan, Qt::LeftButton);
    // The details are emptied at the click, before the scan has ended.
    EXPECT_EQ(ui().labelSN->text(), "");
    EXPECT_EQ(ui().lineEditCurrentIP->text(), "");
    EXPECT_FALSE(ui().pushButtonChangeIP->isEnabled());
    EXPECT_FALSE(ui().pushButtonConnect->isEnabled());
    ASSERT_TRUE(waitForScanEnd());
    // Covers the whole test: neither the selections nor the clicks on Change may have pinged or
    // sent anything.
    EXPECT_TRUE(m_pingers.pinged().empty());
    EXPECT_TRUE(m_sender.configs().empty());
}

TEST_F(ConnectionWizardTest, TypedInputIsCheckedBeforeAnythingIsSent)
{
    FakeNetscanDevice::Device krt = wizardDevice("SN-KRT", "KRT65", "10.213.7.2", "00:06:77:00:00:01");
    FakeNetscanDevice::Device fixedMask = wizardDevice("SN-FIX", "KRT65", "10.213.7.4", "00:06:77:00:00:04");
    // The device reports its mask as read-only, so a mask that differs from the current one is
    // refused although it is well formed.
    fixedMask.readOnly = {"IPMask"};
    addDevices({krt, fixedMask});
    makeWizard();
    ASSERT_TRUE(waitForScanEnd());
    ASSERT_TRUE(pumpUntil([this] { return ui().tableView->model()->rowCount() == 2; }));

    struct Case
    {
        const char* serial;
        const char* ip;
        const char* port;
        const char* mask;
        const char* box;
    };
    const Case cases[] = {
        {"SN-KRT", "10.213..1", "70000", "255.255.255.0", "Invalid IP address."}, // both bad: the first only
        {"SN-KRT", "10.213.7.50", "70000", "255.255.255.0", "Invalid port number."},
        {"SN-KRT", "10.213.7.50", "", "255.255.255.0", "Invalid port number."},
        {"SN-KRT", "10.213.7.50", "2200", "255.255..0", "Invalid net mask."},
        {"SN-FIX", "10.213.7.50", "2200", "255.255.0.0", "Invalid net mask."}, // read-only on this device
        {"SN-KRT", "0.0.0.0", "2200", "255.255.255.0", "Invalid IP address."},
        {"SN-KRT", "255.255.255.255", "2200", "255.255.255.0", "Invalid IP address."},
        {"SN-KRT", "127.0.0.5", "2200", "255.255.255.0", "Invalid IP address."},
        {"SN-KRT", "224.0.0.1", "2200", "255.255.255.0", "Invalid IP address."},
        {"SN-KRT", "10.213.7.0", "2200", "255.255.255.0", "Invalid IP address."},   // the network
        {"SN-KRT", "10.213.7.255", "2200", "255.255.255.0", "Invalid IP address."}, // its broadcast
        {"SN-KRT", "10.213.255.255", "2200", "255.255.0.0", "Invalid IP address."},
        {"SN-KRT", "10.213.7.50", "2200", "0.0.0.0", "Invalid net mask."},
        {"SN-KRT", "10.213.7.50", "2200", "255.0.255.0", "Invalid net mask."},
        {"SN-KRT", "0.0.0.0", "70000", "255.0.255.0", "Invalid IP address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.port + " " + c.mask);
        selectDevice(c.serial);
        // All three fields are typed in each case, so nothing carries over from the case before.
        type(ui().lineEditNewIP, c.ip);
        type(ui().lineEditNewPort, c.port);
        type(ui().lineEditNewMask, c.mask);
        // Emptied here so that the count of one below belongs to this click.
        m_dialogs->boxes.clear();
        QTest::mouseClick(ui().pushButtonChangeIP, Qt::LeftButton);
        ASSERT_EQ(m_dialogs->boxes.size(), 1u);
        EXPECT_EQ(m_dialogs->boxes[0].kind, "critical");
        EXPECT_EQ(m_dialogs->boxes[0].title, "Error");
        EXPECT_EQ(m_dialogs->boxes[0].text, c.box);
        EXPECT_TRUE(ui().TabScan->isEnabled());
        EXPECT_FALSE(ui().TabIP->isEnabled()) << "no change started";
    }

    // A point-to-point mask has no network or broadcast address, and port 0
    // passes.
    selectDevice("SN-KRT");
    type(ui().lineEditNewIP, "10.213.7.0");
    type(ui().lineEditNewPort, "0");
    type(ui().lineEditNewMask, "255.255.255.254");
    m_dialogs->boxes.clear();
    // Runs the check directly and not through the Change button, so an accepted input does not
    // start a change.
    EXPECT_TRUE(m_wizard->sl_checkNewIPConfig());
    EXPECT_TRUE(m_dialogs->boxes.empty());
    // After a successful check the wizard's configuration holds the typed values, here port 0.
    EXPECT_EQ(m_wizard->getIpConfig().getPortAPI(), 0);

    // Gives anything still queued a chance to run before the test claims that nothing was pinged
    // or sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_pingers.pinged().empty());
    EXPECT_TRUE(m_sender.configs().empty());
}

TEST_F(ConnectionWizardTest, AChangeLogsItsStepsAndRescans)
{
    FakeNetscanDevice::Device krt = wizardDevice("SN-KRT", "KRT65", "10.213.7.2", "00:06:77:00:00:01");
    // Small enough that the reboot step below reads "Wait 0 seconds", which keeps the test short;
    // the 60000 of the next test gives 50.
    krt.duration = 40;
    addDevices({krt});
    makeWizard();
    ASSERT_TRUE(waitForScanEnd());
    ASSERT_TRUE(pumpUntil([this] { return ui().tableView->model()->rowCount() == 1; }));
    selectDevice("SN-KRT");
    type(ui().lineEditNewIP, "10.213.7.50");
    type(ui().lineEditNewPort, "2200");
    type(ui().lineEditNewMask, "255.255.0.0");
    QTest::mouseClick(ui().pushButtonChangeIP, Qt::LeftButton);
    EXPECT_TRUE(m_dialogs->boxes.empty());
    // The page switch happens within the click, so it is checked without waiting.
    EXPECT_EQ(ui().WizardTabWidget->currentWidget(), ui().TabIP);
    EXPECT_TRUE(ui().TabIP->isEnabled());
    EXPECT_FALSE(ui().TabScan->isEnabled());
    EXPECT_EQ(ui().labelDeviceType_IP->text(), "KRT65");
    EXPECT_EQ(ui().labelSN_IP->text(), "SN-KRT");
    // The label shows a shortened "FW 2.1.4 build 7" and the tooltip keeps the full text.
    EXPECT_EQ(ui().labelFW_IP->text(), "2.1.4 build");
    EXPECT_EQ(ui().labelFW_IP->toolTip(), "FW 2.1.4 build 7");
    EXPECT_EQ(ui().lineEditIP_IP->text(), "10.213.7.50");
    EXPECT_EQ(ui().lineEditPort_IP->text(), "2200");
    EXPECT_EQ(ui().lineEditMask_IP->text(), "255.255.0.0");

    // Every status the label shows, sampled as the events come.
    QStringList statuses;
    // The condition also records: it appends the status whenever it differs from the last one
    // seen. The completion text is soon replaced by the texts of the rescan, so looking at the end
    // would miss it. The wait ends when the scan page is released and its Scan button is enabled
    // again.
    ASSERT_TRUE(pumpUntil([&] {
        if (statuses.isEmpty() || statuses.back() != status()) {
            statuses.append(status());
        }
        return ui().TabScan->isEnabled() && ui().pushButtonScan->isEnabled();
    })) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("IP configuration completed.")) << statuses.join(" | ").toStdString();
    EXPECT_EQ(status(), "Finished. 1 device found.");

    ASSERT_EQ(m_sender.configs().size(), 1u);
    const DeviceIPConfig sent = m_sender.configs()[0];
    EXPECT_EQ(sent.getIpAddress().address().to_string(), "10.213.7.50");
    EXPECT_EQ(sent.getPortAPI(), 2200);
    EXPECT_EQ(sent.getIpMask().address().to_string(), "255.255.0.0");
    EXPECT_EQ(sent.getPortSRT(), 2112) << "the second port is left as the device had it";
    EXPECT_EQ(sent.getSerialNumber(), "SN-KRT");
    // The new address is pinged three times, and the old one not at all.
    EXPECT_EQ(m_pingers.pinged(), std::vector<std::string>(3, "10.213.7.50"));
    // One request from the constructor and one after the change.
    EXPECT_EQ(m_fake.scanRequestCount(), 2u) << "the change ends with a rescan";
    EXPECT_TRUE(m_fake.addressChanges().empty()) << "the send seam sends nothing";

    const std::vector<WizardParagraph> log = paragraphs();
    const QStringList expected = {"Check validity of the new IP configuration", "OK.", "Configure device.", "OK.",
                                  "Wait 0 seconds for device to reboot.", "Configuration completed."};
    // Fatal on a mismatch, because the loop indexes both lists.
    ASSERT_EQ(log.size(), static_cast<std::size_t>(expected.size()));
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].text.toStdString());
        EXPECT_EQ(log[i].text, expected[static_cast<int>(i)]);
        // Entries alternate between a step and its outcome: index 0 is "Check validity of the new
        // IP configuration", left and black, and index 1 is its "OK.", right, green and italic.
        const bool task = i % 2 == 0;
        // The mask drops the vertical bits, which are not of interest here.
        EXPECT_EQ(log[i].alignment & Qt::AlignHorizontal_Mask, task ? Qt::AlignLeft : Qt::AlignRight);
        EXPECT_EQ(log[i].colour, task ? QColor(Qt::black) : QColor(Qt::green));
        EXPECT_EQ(log[i].italic, !task);
    }
    EXPECT_TRUE(ui().TabIP->isEnabled()) << "the page stays enabled after a change";
}

TEST_F(ConnectionWizardTest, CancelAndCloseDuringTheRebootWait)
{
    FakeNetscanDevice::Device krt = wizardDevice("SN-KRT", "KRT65", "10.213.7.2", "00:06:77:00:00:01");
    krt.duration = 60000; // 50 seconds
    addDevices({krt});

    // Each pass has a new wizard but shares the fake and the sender, so their counts add up over
    // the two passes.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "close");
        makeWizard();
        QSignalSpy closed(m_wizard.get(), &ConnectionWizard::sig_closed);
        ASSERT_TRUE(waitForScanEnd());
        ASSERT_TRUE(pumpUntil([this] { return ui().tableView->model()->rowCount() == 1; }));
        selectDevice("SN-KRT");
        // Changing the port alone is enough for the configuration to count as modified.
        type(ui().lineEditNewPort, "2200");
        QTest::mouseClick(ui().pushButtonChangeIP, Qt::LeftButton);
        // Both passes interrupt the change at the same point: the configuration has been sent and
        // the reboot wait is running.
        ASSERT_TRUE(pumpUntil([this] { return status() == "Wait 50 seconds for device to reboot."; }));
        // Taken once the wait has been announced, so later entries can come from the interruption
        // alone.
        const std::size_t before = paragraphs().size();
        const std::size_t scans = m_fake.scanRequestCount();

        // The reboot wait is 50 s: a click that returns within a fifth of it
        // did not wait, also on a loaded machine.
        constexpr qint64 kFarBelowTheWait = 10000;
        QElapsedTimer timer;
        timer.start();
        if (cancel) {
            // The click returns after the connected slots have run, so the elapsed time shows
            // whether cancelling blocked.
            QTest::mouseClick(ui().pushButtonIPCancel, Qt::LeftButton);
            EXPECT_LT(timer.elapsed(), kFarBelowTheWait) << "cancel does not wait";
            ASSERT_TRUE(pumpUntil([this] { return ui().TabScan->isEnabled(); }, kFarBelowTheWait));
            EXPECT_LT(timer.elapsed(), kFarBelowTheWait);
            const std::vector<WizardParagraph> log = paragraphs();
            // Cancelling adds a single entry, the red outcome of the step that was cut short.
            ASSERT_EQ(log.size(), before + 1);
            EXPECT_EQ(log.back().text, "Task aborted.");
            EXPECT_EQ(log.back().colour, QColor(Qt::red));
            EXPECT_EQ(log.back().alignment & Qt::AlignHorizontal_Mask, Qt::AlignRight);
            EXPECT_EQ(status(), "Task aborted.");
            // Counted from `scans`, as the fake has seen the requests of earlier scans too.
            EXPECT_TRUE(m_fake.waitForScans(scans + 1)) << "an aborted change rescans";
            ASSERT_TRUE(waitForScanEnd());
            EXPECT_EQ(closed.count(), 0);
        } else {
            // The scan page, and its Close button, are disabled meanwhile: the
            // window's own close.
            EXPECT_FALSE(ui().pushButton->isEnabled());
            m_wizard->close();
            EXPECT_LT(timer.elapsed(), kFarBelowTheWait) << "closing waits only for the thread's prompt end";
            EXPECT_FALSE(m_wizard->isVisible());
            EXPECT_EQ(closed.count(), 1);
            // Keeps the event loop running for a while, so that a late log entry or rescan would
            // show up.
            QTest::qWait(200);
            EXPECT_EQ(paragraphs().size(), before) << "nothing is logged after the close";
            EXPECT_EQ(m_fake.scanRequestCount(), scans) << "and nothing rescans";
        }
        // The send comes before the reboot wait, so it happened in both passes: one in total after
        // the first, two after the second.
        ASSERT_EQ(m_sender.configs().size(), cancel ? 1u : 2u);
        // Ends this wizard before the next pass builds its own.
        m_wizard.reset();
    }
}

TEST_F(ConnectionWizardTest, ConnectAsksForTheShownAddressAndEnds)
{
    FakeNetscanDevice::Device krt = wizardDevice("SN-KRT", "KRT65", "127.0.0.1", "00:06:77:00:00:01");
    krt.portSRT = 2112;
    addDevices({krt});
    makeWizard();
    ASSERT_TRUE(waitForScanEnd());
    ASSERT_TRUE(pumpUntil([this] { return ui().tableView->model()->rowCount() == 1; }));
    selectDevice("SN-KRT");

    // One list takes both signals, because their order matters: the request has to come before the
    // close. Two spies would show the counts but not the order.
    QStringList order;
    QObject::connect(m_wizard.get(), &ConnectionWizard::sig_connectTo,
                     [&](const QString& address) { order.append("connect " + address); });
    QObject::connect(m_wizard.get(), &ConnectionWizard::sig_closed, [&] { order.append("closed"); });
    QTest::mouseClick(ui().pushButtonConnect, Qt::LeftButton);
    // Both signals are emitted during the click, so no waiting is needed.
    EXPECT_EQ(order, QStringList({"connect 127.0.0.1:2112", "closed"}));

    // As the shell does: deleted once control is back in the event loop.
    QPointer<ConnectionWizard> wizard(m_wizard.release());
    wizard->deleteLater();
    // `processEvents` alone leaves deferred deletions pending, so this one is delivered
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(wizard.isNull());
    // Events still queued after the deletion must not reach for the wizard that is gone.
    QCoreApplication::processEvents();
}

TEST_F(ConnectionWizardTest, TheSelectedRowIsDrawnInTheSelectionColour)
{
    addDevices({wizardDevice("SN-A", "KRT65", "10.213.7.2", "00:06:77:00:00:01"),
                wizardDevice("SN-B", "ZEL3", "10.213.7.3", "00:06:77:00:00:02"),
                wizardDevice("SN-C", "TX-Q8", "10.213.7.4", "00:06:77:00:00:03")});
    ConnectionWizard& wizard = makeWizard();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    ASSERT_TRUE(waitForScanEnd());
    ASSERT_TRUE(pumpUntil([this] { return ui().tableView->model()->rowCount() == 3; }));
    selectDevice("SN-B");
    QCoreApplication::processEvents();
    wizard.grab().save(testsupport::shotPath(QStringLiteral("wizard-scan")));

    QTableView* table = ui().tableView;
    // The viewport is grabbed without the headers, so the rectangles from `visualRect` fit the
    // image.
    const QImage image = table->viewport()->grab().toImage();
    const QPalette palette = table->palette();
    const QColor active = palette.color(QPalette::Active, QPalette::Highlight);
    // The window may or may not be active when it is drawn, so both highlight colours are accepted
    // for the selected row.
    const QColor inactive = palette.color(QPalette::Inactive, QPalette::Highlight);
    const QColor base = palette.color(QPalette::Base);
    const qreal ratio = image.devicePixelRatio();
    // The style may shade the palette's colour a little.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
               std::abs(a.blue() - b.blue()) <= 8;
    };
    for (int row = 0; row < 3; ++row) {
        // Found by serial number, since the test does not assume which row the device landed in.
        const bool selected = table->model()->index(row, 1).data().toString() == "SN-B";
        for (int column = 0; column < 4; ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
            const QRect cell = table->visualRect(table->model()->index(row, column));
            // Right of the text, clear of the dashed grid.
            const QPoint at((cell.right() - 4) * ratio, cell.center().y() * ratio);
            const QColor seen = image.pixelColor(at);
            if (selected) {
                EXPECT_TRUE(near(seen, active) || near(seen, inactive)) << seen.name().toStdString();
            } else {
                EXPECT_TRUE(near(seen, base)) << seen.name().toStdString();
            }
        }
    }
}

// ---------------------------------------------------------------- the guard

namespace {

// Sees every UDP datagram on loopback to a port (needs raw sockets).
class WizardLoopbackListener
{
public:
    explicit WizardLoopbackListener(vard::research::UINT16 port) : m_port(port)
    {
        // A raw UDP socket receives copies of the packets with their IP headers and does not
        // occupy the port. Without the needed rights the call returns -1, which `usable` reports.
        // Packets are queued from here on, not just while `waitForDatagram` runs.
        m_fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    }
    ~WizardLoopbackListener()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool usable() const { return m_fd >= 0; }

    // The first byte of the payload of the first datagram to the port that
    // arrives within the time, with its destination; -1 when none came.
    int waitForDatagram(std::string& destination, int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        // The time is checked between rounds, so the wait can run over by about one round.
        while (timer.elapsed() < milliseconds) {
            // The wizard lives in this same thread, so its events have to be run while the test
            // waits.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{m_fd, POLLIN, 0};
            // Waits at most 20 ms, so that the events above get their turn again soon.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            unsigned char packet[2048];
            const ssize_t n = ::recv(m_fd, packet, sizeof packet, 0);
            // The shortest usable packet is 20 bytes of IP header, 8 of UDP header and 1 of
            // payload. The cast to a signed type matters: a -1 from `recv` compared as unsigned
            // would look huge and pass.
            if (n < static_cast<ssize_t>(sizeof(iphdr) + sizeof(udphdr) + 1)) {
                continue;
            }
            const auto* ip = reinterpret_cast<const iphdr*>(packet);
            // The header length is counted in 4-byte words: 5 means 20 bytes, and 6 means 24 when
            // options are present.
            const std::size_t ipLength = ip->ihl * 4u;
            const auto* udp = reinterpret_cast<const udphdr*>(packet + ipLength);
            // The socket sees UDP to any port, so others are skipped here. The length is checked
            // again with the real header size: with 24 bytes of IP header, n must exceed 32.
            if (ntohs(udp->dest) != m_port || static_cast<std::size_t>(n) <= ipLength + sizeof(udphdr)) {
                continue;
            }
            in_addr to{};
            to.s_addr = ip->daddr;
            // The packet holds the address in network order, while `address_v4` takes a number in
            // host order.
            destination = boost::asio::ip::address_v4(ntohl(to.s_addr)).to_string();
            // A byte gives 0 to 255, so it cannot be confused with the -1 for no datagram.
            return packet[ipLength + sizeof(udphdr)];
        }
        return -1;
    }

private:
    vard::research::UINT16 m_port;
    // -1 means no socket, and the destructor then closes nothing.
    int m_fd = -1;
};

} // namespace

TEST(ConnectionWizardGuardTest, APlainWizardScansLoopbackOnly)
{
    ScriptedDialogs::Guard dialogs;
    // Must be built before the wizard: the scan request can go out from the constructor and would
    // be missed by a later listener.
    WizardLoopbackListener listener(vard::research::NetscanController::NetscanPort);
    // Built without options, so the scan target is the one the wizard chooses by itself.
    ConnectionWizard wizard(nullptr, nullptr, Qt::WindowFlags());
    const vard::research::NetscanTarget target = wizard.getNetscanController().getTarget();
    EXPECT_EQ(target.address.to_string(), "127.0.0.1");
    EXPECT_EQ(target.port, vard::research::NetscanController::NetscanPort);
    EXPECT_EQ(target.interfaces, std::vector<std::string>{"lo"});
    // The target has been checked by now, so a skip from here on gives up just the look at the
    // actual traffic.
    if (wizard.getUi().labelStatus->text() != "Scanning") {
        // Another test program holds the scan port just now.
        GTEST_SKIP() << "the scan could not start: " << wizard.getUi().labelStatus->text().toStdString();
    }
    if (!listener.usable()) {
        GTEST_SKIP() << "no raw socket to watch loopback with (needs root)";
    }
    std::string destination;
    // The first payload byte tells the scan request from "nothing came", which would be -1 after
    // two seconds.
    EXPECT_EQ(listener.waitForDatagram(destination, 2000), 0x10) << "the scan request";
    EXPECT_EQ(destination, "127.0.0.1");
}

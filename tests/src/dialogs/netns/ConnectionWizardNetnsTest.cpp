// The connection wizard in the test program's own network namespaces: it
// scans both links and finds a device on each, and the real address-change
// thread (raw-socket ping, broadcast send) gives one of them a new address,
// which the wizard's rescan shows.
#include "EventPump.hpp"
#include "NetnsTestNetwork.hpp"
#include "ScriptedDialogs.hpp"
#include "dialogs/ConnectionWizard.hpp"
#include "ui_connectionwizard.h"

#include "support/FakeNetscanDevice.hpp"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testsupport::FakeNetscanDevice;
using testsupport::g_netnsTestNetwork;
using vard::research::NetscanController;

namespace {

// Runs the event loop while waiting, so the wizard can go on working. The result is false when the
// limit passes first, so callers must assert it.
bool netnsPumpUntil(const std::function<bool()>& done)
{
    return testsupport::pumpEventsUntil(done, 15000);
}

QStringList netnsAddresses(QAbstractItemModel* model)
{
    QStringList list;
    for (int row = 0; row < model->rowCount(); ++row) {
        list.append(model->index(row, 1).data().toString() + "@" + model->index(row, 3).data().toString());
    }
    list.sort();
    return list;
}

} // namespace

TEST(ConnectionWizardNetnsTest, TwoDevicesFoundOneReaddressedByTheRealThread)
{
    // This check must come before the dereference below: without the namespaces the pointer is
    // null and the test is skipped, not failed.
    if (g_netnsTestNetwork == nullptr) {
        GTEST_SKIP() << "The wizard's network test needs its own network namespaces: " << testsupport::g_netnsTestWhy;
    }
    const testsupport::VethNetwork& network = *g_netnsTestNetwork;
    testsupport::ScriptedDialogs::Guard dialogs;

    // Declared before the wizard, so the fakes are destroyed after it and can answer for as long
    // as it exists.
    std::vector<std::unique_ptr<FakeNetscanDevice>> fakes;
    // One device per link. For i = 0 this gives SN-NS0, a KRT65 with host number 2 and gateway 254
    // on link 0; i = 1 gives SN-NS1, a ZEL3 on link 1.
    for (int i = 0; i < 2; ++i) {
        FakeNetscanDevice::Device d;
        d.serial = "SN-NS" + std::to_string(i);
        d.type = i == 0 ? "KRT65" : "ZEL3";
        d.mac = "00:06:77:0A:0B:0" + std::to_string(i);
        d.address = testsupport::VethNetwork::address(i, 2);
        d.gateway = testsupport::VethNetwork::address(i, 254);
        d.link = network.deviceLink(i);
        // A second's reboot: the fake moves its address on the link meanwhile
        // (by `ip`, in a child process that briefly shares this process's
        // sockets), as a device would before the rescan.
        d.duration = 1500;
        fakes.push_back(std::make_unique<FakeNetscanDevice>(network.device(i), NetscanController::NetscanPort));
        ASSERT_TRUE(fakes.back()->ready()) << fakes.back()->why();
        fakes.back()->addDevice(d);
        ASSERT_TRUE(fakes.back()->ready()) << fakes.back()->why();
    }

    // Broadcasts stay inside the namespaces: the host namespace's two links.
    ConnectionWizard::Options options;
    vard::research::NetscanTarget target;
    target.interfaces = {network.hostLink(0), network.hostLink(1)};
    options.target = target;
    options.scanTime = std::chrono::milliseconds(500);
    // The real pinger, asking once every 200 ms.
    options.changeIP.pingerFactory = [](boost::asio::io_service& service) {
        auto pinger = std::make_unique<vard::research::icmp::ICMPPinger>(service);
        pinger->setRequestInterval(boost::posix_time::milliseconds(200));
        return pinger;
    };
    // At one request every 200 ms this leaves room for about ten requests before the pinger gives
    // up.
    options.changeIP.pingDeadline = std::chrono::milliseconds(2000);

    ConnectionWizard wizard(nullptr, nullptr, Qt::WindowFlags(), options);
    wizard.show();
    Ui_ConnectionWizard& ui = wizard.getUi();
    // Nothing was clicked: the wizard starts its first scan by itself, and the enabled scan button
    // marks its end.
    ASSERT_TRUE(netnsPumpUntil([&] { return ui.pushButtonScan->isEnabled(); }));
    EXPECT_EQ(ui.labelStatus->text(), "Finished. 2 devices found.");
    QAbstractItemModel* model = ui.tableView->model();
    // The rows are awaited separately, so the test does not depend on the table being filled at
    // the moment the label changes.
    ASSERT_TRUE(netnsPumpUntil([&] { return model->rowCount() == 2; }));
    EXPECT_EQ(netnsAddresses(model), QStringList({"SN-NS0@10.213.7.2", "SN-NS1@10.213.8.2"}));

    // The row order is not fixed, so the row of SN-NS0 is looked up first. The click goes to the
    // viewport because item views take mouse events there and visualRect gives viewport
    // coordinates.
    int row = model->index(0, 1).data().toString() == "SN-NS0" ? 0 : 1;
    QTest::mouseClick(ui.tableView->viewport(), Qt::LeftButton, Qt::NoModifier,
                      ui.tableView->visualRect(model->index(row, 0)).center());
    ASSERT_EQ(ui.labelSN->text(), "SN-NS0");
    // The old address is deleted and the new one typed key by key from the first position, so the
    // field's own input handling takes part, as it would for a user.
    ui.lineEditNewIP->setFocus();
    ui.lineEditNewIP->selectAll();
    QTest::keyClick(ui.lineEditNewIP, Qt::Key_Delete);
    ui.lineEditNewIP->setCursorPosition(0);
    QTest::keyClicks(ui.lineEditNewIP, "10.213.7.50");
    QTest::mouseClick(ui.pushButtonChangeIP, Qt::LeftButton);
    // A message box here would mean that the wizard objected to the input. The streamed text is
    // evaluated only on failure, so boxes[0] is not touched when the list is empty.
    ASSERT_TRUE(dialogs->boxes.empty()) << dialogs->boxes[0].text.toStdString();
    // The wait below relies on this: if the tab were still enabled, it could return at once and
    // the old addresses would be compared.
    ASSERT_FALSE(ui.TabScan->isEnabled()) << "the change runs";

    // The enabled tab shows that the change is over, the enabled button that the rescan is too;
    // the table is current only after both.
    ASSERT_TRUE(netnsPumpUntil([&] { return ui.TabScan->isEnabled() && ui.pushButtonScan->isEnabled(); }));

    EXPECT_EQ(ui.labelStatus->text(), "Finished. 2 devices found.");
    ASSERT_TRUE(netnsPumpUntil([&] { return model->rowCount() == 2; }));
    EXPECT_EQ(netnsAddresses(model), QStringList({"SN-NS0@10.213.7.50", "SN-NS1@10.213.8.2"}));
    // The fakes' own state is checked besides the table, to show that the device itself moved and
    // the other one kept its address.
    EXPECT_EQ(fakes[0]->device("SN-NS0").address, "10.213.7.50");
    EXPECT_EQ(fakes[1]->addressChanges().size(), 1u) << "the broadcast reaches both links";
    EXPECT_EQ(fakes[1]->device("SN-NS1").address, "10.213.8.2") << "meant for the other device only";
    const QString log = ui.textEditIPProgress->toPlainText();
    EXPECT_TRUE(log.contains("Configuration completed.")) << log.toStdString();
    EXPECT_FALSE(log.contains("Could not check")) << "the ping ran: " << log.toStdString();
    wizard.close();
}

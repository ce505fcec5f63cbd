#include "dialogs/NetscanItemModel.hpp"

#include "support/FakeNetscanDevice.hpp"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using testsupport::FakeNetscanDevice;
using vard::research::NetscanController;

namespace {

// Runs the event loop until `done` holds or 5 s have passed.
bool pumpNetscanModelUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 5000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

FakeNetscanDevice::Device netscanModelDevice(const std::string& serial, const std::string& type,
                                             const std::string& address, const std::string& firmware = "V1.20")
{
    FakeNetscanDevice::Device d;
    d.serial = serial;
    d.type = type;
    d.address = address;
    d.firmware = firmware;
    return d;
}

class NetscanItemModelTest : public ::testing::Test
{
protected:
    NetscanItemModelTest()
    {
        controller.setDeviceFoundHandler(
            [this](const std::string& serial) { model->netScanEventHandlerDeviceFound(serial); });
        controller.setScanFinishedHandler([this](int count) { model->netScanEventHandlerScanFinished(count); });
    }
    ~NetscanItemModelTest() override
    {
        controller.setDeviceFoundHandler(NetscanController::DeviceFoundHandler());
        controller.setScanFinishedHandler(NetscanController::ScanFinishedHandler());
    }

    // Hands the answers to the controller on a thread of their own, as its
    // receive thread would.
    void answerFromAnotherThread(const std::vector<FakeNetscanDevice::Device>& devices)
    {
        std::thread receiver([&] {
            for (const auto& d : devices) {
                const auto bytes = FakeNetscanDevice::replyDatagram(d);
                controller.handleDatagram(bytes.data(), bytes.size());
            }
        });
        receiver.join();
    }

    // What asyncScan does to the table as a new scan begins.
    void clearTableAsANewScanDoes()
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        controller.clear();
    }

    QString cell(int row, int column) const { return model->data(model->index(row, column)).toString(); }

    NetscanController controller;
    std::unique_ptr<NetscanItemModel> model = std::make_unique<NetscanItemModel>(controller);
};

TEST_F(NetscanItemModelTest, RowsAppearOnlyInTheEventLoopInAnswerOrder)
{
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    answerFromAnotherThread({netscanModelDevice("SN-C", "KRT65", "10.213.7.3", "KRT65 V 1.20 build 7"),
                             netscanModelDevice("SN-A", "PLT71", "10.213.7.1", "V2"),
                             netscanModelDevice("SN-B", "ZEL3", "10.213.7.2", "a  b")});
    // Nothing reached the model yet: it changes on the GUI thread only.
    EXPECT_EQ(model->rowCount(), 0);
    ASSERT_TRUE(pumpNetscanModelUntil([&] { return model->rowCount() == 3; }));

    const char* const expected[3][4] = {
        {"KRT65", "SN-C", "V 1.20", "10.213.7.3"},
        {"PLT71", "SN-A", "V2", "10.213.7.1"},
        {"ZEL3", "SN-B", " b", "10.213.7.2"},
    };
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            EXPECT_EQ(cell(row, column), QString(expected[row][column])) << row << "," << column;
        }
    }
    EXPECT_EQ(model->columnCount(), 4);
    EXPECT_FALSE(model->data(model->index(0, 1), Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model->data(model->index(0, 4)).isValid());
    EXPECT_FALSE(model->data(QModelIndex()).isValid());

    EXPECT_TRUE(model->removeRows(1, 1));
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(cell(0, 1), "SN-C");
    EXPECT_EQ(cell(1, 1), "SN-B");
    // As the wizard empties it before a scan.
    EXPECT_TRUE(model->removeRows(0, model->rowCount()));
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(NetscanItemModelTest, StaleNotificationsAddNoRow)
{
    // Scan 1 finds SN1; before its copy arrives a new scan clears the table
    // and finds SN1 again, now at its new address.
    answerFromAnotherThread({netscanModelDevice("SN1", "KRT65", "10.213.7.2")});
    clearTableAsANewScanDoes();
    answerFromAnotherThread({netscanModelDevice("SN1", "KRT65", "10.213.7.50")});
    // Scan 1 also found SN2, which scan 2 no longer finds.
    answerFromAnotherThread({netscanModelDevice("SN2", "KRT65", "10.213.7.9")});
    {
        std::lock_guard<std::mutex> lock(controller.getMutex());
        controller.erase("SN2");
    }
    // A late duplicate notification of a device already listed.
    model->netScanEventHandlerDeviceFound("SN1");
    // A notification for a serial number the table does not hold.
    model->netScanEventHandlerDeviceFound("SN-NONE");

    ASSERT_TRUE(pumpNetscanModelUntil([&] { return model->rowCount() >= 1; }));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(0, 3), "10.213.7.50");
}

TEST_F(NetscanItemModelTest, PendingCopiesGoWithTheModel)
{
    // SN1's copy is on its way to the model when the model goes; a new model
    // (the wizard opened again) takes its place before the event loop runs.
    answerFromAnotherThread({netscanModelDevice("SN1", "KRT65", "10.213.7.2")});
    ASSERT_EQ(model->rowCount(), 0) << "the copy is still pending";
    model.reset();
    model = std::make_unique<NetscanItemModel>(controller);
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    // The old model's copy never reaches the new one (nor runs on the old).
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model->rowCount(), 0);

    // What is found from now on reaches the new model, and only that.
    answerFromAnotherThread({netscanModelDevice("SN2", "PLT71", "10.213.7.3")});
    ASSERT_TRUE(pumpNetscanModelUntil([&] { return model->rowCount() >= 1; }));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), "SN2");
    EXPECT_EQ(inserted.count(), 1);
}

TEST_F(NetscanItemModelTest, ScanFinishedIsSignalled)
{
    QSignalSpy spy(model.get(), &NetscanItemModel::sig_scanFinished);
    model->netScanEventHandlerScanFinished(7);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(NetscanItemModelTest, HeaderTexts)
{
    struct Case
    {
        int section;
        Qt::Orientation orientation;
        int role;
        const char* text; // null: an invalid value
    };
    const Case cases[] = {
        {0, Qt::Horizontal, Qt::DisplayRole, "Device Type"},
        {1, Qt::Horizontal, Qt::DisplayRole, "Serial Number"},
        {2, Qt::Horizontal, Qt::DisplayRole, "Firmware Version"},
        {3, Qt::Horizontal, Qt::DisplayRole, "IP Address"},
        {4, Qt::Horizontal, Qt::DisplayRole, nullptr},
        {-1, Qt::Horizontal, Qt::DisplayRole, nullptr},
        {0, Qt::Horizontal, Qt::ToolTipRole, nullptr},
        {0, Qt::Vertical, Qt::DisplayRole, " 1 "},
        {2, Qt::Vertical, Qt::DisplayRole, " 3 "},
        {2, Qt::Vertical, Qt::EditRole, nullptr},
    };
    for (const Case& c : cases) {
        const QVariant value = model->headerData(c.section, c.orientation, c.role);
        if (c.text == nullptr) {
            EXPECT_FALSE(value.isValid()) << c.section << " " << c.orientation << " " << c.role;
        } else {
            EXPECT_EQ(value.toString(), QString(c.text)) << c.section;
        }
    }
}

TEST_F(NetscanItemModelTest, FirmwareShortForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {"KRT65 V 1.20 build", "V 1.20"}, {"V1.20 beta", "V1.20 beta"}, {"a  b", " b"},
        {"", ""},                         {"one", "one"},               {"a b c d e", "b c"},
    };
    for (const auto& [firmware, shortForm] : cases) {
        EXPECT_EQ(NetscanItemModel::firmwareShortForm(firmware), QString(shortForm)) << firmware;
    }
}

TEST_F(NetscanItemModelTest, RemoveRowsRefusesBadRanges)
{
    answerFromAnotherThread({netscanModelDevice("SN1", "A", "10.0.0.1"), netscanModelDevice("SN2", "B", "10.0.0.2"),
                             netscanModelDevice("SN3", "C", "10.0.0.3")});
    ASSERT_TRUE(pumpNetscanModelUntil([&] { return model->rowCount() == 3; }));
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    struct Case
    {
        int row;
        int count;
        bool result;
    };
    const Case cases[] = {{0, 0, true}, {3, 0, true}, {-1, 1, false}, {0, -1, false}, {2, 2, false},
                          {4, 0, false}, {0, 4, false}, {-1, 0, false}, {1, 0x7FFFFFFF, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(model->removeRows(c.row, c.count), c.result) << c.row << "," << c.count;
        EXPECT_EQ(model->rowCount(), 3) << c.row << "," << c.count;
    }
    EXPECT_FALSE(model->removeRows(0, 1, model->index(0, 0)));
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 0) << "rows have no children";
    EXPECT_TRUE(model->removeRows(1, 2));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), "SN1");
}

} // namespace

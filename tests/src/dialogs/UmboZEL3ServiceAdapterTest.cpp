// The service window on the real second-generation driver, through its
// adapter, against the fake scanner on loopback: the status fields show the
// fake's answers, the buttons reach it, and a backup file holds the blocks
// the driver read from it.
#include "FakePlayer.hpp"
#include "ScriptedDialogs.hpp"
#include "dialogs/UmboZEL3Dialog.hpp"
#include "dialogs/UmboZEL3ServiceAdapter.hpp"
#include "support/Zel3TestSupport.hpp"
#include "ShotFile.hpp"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using testsupport::FakePlayer;
using testsupport::FakeZelScanner;
using testsupport::ScriptedDialogs;

namespace {

TEST(UmboZEL3ServiceAdapterTest, TheWindowWorksTheRealDriverOnTheFakeScanner)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScriptedDialogs::Guard dialogs;
    FakeZelScanner fake;
    vard::research::Serializer bus;
    vard::research::BasicDeviceContext context{bus};
    testsupport::zel3StoreBlocks(fake, context);
    fake.setParameterValue(0x3500, 90); // operating minutes
    auto driver = testsupport::zel3MakeDriver(fake, context);
    ASSERT_TRUE(driver->callInit());
    UmboZEL3ServiceAdapter adapter(*driver);

    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue("filepath", dir.filePath("recording.idc"));
    FakePlayer player(&settings);
    auto* dialog = new UmboZEL3Dialog(&player, Qt::Tool);
    dialog->setZEL3Ptr(&adapter);
    ASSERT_TRUE(dialog->updateStatus());
    const Ui_umboZEL3Dialog& ui = dialog->getForm();
    EXPECT_EQ(ui.lineEditZEL3ScannerType->text(), QString("UmboZEL3"));
    EXPECT_EQ(ui.lineEditZEL3SerialNumber->text().toStdString(), driver->getSerialNumber());
    EXPECT_EQ(ui.lineEditZEL3FGPAVersion->text().toStdString(), driver->getFPGAVersion());
    EXPECT_EQ(ui.lineEdit_Betriebsstunden->text(), QString("1.5 h"));
    EXPECT_EQ(ui.lineEditScannerStatus->text(), QString("0x0"));

    dialog->show();
    fake.clearLog();
    QTest::mouseClick(ui.pushButtonStartMeasure, Qt::LeftButton);
    EXPECT_TRUE(fake.isMeasuring());
    EXPECT_EQ(ui.lineEditScannerStatus->text(), QString("0x3"));
    QTest::mouseClick(ui.pushButtonStopMeasure, Qt::LeftButton);
    EXPECT_FALSE(fake.isMeasuring());

    // A backup: the blocks as the driver read them from the scanner.
    const QString name = dir.filePath("scanner.zelcfg");
    dialogs->fileNames.push_back(name);
    QTest::mouseClick(ui.pushButtonBackupConfig, Qt::LeftButton);
    std::ifstream in(name.toStdString(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(isWholeZEL3Backup(adapter, bytes));
    ASSERT_GE(dialogs->boxes.size(), 2u);
    EXPECT_EQ(dialogs->boxes.back().title, QString("Backup successful."));

    dialog->adjustSize();
    QApplication::processEvents();
    dialog->grab().toImage().save(testsupport::shotPath(QStringLiteral("zel3-dialog-driver")));
    delete dialog;
    driver->callShutdown();
}

} // namespace

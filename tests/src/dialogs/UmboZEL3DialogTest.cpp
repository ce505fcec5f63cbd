// The multi-layer scanner service window against a scripted scanner: its
// form, the status fields, the buttons, backup and restore with temporary
// files, and a connection that is lost.
#include "FakePlayer.hpp"
#include "ScriptedDialogs.hpp"
#include "dialogs/UmboZEL3Dialog.hpp"
#include "support/FakeUmboZEL3.hpp"

#include "research/runtime/Time.hpp"
#include "ShotFile.hpp"

#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using testsupport::FakePlayer;
using testsupport::FakeUmboZEL3;
using testsupport::ScriptedDialogs;

namespace {

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string, so
// callers that need a real file also check that the result is not empty.
std::string readZel3File(const QString& name)
{
    std::ifstream in(name.toStdString(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file's content completely. Truncation matters where one name is reused for several
// cases, since a shorter case must not keep the tail of a longer one. The stream is flushed and
// closed on return, so the dialog can read the file at once.
void writeZel3File(const QString& name, const std::string& bytes)
{
    std::ofstream out(name.toStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Connects the dialog to a fake player, a fake scanner and scripted dialogs. Members are destroyed
// in reverse order: the player goes before the settings it was given, and the temporary folder
// goes last, after QSettings has written its file there. m_dialog is a plain pointer that the
// fixture itself does not delete.
class UmboZEL3DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // unusable folder.
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath("settings.ini"), QSettings::IniFormat);
        // The folder of this path is what the backup test expects the save dialog to propose.
        m_settings->setValue("filepath", m_dir.filePath("recording.idc"));
        m_player = std::make_unique<FakePlayer>(m_settings.get());
        m_dialog = new UmboZEL3Dialog(m_player.get(), Qt::Tool);
        m_dialog->setZEL3Ptr(&m_scanner);
    }

    const Ui_umboZEL3Dialog& ui() const { return m_dialog->getForm(); }

    // Takes a snapshot of the line edits as name=text entries. Two snapshots compare equal only if
    // no text changed, which lets the lost connection test check all fields at once.
    QStringList fieldTexts() const
    {
        QStringList texts;
        for (const QLineEdit* edit : m_dialog->findChildren<QLineEdit*>()) {
            texts.append(edit->objectName() + "=" + edit->text());
        }
        return texts;
    }

    // The commands that reached the scanner since the last call.
    std::vector<std::string> takeCalls()
    {
        // Swapping with an empty vector hands over the record and clears it in one step. Tests
        // call this and ignore the result to drop commands left from their preparation.
        std::vector<std::string> calls;
        calls.swap(m_scanner.calls);
        return calls;
    }

    // The click is delivered synchronously, so commands, boxes and texts can be checked on the
    // next line without running an event loop.
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    QTemporaryDir m_dir;
    ScriptedDialogs::Guard m_dialogs;
    FakeUmboZEL3 m_scanner;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakePlayer> m_player;
    UmboZEL3Dialog* m_dialog = nullptr;
};

// This case needs no player or scanner and uses plain TEST. It has a suite name of its own because
// GoogleTest does not allow TEST and TEST_F to share one.
TEST(UmboZEL3DialogFormTest, FormHoldsItsWidgetsAndStates)
{
    QWidget named;
    named.setObjectName("serviceWindow");
    Ui_umboZEL3Dialog keep;
    // A name set before setupUi is kept; the unnamed dialog below gets the form's name instead.
    keep.setupUi(&named);
    EXPECT_EQ(named.objectName(), QString("serviceWindow"));

    UmboZEL3Dialog dialog(nullptr, Qt::Tool);
    const Ui_umboZEL3Dialog& ui = dialog.getForm();
    EXPECT_EQ(dialog.objectName(), QString("umboZEL3Dialog"));
    EXPECT_EQ(dialog.minimumWidth(), 500);
    EXPECT_EQ(dialog.maximumSize(), QSize(800, 800));
    EXPECT_EQ(dialog.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(dialog.windowTitle(), QString("<dynamic name>"));
    // 54 members: 48 widgets and 6 layouts.
    EXPECT_EQ(dialog.findChildren<QWidget*>().size() + dialog.findChildren<QLayout*>().size(), 54);

    EXPECT_FALSE(ui.lineEditZEL3ScannerType->isReadOnly());
    EXPECT_FALSE(ui.lineEdit_Betriebsstunden->isReadOnly());
    for (QLineEdit* edit : {ui.lineEditZEL3SerialNumber, ui.lineEditZEL3FWVersion, ui.lineEditZEL3FGPAVersion,
                            ui.lineEditScannerStatus, ui.lineEditScannerTemperature}) {
        EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();
    }
    EXPECT_FALSE(ui.lineEditSetTimestamp->isEnabled());
    EXPECT_FALSE(ui.lineEditZEL3SerialNumber->acceptDrops());
    EXPECT_EQ(ui.pushButtonStartMeasure->parentWidget(), ui.frameStartStopMeasure);
    EXPECT_EQ(ui.radioSOCompOn->parentWidget(), ui.groupBox);
    EXPECT_EQ(ui.radioSOCompOn->geometry(), QRect(180, 0, 83, 17));
    EXPECT_EQ(ui.groupBox->styleSheet(), QString("border: 0"));
    EXPECT_EQ(ui.label_12->text(), QString("FPGA Version"));
    EXPECT_EQ(ui.label_6->text(), QString("0x0004"));

    // The four defaults are off, off, on and on. The mode word 0x0301 expected in
    // ButtonsReachTheScanner rests on them.
    EXPECT_TRUE(ui.radioIntFeedbackOff->isChecked());
    EXPECT_TRUE(ui.radioSyncModeOff->isChecked());
    EXPECT_TRUE(ui.radioCompensationOn->isChecked());
    EXPECT_TRUE(ui.radioSOCompOn->isChecked());
    dialog.show();
    // Only the clicked pair may change. If the radio buttons shared one exclusive group, switching
    // this one on would clear the choices checked below.
    QTest::mouseClick(ui.radioIntFeedbackOn, Qt::LeftButton);
    EXPECT_TRUE(ui.radioIntFeedbackOn->isChecked());
    EXPECT_FALSE(ui.radioIntFeedbackOff->isChecked());
    EXPECT_TRUE(ui.radioSyncModeOff->isChecked());
    EXPECT_TRUE(ui.radioCompensationOn->isChecked());
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
}

// Each row sets the fake scanner and refreshes the same dialog, so a row also shows that texts of
// the row before are replaced. The last row stands for a scanner that is connected but does not
// answer these queries.
TEST_F(UmboZEL3DialogTest, StatusFieldsShowTheScannersAnswers)
{
    struct Case {
        // An empty optional means the scanner gives no status answer; a present zero is a valid
        // status and is shown as 0x0.
        std::optional<vard::research::UINT32> status;
        std::optional<vard::research::UINT32> minutes;
        // Zero leaves out the revision suffix and 812 adds r812. In the last row r65535, the
        // largest 16-bit value, is expected although 812 is set.
        vard::research::UINT16 svn;
        const char* statusText;
        const char* hours;
        const char* firmware;
        const char* temperature;
    };
    const Case cases[] = {
        {0u, 90u, 0, "0x0", "1.5 h", "3.0.30 2025-03-14 09:26  ", "76.9 degree Celsius"},
        {0x1A2Bu, 0u, 812, "0x1a2b", "0.0 h", "3.0.30 2025-03-14 09:26  r812", "76.9 degree Celsius"},
        {std::nullopt, std::nullopt, 812, "currently not available", "not available",
         "3.0.30 2025-03-14 09:26  r65535", "currently not available"},
    };
    // The raw word stays at 300 for all rows. It reads as 76.9 degrees while the status is
    // answered, and as not available once the status is missing.
    m_scanner.rawTemperature = 300;
    for (const Case& c : cases) {
        m_scanner.statusWord = c.status;
        m_scanner.svn = c.svn;
        // Without clearing, the last row would still find the minutes of the row before it.
        m_scanner.parameters.clear();
        if (c.minutes) {
            // The operating hours come from this parameter, which counts minutes: 90 / 60 gives
            // 1.5 h, and 0 gives 0.0 h rather than a missing value.
            m_scanner.parameters[0x3500] = *c.minutes;
        }
        // The refresh succeeds even when single values are missing; only the fields tell of it,
        // and no box may open.
        ASSERT_TRUE(m_dialog->updateStatus());
        EXPECT_EQ(ui().lineEditScannerStatus->text(), QString(c.statusText));
        EXPECT_EQ(ui().lineEdit_Betriebsstunden->text(), QString(c.hours));
        EXPECT_EQ(ui().lineEditZEL3FWVersion->text(), QString(c.firmware));
        EXPECT_EQ(ui().lineEditScannerTemperature->text(), QString(c.temperature));
        EXPECT_EQ(ui().lineEditZEL3ScannerType->text(), QString("UmboZEL3"));
        EXPECT_EQ(ui().lineEditZEL3SerialNumber->text(), QString("09 24 0815"));
        EXPECT_EQ(ui().lineEditZEL3FGPAVersion->text(), QString("1.2.03 2024-11-02 17:45"));
    }
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

TEST_F(UmboZEL3DialogTest, FirmwareFourTakesTheRawTemperatureWord)
{
    struct Case {
        vard::research::UINT16 raw;
        bool answered;
        const char* text;
    };
    // Above raw 1568 the first generation's scale has no meaning; the fourth
    // firmware's scale goes on (an overheating scanner must show its heat).
    const Case cases[] = {{1000, true, "30.6 degree Celsius"},
                          {621, true, "0.0 degree Celsius"},
                          {2000, true, "111.1 degree Celsius"},
                          {0xFFFF, true, "currently not available"},
                          {1000, false, "currently not available"}};
    // The version is switched through this text alone; firmwareInt keeps the fake's default.
    m_scanner.firmwareText = "4.0.02 2025-06-01 08:00";
    for (const Case& c : cases) {
        m_scanner.rawTemperature = c.raw;
        // The raw word 1000 appears both with and without an answer, so the last row differs from
        // the first only in the missing status word.
        m_scanner.statusWord = c.answered ? std::optional<vard::research::UINT32>(0) : std::nullopt;
        ASSERT_TRUE(m_dialog->updateStatus());
        EXPECT_EQ(ui().lineEditScannerTemperature->text(), QString(c.text)) << c.raw;
    }
    // Other firmware keeps the driver's value and its invalid range.
    m_scanner.firmwareText = "3.0.30 2025-03-14 09:26";
    m_scanner.statusWord = 0;
    // The same raw word gave 111.1 degrees under firmware 4; here it lies above 1568 and must not
    // be shown as a temperature.
    m_scanner.rawTemperature = 2000;
    ASSERT_TRUE(m_dialog->updateStatus());
    EXPECT_EQ(ui().lineEditScannerTemperature->text(), QString("currently not available"));
}

// The limit is 0x3025: 0x3024, one below it, hides both buttons. The last row goes back to an
// older version, so buttons already shown must also disappear again.
TEST_F(UmboZEL3DialogTest, SensorInfoButtonsFollowTheFirmware)
{
    // isVisible() is false for any child of a hidden window, so the dialog has to be shown before
    // the buttons can be judged.
    m_dialog->show();
    const struct {
        vard::research::UINT16 firmware;
        bool shown;
    } cases[] = {{0x3024, false}, {0x3025, true}, {0x2999, false}};
    for (const auto& c : cases) {
        m_scanner.firmwareInt = c.firmware;
        // Setting the pointer again, even to the same scanner, makes the dialog apply the changed
        // version to its buttons.
        m_dialog->setZEL3Ptr(&m_scanner);
        for (QPushButton* button : {ui().pushButtonStartSendingSensorInfo, ui().pushButtonStopSendingSensorInfo}) {
            EXPECT_EQ(button->isVisible(), c.shown) << std::hex << c.firmware;
            EXPECT_EQ(button->isEnabled(), c.shown) << std::hex << c.firmware;
        }
    }
    // Without a scanner the buttons are hidden, although the version last set would not have shown
    // them either.
    m_dialog->setZEL3Ptr(nullptr);
    EXPECT_FALSE(ui().pushButtonStartSendingSensorInfo->isVisible());

    m_scanner.firmwareInt = 0x3030;
    m_dialog->setZEL3Ptr(&m_scanner);
    // Drops the commands caused by connecting, so the exact comparisons below see only those of
    // the button.
    takeCalls();
    click(ui().pushButtonStartSendingSensorInfo);
    // The order counts: the parameter is set first and then saved, so the saved configuration
    // holds the new value.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"setParameter 0x2208 1", "saveConfig"}));
    click(ui().pushButtonStopSendingSensorInfo);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"setParameter 0x2208 0", "saveConfig"}));
}

TEST_F(UmboZEL3DialogTest, ButtonsReachTheScanner)
{
    m_dialog->show();
    takeCalls();
    // Empties the record and returns its first entry, or an empty string if nothing was sent.
    // Commands that follow the first, such as those of a status refresh, are dropped and cannot
    // leak into the next check.
    const auto firstCall = [this] {
        const std::vector<std::string> calls = takeCalls();
        return calls.empty() ? std::string() : calls.front();
    };
    click(ui().pushButtonApply);
    // The form's defaults give 0x0301. With all four options on the word is 0x0345, so the two
    // switched on add 0x0044 together. With all four off 0x0001 remains, so the two that were on
    // by default account for 0x0300.
    EXPECT_EQ(firstCall(), "setMode 0x0301 12.5 0.8 -0.8");
    for (QRadioButton* on : {ui().radioIntFeedbackOn, ui().radioSyncModeOn, ui().radioCompensationOn,
                             ui().radioSOCompOn}) {
        click(on);
    }
    click(ui().pushButtonApply);
    EXPECT_EQ(firstCall(), "setMode 0x0345 12.5 0.8 -0.8");
    for (QRadioButton* off : {ui().radioIntFeedbackOff, ui().radioSyncModeOff, ui().radioCompensationOff,
                              ui().radioSOCompOff}) {
        click(off);
    }
    // The frequency sent follows the scanner's own, 12.5 before and 25 now, while both angles stay
    // the same. Apply therefore must not send a fixed frequency.
    m_scanner.frequency = 25.0f;
    click(ui().pushButtonApply);
    EXPECT_EQ(firstCall(), "setMode 0x0001 25 0.8 -0.8");

    click(ui().pushButtonStartMeasure);
    EXPECT_EQ(firstCall(), "measure");
    click(ui().pushButtonStopMeasure);
    EXPECT_EQ(firstCall(), "idle");
    // Each refreshes the status after its command.
    click(ui().pushButtonUpdate);
    EXPECT_EQ(firstCall(), "getStatus");

    // The time stamp: the field shows the very time the scanner got, also
    // when the scanner refused it.
    m_scanner.failing.insert("setNTPTimestamp");
    // Taken before the click as a lower bound: the time sent must be read at the click, not
    // earlier.
    const vard::research::ptime before = vard::research::universalTime();
    click(ui().pushButtonSetTimestamp);
    EXPECT_EQ(firstCall(), "setNTPTimestamp");
    ASSERT_TRUE(m_scanner.timestamp.has_value());
    EXPECT_GE(*m_scanner.timestamp, before);
    EXPECT_EQ(ui().lineEditSetTimestamp->text().toStdString(),
              vard::research::to_iso_extended_string(*m_scanner.timestamp));
    // A date of 10 characters, the T, a time of 8, the point and 6 digits make 26.
    EXPECT_EQ(ui().lineEditSetTimestamp->text().size(), 26) << "six fraction digits";
    // The refused time stamp must not open a box either.
    EXPECT_TRUE(m_dialogs->boxes.empty());
}

// Runs four backups: a good one, a cancelled one, one to a full device and one whose export fails.
// The success box may appear only when the complete export is in the file.
TEST_F(UmboZEL3DialogTest, BackupWritesTheExportAndReportsOnlyAWholeFile)
{
    const QString name = m_dir.filePath("scanner.zelcfg");
    // The scripted file dialog takes its answer from this queue; with the queue empty it acts as
    // cancelled.
    m_dialogs->fileNames.push_back(name);
    // Changes the configuration first, so the file has to hold the scanner's present state and not
    // just its defaults.
    ASSERT_TRUE(m_scanner.setBlockWord(4, 8, 0x1234));
    takeCalls();
    click(ui().pushButtonBackupConfig);
    // The export is the only command, so a backup neither stops measuring nor refreshes the
    // status.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"configExportBinary"});
    const std::string bytes = readZel3File(name);
    EXPECT_EQ(bytes, m_scanner.exportedBytes());
    EXPECT_FALSE(bytes.empty());
    // File dialogs are recorded in the same list as message boxes, so entry 0 is the file dialog
    // and entry 1 the result.
    ASSERT_EQ(m_dialogs->boxes.size(), 2u);
    EXPECT_EQ(m_dialogs->boxes[0].title, QString("Save backup file"));
    EXPECT_EQ(m_dialogs->boxes[0].text, m_dir.path()) << "the folder of the last file";
    EXPECT_EQ(m_dialogs->boxes[1].kind, QString("information"));
    EXPECT_EQ(m_dialogs->boxes[1].title, QString("Backup successful."));
    EXPECT_EQ(m_dialogs->boxes[1].text, "Configurationn has been written into file <br />" + name + ".");
    // A backup is no recording: the folder proposed for those stays unset.
    EXPECT_FALSE(m_settings->contains(QStringLiteral("savepath")));

    // Cancelled: nothing at all.
    m_dialogs->boxes.clear();
    // The one queued name was used by the first backup, so this click finds none and counts as
    // cancelled.
    click(ui().pushButtonBackupConfig);
    EXPECT_EQ(m_dialogs->titles(), QStringList{"Save backup file"});
    EXPECT_TRUE(takeCalls().empty());

    // A disk that is full: the flush fails, the box says so and no file stays.
    const QString full = m_dir.filePath("full.zelcfg");
    // On Linux /dev/full can be opened but refuses written data for lack of space. Opening through
    // the link succeeds, and the error appears only once buffered bytes are flushed.
    std::filesystem::create_symlink("/dev/full", full.toStdString());
    // A failed export too.
    const QString broken = m_dir.filePath("broken.zelcfg");
    // The list of failing commands is cleared for each target, so the full device is tried with a
    // working export and only the second target sees the export fail.
    for (const QString& target : {full, broken}) {
        m_scanner.failing.clear();
        if (target == broken) {
            m_scanner.failing.insert("configExportBinary");
        }
        m_dialogs->boxes.clear();
        m_dialogs->fileNames.push_back(target);
        click(ui().pushButtonBackupConfig);
        ASSERT_EQ(m_dialogs->boxes.size(), 2u) << target.toStdString();
        EXPECT_EQ(m_dialogs->boxes[1].kind, QString("warning"));
        EXPECT_EQ(m_dialogs->boxes[1].title, QString("Backup failed."));
        // symlink_status looks at the link itself. A check that follows links would find /dev/full
        // and could not tell whether the link had been removed.
        EXPECT_FALSE(std::filesystem::symlink_status(target.toStdString()).type() !=
                     std::filesystem::file_type::not_found)
            << target.toStdString();
    }
}

// Covers both ways to back out: No in the warning, and Yes followed by a cancelled file dialog.
TEST_F(UmboZEL3DialogTest, RestoreRefusedOrCancelledSendsNothing)
{
    const QString name = m_dir.filePath("good.zelcfg");
    writeZel3File(name, m_scanner.exportedBytes());
    takeCalls();
    m_dialogs->answers = {QMessageBox::No};
    // A usable name is waiting although the answer is No, so a file dialog opened by mistake would
    // add a title and be noticed below.
    m_dialogs->fileNames.push_back(name);
    click(ui().pushButtonRestoreConfig);
    EXPECT_EQ(m_dialogs->titles(), QStringList{"Warning"});
    // A warning box with Yes and No; Enter never writes a backup into the
    // scanner.
    EXPECT_EQ(m_dialogs->boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(m_dialogs->boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(m_dialogs->boxes[0].defaultButton, QMessageBox::No);
    m_dialogs->boxes.clear();
    // The first run never used its file name. It must be removed, or the second run would restore
    // that file instead of being cancelled.
    m_dialogs->fileNames.clear();
    m_dialogs->answers = {QMessageBox::Yes};
    click(ui().pushButtonRestoreConfig);
    EXPECT_EQ(m_dialogs->titles(), (QStringList{"Warning", "Open backup file"}));
    // The record was last emptied before the first click, so this covers both runs.
    EXPECT_TRUE(takeCalls().empty());
}

// Each case damages a good export in one way and expects the file to be refused before the scanner
// receives anything.
TEST_F(UmboZEL3DialogTest, RestoreOfADamagedFileChangesNothing)
{
    const std::string good = m_scanner.exportedBytes();
    // The edits below reach up to byte 10, so the export must be longer than that.
    ASSERT_GT(good.size(), 20u);
    std::string garbled = good;
    garbled[2 + 4] ^= 0x5A; // the first block's type
    std::string badChecksum = good;
    badChecksum[2 + 8] ^= 0x01; // a body byte, checksum left as it was
    std::string wrongLength = good;
    // Only the length in the leading bytes changes; the data keeps its real size, so the two no
    // longer agree.
    wrongLength[0] = static_cast<char>(wrongLength[0] + 2);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {{"empty", ""},
                 {"truncated", good.substr(0, good.size() - 3)},
                 {"one block missing", good.substr(0, good.size() / 2)},
                 {"lengthened", good + std::string("\x01\x02", 2)},
                 {"garbled", garbled},
                 {"bad checksum", badChecksum},
                 {"announced length wrong", wrongLength}};
    // The scanner is changed after the good bytes were taken. A file applied even in part could
    // then show up as a difference from the state saved in before.
    ASSERT_TRUE(m_scanner.setBlockWord(4, 8, 0x0042));
    const std::string before = m_scanner.exportedBytes();
    for (const auto& c : cases) {
        const QString name = m_dir.filePath("damaged.zelcfg");
        writeZel3File(name, c.bytes);
        takeCalls();
        m_dialogs->boxes.clear();
        m_dialogs->answers = {QMessageBox::Yes};
        m_dialogs->fileNames.push_back(name);
        click(ui().pushButtonRestoreConfig);
        // Not even configImportBinary may be recorded, though it is the first command for a good
        // file.
        EXPECT_TRUE(takeCalls().empty()) << c.what;
        EXPECT_EQ(m_scanner.exportedBytes(), before) << c.what;
        // The three entries are the warning, the file dialog and the result. The result is an
        // information box here too, so only its title and text tell failure from success.
        ASSERT_EQ(m_dialogs->boxes.size(), 3u) << c.what;
        EXPECT_EQ(m_dialogs->boxes[2].kind, QString("information"));
        EXPECT_EQ(m_dialogs->boxes[2].title, QString("Failure.")) << c.what;
        EXPECT_EQ(m_dialogs->boxes[2].text, "Failed to set or save into ZEL<br />" + name + ".");
    }
    // A file that cannot be opened fails the same way.
    takeCalls();
    m_dialogs->boxes.clear();
    m_dialogs->answers = {QMessageBox::Yes};
    m_dialogs->fileNames.push_back(m_dir.filePath("missing.zelcfg"));
    click(ui().pushButtonRestoreConfig);
    EXPECT_TRUE(takeCalls().empty());
    // value(2) gives an empty string if fewer boxes were opened, so the check fails without
    // reading past the end of the list.
    EXPECT_EQ(m_dialogs->titles().value(2), QString("Failure."));
}

TEST_F(UmboZEL3DialogTest, RestoreSendsAGoodFileAndReadsBackAfterAFailure)
{
    // A second fake supplies the backup, so the file holds a configuration that the connected
    // scanner does not have yet.
    FakeUmboZEL3 other;
    ASSERT_TRUE(other.setBlockWord(4, 8, 0x0077));
    const std::string file = other.exportedBytes();
    // If both were equal, the comparison after the restore would hold even if nothing had been
    // written.
    ASSERT_NE(file, m_scanner.exportedBytes());
    const QString name = m_dir.filePath("other.zelcfg");
    writeZel3File(name, file);

    takeCalls();
    m_dialogs->answers = {QMessageBox::Yes};
    m_dialogs->fileNames.push_back(name);
    click(ui().pushButtonRestoreConfig);
    // The file is imported before measuring stops, so a rejected file never interrupts it. The
    // configuration is then set, saved and read back, and measuring starts again last.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"configImportBinary", "idle", "setConfig", "saveConfig",
                                                     "readConfig", "measure"}));
    EXPECT_EQ(m_scanner.exportedBytes(), file);
    ASSERT_EQ(m_dialogs->boxes.size(), 3u);
    EXPECT_EQ(m_dialogs->boxes[2].title, QString("Success."));
    EXPECT_EQ(m_dialogs->boxes[2].text, "Configurationn has been written and stored into ZEL<br />" + name + ".");

    // setConfig failing midway: no save, but the read-back and measuring.
    m_scanner.failing.insert("setConfig");
    m_dialogs->boxes.clear();
    m_dialogs->answers = {QMessageBox::Yes};
    m_dialogs->fileNames.push_back(name);
    click(ui().pushButtonRestoreConfig);
    EXPECT_EQ(takeCalls(),
              (std::vector<std::string>{"configImportBinary", "idle", "setConfig", "readConfig", "measure"}));
    EXPECT_EQ(m_dialogs->titles().value(2), QString("Failure."));
}

// The loss is noticed by the click itself. Each report consists of one critical box and one
// sig_closing, and the last known texts stay readable.
TEST_F(UmboZEL3DialogTest, LostConnectionIsReportedOnceAndTouchesNothing)
{
    // Fills the fields while the scanner still answers; comparing empty fields later would prove
    // little.
    ASSERT_TRUE(m_dialog->updateStatus());
    m_dialog->show();
    const QStringList fields = fieldTexts();
    QSignalSpy closing(m_dialog, &UmboZEL3Dialog::sig_closing);
    m_scanner.dropConnection();
    // Emptied after the drop, so anything recorded from here on was sent over a lost connection.
    takeCalls();

    click(ui().pushButtonUpdate);
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes[0].kind, QString("critical"));
    EXPECT_EQ(m_dialogs->boxes[0].title, QString("No Connection to device"));
    EXPECT_EQ(m_dialogs->boxes[0].text, QString("Connection to device has been lost. Please reconnect."));
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(fieldTexts(), fields);

    // The other buttons: no command, no file dialog; those that refresh
    // report the lost connection.
    m_dialogs->boxes.clear();
    closing.clear();
    // Yes and a file name are prepared so that a backup or restore could run through if it were
    // started; the titles and the missing file below show that neither was.
    m_dialogs->answers = {QMessageBox::Yes};
    m_dialogs->fileNames.push_back(m_dir.filePath("x.zelcfg"));
    for (QPushButton* button : {ui().pushButtonStartMeasure, ui().pushButtonStopMeasure, ui().pushButtonApply,
                                ui().pushButtonSetTimestamp, ui().pushButtonBackupConfig,
                                ui().pushButtonRestoreConfig, ui().pushButtonStartSendingSensorInfo,
                                ui().pushButtonStopSendingSensorInfo}) {
        // click() triggers the button without needing it to be visible, which matters for the
        // sensor info buttons that some versions hide.
        button->click();
    }
    EXPECT_TRUE(takeCalls().empty());
    // Eight buttons are pressed but six reports are expected, because two of them do nothing
    // without a connection. Each report again comes with one closing signal.
    EXPECT_EQ(m_dialogs->titles(), QStringList(6, "No Connection to device"));
    EXPECT_EQ(closing.count(), 6);
    EXPECT_EQ(fieldTexts(), fields);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("x.zelcfg")));

    // The window's close button asks to be closed too; a reset forgets the
    // scanner but keeps the texts.
    m_dialog->close();
    // The six signals since the spy was cleared plus the one from close() make seven.
    EXPECT_EQ(closing.count(), 7);
    m_dialog->reset();
    EXPECT_EQ(m_dialog->getZEL3Ptr(), nullptr);
    EXPECT_EQ(fieldTexts(), fields);
}

TEST_F(UmboZEL3DialogTest, WindowShowsTheStatusTexts)
{
    // 0x3030 is above the 0x3025 limit, so the picture includes the sensor info buttons.
    m_scanner.firmwareInt = 0x3030;
    m_scanner.statusWord = 0x1A2B;
    m_dialog->setZEL3Ptr(&m_scanner);
    ASSERT_TRUE(m_dialog->updateStatus());
    m_dialog->adjustSize();
    m_dialog->show();
    // Lets pending layout and paint events run before the window is captured.
    QApplication::processEvents();
    const QImage image = m_dialog->grab().toImage();
    image.save(testsupport::shotPath(QStringLiteral("zel3-dialog")));
    EXPECT_GE(image.width(), 500);
    // The status field shows its text inside its frame.
    const QImage status = ui().lineEditScannerStatus->grab().toImage();
    status.save(testsupport::shotPath(QStringLiteral("zel3-status")));
    int dark = 0;
    // Counts pixels with a grey value below 100 in the left half, where the text begins. More than
    // 10 are needed, which avoids depending on a font or an exact picture.
    for (int x = 0; x < status.width() / 2; ++x) {
        for (int y = 0; y < status.height(); ++y) {
            dark += qGray(status.pixel(x, y)) < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 10) << "the status text is drawn";
    EXPECT_EQ(ui().lineEditScannerStatus->text(), QString("0x1a2b"));
    // No minutes are set in this test, so 1.5 h comes from the fake's own default of 90 minutes.
    EXPECT_EQ(ui().lineEdit_Betriebsstunden->text(), QString("1.5 h"));
}

} // namespace

/*
 * Runs a service window on one scanner. The buttons' slots check isUsable() before they call the
 * scanner; the measuring, mode and time stamp slots then end in updateStatus(), which reads the
 * device into the fields or, when the scanner is gone, tells the user and emits sig_closing(). A
 * backup is exported straight into a file, while a restore goes through restoreFrom(), which
 * checks the whole file before importing it. Until setZEL3Ptr() has handed over a usable scanner,
 * no slot sends anything to a device.
 */
#include "dialogs/UmboZEL3Dialog.hpp"

#include "common/SaveFolder.hpp"
#include "common/UserDialogs.hpp"
#include "dialogs/ZEL3ServiceScanner.hpp"
#include "shell/PlayerAbstract.hpp"

#include "research/runtime/Time.hpp"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace {

constexpr vard::research::UINT16 kZel3ParamOperatingMinutes = 0x3500;
constexpr vard::research::UINT16 kZel3ParamSensorInfoOutput = 0x2208;
// The comparison with this value is strict: 0x3024 still hides the sensor-info buttons, 0x3025
// shows them.
constexpr vard::research::UINT16 kZel3LastFirmwareWithoutSensorInfo = 0x3024;
// Marks an unanswered request. It must stay equal to what the adapter returns without a driver, or
// that value would be converted and shown as a temperature.
constexpr vard::research::UINT16 kZel3RawUnknown = 0xFFFF;

const char* const kZel3NotAvailableNow = "currently not available";

// The temperature conversion of firmware major version 4.
double int2CelsiusFirmware4(vard::research::UINT16 raw)
{
    // Signed arithmetic is needed because small words give negative results: 900 gives 71525 /
    // 3178, about 22.5 degrees, and 600 gives -5275 / 3178, about -1.7. Even 65535 * 256 fits into
    // 32 bits.
    const vard::research::INT32 numerator = static_cast<vard::research::INT32>(raw) * 256 - 158875;
    return static_cast<double>(numerator) / 3178.0;
}

QString zel3BackupFilter()
{
    // The dialog's own tr() is borrowed so that this free function's text stays in that class's
    // translation context.
    return UmboZEL3Dialog::tr("ZEL configuration files (*.zelcfg);;All Files (*)");
}

} // namespace

UmboZEL3Dialog::UmboZEL3Dialog(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    m_ui.setupUi(this);
    connect(m_ui.pushButtonUpdate, &QPushButton::clicked, this, &UmboZEL3Dialog::sl_update);
    connect(m_ui.pushButtonRestoreConfig, &QPushButton::clicked, this, &UmboZEL3Dialog::sl_restoreConfig);
    connect(m_ui.pushButtonStartMeasure, &QPushButton::clicked, this, &UmboZEL3Dialog::sl_startMeasure);
    connect(m_ui.pushButtonApply, &QPushButton::clicked, this, &UmboZEL3Dialog::sl_startMeasModeOption);
    connect(m_ui.pushButtonStopMeasure, &QPushButton::clicked, this, &UmboZEL3Dialog::sl_stopMeasure);
    connect(m_ui.pushButtonSetTimestamp, &QPushButton::clicked, this, &UmboZEL3Dialog::sl_setTimestamp);
    connect(m_ui.pushButtonStartSendingSensorInfo, &QPushButton::clicked, this,
            &UmboZEL3Dialog::sl_startSendingSensorInfo);
    connect(m_ui.pushButtonStopSendingSensorInfo, &QPushButton::clicked, this,
            &UmboZEL3Dialog::sl_stopSendingSensorInfo);
    connect(m_ui.pushButtonBackupConfig, &QPushButton::clicked, this, &UmboZEL3Dialog::sl_backupConfig);
}

UmboZEL3Dialog::~UmboZEL3Dialog() = default;

bool UmboZEL3Dialog::isUsable() const
{
    // The null test must come first, as the other two call through the pointer.
    return m_scanner != nullptr && m_scanner->isAlive() && m_scanner->isOpen();
}

void UmboZEL3Dialog::setZEL3Ptr(ZEL3ServiceScanner* scanner)
{
    m_scanner = scanner;
    // Judged only at this moment: a later loss of the connection does not change the buttons.
    // isUsable() also keeps a null scanner from being asked for its firmware.
    const bool sensorInfo =
        isUsable() && m_scanner->getFirmwareVersionAsInt() > kZel3LastFirmwareWithoutSensorInfo;
    for (QPushButton* button : {m_ui.pushButtonStartSendingSensorInfo, m_ui.pushButtonStopSendingSensorInfo}) {
        button->setEnabled(sensorInfo);
        button->setVisible(sensorInfo);
    }
}

void UmboZEL3Dialog::reset()
{
    // The sensor-info buttons stay as they are; setZEL3Ptr(nullptr) would hide them as well.
    m_scanner = nullptr;
}

bool UmboZEL3Dialog::updateStatus()
{
    if (!isUsable()) {
        UserDialogs::get().critical(this, QStringLiteral("No Connection to device"),
                                    QStringLiteral("Connection to device has been lost. Please reconnect."));
        emit sig_closing();
        return false;
    }
    QString type = QString::fromStdString(m_scanner->getScannerTypeAsString());
    type.remove(QStringLiteral("Type"), Qt::CaseSensitive);
    m_ui.lineEditZEL3ScannerType->setText(type);

    vard::research::UINT32 status = 0;
    vard::research::Error error;
    // Starting from NAN lets a temperature that getStatus() does not fill in be recognised as
    // unknown below.
    float temperature = NAN;
    std::string text;
    m_scanner->getStatus(status, error, temperature, text);

    vard::research::UINT32 minutes = 0;
    if (m_scanner->getParameter(kZel3ParamOperatingMinutes, minutes)) {
        // Dividing as float keeps the fraction: 100 minutes are shown as "1.7 h".
        const float hours = static_cast<float>(minutes) / 60.0f;
        m_ui.lineEdit_Betriebsstunden->setText(QString::number(hours, 'f', 1) + QStringLiteral(" h"));
    } else {
        m_ui.lineEdit_Betriebsstunden->setText(QStringLiteral("not available"));
    }

    m_ui.lineEditZEL3SerialNumber->setText(QString::fromStdString(m_scanner->getSerialNumber()));

    const vard::research::UINT16 svn = m_scanner->getFirmwareSVN();
    const QString suffix = svn != 0 ? QStringLiteral(" r") + QString::number(svn) : QStringLiteral(" ");
    m_ui.lineEditZEL3FWVersion->setText(QString::fromStdString(m_scanner->getFirmwareVersion()) +
                                        QLatin1Char(' ') + suffix);
    m_ui.lineEditZEL3FGPAVersion->setText(QString::fromStdString(m_scanner->getFPGAVersion()));

    // 0xFFFF is taken as no status. Other values are shown in hexadecimal without padding, so 10
    // becomes "0xa".
    if (status == 0xFFFF) {
        m_ui.lineEditScannerStatus->setText(QString::fromLatin1(kZel3NotAvailableNow));
    } else {
        m_ui.lineEditScannerStatus->setText(QStringLiteral("0x") + QString::number(status, 16));
    }

    // Firmware 4 reports its temperature on a scale of its own: the raw word
    // is converted here, and only an unanswered request makes it unknown.
    bool known = !std::isnan(temperature);
    // This reads the field filled above, so the firmware version must be set before this step. The
    // dot in the prefix keeps a version such as "40.1" from matching.
    if (m_ui.lineEditZEL3FWVersion->text().startsWith(QStringLiteral("4."), Qt::CaseSensitive)) {
        const vard::research::UINT16 raw = m_scanner->getRawTemperature();
        known = raw != kZel3RawUnknown;
        if (known) {
            temperature = static_cast<float>(int2CelsiusFirmware4(raw));
        }
    }
    if (known) {
        m_ui.lineEditScannerTemperature->setText(QString::number(temperature, 'f', 1) +
                                                 QStringLiteral(" degree Celsius"));
    } else {
        m_ui.lineEditScannerTemperature->setText(QString::fromLatin1(kZel3NotAvailableNow));
    }
    return true;
}

void UmboZEL3Dialog::sl_update()
{
    updateStatus();
}

void UmboZEL3Dialog::sl_startMeasure()
{
    // An unusable scanner needs no message here, because updateStatus() below reports the lost
    // connection. sl_stopMeasure() works the same way.
    if (isUsable()) {
        m_scanner->measure();
    }
    updateStatus();
}

void UmboZEL3Dialog::sl_stopMeasure()
{
    if (isUsable()) {
        m_scanner->idle();
    }
    updateStatus();
}

void UmboZEL3Dialog::sl_startMeasModeOption()
{
    if (isUsable()) {
        // Bit 0x0001 is set in every case and each option adds a bit of its own: with feedback and
        // sync on, the word is 0x0001 | 0x0004 | 0x0040 = 0x0045. An option whose "On" button is
        // not checked leaves its bit at zero.
        vard::research::UINT16 mode = 0x0001;
        if (m_ui.radioIntFeedbackOn->isChecked()) {
            mode |= 0x0004;
        }
        if (m_ui.radioSyncModeOn->isChecked()) {
            mode |= 0x0040;
        }
        if (m_ui.radioCompensationOn->isChecked()) {
            mode |= 0x0100;
        }
        if (m_ui.radioSOCompOn->isChecked()) {
            mode |= 0x0200;
        }
        // setMode() takes the scan settings together with the mode, so the scanner's present
        // frequency and angles are handed back to it and only the options are chosen here.
        m_scanner->setMode(mode, m_scanner->getScanFrequency(), m_scanner->getScanStartAngle(),
                           m_scanner->getScanEndAngle());
    }
    updateStatus();
}

void UmboZEL3Dialog::sl_setTimestamp()
{
    if (isUsable()) {
        // The time is taken once, in UTC, so the field shows exactly the value that was sent.
        const vard::research::ptime now = vard::research::universalTime();
        m_scanner->setNTPTimestamp(now);
        m_ui.lineEditSetTimestamp->setText(QString::fromStdString(vard::research::to_iso_extended_string(now)));
    }
    updateStatus();
}

void UmboZEL3Dialog::sl_startSendingSensorInfo()
{
    if (isUsable()) {
        // The parameter is set before saving so that the save comes after the change.
        // sl_stopSendingSensorInfo() writes 0 to the same parameter in the same order.
        m_scanner->setParameter(kZel3ParamSensorInfoOutput, 1);
        m_scanner->saveConfig();
    }
}

void UmboZEL3Dialog::sl_stopSendingSensorInfo()
{
    if (isUsable()) {
        m_scanner->setParameter(kZel3ParamSensorInfoOutput, 0);
        m_scanner->saveConfig();
    }
}

QString UmboZEL3Dialog::getDefaultFilePath() const
{
    // The cast gives null both without a parent and with a parent of another type; the open dialog
    // then gets an empty start path.
    const auto* player = qobject_cast<const PlayerAbstract*>(parentWidget());
    if (player == nullptr || player->getSettings() == nullptr) {
        return QString();
    }
    try {
        const QVariant value = player->getSettings()->value(QStringLiteral("filepath"));
        if (!value.isValid()) {
            return QString();
        }
        // Only the folder is kept: a stored "/data/run/scan.dat" gives "/data/run".
        return QFileInfo(value.toString()).absolutePath();
    } catch (const std::exception&) {
        return QString();
    }
}

void UmboZEL3Dialog::sl_backupConfig()
{
    if (!isUsable()) {
        updateStatus();
        return;
    }
    const auto* player = qobject_cast<const PlayerAbstract*>(parentWidget());
    const QString fileName = UserDialogs::get().getSaveFileName(this, tr("Save backup file"),
                                                                proposedSaveFolder(player != nullptr ? player->getSettings() : nullptr),
                                                                zel3BackupFilter());
    if (fileName.isEmpty()) {
        return;
    }
    const std::filesystem::path path = QFileInfo(fileName).absoluteFilePath().toStdString();
    // Opening with trunc empties an existing file of that name before the export begins.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return;
    }
    bool ok = m_scanner->configExportBinary(out);
    // Output may still sit in the stream's buffer, so a full disk can show up only on flushing or
    // closing. Success therefore counts only after the export, the flush and the close have all
    // been checked.
    out.flush();
    ok = ok && out.good();
    out.close();
    ok = ok && !out.fail();
    if (!ok) {
        // A partial backup must not be taken for a whole one later.
        std::error_code ignored;
        // The stream is already closed here, which some platforms require before a file can be
        // removed. The error code overload keeps a failed removal from throwing.
        std::filesystem::remove(path, ignored);
        UserDialogs::get().warning(this, tr("Backup failed."),
                                   tr("Configuration could not be written into file <br />") + fileName +
                                       QStringLiteral("."));
        return;
    }
    UserDialogs::get().information(this, tr("Backup successful."),
                                   tr("Configurationn has been written into file <br />") + fileName +
                                       QStringLiteral("."));
}

// Needs a non-null scanner, which sl_restoreConfig() checks before calling. The result covers the
// steps from opening the file to saving the configuration, not the reading back and restart of
// measuring at the end.
bool UmboZEL3Dialog::restoreFrom(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return false;
    }
    in.close();
    // The whole file is checked first: a damaged or foreign file leaves the
    // driver's blocks as they are and sends nothing.
    if (!isWholeZEL3Backup(*m_scanner, bytes)) {
        return false;
    }
    // The import reads the very bytes that were just checked, not the file a second time.
    std::istringstream stream(bytes);
    bool ok = m_scanner->configImportBinary(stream);
    // Each step runs only if the one before succeeded: after a failed import the scanner is
    // neither stopped nor written to, and a failed setConfig() is not followed by a save.
    ok = ok && m_scanner->idle();
    ok = ok && m_scanner->setConfig();
    ok = ok && m_scanner->saveConfig();
    // These two run after a failure too, so that the blocks are read from the device again and
    // measuring is started whatever happened above.
    m_scanner->readConfig();
    m_scanner->measure();
    return ok;
}

void UmboZEL3Dialog::sl_restoreConfig()
{
    if (!isUsable()) {
        updateStatus();
        return;
    }
    // No is the default button, so confirming without choosing does not start a restore.
    const QMessageBox::StandardButton answer = UserDialogs::get().question(
        this, tr("Warning"),
        tr("<qt><p>Attention: This feature is for internal and experimental use only. It tries to write the "
           "complete configuration into ZEL-DSP RAM and flash, and requires a modified DSP firmware</p>"
           "<p>Continue?</p></qt>"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Warning);
    if (answer != QMessageBox::Yes) {
        return;
    }
    const QString fileName = UserDialogs::get().getOpenFileName(this, tr("Open backup file"), getDefaultFilePath(),
                                                                zel3BackupFilter());
    if (fileName.isEmpty()) {
        return;
    }
    if (restoreFrom(QFileInfo(fileName).absoluteFilePath().toStdString())) {
        UserDialogs::get().information(this, tr("Success."),
                                       tr("Configurationn has been written and stored into ZEL<br />") + fileName +
                                           QStringLiteral("."));
    } else {
        UserDialogs::get().information(this, tr("Failure."),
                                       tr("Failed to set or save into ZEL<br />") + fileName + QStringLiteral("."));
    }
}

void UmboZEL3Dialog::closeEvent(QCloseEvent* event)
{
    // updateStatus() emits this signal as well, so a receiver can get it for a lost connection and
    // again when the window closes.
    emit sig_closing();
    event->accept();
}

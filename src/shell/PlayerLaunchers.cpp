// The controller's thin launchers: flashing a firmware or FPGA image into a
// connected second-generation multi-layer scanner, the device configuration
// windows, the vehicle model chooser, and the movie image series.
#include "common/SaveFolder.hpp"
#include "shell/Player.hpp"

#include "common/UserDialogs.hpp"
#include "dialogs/DeviceConfigDialog.hpp"
#include "scene/Chooser3DModel.hpp"
#include "scene/Viewer3D.hpp"

#include "research/runtime/Trace.hpp"
#include "research/zel/ZelFlashTarget.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QPixmap>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kModuleVersion = "1.0.0";

// The device configuration windows: access mask, parameter-group filter,
// title, and the information box while not connected.
struct PlayerConfigVariant {
    // Handed to the DeviceConfigDialog constructor as it stands.
    unsigned short accessMask;
    // A regular expression for the parameter groups; null means that no filter is set on the
    // dialog.
    const char* groupFilter;
    const char* title;
    // Title and text of the box shown in place of the window while there is no connection.
    const char* boxTitle;
    const char* boxText;
};

// The order matters: the three configuration slots pass the fixed indexes 0, 1 and 2 to
// openDeviceConfig. The first two filters complement each other: the first refuses group names
// that begin with "CAN Data Parser", the second asks for that text. The strings are only marked
// here and are translated with tr() on use.
const PlayerConfigVariant kPlayerConfigVariants[] = {
    {4, "^(?!CAN Data Parser).*", QT_TRANSLATE_NOOP("Player", "Device Configuration"),
     QT_TRANSLATE_NOOP("Player", "Device configuration"),
     QT_TRANSLATE_NOOP("Player", "Device configuration can only be shown if there exists a connection to at least one "
                                 "device")},
    {4, "(CAN Data Parser).*", QT_TRANSLATE_NOOP("Player", "ZEL CAN Data Parser"),
     QT_TRANSLATE_NOOP("Player", "Device configuration for ZEL CAN Data Parser"),
     QT_TRANSLATE_NOOP("Player", "Device configuration for ZEL CAN Data Parser can only be shown if there exists a "
                                 "connection to at least one device")},
    {1, nullptr, QT_TRANSLATE_NOOP("Player", "ZEL3 Configuration - Internal -"),
     QT_TRANSLATE_NOOP("Player", "Device configuration Internal"),
     QT_TRANSLATE_NOOP("Player", "Configuration window can only be shown if there exists a connection to one "
                                 "ZEL3-Device")},
};

// Writes the image to a new file: an existing name (a file or a planted link)
// is refused, and no link is followed.
bool playerWriteNewPng(const QImage& image, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT with O_EXCL makes the test for an existing name and the creation one step, so
    // nothing can take the name in between. Mode 0600 leaves the image readable by its owner
    // alone.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    QFile file;
    // With AutoCloseHandle the QFile closes the descriptor once it has been opened on it. If that
    // open fails, the descriptor still belongs to this function and is closed by hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // An image that could not be encoded or written is removed again below, so no broken file
    // stays in the series.
    const bool saved = image.save(&file, "PNG");
    file.close();
    if (!saved) {
        ::unlink(name.constData());
    }
    return saved;
}

// The file name pattern of a new series begun at `stamp`: "dqm-<stamp>-%1.png"
// in the folder, or "dqm-<stamp>_2-%1.png", "_3" ... when the folder already
// holds a series of that second (a movie stopped and started again within
// it): images are created exclusively, so a series never overwrites another.
QString newMovieSeriesPattern(const QString& folder, const QString& stamp)
{
    const QString prefix = QStringLiteral("dqm-") + stamp;
    // Hidden and System widen the listing to entries a plain one leaves out, such as links that
    // lead nowhere. Those names would also make the exclusive creation fail.
    const QStringList names = QDir(folder).entryList(QStringList{prefix + QLatin1Char('*')},
                                                     QDir::AllEntries | QDir::System | QDir::Hidden |
                                                         QDir::NoDotAndDotDot);
    const auto taken = [&names](const QString& series) {
        // The closing hyphen keeps the series apart. For a stamp S, "dqm-S_2-00000.png" does not
        // begin with "dqm-S-", so it does not make the first series count as taken.
        const QString start = series + QLatin1Char('-');
        return std::any_of(names.begin(), names.end(), [&start](const QString& n) { return n.startsWith(start); });
    };
    QString series = prefix;
    // If the folder holds "dqm-S-00000.png" and "dqm-S_2-00000.png", the loop refuses "dqm-S",
    // then "dqm-S_2", and stops at "dqm-S_3".
    for (int n = 2; taken(series); ++n) {
        series = prefix + QLatin1Char('_') + QString::number(n);
    }
    // The %1 stays in the pattern; makeSnapShot fills in the image number for each picture.
    return folder + QLatin1Char('/') + series + QStringLiteral("-%1.png");
}

} // namespace

// Cuts the first piece of the form x.x.xx out of a longer version text: "V 1.2.03 beta" gives
// "1.2.03". A text without such a piece, "1.2.3" for one, gives an empty string.
QString Player::shownVersion(const std::string& versionText)
{
    static const QRegularExpression version(QStringLiteral("\\S\\.\\S\\.\\S\\S"));
    return version.match(QString::fromStdString(versionText)).captured(0);
}

void Player::connectLauncherActions()
{
    connect(m_updateDSPAct, &QAction::triggered, this, &Player::sl_flashFirmware);
    connect(m_updateFPGAAct, &QAction::triggered, this, &Player::sl_flashFPGA);
    connect(m_deviceConfigAct, &QAction::triggered, this, &Player::sl_deviceConfig);
    connect(m_deviceConfigCANAct, &QAction::triggered, this, &Player::sl_deviceConfigCAN);
    connect(m_deviceConfigZEL3InternAct, &QAction::triggered, this, &Player::sl_deviceConfigZEL3Intern);
    connect(m_choose3DAct, &QAction::triggered, this, &Player::on_viewChoose3D_triggered);
    connect(m_movieAct, &QAction::triggered, this, &Player::sl_movie);
}

// --- flashing --------------------------------------------------------------------------------------

void Player::updateFlashActions()
{
    // The use is tested before the device is asked for its flash target, and it is held to the end
    // of the function. Both actions are disabled when no device can be used or the device offers
    // no target.
    LiveWorker::DeviceUse use(*m_devicePlayer);
    const bool scanner = use && m_devicePlayer->getFlashTarget() != nullptr;
    m_updateDSPAct->setEnabled(scanner);
    m_updateFPGAAct->setEnabled(scanner);
}

void Player::sl_flashFirmware()
{
    flash(false);
}

void Player::sl_flashFPGA()
{
    flash(true);
}

// Runs both updates: choose the file, read the present version, ask, then write. Nothing is
// written to the scanner before the user answers Yes. The device is held only while it is read or
// written, never while a dialog waits for the user.
void Player::flash(bool fpga)
{
    using vard::research::zel::ZelFlashTarget;
    if (!fpga) {
        VARD_TRACE(vard::research::TLDebug) << "FLASH firmware " << std::endl;
    }
    const QString chosen = UserDialogs::get().getOpenFileName(
        this,
        fpga ? tr("Please choose loader file for FPGA update") : tr("Please choose loader file for firmware update"),
        m_settings->value(QStringLiteral("loadfilepath"), QString()).toString(),
        fpga ? tr("FPGA Loader file (*.mcs)") : tr("Loader  file (*.ldr)"));
    if (chosen.isEmpty()) {
        return;
    }
    const QFileInfo file(chosen);
    if (!file.exists() || file.size() == 0) {
        UserDialogs::get().critical(this, tr("Error."), tr("File does not exist."));
        return;
    }
    QString version;
    {
        // The scanner is read under a device use; the question below is
        // asked without one, so a lost link can end the connection meanwhile.
        LiveWorker::DeviceUse use(*m_devicePlayer);
        // This pointer is good only inside the block. It is fetched again after the question.
        ZelFlashTarget* scanner = use ? m_devicePlayer->getFlashTarget() : nullptr;
        if (fpga) {
            m_settings->setValue(QStringLiteral("loadfilepath"), file.absoluteFilePath());
        }
        // Without a scanner the firmware update ends here, before its file path is remembered. The
        // FPGA update has already stored the path and goes on with an empty version; it ends at
        // the second scanner check below.
        if (scanner == nullptr && !fpga) {
            return;
        }
        if (scanner != nullptr) {
            version = shownVersion(fpga ? scanner->getFPGAVersion() : scanner->getFirmwareVersion());
        }
        if (!fpga) {
            m_settings->setValue(QStringLiteral("loadfilepath"), file.absoluteFilePath());
        }
    }
    const QString text =
        fpga ? tr("<qt><h1>Update FPGA</h1><p>Current FPGA version: \"<b>%1</b>\"</p><p>Filename of new version: "
                  "\"<b>%2</b>\" (Note: Downgrade is not supported.)</p><p>New FPGA is written permanently onto your "
                  "device. The device will be restarted and the new FPGA will be activated. Please keep power stable "
                  "during the updating process.</p><p>Continue?</p></qt>")
             : tr("<qt><h1>Update DSP</h1><p>Current DSP firmware version: \"<b>%1</b>\"</p><p>Filename of new "
                  "version: \"<b>%2</b>\" (Note: Downgrade is not supported.)</p><p>New DSP firmware is written "
                  "permanently onto your device. The device will be restarted and the new firmware will be "
                  "activated. Please keep power stable during the updating process.</p><p>Continue?</p></qt>");
    // No is the default button, so pressing Enter by habit does not start an update.
    const QMessageBox::StandardButton answer =
        UserDialogs::get().question(this, fpga ? tr("FPGA Update") : tr("DSP Update"),
                                    text.arg(version, file.fileName()), QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    // Taken anew, because the connection may have ended or changed while the question was open. If
    // the scanner is gone, the update ends without a message.
    LiveWorker::DeviceUse use(*m_devicePlayer);
    ZelFlashTarget* scanner = use ? m_devicePlayer->getFlashTarget() : nullptr;
    if (scanner == nullptr) {
        return;
    }
    const std::string path = chosen.toStdString();
    const bool flashed = fpga ? scanner->flashFPGA(path, true) : scanner->flashFirmware(path, true);
    if (flashed) {
        // The reset ends the link: the device is not touched again.
        use.release();
        // Shown before disconnect(), so the user reads why the connection ends. The device use is
        // already released and is not held while the box is open.
        UserDialogs::get().information(this, fpga ? tr("FPGA Update successful") : tr("Firmware update successful"),
                                       tr("Device has been reset. Please reconnect."));
        m_devicePlayer->disconnect();
        return;
    }
    // A link lost in the middle leaves nothing to restart.
    if (scanner->isOpen()) {
        // After a failed update the scanner is told to measure again, which needs an open link.
        scanner->measure();
    } else {
        VARD_TRACE(vard::research::TLWarning) << "The scanner's connection ended during the update" << std::endl;
    }
    // Released before the box opens, so the device is not held until the user closes it.
    use.release();
    UserDialogs::get().critical(this, tr("Error."),
                                fpga ? tr("<qt><p>FPGA Update failed!</p><p>Device restarts measuring.</p></qt>")
                                     : tr("<qt><p>DSP update failed!</p><p>Device restarts measuring.</p></qt>"));
}

// --- device configuration windows ------------------------------------------------------------------

void Player::sl_deviceConfig()
{
    openDeviceConfig(0);
}

void Player::sl_deviceConfigCAN()
{
    openDeviceConfig(1);
}

void Player::sl_deviceConfigZEL3Intern()
{
    openDeviceConfig(2);
}

// The variant indexes kPlayerConfigVariants without a range check, so callers must pass 0, 1 or 2.
void Player::openDeviceConfig(int variant)
{
    const PlayerConfigVariant& v = kPlayerConfigVariants[variant];
    if (m_status != StatusConnected) {
        UserDialogs::get().information(this, tr(v.boxTitle), tr(v.boxText));
        return;
    }
    auto* dialog = new DeviceConfigDialog(v.accessMask, this, Qt::Dialog);
    if (v.groupFilter != nullptr) {
        dialog->setGroupFilter(QRegularExpression(QLatin1String(v.groupFilter)));
    }
    dialog->setWindowTitle(tr(v.title));
    // Replaces the Qt::Dialog flag given to the constructor. This has to come before the window is
    // shown, since changing the flags of a visible widget hides it.
    dialog->setWindowFlags(Qt::Tool);
    // The dialog works on the connection's own configuration manager, so closeDeviceConfigWindows
    // has to tell it when the connection ends.
    dialog->setConfig(m_devicePlayer->getConfigManager(), m_devicePlayer.get());
    // Beside the main window (or over it, clear of its menu), as the other
    // tool windows, and in front with the focus.
    dialog->adjustSize();
    showToolWindow(dialog);
    // A QPointer turns null by itself when the dialog is deleted, so a closed window needs no
    // removal from the list. Null entries stay until closeDeviceConfigWindows empties it.
    m_deviceConfigWindows.append(QPointer<DeviceConfigDialog>(dialog));
}

// Leaves out the entries whose window has been deleted, so the result holds no null pointers.
QList<DeviceConfigDialog*> Player::getDeviceConfigWindows() const
{
    QList<DeviceConfigDialog*> open;
    for (const QPointer<DeviceConfigDialog>& window : m_deviceConfigWindows) {
        if (!window.isNull()) {
            open.append(window.data());
        }
    }
    return open;
}

void Player::closeDeviceConfigWindows()
{
    // Their configuration manager goes with the connection.
    const QList<QPointer<DeviceConfigDialog>> windows = m_deviceConfigWindows;
    // The member is emptied first and the loop runs over its own copy, so the list may change
    // while the windows react. Each pointer is tested at its turn, because an earlier window's
    // reaction may have deleted a later one.
    m_deviceConfigWindows.clear();
    for (const QPointer<DeviceConfigDialog>& window : windows) {
        if (!window.isNull()) {
            window->connectionEnded();
        }
    }
}

// --- vehicle model chooser -------------------------------------------------------------------------

void Player::on_viewChoose3D_triggered()
{
    // The chooser is built and connected on the first call and kept; later calls only show it
    // again.
    if (m_chooser3DModel == nullptr) {
        m_chooser3DModel = new vard::research::Chooser3DModel(this);
        const std::vector<Viewer*> vv = getViewersForSpecName(QStringLiteral("view3d"));
        // Null when no 3D view is open, or when the first one is not a Viewer3D. The chooser is
        // shown all the same, just not connected to a viewer.
        auto* viewer = vv.empty() ? nullptr : dynamic_cast<Viewer3D*>(vv.front());
        if (viewer == nullptr) {
            VARD_TRACE(vard::research::TLWarning) << "vv.empty()" << std::endl;
        } else {
            connect(m_chooser3DModel, &vard::research::Chooser3DModel::selectedModel, viewer,
                    &Viewer3D::sl_setSelectedModel);
        }
    }
    m_chooser3DModel->show();
}

// --- movie frames ----------------------------------------------------------------------------------

QString Player::defaultMovieFolder()
{
    // The leading :: picks the free function from common/SaveFolder.hpp. Without it this member
    // would call itself without end.
    return ::defaultMovieFolder();
}

// Starts or stops the movie in turn. Starting takes no picture: it fixes the file name pattern,
// resets the counter and sets the flag. makeSnapShot writes the images and calls this slot to stop
// after a failure.
void Player::sl_movie()
{
    if (m_makingMovie) {
        m_makingMovie = false;
        return;
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString folder = m_settings->value(QStringLiteral("movieFolder"), QString()).toString();
    if (folder.isEmpty()) {
        // The own folder is made private; a folder the user set is used as it is.
        folder = defaultMovieFolder();
        const QByteArray name = QFile::encodeName(folder);
        struct stat info {};
        // lstat looks at the name itself and does not follow a link, so the folder is created only
        // when nothing at all has that name.
        if (::lstat(name.constData(), &info) != 0) {
            QDir().mkpath(folder);
        }
        // Asked again because mkpath may just have made the folder. The mode is changed only for a
        // real directory owned by the effective user; a link or someone else's folder keeps its
        // rights.
        if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
            ::chmod(name.constData(), 0700);
        }
    }
    m_movieFilePattern = newMovieSeriesPattern(folder, stamp);
    // Each series counts from 0, which cannot clash with an earlier one because its pattern is
    // new.
    m_movieFrameCount = 0;
    m_makingMovie = true;
}

// Writes one image of the running series. On failure it stops the movie, tells the user and
// returns false.
bool Player::makeSnapShot()
{
    // Delivers the events still waiting in the queue, such as pending layout and update requests,
    // so the picture shows the viewers' latest state.
    QCoreApplication::sendPostedEvents();
    // The viewers' own pixels (OpenGL views included), not the screen: a
    // window over the viewer area stays out of the movie.
    const QImage image = m_mdiArea->grab().toImage();
    bool saved = false;
    // A viewer area without width or height gives no picture. That counts as a failure and uses up
    // no number.
    if (image.width() > 0 && image.height() > 0) {
        const unsigned int number = m_movieFrameCount++;
        // The number is padded with zeros to five digits, so files sort in the order they were
        // taken: image 7 ends in "-00007.png".
        saved = playerWriteNewPng(image, m_movieFilePattern.arg(number, 5, 10, QLatin1Char('0')));
    }
    if (saved) {
        return true;
    }
    // This is a toggle, so it stops the movie only because one is running; makeSnapShot must not
    // be called otherwise. setChecked does not emit triggered, so the slot is not run a second
    // time.
    sl_movie();
    m_movieAct->setChecked(false);
    UserDialogs::get().critical(this, tr("Movie Error"), tr("Error saving movie image. Movie stopped."));
    return false;
}

#include "shell/FrameIndexerWidget.hpp"

#include "common/ProgramIdentity.hpp"
#include "common/UserDialogs.hpp"

#include "research/RepairUMRFile.hpp"
#include "research/Trace.hpp"

#include <QCoreApplication>
#include <QFileInfo>

using namespace vard::research;

namespace {

// Puts the global trace level back on every way out of a scan.
class FrameIndexerTraceLevelGuard
{
public:
    FrameIndexerTraceLevelGuard() : m_level(getTraceLevel()) { setTraceLevel(TLError); }
    ~FrameIndexerTraceLevelGuard() { setTraceLevel(m_level); }
    FrameIndexerTraceLevelGuard(const FrameIndexerTraceLevelGuard&) = delete;
    FrameIndexerTraceLevelGuard& operator=(const FrameIndexerTraceLevelGuard&) = delete;

private:
    TraceLevel m_level;
};

} // namespace

FrameIndexerWidget::FrameIndexerWidget(FrameIndex& index, QWidget* parent, Qt::WindowFlags flags)
    : QProgressDialog(parent, flags), FrameIndexer(index)
{
    setWindowTitle(QString::fromLatin1(getApplicationName()));
    // Shown only when asked for or after the minimum duration.
    setAutoReset(false);
    setAutoClose(false);
}

FrameIndexerWidget::~FrameIndexerWidget() = default;

bool FrameIndexerWidget::checkAbort(float fraction)
{
    QCoreApplication::processEvents();
    if (isVisible()) {
        repaint();
    }
    setValue(static_cast<int>(fraction * 100.0f));
    return wasCanceled();
}

bool FrameIndexerWidget::makeIndexFor(QWidget* parent, const QString& recordingName, const QString& indexFileName,
                                      FrameIndex& index)
{
    const QFileInfo info(recordingName);
    if (!info.exists() || info.size() == 0) {
        return false;
    }
    FrameIndexerWidget dialog(index, parent, Qt::Dialog);
    FrameIndexerTraceLevelGuard traceLevel;
    dialog.setLabelText(tr("Scanning UMR file..."));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(1000);
    dialog.setRange(0, 100);
    dialog.setValue(0);

    const std::string name = recordingName.toLocal8Bit().toStdString();
    if (!dialog.readFile(name.c_str(), true)) {
        if (dialog.wasCanceled()) {
            return false;
        }
        dialog.show();
        dialog.hide();
        const QMessageBox::StandardButton answer = UserDialogs::get().question(
            parent, tr("File corrupted"),
            tr("<qt><p>The UMR file %1 cannot be read and seems to be corrupted.</p><p>Should it be "
               "repaired?</p></qt>")
                .arg(recordingName),
            QMessageBox::Yes | QMessageBox::Abort);
        if (answer != QMessageBox::Yes) {
            return false;
        }
        if (!repairUMRFile(name)) {
            UserDialogs::get().critical(parent, tr("Error"), tr("Could not repair UMR file %1").arg(recordingName));
            return false;
        }
        dialog.setValue(0);
        dialog.show();
        // The second scan starts from an empty index again.
        const FramingPolicy policy = index.getFramingPolicy();
        index.clear();
        index.setFramingPolicy(policy);
        if (!dialog.readFile(name.c_str(), true)) {
            UserDialogs::get().critical(
                parent, tr("Error"),
                tr("Repair was not successfull, still unable to read the UMR file %1").arg(recordingName));
            return false;
        }
    }
    dialog.setLabelText(tr("Writing IDX file \"%1\"...").arg(indexFileName));
    if (!dialog.getUMRContainsAnyIndex() && !indexFileName.isEmpty() &&
        !dialog.writeFile(indexFileName.toLocal8Bit().constData())) {
        UserDialogs::get().warning(parent, tr("Index File Error"),
                                   tr("The index file %1 could not be written.").arg(indexFileName));
    }
    return true;
}

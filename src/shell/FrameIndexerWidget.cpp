/*
 * Scans a recording into the caller's frame index behind a cancellable progress dialog and decides
 * what follows a failed scan. makeIndexFor builds the dialog on that index and calls readFile,
 * whose progress arrives in checkAbort. After a failure that was no cancel, a repair plan goes to
 * unrepairableReason; an empty answer leads to a question worded by repairChanges, then to the
 * repair and a second scan. The global trace level stays at TLError until makeIndexFor returns.
 */
#include "shell/FrameIndexerWidget.hpp"

#include "common/ProgramIdentity.hpp"
#include "common/UserDialogs.hpp"

#include "research/recording/RepairUMRFile.hpp"
#include "research/runtime/InputFile.hpp"
#include "research/runtime/Trace.hpp"

#include <QCoreApplication>
#include <QFileInfo>

using namespace vard::research;

namespace {

const char* const kModuleVersion = "1.0.0";

// Puts the global trace level back on every way out of a scan.
class FrameIndexerTraceLevelGuard
{
public:
    // The initializer reads the old level before the body overwrites it, so nested guards unwind
    // to the right level.
    FrameIndexerTraceLevelGuard() : m_level(getTraceLevel()) { setTraceLevel(TLError); }
    ~FrameIndexerTraceLevelGuard() { setTraceLevel(m_level); }
    // A copy would put the level back a second time, at the end of its own life.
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
    // With both switched off, reaching the maximum of 100 neither resets nor hides the dialog,
    // which is used again for a second scan.
    setAutoClose(false);
}

FrameIndexerWidget::~FrameIndexerWidget() = default;

bool FrameIndexerWidget::checkAbort(float fraction)
{
    // Events run first, so a click on Cancel that is already waiting is seen by wasCanceled in
    // this same call.
    QCoreApplication::processEvents();
    if (isVisible()) {
        repaint();
    }
    // The cast truncates: 0.5 gives 50, and 100 is reached at a fraction of 1.
    setValue(static_cast<int>(fraction * 100.0f));
    return wasCanceled();
}

QString FrameIndexerWidget::unrepairableReason(const QString& recordingName, const UMRRepairPlan& plan)
{
    using Verdict = UMRRepairPlan::Verdict;
    // Tested on the name before the plan's verdict is looked at, so a directory gets this answer
    // whatever the verdict.
    if (QFileInfo(recordingName).isDir()) {
        return tr("It is a directory, not a file.");
    }
    switch (plan.verdict) {
    case Verdict::CannotOpen:
        return tr("The file cannot be opened for reading.");
    case Verdict::NoHeader:
    case Verdict::OneHeaderOnly:
        return tr("The file is not a UMR recording.");
    case Verdict::BytesBeforeFirst:
        return tr("The UMR recording does not begin with a message; a repair cannot mend that.");
    case Verdict::LegacyHeaders:
        return tr("The UMR recording is of the old header form and cannot be given an end marker.");
    case Verdict::Valid:
        return tr("The UMR recording cannot be read, and a repair would not change it.");
    // These two verdicts fall through to the empty string, which makeIndexFor takes as leave to
    // offer the repair. A verdict added to the enum without a case here would end there too.
    case Verdict::CutAfterTrailer:
    case Verdict::CutAndAppendTrailer:
        break;
    }
    return QString();
}

QString FrameIndexerWidget::repairChanges(const UMRRepairPlan& plan)
{
    QString action;
    // A rewrite takes precedence over the verdict; the branches after it describe changes in
    // place.
    if (plan.rewrite) {
        action = tr("The repair copies the intact messages into a new file that replaces this one and appends a "
                    "frame index and an end marker; what lies between them is left out (%1).")
                     .arg(QString::fromStdString(plan.rewriteReasons()));
    } else if (plan.verdict == UMRRepairPlan::Verdict::CutAfterTrailer) {
        action = tr("The repair changes the file in place: it cuts the %1 bytes after the end marker.")
                     .arg(plan.bytesCut());
    } else if (plan.bytesCut() > 0) {
        action = tr("The repair changes the file in place: it cuts %1 bytes from the end and appends a frame index "
                    "and an end marker.")
                     .arg(plan.bytesCut());
    } else {
        action = tr("The repair changes the file in place: it appends a frame index and an end marker.");
    }
    // One record of 500 bytes with nothing cut reads "keeps 1 intact message (500 bytes) and drops
    // 0 bytes".
    const QString messages =
        plan.keptRecords == 1 ? tr("1 intact message") : tr("%1 intact messages").arg(plan.keptRecords);
    const QString kept = plan.keptBytes() == 1 ? tr("1 byte") : tr("%1 bytes").arg(plan.keptBytes());
    const QString dropped = plan.bytesCut() == 1 ? tr("1 byte") : tr("%1 bytes").arg(plan.bytesCut());
    return action + QLatin1Char(' ') +
           tr("The repaired file keeps %1 (%2) and drops %3.").arg(messages, kept, dropped);
}

bool FrameIndexerWidget::makeIndexFor(QWidget* parent, const QString& recordingName, const QString& indexFileName,
                                      FrameIndex& index, IndexingReport* report)
{
    // Only a readable regular file that is not empty is scanned: a FIFO or
    // a device would block the scan or feed it without end.
    if (!checkInputFile(recordingName.toLocal8Bit().toStdString()).ok()) {
        return false;
    }
    FrameIndexerWidget dialog(index, parent, Qt::Dialog);
    FrameIndexerTraceLevelGuard traceLevel;
    dialog.setLabelText(tr("Scanning UMR file..."));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(1000);
    dialog.setRange(0, 100);
    // QProgressDialog measures its minimum duration from the first value set, so this starts the
    // clock before the scan.
    dialog.setValue(0);

    const std::string name = recordingName.toLocal8Bit().toStdString();
    if (!dialog.readFile(name.c_str(), true)) {
        // readFile returns false for a cancel as well as for a failure; a cancel ends here without
        // a message or an offer to repair.
        if (dialog.wasCanceled()) {
            return false;
        }
        dialog.show();
        dialog.hide();
        // The repair is only offered for what it can mend, and says what it
        // will change: it rewrites the file, so the user decides knowing
        // what is kept and what is dropped.
        const UMRRepairPlan plan = planUMRRepair(name);
        const QString unrepairable = unrepairableReason(recordingName, plan);
        if (!unrepairable.isEmpty()) {
            VARD_TRACE(TLError) << "Error opening file " << name << ": " << unrepairable.toStdString() << std::endl;
            UserDialogs::get().critical(parent, tr("File Error"),
                                        tr("Error opening file %1: %2").arg(recordingName, unrepairable));
            return false;
        }
        // Both texts go in through one arg call, so a file name containing "%2" is not itself
        // filled in.
        const QMessageBox::StandardButton answer = UserDialogs::get().question(
            parent, tr("File corrupted"),
            tr("<qt><p>The UMR file %1 cannot be read and seems to be corrupted.</p><p>%2</p><p>Should it be "
               "repaired?</p></qt>")
                .arg(recordingName, repairChanges(plan)),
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
        // The framing policy is read before the clearing and set again after it, so the second
        // scan splits frames by the same policy whatever clear does to it.
        index.clear();
        index.setFramingPolicy(policy);
        if (!dialog.readFile(name.c_str(), true)) {
            UserDialogs::get().critical(
                parent, tr("Error"),
                tr("Repair was not successfull, still unable to read the UMR file %1").arg(recordingName));
            return false;
        }
    }
    // Reached after a successful scan, the first or the one after a repair; the early returns
    // leave the report untouched.
    if (report != nullptr) {
        report->damage = dialog.getDamage();
        report->storedIndexRebuilt = dialog.hasRebuiltStoredIndex();
    }
    dialog.setLabelText(tr("Writing IDX file \"%1\"...").arg(indexFileName));
    // The tests run left to right, so writeFile is not called for a recording that has its own
    // index or for an empty name. A failed write brings a warning but still returns true, since
    // the index in memory is filled.
    if (!dialog.getUMRContainsAnyIndex() && !indexFileName.isEmpty() &&
        !dialog.writeFile(indexFileName.toLocal8Bit().constData())) {
        UserDialogs::get().warning(parent, tr("Index File Error"),
                                   tr("The index file %1 could not be written.").arg(indexFileName));
    }
    return true;
}

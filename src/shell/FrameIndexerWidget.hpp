// The progress dialog of a recording's scan, which is at the same time the
// frame indexer doing it: each progress callback lets the GUI run, shows the
// fraction done and reports whether Cancel was pressed. makeIndexFor fills a
// frame index for a recording, offers to repair one that cannot be read, and
// writes the index file beside a recording that stores no index of its own.
#pragma once

#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/recording/RepairUMRFile.hpp"

#include <QProgressDialog>
#include <QString>

class FrameIndexerWidget : public QProgressDialog, public vard::research::FrameIndexer
{
    Q_OBJECT

public:
    FrameIndexerWidget(vard::research::FrameIndex& index, QWidget* parent, Qt::WindowFlags flags);
    ~FrameIndexerWidget() override;

    // What an indexing found out about the recording besides its frames.
    struct IndexingReport
    {
        // What the scan of the recording passed over (nothing when the
        // stored index was taken).
        vard::research::RecordingDamage damage;
        // The index stored in the recording did not fit it (unreadable, or
        // its entries missed the records) and was built anew by the scan.
        bool storedIndexRebuilt = false;
    };

    // True when the index was filled. `indexFileName` empty: no index file
    // is written. `report`, when given, learns what the indexing found.
    static bool makeIndexFor(QWidget* parent, const QString& recordingName, const QString& indexFileName,
                             vard::research::FrameIndex& index, IndexingReport* report = nullptr);

    // Why the repair cannot make the recording readable (empty: it can).
    static QString unrepairableReason(const QString& recordingName, const vard::research::UMRRepairPlan& plan);
    // What the repair will change in the file, for the question asked.
    static QString repairChanges(const vard::research::UMRRepairPlan& plan);

    bool checkAbort(float fraction) override;
    using vard::research::FrameIndexer::checkAbort;
};

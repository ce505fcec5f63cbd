// The controller's part in labelling and measuring: the ruler and the label
// tool windows, the selection of labels, the relays between the 3D views and
// the tools, the id reservation for hand-made labels, and the label files.
#include "shell/Player.hpp"

#include "common/SaveFolder.hpp"
#include "common/UserDialogs.hpp"
#include "scene/Ruler.hpp"
#include "shell/LabelWidget.hpp"

#include "research/data/LabeledObject.hpp"
#include "research/runtime/BoundedTextReader.hpp"
#include "research/runtime/InputFile.hpp"
#include "research/runtime/Trace.hpp"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include <fstream>
#include <ios>
#include <iostream>

#include <unistd.h>

using vard::research::INT32;
using vard::research::LabeledObject;
using vard::research::LabeledObjectList;
using vard::research::TLDebug;

namespace {

const char* const kModuleVersion = "1.0.0";
// Only marked for translation here; the save and the load dialog pass it through tr() when they
// open. The context "Player" has to stay the class name, or tr() would not find the translated
// text.
constexpr const char* kPlayerLabelFileFilter = QT_TRANSLATE_NOOP("Player", "Labeled Object Files (*.lab);;All Files (*)");

} // namespace

// Builds both tool windows hidden; sl_ruler and sl_labelWidget show them later. The four actions
// must exist before this runs, since their triggered signals are connected at the end.
void Player::createLabelTools()
{
    m_ruler = new Ruler(this, this, Qt::Tool);
    m_ruler->hide();
    connect(m_ruler, &Ruler::sig_closing, this, &Player::sl_rulerClosing);
    m_labelWidget = new LabelWidget(this, this, Qt::Tool);
    connect(m_labelWidget, &LabelWidget::sig_closing, this, &Player::sl_labelWidgetClosing);
    // A setting changed in the label window takes the same way as one changed anywhere else
    // outside the preferences window, so its readers hear of it.
    connect(m_labelWidget, &LabelWidget::sig_settingsChanged, this, &Player::sl_preferencesChanged);
    m_labelWidget->hide();
    connect(m_rulerAct, &QAction::triggered, this, &Player::sl_ruler);
    connect(m_labelWidgetAct, &QAction::triggered, this, &Player::sl_labelWidget);
    connect(m_labelLoadAct, &QAction::triggered, this, &Player::sl_labelLoad);
    connect(m_labelSaveAct, &QAction::triggered, this, &Player::sl_labelSave);
}

// Ids are handed out downwards. The low 16 bits of the counter are what is tested against the
// shown frame's labels, but the full signed value is returned. With the counter at 0, the id 0 is
// skipped; the next value -1 gives 65535, and if no label has that id, -1 is returned and the
// counter stands at -2.
INT32 Player::reserveLabeledObjectId()
{
    // At most one full turn of the 16-bit ids; a map that holds every one of
    // them cannot take another label anyway.
    for (int tries = 0; tries < 0x10000; ++tries) {
        // The counter moves on even when the value is then refused, so neither the next try nor
        // the next call tests the same value again.
        const INT32 value = m_labelIdCounter--;
        const unsigned id = static_cast<unsigned>(value) & 0xFFFFu;
        // Zero is never a label's id: labeledObjectSelected takes it to mean that no object was
        // picked. Without a current map there is nothing to collide with, and the first nonzero id
        // will do.
        if (id != 0 && (m_currentLabeledObjectMap == nullptr || m_currentLabeledObjectMap->findObject(id) == nullptr)) {
            return value;
        }
    }
    return m_labelIdCounter--;
}

// ---------------------------------------------------------------- relays

void Player::posClicked(int button, double x, double y, double z)
{
    emit sig_posClicked(button, x, y, z);
}

void Player::segmentClicked(int objId)
{
    emit sig_segmentClicked(objId);
}

void Player::encounteredLogGroup(const QString& group)
{
    emit sig_encounteredLogGroup(group);
}

void Player::rulerPlaced(double x1, double y1, double x2, double y2)
{
    emit sig_rulerPlaced(x1, y1, x2, y2);
}

// Keeps m_selectedObjects with the newest selection first and without duplicates. From 5, 3,
// selecting 7 without replace gives 7, 5, 3, and with replace just 7. Object 0 with replace
// empties the selection. Selecting 3 again without replace leaves the order as it was.
void Player::labeledObjectSelected(int objId, bool replace)
{
    if (replace) {
        m_selectedObjects.clear();
    }
    if (objId != 0 && !m_selectedObjects.contains(objId)) {
        m_selectedObjects.prepend(objId);
    }
    // Sent after the list is updated, so a directly connected receiver that asks for the selection
    // gets the new one. It is sent even when the list did not change.
    emit sig_labeledObjectSelected(objId, replace);
}

void Player::labeledObjectUpdated(int objId)
{
    emit sig_labeledObjectUpdated(objId);
}

void Player::enterObjectPlacementMode()
{
    emit sig_enterObjectPlacementMode();
}

void Player::leaveObjectPlacementMode()
{
    emit sig_leaveObjectPlacementMode();
}

void Player::enterRectPlacementMode()
{
    emit sig_enterRectPlacementMode();
}

void Player::leaveRectPlacementMode(bool aborted, double x1, double y1, double x2, double y2)
{
    emit sig_leaveRectPlacementMode(aborted, x1, y1, x2, y2);
}

void Player::labelWidgetKeyPressed(int key)
{
    emit sig_labelWidgetKeyPressed(key);
}

void Player::labeledObjectMoved(int objId, double dx, double dy)
{
    emit sig_labeledObjectMoved(objId, dx, dy);
}

// ---------------------------------------------------------------- tool windows

void Player::sl_ruler()
{
    // The window's visibility decides, not the action's check mark, which Qt may already have
    // flipped by the time this slot runs.
    if (m_ruler->isVisible()) {
        m_settings->setValue(QStringLiteral("ruler/enabled"), 0);
        m_ruler->hide();
        m_rulerAct->setChecked(false);
        // Four zeros make a line of no length. They replace the last measured line for everyone
        // who listens to sig_rulerPlaced.
        rulerPlaced(0, 0, 0, 0);
    } else {
        m_settings->setValue(QStringLiteral("ruler/enabled"), 1);
        showToolWindow(m_ruler);
        m_rulerAct->setChecked(true);
    }
}

// Closing the window by its own button does not pass through sl_ruler, so the ruler line has to be
// reset here as well.
void Player::sl_rulerClosing()
{
    toolWindowClosed(QStringLiteral("ruler"), m_rulerAct);
    rulerPlaced(0, 0, 0, 0);
}

void Player::sl_labelWidget()
{
    if (m_labelWidget->isVisible()) {
        m_settings->setValue(QStringLiteral("labelWidget/enabled"), 0);
        m_labelWidget->hide();
    } else {
        m_settings->setValue(QStringLiteral("labelWidget/enabled"), 1);
        showToolWindow(m_labelWidget);
    }
    // The check mark is read back from the window after the change, so the two agree whichever
    // branch ran.
    m_labelWidgetAct->setChecked(m_labelWidget->isVisible());
}

void Player::sl_labelWidgetClosing()
{
    toolWindowClosed(QStringLiteral("labelWidget"), m_labelWidgetAct);
}

// ---------------------------------------------------------------- label files

bool Player::writeLabelFile(const QString& fileName)
{
    try {
        std::ofstream out;
        // Must come before open(): from here on a failed open, write or close throws and ends in
        // the catch below. Without it a full disk would go unnoticed and the labels would be
        // marked as saved.
        out.exceptions(std::ios::failbit | std::ios::badbit);
        out.open(QFile::encodeName(fileName).toStdString(), std::ios::binary | std::ios::trunc);
        for (const auto& [frame, map] : m_labeledObjectFrameMap) {
            out << "FRAME\n";
            // A frame number the index does not know still gets its FRAME block and labels, but no
            // timestamp.
            if (const vard::research::FrameIndexEntry* entry = m_frameIndex.getFrame(frame)) {
                // Whole milliseconds, the unit in which readLabelFile looks the frame up again. A
                // frame at 00:01:02.5 is written as 62500.
                out << "  TIMESTAMP\n    " << static_cast<vard::research::UINT32>(entry->getTimestamp().total_milliseconds())
                    << "\n";
            }
            for (const auto& entry : map) {
                entry.second.writeToLabTxt(out);
            }
        }
        // Closed inside the try on purpose: this writes out the buffered rest, and an error there
        // still throws. The destructor would swallow it.
        out.close();
    } catch (const std::exception& e) {
        UserDialogs::get().critical(this, tr("File Error"),
                                    tr("<qt><p>An error occurred while writing file \"%1\"(%2)</p></qt>")
                                        .arg(fileName, QString::fromLocal8Bit(e.what())));
        // The modified flag is left alone on failure, which is how offerToSaveLabels learns that
        // the labels are still unsaved.
        return false;
    }
    // Written labels are saved: closing the recording asks no more about
    // them until they change again.
    setModified(false);
    settingsUpdated();
    showStatusMessage(tr("Labeled Objects Saved"), 2000);
    return true;
}

// Merges a label file into the labels already held. The whole file is parsed before the first
// label is stored, so a file refused halfway changes nothing. The result is false for a missing or
// empty file too, though no message is shown then.
bool Player::readLabelFile(const QString& fileName)
{
    const auto fileError = [this, &fileName](const QString& reason) {
        UserDialogs::get().critical(this, tr("File Error"),
                                    tr("<qt><p>An error occurred while reading file \"%1\"(%2)</p></qt>")
                                        .arg(fileName, reason));
    };
    // Opened without blocking and kept only as a regular file: a FIFO
    // without a writer, a device or a folder is refused at once.
    vard::research::InputFileCheck check;
    int systemError = 0;
    const int fd = vard::research::openInputFile(QFile::encodeName(fileName).toStdString(), check, false, &systemError);
    if (fd < 0) {
        // A file that is not there or holds nothing has nothing to load.
        if (check.problem != vard::research::InputFileProblem::Missing &&
            check.problem != vard::research::InputFileProblem::Empty) {
            fileError(QString::fromStdString(vard::research::describeInputFileProblem(check.problem, systemError)));
        }
        return false;
    }
    // Declared outside the try because it has to outlive the reader. The descriptor is closed by
    // hand on both ways out, after the reader's scope has ended.
    vard::research::LabelFrames frames;
    try {
        // Each line is bounded: a file without line feeds is refused with
        // the number of the line that is too long.
        vard::research::BoundedTextReader in(fd, vard::research::BoundedTextReader::kLabelLineBytes);
        frames = LabeledObjectList::loadLabfile(in);
    } catch (const std::exception& e) {
        ::close(fd);
        fileError(QString::fromLocal8Bit(e.what()));
        return false;
    }
    ::close(fd);
    for (const auto& [time, list] : frames) {
        const int k = m_frameIndex.getFrameIndex(boost::posix_time::milliseconds(time), false);
        // Labels whose time fits no frame are dropped with a trace line, and the rest of the file
        // is still loaded. The check also makes the cast to unsigned below valid.
        if (k < 0) {
            VARD_TRACE(TLDebug) << "No matching frame for timestamp " << time << std::endl;
            continue;
        }
        LabeledObjectMap* map = m_labeledObjectFrameMap.getMap(static_cast<unsigned>(k));
        for (const LabeledObject& label : list) {
            // The tracking id decides between replacing and adding. If the frame holds 3 and 8 and
            // the file brings 8 and 9, the frame ends with the old 3, the file's 8 and a new 9.
            // Loading the same file twice therefore adds no duplicates.
            if (LabeledObject* stored = map->findObject(label.tracking_id)) {
                VARD_TRACE(TLDebug) << "Overwriting labeled object " << label.tracking_id << std::endl;
                *stored = label;
            } else {
                map->addObject(label.tracking_id, label);
            }
        }
    }
    showStatusMessage(tr("Labeled Objects Loaded"), 2000);
    settingsUpdated();
    return true;
}

// Returns true when the caller may go on: nothing to save, labels saved, or labels discarded.
// False comes back only from a cancellable question, when the labels are still unsaved.
bool Player::offerToSaveLabels(const char* traceLine, const QString& doing, bool cancellable)
{
    // Labels go with their recording: none made while live are kept.
    if (!m_modified || !isInputFileOpen() || isLiveMode()) {
        return true;
    }
    if (traceLine != nullptr) {
        std::cerr << traceLine << std::flush;
    }
    const QString text = tr("The labels of %1 were changed and have not been saved.\nSave them to a label file "
                            "before %2?")
                             .arg(QFileInfo(m_fileName).fileName(), doing);
    QMessageBox::StandardButtons buttons = QMessageBox::Save | QMessageBox::Discard;
    if (cancellable) {
        buttons |= QMessageBox::Cancel;
    }
    // Without a Cancel button the question comes back until the labels are saved or discarded.
    for (;;) {
        const QMessageBox::StandardButton answer = UserDialogs::get().question(
            this, tr("Unsaved Labels"), text, buttons, QMessageBox::Save, QMessageBox::Warning);
        if (answer == QMessageBox::Discard) {
            // Clearing the flag keeps the same labels from being asked about a second time.
            setModified(false);
            return true;
        }
        if (answer == QMessageBox::Save) {
            // Written as "Save Labeled Objects" writes them; a cancelled file
            // dialog or a failed write leaves them unsaved.
            sl_labelSave();
            // sl_labelSave returns nothing, so the flag tells how it went: writeLabelFile clears
            // it only after a complete write.
            if (!m_modified) {
                return true;
            }
        }
        // Reached after Cancel, and also after a Save that did not go through. In the second case
        // a cancellable caller is stopped too, rather than losing the labels.
        if (cancellable) {
            return false;
        }
    }
}

// The suffix is added to the recording's full name, not put in place of its extension: "drive.rec"
// proposes "drive.rec.lab".
void Player::sl_labelSave()
{
    // Labels belong beside their recording; without one, in the save folder.
    const QString proposed = m_fileName.isEmpty()
                                 ? proposedSaveFile(m_settings, QString(), QStringLiteral("labels.lab"))
                                 : m_fileName + QStringLiteral(".lab");
    const QString name =
        UserDialogs::get().getSaveFileName(this, tr("Save Labeled Objects"), proposed, tr(kPlayerLabelFileFilter));
    if (name.isEmpty()) {
        return;
    }
    // The result is not needed here, since writeLabelFile shows its own error box and status
    // message.
    writeLabelFile(name);
}

void Player::sl_labelLoad()
{
    const QString name = UserDialogs::get().getOpenFileName(this, tr("Load File"), m_fileName + QStringLiteral(".lab"),
                                                            tr(kPlayerLabelFileFilter));
    if (name.isEmpty()) {
        return;
    }
    readLabelFile(name);
}

/*
 * Copies a cut of a recording and gives its frames the label tool's labels. startCutFile sets up
 * the labels, the frame offset and the frame index before the base class copies. During the copy,
 * checkIgnoreMessageType takes recorded label lists out of the stream and merges them into
 * m_labels, and scanFinished writes the merged labels of a frame. m_written notes each frame whose
 * list was written, and missingFromCopy compares it with m_labels to name the rest. The keys of
 * m_labels and m_written are input frames, that is, copy frame plus m_frameOffset.
 */
#include "shell/LabeledFileWriter.hpp"

#include "research/messages/DataType.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/runtime/Trace.hpp"

#include <QStringList>

#include <map>
#include <set>

namespace {

const char* const kModuleVersion = "1.0.0";

// At most this many frame numbers are named.
constexpr int kMissingFramesNamed = 20;

} // namespace

using namespace vard::research;

LabeledFileWriter::LabeledFileWriter(QWidget* parent, Qt::WindowFlags flags, bool closeWhenDone)
    : FileWriter(parent, flags, closeWhenDone)
{
}

LabeledFileWriter::~LabeledFileWriter() = default;

bool LabeledFileWriter::startCutFile(const QString& input, const QString& output, INT64 start, INT64 end,
                                     bool smooth, int frameOffset, LabeledObjectFrameMap* labels)
{
    if (labels != nullptr) {
        m_labels = *labels;
    }
    m_frameOffset = frameOffset;
    // Emptied before the base class starts: a frame left over from an earlier copy would make
    // missingFromCopy pass over labels that this copy lacks.
    m_written.clear();
    if (!hasFrameIndex()) {
        FrameIndex frames;
        FrameIndexer indexer(frames);
        if (indexer.readFile(input.toLocal8Bit().constData(), true)) {
            setFrameIndex(frames);
        } else {
            VARD_TRACE(TLWarning) << "No frame index of " << input.toStdString()
                                  << "; each scan opens the next frame of the copy" << std::endl;
        }
    }
    return FileWriter::startCutFile(input, output, start, end, smooth);
}

LabeledObjectList LabeledFileWriter::makeLabelList(const LabeledObjectMap& map, const ptime& scanTime,
                                                   UINT32 scanNumber)
{
    // The uses of each alias must be counted over the whole map before the second loop replaces
    // the first id.
    std::map<UINT16, int> aliasUses;
    std::set<UINT16> plainIds;
    for (const auto& entry : map) {
        const LabeledObject& label = entry.second;
        if (label.alias != 0) {
            ++aliasUses[label.alias];
        } else {
            plainIds.insert(label.tracking_id);
        }
    }
    LabeledObjectList list;
    list.setScanMidTimestamp(scanTime);
    list.setScanNumber(scanNumber);
    for (const auto& entry : map) {
        // A copy, so the map keeps its own tracking ids, which the merge in checkIgnoreMessageType
        // compares.
        LabeledObject label = entry.second;
        // Tracking id 4 with alias 8, used once, is written as 8. Ids 5 and 6 that share alias 9
        // stay 5 and 6, and id 7 with alias 3 stays 7 if a label without alias has id 3.
        if (label.alias != 0 && aliasUses[label.alias] == 1 && plainIds.count(label.alias) == 0) {
            label.tracking_id = label.alias;
        }
        list.labels.push_back(label);
    }
    return list;
}

bool LabeledFileWriter::scanFinished(int scanIndex, UINT8 deviceId, INT64, const time_duration&,
                                     const ptime& scanTime, UINT32 scanNumber)
{
    // With an offset of 100, scan index 3 of the copy looks up input frame 103.
    const unsigned frame = static_cast<unsigned>(scanIndex + m_frameOffset);
    const LabeledObjectMap* map = m_labels.findMap(frame);
    if (map == nullptr) {
        return true;
    }
    const LabeledObjectList list = makeLabelList(*map, scanTime, scanNumber);
    // Only a successful write enters the frame. A failed one does not stop the copy, but
    // missingFromCopy then names the frame.
    if (writeToCopy(list, deviceId, getMessageTime())) {
        m_written.insert(frame);
    }
    return true;
}

bool LabeledFileWriter::checkIgnoreMessageType(SerializablePtr message)
{
    const DataType type = message->getDataType();
    if (type != DataTypeLabeledObject && type != DataTypeLabeledObjectObsolete1) {
        return false;
    }
    // With a negative copy frame there is no frame to merge into, so the list is left out of the
    // copy and its labels are not taken over.
    if (getCopyFrame() >= 0) {
        LabeledObjectMap* map = m_labels.getMap(static_cast<unsigned>(getCopyFrame() + m_frameOffset));
        // The merge runs once per frame: the flag is set after the first recorded list, even one
        // that the cast refuses, and a map that comes with the flag set takes nothing.
        if (!map->alreadyMerged()) {
            if (const auto* recorded = dynamic_cast<const LabeledObjectList*>(message.get())) {
                for (const LabeledObject& label : *recorded) {
                    // If the tool has label 5 and the recorded list holds ids 0, 5 and 7, only 7
                    // is added: 0 is passed over and the tool's 5 wins.
                    if (label.tracking_id != 0 && map->findObject(label.tracking_id) == nullptr) {
                        map->addObject(label.tracking_id, label);
                    }
                }
            }
            map->setAlreadyMerged(true);
        }
    }
    return true;
}

QString LabeledFileWriter::missingFromCopy() const
{
    const int frames = getCopyFrameCount();
    QStringList missing;
    int count = 0;
    for (const auto& [frame, map] : m_labels) {
        // Signed, so that frames before the cut come out negative. With offset 100 and 50 copied
        // frames, input frame 99 gives -1 and 150 gives 50, both outside the copy and not
        // reported; 120 gives 20 and is checked.
        const int copyFrame = static_cast<int>(frame) - m_frameOffset;
        if (map.empty() || copyFrame < 0 || copyFrame >= frames || m_written.count(frame) != 0) {
            continue;
        }
        // Counting goes on past the limit, so 25 missing frames give the total 25 with 20 numbers
        // and "...".
        if (++count <= kMissingFramesNamed) {
            missing.append(QString::number(frame));
        }
    }
    if (count == 0) {
        return QString();
    }
    if (count > kMissingFramesNamed) {
        missing.append(QStringLiteral("..."));
    }
    const QString frameList = missing.join(QStringLiteral(", "));
    return count == 1 ? tr("The labels of frame %1 are not in the copy, since it holds no scan of that frame. They "
                           "stay unsaved.")
                            .arg(frameList)
                      : tr("The labels of %1 frames (%2) are not in the copy, since it holds no scan of them. They "
                           "stay unsaved.")
                            .arg(count)
                            .arg(frameList);
}

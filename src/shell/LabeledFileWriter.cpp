#include "shell/LabeledFileWriter.hpp"

#include "research/messages/DataType.hpp"
#include "research/data/LabeledObject.hpp"

#include <map>
#include <set>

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
    return FileWriter::startCutFile(input, output, start, end, smooth);
}

LabeledObjectList LabeledFileWriter::makeLabelList(const LabeledObjectMap& map, const ptime& scanTime,
                                                   UINT32 scanNumber)
{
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
        LabeledObject label = entry.second;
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
    const LabeledObjectMap* map = m_labels.findMap(static_cast<unsigned>(scanIndex + m_frameOffset));
    if (map == nullptr) {
        return true;
    }
    const LabeledObjectList list = makeLabelList(*map, scanTime, scanNumber);
    writeToCopy(list, deviceId, getMessageTime());
    return true;
}

bool LabeledFileWriter::checkIgnoreMessageType(SerializablePtr message)
{
    const DataType type = message->getDataType();
    if (type != DataTypeLabeledObject && type != DataTypeLabeledObjectObsolete1) {
        return false;
    }
    if (getScanCount() > 0) {
        LabeledObjectMap* map = m_labels.getMap(static_cast<unsigned>(getScanCount() - 1 + m_frameOffset));
        if (!map->alreadyMerged()) {
            if (const auto* recorded = dynamic_cast<const LabeledObjectList*>(message.get())) {
                for (const LabeledObject& label : *recorded) {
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

/*
 * Files messages in a multimap keyed by data type and hands them back by type. addSerializable
 * inserts a message first and then acts on its type: scans are converted, while log messages and
 * the elements of log shape lists are entered as plain pointers in m_logMsgs. Those pointers own
 * nothing, so m_messages has to keep the messages alive and remove has to keep both containers in
 * step. The typed getters go through getLast or getFirstOf and yield null when the frame holds
 * nothing of their types.
 */
#include "research/recording/Frame.hpp"

#include "research/data/Image.hpp"
#include "research/data/LabeledObject.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/measurements/LogShape.hpp"
#include "research/data/ObjectList.hpp"
#include "research/data/PointXYZCloud.hpp"
#include "research/geometry/PositionWGS84.hpp"
#include "research/data/Scan.hpp"
#include "research/data/Segment.hpp"
#include "research/data/SensorNoiseMap.hpp"
#include "research/measurements/VehicleStateBasic.hpp"
#include "research/gridmap/FreeSpaceMap.hpp"
#include "research/gridmap/GroundMap.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"
#include "research/gridmap/OnlineMap3D.hpp"

namespace vard::research {

namespace {

// The address of each element is stored, so the list must not grow or shrink afterwards, or the
// pointers dangle. False means the class does not fit the data type; the callers below ignore it,
// because the message is already inserted by then.
template <class List>
bool addListElements(Frame& frame, const Serializable& msg)
{
    if (const auto* list = dynamic_cast<const List*>(&msg)) {
        frame.addLogMsgList<typename List::value_type>(list);
        return true;
    }
    return false;
}

} // namespace

Frame::Frame() : m_messages(kNumBuckets) {}

void Frame::addSerializable(const SerializablePtr& msg)
{
    // A null message is dropped silently, so that const_iterator can dereference what the map
    // holds.
    if (!msg) {
        return;
    }
    const UINT16 type = static_cast<UINT16>(msg->getDataType());

    // A hint at the last message of the type puts the new one behind it;
    // without a hint the container would put it behind the first.
    const auto range = m_messages.equal_range(type);
    if (range.first == range.second) {
        m_messages.emplace(type, msg);
    } else {
        // The iterators only go forward, so the last message of the type is found by walking its
        // whole group.
        auto last = range.first;
        for (auto it = range.first; it != range.second; ++it) {
            last = it;
        }
        m_messages.emplace_hint(last, type, msg);
    }

    switch (type) {
    case DataTypeScanPointListObsolete5:
    case DataTypeScanPointListObsolete6:
    case DataTypeScanPointList:
        // The data type is what the message reports, while the cast tests its actual class; where
        // the two differ, the message just stays inserted.
        if (auto* scan = dynamic_cast<Scan*>(msg.get())) {
            // Does nothing for a scan already in vehicle coordinates.
            scan->transformToVehicleCoordinates();
        }
        break;
    case DataTypeLogError:
    case DataTypeLogWarning:
    case DataTypeLogNote:
    case DataTypeLogDebug:
    case DataTypeLogEllipse2D:
    case DataTypeLogBox2D:
    case DataTypeLogPoint2D:
    case DataTypeLogPolygon2D:
    case DataTypeLogPolygon3D:
    case DataTypeLogPoint3D:
        if (auto* log = dynamic_cast<LogMsg*>(msg.get())) {
            addLogMsg(log);
        }
        break;
    case DataTypeLogEllipse2DList:
        addListElements<LogEllipse2DList>(*this, *msg);
        break;
    case DataTypeLogBox2DList:
        addListElements<LogBox2DList>(*this, *msg);
        break;
    case DataTypeLogPoint2DList:
        addListElements<LogPoint2DList>(*this, *msg);
        break;
    case DataTypeLogPolygon2DList:
        addListElements<LogPolygon2DList>(*this, *msg);
        break;
    case DataTypeLogPolygon3DList:
        addListElements<LogPolygon3DList>(*this, *msg);
        break;
    case DataTypeLogPoint3DList:
        addListElements<LogPoint3DList>(*this, *msg);
        break;
    default:
        break;
    }
}

void Frame::addLogMsg(const LogMsg* msg)
{
    m_logMsgs.push_back(msg);
}

Frame::MessageRange Frame::getMessages(UINT16 type) const
{
    // For a type the frame does not hold, both iterators are equal and the range is empty.
    const auto range = m_messages.equal_range(type);
    return MessageRange(const_iterator(range.first), const_iterator(range.second));
}

bool Frame::remove(const Serializable* msg)
{
    if (msg == nullptr) {
        return false;
    }
    // The search covers just the type the message reports now, so that must still be the type it
    // was added under.
    const UINT16 type = static_cast<UINT16>(msg->getDataType());
    switch (type) {
    case DataTypeLogEllipse2DList:
    case DataTypeLogBox2DList:
    case DataTypeLogPoint2DList:
    case DataTypeLogPolygon2DList:
    case DataTypeLogPolygon3DList:
    case DataTypeLogPoint3DList:
        // Their elements stand in the log message list.
        return false;
    default:
        break;
    }
    const auto range = m_messages.equal_range(type);
    for (auto it = range.first; it != range.second; ++it) {
        // Identity counts, not content: an equal message at another address stays.
        if (it->second.get() == msg) {
            // The log pointers go first, while the message still exists: erasing the map entry may
            // drop the last reference and destroy it.
            std::erase_if(m_logMsgs, [msg](const LogMsg* log) {
                return static_cast<const Serializable*>(log) == msg;
            });
            m_messages.erase(it);
            return true;
        }
    }
    return false;
}

const Scan* Frame::getScan() const
{
    // The order of this list decides, not the order of arrival: with a 0x2209 scan and a later
    // 0x2207 scan, the 0x2209 one is returned.
    return getFirstOf<Scan>({DataTypeScanPointList, DataTypeScanPointListObsolete6, DataTypeScanPointListObsolete5});
}

const ObjectList* Frame::getObjects() const
{
    return getFirstOf<ObjectList>({DataTypeObjectList, DataTypeObjectListObsolete5, DataTypeObjectListObsolete4,
                                   DataTypeObjectListObsolete3});
}

const SegmentList* Frame::getSegments() const
{
    return getLast<SegmentList>(DataTypeSegmentList);
}

const SensorNoiseMap* Frame::getSensorNoiseMap() const
{
    return getLast<SensorNoiseMap>(DataTypeSensorNoiseMap);
}

const Image* Frame::getImage() const
{
    return getLast<Image>(DataTypeImage);
}

const LabeledObjectList* Frame::getLabeledObjectList() const
{
    return getLast<LabeledObjectList>(DataTypeLabeledObject);
}

const PointXYZCloud* Frame::getPointXYZCloud() const
{
    return getLast<PointXYZCloud>(DataTypePointXYZCloud);
}

const VehicleStateBasic* Frame::getVehicleStateBasic() const
{
    return getLast<VehicleStateBasic>(DataTypeVehicleStateBasic);
}

const PositionWGS84* Frame::getPositionWGS84() const
{
    return getLast<PositionWGS84>(DataTypePositionWGS84);
}

const gridmap::OnlineMap3D* Frame::getOnlineMap3D() const
{
    return getLast<gridmap::OnlineMap3D>(DataTypeOnlineMap3D);
}

const gridmap::OccupancyGridMap* Frame::getOccupancyGridMap() const
{
    return getLast<gridmap::OccupancyGridMap>(DataTypeOccupancyGrid);
}

const gridmap::GroundMap* Frame::getGroundMap() const
{
    return getLast<gridmap::GroundMap>(DataTypeGroundMap);
}

const gridmap::FreeSpaceMap* Frame::getFreeSpaceMap() const
{
    return getLast<gridmap::FreeSpaceMap>(DataTypeFreeSpaceMap);
}

} // namespace vard::research

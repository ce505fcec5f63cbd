/*
 * Files each incoming message under its data type and then applies the side effects that some
 * types need: scans are converted in place, and log messages are also recorded as raw pointers in
 * a second list. The container's shared pointers keep the messages alive, and the pointer list
 * relies on that. The getters search the same container by data type and cast the result to the
 * concrete class, which needs the full class definitions included here.
 */
#include "research/Frame.hpp"

#include "research/Image.hpp"
#include "research/LabeledObject.hpp"
#include "research/LogMsg.hpp"
#include "research/LogShape.hpp"
#include "research/ObjectList.hpp"
#include "research/PointXYZCloud.hpp"
#include "research/PositionWGS84.hpp"
#include "research/Scan.hpp"
#include "research/Segment.hpp"
#include "research/SensorNoiseMap.hpp"
#include "research/VehicleStateBasic.hpp"
#include "research/gridmap/FreeSpaceMap.hpp"
#include "research/gridmap/GroundMap.hpp"
#include "research/gridmap/OccupancyGridMap.hpp"
#include "research/gridmap/OnlineMap3D.hpp"

namespace vard::research {

namespace {

// The cast yields null when the message's class is not List, so nothing is appended and the result
// is false; the null list exception of addLogMsgList cannot arise here.
template <class List>
bool addListElements(Frame& frame, Serializable& msg)
{
    if (auto* list = dynamic_cast<List*>(&msg)) {
        frame.addLogMsgList<typename List::value_type>(list);
        return true;
    }
    return false;
}

} // namespace

Frame::Frame() : Container(kNumBuckets) {}

void Frame::addSerializable(const SerializablePtr& msg)
{
    if (!msg) {
        return;
    }
    const UINT16 type = static_cast<UINT16>(msg->getDataType());

    // A hint at the last message of the type puts the new one behind it;
    // without a hint the container would put it behind the first.
    const auto range = equal_range(type);
    if (range.first == range.second) {
        emplace(type, msg);
    } else {
        // Iterators of this container only move forward, so the last message is found by walking
        // the range. With A, B and C held, `last` stops at C and the new message follows it;
        // getLast walks the same way and then returns the new one.
        auto last = range.first;
        for (auto it = range.first; it != range.second; ++it) {
            last = it;
        }
        emplace_hint(last, type, msg);
    }

    // By now the frame shares ownership, so raw pointers taken below stay valid after the caller
    // drops its own. Adding the same message twice stores it twice and lists its log pointers
    // twice.
    switch (type) {
    case DataTypeScanPointListObsolete5:
    case DataTypeScanPointListObsolete6:
    case DataTypeScanPointList:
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
        // The recorded pointers lead into the list's own storage, so growing or shrinking that
        // list afterwards can leave them dangling.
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

void Frame::addLogMsg(LogMsg* msg)
{
    // Only the pointer is kept, so the message must be held by the frame through other means.
    m_logMsgs.push_back(msg);
}

Scan* Frame::getScan() const
{
    // The order of types outranks the order of arrival: a 0x2209 scan is returned even if a 0x2208
    // scan was added after it.
    return getFirstOf<Scan>({DataTypeScanPointList, DataTypeScanPointListObsolete6, DataTypeScanPointListObsolete5});
}

ObjectList* Frame::getObjects() const
{
    return getFirstOf<ObjectList>({DataTypeObjectList, DataTypeObjectListObsolete5, DataTypeObjectListObsolete4,
                                   DataTypeObjectListObsolete3});
}

SegmentList* Frame::getSegments() const
{
    // Where assertions are compiled out, a message of the wrong class gives null, just like a
    // missing one.
    return getLast<SegmentList>(DataTypeSegmentList);
}

SensorNoiseMap* Frame::getSensorNoiseMap() const
{
    return getLast<SensorNoiseMap>(DataTypeSensorNoiseMap);
}

Image* Frame::getImage() const
{
    return getLast<Image>(DataTypeImage);
}

LabeledObjectList* Frame::getLabeledObjectList() const
{
    return getLast<LabeledObjectList>(DataTypeLabeledObject);
}

PointXYZCloud* Frame::getPointXYZCloud() const
{
    return getLast<PointXYZCloud>(DataTypePointXYZCloud);
}

VehicleStateBasic* Frame::getVehicleStateBasic() const
{
    return getLast<VehicleStateBasic>(DataTypeVehicleStateBasic);
}

PositionWGS84* Frame::getPositionWGS84() const
{
    return getLast<PositionWGS84>(DataTypePositionWGS84);
}

gridmap::OnlineMap3D* Frame::getOnlineMap3D() const
{
    return getLast<gridmap::OnlineMap3D>(DataTypeOnlineMap3D);
}

gridmap::OccupancyGridMap* Frame::getOccupancyGridMap() const
{
    return getLast<gridmap::OccupancyGridMap>(DataTypeOccupancyGrid);
}

gridmap::GroundMap* Frame::getGroundMap() const
{
    return getLast<gridmap::GroundMap>(DataTypeGroundMap);
}

gridmap::FreeSpaceMap* Frame::getFreeSpaceMap() const
{
    return getLast<gridmap::FreeSpaceMap>(DataTypeFreeSpaceMap);
}

} // namespace vard::research

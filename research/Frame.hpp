// The messages that belong to one moment of the scene: typically one scan
// with the object list, segments, vehicle state, images, maps and log
// messages that arrived with it. Frames are built by the frame reader from
// the live bus and by the replay code from recordings, then handed to viewers
// by shared pointer and only read from then on (on several threads at once;
// a frame has no lock).
//
// The frame is the container of its messages: a multimap from data type to
// message, in which the messages of one data type stand in the order they
// were added. Users count, take equal ranges and iterate with the container's
// own operations; messages are added with addSerializable only, which also
// keeps the log message list and converts scans to vehicle coordinates.
#pragma once

#include "research/DataType.hpp"
#include "research/Serializable.hpp"
#include "research/Time.hpp"
#include "research/Types.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include <cassert>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace vard::research {

class LogMsg;
class Scan;
class ObjectList;
class SegmentList;
class SensorNoiseMap;
class Image;
class LabeledObjectList;
class VehicleStateBasic;
class PositionWGS84;
template <class ScanT>
class BasicPointXYZCloud;
using PointXYZCloud = BasicPointXYZCloud<Scan>;
namespace gridmap {
class OnlineMap3D;
class OccupancyGridMap;
class GroundMap;
class FreeSpaceMap;
} // namespace gridmap

class Frame : public boost::unordered_multimap<UINT16, boost::shared_ptr<Serializable>>
{
public:
    using SerializablePtr = boost::shared_ptr<Serializable>;
    using Container = boost::unordered_multimap<UINT16, SerializablePtr>;
    using LogMsgVector = std::vector<LogMsg*>;

    static constexpr std::size_t kNumBuckets = 100;

    Frame();

    // Inserts the message under its getDataType(), behind the messages of that
    // type already held. A scan (0x2207-0x2209) is converted to vehicle
    // coordinates in place; log messages, single log shapes and the elements of
    // log shape lists are appended to the log message list. A message whose
    // class does not fit its data type is only inserted.
    void addSerializable(const SerializablePtr& msg);

    // The list holds pointers into messages of this frame; they are valid as
    // long as the frame holds those messages.
    void addLogMsg(LogMsg* msg);
    // Appends a pointer to every element, in order. std::invalid_argument for
    // a null list.
    template <class T>
    void addLogMsgList(std::vector<T>* list)
    {
        static_assert(std::is_base_of_v<LogMsg, T>, "the elements must be log messages");
        if (list == nullptr) {
            throw std::invalid_argument("Frame::addLogMsgList called with a null list");
        }
        m_logMsgs.reserve(m_logMsgs.size() + list->size());
        for (T& element : *list) {
            m_logMsgs.push_back(&element);
        }
    }
    const LogMsgVector& getLogMsgVector() const { return m_logMsgs; }

    // The message of `type` added last, or null. The frame keeps ownership; a
    // message of that type that is not a T is a programming error.
    template <class T>
    T* getLast(DataType type) const
    {
        const auto range = equal_range(static_cast<UINT16>(type));
        if (range.first == range.second) {
            return nullptr;
        }
        auto last = range.first;
        for (auto it = range.first; it != range.second; ++it) {
            last = it;
        }
        T* result = dynamic_cast<T*>(last->second.get());
        assert(result != nullptr && "message class does not match its data type");
        return result;
    }

    // The last message of the first of the getter's data types that the frame
    // holds, or null: scans 0x2209, 0x2208, 0x2207; object lists 0x2227,
    // 0x2225, 0x2224, 0x2223; the others have one data type each.
    Scan* getScan() const;
    ObjectList* getObjects() const;
    SegmentList* getSegments() const;
    SensorNoiseMap* getSensorNoiseMap() const;
    Image* getImage() const;
    LabeledObjectList* getLabeledObjectList() const;
    PointXYZCloud* getPointXYZCloud() const;
    VehicleStateBasic* getVehicleStateBasic() const;
    PositionWGS84* getPositionWGS84() const;
    gridmap::OnlineMap3D* getOnlineMap3D() const;
    gridmap::OccupancyGridMap* getOccupancyGridMap() const;
    gridmap::GroundMap* getGroundMap() const;
    gridmap::FreeSpaceMap* getFreeSpaceMap() const;

    UINT32 getFrameNumber() const { return m_frameNumber; }
    void setFrameNumber(UINT32 number) { m_frameNumber = number; }
    // Position in the recording of the frame's first message; 0 for live frames.
    INT64 getFilePos() const { return m_filePos; }
    void setFilePos(INT64 pos) { m_filePos = pos; }
    const time_duration& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const time_duration& t) { m_timestamp = t; }
    // The device of the message that opened the frame.
    UINT8 getFromDeviceID() const { return m_fromDeviceId; }
    void setFromDeviceID(UINT8 id) { m_fromDeviceId = id; }

private:
    template <class T>
    T* getFirstOf(std::initializer_list<DataType> types) const
    {
        for (DataType type : types) {
            if (count(static_cast<UINT16>(type)) != 0) {
                return getLast<T>(type);
            }
        }
        return nullptr;
    }

    LogMsgVector m_logMsgs;
    INT64 m_filePos = 0;
    time_duration m_timestamp;
    UINT8 m_fromDeviceId = 0;
    UINT32 m_frameNumber = 0;
};

} // namespace vard::research

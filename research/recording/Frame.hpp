// The messages that belong to one moment of the scene: typically one scan
// with the object list, segments, vehicle state, images, maps and log
// messages that arrived with it. Frames are built by the frame reader from
// the live bus and by the replay code from recordings, then handed to viewers,
// frame catchers and writers as a shared pointer to a const frame (ConstPtr),
// read on several threads at once. A frame has no lock: once handed out it is
// immutable, and its const interface gives only const access to its messages.
//
// The frame holds its messages by data type; the messages of one data type
// stand in the order they were added. Messages are added with addSerializable
// only, which also keeps the log message list and converts scans to vehicle
// coordinates; the builder's other changes (getLastForUpdate, remove) are
// made before the frame is handed out.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include <cassert>
#include <cstddef>
#include <initializer_list>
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

class Frame
{
public:
    using SerializablePtr = boost::shared_ptr<Serializable>;
    using ConstSerializablePtr = boost::shared_ptr<const Serializable>;
    using LogMsgVector = std::vector<const LogMsg*>;
    using Ptr = boost::shared_ptr<Frame>;
    using ConstPtr = boost::shared_ptr<const Frame>;

    static constexpr std::size_t kNumBuckets = 100;

private:
    using Container = boost::unordered_multimap<UINT16, SerializablePtr>;

public:
    // Visits messages as const; the messages of one data type in the order
    // they were added.
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = const Serializable;
        using difference_type = std::ptrdiff_t;
        using pointer = const Serializable*;
        using reference = const Serializable&;

        const_iterator() = default;
        reference operator*() const { return *m_it->second; }
        pointer operator->() const { return m_it->second.get(); }
        // The data type the message was added under.
        UINT16 getDataType() const { return m_it->first; }
        // Shares the message, for a user that keeps it beyond the frame.
        ConstSerializablePtr getShared() const { return m_it->second; }
        const_iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_it;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_it == b.m_it; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.m_it != b.m_it; }

    private:
        friend class Frame;
        explicit const_iterator(Container::const_iterator it) : m_it(it) {}
        Container::const_iterator m_it;
    };

    // The messages of one data type.
    class MessageRange
    {
    public:
        const_iterator begin() const { return m_begin; }
        const_iterator end() const { return m_end; }
        bool empty() const { return m_begin == m_end; }

    private:
        friend class Frame;
        MessageRange(const_iterator b, const_iterator e) : m_begin(b), m_end(e) {}
        const_iterator m_begin;
        const_iterator m_end;
    };

    Frame();

    // --- reading (const) ---------------------------------------------------------

    std::size_t size() const { return m_messages.size(); }
    bool empty() const { return m_messages.empty(); }
    std::size_t count(UINT16 type) const { return m_messages.count(type); }
    // Every message, grouped by data type.
    const_iterator begin() const { return const_iterator(m_messages.begin()); }
    const_iterator end() const { return const_iterator(m_messages.end()); }
    MessageRange getMessages(UINT16 type) const;

    const LogMsgVector& getLogMsgVector() const { return m_logMsgs; }

    // The message of `type` added last, or null. The frame keeps ownership; a
    // message of that type that is not a T is a programming error.
    template <class T>
    const T* getLast(DataType type) const
    {
        return findLast<T>(type);
    }

    // The last message of the first of the getter's data types that the frame
    // holds, or null: scans 0x2209, 0x2208, 0x2207; object lists 0x2227,
    // 0x2225, 0x2224, 0x2223; the others have one data type each.
    const Scan* getScan() const;
    const ObjectList* getObjects() const;
    const SegmentList* getSegments() const;
    const SensorNoiseMap* getSensorNoiseMap() const;
    const Image* getImage() const;
    const LabeledObjectList* getLabeledObjectList() const;
    const PointXYZCloud* getPointXYZCloud() const;
    const VehicleStateBasic* getVehicleStateBasic() const;
    const PositionWGS84* getPositionWGS84() const;
    const gridmap::OnlineMap3D* getOnlineMap3D() const;
    const gridmap::OccupancyGridMap* getOccupancyGridMap() const;
    const gridmap::GroundMap* getGroundMap() const;
    const gridmap::FreeSpaceMap* getFreeSpaceMap() const;

    UINT32 getFrameNumber() const { return m_frameNumber; }
    // Position in the recording of the frame's first message; 0 for live frames.
    INT64 getFilePos() const { return m_filePos; }
    const time_duration& getTimestamp() const { return m_timestamp; }
    // The device of the message that opened the frame.
    UINT8 getFromDeviceID() const { return m_fromDeviceId; }

    // --- building (before the frame is handed out) -------------------------------

    // Inserts the message under its getDataType(), behind the messages of that
    // type already held. A scan (0x2207-0x2209) is converted to vehicle
    // coordinates in place; log messages, single log shapes and the elements of
    // log shape lists are appended to the log message list. A message whose
    // class does not fit its data type is only inserted.
    void addSerializable(const SerializablePtr& msg);

    // The list holds pointers into messages of this frame; they are valid as
    // long as the frame holds those messages.
    void addLogMsg(const LogMsg* msg);
    // Appends a pointer to every element, in order. std::invalid_argument for
    // a null list.
    template <class T>
    void addLogMsgList(const std::vector<T>* list)
    {
        static_assert(std::is_base_of_v<LogMsg, T>, "the elements must be log messages");
        if (list == nullptr) {
            throw std::invalid_argument("Frame::addLogMsgList called with a null list");
        }
        m_logMsgs.reserve(m_logMsgs.size() + list->size());
        for (const T& element : *list) {
            m_logMsgs.push_back(&element);
        }
    }

    // The message of `type` added last, to be completed by the builder.
    template <class T>
    T* getLastForUpdate(DataType type)
    {
        return findLast<T>(type);
    }
    // Takes the message out (a log message also out of the log message list);
    // false when the frame does not hold it, and for log shape lists, whose
    // elements stand in the log message list.
    bool remove(const Serializable* msg);

    void setFrameNumber(UINT32 number) { m_frameNumber = number; }
    void setFilePos(INT64 pos) { m_filePos = pos; }
    void setTimestamp(const time_duration& t) { m_timestamp = t; }
    void setFromDeviceID(UINT8 id) { m_fromDeviceId = id; }

private:
    template <class T>
    T* findLast(DataType type) const
    {
        const auto range = m_messages.equal_range(static_cast<UINT16>(type));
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

    template <class T>
    const T* getFirstOf(std::initializer_list<DataType> types) const
    {
        for (DataType type : types) {
            if (m_messages.count(static_cast<UINT16>(type)) != 0) {
                return getLast<T>(type);
            }
        }
        return nullptr;
    }

    Container m_messages;
    LogMsgVector m_logMsgs;
    INT64 m_filePos = 0;
    time_duration m_timestamp;
    UINT8 m_fromDeviceId = 0;
    UINT32 m_frameNumber = 0;
};

} // namespace vard::research

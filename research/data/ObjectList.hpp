// The message that carries the objects one producer reported for one instant:
// the objects, the list's timestamp and the producing device's identifier.
// One process-wide serialization version chooses the form every list writes.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/data/Object.hpp"
#include "research/geometry/Point2D.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Timestamped.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace vard::research {

class BodyReader;

// Body, big-endian: the NTP64 list timestamp (0x2225 and later), the device
// identifier (0x2227), a UINT16 count of objects, then the objects in the
// form of the data type (0x2220: 1, 0x2222: 2, 0x2223: 3, 0x2224 and 0x2225: 4,
// 0x2226 and 0x2227: 5).
class ObjectList : public Timestamped<std::vector<Object>>, public Serializable
{
public:
    ObjectList();
    ObjectList(const ObjectList&) = default;
    ObjectList& operator=(const ObjectList&) = default;

    // Replaces the list from the body the header announces. A damaged body, a
    // body the objects do not fill exactly, or a data type that is not a list
    // type writes an Error line and fails the stream; the list then holds no
    // objects, and its timestamp and device identifier are unchanged.
    std::istream& read(std::istream& is, const UmboDataHeader& header) override;
    // Writes the valid objects in the current serialization version. A list
    // with more valid objects than its count can hold writes nothing, writes
    // an Error line and fails the stream.
    std::ostream& write(std::ostream& os) const override;
    UINT32 getSerializedSize() const override;
    DataType getDataType() const override;
    // The common info text, then "DeviceID: <n> Timestamp: <iso> NumberOfObjects: <n> ".
    std::string getInfo() const override;
    ~ObjectList() override = default;

    // Decodes a body of the given list data type from a bounded reader, which
    // must be consumed exactly. Throws exception::FormatException (or
    // TruncatedDataException) for a damaged body and leaves the list as the
    // stream form does then.
    void readBody(BodyReader& in, DataType type);

    UINT8 getDeviceID() const { return m_deviceId; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }

    bool operator==(const ObjectList& other) const;
    bool operator!=(const ObjectList& other) const { return !(*this == other); }

    void compensateEgoMovement(const Point2D& translation, float rotation);
    void incrementObjectAge();

    // The size of the record plus the object count times the size of an object record.
    std::size_t getTotalObjectSize() const;

    // 0x2220, 0x2222, 0x2223, 0x2224, 0x2225 and 0x2227.
    static bool isCompatibleDataType(DataType type);
    static DataTypeFilter getDataTypeFilter();

    // Shared by every list of the process (default 5); set it, if at all,
    // before lists are written. Versions 3 to 5 are written.
    static void internal_setSerializationVersion(UINT32 version);
    static UINT32 internal_getSerializationVersion();

private:
    UINT8 m_deviceId = 0;
};

} // namespace vard::research

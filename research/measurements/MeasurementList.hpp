// A named group of measurements that one device reports at one moment, with
// the device's identifier and a device timestamp. Three body forms:
//   0x2822  device id, timestamp, list and group name, measurements
//   0x2821  timestamp, names, measurements (no device id)
//   0x2820  timestamp, measurements in the old float form (no id, no names)
// Every list a process writes takes the form of the process-wide version.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/measurements/Measurement.hpp"
#include "research/messages/Serializable.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace vard::research {

// The form every list is written in; change it only through
// MeasurementList::setSerializationVersion, before lists are written.
extern std::atomic<DataType> g_ML_SERIALIZATION_DEFAULT;

class MeasurementList : public SerializableMembuf
{
public:
    using MeasurementVector = std::vector<Measurement>;

    // The count field is 16 bits wide.
    static constexpr std::size_t MaxMeasurements = 0xFFFF;

    // Empty names and list, timestamp not set, device id 0.
    MeasurementList();
    MeasurementList(const MeasurementList& other) = default;
    MeasurementList& operator=(const MeasurementList& other) = default;
    ~MeasurementList() override = default;

    using SerializableMembuf::read;
    using SerializableMembuf::write;

    // A list that cannot be written faithfully (more than MaxMeasurements
    // measurements, a name holding a zero byte) writes an Error trace line and
    // fails the stream without writing anything.
    std::ostream& write(std::ostream& os) const override;
    // Size in the process-wide form.
    UINT32 getSerializedSize() const override;
    // The process-wide form.
    DataType getDataType() const override;
    // Common prefix, then "DeviceID: <id> Timestamp: <UTC> ListName: <name> GroupName: <name> ".
    std::string getInfo() const override;

    // A body of form `type` read from the reader's position, the reader then
    // standing after it (for lists embedded in other bodies). Counts and text
    // lengths are checked against the bytes left before anything is allocated;
    // a damaged body throws exception::FormatException (or its truncation
    // subclass) or the std::runtime_error of an unreadable measurement. Reading
    // overwrites what the form carries and keeps the rest (device id under
    // 0x2820 and 0x2821, names under 0x2820).
    void read(BodyReader& in, DataType type);
    // A body of form `type` at p, advancing p; embedded lists are written in
    // the 0x2822 form whatever the process-wide version. Throws
    // std::length_error or std::invalid_argument, writing nothing, for a list
    // that cannot be written faithfully.
    void write(UINT8*& p, DataType type) const;
    UINT32 getSerializedSize(DataType type) const;
    // Whether the list can be written faithfully; `why` receives the reason.
    bool isWritable(std::string* why = nullptr) const;

    void setListName(const std::string& name) { m_listName = name; }
    const std::string& getListName() const { return m_listName; }
    void setGroupName(const std::string& name) { m_groupName = name; }
    const std::string& getGroupName() const { return m_groupName; }
    void setTimestamp(const DeviceSpecificTime& t) { m_timestamp = t; }
    const DeviceSpecificTime& getTimestamp() const { return m_timestamp; }
    void setDeviceID(UINT8 id) { m_deviceId = id; }
    UINT8 getDeviceID() const { return m_deviceId; }
    const MeasurementVector& getList() const { return m_measurements; }
    std::size_t size() const { return m_measurements.size(); }
    // Removes the measurements; names, timestamp and device id stay.
    void clear() { m_measurements.clear(); }

    // Appends, also when the key is already there.
    void add(const Measurement& m) { m_measurements.push_back(m); }
    template <class T>
        requires detail::IsMeasurementValue<T>
    void add(Measurement::Key key, const T& value)
    {
        m_measurements.emplace_back(key, value);
    }
    void add(Measurement::Key key, const char* text) { m_measurements.emplace_back(key, text); }

    // The first measurement of the key in insertion order, or getList().end().
    MeasurementVector::const_iterator getMeasurement(Measurement::Key key) const;
    bool contains(Measurement::Key key) const;
    // The first measurement of the key; throws std::invalid_argument (with an
    // Error trace line) when there is none.
    const Measurement& get(Measurement::Key key) const;
    // The first measurement's float or double value; the double NaN when the
    // key is absent; throws like Measurement::getValue for other types.
    double getValue(Measurement::Key key) const;
    // For T = double and float: true and the value when the key is present,
    // false and NaN otherwise.
    template <class T>
        requires(std::is_same_v<T, double> || std::is_same_v<T, float>)
    bool getValue(Measurement::Key key, T& out) const
    {
        if (!contains(key)) {
            out = std::numeric_limits<T>::quiet_NaN();
            return false;
        }
        out = static_cast<T>(getValue(key));
        return true;
    }
    // For T = double and float: the first measurement's getAs<T>; 0 when the
    // key is absent.
    template <class T>
        requires(std::is_same_v<T, double> || std::is_same_v<T, float>)
    T getAs(Measurement::Key key) const
    {
        const auto it = getMeasurement(key);
        if (it == m_measurements.end()) {
            return T(0);
        }
        return it->getAs<T>();
    }

    // 0x2820, 0x2821 or 0x2822 (Note trace line); any other value writes an
    // Error trace line and keeps the version.
    static void setSerializationVersion(DataType version);
    static DataType getSerializationVersion();

    // "MeasurementList(time=...;list=...;group=...;DeviceID=<id>;<each measurement>;)"
    std::string toString() const;

    // Count, group name, list name, timestamp and the measurements in order
    // (exactly); the device id is not compared.
    bool operator==(const MeasurementList& other) const;

protected:
    void readBody(BodyReader& in, const UmboDataHeader& header) override;
    void writeBody(UINT8*& p) const override;

private:
    std::string m_listName;
    std::string m_groupName;
    MeasurementVector m_measurements;
    DeviceSpecificTime m_timestamp;
    UINT8 m_deviceId;
};

// a's equivalent UTC minus b's, in seconds (whole microseconds); NaN when
// either timestamp has no UTC part.
double getTimeDifferenceInSeconds(const MeasurementList& a, const MeasurementList& b);

} // namespace vard::research

// A reading of a device's own clock paired with the host UTC time that
// corresponds to it.
#pragma once

#include "research/runtime/Time.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace vard::research {

class BodyReader;

class DeviceSpecificTime
{
public:
    // Both parts unset.
    DeviceSpecificTime();
    // `deviceTime` with the host's current UTC time.
    explicit DeviceSpecificTime(const time_duration& deviceTime);
    DeviceSpecificTime(const time_duration& deviceTime, const ptime& utc);

    static DeviceSpecificTime fromCurrentTime(const time_duration& deviceTime);
    // `deviceTime` on the simulated time line that starts at the simulation
    // start time.
    static DeviceSpecificTime fromSimulationTime(const time_duration& deviceTime);
    // Not locked: set it before other threads use fromSimulationTime.
    static void setSimulationStartTime();
    static void setSimulationStartTime(const ptime& t);
    static ptime getSimulationStartTime();

    void set(const time_duration& deviceTime);
    void set(const time_duration& deviceTime, const ptime& utc);
    void clear();

    // Both parts are valid times.
    bool isSet() const;
    const time_duration& deviceSpecificTime() const { return m_deviceTime; }
    const ptime& equivalentUTC() const { return m_equivalentUTC; }
    const ptime& getEquivalentUTC() const { return m_equivalentUTC; }
    // The equivalent UTC, not the device time.
    const ptime& toPtime() const { return m_equivalentUTC; }
    operator ptime() const { return m_equivalentUTC; }

    bool operator==(const DeviceSpecificTime& other) const;
    // These two order by the equivalent UTC alone.
    bool operator<(const DeviceSpecificTime& other) const { return m_equivalentUTC < other.m_equivalentUTC; }
    bool operator>(const DeviceSpecificTime& other) const { return m_equivalentUTC > other.m_equivalentUTC; }

    // Wire form: the device time in whole microseconds as a big-endian UINT32
    // (its low 32 bits; 0xFFFFFFFF when unset), then the UTC as NTPTime.
    // A failed stream read leaves the value unchanged.
    std::istream& read(std::istream& is);
    void read(const UINT8*& p);
    // Throws exception::TruncatedDataException when fewer than 12 bytes are left.
    void read(BodyReader& reader);
    std::ostream& write(std::ostream& os) const;
    void write(UINT8*& p) const;
    static constexpr std::size_t getSerializedSize() { return 12; }

    // "<UTC, ISO extended> (<device time> ms)".
    std::string toString() const;

private:
    static constexpr UINT32 kUnsetDeviceWord = 0xFFFFFFFF;
    static UINT32 deviceWord(const time_duration& d);
    static time_duration fromDeviceWord(UINT32 word);

    time_duration m_deviceTime;
    ptime m_equivalentUTC;
};

} // namespace vard::research

/*
 * Pairs a device clock reading with a host UTC time and moves the pair to and from its 12-byte
 * wire form. Streams, raw pointers and a BodyReader share the same helpers for the 32-bit device
 * word, while NTPTime handles the UTC part, so the forms stay interchangeable. Simulated times are
 * computed from one process-wide start time, which must be set before the values that depend on it
 * are made, since existing values are not adjusted.
 */
#include "research/runtime/DeviceSpecificTime.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/NTPTime.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <istream>
#include <ostream>

namespace vard::research {

// The 4 is the device word in front of the NTPTime. A change in either size stops the build here
// instead of silently shifting the wire format.
static_assert(DeviceSpecificTime::getSerializedSize() == NTPTime::getSerializedSize() + 4);

namespace {

// A function-local static, so that static initialisers of other files may use
// fromSimulationTime already.
ptime& simulationStartTimeUTC()
{
    static ptime s_start = universalTime();
    return s_start;
}

// Sets the simulation start to the program start even when nothing asks for it
// before main runs.
[[maybe_unused]] const bool s_simulationStartTaken = (simulationStartTimeUTC(), true);

} // namespace

DeviceSpecificTime::DeviceSpecificTime()
    : m_deviceTime(boost::posix_time::not_a_date_time), m_equivalentUTC(boost::posix_time::not_a_date_time)
{
}

DeviceSpecificTime::DeviceSpecificTime(const time_duration& deviceTime)
    : m_deviceTime(deviceTime), m_equivalentUTC(universalTime())
{
}

DeviceSpecificTime::DeviceSpecificTime(const time_duration& deviceTime, const ptime& utc)
    : m_deviceTime(deviceTime), m_equivalentUTC(utc)
{
}

DeviceSpecificTime DeviceSpecificTime::fromCurrentTime(const time_duration& deviceTime)
{
    return DeviceSpecificTime(deviceTime, universalTime());
}

DeviceSpecificTime DeviceSpecificTime::fromSimulationTime(const time_duration& deviceTime)
{
    return DeviceSpecificTime(deviceTime, simulationStartTimeUTC() + deviceTime);
}

void DeviceSpecificTime::setSimulationStartTime()
{
    simulationStartTimeUTC() = universalTime();
}

void DeviceSpecificTime::setSimulationStartTime(const ptime& t)
{
    simulationStartTimeUTC() = t;
}

ptime DeviceSpecificTime::getSimulationStartTime()
{
    return simulationStartTimeUTC();
}

void DeviceSpecificTime::set(const time_duration& deviceTime)
{
    set(deviceTime, universalTime());
}

void DeviceSpecificTime::set(const time_duration& deviceTime, const ptime& utc)
{
    m_deviceTime = deviceTime;
    m_equivalentUTC = utc;
}

void DeviceSpecificTime::clear()
{
    *this = DeviceSpecificTime();
}

bool DeviceSpecificTime::isSet() const
{
    return !m_deviceTime.is_special() && !m_equivalentUTC.is_special();
}

bool DeviceSpecificTime::operator==(const DeviceSpecificTime& other) const
{
    // Compares both parts, unlike < and >, so two values with the same UTC but different device
    // times are unequal although neither is less.
    return m_deviceTime == other.m_deviceTime && m_equivalentUTC == other.m_equivalentUTC;
}

// The word wraps every 2^32 µs, about 71.6 minutes: 5,000,000,000 µs is sent as 705,032,704, so a
// reader gets back the remainder, not the full time.
UINT32 DeviceSpecificTime::deviceWord(const time_duration& d)
{
    // Infinite device times have no 32-bit form either.
    if (d.is_special()) {
        return kUnsetDeviceWord;
    }
    // The low 32 bits: device clocks travel modulo 2^32 µs.
    return static_cast<UINT32>(static_cast<UINT64>(d.total_microseconds()));
}

time_duration DeviceSpecificTime::fromDeviceWord(UINT32 word)
{
    if (word == kUnsetDeviceWord) {
        return time_duration(boost::posix_time::not_a_date_time);
    }
    // Widened to a signed 64-bit count first, so words of 2^31 and above stay positive:
    // 3,000,000,000 gives 50 minutes.
    return boost::posix_time::microseconds(static_cast<INT64>(word));
}

std::istream& DeviceSpecificTime::read(std::istream& is)
{
    UINT32 word = 0;
    NTPTime utc;
    vard::research::read(is, word);
    utc.read(is);
    // Checked once after both reads, so the two members change together or not at all.
    if (!is.fail()) {
        m_deviceTime = fromDeviceWord(word);
        m_equivalentUTC = utc.toPtime();
    }
    return is;
}

// A bare pointer carries no end, so the caller must have at least getSerializedSize() bytes behind
// p.
void DeviceSpecificTime::read(const UINT8*& p)
{
    m_deviceTime = fromDeviceWord(memread<UINT32>(p));
    NTPTime utc;
    utc.read(p);
    m_equivalentUTC = utc.toPtime();
}

void DeviceSpecificTime::read(BodyReader& reader)
{
    // Asking for the whole size up front makes short input throw before the word is consumed or a
    // member is touched.
    reader.require(getSerializedSize());
    const UINT32 word = reader.read<UINT32>();
    NTPTime utc;
    utc.read(reader);
    m_deviceTime = fromDeviceWord(word);
    m_equivalentUTC = utc.toPtime();
}

std::ostream& DeviceSpecificTime::write(std::ostream& os) const
{
    vard::research::write(os, deviceWord(m_deviceTime));
    NTPTime(m_equivalentUTC).write(os);
    return os;
}

void DeviceSpecificTime::write(UINT8*& p) const
{
    memwrite(p, deviceWord(m_deviceTime));
    NTPTime(m_equivalentUTC).write(p);
}

std::string DeviceSpecificTime::toString() const
{
    std::string text = m_equivalentUTC.is_not_a_date_time()
                           ? std::string("not_a_date_time")
                           : vard::research::to_iso_extended_string(m_equivalentUTC);
    text += " (";
    if (m_deviceTime.is_not_a_date_time()) {
        text += "not_a_date_time";
    } else if (m_deviceTime.is_special()) {
        text += boost::posix_time::to_simple_string(m_deviceTime);
    } else {
        // Whole milliseconds, with the rest cut off: 1,999 µs is shown as 1.
        text += std::to_string(m_deviceTime.total_milliseconds());
    }
    text += " ms)";
    return text;
}

} // namespace vard::research

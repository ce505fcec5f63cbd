// The telegrams of the K47 vehicle unit, the controller of an automated
// guided vehicle with a navigation laser scanner. Every telegram begins with
// the four bytes "TEST" and a little-endian u16 giving the whole telegram's
// length. The full telegram (14460 bytes) carries the vehicle's and the
// scanner's pose and motion, the unit's wall-clock time and one 360° scan of
// 1440 points; the compact telegram carries the pose and motion only, in its
// first 49 bytes. The unit asks for data with the data-request telegram.
//
// The records read their fields in telegram order through the bounded
// reader and write the labelled dump lines that the devices print on
// standard output.
#pragma once

#include "research/runtime/Types.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace vard::research::devices {

namespace k47 {
inline constexpr UINT32 kMarker = 0x54534554; // "TEST" read as a little-endian u32
inline constexpr UINT32 kHeadSize = 6;        // marker and length field
inline constexpr UINT32 kFullLength = 14460;
inline constexpr UINT32 kPointCount = 1440;
inline constexpr UINT32 kPointRecordSize = 10;
inline constexpr UINT32 kPointRecordsOffset = 54;
inline constexpr UINT32 kCompactFieldsSize = 49;
inline constexpr UINT32 kRequestLength = 14454;

// Whether the four bytes at `p` are "TEST".
inline bool isMarker(const UINT8* p)
{
    return p[0] == 'T' && p[1] == 'E' && p[2] == 'S' && p[3] == 'T';
}

// Whether a telegram numbered `current` after one numbered `last` breaks the
// sequence: counter 0 never does, any other must be last + 1 (32 bits).
inline bool isCounterGap(UINT32 last, UINT32 current)
{
    return current != 0 && current != static_cast<UINT32>(last + 1);
}

// Writes `text` to `out` (nothing when null) in one buffered write.
void writeDump(std::FILE* out, const std::string& text);
} // namespace k47

// The full telegram, as K47DataListener receives it.
struct K47FullTelegram
{
    UINT32 header = 0;
    UINT16 message_length = 0;
    UINT32 message_counter = 0;
    UINT32 timestamp = 0;      // ms, unit clock at the middle of the scan
    UINT32 agv_epoch_time = 0; // NTP seconds
    UINT16 agv_millisecs = 0;
    INT32 agv_x = 0;
    INT32 agv_y = 0;
    INT16 agv_h = 0;
    INT32 sensor_x = 0; // mm
    INT32 sensor_y = 0; // mm
    INT16 sensor_h = 0; // 1/100 degree
    INT16 omega = 0;    // 1/100 degree per second
    INT16 v_x_agv = 0;
    INT16 v_y_agv = 0;
    INT16 v_x_sensor = 0; // mm/s
    INT16 v_y_sensor = 0; // mm/s
    INT16 steering_angle = 0; // 1/100 degree
    INT16 wheel_speed = 0;
    std::array<UINT32, k47::kPointCount> point_distance{}; // mm
    std::array<UINT32, k47::kPointCount> point_extra{};
    std::array<UINT16, k47::kPointCount> point_echo{};
    UINT32 scan_start_angle = 0; // 1/1000 degree
    INT16 sensors_height = 0;    // mm

    // Reads the fields from the first 14460 of `length` bytes; throws
    // exception::TruncatedDataException when fewer are given.
    void read(const UINT8* data, UINT32 length);
    // Appends the 21 labelled dump lines (the points are not dumped).
    void appendDump(std::string& out) const;
};

// The compact telegram, as K47ECU receives it.
struct K47CompactTelegram
{
    UINT32 header = 0;
    UINT16 message_length = 0;
    UINT32 message_counter = 0;
    UINT32 timestamp = 0;
    INT32 agv_x = 0;
    INT32 agv_y = 0;
    INT16 agv_h = 0;
    INT32 sensor_x = 0;
    INT32 sensor_y = 0;
    INT16 sensor_h = 0;
    INT16 omega = 0;
    INT16 v_x_agv = 0;
    INT16 v_y_agv = 0;
    INT16 v_x_sensor = 0;
    INT16 v_y_sensor = 0;
    INT16 steering_angle = 0;
    INT16 wheel_speed = 0;
    UINT8 crc = 0; // shown, never compared

    // Reads the 49 bytes of fields; throws exception::TruncatedDataException
    // when `length` is smaller.
    void read(const UINT8* data, UINT32 length);
    // Appends the 18 labelled dump lines, the crc as "0x" and two digits.
    void appendDump(std::string& out) const;
};

// The data-request telegram: "TEST", length 14454, the low byte of the
// request counter, a fixed pattern of 40 bytes, 1440 records of u32 15,
// u32 0, u16 15, u32 25, i16 3000 and a last byte of 0.
class K47DataRequest
{
public:
    using Bytes = std::array<UINT8, k47::kRequestLength>;
    static constexpr UINT32 kCounterOffset = 6;

    // The whole telegram with counter byte `counter`.
    static Bytes build(UINT8 counter);
    // Writes the counter byte into a telegram built before.
    static void setCounter(Bytes& telegram, UINT8 counter) { telegram[kCounterOffset] = counter; }
};

} // namespace vard::research::devices

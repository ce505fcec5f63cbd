/*
 * Converts the K47 telegrams between their packed little-endian bytes and plain records, and turns
 * the records into labelled text. Both read() methods demand their full byte count first, then
 * take the fields strictly in wire order, sharing one helper for the motion block. The dumps
 * follow the same order and append to a string the caller owns, which writeDump then prints. The
 * request is built whole once and may afterwards get a new counter byte only.
 */
#include "research/devices/K47Telegram.hpp"

#include "research/runtime/BodyReader.hpp"
#include "research/runtime/ByteOrder.hpp"

#include <charconv>
#include <cstring>

namespace vard::research::devices {

namespace {

// One dump line: the label and the value in decimal. Appends into `out`
// without allocating once its capacity suffices.
template <class T>
void k47DumpLine(std::string& out, const char* label, T value)
{
    // The longest value dumped, a negative 32-bit number, takes 11 characters, so to_chars always
    // has room and its error code needs no test.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(label);
    out.append(digits, result.ptr);
    out.push_back('\n');
}

// The fields from agv_x to wheel_speed, which both telegrams carry in this
// order.
template <class Telegram>
void k47ReadMotion(BodyReader& in, Telegram& t)
{
    // The order of these calls is the wire layout. The block takes 34 bytes: it ends at offset 54
    // in the full telegram and at 48, where the crc lies, in the compact one.
    in.readLE(t.agv_x);
    in.readLE(t.agv_y);
    in.readLE(t.agv_h);
    in.readLE(t.sensor_x);
    in.readLE(t.sensor_y);
    in.readLE(t.sensor_h);
    in.readLE(t.omega);
    in.readLE(t.v_x_agv);
    in.readLE(t.v_y_agv);
    in.readLE(t.v_x_sensor);
    in.readLE(t.v_y_sensor);
    in.readLE(t.steering_angle);
    in.readLE(t.wheel_speed);
}

template <class Telegram>
void k47DumpMotion(std::string& out, const Telegram& t)
{
    k47DumpLine(out, "agv_x: ", t.agv_x);
    k47DumpLine(out, "agv_y: ", t.agv_y);
    k47DumpLine(out, "agv_h: ", t.agv_h);
    k47DumpLine(out, "sensor_x: ", t.sensor_x);
    k47DumpLine(out, "sensor_y: ", t.sensor_y);
    k47DumpLine(out, "sensor_h: ", t.sensor_h);
    k47DumpLine(out, "omega: ", t.omega);
    k47DumpLine(out, "v_x_agv: ", t.v_x_agv);
    k47DumpLine(out, "v_y_agv: ", t.v_y_agv);
    k47DumpLine(out, "v_x_sensor: ", t.v_x_sensor);
    k47DumpLine(out, "v_y_sensor: ", t.v_y_sensor);
    k47DumpLine(out, "steering_angle: ", t.steering_angle);
    k47DumpLine(out, "wheel_speed: ", t.wheel_speed);
}

} // namespace

void k47::writeDump(std::FILE* out, const std::string& text)
{
    if (out != nullptr && !text.empty()) {
        std::fwrite(text.data(), 1, text.size(), out);
    }
}

void K47FullTelegram::read(const UINT8* data, UINT32 length)
{
    BodyReader in(data, length);
    // Checked before the first field is read, so a telegram that is too short throws without
    // changing the record.
    in.require(k47::kFullLength);
    in.readLE(header);
    in.readLE(message_length);
    in.readLE(message_counter);
    in.readLE(timestamp);
    in.readLE(agv_epoch_time);
    in.readLE(agv_millisecs);
    k47ReadMotion(in, *this);
    // The whole telegram was required above: the records are read directly.
    const UINT8* p = in.position();
    // Record k starts at 54 + 10 * k. The last one ends at 14454, where scan_start_angle follows,
    // and sensors_height at 14458 closes the 14460 bytes.
    for (UINT32 k = 0; k < k47::kPointCount; ++k) {
        point_distance[k] = research::detail::memreadcLE<UINT32>(p);
        point_extra[k] = research::detail::memreadcLE<UINT32>(p + 4);
        point_echo[k] = research::detail::memreadcLE<UINT16>(p + 8);
        p += k47::kPointRecordSize;
    }
    scan_start_angle = research::detail::memreadcLE<UINT32>(p);
    sensors_height = research::detail::memreadcLE<INT16>(p + 4);
}

void K47FullTelegram::appendDump(std::string& out) const
{
    k47DumpLine(out, "header: ", header);
    k47DumpLine(out, "message_length: ", message_length);
    k47DumpLine(out, "message_counter: ", message_counter);
    k47DumpLine(out, "timestamp: ", timestamp);
    k47DumpLine(out, "agv_epoch_time: ", agv_epoch_time);
    k47DumpLine(out, "agv_millisecs: ", agv_millisecs);
    k47DumpMotion(out, *this);
    k47DumpLine(out, "scan_start_angle: ", scan_start_angle);
    k47DumpLine(out, "sensors_height: ", sensors_height);
}

void K47CompactTelegram::read(const UINT8* data, UINT32 length)
{
    BodyReader in(data, length);
    // Only the field bytes are demanded; whatever follows them in a longer telegram is not read.
    in.require(k47::kCompactFieldsSize);
    in.readLE(header);
    in.readLE(message_length);
    in.readLE(message_counter);
    in.readLE(timestamp);
    k47ReadMotion(in, *this);
    in.readLE(crc);
}

void K47CompactTelegram::appendDump(std::string& out) const
{
    k47DumpLine(out, "header: ", header);
    k47DumpLine(out, "message_length: ", message_length);
    k47DumpLine(out, "message_counter: ", message_counter);
    k47DumpLine(out, "timestamp: ", timestamp);
    k47DumpMotion(out, *this);
    static const char kHexDigits[] = "0123456789ABCDEF";
    out.append("crc: 0x");
    // Both digits are written even for small values: a crc of 10 gives "0x0A".
    out.push_back(kHexDigits[crc >> 4]);
    out.push_back(kHexDigits[crc & 0x0F]);
    out.push_back('\n');
}

K47DataRequest::Bytes K47DataRequest::build(UINT8 counter)
{
    Bytes t{};
    UINT8* p = t.data();
    std::memcpy(p, "TEST", 4);
    research::detail::memwritecLE<UINT16>(p + 4, static_cast<UINT16>(k47::kRequestLength));
    p[kCounterOffset] = counter;
    // Fills offsets 7 to 46: four zeros, then each byte holds its own index, 4 to 39.
    for (UINT32 k = 0; k < 40; ++k) {
        p[7 + k] = static_cast<UINT8>(k <= 3 ? 0 : k);
    }
    // The records run from 47 to 14446, so the closing fields start at 14447 and the last byte is
    // 14453.
    UINT8* record = p + 47;
    for (UINT32 k = 0; k < k47::kPointCount; ++k) {
        research::detail::memwritecLE<UINT32>(record, 15);
        research::detail::memwritecLE<UINT32>(record + 4, 0);
        research::detail::memwritecLE<UINT16>(record + 8, 15);
        record += k47::kPointRecordSize;
    }
    research::detail::memwritecLE<UINT32>(p + 14447, 25);
    research::detail::memwritecLE<INT16>(p + 14451, 3000);
    p[14453] = 0; // not given by the unit's protocol; always 0
    return t;
}

} // namespace vard::research::devices

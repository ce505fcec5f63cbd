// Byte builders of the K47 vehicle unit's two telegram forms, written field
// by field at the offsets of the unit's telegram tables (independently of
// the driver's readers), for the fake unit and the reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The fields both telegram forms carry: the counter and timestamp after the
// length field, and the vehicle's and the sensor's motion, in this order.
struct K47CommonFields
{
    std::uint32_t counter = 1;
    std::uint32_t timestamp = 1000;
    std::int32_t agvX = 11;
    std::int32_t agvY = 12;
    std::int16_t agvH = 13;
    std::int32_t sensorX = 2500;
    std::int32_t sensorY = -1500;
    std::int16_t sensorH = 9000;
    std::int16_t omega = 1800;
    std::int16_t vxAgv = 21;
    std::int16_t vyAgv = 22;
    std::int16_t vxSensor = 3000;
    std::int16_t vySensor = 4000;
    std::int16_t steeringAngle = -450;
    std::int16_t wheelSpeed = 33;
};

// A full telegram (14460 bytes). Point k has distance[k], extra[k] and
// echo[k] when those are given (1440 entries each), and otherwise distance
// 1000 + k mm, extra 0 and echo k % 4096.
struct K47FullLayout : K47CommonFields
{
    std::uint16_t length = 14460; // the length field
    std::uint32_t epochTime = 0;
    std::uint16_t millisecs = 500;
    std::uint32_t scanStartAngle = 0;
    std::int16_t sensorsHeight = 1750;
    std::vector<std::uint32_t> distance;
    std::vector<std::uint32_t> extra;
    std::vector<std::uint16_t> echo;
};

// A compact telegram: its 49 bytes of fields, then `length` - 49 filler
// bytes (0xAB); a length below 49 cuts the fields.
struct K47CompactLayout : K47CommonFields
{
    std::uint16_t length = 49;
    std::uint8_t crc = 0x5A;
};

std::string k47FullTelegram(const K47FullLayout& layout);
std::string k47CompactTelegram(const K47CompactLayout& layout);
// `n` full telegrams numbered first, first + 1, ... with timestamps 125 ms
// apart.
std::string k47FullStream(std::size_t n, std::uint32_t first = 1);

} // namespace testsupport

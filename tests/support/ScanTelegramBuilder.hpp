// Scan data telegrams ("SN LMDscandata") of the measurement scanners, from
// values to MaVo-A text: unsigned fields in upper-case hex, 16-bit signed
// fields as signed decimal, 32-bit signed fields as two's-complement hex,
// REAL fields as the 8 hex digits of the float bits. Built independently of
// the library's codec; tests compute what a decoder must make of the values
// they put in.
#pragma once

#include "support/TelegramBuilder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ScanChannelLayout
{
    std::string content = "DIST1";
    float scale = 1.0f;
    float offset = 0.0f;
    std::int32_t start = -450000; // 1/10000 degree, device angle (-45 deg)
    std::int32_t step = 5000;     // 1/10000 degree
    std::vector<std::uint32_t> values;
    // The announced count when it should differ from values.size().
    std::optional<std::uint32_t> declaredCount;
};

struct ScanTimeLayout
{
    std::uint16_t year = 2026;
    std::uint8_t month = 12;
    std::uint8_t day = 16;
    std::uint8_t hour = 4;
    std::uint8_t minute = 30;
    std::uint8_t second = 15;
    std::uint32_t microsecond = 250000;
};

struct ScanEventLayout
{
    std::string name = "ENC0";
    std::uint32_t encoderPosition = 0;
    std::uint32_t systemCount = 0;
    std::int32_t angle = 0;
};

struct ScanTelegramLayout
{
    std::uint32_t version = 0;
    std::uint16_t deviceNumber = 1;
    std::uint32_t serialNumber = 0x12345;
    std::uint16_t status = 0;
    std::uint16_t telegramCounter = 1;
    std::uint16_t scanCounter = 1;
    std::uint32_t timeSinceStartup = 1000000;
    std::uint32_t timeOfTransmission = 1001000;
    std::uint16_t inputs = 0;
    std::uint16_t outputs = 0;
    std::uint32_t scanFrequency = 2500;       // 1/100 Hz
    std::uint32_t measurementFrequency = 270; // 100 Hz
    std::vector<std::pair<std::uint32_t, std::int16_t>> encoders;
    std::vector<ScanChannelLayout> channels16;
    std::vector<ScanChannelLayout> channels8;
    std::uint16_t positionFlag = 0;
    std::optional<std::string> name;
    std::uint16_t commentFlag = 0;
    std::optional<ScanTimeLayout> time;
    // KRT65: the event block (KRT21 telegrams end behind the time block).
    std::optional<std::vector<ScanEventLayout>> events;

    // The tokens behind STX 's', in order.
    std::vector<std::string> tokens() const;
    std::string text() const;
    Bytes frame() const;
};

// A channel of `count` values value(i).
std::vector<std::uint32_t> scanValues(std::size_t count, std::uint32_t first, std::uint32_t increment = 1);
// Replaces the layout's channels with the most the KRT65 decoder takes: ten
// 16-bit distance channels (DIST1..DIST5 twice) and ten 8-bit ones (RSSI1..5,
// then MQ1_1..5) of 2000 values each, 0.135 degrees apart.
void useDecoderLimitChannels(ScanTelegramLayout& layout);

// Hex of a float's bits, 8 digits.
std::string realToken(float value);

} // namespace testsupport

/*
 * Turns a filled-in scan layout into an ordered list of tokens, joins them with blanks and hands
 * the text to TelegramBuilder for framing. tokens() alone fixes field order and number formats;
 * text() is built on it and frame() on text(), so a change there reaches all three. The element
 * counts come from the containers as they stand at the call, except that a channel may announce a
 * different one.
 */
#include "support/ScanTelegramBuilder.hpp"

#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

// Writes no leading zeros: 0 gives "0" and 255 gives "FF".
std::string scanHex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

// The sign is written for zero and positive values too, so 5000 becomes "+5000". Widening to 64
// bits before negating keeps the lowest 32-bit value from overflowing.
std::string scanSigned(std::int32_t value)
{
    return (value < 0 ? "-" : "+") + std::to_string(value < 0 ? -static_cast<std::int64_t>(value) : value);
}

// A step of 1350 goes out as "+1350" with signedStep and as "546" without. The start is wrapped to
// 32 bits in both cases, so -450000 becomes "FFF92230".
void scanChannel(std::vector<std::string>& t, const ScanChannelLayout& c, bool signedStep)
{
    t.push_back(c.content);
    t.push_back(realToken(c.scale));
    t.push_back(realToken(c.offset));
    t.push_back(scanHex(static_cast<std::uint32_t>(c.start)));
    t.push_back(signedStep ? scanSigned(c.step) : scanHex(static_cast<std::uint32_t>(c.step)));
    // declaredCount changes the announced number only; the loop below still writes all the values,
    // so the two can disagree on purpose.
    t.push_back(scanHex(c.declaredCount.value_or(static_cast<std::uint32_t>(c.values.size()))));
    for (const std::uint32_t v : c.values) {
        t.push_back(scanHex(v));
    }
}

} // namespace

// Padded to 8 digits, unlike scanHex: 1.0f gives "3F800000" and 0.0f gives "00000000".
std::string realToken(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(bits));
    return text;
}

std::vector<std::uint32_t> scanValues(std::size_t count, std::uint32_t first, std::uint32_t increment)
{
    std::vector<std::uint32_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = first + static_cast<std::uint32_t>(i) * increment;
    }
    return values;
}

void useDecoderLimitChannels(ScanTelegramLayout& layout)
{
    layout.channels16.clear();
    layout.channels8.clear();
    for (int ch = 0; ch < 10; ++ch) {
        ScanChannelLayout c;
        c.step = 1350;
        c.content = "DIST" + std::to_string(ch % 5 + 1);
        c.values.assign(2000, 0xFFEF);
        layout.channels16.push_back(c);
        // The copy carries the step over, so both kinds of channel share the same angles; content
        // and values are then replaced. For ch = 7 the pair is DIST3 and MQ1_3.
        ScanChannelLayout e = c;
        e.content = (ch < 5 ? "RSSI" : "MQ1_") + std::to_string(ch % 5 + 1);
        e.values.assign(2000, 0xFF);
        layout.channels8.push_back(e);
    }
}

std::vector<std::string> ScanTelegramLayout::tokens() const
{
    std::vector<std::string> t = {"SN", "LMDscandata"};
    t.push_back(scanHex(version));
    t.push_back(scanHex(deviceNumber));
    t.push_back(scanHex(serialNumber));
    // 16-bit flag words are split into two tokens, low byte first: a status of 0x0102 gives "2"
    // and then "1".
    t.push_back(scanHex(status & 0xFF));
    t.push_back(scanHex(status >> 8));
    t.push_back(scanHex(telegramCounter));
    t.push_back(scanHex(scanCounter));
    t.push_back(scanHex(timeSinceStartup));
    t.push_back(scanHex(timeOfTransmission));
    t.push_back(scanHex(inputs & 0xFF));
    t.push_back(scanHex(inputs >> 8));
    t.push_back(scanHex(outputs & 0xFF));
    t.push_back(scanHex(outputs >> 8));
    t.push_back("0");
    t.push_back(scanHex(scanFrequency));
    t.push_back(scanHex(measurementFrequency));
    t.push_back(scanHex(static_cast<std::uint32_t>(encoders.size())));
    for (const auto& [position, speed] : encoders) {
        t.push_back(scanHex(position));
        t.push_back(scanSigned(speed));
    }
    t.push_back(scanHex(static_cast<std::uint32_t>(channels16.size())));
    for (const ScanChannelLayout& c : channels16) {
        scanChannel(t, c, true);
    }
    t.push_back(scanHex(static_cast<std::uint32_t>(channels8.size())));
    for (const ScanChannelLayout& c : channels8) {
        scanChannel(t, c, false);
    }
    t.push_back(scanHex(positionFlag));
    if (name) {
        t.push_back("1");
        t.push_back(scanHex(static_cast<std::uint32_t>(name->size())));
        std::size_t from = 0;
        // The announced length covers the blanks, but each part becomes a token of its own: "AB
        // CD" gives "1", "5", "AB", "CD". The bound includes size() so that an empty name or a
        // trailing blank still yields an empty token, and text() restores the name exactly.
        while (from <= name->size()) {
            const std::size_t blank = name->find(' ', from);
            t.push_back(name->substr(from, blank == std::string::npos ? std::string::npos : blank - from));
            if (blank == std::string::npos) {
                break;
            }
            from = blank + 1;
        }
    } else {
        t.push_back("0");
    }
    t.push_back(scanHex(commentFlag));
    if (time) {
        t.push_back("1");
        t.push_back(scanHex(time->year));
        t.push_back(scanHex(time->month));
        t.push_back(scanHex(time->day));
        t.push_back(scanHex(time->hour));
        t.push_back(scanHex(time->minute));
        t.push_back(scanHex(time->second));
        t.push_back(scanHex(time->microsecond));
    } else {
        t.push_back("0");
    }
    // Without events nothing is written, not even the "0" that stands for a missing name or time;
    // an empty list does write "0".
    if (events) {
        t.push_back(scanHex(static_cast<std::uint32_t>(events->size())));
        for (const ScanEventLayout& e : *events) {
            t.push_back(e.name);
            t.push_back(scanHex(e.encoderPosition));
            t.push_back(scanHex(e.systemCount));
            t.push_back(scanHex(static_cast<std::uint32_t>(e.angle)));
        }
    }
    return t;
}

std::string ScanTelegramLayout::text() const
{
    std::string out;
    for (const std::string& token : tokens()) {
        if (!out.empty()) {
            out += ' ';
        }
        out += token;
    }
    return out;
}

Bytes ScanTelegramLayout::frame() const { return TelegramBuilder(text()).mavoA(); }

} // namespace testsupport

/*
 * Builds the unit's byte frames and loads the peer with its scripted answers. A sample becomes
 * data bytes in xsensMeasurementData, and xsensFrame wraps these, like every other payload here,
 * in header, length and checksum. The constructor pairs each request frame with its reply bytes
 * and hands both to answer(), so the script is read only during construction. Afterwards countSent
 * looks through the received bytes for frame headers.
 */
#include "support/XsensUnit.hpp"

#include <cmath>

namespace testsupport {

// The checksum makes all bytes after the leading FA add up to 0 modulo 256. For id 0x30 without
// data, FF + 30 + 00 leaves 2F, so D1 is appended.
Bytes xsensFrame(std::uint8_t id, const Bytes& data)
{
    Bytes out = {0xFA, 0xFF, id};
    // A length byte of FF announces the two-byte length, high byte first: 254 data bytes give FF
    // 00 FE. Data must stay within 65535 bytes to fit it.
    if (data.size() <= 253) {
        out.push_back(static_cast<std::uint8_t>(data.size()));
    } else {
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(data.size()));
    }
    out.insert(out.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + out[i]);
    }
    out.push_back(static_cast<std::uint8_t>(-sum));
    return out;
}

// Scales by 2^32, then sends the 32 fraction bits before the 16 integer bits, each high byte
// first. -2.5 becomes FFFD 80000000 in two's complement and goes out as 80 00 00 00 FF FD. Values
// must lie from -32768 to just below 32768, as higher bits are cut off.
Bytes xsensFP1632(double value)
{
    const auto fixed = static_cast<std::int64_t>(std::llround(value * 4294967296.0));
    const auto fraction = static_cast<std::uint32_t>(fixed & 0xFFFFFFFF);
    const auto integer = static_cast<std::uint16_t>(static_cast<std::uint64_t>(fixed) >> 32);
    return {static_cast<std::uint8_t>(fraction >> 24), static_cast<std::uint8_t>(fraction >> 16),
            static_cast<std::uint8_t>(fraction >> 8),  static_cast<std::uint8_t>(fraction),
            static_cast<std::uint8_t>(integer >> 8),   static_cast<std::uint8_t>(integer)};
}

Bytes xsensMeasurementData(const XsensSample& s)
{
    Bytes out;
    const double values[] = {s.acceleration[0], s.acceleration[1], s.acceleration[2], s.rate[0], s.rate[1],
                             s.rate[2],         s.roll,            s.pitch,           s.yaw,     s.latitude,
                             s.longitude,       s.altitude};
    for (const double v : values) {
        const Bytes b = xsensFP1632(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(s.status);
    // High byte first: 123456789 is 0x075BCD15 and goes out as 07 5B CD 15.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(s.nanoseconds >> shift));
    }
    out.push_back(static_cast<std::uint8_t>(s.year >> 8));
    out.push_back(static_cast<std::uint8_t>(s.year));
    out.insert(out.end(), {s.month, s.day, s.hour, s.minute, s.second, 0x07});
    return out;
}

Bytes xsensMeasurement(const XsensSample& sample)
{
    return xsensFrame(0x32, xsensMeasurementData(sample));
}

XsensUnit::XsensUnit(const XsensScript& script)
{
    const auto reply = [&](std::uint8_t sent, const Bytes& sentData, std::uint8_t answerId, const Bytes& answerData,
                           int before = 0) {
        // Identifiers are 0 to 255, so the default of -1 matches none and every request gets its
        // answer.
        if (script.silentOn == static_cast<int>(sent)) {
            return;
        }
        Bytes r;
        // The measurements and the acknowledgement form one reply: with before at 2, two 90-byte
        // frames precede the answer.
        for (int i = 0; i < before; ++i) {
            const Bytes m = xsensMeasurement(XsensSample());
            r.insert(r.end(), m.begin(), m.end());
        }
        const Bytes a = xsensFrame(answerId, answerData);
        r.insert(r.end(), a.begin(), a.end());
        answer(xsensFrame(sent, sentData), r);
    };
    reply(0x30, {}, 0x31, {}, script.messagesBeforeConfigAck);
    const std::string product = "MTi-G-28A53G35";
    reply(0x1C, {}, 0x1D, Bytes(product.begin(), product.end()));
    reply(0x12, {}, 0x13, {2, 3, 10});
    reply(0x00, {}, 0x01, {0x00, 0x50, 0x0A, 0xBC});
    // Five fixed entries of 22 bytes: the type, a 4, and 20 bytes of label padded with zeros. With
    // three scenarios the last two entries stay all zero.
    Bytes list(5 * 22, 0);
    for (std::size_t i = 0; i < script.scenarios.size() && i < 5; ++i) {
        list[22 * i] = script.scenarios[i];
        list[22 * i + 1] = 4;
        const std::string label = "Scenario " + std::to_string(script.scenarios[i]);
        std::copy(label.begin(), label.end(), list.begin() + static_cast<std::ptrdiff_t>(22 * i + 2));
    }
    reply(0x62, {}, 0x63, list);
    // Runs over every scripted scenario, including those past the fifth that the list leaves out.
    for (const std::uint8_t s : script.scenarios) {
        reply(0x64, {0x00, s}, 0x65, {0x00, s});
    }
    reply(0xD0, {0x08, 0x16}, 0xD1, {});
    reply(0xD2, {0x00, 0x00, 0x0E, 0x46}, 0xD3, {});
    reply(0x10, {}, 0x11, {});
}

std::size_t XsensUnit::countSent(std::uint8_t id) const
{
    const Bytes frame = {0xFA, 0xFF, id};
    const Bytes got = received();
    std::size_t n = 0;
    // Tests every offset without parsing frames, so a frame counts once its three header bytes
    // have arrived. Adding on the left keeps the bound right for fewer than three bytes, where a
    // subtraction would wrap.
    for (std::size_t i = 0; i + frame.size() <= got.size(); ++i) {
        if (std::equal(frame.begin(), frame.end(), got.begin() + static_cast<std::ptrdiff_t>(i))) {
            ++n;
        }
    }
    return n;
}

} // namespace testsupport

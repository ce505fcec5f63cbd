// A scripted Xsens inertial unit on the pty kit: frames and measurement
// messages as the unit sends them, and a peer that acknowledges the
// configuration sequence (each answer can be delayed behind other messages,
// left out, or damaged), then plays 0x32 messages at a rate.
#pragma once

#include "support/SerialPeer.hpp"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// FA FF id length [UINT16 length] data checksum; lengths of 254 and more in
// the long form.
Bytes xsensFrame(std::uint8_t id, const Bytes& data);
// The six FP16.32 bytes of `value`.
Bytes xsensFP1632(double value);

struct XsensSample
{
    double acceleration[3] = {0.5, -1.25, 9.8125};
    double rate[3] = {0.0625, -0.125, 0.25};
    double roll = 90.0;
    double pitch = -2.5;
    double yaw = 45.0;
    double latitude = 48.125;
    double longitude = 11.5;
    double altitude = 512.25;
    std::uint8_t status = 0x02;
    std::uint32_t nanoseconds = 123456789;
    std::uint16_t year = 2026;
    std::uint8_t month = 3, day = 16, hour = 10, minute = 35, second = 7;
};

// The 85 data bytes of a measurement.
Bytes xsensMeasurementData(const XsensSample& sample);
Bytes xsensMeasurement(const XsensSample& sample);

inline constexpr std::uint8_t kXsensDefaultScenarios[] = {1, 2, 3};

struct XsensScript
{
    // Scenario types listed in the 0x63 answer (at most five).
    std::vector<std::uint8_t> scenarios{std::begin(kXsensDefaultScenarios), std::end(kXsensDefaultScenarios)};
    // Messages (0x32 measurements) sent before the acknowledgement of 0x30.
    int messagesBeforeConfigAck = 0;
    int silentOn = -1; // no answer at all to this identifier (-1: all answered)
};

class XsensUnit : public SerialPeer
{
public:
    explicit XsensUnit(const XsensScript& script = XsensScript());
    // The frame headers FA FF `id` the driver wrote so far.
    std::size_t countSent(std::uint8_t id) const;
};

} // namespace testsupport

// Builds 72-byte NCOM packets of an RT3000 unit (little-endian) for receiver
// tests: sync byte, time in the GPS minute, navigation status, position,
// attitude as 24-bit counts and one status channel with its eight bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testsupport {

class NcomPacketBuilder
{
public:
    NcomPacketBuilder();

    NcomPacketBuilder& sync(std::uint8_t value);
    NcomPacketBuilder& milliseconds(std::uint16_t value);
    NcomPacketBuilder& navigationStatus(std::uint8_t value);
    NcomPacketBuilder& latitude(double radians);
    NcomPacketBuilder& longitude(double radians);
    NcomPacketBuilder& altitude(float metres);
    // 24-bit two's-complement counts of 1e-6 rad.
    NcomPacketBuilder& heading(std::int32_t counts);
    NcomPacketBuilder& pitch(std::int32_t counts);
    NcomPacketBuilder& roll(std::int32_t counts);
    // Raw bytes at an offset (e.g. heading bytes 40 42 0F at 52).
    NcomPacketBuilder& bytes(std::size_t offset, std::initializer_list<std::uint8_t> values);
    // Channel number and its status bytes (63 to 70), zero-filled. Without one
    // the packet carries channel 255, which receivers ignore.
    NcomPacketBuilder& channel(std::uint8_t number, std::initializer_list<std::uint8_t> status = {});
    NcomPacketBuilder& minutesChannel(std::int32_t minutes);
    NcomPacketBuilder& utcOffsetChannel(std::uint8_t byte70);
    // Channel 3 or 5: three INT16 values and the age.
    NcomPacketBuilder& accuracyChannel(std::uint8_t number, std::int16_t a, std::int16_t b, std::int16_t c,
                                       std::uint8_t age);

    const std::vector<std::uint8_t>& packet() const { return m_packet; }
    operator const std::vector<std::uint8_t>&() const { return m_packet; }

private:
    void put24(std::size_t offset, std::int32_t counts);
    std::vector<std::uint8_t> m_packet;
};

} // namespace testsupport

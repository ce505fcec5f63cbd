// Builds KQD7000 scan packets (little-endian) for driver tests: the 60-byte
// header, 0 to 3 padding bytes (header_size - 60) and the sample words
// (distance in mm in bits 0..19, amplitude in bits 20..31).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class KqdPacketBuilder
{
public:
    // A type 'C' packet at 25 Hz (scan_frequency 250000), from -180 deg in
    // steps of 0.25 deg, with `samples` as its sample words.
    KqdPacketBuilder(std::uint16_t scanNumber, std::uint16_t numPointsScan, std::uint16_t firstIndex,
                     std::vector<std::uint32_t> samples);

    // `count` sample words of `word` each.
    static std::vector<std::uint32_t> repeated(std::size_t count, std::uint32_t word);
    static std::uint32_t sample(std::uint32_t distanceMm, std::uint32_t amplitude)
    {
        return (amplitude << 20) | (distanceMm & 0xFFFFF);
    }

    KqdPacketBuilder& packetType(std::uint16_t type);
    KqdPacketBuilder& headerSize(std::uint16_t size);
    KqdPacketBuilder& scanFrequency(std::uint32_t value);
    KqdPacketBuilder& numPointsPacket(std::uint16_t value); // the announced count only
    KqdPacketBuilder& firstAngle(std::int32_t value);
    KqdPacketBuilder& angularIncrement(std::int32_t value);
    KqdPacketBuilder& timestamp(std::uint32_t ntpSeconds, std::uint32_t fraction);
    KqdPacketBuilder& statusFlag(std::uint32_t value);

    std::vector<std::uint8_t> bytes() const;
    std::string text() const;

private:
    std::uint16_t m_type = 0x0043;
    std::uint16_t m_headerSize = 60;
    std::uint16_t m_scanNumber;
    std::uint16_t m_numPointsScan;
    std::uint16_t m_firstIndex;
    std::uint32_t m_scanFrequency = 250000;
    std::int32_t m_firstAngle = -1800000;
    std::int32_t m_increment = 2500;
    std::uint32_t m_ntpSeconds = 3900000000U;
    std::uint32_t m_fraction = 0;
    std::uint32_t m_status = 0;
    bool m_countGiven = false;
    std::uint16_t m_count = 0;
    std::vector<std::uint32_t> m_samples;
};

} // namespace testsupport

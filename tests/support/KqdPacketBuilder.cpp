/*
 * Assembles one little-endian scan packet in memory from values gathered by chained setters. The
 * setters only store, and bytes() makes the byte image afresh on each call, so a builder can be
 * changed and asked again. The total size written comes from the real buffer, while the header
 * size and the point count can be set to values that disagree with the layout.
 */
#include "support/KqdPacketBuilder.hpp"

namespace testsupport {

namespace {
// Writes the lowest byte first: 0xA25C in 2 bytes becomes 5C A2. at() throws std::out_of_range
// rather than writing past the buffer.
void kqdPut(std::vector<std::uint8_t>& out, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        out.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
} // namespace

KqdPacketBuilder::KqdPacketBuilder(std::uint16_t scanNumber, std::uint16_t numPointsScan, std::uint16_t firstIndex,
                                   std::vector<std::uint32_t> samples)
    : m_scanNumber(scanNumber), m_numPointsScan(numPointsScan), m_firstIndex(firstIndex), m_samples(std::move(samples))
{
}

std::vector<std::uint32_t> KqdPacketBuilder::repeated(std::size_t count, std::uint32_t word)
{
    return std::vector<std::uint32_t>(count, word);
}

KqdPacketBuilder& KqdPacketBuilder::packetType(std::uint16_t type)
{
    m_type = type;
    return *this;
}
KqdPacketBuilder& KqdPacketBuilder::headerSize(std::uint16_t size)
{
    m_headerSize = size;
    return *this;
}
KqdPacketBuilder& KqdPacketBuilder::scanFrequency(std::uint32_t value)
{
    m_scanFrequency = value;
    return *this;
}
KqdPacketBuilder& KqdPacketBuilder::numPointsPacket(std::uint16_t value)
{
    // The flag makes an announced count of 0 distinct from no override.
    m_countGiven = true;
    m_count = value;
    return *this;
}
KqdPacketBuilder& KqdPacketBuilder::firstAngle(std::int32_t value)
{
    m_firstAngle = value;
    return *this;
}
KqdPacketBuilder& KqdPacketBuilder::angularIncrement(std::int32_t value)
{
    m_increment = value;
    return *this;
}
KqdPacketBuilder& KqdPacketBuilder::timestamp(std::uint32_t ntpSeconds, std::uint32_t fraction)
{
    m_ntpSeconds = ntpSeconds;
    m_fraction = fraction;
    return *this;
}
KqdPacketBuilder& KqdPacketBuilder::statusFlag(std::uint32_t value)
{
    m_status = value;
    return *this;
}

std::vector<std::uint8_t> KqdPacketBuilder::bytes() const
{
    // Only header sizes 61 to 63 insert padding: 63 puts the first sample at offset 63. Another
    // size, such as 100, is still announced at offset 8, but the samples stay at offset 60.
    const std::size_t padding = m_headerSize > 60 && m_headerSize <= 63 ? m_headerSize - 60u : 0u;
    std::vector<std::uint8_t> out(60 + padding + 4 * m_samples.size(), 0);
    kqdPut(out, 0, 0xA25C, 2);
    kqdPut(out, 2, m_type, 2);
    kqdPut(out, 4, out.size(), 4);
    kqdPut(out, 8, m_headerSize, 2);
    kqdPut(out, 10, m_scanNumber, 2);
    kqdPut(out, 12, 1, 2);
    // With the seconds in the upper half, little-endian order puts the fraction at offset 14 and
    // the seconds at 18.
    kqdPut(out, 14, (static_cast<std::uint64_t>(m_ntpSeconds) << 32) | m_fraction, 8);
    kqdPut(out, 30, m_status, 4);
    kqdPut(out, 34, m_scanFrequency, 4);
    kqdPut(out, 38, m_numPointsScan, 2);
    kqdPut(out, 40, m_countGiven ? m_count : m_samples.size(), 2);
    kqdPut(out, 42, m_firstIndex, 2);
    kqdPut(out, 44, static_cast<std::uint32_t>(m_firstAngle), 4);
    kqdPut(out, 48, static_cast<std::uint32_t>(m_increment), 4);
    for (std::size_t i = 0; i < m_samples.size(); ++i) {
        kqdPut(out, 60 + padding + 4 * i, m_samples[i], 4);
    }
    return out;
}

std::string KqdPacketBuilder::text() const
{
    const std::vector<std::uint8_t> b = bytes();
    return std::string(b.begin(), b.end());
}

} // namespace testsupport

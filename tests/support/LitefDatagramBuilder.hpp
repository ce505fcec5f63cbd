// Builds the big-endian UDP datagrams of LITEF units for receiver tests: the
// 12-byte head (message identifier in byte 1, the 1/512 s counter in bytes 8
// to 11) and the bodies of the raw IMU operational, GNSS input and the two
// navigation messages, with passing status words unless a test sets others.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

class LitefDatagramBuilder
{
public:
    // A datagram of `bodySize` zero body bytes.
    LitefDatagramBuilder(std::uint8_t messageId, std::uint32_t counter, std::size_t bodySize);

    explicit LitefDatagramBuilder(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    static LitefDatagramBuilder rawImu(std::uint32_t counter);
    static LitefDatagramBuilder gnssInput(std::uint32_t counter, double fixTime, double timeOfDay);
    static LitefDatagramBuilder g1Navigation(std::uint32_t counter, double navigationTime);
    static LitefDatagramBuilder lcr100Navigation(std::uint32_t counter, double utcSeconds,
                                                 std::uint32_t microseconds);

    // Body fields at body offsets.
    LitefDatagramBuilder& u8(std::size_t offset, std::uint8_t value);
    LitefDatagramBuilder& u16(std::size_t offset, std::uint16_t value);
    LitefDatagramBuilder& u32(std::size_t offset, std::uint32_t value);
    LitefDatagramBuilder& i32(std::size_t offset, std::int32_t value) { return u32(offset, static_cast<std::uint32_t>(value)); }
    LitefDatagramBuilder& f64(std::size_t offset, double value);
    // Cuts (or pads) the whole datagram to `size` bytes.
    LitefDatagramBuilder& resize(std::size_t size);

    const std::vector<std::uint8_t>& datagram() const { return m_bytes; }
    operator const std::vector<std::uint8_t>&() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace testsupport

/*
 * Builds telegrams as byte strings with fixed little-endian offsets, in a full and a compact form.
 * Both start from a zero-filled string of fixed size, share one writer for the common fields and
 * then add their own; the stream function joins full telegrams.
 */
#include "support/K47TelegramBuilder.hpp"

#include <cstring>

namespace testsupport {

namespace {

// The width of T decides how many bytes are written, and the string must already reach at +
// sizeof(T).
template <class T>
void k47Put(std::string& out, std::size_t at, T value)
{
    auto u = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    }
}

// The start mark, the length field, the counter and the timestamp, then the
// motion fields from `motionAt` on.
void k47PutCommon(std::string& t, std::uint16_t length, const K47CommonFields& s, std::size_t motionAt)
{
    std::memcpy(t.data(), "TEST", 4);
    k47Put(t, 4, length);
    k47Put(t, 6, s.counter);
    k47Put(t, 10, s.timestamp);
    k47Put(t, motionAt, s.agvX);
    k47Put(t, motionAt + 4, s.agvY);
    k47Put(t, motionAt + 8, s.agvH);
    k47Put(t, motionAt + 10, s.sensorX);
    k47Put(t, motionAt + 14, s.sensorY);
    k47Put(t, motionAt + 18, s.sensorH);
    k47Put(t, motionAt + 20, s.omega);
    k47Put(t, motionAt + 22, s.vxAgv);
    k47Put(t, motionAt + 24, s.vyAgv);
    k47Put(t, motionAt + 26, s.vxSensor);
    k47Put(t, motionAt + 28, s.vySensor);
    k47Put(t, motionAt + 30, s.steeringAngle);
    k47Put(t, motionAt + 32, s.wheelSpeed);
}

} // namespace

// The length field is written as given and does not change the string's 14460 bytes.
std::string k47FullTelegram(const K47FullLayout& s)
{
    std::string t(14460, '\0');
    k47PutCommon(t, s.length, s, 20);
    k47Put(t, 14, s.epochTime);
    k47Put(t, 18, s.millisecs);
    for (std::uint32_t k = 0; k < 1440; ++k) {
        // Records of 10 bytes follow the motion fields; the last, k = 1439, starts at 14444 and
        // ends at 14454, where the start angle goes.
        const std::size_t at = 54 + 10 * k;
        k47Put(t, at, k < s.distance.size() ? s.distance[k] : 1000 + k);
        k47Put(t, at + 4, k < s.extra.size() ? s.extra[k] : 0u);
        // The cast keeps the fallback at two bytes; a 32-bit value would run into the next record.
        k47Put(t, at + 8, k < s.echo.size() ? s.echo[k] : static_cast<std::uint16_t>(k % 4096));
    }
    k47Put(t, 14454, s.scanStartAngle);
    k47Put(t, 14458, s.sensorsHeight);
    return t;
}

std::string k47CompactTelegram(const K47CompactLayout& s)
{
    std::string t(49, '\0');
    k47PutCommon(t, s.length, s, 14);
    k47Put(t, 48, s.crc);
    // Here the length field also sets the real size: a larger value pads with 0xAB, a smaller one
    // cuts the telegram off.
    t.resize(s.length, static_cast<char>(0xAB));
    return t;
}

std::string k47FullStream(std::size_t n, std::uint32_t first)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        K47FullLayout layout;
        layout.counter = first + static_cast<std::uint32_t>(i);
        // Timestamps do not depend on `first`: with first = 7 the third telegram has counter 9 and
        // timestamp 1250.
        layout.timestamp = 1000 + 125 * static_cast<std::uint32_t>(i);
        out += k47FullTelegram(layout);
    }
    return out;
}

} // namespace testsupport

// MaVo-B, the binary encoding of the scanner command telegrams:
//   02 02 02 02 | L (u32 big-endian) | 's' payload (L bytes with the 's') | XOR of those L bytes
// Writers and readers of big-endian integers and raw strings at a running
// position, and the frame finder for a received byte stream. The readers take
// the end of the data they read from and refuse, with std::out_of_range, a
// field (or a length sent by the peer) that runs past it.
#pragma once

#include "research/protocol/MaVoFrameSearch.hpp"
#include "research/runtime/Types.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <type_traits>

namespace vard::research::mavob {

constexpr UINT8 kSTX = 0x02;
// Frame bytes around the payload: 4 synchronisation bytes, the length, 's', the checksum.
constexpr std::size_t kFrameOverhead = 10;
// The largest L (bytes from 's' to the checksum) this system's receivers take:
// its frame, L + 9 bytes, fills a 25000-byte buffer.
constexpr UINT32 kMaxPayloadLength = 24991;
// Offsets in a received frame.
constexpr std::size_t kCommandOffset = 9;
constexpr std::size_t kIndexOffset = 11;

// XOR of `length` bytes.
UINT8 checksum(const UINT8* data, std::size_t length);

// The complete frame for the *length payload bytes; *length becomes payload
// + 10. A payload longer than 65525 bytes throws std::out_of_range.
void addFrameToBuffer(UINT8* frame, const UINT8* payload, UINT16* length);

template <class T>
concept WireInteger = std::is_same_v<T, UINT8> || std::is_same_v<T, UINT16> || std::is_same_v<T, UINT32>;

// Writes the value big-endian at pos; pos advances by its width.
template <WireInteger T>
void addIntegerToBuffer(UINT8* buf, UINT16& pos, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        buf[pos + i] = static_cast<UINT8>(static_cast<UINT32>(value) >> (8 * (sizeof(T) - 1 - i)));
    }
    pos = static_cast<UINT16>(pos + sizeof(T));
}

namespace detail {
[[noreturn]] void throwPastEnd(std::size_t pos, std::size_t width, std::size_t size);
} // namespace detail

// Reads a big-endian value at pos of the `size` bytes at buf; pos advances by
// its width. A value reaching past `size` throws std::out_of_range.
template <WireInteger T>
T getIntegerFromBuffer(const UINT8* buf, UINT16& pos, std::size_t size)
{
    if (pos > size || size - pos < sizeof(T)) {
        detail::throwPastEnd(pos, sizeof(T), size);
    }
    UINT32 value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = (value << 8) | buf[pos + i];
    }
    pos = static_cast<UINT16>(pos + sizeof(T));
    return static_cast<T>(value);
}

// The text's bytes at the position (a NUL behind them, so the buffer needs
// one byte more); the position advances by the text's length.
void addStringToBuffer(UINT8* buf, UINT16& pos, const std::string& text);
void addStringToBuffer(UINT8*& p, const std::string& text);

// The `length` bytes at the position; the position advances by `length`. A
// length reaching past the end of the data throws std::out_of_range.
std::string getStringFromBuffer(const UINT8* buf, UINT16& pos, UINT16 length, std::size_t size);
std::string getStringFromBuffer(const UINT8*& p, UINT16 length, const UINT8* end);
std::string getStringFromBuffer(UINT8*& p, UINT16 length, const UINT8* end);

// The two characters at offsets 9 and 10 of a frame of `frameLength` bytes;
// a frame too short for them throws std::out_of_range.
std::string getCommandStringFromBuffer(const UINT8* frame, std::size_t frameLength);

// The name of a by-name telegram: from offset 12 when offset 11 holds a
// blank, else from offset 11, up to the next blank; dataPos becomes the offset
// behind that blank. Scanning stops at offset limit - 2 with dataPos 0 (no
// data). Pass the number of bytes readable at frame as `limit`.
std::string getIdentifierFromBuffer(const UINT8* frame, UINT16& dataPos, UINT16 limit);

// The first frame in a received byte stream: it starts where four 0x02 bytes
// stand; bytes in front belong to no frame (up to three 0x02 at the end may
// still begin one: NeedMore). Once its 8 header bytes are there, an L above
// maxPayloadLength is TooLong; a whole frame is Frame or BadChecksum.
MaVoFrameSearch findFrame(std::span<const UINT8> bytes, UINT32 maxPayloadLength = kMaxPayloadLength);

} // namespace vard::research::mavob

/*
 * Builds and takes apart binary telegrams in buffers that the caller owns; no state is kept
 * between calls. For sending, the field writers fill a payload at a running position and
 * addFrameToBuffer wraps it, so the payload's length must be final by then. For receiving,
 * findFrame locates a frame and checks its length and checksum; the command and name readers then
 * look at fixed offsets from the frame's start, and the string readers advance through the data.
 */
#include "research/protocol/mavob.hpp"

#include "research/runtime/Exception.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace vard::research::mavob {

namespace {
[[noreturn]] void throwMavobFormat(int line, const std::string& text)
{
    exception::traceErrorAndThrow<std::out_of_range>(__FILE__, line, text);
}

constexpr UINT8 kSync[4] = {kSTX, kSTX, kSTX, kSTX};
} // namespace

namespace detail {
void throwPastEnd(std::size_t pos, std::size_t width, std::size_t size)
{
    throwMavobFormat(__LINE__, "MaVo-B field of " + std::to_string(width) + " bytes at position " +
                                   std::to_string(pos) + " runs past the end of the data (" +
                                   std::to_string(size) + " bytes)");
}
} // namespace detail

UINT8 checksum(const UINT8* data, std::size_t length)
{
    UINT8 sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum ^= data[i];
    }
    return sum;
}

void addFrameToBuffer(UINT8* frame, const UINT8* payload, UINT16* length)
{
    const std::size_t n = *length;
    // Tested before anything is written, so a refused payload leaves frame and *length as they
    // were.
    if (n + kFrameOverhead > std::numeric_limits<UINT16>::max()) {
        throwMavobFormat(__LINE__, "MaVo-B payload of " + std::to_string(n) + " bytes does not fit a frame");
    }
    std::memcpy(frame, kSync, 4);
    // L counts the 's' as well: 3 payload bytes give L = 4, a checksum at frame[12] and 13 bytes
    // in all.
    const UINT32 l = static_cast<UINT32>(n + 1);
    frame[4] = static_cast<UINT8>(l >> 24);
    frame[5] = static_cast<UINT8>(l >> 16);
    frame[6] = static_cast<UINT8>(l >> 8);
    frame[7] = static_cast<UINT8>(l);
    frame[8] = 's';
    // An empty payload may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) {
        std::memcpy(frame + 9, payload, n);
    }
    frame[9 + n] = checksum(frame + 8, n + 1);
    *length = static_cast<UINT16>(n + kFrameOverhead);
}

void addStringToBuffer(UINT8* buf, UINT16& pos, const std::string& text)
{
    std::memcpy(buf + pos, text.data(), text.size());
    buf[pos + text.size()] = 0;
    pos = static_cast<UINT16>(pos + text.size());
}

void addStringToBuffer(UINT8*& p, const std::string& text)
{
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    p += text.size();
}

std::string getStringFromBuffer(const UINT8* buf, UINT16& pos, UINT16 length, std::size_t size)
{
    // The first test keeps size - pos from wrapping round to a huge number when pos already lies
    // past the end.
    if (pos > size || size - pos < length) {
        detail::throwPastEnd(pos, length, size);
    }
    std::string text(reinterpret_cast<const char*>(buf + pos), length);
    pos = static_cast<UINT16>(pos + length);
    return text;
}

std::string getStringFromBuffer(const UINT8*& p, UINT16 length, const UINT8* end)
{
    if (p > end || static_cast<std::size_t>(end - p) < length) {
        throwMavobFormat(__LINE__, "MaVo-B string of " + std::to_string(length) + " bytes runs past the end of the data (" +
                                       std::to_string(end >= p ? end - p : 0) + " bytes left)");
    }
    std::string text(reinterpret_cast<const char*>(p), length);
    p += length;
    return text;
}

std::string getStringFromBuffer(UINT8*& p, UINT16 length, const UINT8* end)
{
    // The read works on a copy because a UINT8* cannot bind to const UINT8*&; p moves only once
    // the read has succeeded.
    const UINT8* q = p;
    std::string text = getStringFromBuffer(q, length, end);
    p += length;
    return text;
}

std::string getCommandStringFromBuffer(const UINT8* frame, std::size_t frameLength)
{
    if (frameLength < kCommandOffset + 2) {
        throwMavobFormat(__LINE__, "MaVo-B frame of " + std::to_string(frameLength) + " bytes has no command code");
    }
    return std::string(reinterpret_cast<const char*>(frame + kCommandOffset), 2);
}

std::string getIdentifierFromBuffer(const UINT8* frame, UINT16& dataPos, UINT16 limit)
{
    dataPos = 0;
    if (limit <= kIndexOffset) {
        return std::string();
    }
    const std::size_t start = frame[kIndexOffset] == ' ' ? kIndexOffset + 1 : kIndexOffset;
    // limit is at least 12 here, so the subtraction cannot wrap. At 12, stop is 10 and lies before
    // start: the loop is skipped and the name is empty. With limit 20 and a name from 12 to 14,
    // the blank at 15 gives dataPos 16.
    const std::size_t stop = static_cast<std::size_t>(limit) - 2;
    std::size_t scan = start;
    while (scan < stop) {
        if (frame[scan] == ' ') {
            dataPos = static_cast<UINT16>(scan + 1);
            break;
        }
        ++scan;
    }
    return std::string(reinterpret_cast<const char*>(frame + start), scan > start ? scan - start : 0);
}

MaVoFrameSearch findFrame(std::span<const UINT8> bytes, UINT32 maxPayloadLength)
{
    const std::size_t size = bytes.size();
    const UINT8* data = bytes.data();
    // The first place where four 0x02 bytes stand.
    std::size_t start = 0;
    std::size_t run = 0; // 0x02 bytes in a row ending at i
    std::size_t i = 0;
    for (; i < size; ++i) {
        if (data[i] == kSTX) {
            if (++run == 4) {
                start = i - 3;
                break;
            }
        } else {
            run = 0;
        }
    }
    if (i == size) {
        // No synchronisation; the trailing 0x02 bytes (at most 3) may begin one.
        if (run > 0) {
            // With 7 bytes of which only the last two are 0x02, this returns position 5 and length
            // 2.
            return {MaVoFrameStatus::NeedMore, size - run, run};
        }
        return {size == 0 ? MaVoFrameStatus::NeedMore : MaVoFrameStatus::Drop, 0, size};
    }
    const std::size_t left = size - start;
    if (left < 8) {
        return {MaVoFrameStatus::NeedMore, start, left};
    }
    const UINT8* frame = data + start;
    const UINT32 l = (static_cast<UINT32>(frame[4]) << 24) | (static_cast<UINT32>(frame[5]) << 16) |
                     (static_cast<UINT32>(frame[6]) << 8) | frame[7];
    // The 8 header bytes, L bytes and the checksum. The limit is tested before the bytes at hand
    // are counted, so an oversized L is reported at once instead of asking for more data.
    const std::size_t length = static_cast<std::size_t>(l) + 9;
    if (l > maxPayloadLength) {
        return {MaVoFrameStatus::TooLong, start, length};
    }
    if (left < length) {
        return {MaVoFrameStatus::NeedMore, start, left};
    }
    const bool valid = checksum(frame + 8, l) == frame[8 + l];
    return {valid ? MaVoFrameStatus::Frame : MaVoFrameStatus::BadChecksum, start, length};
}

} // namespace vard::research::mavob

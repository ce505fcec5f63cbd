/*
 * Cuts a TCP byte stream into K47 telegrams, keeping unfinished data at the front of a buffer of
 * fixed size. readCallbackFunction() copies as much as fits, then alternates between
 * findFrameInReceiveBuffer() and processInputData() until no complete telegram is left, and
 * repeats this for the rest of the chunk. The search brings a start marker to the front of the
 * buffer and checks the length behind it by the rule chosen at construction. m_receiveBufferIdx is
 * the number of valid bytes, and every step that consumes data moves the remainder back to offset
 * 0.
 */
#include "research/devices/K47ReceiveBuffer.hpp"

#include "research/runtime/ByteOrder.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/K47Telegram.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vard::research::devices {

#define K47_TRACE(level) ::vard::research::TraceBuf((level), m_traceFile, "", __LINE__)

K47ReceiveBuffer::K47ReceiveBuffer(Rule rule, UINT32 capacity, std::string traceFile, FrameHandler onFrame)
    : m_rule(rule), m_traceFile(std::move(traceFile)), m_onFrame(std::move(onFrame)), m_buffer(capacity)
{
}

// Only the fill level is cleared; the old bytes stay in memory but no longer count. The total of
// skipped bytes is kept.
void K47ReceiveBuffer::reset()
{
    std::lock_guard<std::mutex> lock(m_receiveLock);
    m_receiveBufferIdx = 0;
}

void K47ReceiveBuffer::readCallbackFunction(const UINT8* data, UINT32 length)
{
    K47_TRACE(TLDebug) << "readCallbackFunction(): Called with " << length << " available bytes." << std::endl;
    const UINT32 capacity = getCapacity();
    UINT32 done = 0;
    // A chunk larger than the free space is taken in parts. With 100 bytes free and 250 arriving,
    // 100 are copied and searched first, and the other 150 follow in later rounds as space allows.
    while (done < length) {
        if (m_receiveBufferIdx >= capacity) {
            // Nothing at the front could be consumed although the buffer is
            // full: its bytes cannot form a telegram.
            if (isListener()) {
                K47_TRACE(TLError) << "Parser was unable to consume buffer, resetting buffer index." << std::endl;
            }
            m_skippedBytes += m_receiveBufferIdx;
            // Without this the free space would stay 0, nothing more could be copied and the loop
            // would not end.
            m_receiveBufferIdx = 0;
        }
        const UINT32 freeSpace = capacity - m_receiveBufferIdx;
        const UINT32 left = length - done;
        const UINT32 take = std::min(freeSpace, left);
        if (take < left) {
            K47_TRACE(TLWarning) << "readCallbackFunction(): Input buffer space is to small, transferring only "
                                 << take << " from " << left << " bytes." << std::endl;
        } else {
            K47_TRACE(TLDebug) << "readCallbackFunction(): Transferring " << take << " bytes from TCP to input buffer."
                               << std::endl;
        }
        if (isListener()) {
            K47_TRACE(TLNote) << "(bytesToBeTransferred > 0)" << std::endl;
        }
        {
            std::lock_guard<std::mutex> lock(m_receiveLock);
            std::memcpy(m_buffer.data() + m_receiveBufferIdx, data + done, take);
            m_receiveBufferIdx += take;
        }
        done += take;
        // Each telegram is removed before the next search, so several telegrams in one chunk are
        // delivered in the order they arrived.
        for (UINT32 frameLength = findFrameInReceiveBuffer(); frameLength != 0;
             frameLength = findFrameInReceiveBuffer()) {
            processInputData(frameLength);
        }
        K47_TRACE(TLDebug) << "readCallbackFunction(): No complete frame in input buffer, we are done." << std::endl;
    }
    K47_TRACE(TLDebug) << "readCallbackFunction(): Leaving. Current input buffer fill level is "
                       << m_receiveBufferIdx << " bytes." << std::endl;
}

// count must not exceed the fill level, or the unsigned subtractions below would wrap around.
// Bytes dropped here are counted as skipped, while delivered telegrams are not.
void K47ReceiveBuffer::discardFront(UINT32 count)
{
    if (count == 0) {
        return;
    }
    m_skippedBytes += count;
    std::memmove(m_buffer.data(), m_buffer.data() + count, m_receiveBufferIdx - count);
    m_receiveBufferIdx -= count;
}

void K47ReceiveBuffer::resynchronise(UINT32 from)
{
    const UINT8* b = m_buffer.data();
    // Candidates are only looked for where four bytes still fit. With 10 bytes held and i at 1,
    // memchr covers offsets 1 to 6, and a marker at 6 ends exactly with the data. Adding on the
    // left side avoids an unsigned underflow for short buffers.
    for (UINT32 i = from; i + 4 <= m_receiveBufferIdx; ++i) {
        // memchr finds the candidates' first byte quickly in long garbage.
        const void* t = std::memchr(b + i, 'T', m_receiveBufferIdx - 3 - i);
        if (t == nullptr) {
            break;
        }
        // Jumps to the candidate; if it is no marker, the loop's increment carries on with the
        // byte behind it.
        i = static_cast<UINT32>(static_cast<const UINT8*>(t) - b);
        if (k47::isMarker(b + i)) {
            K47_TRACE(TLDebug) << "Found Packet start @ offset: " << i << std::endl;
            discardFront(i);
            return;
        }
    }
    // The last three bytes stay because they may be the beginning of a marker whose rest comes
    // with the next chunk. Of 10 bytes without a marker, 7 are dropped.
    discardFront(m_receiveBufferIdx > 3 ? m_receiveBufferIdx - 3 : 0);
}

// Returns the length of the telegram at the front, or 0 when more bytes are needed. It drops
// unusable bytes on the way but leaves the telegram itself in place for processInputData().
UINT32 K47ReceiveBuffer::findFrameInReceiveBuffer()
{
    if (isListener()) {
        K47_TRACE(TLDebug) << "findFrameInReceiveBuffer() called with m_receiveBufferIdx: " << m_receiveBufferIdx
                           << std::endl;
    }
    // Each continue follows a resynchronise(1) with at least four bytes held, which drops one byte
    // or more, so the loop comes to an end.
    for (;;) {
        if (m_receiveBufferIdx < 4) {
            return 0;
        }
        if (!k47::isMarker(m_buffer.data())) {
            resynchronise(1);
            continue;
        }
        if (!isListener()) {
            K47_TRACE(TLDebug) << "Found Packet start" << std::endl;
        }
        // The length field starts at byte 4, so it is read only when the whole head has arrived.
        if (m_receiveBufferIdx < k47::kHeadSize) {
            return 0;
        }
        const UINT32 length = research::detail::memreadcLE<UINT16>(m_buffer.data() + 4);
        if (isListener()) {
            K47_TRACE(TLDebug) << "MessageLength field content: " << length << std::endl;
            if (length != k47::kFullLength) {
                // A false marker or a damaged telegram: look for the next one.
                K47_TRACE(TLDebug) << "Skipping start marker with message length " << length << "." << std::endl;
                // Starting at offset 1 passes over the rejected marker, which would otherwise be
                // found again at once.
                resynchronise(1);
                continue;
            }
            if (length < m_receiveBufferIdx) {
                return length;
            }
            K47_TRACE(TLNote) << "No end of message within buffer found, so it's not a complete frame in the buffer "
                                 "(yet)"
                              << std::endl;
            return 0;
        }
        // Compact: the next telegram's marker must follow at the length.
        if (length < k47::kHeadSize || length + 4 > getCapacity()) {
            K47_TRACE(TLDebug) << "Skipping start marker with message length " << length << "." << std::endl;
            resynchronise(1);
            continue;
        }
        // A telegram of 100 bytes is confirmed once 104 are held. The extra four stay in the
        // buffer as the start of the next telegram.
        if (m_receiveBufferIdx < length + 4) {
            K47_TRACE(TLNote) << "No end marker found, so it's not a complete frame (yet)" << std::endl;
            return 0;
        }
        if (!k47::isMarker(m_buffer.data() + length)) {
            K47_TRACE(TLDebug) << "Skipping start marker: no telegram follows at its message length " << length
                               << "." << std::endl;
            resynchronise(1);
            continue;
        }
        K47_TRACE(TLDebug) << "length and search window 'i' match -> we found a complete message with length: "
                           << length << std::endl;
        return length;
    }
}

void K47ReceiveBuffer::processInputData(UINT32 frameLength)
{
    K47_TRACE(TLDebug) << "processInputData(): got receiveBuffer with message length " << frameLength << std::endl;
    if (k47::isMarker(m_buffer.data()) && m_onFrame) {
        // The handler gets a pointer into the buffer itself. The bytes are moved or overwritten
        // after it returns, so it must copy whatever it wants to keep.
        m_onFrame(m_buffer.data(), frameLength);
    }
    if (frameLength < m_receiveBufferIdx) {
        if (isListener()) {
            K47_TRACE(TLNote) << "More data in buffer, move them to the buffer start." << std::endl;
        }
        // Source and target can overlap when more than one frame length remains, which memmove
        // allows and memcpy does not.
        std::memmove(m_buffer.data(), m_buffer.data() + frameLength, m_receiveBufferIdx - frameLength);
        m_receiveBufferIdx -= frameLength;
    } else {
        m_receiveBufferIdx = 0;
    }
}

#undef K47_TRACE

} // namespace vard::research::devices

// Cuts K47 telegrams out of a TCP byte stream: received chunks are appended
// to a buffer of fixed capacity, and every complete telegram at its front is
// handed to the frame handler (in place) and consumed; the rest moves to the
// buffer's start.
//
// The buffer always resynchronises on the "TEST" marker: bytes before it are
// skipped, and a marker whose length field cannot belong to a telegram (a
// full telegram's length other than 14460, a compact telegram not followed
// by the next marker at its length) is skipped and the search goes on. A
// chunk larger than the free space is taken in parts, with the telegrams
// consumed between them, so nothing is dropped while telegrams can be
// consumed.
//
// Completeness: a full telegram once more than 14460 bytes are buffered, a
// compact telegram once the next telegram's "TEST" lies at its length (so the
// last telegram of a stream waits for the next one).
//
// One thread feeds the buffer; the lock guards only the copying of chunks.
#pragma once

#include "research/runtime/Types.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vard::research::devices {

class K47ReceiveBuffer
{
public:
    enum class Rule { FullTelegram, CompactTelegram };
    // A complete telegram at the buffer's front; valid during the call.
    using FrameHandler = std::function<void(const UINT8* data, UINT32 length)>;

    static constexpr UINT32 kListenerCapacity = 1000000;
    static constexpr UINT32 kClientCapacity = 65536;

    // `traceFile` names the device's source file in the trace lines.
    K47ReceiveBuffer(Rule rule, UINT32 capacity, std::string traceFile, FrameHandler onFrame);
    K47ReceiveBuffer(const K47ReceiveBuffer&) = delete;
    K47ReceiveBuffer& operator=(const K47ReceiveBuffer&) = delete;

    // Takes one received chunk and consumes every telegram it completes.
    void readCallbackFunction(const UINT8* data, UINT32 length);

    // Discards every buffered byte.
    void reset();
    UINT32 getFillLevel() const { return m_receiveBufferIdx; }
    const UINT8* data() const { return m_buffer.data(); }
    UINT32 getCapacity() const { return static_cast<UINT32>(m_buffer.size()); }
    // Bytes skipped while searching for telegrams, over the buffer's life.
    UINT64 getSkippedBytes() const { return m_skippedBytes; }

private:
    bool isListener() const { return m_rule == Rule::FullTelegram; }
    // The length of the complete telegram at the front, or 0.
    UINT32 findFrameInReceiveBuffer();
    // Moves the first "TEST" at or after `from` to the front; without one,
    // keeps the last three bytes (a marker split across chunks).
    void resynchronise(UINT32 from);
    void processInputData(UINT32 frameLength);
    void discardFront(UINT32 count);

    const Rule m_rule;
    const std::string m_traceFile;
    FrameHandler m_onFrame;
    std::vector<UINT8> m_buffer;
    UINT32 m_receiveBufferIdx = 0;
    UINT64 m_skippedBytes = 0;
    std::mutex m_receiveLock;
};

} // namespace vard::research::devices

// What a frame finder of the scanner command telegrams (MaVo-A text frames,
// MaVo-B binary frames) found at the front of a received byte span. The
// finders (mavoa::findFrame, mavob::findFrame) keep no state: a receiver calls
// one on its buffer, acts on the answer with its own drop and trace rules,
// removes what it handled and calls again.
#pragma once

#include <cstddef>

namespace vard::research {

enum class MaVoFrameStatus {
    // A complete, valid frame at [start, start + length); the bytes in front
    // of start belong to no frame.
    Frame,
    // A frame (or, in MaVo-B, a possible synchronisation) begins at start but
    // has not arrived whole; the bytes in front of start belong to no frame.
    NeedMore,
    // Nothing in the span can begin a frame: all `length` bytes (start 0) can go.
    Drop,
    // A complete MaVo-B frame at [start, start + length) whose checksum does not match.
    BadChecksum,
    // A frame begins at start but is longer than the receiver accepts: in
    // MaVo-B `length` is the frame length its header gives (L + 9); in MaVo-A
    // the bytes from start (no ETX within the limit).
    TooLong,
};

struct MaVoFrameSearch {
    MaVoFrameStatus status = MaVoFrameStatus::NeedMore;
    std::size_t start = 0;
    std::size_t length = 0;

    bool isFrame() const { return status == MaVoFrameStatus::Frame; }
    // Offset of the first byte behind the frame (or the dropped bytes).
    std::size_t end() const { return start + length; }
};

const char* getFrameStatusName(MaVoFrameStatus status);

} // namespace vard::research

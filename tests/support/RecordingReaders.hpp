// What each reader of recordings makes of one file: the scans (by number) and
// the log texts it yields, in the order it yields them, and the damage it
// reports. For tests that compare the readers with what was written.
#pragma once

#include "research/recording/FrameIndex.hpp"
#include "research/recording/RecordingDamage.hpp"
#include "research/runtime/Types.hpp"

#include <string>
#include <vector>

namespace vard::research {
class Serializable;
}

namespace testsupport {

struct ReaderYield
{
    bool opened = true;
    std::vector<vard::research::UINT16> scans;
    std::vector<std::string> texts;
    vard::research::RecordingDamage damage;

    // Takes a scan's number or a log message's text.
    void take(const vard::research::Serializable& msg);
};

// The untimed replay from the first record to the end.
ReaderYield replayRecording(const std::string& path);

// The frame index the indexer makes (with the policy check on, as the
// workbench opens recordings); the scans are not filled in. `rebuilt`: the
// stored index did not fit and was built anew.
ReaderYield indexRecording(const std::string& path, vard::research::FrameIndex& out, bool& rebuilt);

// Every frame of `frames` loaded by the frame loader (in file order or
// shuffled), the yields put together in frame order, as a replay shows them.
ReaderYield loadFrames(const std::string& path, const vard::research::FrameIndex& frames, bool shuffled);

} // namespace testsupport

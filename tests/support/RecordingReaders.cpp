/*
 * Reads one recording in three ways (replay, indexing, and loading frame by frame) and reduces the
 * outcome to a ReaderYield. Replay and frame loading collect scan numbers and log texts through
 * take(), so their results can be compared directly. loadFrames() needs the index that
 * indexRecording() fills.
 */
#include "support/RecordingReaders.hpp"

#include "research/data/Scan.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/FrameLoader.hpp"
#include "research/recording/SerializableFactory.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UntimedReplay.hpp"
#include "research/runtime/EventMonitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace testsupport {

using namespace vard::research;

// Scans and log texts go into separate lists, so their order relative to each other is lost; other
// messages are ignored.
void ReaderYield::take(const Serializable& msg)
{
    if (const auto* scan = dynamic_cast<const Scan*>(&msg)) {
        scans.push_back(scan->getScanNumber());
    } else if (const auto* log = dynamic_cast<const LogMsg*>(&msg)) {
        texts.push_back(log->getText());
    }
}

ReaderYield replayRecording(const std::string& path)
{
    ReaderYield y;
    EventMonitor monitor;
    const EventMonitor::Mask shutdown = monitor.newEvent();
    UntimedReplay r(monitor, shutdown);
    // Registered before the replay starts, so the handler sees messages from the first one on.
    r.getSerializer().registerMessageHandler(
        [&](const Serializable& msg, UINT8) {
            y.take(msg);
            return true;
        },
        DataTypeFilter::allTypes());
    y.opened = r.openFile(path);
    if (y.opened) {
        r.start(DataTypeUndefined);
        y.damage = r.getDamage();
    }
    return y;
}

ReaderYield indexRecording(const std::string& path, FrameIndex& out, bool& rebuilt)
{
    ReaderYield y;
    FrameIndexer indexer(out);
    y.opened = indexer.readFile(path.c_str(), true);
    y.damage = indexer.getDamage();
    rebuilt = indexer.hasRebuiltStoredIndex();
    return y;
}

ReaderYield loadFrames(const std::string& path, const FrameIndex& frames, bool shuffled)
{
    ReaderYield y;
    // An empty index returns before the file is touched.
    if (frames.empty()) {
        y.opened = false;
        return y;
    }
    UMRFileIn reader(path, false);
    reader.setPassBrokenChain(true);
    const SerializableFactory factory;
    FrameLoader loader(reader, factory);
    std::vector<std::size_t> order(frames.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (shuffled) {
        // The fixed seed repeats the same order on each run.
        std::mt19937 random(7);
        std::shuffle(order.begin(), order.end(), random);
    }
    // Results are kept by frame index, so loading in the order 2, 0, 1 still joins them as 0, 1, 2
    // and a shuffled run compares equal to a sequential one.
    std::vector<ReaderYield> perFrame(frames.size());
    for (std::size_t k : order) {
        Frame frame;
        // A failed load is recorded without ending the loop, so the remaining frames are still
        // tried.
        EXPECT_TRUE(loader.load(frames, k, frame)) << "frame " << k;
        for (auto it = frame.begin(); it != frame.end(); ++it) {
            perFrame[k].take(*it);
        }
    }
    for (const ReaderYield& f : perFrame) {
        y.scans.insert(y.scans.end(), f.scans.begin(), f.scans.end());
        y.texts.insert(y.texts.end(), f.texts.begin(), f.texts.end());
    }
    y.damage = loader.getDamage();
    return y;
}

} // namespace testsupport

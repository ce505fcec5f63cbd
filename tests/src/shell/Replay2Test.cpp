/*
 * Plays small generated recordings through a Replay2 into a Multiplexer and checks what registered
 * handlers receive, in what order and when. The fixture holds the multiplexer, a temporary
 * directory and the count of stop callbacks. Handlers run on the replay thread, so the tests
 * register them before play(), then poll atomics or locked counts and look at the results once the
 * replay has got far enough. Most tests switch timing off to run at full speed; those about gaps
 * and speed leave it on and measure elapsed time with wide bounds.
 */
#include "shell/Replay2.hpp"

#include "support/DamagedRecording.hpp"
#include "support/PollWait.hpp"
#include "support/RecordingBuilder.hpp"
#include "ShellRecordings.hpp"
#include "support/TraceCapture.hpp"

#include "research/data/Scan.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/recording/UMRFileIn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace vard::research;
using testsupport::waitFor;

namespace {

// A type that no class reads.
constexpr DataType kReplayUnknownType = static_cast<DataType>(0x7E01);

// One message as the handler received it; scanNumber is -1 for anything that is not a Scan.
struct ReplayDelivery {
    DataType type;
    INT64 filePos;
    long offsetMs;
    int scanNumber;
};

// Collects what the replay delivers, on the replay thread.
class ReplayCollector
{
public:
    // The handler captures this and the collector does not unregister it, so a collector must
    // outlive the replay that delivers to it. The tests declare it before the Replay2, which is
    // therefore destroyed first.
    explicit ReplayCollector(Multiplexer& mux)
    {
        m_handle = mux.registerMessageHandler(
            [this](Multiplexer::SerializablePtr m, UINT8, INT64 pos, const time_duration& offset) {
                // The lock stays held while m_onMessage runs. That function must not call count()
                // or deliveries(), which would lock the same non-recursive mutex again; it gets
                // the count as its argument instead.
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto* scan = dynamic_cast<const Scan*>(m.get());
                m_deliveries.push_back({m->getDataType(), pos, static_cast<long>(offset.total_milliseconds()),
                                        scan != nullptr ? scan->getScanNumber() : -1});
                // True keeps the handler registered, false has the multiplexer remove it.
                return m_onMessage ? m_onMessage(m_deliveries.size()) : true;
            },
            DataTypeFilter::allTypes(), "collector");
    }
    // Returns a copy made under the lock, so a test can walk through it while the replay thread
    // goes on appending.
    std::vector<ReplayDelivery> deliveries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries.size();
    }
    // Runs on the replay thread after each delivery; its result is the
    // handler's.
    void onMessage(std::function<bool(std::size_t)> f) { m_onMessage = std::move(f); }
    Multiplexer::Handle handle() const { return m_handle; }

private:
    mutable std::mutex m_mutex;
    std::vector<ReplayDelivery> m_deliveries;
    // Set without the lock, so it has to be in place before play() starts deliveries.
    std::function<bool(std::size_t)> m_onMessage;
    Multiplexer::Handle m_handle;
};

// Each test makes its Replay2 as a local variable, so it is gone before the multiplexer and the
// directory with its recording are destroyed.
class Replay2Test : public ::testing::Test
{
protected:
    // Five scans 80 ms apart (or at the times given); frame 1 also holds a
    // message of a type without a class.
    std::string makeRecording(std::vector<int> times = testsupport::ShellRecording::evenTimes(5, 80))
    {
        testsupport::ShellRecording rec;
        rec.timesMs = std::move(times);
        // The extra message is stamped one millisecond after its frame: with frames 80 ms apart it
        // lies at offset 81, between scans 1 and 2.
        rec.extras = [](UMRStreamOut& out, int k, const ptime& time) {
            if (k == 1) {
                out.write(testsupport::BlobMessage(kReplayUnknownType, {9, 9}), 2,
                          time + boost::posix_time::milliseconds(1));
            }
        };
        const std::string name = m_dir.file("replay.umr").string();
        EXPECT_TRUE(rec.write(name));
        return name;
    }

    testsupport::TempDir m_dir;
    Multiplexer m_mux;
    // Counts the stop callbacks; atomic because the test polls it while the replay is running.
    std::atomic<int> m_stops{0};
};

} // namespace

TEST_F(Replay2Test, UntimedReplayDeliversEveryMessageWithPositionAndOffsetAndStopsOnceAtTheEnd)
{
    const std::string name = makeRecording();
    const std::vector<INT64> scans = testsupport::ShellRecording::scanPositions(name);
    ASSERT_EQ(scans.size(), 5u);
    ReplayCollector collector(m_mux);
    Replay2 replay(&m_mux, [this] { ++m_stops; });
    // Makes sure of the premise: there is no buffer for this type, so the message further down
    // really arrives without a class.
    ASSERT_EQ(replay.getBuffer(kReplayUnknownType), nullptr);
    ASSERT_TRUE(replay.openFile(name));
    replay.setUseTiming(false);
    testsupport::TraceCapture trace;
    replay.play();
    // Both conditions are awaited because the callback and the change of state need not become
    // visible at the same moment.
    ASSERT_TRUE(waitFor([&] { return m_stops.load() > 0 && replay.getState() == Replay2::StateStopped; }));
    const auto got = collector.deliveries();
    // Five scans, the message without a class as it was recorded (a copy
    // keeps it), and the frame index.
    ASSERT_EQ(got.size(), 7u);
    for (int k = 0; k < 5; ++k) {
        // The message without a class sits at index 2, so scans 0 and 1 keep their index and later
        // ones move up by one: scan 2 is got[3], scan 4 is got[5].
        const ReplayDelivery& scan = got[k < 2 ? k : k + 1];
        EXPECT_EQ(scan.scanNumber, k);
        EXPECT_EQ(scan.filePos, scans[k]);
        EXPECT_EQ(scan.offsetMs, 80 * k);
    }
    EXPECT_EQ(got[2].type, kReplayUnknownType);
    EXPECT_EQ(got[2].offsetMs, 81);
    EXPECT_EQ(got[6].type, DataTypeFrameIndex);
    EXPECT_FALSE(trace.contains("Replay2 skipping unknown message type"));
    EXPECT_TRUE(replay.isAtEnd());
    // Reaching the end stops the playing but not the thread, which stays ready for another seek or
    // play. closeFile() ends it and must not report a second stop.
    EXPECT_TRUE(replay.isReplayThreadRunning());
    EXPECT_EQ(m_stops.load(), 1);
    replay.closeFile();
    EXPECT_FALSE(replay.isReplayThreadRunning());
    EXPECT_EQ(m_stops.load(), 1);
}

TEST_F(Replay2Test, SeekBeforeTheThreadRunsIsDoneDirectlyAndPlayingStartsThere)
{
    const std::string name = makeRecording();
    const std::vector<INT64> scans = testsupport::ShellRecording::scanPositions(name);
    ReplayCollector collector(m_mux);
    Replay2 replay(&m_mux, [this] { ++m_stops; });
    ASSERT_TRUE(replay.openFile(name));
    replay.setUseTiming(false);
    // play() has not been called yet, so no thread exists that could serve the seek.
    ASSERT_TRUE(replay.seek(scans[3]));
    replay.play();
    ASSERT_TRUE(waitFor([&] { return m_stops.load() > 0; }));
    const auto got = collector.deliveries();
    // Scans 3 and 4 are sure to follow the seek; only the first delivery is looked at closely.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].scanNumber, 3);
    EXPECT_EQ(got[0].filePos, scans[3]);
    // The offset still counts from the start of the recording, not from the place of the seek: 3 *
    // 80 ms.
    EXPECT_EQ(got[0].offsetMs, 240);
}

TEST_F(Replay2Test, SeekWhileTheThreadWaitsIsServedByTheThread)
{
    const std::string name = makeRecording();
    const std::vector<INT64> scans = testsupport::ShellRecording::scanPositions(name);
    ReplayCollector collector(m_mux);
    Replay2 replay(&m_mux, [this] { ++m_stops; });
    ASSERT_TRUE(replay.openFile(name));
    replay.setUseTiming(false);
    replay.play();
    // At the end of the first run the thread is idle but alive, which is the state this test needs
    // for its seek.
    ASSERT_TRUE(waitFor([&] { return m_stops.load() == 1; }));
    ASSERT_TRUE(replay.isReplayThreadRunning());
    testsupport::TraceCapture trace;
    ASSERT_TRUE(replay.seek(scans[4]));
    // The two messages show the request being handed over and then taken up by the thread, as
    // opposed to the direct seek before the first play().
    EXPECT_TRUE(trace.contains("Sending seek signal"));
    EXPECT_TRUE(trace.contains("Received Seek signal"));
    replay.play();
    ASSERT_TRUE(waitFor([&] { return m_stops.load() == 2; }));
    const auto got = collector.deliveries();
    // Seven messages came from the first run. The second adds scan 4 and the frame index, so index
    // 7 is the first delivery after the seek.
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[7].scanNumber, 4);
}

TEST_F(Replay2Test, AHandlerReturningFalseIsRemovedAndAHandlerMayStopTheReplay)
{
    const std::string name = makeRecording();
    ReplayCollector quitter(m_mux);
    quitter.onMessage([](std::size_t) { return false; });
    ReplayCollector stopper(m_mux);
    Replay2 replay(&m_mux, [this] { ++m_stops; });
    // This runs inside a delivery on the replay thread, so stop() must return without waiting for
    // that thread to end. The count includes the current message: the replay stops at the second.
    stopper.onMessage([&replay](std::size_t n) {
        if (n == 2) {
            replay.stop();
        }
        return true;
    });
    ASSERT_TRUE(replay.openFile(name));
    replay.setUseTiming(false);
    replay.play();
    ASSERT_TRUE(waitFor([&] { return stopper.count() == 2 && replay.getState() == Replay2::StateStopped; }));
    // The quitter saw the first message, returned false and missed the second, which the stopper
    // still received.
    EXPECT_EQ(quitter.count(), 1u);
    EXPECT_FALSE(m_mux.isRegistered(quitter.handle()));
    // Stopped by a handler, not by the end: no stop callback.
    EXPECT_EQ(m_stops.load(), 0);
    EXPECT_EQ(stopper.count(), 2u);
}

TEST_F(Replay2Test, TimedReplayCutsAGapOverOneSecondToOneSecondAndWarns)
{
    // A gap of a minute: replayed uncut it would leave the bound below far
    // behind, while the cut second leaves room for a loaded machine.
    const std::string name = makeRecording({0, 60000});
    ReplayCollector collector(m_mux);
    Replay2 replay(&m_mux, [this] { ++m_stops; });
    ASSERT_TRUE(replay.openFile(name));
    testsupport::TraceCapture trace;
    const auto begin = std::chrono::steady_clock::now();
    replay.play();
    // The wait is longer than the 20 s bound below, so a replay that is merely too slow fails on
    // the measured time and not on a timeout.
    ASSERT_TRUE(waitFor([&] { return collector.count() >= 2; }, std::chrono::seconds(40)));
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    // A little under the full second, to allow for timer tolerance.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    EXPECT_TRUE(trace.contains("Delay too long, cutting to 1s. Please check the timestamps in the file"));
    replay.closeFile();
}

TEST_F(Replay2Test, SpeedZeroWaitsWithoutDeliveringUntilTheSpeedChanges)
{
    const std::string name = makeRecording();
    ReplayCollector collector(m_mux);
    Replay2 replay(&m_mux, [this] { ++m_stops; });
    ASSERT_TRUE(replay.openFile(name));
    // Set before play(), so that not even the first message gets out.
    replay.setSpeed(0.0f);
    replay.play();
    // Nothing may arrive; the bound only limits how long the test looks.
    EXPECT_FALSE(waitFor([&] { return collector.count() > 0; }, std::chrono::milliseconds(300)));
    // The waiting thread has to notice the new speed by itself, as play() is not called again. At
    // eightfold speed the 320 ms between first and last scan take 40 ms.
    replay.setSpeed(8.0f);
    ASSERT_TRUE(waitFor([&] { return m_stops.load() == 1; }, std::chrono::seconds(10)));
    // All seven messages arrive, so none was lost or passed over during the wait.
    EXPECT_EQ(collector.count(), 7u);
}

TEST_F(Replay2Test, TimedReplayKeepsTheRecordedSpacingScaledByTheSpeed)
{
    const std::string name = makeRecording(testsupport::ShellRecording::evenTimes(4, 200));
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::mutex arrivalsMutex;
    m_mux.registerMessageHandler(
        [&](Multiplexer::SerializablePtr m, UINT8, INT64, const time_duration&) {
            // Only scans are timed; the extra message in frame 1 and the frame index would spoil
            // the count of four.
            if (Scan::isCompatibleDataType(m->getDataType())) {
                std::lock_guard<std::mutex> lock(arrivalsMutex);
                arrivals.push_back(std::chrono::steady_clock::now());
            }
            return true;
        },
        DataTypeFilter::allTypes(), "clock");
    Replay2 replay(&m_mux, [this] { ++m_stops; });
    ASSERT_TRUE(replay.openFile(name));
    replay.setSpeed(2.0f);
    replay.play();
    ASSERT_TRUE(waitFor([&] { return m_stops.load() == 1; }, std::chrono::seconds(10)));
    std::lock_guard<std::mutex> lock(arrivalsMutex);
    ASSERT_EQ(arrivals.size(), 4u);
    // 600 ms of recording at double speed.
    EXPECT_GE(arrivals.back() - arrivals.front(), std::chrono::milliseconds(280));
}

TEST_F(Replay2Test, WithoutAFileNothingPlaysAndAnUnreadableFileOpensNothing)
{
    // Built without a stop callback, which is optional.
    Replay2 replay(&m_mux);
    testsupport::TraceCapture trace;
    replay.play();
    EXPECT_TRUE(trace.contains("No UMR-file opened for replay"));
    EXPECT_FALSE(replay.isReplayThreadRunning());
    // A failed open leaves the replay closed, so the seek is refused and closeFile() merely
    // reports that there is nothing to close.
    EXPECT_FALSE(replay.openFile(m_dir.file("missing.umr").string()));
    EXPECT_FALSE(replay.isFileOpen());
    EXPECT_FALSE(replay.seek(0));
    EXPECT_TRUE(trace.contains("File not open"));
    replay.closeFile();
    EXPECT_TRUE(trace.contains("Replay2 file is closed already"));
}

// Every kind of damage that leaves the trailer: played forward untimed, the
// replay delivers every intact scan and log message once, in order, at the
// position the generator wrote it, goes on past the damage without a read
// error, and says what it passed over as a reader of every record finds it;
// a handler asking meanwhile learns what lies before its message.
TEST_F(Replay2Test, EveryKindOfDamageIsPassedOverWithEveryIntactRecordDeliveredOnceAndCounted)
{
    using testsupport::DamagedRecording;
    using testsupport::Depth;
    for (const testsupport::DamageCase& damageCase : testsupport::allDamageCases()) {
        const DamagedRecording rec = testsupport::makeDamagedRecording(damageCase.damage, damageCase.storedIndex, 8);
        if (!rec.hasTrailer) {
            continue; // opened only after a repair
        }
        SCOPED_TRACE(damageCase.name());
        const std::string name = m_dir.file("damaged.umr").string();
        rec.writeFile(name);
        // Each case has its own multiplexer, because the handler refers to this round's vectors
        // and must not be called in the next.
        Multiplexer mux;
        std::atomic<int> stops{0};
        Replay2 replay(&mux, [&stops] { ++stops; });
        // The handler fills these vectors without a lock. The test reads them only after the stop
        // has been counted and the state is stopped, when no more deliveries come.
        std::vector<UINT16> scans;
        std::vector<INT64> scanPositions;
        std::vector<std::string> texts;
        // Whether the handler was told of damage, by the last scan before
        // the damaged record and by every message from there on.
        std::vector<bool> toldAtScan;
        mux.registerMessageHandler(
            [&](Multiplexer::SerializablePtr m, UINT8, INT64 pos, const time_duration&) {
                if (const auto* scan = dynamic_cast<const Scan*>(m.get())) {
                    scans.push_back(scan->getScanNumber());
                    scanPositions.push_back(pos);
                    // Asks for the damage from within the delivery, so each entry tells what the
                    // replay knew at the moment of that scan.
                    toldAtScan.push_back(replay.getDamage().any());
                } else if (const auto* log = dynamic_cast<const LogMsg*>(m.get())) {
                    texts.push_back(log->getMsg());
                }
                return true;
            },
            DataTypeFilter::allTypes(), "damage");
        ASSERT_TRUE(replay.openFile(name));
        replay.setUseTiming(false);
        replay.play();
        ASSERT_TRUE(waitFor([&] { return stops.load() > 0 && replay.getState() == Replay2::StateStopped; }));
        EXPECT_EQ(scans, rec.intactScanNumbers(Depth::Bodies));
        EXPECT_EQ(texts, rec.intactTexts(Depth::Bodies));
        std::vector<INT64> offsets;
        std::vector<bool> damageBefore;
        // Negative when the case has no damage that counts. With a first place of 500, an intact
        // scan at 400 expects false and one at 500 or later expects true.
        const INT64 firstPlace = rec.expectedDamage(Depth::Bodies).firstPlace;
        for (const DamagedRecording::Record& r : rec.records) {
            if (r.isScan() && r.intact) {
                offsets.push_back(r.offset);
                // A link that breaks into a record is damage before it.
                damageBefore.push_back(firstPlace >= 0 && firstPlace <= r.offset);
            }
        }
        EXPECT_EQ(scanPositions, offsets);
        EXPECT_EQ(toldAtScan, damageBefore);
        EXPECT_FALSE(replay.hasStoppedOnReadError());
        EXPECT_EQ(replay.getDamage(), rec.expectedDamage(Depth::Bodies)) << replay.getDamage().describe();
        EXPECT_EQ(stops.load(), 1);
    }
}

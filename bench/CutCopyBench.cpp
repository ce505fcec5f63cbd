// Copying a range of a recording: the untimed copy through Replay2, the
// Multiplexer and the recording writer (decode and encode of every message)
// against the direct byte copy of the same range, and the direct copy against
// cp on the same file system. The recording (about 150 MB of scans with
// 5000 points each and a label list per frame, in /dev/shm so the page cache
// is warm) is made once and removed at the end.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"
#include "QuietTrace.hpp"

#include "shell/FileWriter.hpp"
#include "shell/Multiplexer.hpp"
#include "shell/Replay2.hpp"

#include "research/data/LabeledObject.hpp"
#include "research/data/Scan.hpp"
#include "research/data/ScanPoint.hpp"
#include "research/data/ScannerInfo.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UMRStreamOut.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

using namespace vard::research;

namespace {

// Frames are written 80 ms apart, so 1000 of them span about 80 s of recorded time, and the
// largest frame number, 999, fits the UINT16 scan number.
constexpr int kCutBenchScans = 1000;
constexpr int kCutBenchPoints = 5000;

// The constructor writes the source file and reads it back to find its message range. The
// destructor deletes the folder with everything the benchmarks copied into it.
class CutBenchRecording
{
public:
    CutBenchRecording() : m_dir("/dev/shm/rangoram-cut-bench-" + std::to_string(::getpid()))
    {
        std::filesystem::create_directories(m_dir);
        m_path = m_dir + "/source.umr";
        UMRStreamOut out(m_path);
        const ptime t0(boost::gregorian::date(2024, 3, 1), boost::posix_time::hours(12));
        for (int k = 0; k < kCutBenchScans; ++k) {
            const ptime t = t0 + boost::posix_time::milliseconds(80 * k);
            Scan scan(kCutBenchPoints);
            ScannerInfo info;
            info.setDeviceID(1);
            info.setScanNumber(static_cast<UINT16>(k));
            info.setTimestamps(t, t + boost::posix_time::milliseconds(40));
            ScannerInfoVector infos{info};
            scan.setScannerInfos(infos);
            scan.setScanNumber(static_cast<UINT16>(k));
            scan.setStartTimestamp(t);
            scan.setEndTimestamp(t + boost::posix_time::milliseconds(40));
            for (int i = 0; i < kCutBenchPoints; ++i) {
                ScanPoint& p = scan.addNewPoint();
                p.setCartesian(10.0f + 0.001f * static_cast<float>(i), 0.01f * static_cast<float>(i % 400), 0.0f, true);
                // The channels cycle through 0 to 3, while y above repeats every 400 points: point
                // 4999 gets x = 14.999, y = 1.99 and channel 3.
                p.setChannel(static_cast<UINT8>(i % 4));
                p.setDeviceID(1);
            }
            out.write(scan, 1, t);
            LabeledObjectList labels;
            LabeledObject label;
            label.height = 4.0f;
            label.width = 2.0f;
            // Ids run from 1 to 50 and then repeat: frame 49 gets 50, frame 50 gets 1 again.
            label.tracking_id = static_cast<UINT16>(k % 50 + 1);
            labels.labels.assign(8, label);
            out.write(labels, 1, t + boost::posix_time::milliseconds(1));
        }
        // The file has to be finished before the reader below opens the same path.
        out.close();
        UMRFileIn in(m_path, false);
        std::lock_guard<std::recursive_mutex> lock(in.getMutex());
        in.firstMsg();
        m_start = in.getPos();
        // lastMsg() is needed for its effect on the reader: it moves to the last message, which
        // skipMsg() then steps over.
        m_end = in.lastMsg() != nullptr ? in.getPos() : 0;
        // Up to the frame index: the range a cut of the whole recording covers.
        in.skipMsg(false);
        // The end is exclusive, one past the last message, so end minus start is the byte count of
        // the range.
        m_end = in.getPos();
    }
    ~CutBenchRecording()
    {
        // With an error code remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& path() const { return m_path; }
    std::string target(const char* name) const { return m_dir + "/" + name; }
    INT64 start() const { return m_start; }
    INT64 end() const { return m_end; }

private:
    std::string m_dir;
    std::string m_path;
    INT64 m_start = 0;
    INT64 m_end = 0;
};

// The recording is built on the first call, which each benchmark makes ahead of its timed loop,
// and is then shared until the program exits. Tracing is quieted first, so that already holds
// while the file is written.
CutBenchRecording& cutBenchRecording()
{
    benchtrace::quiet();
    static CutBenchRecording recording;
    return recording;
}

void BM_Cp(benchmark::State& state)
{
    CutBenchRecording& rec = cutBenchRecording();
    const std::string command = "cp '" + rec.path() + "' '" + rec.target("cp.umr") + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    // cp copies the whole file, so its full size counts here, whereas the other two benchmarks
    // count only the message range.
    state.SetBytesProcessed(state.iterations() * static_cast<INT64>(std::filesystem::file_size(rec.path())));
}

void BM_DirectCopy(benchmark::State& state)
{
    CutBenchRecording& rec = cutBenchRecording();
    for (auto _ : state) {
        if (RecordingRangeCopy::copy(rec.path(), rec.target("direct.umr"), rec.start(), rec.end(), {}) !=
            RecordingRangeCopy::Copied) {
            state.SkipWithError("direct copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (rec.end() - rec.start()));
}

// Each pass sets up a new replay whose messages reach the writer through the handler, then waits
// for the stop callback. The setup is inside the timed loop.
void BM_UntimedCopy(benchmark::State& state)
{
    CutBenchRecording& rec = cutBenchRecording();
    std::size_t messages = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        // The callbacks capture these by reference. Locals are destroyed in reverse order, so the
        // replay goes before the flag, the multiplexer and the writer it leads to.
        std::mutex mutex;
        std::condition_variable done;
        bool stopped = false;
        Multiplexer mux;
        std::ofstream file(rec.target("untimed.umr"), std::ios::binary | std::ios::trunc);
        UMRStreamOut writer(file);
        mux.registerMessageHandler(
            [&](Multiplexer::SerializablePtr message, UINT8 deviceId, INT64 pos, const time_duration& offset) {
                // A message at or past the end is reported as handled but neither written nor
                // counted.
                if (pos >= rec.end()) {
                    return true;
                }
                ++messages;
                // The handler gets a duration but the writer takes a point in time, so the offset
                // is added to the 1970 epoch.
                return writer.write(*message, deviceId, ptime(boost::gregorian::date(1970, 1, 1)) + offset);
            },
            DataTypeFilter::allTypes(), "bench");
        Replay2 replay(&mux, [&] {
            // Setting the flag under the mutex keeps the wake-up from slipping between the
            // waiter's check and its sleep.
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
            done.notify_all();
        });
        replay.openFile(rec.path());
        replay.setUseTiming(false);
        replay.seek(rec.start());
        // Taken after the setup, so the allocation count covers only the replay itself.
        const std::size_t before = benchalloc::allocations();
        replay.play();
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate also covers a replay that stops before the wait begins: the flag is
            // already set and the wait returns at once.
            done.wait_for(lock, std::chrono::seconds(120), [&] { return stopped; });
        }
        allocations += benchalloc::allocations() - before;
        writer.close();
    }
    state.SetBytesProcessed(state.iterations() * (rec.end() - rec.start()));
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    // Both totals run over all passes: 6000 allocations for 2000 messages would give 3.
    state.counters["allocs/msg"] = messages > 0 ? static_cast<double>(allocations) / static_cast<double>(messages) : 0;
}

// Wall time is used because cp works in a child process, whose CPU time the benchmark's own thread
// would not show.
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UntimedCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The initializer registers the ratios before main runs. The names carry the "/real_time" suffix
// that UseRealTime() adds, and must change with it.
const bool registered = [] {
    benchratio::addRatio("BM_UntimedCopy/real_time", "BM_DirectCopy/real_time");
    benchratio::addRatio("BM_DirectCopy/real_time", "BM_Cp/real_time");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

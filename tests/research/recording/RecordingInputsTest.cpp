// What is not a recording file is refused by every reader of recordings at
// once: a FIFO without a writer (whose open would wait for one), a device
// (which reads without end), a directory.
#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/recording/PCLFileIn.hpp"
#include "research/recording/RepairUMRFile.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/recording/UntimedReplay.hpp"
#include "research/runtime/Error.hpp"
#include "research/runtime/EventMonitor.hpp"
#include "research/runtime/Trace.hpp"

#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <sys/stat.h>

using namespace vard::research;
using testsupport::TempDir;
using testsupport::TraceCapture;

namespace {

constexpr const char* kModuleVersion = "1.0.0";

// Runs `open` on a thread of its own and gives its result; a reader that
// blocks ends the test program with a failure instead of hanging it.
bool refusedInTime(const std::string& what, const std::function<bool()>& open)
{
    // The task hands the result to the future, and also an exception that `open` lets through: it
    // is thrown again by get() on the test's thread instead of ending the program. The future has
    // to be fetched before the task is moved into the thread.
    std::packaged_task<bool()> task(open);
    std::future<bool> result = task.get_future();
    std::thread thread(std::move(task));
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s blocked\n", what.c_str());
        std::fflush(stderr);
        // A blocked thread can't be joined, and destroying it unjoined would call std::terminate.
        // _Exit ends the program at once, without destructors and without a promise to flush,
        // hence the fflush before it.
        std::_Exit(1);
    }
    thread.join();
    return result.get();
}

bool umrFileInRefuses(const std::string& path)
{
    try {
        UMRFileIn in(path, true);
    } catch (const Error& e) {
        // Only the file error code counts as a refusal here; an Error with another code gives
        // false and fails the test.
        return e.code() == OKZ_IF_FILE_IO_ERROR;
    }
    return false;
}

bool damagedOpenRefuses(const std::string& path)
{
    try {
        // The tag argument selects the constructor that opens damaged recordings. It too must
        // refuse these inputs; any Error code will do.
        UMRFileIn in(path, UMRFileIn::OpenDamaged{});
    } catch (const Error&) {
        return true;
    }
    return false;
}

bool pclRefuses(const std::string& path)
{
    try {
        PCLFileIn in(path, false);
    } catch (const Error&) {
        return true;
    }
    return false;
}

} // namespace

TEST(RecordingInputsTest, AFifoADeviceAndADirectoryAreRefusedAtOnceWithTheirReason)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo.umr").string();
    // ASSERT, because without the FIFO the path would merely be missing, and its refusal would
    // prove nothing about FIFOs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Input
    {
        std::string name;
        std::string path;
        // Looked for only with the readers that trace the reason; the others are checked for their
        // fixed line.
        std::string reason;
    };
    const Input inputs[] = {
        {"FIFO without a writer", fifo, "is not a regular file"},
        {"device", "/dev/zero", "is not a regular file"},
        {"directory", dir.path().string(), "is a directory, not a file"},
    };
    struct Reader
    {
        std::string name;
        // Gives true when the reader refuses the path, so the entries below negate calls that
        // return success.
        std::function<bool(const std::string&)> refuses;
    };
    const Reader readers[] = {
        {"UMRFileIn", umrFileInRefuses},
        {"UMRFileIn for a repair", damagedOpenRefuses},
        {"FrameIndexer", [](const std::string& p) { return !FrameIndexer().readFile(p.c_str(), true); }},
        {"FrameIndex file", [](const std::string& p) { return !FrameIndex().readFile(p.c_str()); }},
        {"repair survey",
         [](const std::string& p) {
             const UMRRepairPlan plan = planUMRRepair(p);
             // The survey returns its reason in the plan; tracing it here lets the check below
             // find it in the capture like the others.
             VARD_TRACE(TLNote) << "survey: " << plan.reason << std::endl;
             return plan.verdict == UMRRepairPlan::Verdict::CannotOpen;
         }},
        {"repair", [](const std::string& p) { return !repairUMRFile(p); }},
        {"untimed replay",
         [](const std::string& p) {
             // Declared before the replay that uses it, so it is destroyed after it.
             EventMonitor monitor;
             UntimedReplay replay(monitor, monitor.newEvent());
             return !replay.openFile(p);
         }},
        {"point cloud", pclRefuses},
    };
    for (const Input& input : inputs) {
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.name + " on a " + input.name);
            // A new capture for each of the 24 pairs, so a line from an earlier reader can't
            // satisfy the check. The reader runs on another thread, whose lines have to arrive
            // here too.
            TraceCapture trace;
            EXPECT_TRUE(refusedInTime(reader.name + " on a " + input.name, [&] { return reader.refuses(input.path); }));
            // The readers of recordings trace their own line; whoever reports
            // the failure says why (the repair does so itself).
            const bool recordingReader = reader.name == "UMRFileIn" || reader.name == "UMRFileIn for a repair" ||
                                         reader.name == "FrameIndexer" || reader.name == "untimed replay";
            if (recordingReader) {
                // The line end right after the quoted path is part of the match, so this line must
                // not carry the reason.
                EXPECT_TRUE(trace.contains("Error\tFailed to open UMR file '" + input.path + "'\n")) << trace.text();
            } else {
                EXPECT_TRUE(trace.contains(input.reason)) << trace.text();
            }
        }
    }
}

// The live recording's writer: order, index and trailer, a queue at its
// bound, a full disk and a file that cannot be created.
#include "shell/LiveRecorder.hpp"

#include "RecordingHeaders.hpp"
#include "support/TraceCapture.hpp"

#include "research/recording/FrameIndex.hpp"
#include "research/recording/FrameIndexer.hpp"
#include "research/messages/LogMsg.hpp"
#include "research/messages/Serializer.hpp"
#include "research/runtime/Trace.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vard::research;
using testsupport::readRecordingHeaders;

namespace {

// Gives each test a new folder of its own and removes it afterwards, together with the files named
// through file().
class LiveRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/live-recorder-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // rmdir only removes an empty folder, so the files go first. A registered name that was
        // never created just makes remove fail, which is ignored.
        for (const std::string& name : m_files) {
            std::remove(name.c_str());
        }
        rmdir(m_dir.c_str());
    }
    // Only registers the path for removal and returns a copy of it; creating the file is left to
    // the recorder.
    std::string file(const std::string& name)
    {
        m_files.push_back(m_dir + "/" + name);
        return m_files.back();
    }

    std::string m_dir;
    std::vector<std::string> m_files;
};

// Holds the writer thread before each record until released.
class LiveRecorderGate
{
public:
    // The flag is checked before sleeping, so a call after open() returns at once. The gate never
    // closes again, so one open() lets all later records through.
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        // Notified after the lock is released, so a woken thread does not run straight into a
        // mutex that is still held.
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

TEST_F(LiveRecorderTest, WritesInArrivalOrderAndClosesWithItsIndex)
{
    LiveRecorder recorder;
    const std::string name = file("order.umr");
    int failures = 0;
    ASSERT_TRUE(recorder.start(name, [&failures](LiveRecorder::Failure) { ++failures; }));
    const LogMsg error("first", TLError);
    const LogMsg note("second", TLNote);
    for (int i = 0; i < 50; ++i) {
        // Type alternates and the device id counts up, so a swapped, lost or doubled record shows
        // up at its position in the file.
        EXPECT_TRUE(recorder.messageWriter(i % 2 == 0 ? error : note, static_cast<UINT8>(i)));
    }
    // messageWriter only queues, so the written count can be checked only after this wait. The
    // count is 50 because index and trailer follow at stop().
    ASSERT_TRUE(recorder.waitUntilWritten(std::chrono::seconds(10)));
    EXPECT_EQ(recorder.getNumWritten(), 50u);
    EXPECT_TRUE(recorder.stop());
    // A stopped recorder refuses messages, but does not report that as a failure.
    EXPECT_FALSE(recorder.messageWriter(error, 0));
    EXPECT_EQ(failures, 0);

    const auto headers = readRecordingHeaders(name);
    // 50 messages plus the frame index and the trailer. A mismatch must end the test here because
    // the checks below index up to 51.
    ASSERT_EQ(headers.size(), 52u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(headers[i].type, i % 2 == 0 ? 0x6400 : 0x6420) << i;
        EXPECT_EQ(headers[i].deviceId, i) << i;
    }
    EXPECT_EQ(headers[50].type, DataTypeFrameIndex);
    EXPECT_EQ(headers[51].type, DataTypeUMRTrailer);
    FrameIndex index;
    FrameIndexer indexer(index);
    EXPECT_TRUE(indexer.readFile(name.c_str(), false));
    // Shows that the indexer found the index inside the recording itself.
    EXPECT_TRUE(indexer.getIndexIsInUMR());
}

TEST_F(LiveRecorderTest, QueueAtItsBoundStopsWithAFileWithoutGaps)
{
    LiveRecorder recorder(3);
    LiveRecorderGate gate;
    // Set before start(), so that the very first record is already held.
    recorder.setWriteHook([&gate] { gate.wait(); });
    const std::string name = file("bound.umr");
    std::vector<LiveRecorder::Failure> failures;
    std::mutex failureMutex;
    ASSERT_TRUE(recorder.start(name, [&](LiveRecorder::Failure f) {
        std::lock_guard<std::mutex> lock(failureMutex);
        failures.push_back(f);
    }));
    const LogMsg message("queued", TLWarning);
    // The writer takes the first message and waits at the gate; three more
    // fill the queue; the fifth finds it full.
    EXPECT_TRUE(recorder.messageWriter(message, 1));
    // The wait has to time out, since the gate holds the record. This proves that nothing was
    // written, but not that the writer has already taken the message off the queue.
    ASSERT_TRUE(recorder.waitUntilWritten(std::chrono::milliseconds(1)) == false);
    std::vector<bool> results;
    for (UINT8 id = 2; id <= 6; ++id) {
        results.push_back(recorder.messageWriter(message, id));
    }
    // Must come before the long wait, which would otherwise run out with the writer still held.
    gate.open();
    ASSERT_TRUE(recorder.waitUntilWritten(std::chrono::seconds(10)));
    EXPECT_FALSE(recorder.stop());
    EXPECT_EQ(recorder.getFailure(), LiveRecorder::Failure::QueueFull);
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        // Ids 5 and 6 are both refused, yet the failure is reported only once.
        EXPECT_EQ(failures, std::vector<LiveRecorder::Failure>{LiveRecorder::Failure::QueueFull});
    }
    // Everything before the refused message is in the file, in order, and
    // nothing after it; the file is complete.
    const auto headers = readRecordingHeaders(name);
    std::vector<int> ids;
    for (const auto& h : headers) {
        // The type of the Warning messages sent here; this leaves out the index and the trailer.
        if (h.type == 0x6410) {
            ids.push_back(h.deviceId);
        }
    }
    std::vector<int> expected{1};
    // Result i belongs to id i + 2, and the loop ends at the first refusal. Three accepted
    // messages give 1, 2, 3, 4.
    for (std::size_t i = 0; i < results.size() && results[i]; ++i) {
        expected.push_back(static_cast<int>(i) + 2);
    }
    EXPECT_EQ(ids, expected);
    // If the writer had not yet taken the first message, it fills one of the three places and only
    // ids 2 and 3 fit. That gives three entries instead of four, and both are valid.
    EXPECT_GE(expected.size(), 3u);
    EXPECT_FALSE(results.back());
    EXPECT_EQ(headers.back().type, DataTypeUMRTrailer);
}

TEST_F(LiveRecorderTest, FullDiskIsReportedOnceAndEndsTheRecording)
{
    // On Linux this device can be opened for writing, but writes to it fail with "No space left on
    // device".
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    testsupport::TraceCapture trace(TLWarning);
    LiveRecorder recorder;
    std::vector<LiveRecorder::Failure> failures;
    std::mutex failureMutex;
    std::condition_variable reported;
    ASSERT_TRUE(recorder.start("/dev/full", [&](LiveRecorder::Failure f) {
        {
            std::lock_guard<std::mutex> lock(failureMutex);
            failures.push_back(f);
        }
        reported.notify_all();
    }));
    const LogMsg message("to a full disk", TLWarning);
    bool refused = false;
    // The error arises in the writer thread, so a message may be accepted before it is known.
    // Waiting after each message lets the writer reach the failure, and the bound of 100 keeps the
    // loop finite.
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = !recorder.messageWriter(message, 1);
        recorder.waitUntilWritten(std::chrono::seconds(5));
    }
    EXPECT_TRUE(refused);
    {
        std::unique_lock<std::mutex> lock(failureMutex);
        // The refusal can be seen before the callback has run, so the test waits for the report.
        // The predicate also covers a report that came before the wait began.
        ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds(10), [&] { return !failures.empty(); }));
    }
    // Called after the lock's scope has ended, so a callback needing failureMutex could not block
    // against this thread.
    EXPECT_FALSE(recorder.stop());
    EXPECT_EQ(failures, std::vector<LiveRecorder::Failure>{LiveRecorder::Failure::NoSpace});
    // The failure is told once, by the lines of the write that failed;
    // stopping adds no Warning of its own.
    EXPECT_EQ(trace.count("Warning\t"), 0u) << trace.text();
    EXPECT_EQ(trace.count("No space left on device"), 2u) << trace.text();
}

TEST_F(LiveRecorderTest, FileThatCannotBeCreatedFailsTheStart)
{
    LiveRecorder recorder;
    EXPECT_FALSE(recorder.start(m_dir + "/no-such-folder/x.umr", {}));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.messageWriter(LogMsg("nothing", TLError), 0));
    // A failed start leaves no recording behind, so stop() has no failure to report.
    EXPECT_TRUE(recorder.stop());
    // A folder without write permission (root may write anywhere, except
    // where the file system itself refuses new files).
    const std::string readOnly = geteuid() == 0 ? std::string("/proc") : m_dir;
    if (geteuid() != 0) {
        chmod(m_dir.c_str(), 0555);
    }
    // An EXPECT and not an ASSERT, so that the permissions are restored below even if this check
    // fails.
    EXPECT_FALSE(recorder.start(readOnly + "/read-only.umr", {}));
    // TearDown needs write permission on the folder to delete files in it.
    chmod(m_dir.c_str(), 0755);
}

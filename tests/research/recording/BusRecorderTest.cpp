/*
 * Tests a recorder that joins a message bus, writes the published messages to a file and leaves
 * the bus again when it stops or fails. One test publishes from three threads and reads the file
 * back; the others make writing and opening fail. A failure during the recording reaches the
 * callback and makes stop() return false, whereas a failed open is told by the result of start().
 * The bus is declared before the recorder, so the recorder is destroyed first.
 */
#include "research/recording/BusRecorder.hpp"

#include "research/runtime/Error.hpp"
#include "research/messages/Serializer.hpp"
#include "research/recording/UMRFileIn.hpp"
#include "research/messages/UmboDataHeader.hpp"

#include "support/RecordingBuilder.hpp"
#include "support/TraceCapture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vard::research;
using testsupport::BlobMessage;
using testsupport::TempDir;
using testsupport::TraceCapture;

namespace {

constexpr auto kRecorderWait = std::chrono::seconds(10);

struct RecordedRecord {
    UmboDataHeader header;
    testsupport::Bytes body;
};

// Reads a recording into memory, headers with their bodies. The header at hand describes the
// record still to be read, and readMsg returns the header after it, or null at the end.
std::vector<RecordedRecord> recordedRecords(const std::string& path)
{
    std::vector<RecordedRecord> out;
    UMRFileIn in(path, false);
    for (const UmboDataHeader* h = &in.getHeader(); h != nullptr;) {
        // The header is copied before readMsg moves on, which keeps it with its own body.
        RecordedRecord r{*h, {}};
        // A record without a body ends the list, but its header is kept.
        if (h->getSizeOfThisMsg() == 0) {
            out.push_back(r);
            break;
        }
        BlobMessage m;
        h = in.readMsg(m, true);
        r.body = m.body();
        out.push_back(r);
    }
    return out;
}

// On the heap: the thread sanitizer forgets a freed lock, but not one on
// the stack, which it would confuse with the next test's lock there.
std::unique_ptr<Serializer> recorderTestBus()
{
    return std::make_unique<Serializer>();
}

} // namespace

TEST(BusRecorderTest, RecordsWhatSeveralDevicesPublishInTheirOrder)
{
    TraceCapture trace(TLWarning);
    TempDir dir;
    const std::string path = dir.file("rec.umr").string();
    const auto busOwner = recorderTestBus();
    Serializer& bus = *busOwner;
    BusRecorder recorder(bus);
    ASSERT_TRUE(recorder.start(path, nullptr));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_FALSE(recorder.start(dir.file("second.umr").string(), nullptr)) << "one recording at a time";
    constexpr int kPerDevice = 200;
    std::vector<std::thread> devices;
    for (UINT8 device = 1; device <= 3; ++device) {
        // The device number is captured by value because the loop changes it while the thread
        // runs.
        devices.emplace_back([&bus, device] {
            for (int i = 0; i < kPerDevice; ++i) {
                // The body holds the device and a counter, low byte first, so the order can be
                // checked after reading back.
                bus.notifyMessageHandlers(
                    BlobMessage(DataTypeObjectList, {device, static_cast<UINT8>(i), static_cast<UINT8>(i >> 8)}),
                    device);
            }
        });
    }
    for (std::thread& d : devices) {
        // Publishing has to be finished before stop(), otherwise messages could arrive too late
        // and the count below would not hold.
        d.join();
    }
    EXPECT_TRUE(recorder.stop());
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(bus.getNumberOfHandlers(), 0u);
    EXPECT_EQ(recorder.getNumDropped(), 0u);

    const auto records = recordedRecords(path);
    // 600 messages, then the frame index and the trailer.
    ASSERT_EQ(records.size(), 3u * kPerDevice + 2u);
    std::vector<int> next(4, 0);
    for (std::size_t i = 0; i + 2 < records.size(); ++i) {
        const auto& r = records[i];
        ASSERT_EQ(r.body.size(), 3u);
        const UINT8 device = r.header.getDeviceID();
        ASSERT_EQ(r.body[0], device);
        // Order is guaranteed per device; how the three threads interleave is left open. The
        // counter is rebuilt from its two bytes, and slot 0 of next stays unused.
        EXPECT_EQ(r.body[1] | (r.body[2] << 8), next[device]++) << "device " << int(device);
    }
    EXPECT_EQ(records[records.size() - 2].header.getDataType(), DataTypeFrameIndex);
    EXPECT_EQ(records.back().header.getDataType(), DataTypeUMRTrailer);
    EXPECT_TRUE(trace.text().empty()) << trace.text();
}

// A full disk ends the recording once: the callback (outside every lock: it
// asks the recorder) hears of it, the recorder leaves the bus, and stopping
// reports the incomplete recording.
TEST(BusRecorderTest, FullDiskReachesTheCallbackOnceAndStopsTheRecording)
{
    TraceCapture trace(TLWarning);
    const auto busOwner = recorderTestBus();
    Serializer& bus = *busOwner;
    BusRecorder recorder(bus);
    std::mutex mutex;
    std::vector<ErrorCode> reported;
    std::vector<ErrorCode> askedInCallback;
    // /dev/full can be opened, but writing to it fails with "no space left on device".
    ASSERT_TRUE(recorder.start("/dev/full", [&](const Error& e) {
        const Error asked = recorder.getLastError();
        // The callback may run on another thread than the test, so the lists are locked here and
        // again for the checks.
        std::lock_guard<std::mutex> lock(mutex);
        reported.push_back(e.code());
        askedInCallback.push_back(asked.code());
    }));
    // 250000 bytes in 50 messages give the failure many chances to occur, yet it must be reported
    // once.
    for (int i = 0; i < 50; ++i) {
        bus.notifyMessageHandlers(BlobMessage(DataTypeScanPointList, testsupport::Bytes(5000, 1)), 1);
    }
    // Writing is not finished when the publishing call returns, so the checks below have to wait
    // for it.
    ASSERT_TRUE(recorder.waitUntilWritten(kRecorderWait));
    EXPECT_EQ(bus.getNumberOfHandlers(), 0u);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.getLastError().code(), OKZ_IF_FILE_NOSPC);
    EXPECT_FALSE(recorder.stop());
    std::lock_guard<std::mutex> lock(mutex);
    // Comparing whole lists checks the code and the number of calls together.
    EXPECT_EQ(reported, std::vector<ErrorCode>{OKZ_IF_FILE_NOSPC});
    EXPECT_EQ(askedInCallback, std::vector<ErrorCode>{OKZ_IF_FILE_NOSPC});
    EXPECT_TRUE(trace.contains("No space left on device")) << trace.text();
}

TEST(BusRecorderTest, FileThatCannotBeOpenedIsReportedByStart)
{
    TraceCapture trace(TLWarning);
    TempDir dir;
    const auto busOwner = recorderTestBus();
    Serializer& bus = *busOwner;
    BusRecorder recorder(bus);
    int calls = 0;
    EXPECT_FALSE(recorder.start(dir.file("no/such/dir.umr").string(), [&](const Error&) { ++calls; }));
    EXPECT_EQ(recorder.getLastError().code(), OKZ_IF_FILE_IO_ERROR);
    EXPECT_EQ(calls, 0) << "reported by the result, not by the callback";
    EXPECT_EQ(bus.getNumberOfHandlers(), 0u);
    EXPECT_FALSE(recorder.isRecording());
    // No recording was running, so there is nothing incomplete to report and stop() succeeds,
    // unlike after the full disk.
    EXPECT_TRUE(recorder.stop());
    EXPECT_TRUE(trace.contains("Could not open UMR file")) << trace.text();
}

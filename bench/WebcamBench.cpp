// The capture path of one camera frame: a scripted capture device hands
// frames to the webcam's reception thread, which time-stamps them, copies
// each into the camera's image and publishes it through Camera::setImage to
// a bus handler. Reported as bytes per second beside a memcpy of the same
// bytes (the floor of the one copy the path makes), for 640 x 480 YUYV frames
// and 60 KB MJPEG frames. A counting allocator counts the allocations made on
// the reception thread after its first frame; the path must make none.
#include "AllocationCounter.hpp"
#include "BenchRatio.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataTypeFilter.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/messages/Serializer.hpp"
#include "research/devices/Camera.hpp"
#include "support/FakeVideoCapture.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>


using namespace vard::research;

namespace {

constexpr std::size_t kYuyvBytes = 640 * 480 * 2;
constexpr std::size_t kMjpegBytes = 60 * 1024;
constexpr int kFramesPerBatch = 64;

void runCapture(benchmark::State& state, const char* format, std::size_t frameBytes)
{
    testsupport::FakeVideoCapture::Script script;
    script.bufferBytes = static_cast<UINT32>(frameBytes);
    script.writesFrames = false;
    script.recordsRequests = false;
    script.intervalDenominator = 30;
    testsupport::FakeVideoCapture fake(script);

    Serializer bus;
    BasicDeviceContext context(bus);
    ConfigValues values("Camera", "Camera");
    values["DeviceID"] = "200";
    values["Device"] = script.path;
    values["Format"] = format;
    values["MaxFPS"] = "30";
    devices::Camera::Ptr camera(new devices::Camera("Camera", "Camera", context, values));
    camera->setCaptureIo(&fake);

    std::mutex mutex;
    std::condition_variable arrived;
    long frames = 0;
    long expected = 0;
    long allocationsAfterFirst = 0;
    bus.registerMessageHandler(
        [&](const Serializable& m, UINT8) {
            benchmark::DoNotOptimize(&m);
            if (!benchalloc::countThisThread) {
                // From the second frame on, the reception thread is counted.
                benchalloc::countThisThread = true;
                allocationsAfterFirst = static_cast<long>(benchalloc::threadAllocations());
            }
            bool batchDone = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                batchDone = ++frames >= expected;
            }
            if (batchDone) {
                arrived.notify_one();
            }
            return true;
        },
        DataTypeFilter::allTypes(), "bench");

    if (!camera->init() || !camera->run()) {
        state.SkipWithError("the camera did not start");
        return;
    }
    fake.fillBuffers(std::vector<UINT8>(frameBytes, 0x5A));
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            expected += kFramesPerBatch;
        }
        fake.pushFrames(kFramesPerBatch, {});
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [&] { return frames >= expected; });
    }
    camera->shutdown();
    const long counted = static_cast<long>(benchalloc::threadAllocations()) - allocationsAfterFirst;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerBatch *
                            static_cast<int64_t>(frameBytes));
    state.counters["allocs_per_frame"] = frames > 1 ? static_cast<double>(counted) / (frames - 1) : 0.0;
}

void runMemcpy(benchmark::State& state, std::size_t frameBytes)
{
    std::vector<UINT8> source(frameBytes, 0x5A);
    std::vector<UINT8> target(frameBytes);
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerBatch; ++i) {
            std::memcpy(target.data(), source.data(), frameBytes);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFramesPerBatch *
                            static_cast<int64_t>(frameBytes));
}

void BM_CaptureYuyv640x480(benchmark::State& state) { runCapture(state, "YUV422", kYuyvBytes); }
void BM_MemcpyYuyv640x480(benchmark::State& state) { runMemcpy(state, kYuyvBytes); }
void BM_CaptureMjpeg60KB(benchmark::State& state) { runCapture(state, "MJPEG", kMjpegBytes); }
void BM_MemcpyMjpeg60KB(benchmark::State& state) { runMemcpy(state, kMjpegBytes); }

BENCHMARK(BM_CaptureYuyv640x480)->UseRealTime();
BENCHMARK(BM_MemcpyYuyv640x480)->UseRealTime();
BENCHMARK(BM_CaptureMjpeg60KB)->UseRealTime();
BENCHMARK(BM_MemcpyMjpeg60KB)->UseRealTime();

const bool kRatios = [] {
    benchratio::addRatio("BM_CaptureYuyv640x480/real_time", "BM_MemcpyYuyv640x480/real_time");
    benchratio::addRatio("BM_CaptureMjpeg60KB/real_time", "BM_MemcpyMjpeg60KB/real_time");
    return true;
}();

} // namespace

BENCH_RATIO_MAIN()

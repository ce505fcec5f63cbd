// A scripted Video4Linux capture device behind the capture's kernel layer
// (VideoCaptureIo), for tests of the webcam and camera drivers without a
// camera. It answers the requests of a V4L2 mmap capture like a driver would
// (capabilities, formats, the size and frame interval it grants, the buffers
// it grants and maps), and delivers the frames a test pushes, each with its
// bytes, driver time stamp and flags and the monotonic time at which it
// "arrives"; a pushed error makes the next dequeue fail. Without pushed
// frames the device is silent: poll times out.
//
// The fake has its own monotonic clock, which jumps to each frame's arrival
// time when the frame is dequeued; the real-time clock runs at a fixed offset
// from it. Unmapping a buffer frees its memory, so a read after munmap shows
// under AddressSanitizer. Safe to use from several threads.
#pragma once

#include "research/runtime/Types.hpp"
#include "research/devices/VideoCaptureIo.hpp"

#include <linux/videodev2.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

class FakeVideoCapture : public vard::research::devices::VideoCaptureIo
{
public:
    struct Frame
    {
        std::vector<vard::research::UINT8> bytes;
        // The driver's time stamp and buffer flags (by default the arrival
        // time on the monotonic clock, flagged monotonic).
        std::int64_t stampSeconds = -1;
        std::int64_t stampMicroseconds = 0;
        vard::research::UINT32 flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // Arrival on the fake's monotonic clock in µs; -1: one frame interval
        // after the previous frame.
        std::int64_t arrivalUs = -1;
        // Not 0: the dequeue of this entry fails with this errno.
        int error = 0;
    };

    // The script; set it before the device is opened.
    struct Script
    {
        std::string path = "/dev/fakevideo0";
        vard::research::UINT32 capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        std::string card = "Scripted camera";
        std::string driver = "fakecam";
        std::vector<vard::research::UINT32> formats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};
        // The size granted by S_FMT; 0 grants the size asked for.
        vard::research::UINT32 grantedWidth = 0;
        vard::research::UINT32 grantedHeight = 0;
        // Whether S_FMT keeps the pixel format asked for.
        bool keepsPixelFormat = true;
        // The frame interval S_PARM answers with.
        vard::research::UINT32 intervalNumerator = 1;
        vard::research::UINT32 intervalDenominator = 30;
        vard::research::UINT32 buffersGranted = 4;
        vard::research::UINT32 bufferBytes = 640 * 480 * 2;
        // Requests that fail with the errno given.
        std::map<unsigned long, int> failures;
        // Requests interrupted (EINTR) that many times before they are served.
        std::map<unsigned long, int> interruptions;
        // How far the monotonic clock moves per interruption, in µs.
        std::int64_t interruptionStepUs = 0;
        // Real-time clock minus monotonic clock, in µs.
        std::int64_t realtimeOffsetUs = 0;
        // Whether a dequeue writes the frame's bytes into the buffer (off for
        // benchmarks whose frames are written into the buffers once).
        bool writesFrames = true;
        // Not 0: every mmap fails with this errno.
        int mmapError = 0;
        // Whether every request is logged (off for benchmarks).
        bool recordsRequests = true;
    };

    FakeVideoCapture();
    explicit FakeVideoCapture(Script script);
    ~FakeVideoCapture() override;

    Script& script() { return m_script; }

    void pushFrame(Frame frame);
    // `count` frames of `bytes`, one frame interval apart.
    void pushFrames(std::size_t count, const std::vector<vard::research::UINT8>& bytes);
    // The next dequeue fails with `error` (after the frames pushed before).
    void pushError(int error);
    // While unavailable, the device path is missing (ENOENT) and an open
    // device answers every request with ENODEV.
    void setAvailable(bool available);
    // Writes `bytes` into every buffer once (with writesFrames off).
    void fillBuffers(const std::vector<vard::research::UINT8>& bytes);

    // Observers.
    std::vector<unsigned long> requests() const;
    std::size_t count(unsigned long request) const;
    int opens() const;
    // Calls of stat, successful or not.
    std::size_t statCalls() const;
    int openDescriptors() const;
    int mappedBuffers() const;
    bool isStreaming() const;
    std::size_t framesDequeued() const;
    std::size_t framesPending() const;
    // The size and fourcc of the last S_FMT request.
    v4l2_pix_format lastFormatAsked() const;
    // Waits until every pushed frame has been dequeued.
    bool waitUntilDrained(std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    std::int64_t monotonicUs() const;

    // VideoCaptureIo
    int stat(const char* path, struct stat* status) override;
    int open(const char* path, int flags) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(std::size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int poll(int fd, short events, short& revents, int timeoutMs) override;
    int close(int fd) override;
    int clockGettime(clockid_t clock, timespec* time) override;

private:
    struct Buffer
    {
        std::unique_ptr<vard::research::UINT8[]> memory;
        bool mapped = false;
        bool queued = false;
    };

    int serve(unsigned long request, void* argument);
    int dequeue(v4l2_buffer& buffer);
    bool frameReady() const;
    std::int64_t intervalUs() const;

    Script m_script;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Frame> m_frames;
    std::size_t m_nextFrame = 0;
    std::int64_t m_lastArrivalUs;
    std::int64_t m_monotonicUs;
    std::vector<Buffer> m_buffers;
    std::vector<unsigned> m_queueOrder;
    std::set<int> m_descriptors;
    int m_nextDescriptor = 40;
    int m_opens = 0;
    std::size_t m_statCalls = 0;
    bool m_available = true;
    bool m_streaming = false;
    std::size_t m_dequeued = 0;
    vard::research::UINT32 m_sequence = 0;
    std::vector<unsigned long> m_requests;
    std::map<unsigned long, int> m_interrupted;
    v4l2_pix_format m_lastFormat{};
};

} // namespace testsupport

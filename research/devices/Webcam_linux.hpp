// Capture from a Video4Linux (V4L2) device with memory-mapped streaming I/O:
// opens and configures the device, maps the driver's buffers and runs a
// reception thread of its own that takes one frame after the other, throttles
// them to the frame-rate limit, time-stamps them and copies each accepted one
// into one Image (MJPEG exactly as delivered, or YUYV as raw 4:2:2 pixels),
// which it hands to its Camera for publishing.
//
// The camera drives it: setVerboseMode, init, startCapturing, then
// stopCapturing and disconnect; after disconnect it can be initialised again.
// Every kernel call goes through a VideoCaptureIo (the system's by default).
//
// The reception thread waits for each frame with poll and a short time-out,
// so a stop ends within that bound even when the device delivers nothing.
// disconnect stops a running capture before it unmaps the buffers.
#pragma once

#include "research/data/Image.hpp"
#include "research/runtime/Types.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace vard::research::devices {

class Camera;
class VideoCaptureIo;

class Webcam
{
public:
    // How long the reception thread waits for a frame before it looks at its
    // run flag again, in milliseconds.
    static constexpr int kFrameWaitMs = 100;
    // The time-out of a request interrupted again and again, in seconds.
    static constexpr UINT16 kIoctlTimeoutSeconds = 10;

    explicit Webcam(VideoCaptureIo* io = nullptr);
    Webcam(const Webcam&) = delete;
    Webcam& operator=(const Webcam&) = delete;
    // Stops the capture and disconnects when the device is still open.
    ~Webcam();

    // Replaces the kernel layer (null: the system's). Only while closed.
    void setIo(VideoCaptureIo* io);

    void setVerboseMode(bool verbose);
    bool init(Camera* camera, const std::string& devicePath, UINT16 width, UINT16 height,
              const std::string& formatName, float hOpeningAngle, float vOpeningAngle, float yaw, float pitch,
              float roll, float x, float y, float z, UINT16 maxFrameRate);
    bool startCapturing();
    bool stopCapturing();
    bool disconnect();
    bool isRunning() const;

    // The steps of init and disconnect.
    bool connect();
    bool resetCroppingParameters();
    bool setImageFormat(UINT16 width, UINT16 height, UINT32 pixelFormat);
    bool setStreamingParameters();
    bool queryCtrl();
    bool initMmap();
    void uninitMmap();

    // Issues the request, repeating it while it is interrupted (EINTR), for
    // at most `timeoutSeconds` of interruptions.
    int ioctl(int fd, unsigned long request, void* argument, UINT16 timeoutSeconds = kIoctlTimeoutSeconds);

    // Observers, for the camera and for tests.
    UINT16 getWidth() const { return m_width; }
    UINT16 getHeight() const { return m_height; }
    // Minimum time between accepted frames in ms, -1 without throttling.
    int getThrottleIntervalMs() const { return m_throttleMs; }
    UINT8 getBufferCount() const { return m_bufferCount; }
    bool isOpen() const { return m_fd >= 0; }

private:
    struct receiveBuffer
    {
        void* start = nullptr;
        std::size_t length = 0;
    };

    void receptionThread();
    // Waits for a filled buffer; false when the run flag was cleared first.
    bool waitForFrame();
    // The frame's time stamp by its buffer flags and seconds.
    DeviceSpecificTime frameTime(const void* buffer);
    // Milliseconds of the monotonic clock.
    INT64 monotonicMs();
    timespec readClock(clockid_t clock);
    bool stopCapturingLocked();
    bool isReceptionThread() const { return m_threadId.load() == std::this_thread::get_id(); }

    VideoCaptureIo* m_io;
    std::atomic<bool> m_run{false};
    bool m_verbose = false;
    UINT16 m_width = 0;
    UINT16 m_height = 0;
    Image m_image;
    Camera* m_camera = nullptr;
    std::vector<receiveBuffer> m_buffers;
    std::string m_devicePath;
    int m_fd = -1;
    UINT8 m_bufferCount = 0;
    std::unique_ptr<std::thread> m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::string m_formatName;
    UINT32 m_pixelFormat = 0;
    UINT8 m_maxFrameRate = 0;
    int m_throttleMs = -1;
    bool m_timestampWarned = false;
    // Serialises the control operations (the manager's thread and the
    // restart watchdog's); the reception thread never takes it.
    mutable std::recursive_mutex m_controlMutex;
};

} // namespace vard::research::devices

/*
 * Drives a V4L2 capture device through its whole life: open, negotiate format and rate, map driver
 * buffers, stream, and tear down in reverse. Control calls run under one recursive mutex, so init
 * and disconnect can call steps that lock again. startCapturing hands all mapped buffers to the
 * driver and starts a thread, which dequeues a filled buffer, copies it into the single Image,
 * passes that to the Camera and queues the buffer back. The atomic run flag ends that thread, and
 * the stored thread id lets a stop or disconnect made from inside a frame callback avoid joining
 * itself. Format, size, throttle interval and mappings are set up before the thread starts.
 */
#include "research/devices/Webcam_linux.hpp"

#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/geometry/MountingPosition.hpp"
#include "research/runtime/Trace.hpp"
#include "research/devices/Camera.hpp"
#include "research/devices/VideoCaptureIo.hpp"

#include <linux/videodev2.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "2.0.1";

// initMmap asks for this many buffers, but the driver may grant another number; fewer than
// kWebcamBuffersNeeded makes init fail.
constexpr UINT32 kWebcamBuffersAsked = 4;
constexpr UINT32 kWebcamBuffersNeeded = 2;
// Driver stamps with more seconds than this are taken as seconds since 1970.
constexpr long kWebcamEpochSecondsLimit = 999999;
// Exclusive upper bound of the first loop in queryCtrl: this id itself is not queried.
constexpr UINT32 kWebcamLastStandardControl = 0x980929;

std::string errorText(int code)
{
    return std::generic_category().message(code);
}

// A fixed-size text field of a V4L2 record, up to its first zero byte.
template <std::size_t N>
std::string fieldText(const __u8 (&field)[N])
{
    // strnlen stops at N, so a field filled to its last byte without a terminating zero is still
    // read within its bounds.
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, N));
}

// Unpacks a pixel format code into its four characters, lowest byte first: 0x56595559 gives 59,
// 55, 59, 56 in hex, which reads "YUYV".
std::string fourccText(UINT32 fourcc)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    }
    return text;
}

const ptime& unixEpoch()
{
    static const ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch;
}

time_duration toDuration(INT64 seconds, INT64 microseconds)
{
    return boost::posix_time::seconds(static_cast<long>(seconds)) + boost::posix_time::microseconds(microseconds);
}

// Nanoseconds are cut, not rounded, to whole microseconds: 1999 ns becomes 1 us.
time_duration toDuration(const timespec& t)
{
    return toDuration(t.tv_sec, t.tv_nsec / 1000);
}
} // namespace

Webcam::Webcam(VideoCaptureIo* io) : m_io(io != nullptr ? io : &VideoCaptureIo::system())
{
}

Webcam::~Webcam()
{
    // The three conditions also cover a partly failed init, for example a device that was opened
    // but never mapped. A thread object that is still joinable when destroyed would terminate the
    // process, so it has to be joined through disconnect.
    if (m_thread || m_fd >= 0 || !m_buffers.empty()) {
        disconnect();
    }
}

void Webcam::setIo(VideoCaptureIo* io)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    m_io = io != nullptr ? io : &VideoCaptureIo::system();
}

void Webcam::setVerboseMode(bool verbose)
{
    m_verbose = verbose;
    if (verbose) {
        VARD_TRACE(TLNote) << "Verbose mode switched on." << std::endl;
    }
}

// Tells whether a thread object exists, not whether its loop still turns. After a reception that
// ended by itself, or a stop requested from the reception thread, this stays true until a later
// stop or disconnect joins the thread.
bool Webcam::isRunning() const
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    return m_thread != nullptr;
}

// A failed clock read gives zero seconds and nanoseconds instead of an error.
timespec Webcam::readClock(clockid_t clock)
{
    timespec t{};
    if (m_io->clockGettime(clock, &t) != 0) {
        t = timespec{};
    }
    return t;
}

// Both parts are cut to whole milliseconds: 12 s and 345678901 ns give 12345. The monotonic clock
// is used because setting the system time does not make it jump, which would upset the time-out
// and the throttling.
INT64 Webcam::monotonicMs()
{
    const timespec t = readClock(CLOCK_MONOTONIC);
    return static_cast<INT64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int Webcam::ioctl(int fd, unsigned long request, void* argument, UINT16 timeoutSeconds)
{
    const INT64 start = monotonicMs();
    for (;;) {
        // The limit is checked between attempts, so it bounds a run of interruptions and not one
        // request that blocks in the kernel. With 10 seconds, the request is given up once more
        // than 10000 ms have passed.
        if (monotonicMs() - start > static_cast<INT64>(timeoutSeconds) * 1000) {
            VARD_TRACE(TLError) << "Webcam::ioctl: Leaving with timeout after " << timeoutSeconds << " s!"
                                << std::endl;
            // Set after the trace output, which might itself change errno; callers read errno to
            // report the cause.
            errno = ETIMEDOUT;
            return -1;
        }
        const int result = m_io->ioctl(fd, request, argument);
        if (result == -1 && errno == EINTR) {
            continue;
        }
        return result;
    }
}

// Runs the setup steps in the order the device needs and stops at the first required one that
// fails. A failure after the open leaves the descriptor in m_fd; the next connect or disconnect
// closes it. The image's mounting position and opening angles are set once here and stay the same
// for the frames that follow.
bool Webcam::init(Camera* camera, const std::string& devicePath, UINT16 width, UINT16 height,
                  const std::string& formatName, float hOpeningAngle, float vOpeningAngle, float yaw, float pitch,
                  float roll, float x, float y, float z, UINT16 maxFrameRate)
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (m_verbose) {
        VARD_TRACE(TLNote) << "Webcam: init called." << std::endl;
    }
    m_camera = camera;
    m_devicePath = devicePath;
    m_width = width;
    m_height = height;
    m_formatName = formatName;
    m_maxFrameRate = static_cast<UINT8>(maxFrameRate);

    m_image.setCamMountingPosition(MountingPosition(yaw, pitch, roll, x, y, z));
    m_image.setCamHorizontalOpeningAngle(hOpeningAngle);
    m_image.setCamVerticalOpeningAngle(vOpeningAngle);

    if (!connect()) {
        return false;
    }
    if (!resetCroppingParameters()) {
        VARD_TRACE(TLError) << "init: Failed to reset the cropping parameters, aborting." << std::endl;
        return false;
    }
    // The name is matched exactly, including case; anything but these two names ends init before a
    // format is sent to the device.
    UINT32 pixelFormat = 0;
    if (formatName == "MJPEG") {
        pixelFormat = V4L2_PIX_FMT_MJPEG;
    } else if (formatName == "YUV422") {
        pixelFormat = V4L2_PIX_FMT_YUYV;
    } else {
        VARD_TRACE(TLError) << "init: Format " << formatName << " not supported by this UmboAPI, aborting."
                            << std::endl;
        return false;
    }
    if (!setImageFormat(width, height, pixelFormat)) {
        VARD_TRACE(TLError) << "init: Format " << formatName << " not supported by camera, aborting." << std::endl;
        return false;
    }
    // receptionThread chooses between the MJPEG and the YUYV path by this value, so it is stored
    // just after the driver has agreed to the format.
    m_pixelFormat = pixelFormat;
    if (m_verbose) {
        VARD_TRACE(TLNote) << "Using format " << formatName << "." << std::endl;
    }
    // The results of these two steps are not checked: a camera that refuses a frame rate or a
    // control query can still deliver images. The buffers come last, because their size follows
    // from the format set above.
    setStreamingParameters();
    queryCtrl();
    if (initMmap()) {
        return true;
    }
    VARD_TRACE(TLError) << "init: Failed to initialize the map, aborting." << std::endl;
    return false;
}

bool Webcam::connect()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // Re-arms the warning about missing time stamps, so it appears at most once per connection.
    m_timestampWarned = false;
    struct stat status{};
    if (m_io->stat(m_devicePath.c_str(), &status) == -1) {
        // errno is saved before anything is traced, as the output may overwrite it. The other
        // error paths do the same.
        const int code = errno;
        VARD_TRACE(TLError) << "Cannot identify " << m_devicePath << " : " << errorText(code) << std::endl;
        return false;
    }
    // The path must name a character device, as V4L2 nodes are; a regular file or directory is
    // refused before it is opened.
    if (!S_ISCHR(status.st_mode)) {
        VARD_TRACE(TLError) << m_devicePath << " is is not a character device." << std::endl;
        return false;
    }
    if (m_fd >= 0) {
        // A descriptor left open by an earlier failed init.
        m_io->close(m_fd);
        m_fd = -1;
    }
    m_fd = m_io->open(m_devicePath.c_str(), O_RDWR);
    if (m_fd == -1) {
        const int code = errno;
        VARD_TRACE(TLError) << "Cannot open " << m_devicePath << " : " << errorText(code) << std::endl;
        return false;
    }
    v4l2_capability capability{};
    if (ioctl(m_fd, VIDIOC_QUERYCAP, &capability) == -1) {
        const int code = errno;
        VARD_TRACE(TLError) << "IOCTL error while querying camera capabilities: " << errorText(code) << std::endl;
        return false;
    }
    // Capture delivers the images and streaming permits the mapped-buffer exchange; both bits are
    // required.
    const UINT32 needed = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    // A device with several functions reports its node's own in device_caps.
    const UINT32 caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
    // The device passes when one of the two sets holds both bits. Capture in one set and streaming
    // only in the other is not enough.
    if ((caps & needed) != needed && (capability.capabilities & needed) != needed) {
        VARD_TRACE(TLError) << "Camera does not support capture and streaming" << std::endl;
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "Camera found: " << fieldText(capability.card) << " ("
                           << fieldText(capability.driver) << ")" << std::endl;
        VARD_TRACE(TLNote) << std::endl;
        VARD_TRACE(TLNote) << "Discovering supported video formats:" << std::endl;
        const std::pair<UINT32, const char*> types[] = {{V4L2_BUF_TYPE_VIDEO_CAPTURE, "VIDEO_CAPTURE"},
                                                        {V4L2_BUF_TYPE_VIDEO_OUTPUT, "VIDEO_OUTPUT"}};
        for (const auto& [type, typeName] : types) {
            // The driver numbers its formats from 0 without gaps, so the first index it rejects
            // ends the list. A type the device does not support ends at index 0 and prints
            // nothing.
            for (UINT32 index = 0;; ++index) {
                v4l2_fmtdesc format{};
                format.index = index;
                format.type = type;
                if (ioctl(m_fd, VIDIOC_ENUM_FMT, &format) == -1) {
                    break;
                }
                VARD_TRACE(TLNote) << "VIDIOC_ENUM_FMT(" << index << ", " << typeName << ")" << std::endl;
                VARD_TRACE(TLNote) << "  index        : " << index << std::endl;
                VARD_TRACE(TLNote) << "  type         : " << typeName << std::endl;
                VARD_TRACE(TLNote) << "  flags        : "
                                   << ((format.flags & V4L2_FMT_FLAG_COMPRESSED) != 0 ? "compressed"
                                                                                      : "uncompressed")
                                   << std::endl;
                VARD_TRACE(TLNote) << "  description  : " << fieldText(format.description) << std::endl;
                VARD_TRACE(TLNote) << "  pixelformat  : " << fourccText(format.pixelformat) << std::endl;
                VARD_TRACE(TLNote) << std::endl;
            }
        }
    }
    return true;
}

// Asks the driver for its cropping capabilities; an error on this query makes init fail.
bool Webcam::resetCroppingParameters()
{
    v4l2_cropcap cropcap{};
    cropcap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(m_fd, VIDIOC_CROPCAP, &cropcap) == -1) {
        const int code = errno;
        VARD_TRACE(TLError) << "IOCTL error setting cropping parameters: " << errorText(code) << std::endl;
        return false;
    }
    return true;
}

// Negotiates size and pixel format. The driver writes what it will really deliver back into the
// same record: another size is accepted, another pixel format is not.
bool Webcam::setImageFormat(UINT16 width, UINT16 height, UINT32 pixelFormat)
{
    if (m_verbose) {
        VARD_TRACE(TLNote) << "SetImageFormat called." << std::endl;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (ioctl(m_fd, VIDIOC_S_FMT, &format) == -1) {
        const int code = errno;
        VARD_TRACE(TLError) << "setImageFormat: IOCTL error setting format: " << errorText(code) << std::endl;
        return false;
    }
    if (format.fmt.pix.pixelformat == pixelFormat) {
        // The driver's size replaces the requested one. If 1000x700 was asked for and the driver
        // answers 960x720, the image and the buffer size check work with 960x720.
        m_width = static_cast<UINT16>(format.fmt.pix.width);
        m_height = static_cast<UINT16>(format.fmt.pix.height);
        if (m_verbose) {
            VARD_TRACE(TLNote) << "Video image size: " << m_width << "x" << m_height << ". SetImageFormat is done."
                               << std::endl;
        }
        return true;
    }
    VARD_TRACE(TLError) << "setImageFormat: Format not supported by camera, aborting." << std::endl;
    return false;
}

// Asks for the frame rate as an interval of 1/rate seconds, then compares it with the interval the
// driver writes back. Where the driver stays faster than the limit, the reception thread has to
// drop frames itself.
bool Webcam::setStreamingParameters()
{
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = m_maxFrameRate;
    if (ioctl(m_fd, VIDIOC_S_PARM, &parm) == -1) {
        const int code = errno;
        VARD_TRACE(TLError) << "IOCTL error setting streaming parameters (e.g. frame rate): " << errorText(code)
                            << std::endl;
        return false;
    }
    const UINT32 numerator = parm.parm.capture.timeperframe.numerator;
    const UINT32 denominator = parm.parm.capture.timeperframe.denominator;
    // A driver that gives no frame interval (numerator 0) is not throttled.
    const UINT8 driverRate = numerator == 0 ? 0 : static_cast<UINT8>(denominator / numerator);
    // With a limit of 15 and a driver answering 1/30 s, the driver rate is 30 and the interval
    // becomes 1000 / 15, cut to 66 ms. With a limit of 30 there is nothing to drop and the
    // interval is -1. A limit of 0 also means no throttling.
    if (numerator != 0 && m_maxFrameRate != 0 && m_maxFrameRate < driverRate) {
        m_throttleMs = static_cast<int>(1000.0 / m_maxFrameRate);
    } else {
        m_throttleMs = -1;
    }
    if (m_throttleMs > 0) {
        VARD_TRACE(TLNote) << "Max. driver frame rate: " << static_cast<unsigned int>(driverRate)
                           << " fps, and extra throttling to comply with requested frame rate of "
                           << static_cast<unsigned int>(m_maxFrameRate) << " fps." << std::endl;
    } else {
        VARD_TRACE(TLNote) << "Max. driver frame rate: " << static_cast<unsigned int>(driverRate)
                           << " fps (Requested rate: " << static_cast<unsigned int>(m_maxFrameRate) << " fps)"
                           << std::endl;
    }
    return true;
}

// Lists the camera's controls in the debug trace and changes no setting. Standard ids may have
// gaps, so unknown ones are skipped; private ids are taken as consecutive, so the first failure
// ends them.
bool Webcam::queryCtrl()
{
    v4l2_queryctrl control{};
    for (UINT32 id = V4L2_CID_BASE; id < kWebcamLastStandardControl; ++id) {
        control = v4l2_queryctrl{};
        control.id = id;
        if (ioctl(m_fd, VIDIOC_QUERYCTRL, &control) == -1) {
            const int code = errno;
            // EINVAL means the device does not have this control; any other error ends the query.
            if (code == EINVAL) {
                continue;
            }
            VARD_TRACE(TLError) << "Error querying camera controls: " << errorText(code) << std::endl;
            return false;
        }
        if ((control.flags & V4L2_CTRL_FLAG_DISABLED) == 0) {
            VARD_TRACE(TLDebug) << "- Camera control: " << fieldText(control.name) << " (" << control.minimum << "-"
                                << control.maximum << "," << control.step << ") [" << control.default_value << "]"
                                << std::endl;
        }
    }
    for (UINT32 id = V4L2_CID_PRIVATE_BASE;; ++id) {
        control = v4l2_queryctrl{};
        control.id = id;
        if (ioctl(m_fd, VIDIOC_QUERYCTRL, &control) == -1) {
            break;
        }
        if ((control.flags & V4L2_CTRL_FLAG_DISABLED) == 0) {
            VARD_TRACE(TLDebug) << "- Private camera control: " << fieldText(control.name) << " ("
                                << control.minimum << "-" << control.maximum << "," << control.step << ") ["
                                << control.default_value << "]" << std::endl;
        }
    }
    // Still the errno of the request that ended the loop. EINVAL is the normal end of the private
    // controls.
    const int code = errno;
    if (code == EINVAL) {
        return true;
    }
    VARD_TRACE(TLError) << "Error querying user camera controls: " << errorText(code) << std::endl;
    return false;
}

// Has the driver allocate its buffers, then maps each into this process, so frames can be read
// without a read call. On success m_bufferCount equals the size of m_buffers and the driver's
// buffer index is also the index into the vector.
bool Webcam::initMmap()
{
    v4l2_requestbuffers request{};
    request.count = kWebcamBuffersAsked;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (ioctl(m_fd, VIDIOC_REQBUFS, &request) == -1) {
        const int code = errno;
        VARD_TRACE(TLError) << "IOCTL error requesting mmap buffers: " << errorText(code) << std::endl;
        return false;
    }
    if (request.count < kWebcamBuffersNeeded) {
        VARD_TRACE(TLError) << "Insufficient buffer memory available." << std::endl;
        return false;
    }
    // Drops mappings of an earlier init, so the vector starts empty and its positions match the
    // driver's indices again.
    uninitMmap();
    // The count is held in 8 bits; more than 255 granted buffers are limited to 255, and those
    // beyond are neither mapped nor queued.
    m_bufferCount = static_cast<UINT8>(std::min<UINT32>(request.count, 255));
    m_buffers.reserve(m_bufferCount);
    for (UINT32 index = 0; index < m_bufferCount; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (ioctl(m_fd, VIDIOC_QUERYBUF, &buffer) == -1) {
            const int code = errno;
            VARD_TRACE(TLError) << "IOCTL error querying mmap buffers: " << errorText(code) << std::endl;
            return false;
        }
        // The offset from VIDIOC_QUERYBUF is a token that tells the driver which buffer to map.
        // MAP_SHARED is needed so that what the driver writes is seen here.
        void* start = m_io->mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buffer.m.offset);
        if (start == MAP_FAILED) {
            const int code = errno;
            VARD_TRACE(TLError) << "MMAP failed: " << errorText(code) << std::endl;
            // Gives back the buffers mapped so far: if the third fails, the first two are
            // unmapped.
            uninitMmap();
            return false;
        }
        m_buffers.push_back({start, buffer.length});
    }
    return true;
}

// Must not run while the reception thread may still read a buffer, as the addresses become
// invalid. A second call finds an empty list and does nothing.
void Webcam::uninitMmap()
{
    for (const receiveBuffer& buffer : m_buffers) {
        m_io->munmap(buffer.start, buffer.length);
    }
    m_buffers.clear();
    m_bufferCount = 0;
}

// Queues the buffers, switches the stream on and starts the thread, in that order. Needs a
// successful init; a call while a thread object exists changes nothing and returns true.
bool Webcam::startCapturing()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (m_verbose) {
        VARD_TRACE(TLNote) << "startCapturing: Called." << std::endl;
    }
    if (m_thread) {
        VARD_TRACE(TLDebug) << "startCapturing(): We are already running, ignoring this call." << std::endl;
        return true;
    }
    if (m_fd < 0 || m_buffers.empty()) {
        VARD_TRACE(TLError) << "startCapturing: The camera is not initialized, aborting." << std::endl;
        return false;
    }
    // The driver can fill only buffers it has been given, so all of them are queued before the
    // stream starts.
    for (UINT32 index = 0; index < m_bufferCount; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (ioctl(m_fd, VIDIOC_QBUF, &buffer) == -1) {
            const int code = errno;
            VARD_TRACE(TLError) << "IOCTL error enqueing mmap buffers: " << errorText(code) << std::endl;
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(m_fd, VIDIOC_STREAMON, &type) == -1) {
        const int code = errno;
        VARD_TRACE(TLError) << "IOCTL error starting video stream: " << errorText(code) << std::endl;
        return false;
    }
    // Set before the thread starts, so that a stop right after this call
    // cannot be overtaken by the thread's start.
    m_run = true;
    try {
        m_thread = std::make_unique<std::thread>([this] { receptionThread(); });
    } catch (const std::exception&) {
        m_run = false;
        VARD_TRACE(TLError) << "startCapturing: Failed to create receive thread, aborting." << std::endl;
        // Without a thread nobody would dequeue frames, so the stream is switched off again.
        ioctl(m_fd, VIDIOC_STREAMOFF, &type);
        return false;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "startCapturing: Done." << std::endl;
    }
    return true;
}

bool Webcam::stopCapturing()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    return stopCapturingLocked();
}

// Expects m_controlMutex to be held by the caller. It also cleans up after a reception that ended
// by itself: the thread object still exists then, the join returns at once and the stream is
// switched off.
bool Webcam::stopCapturingLocked()
{
    if (m_verbose) {
        VARD_TRACE(TLNote) << "stopCapturing(): Called." << std::endl;
    }
    if (!m_thread) {
        VARD_TRACE(TLDebug) << "stopCapturing(): We are not running, ignoring command." << std::endl;
        return true;
    }
    // A thread cannot join itself, so here it is only told to end.
    if (isReceptionThread()) {
        // From a bus handler on the reception thread: it ends after this
        // frame; the next control call joins it.
        m_run = false;
        return true;
    }
    if (m_verbose) {
        VARD_TRACE(TLNote) << "stopCapturing(): Stopping camera reception thread." << std::endl;
    }
    m_run = false;
    // The loop sees the cleared flag after at most one poll time-out of kFrameWaitMs, or once the
    // frame in progress is finished. After the join nothing reads the buffers any more.
    m_thread->join();
    m_thread.reset();
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "stopCapturing(): Camera reception thread stopped. Now stopping capturing."
                            << std::endl;
    }
    bool result = true;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Switching the stream off also takes all buffers out of the driver's queues, which is why
    // startCapturing queues every one anew.
    if (m_fd >= 0 && ioctl(m_fd, VIDIOC_STREAMOFF, &type) == -1) {
        const int code = errno;
        VARD_TRACE(TLError) << "stopCapturing(): IOCTL error stopping video stream: " << errorText(code)
                            << std::endl;
        result = false;
    }
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "stopCapturing(): Done." << std::endl;
    }
    return result;
}

// Undoes init: ends the thread, unmaps the buffers, then closes the descriptor. Harmless on a
// closed object, where it returns true. The result tells only whether the close succeeded, not
// whether the stream stopped without error.
bool Webcam::disconnect()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (m_verbose) {
        VARD_TRACE(TLNote) << "disconnect(): Called." << std::endl;
    }
    if (isReceptionThread()) {
        // The buffers are in use by the calling thread itself.
        VARD_TRACE(TLWarning) << "disconnect(): Called on the camera reception thread, ignoring it." << std::endl;
        m_run = false;
        return false;
    }
    // The reception thread ends before its buffers go.
    stopCapturingLocked();
    uninitMmap();
    if (m_verbose) {
        VARD_TRACE(TLNote) << "disconnect(): Closing connection." << std::endl;
    }
    bool result = true;
    if (m_fd >= 0 && m_io->close(m_fd) == -1) {
        VARD_TRACE(TLError) << "Error closing device." << std::endl;
        result = false;
    }
    m_pixelFormat = 0;
    // Forgotten even when the close reported an error: Linux releases the descriptor anyway, and
    // closing the number again could hit a file opened since.
    m_fd = -1;
    m_run = false;
    if (m_verbose) {
        VARD_TRACE(TLNote) << "disconnect(): Done." << std::endl;
    }
    return result;
}

// The short time-out lets the caller look at m_run regularly; without it a silent camera would
// block a stop. A time-out or an interrupting signal gives false and the loop simply tries again.
bool Webcam::waitForFrame()
{
    short revents = 0;
    const int result = m_io->poll(m_fd, POLLIN, revents, kFrameWaitMs);
    if (result > 0) {
        return true;
    }
    if (result == 0 || errno == EINTR) {
        return false;
    }
    // Let the dequeue report the device's error.
    return true;
}

// Pairs the driver's raw time stamp with a UTC time. Three cases are tried in turn: a monotonic
// stamp is shifted, a stamp with large seconds is taken as UTC already, and otherwise the current
// time is used. The record comes in as a void pointer and must point to a v4l2_buffer.
DeviceSpecificTime Webcam::frameTime(const void* record)
{
    const auto& buffer = *static_cast<const v4l2_buffer*>(record);
    const time_duration deviceTime = toDuration(buffer.timestamp.tv_sec, buffer.timestamp.tv_usec);
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
        // The driver's clock is the monotonic one: move it onto UTC by the
        // offset between the two clocks now.
        const time_duration offset = toDuration(readClock(CLOCK_REALTIME)) - toDuration(readClock(CLOCK_MONOTONIC));
        // For example, with the real-time clock at 1700000000 s and the monotonic one at 5000 s,
        // the offset is 1699995000 s. A frame stamped 4999.9 s then gets 1699999999.9 s, the
        // moment of capture and not of this call.
        return DeviceSpecificTime(deviceTime, unixEpoch() + offset + deviceTime);
    }
    if (buffer.timestamp.tv_sec > kWebcamEpochSecondsLimit) {
        return DeviceSpecificTime(deviceTime, unixEpoch() + deviceTime);
    }
    if (!m_timestampWarned) {
        m_timestampWarned = true;
        VARD_TRACE(TLWarning)
            << "Webcam::receptionThread: There is no valid timestamp for the image data, using system time instead!"
            << std::endl;
    }
    // The raw device time is kept as it came; only the UTC part is replaced by the time of
    // processing.
    return DeviceSpecificTime(deviceTime, universalTime());
}

// Body of the capture thread. A buffer taken from the driver is queued back after use or when
// throttled; otherwise the driver would run out of buffers to fill. Errors of the device end the
// loop, while a frame that cannot be used or published is dropped and the loop goes on.
void Webcam::receptionThread()
{
    // Stored before the first frame, so that control calls made from a frame callback are
    // recognised as coming from this thread.
    m_threadId = std::this_thread::get_id();
    if (m_verbose) {
        VARD_TRACE(TLDebug) << "Camera reception thread started." << std::endl;
    }
    // Counting from the thread's start means the first frame is throttled too: at an interval of
    // 66 ms, one that arrives after 20 ms is dropped.
    INT64 lastAccepted = monotonicMs();
    bool failed = false;
    while (m_run) {
        if (!waitForFrame()) {
            continue;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (ioctl(m_fd, VIDIOC_DQBUF, &buffer) == -1) {
            const int code = errno;
            if (code == EAGAIN) {
                continue;
            }
            VARD_TRACE(TLError) << "IOCTL error dequeuing buffer: " << errorText(code) << std::endl;
            failed = true;
            break;
        }
        const INT64 now = monotonicMs();
        // One millisecond of tolerance makes up for the cut interval and clock. With 66 ms and a
        // camera at 30 fps, the frame after 33 ms is returned and the one after about 66 ms is
        // accepted, which gives 15 fps. Throttled frames go back without being copied.
        if (m_throttleMs > 0 && now - lastAccepted < m_throttleMs - 1) {
            if (ioctl(m_fd, VIDIOC_QBUF, &buffer) == -1) {
                const int code = errno;
                VARD_TRACE(TLError) << "IOCTL error enqueuing buffer: " << errorText(code) << std::endl;
                failed = true;
                break;
            }
            continue;
        }
        lastAccepted = now;
        // The index comes from the driver and selects a mapping below, so one outside the vector
        // ends the reception instead of reading past it.
        if (buffer.index >= m_bufferCount) {
            VARD_TRACE(TLError) << "Webcam::receptionThread: The driver returned buffer " << buffer.index
                                << " of " << static_cast<unsigned int>(m_bufferCount) << "." << std::endl;
            failed = true;
            break;
        }
        const receiveBuffer& mapped = m_buffers[buffer.index];
        const DeviceSpecificTime time = frameTime(&buffer);
        bool filled = true;
        if (m_pixelFormat == V4L2_PIX_FMT_MJPEG) {
            // A compressed frame varies in size. The driver's byte count is limited to the mapped
            // length, so the copy cannot run beyond the mapping.
            const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapped.length);
            m_image.setMJPEG(static_cast<const UINT8*>(mapped.start), static_cast<UINT32>(used), m_width, m_height,
                             time);
        } else if (static_cast<std::size_t>(m_width) * m_height * 2 <= mapped.length) {
            // YUYV takes two bytes per pixel, so 640x480 needs 614400 bytes; the image is read
            // only when the mapping holds that many.
            m_image.setYUV422(static_cast<const UINT8*>(mapped.start), m_width, m_height, time);
        } else {
            VARD_TRACE(TLError) << "Webcam::receptionThread: A buffer of " << mapped.length
                                << " bytes cannot hold a YUYV image of " << m_width << "x" << m_height
                                << ", dropping the frame." << std::endl;
            filled = false;
        }
        if (filled && m_camera != nullptr) {
            // An exception leaving the thread function would terminate the process, so a failed
            // publication costs just this frame.
            try {
                m_camera->setImage(m_image);
            } catch (const std::exception& e) {
                VARD_TRACE(TLError) << "Webcam::receptionThread: Publishing the image failed: " << e.what()
                                    << std::endl;
            }
        }
        // Returned only after the image has been filled, as the driver may overwrite the memory
        // from here on.
        if (ioctl(m_fd, VIDIOC_QBUF, &buffer) == -1) {
            const int code = errno;
            VARD_TRACE(TLError) << "IOCTL error enqueuing buffer: " << errorText(code) << std::endl;
            failed = true;
            break;
        }
    }
    // Also cleared when an error broke the loop, where no stop had done so.
    m_run = false;
    // Only a reception that ended by itself reports the camera lost: a
    // requested stop is the caller's to report.
    if (failed && m_camera != nullptr) {
        m_camera->receptionEnded();
    }
    // Reset last, so that a stop or disconnect called from within receptionEnded is still
    // recognised as coming from this thread and does not try to join it.
    m_threadId = std::thread::id();
}

} // namespace vard::research::devices

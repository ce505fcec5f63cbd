/*
 * Plays one picture file as a stream of camera frames. init() takes a snapshot of the settings and
 * loads the file while no publishing thread reads the buffer, run() starts that thread, and stop()
 * wakes and joins it, so run() needs a successful init() first. New values from setValues() reach
 * the frames only through another init(). The control mutex is recursive because init(),
 * shutdown() and setValues() lock it and then call stop(), which locks it again. The publishing
 * loop itself takes only the wake mutex, so stop() can hold the control mutex while it joins.
 */
#include "research/devices/FrameGrabber.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/runtime/DeviceSpecificTime.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/runtime/Time.hpp"
#include "research/runtime/Trace.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <fstream>
#include <limits>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "0.0.1";

using GrabberParamUInt8 = ParamInteger<UINT8, Param::IntegerUINT8>;

// Opening angles nearer to zero than these count as not configured, and init() hands NaN to the
// image in their place. The default of 0 deg therefore gives NaN; 5e-7 does too as a horizontal
// angle, but is kept as a vertical one.
constexpr float kGrabberHAngleUnset = 1e-6f;
constexpr float kGrabberVAngleUnset = 1e-7f;
} // namespace

FrameGrabber::FrameGrabber(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                           const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer())
{
    define<ParamString>("Device", m_device,
                        "On Linux, this is the full path to the character device at which the camera can be "
                        "accessed, e.g. \"/dev/video0\". On Windows, this is unused but it must be set to some "
                        "non-empty value.",
                        "/dev/video0");
    defineOpeningAngleParameters(*this, m_hOpeningAngle, m_vOpeningAngle, "0 deg");
    defineOffsetMountingParameters(*this, m_mounting);
    define<GrabberParamUInt8>("MaxFPS", m_maxFps,
                              "Maximum number of frames per second. If light conditions are bad, camera may switch "
                              "to a lower frame rate.",
                              "15");
    define<ParamString>("InputImage", m_inputImage, "Name of the input file.", "test.jpg");
    fillValuesValidateOrExcept(values);
}

FrameGrabber::~FrameGrabber()
{
    stop();
    freeImageData();
}

bool FrameGrabber::setValues(const ConfigValues& values, bool save)
{
    if (save) {
        VARD_TRACE(TLWarning) << "Camera parameters cannot be saved permanently." << std::endl;
    }
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // The device is left stopped. Calling run() without a new init() would publish the old picture
    // at the old frame period, as both were fixed by the last init().
    if (!stop()) {
        return false;
    }
    return fillValues(values);
}

void FrameGrabber::freeImageData()
{
    m_imageData.clear();
    // clear() alone keeps the capacity, so the memory is asked back here. The size of 0 is what
    // makes run() refuse until an image is loaded again.
    m_imageData.shrink_to_fit();
    m_imageSize = 0;
}

bool FrameGrabber::init()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    // The data is replaced below: no thread may read it meanwhile.
    stop();
    freeImageData();
    struct Settings
    {
        std::string file;
        float hOpening, vOpening;
        MountingParameters mounting;
        UINT8 maxFps;
    };
    const Settings s = takeSnapshot(
        [this] { return Settings{m_inputImage, m_hOpeningAngle, m_vOpeningAngle, m_mounting, m_maxFps}; });
    if (s.maxFps == 0) {
        VARD_TRACE(TLError) << "FrameGrabber::init: MaxFPS must be at least 1 frame per second." << std::endl;
        return false;
    }
    std::ifstream file(s.file, std::ios::binary);
    if (!file) {
        VARD_TRACE(TLError) << "Failed to open image file " << s.file << std::endl;
        return false;
    }
    const std::streampos begin = file.tellg();
    file.seekg(0, std::ios::end);
    const std::streampos end = file.tellg();
    file.seekg(0, std::ios::beg);
    const INT64 size = streamposToINT64(end) - streamposToINT64(begin);
    // tellg() gives -1 on failure, which is why both positions are tested besides their
    // difference. An empty file and one above the image's limit are refused before a buffer is
    // allocated.
    if (begin < 0 || end < 0 || size <= 0 || size > static_cast<INT64>(Image::kMaxCompressedBytes)) {
        VARD_TRACE(TLError) << "Failed to load image file " << s.file << " (Size: " << size << " Bytes)"
                            << std::endl;
        return false;
    }
    std::vector<UINT8> data(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
    if (!file || file.gcount() != static_cast<std::streamsize>(size)) {
        VARD_TRACE(TLError) << "Failed to load image file " << s.file << " (Size: " << size << " Bytes)"
                            << std::endl;
        return false;
    }
    // Taken over only after the whole file was read. The earlier returns leave the buffer empty
    // and the size 0, so run() fails after a failed init().
    m_imageData = std::move(data);
    m_imageSize = size;

    const double hOpening = std::fabs(s.hOpening) < kGrabberHAngleUnset ? std::numeric_limits<double>::quiet_NaN()
                                                                        : static_cast<double>(s.hOpening);
    const double vOpening = std::fabs(s.vOpening) < kGrabberVAngleUnset ? std::numeric_limits<double>::quiet_NaN()
                                                                        : static_cast<double>(s.vOpening);
    m_image.setCamMountingPosition(s.mounting.toMountingPosition());
    m_image.setCamHorizontalOpeningAngle(hOpening);
    m_image.setCamVerticalOpeningAngle(vOpening);
    // Whole milliseconds, rounded down: 15 frames give 66 ms, and the largest UINT8 value, 255,
    // still gives 3 ms. Zero was refused above.
    m_framePeriodMs = 1000 / s.maxFps;
    return true;
}

void FrameGrabber::shutdown()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    stop();
    freeImageData();
}

bool FrameGrabber::run()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (m_thread) {
        bool ending = false;
        {
            std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
            ending = !m_running;
        }
        if (!ending || m_thread->get_id() == std::this_thread::get_id()) {
            return true;
        }
        // A thread stopped from its own bus handler: joined before the next.
        m_thread->join();
        m_thread.reset();
    }
    if (m_imageSize <= 0) {
        VARD_TRACE(TLError) << "FrameGrabber::run: No image loaded, init() has not succeeded." << std::endl;
        return false;
    }
    {
        std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
        // Set before the thread exists, as the loop's first wait would otherwise find false and
        // end at once.
        m_running = true;
    }
    m_thread = std::make_unique<std::thread>([this] { publishingThread(); });
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    return true;
}

bool FrameGrabber::stop()
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    if (!m_thread) {
        return true;
    }
    {
        std::lock_guard<std::mutex> wakeLock(m_wakeMutex);
        // Changed under the mutex of the wait, so the thread cannot test the flag, miss the
        // notification and then sleep out the period. The lock ends before join(), because the
        // thread needs it to see the change.
        m_running = false;
    }
    m_wake.notify_all();
    if (m_thread->get_id() == std::this_thread::get_id()) {
        // From a bus handler on the thread itself: the thread ends after
        // this frame; the next run, stop or the destructor joins it.
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        return true;
    }
    m_thread->join();
    m_thread.reset();
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    return true;
}

bool FrameGrabber::isPublishing() const
{
    std::lock_guard<std::recursive_mutex> lock(m_controlMutex);
    return m_thread != nullptr;
}

void FrameGrabber::publishingThread()
{
    VARD_TRACE(TLNote) << "FrameGrabber reception thread started." << std::endl;
    const auto period = std::chrono::milliseconds(m_framePeriodMs);
    // The first frame goes out one period after the start. A slow handler causes no burst
    // afterwards: with a period of 66 ms and a handler of 100 ms the next wait returns at once,
    // and frames follow about every 100 ms.
    auto next = std::chrono::steady_clock::now() + period;
    const UINT8 id = getDeviceID();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            if (m_wake.wait_until(lock, next, [this] { return !m_running; })) {
                break;
            }
        }
        // The next period counts from here.
        next = std::chrono::steady_clock::now() + period;
        const DeviceSpecificTime time(boost::posix_time::time_duration(0, 0, 0), universalTime());
        m_image.setMJPEG(m_imageData.data(), static_cast<UINT32>(m_imageSize), kWidth, kHeight, time);
        m_image.setDeviceID(id);
        // An exception leaving a thread function would end the program; caught here, a failing
        // handler costs only this one frame.
        try {
            getSerializer().notifyMessageHandlers(m_image, id);
        } catch (const std::exception& e) {
            VARD_TRACE(TLError) << "FrameGrabber: Publishing the image failed: " << e.what() << std::endl;
        }
    }
    VARD_TRACE(TLNote) << "FrameGrabber reception thread stopping." << std::endl;
}

} // namespace vard::research::devices

/*
 * Runs one camera as a device, from its parameters to the delivery of its pictures. The
 * constructor defines and fills the parameters, init() hands a snapshot of them to the webcam
 * object, and run() starts the capture. Each picture comes back through setImage(), which stamps
 * it with the device ID and passes it to the serializer's message handlers. The device status
 * follows these steps up to running, and stop() and shutdown() take it down again. Next to the
 * status, setRunning() and setNotConnected() keep the watchdog informed.
 */
#include "research/devices/Camera.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/config/ParamBool.hpp"
#include "research/config/ParamInteger.hpp"
#include "research/config/ParamString.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/runtime/Trace.hpp"

#include <exception>

namespace vard::research::devices {

namespace {
constexpr const char* kModuleVersion = "2.0.1";

using CameraParamUInt16 = ParamInteger<UINT16, Param::IntegerUINT16>;
} // namespace

Camera::Camera(const std::string& typeName, const std::string& objectName, DeviceContext& context,
               const ConfigValues& values)
    : Device(typeName, objectName, context.getSerializer()),
      DeviceStateWatchdog(SystemState::CAMERA, this),
      m_webcam(std::make_unique<Webcam>())
{
    define<ParamString>("Device", m_device,
                        "On Linux, this is the full path to the character device at which the camera can be "
                        "accessed, e.g. /dev/video0.",
                        "/dev/video0");
    define<ParamString>("Format", m_format,
                        "Defines the output pixel format of the camera (MJPEG, YUV422, BGR32, RGB24, I420).", "MJPEG");
    define<CameraParamUInt16>("Width", m_width, "Width of the video image", "640");
    define<CameraParamUInt16>("Height", m_height, "Height of the video image", "480");
    // Not-a-number marks an angle that was not configured. It compares unequal even to itself, so
    // code that uses it has to test with isnan().
    defineOpeningAngleParameters(*this, m_hOpeningAngle, m_vOpeningAngle, "nan");
    defineOffsetMountingParameters(*this, m_mounting);
    define<CameraParamUInt16>("MaxFPS", m_maxFps,
                              "Maximum number of frames per second. If light conditions are bad, camera may switch "
                              "to a lower frame rate.",
                              "15");
    define<ParamBool>("BeVerbose", m_beVerbose, "Enable or disable *very* verbose output mode.", "false");

    // Must come after the definitions above, since it fills the parameters they registered.
    fillValuesValidateOrExcept(values);
    // The context may have no system state; the watchdog is then given none.
    if (SystemStateMutexed* state = context.getSystemState()) {
        setSystemState(state);
    }
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
}

Camera::~Camera()
{
    const bool verbose = isVerbose();
    if (verbose) {
        VARD_TRACE(TLNote) << "Destructor: Started." << std::endl;
    }
    // A running camera reaches disconnect() twice, through shutdown() and again below, so that
    // call has to tolerate repetition.
    if (getDeviceStatus() == DeviceInfo::DEVICE_RUNNING) {
        stop();
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        shutdown();
        setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    }
    // Whatever the status says, no reception thread outlives the camera.
    m_webcam->disconnect();
    if (verbose) {
        VARD_TRACE(TLNote) << "Destructor: Done." << std::endl;
    }
    setDeviceStatus(DeviceInfo::DEVICE_NONE);
}

Camera::Settings Camera::takeSettings() const
{
    // The values are listed by position and must follow the member order of Settings. Width and
    // height share a type, so swapping them would still compile.
    return takeSnapshot([this] {
        return Settings{m_device,        m_format,   m_width,  m_height,   m_hOpeningAngle,
                        m_vOpeningAngle, m_mounting, m_maxFps, m_beVerbose};
    });
}

void Camera::setCaptureIo(VideoCaptureIo* io)
{
    // The pointer is only passed on; the camera neither keeps nor deletes it.
    m_webcam->setIo(io);
}

bool Camera::init()
{
    // Set first, so that each early return below leaves the camera marked as not initialized.
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    const Settings s = takeSettings();
    if (s.verbose) {
        VARD_TRACE(TLNote) << "init(): Started." << std::endl;
    }
    bool baseOk = false;
    // An exception from the base class counts as a failed init: baseOk stays false, and both its
    // text and the abort message are logged.
    try {
        baseOk = Device::init();
    } catch (const std::exception& e) {
        VARD_TRACE(TLError) << "init(): " << e.what() << std::endl;
    }
    if (!baseOk) {
        VARD_TRACE(TLError) << "init(): Base class init failed, aborting." << std::endl;
        return false;
    }
    // setImage() reads these two copies instead of the parameters, so they are set before the
    // webcam receives this object. A later change of the verbosity parameter reaches setImage()
    // only with the next init().
    m_imageDeviceId = getDeviceID();
    m_verboseImages = s.verbose;
    m_webcam->setVerboseMode(s.verbose);
    const bool ok = m_webcam->init(this, s.device, s.width, s.height, s.format, s.hOpeningAngle, s.vOpeningAngle,
                                   s.mounting.yaw, s.mounting.pitch, s.mounting.roll, s.mounting.x, s.mounting.y,
                                   s.mounting.z, s.maxFps);
    if (!ok) {
        VARD_TRACE(TLError) << "Failed to initialize camera " << s.device << ". Init() failed!" << std::endl;
        return false;
    }
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    if (s.verbose) {
        VARD_TRACE(TLNote) << "init(): Camera " << s.device << " successfully initialized." << std::endl;
        VARD_TRACE(TLNote) << "init(): Done." << std::endl;
    }
    return true;
}

bool Camera::run()
{
    const bool verbose = isVerbose();
    if (verbose) {
        VARD_TRACE(TLNote) << "run(): Started." << std::endl;
    }
    const bool ok = m_webcam->startCapturing();
    if (ok) {
        setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
        setRunning();
    } else {
        VARD_TRACE(TLError) << "Failed to start capturing images from camera " << getLocked(m_device)
                            << ". Run() failed!" << std::endl;
        // A failed start falls back to initialized, not to uninitialized, because the webcam has
        // not been disconnected.
        setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
        setNotConnected();
    }
    if (verbose) {
        VARD_TRACE(TLNote) << "run(): Done." << std::endl;
    }
    return ok;
}

bool Camera::stop()
{
    const bool verbose = isVerbose();
    if (verbose) {
        VARD_TRACE(TLNote) << "stop(): Called." << std::endl;
    }
    // Capturing ends before the status changes, because setImage() sets the status to running with
    // every picture and would overwrite the new value.
    m_webcam->stopCapturing();
    // After Device::callStop the watchdog restarts nothing on this report.
    setNotConnected();
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    if (verbose) {
        VARD_TRACE(TLNote) << "stop(): Done." << std::endl;
    }
    return true;
}

// Goes further than stop(): the webcam is disconnected, so init() is needed before the next run().
void Camera::shutdown()
{
    const bool verbose = isVerbose();
    if (verbose) {
        VARD_TRACE(TLNote) << "shutdown(): Called." << std::endl;
    }
    // Stops a running capture before the buffers are unmapped.
    m_webcam->disconnect();
    setDeviceStatus(DeviceInfo::DEVICE_NOT_INITIALIZED);
    if (verbose) {
        VARD_TRACE(TLNote) << "shutdown(): Done." << std::endl;
    }
}

void Camera::setImage(Image& image)
{
    const bool verbose = m_verboseImages.load();
    const UINT8 id = m_imageDeviceId.load();
    if (verbose) {
        VARD_TRACE(TLNote) << "setImage: Started." << std::endl;
    }
    // The ID has to be in the image before the handlers see it.
    image.setDeviceID(id);
    if (verbose) {
        // The cast makes the stream print a number; an 8-bit value would appear as a character.
        VARD_TRACE(TLNote) << "setImage(): New image received, sending to Serializer (ID="
                           << static_cast<unsigned int>(id) << ")." << std::endl;
    }
    getSerializer().notifyMessageHandlers(image, id);
    setDeviceStatus(DeviceInfo::DEVICE_RUNNING);
    if (verbose) {
        VARD_TRACE(TLNote) << "setImage: Done." << std::endl;
    }
}

void Camera::receptionEnded()
{
    // Makes the same two reports as stop() but leaves the webcam alone, as reception is already
    // over.
    setDeviceStatus(DeviceInfo::DEVICE_INITIALIZED);
    setNotConnected();
}

} // namespace vard::research::devices

// The device driver of a live camera attached as a Video4Linux capture
// device (type name "Camera"). It owns one Webcam, which does the work on the
// device; each accepted frame comes back from the webcam's reception thread
// as an Image, which the camera publishes on its data bus with its device
// identifier, on that thread.
//
// shutdown stops a running capture first, so the manager may shut the camera
// down without stopping it. Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceStateWatchdog.hpp"
#include "research/data/Image.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/MountingParameters.hpp"
#include "research/devices/Webcam_linux.hpp"

#include <memory>
#include <string>

namespace vard::research {

class ConfigValues;

namespace devices {

class VideoCaptureIo;

class Camera : public Device, public DeviceStateWatchdog
{
public:
    using Ptr = std::unique_ptr<Camera, Device::Deleter>;

    // Defines the parameters and applies `values` (std::invalid_argument
    // when the block does not fit). Publishes on the context's bus and
    // reports into its system state under CAMERA.
    Camera(const std::string& typeName, const std::string& objectName, DeviceContext& context,
           const ConfigValues& values);

    static std::string getDefaultTypeName() { return "Camera"; }

    bool init() override;
    bool run() override;
    // Always true.
    bool stop() override;
    void shutdown() override;

    // Publishes `image` with the camera's DeviceID; runs on the webcam's
    // reception thread for every accepted frame.
    void setImage(Image& image);
    // The reception ended by itself (a device error): status 3, reported
    // not connected. Runs on the reception thread.
    void receptionEnded();

    // The kernel layer of the webcam (null: the system's). Set it while the
    // camera is not initialised.
    void setCaptureIo(VideoCaptureIo* io);
    const Webcam& getWebcam() const { return *m_webcam; }

protected:
    // Only Device::destroy deletes a device. Stops and shuts down a running
    // camera.
    ~Camera() override;

private:
    struct Settings
    {
        std::string device;
        std::string format;
        UINT16 width;
        UINT16 height;
        float hOpeningAngle;
        float vOpeningAngle;
        MountingParameters mounting;
        UINT16 maxFps;
        bool verbose;
    };
    Settings takeSettings() const;
    bool isVerbose() const { return getLocked(m_beVerbose); }

    std::unique_ptr<Webcam> m_webcam;
    std::string m_device;
    std::string m_format;
    UINT16 m_width = 640;
    UINT16 m_height = 480;
    float m_hOpeningAngle = 0.0f;
    float m_vOpeningAngle = 0.0f;
    MountingParameters m_mounting;
    UINT16 m_maxFps = 15;
    bool m_beVerbose = false;
    // The identifier the images carry, taken at init.
    std::atomic<UINT8> m_imageDeviceId{0};
    std::atomic<bool> m_verboseImages{false};
};

} // namespace devices
} // namespace vard::research

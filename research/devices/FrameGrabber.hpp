// A camera played from a file (type name "FrameGrabber"): reads one JPEG
// file at init and, while it runs, publishes its bytes again and again as an
// MJPEG image of 640 x 480 at the frame rate "MaxFPS", with fresh UTC times,
// device time 0 and the configured mounting position and opening angles, so
// that camera viewers and recordings can be exercised without a camera.
//
// Delete it through Device::destroy (or a Ptr).
#pragma once

#include "research/device/Device.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/data/Image.hpp"
#include "research/runtime/Types.hpp"
#include "research/devices/MountingParameters.hpp"

#include <condition_variable>
#include <ios>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vard::research {

class ConfigValues;

namespace devices {

class FrameGrabber : public Device
{
public:
    using Ptr = std::unique_ptr<FrameGrabber, Device::Deleter>;

    static constexpr UINT16 kWidth = 640;
    static constexpr UINT16 kHeight = 480;

    FrameGrabber(const std::string& typeName, const std::string& objectName, DeviceContext& context,
                 const ConfigValues& values);

    static std::string getDefaultTypeName() { return "FrameGrabber"; }

    // Stops, then takes the values over; they take effect at the next init.
    bool setValues(const ConfigValues& values, bool save) override;

    // Loads "InputImage" whole and prepares the image. False, with an Error
    // line and nothing to publish, when the file cannot be opened, is empty or
    // is not read whole, or when "MaxFPS" is 0.
    bool init() override;
    void shutdown() override;
    // Starts publishing; false when init has not loaded an image.
    bool run() override;
    bool stop() override;
    // Whether the publishing thread exists.
    virtual bool isPublishing() const;

    static INT64 streamposToINT64(std::streampos position) { return static_cast<INT64>(position); }

    // The frame period in ms set by the last successful init.
    INT32 getFramePeriodMs() const { return m_framePeriodMs; }

protected:
    ~FrameGrabber() override;

private:
    void publishingThread();
    void freeImageData();

    Image m_image;
    std::vector<UINT8> m_imageData;
    INT64 m_imageSize = 0;
    INT32 m_framePeriodMs = 0;
    std::unique_ptr<std::thread> m_thread;
    bool m_running = false;

    std::string m_device;
    float m_hOpeningAngle = 0.0f;
    float m_vOpeningAngle = 0.0f;
    MountingParameters m_mounting;
    UINT8 m_maxFps = 15;
    std::string m_inputImage;

    // Serialises init, run, stop, shutdown and setValues.
    mutable std::recursive_mutex m_controlMutex;
    // Guards m_running; the thread waits on m_wake between frames.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

} // namespace devices
} // namespace vard::research

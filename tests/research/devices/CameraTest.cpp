/*
 * Drives the Camera device through init, run, stop and shutdown, mostly against a scripted video
 * capture, and compares the published Image messages, trace lines, request counts and leftover
 * descriptors with what the script implies. The fixture builds a camera from a config block
 * through the device factory and hands it the fake, which has to happen before init opens the
 * device. A test typically scripts the fake, attaches a BusCapture, pushes frames while running,
 * waits until they are published or drained, and then compares. Images arrive from the camera's
 * own thread, hence the waits. Two tests leave the fake out and open real paths.
 */
#include "research/devices/Camera.hpp"

#include "research/config/ConfigValues.hpp"
#include "research/messages/DataType.hpp"
#include "research/device/DeviceContext.hpp"
#include "research/device/DeviceFactory.hpp"
#include "research/data/Image.hpp"
#include "research/measurements/SystemState.hpp"
#include "research/measurements/SystemStateMutexed.hpp"
#include "research/devices/VideoCaptureIo.hpp"
#include "research/devices/Webcam_linux.hpp"
#include "support/BusCapture.hpp"
#include "support/DeviceLifecycle.hpp"
#include "support/FakeVideoCapture.hpp"
#include "support/PollWait.hpp"
#include "support/StartChecks.hpp"
#include "support/TraceCapture.hpp"

#include <boost/date_time/posix_time/conversion.hpp>

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <errno.h>
#include <glob.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vard::research;
using devices::Camera;
using devices::Webcam;
using testsupport::FakeVideoCapture;
using testsupport::TraceCapture;
namespace pt = boost::posix_time;

namespace {

// The block the workbench adds for its extra camera, on the fake's path.
const char* const kWorkbenchCameraBlock = "BEGIN Camera \"Camera\"\n"
                                          "  DeviceID = 200\n"
                                          "  Device = /dev/fakevideo0\n"
                                          "  Width = 640\n"
                                          "  Height = 480\n"
                                          "  HOpeningAngle = 1.2 rad\n"
                                          "  VOpeningAngle = 0.9 rad\n"
                                          "  OffsetX = 1.5 m\n"
                                          "  OffsetY = -0.25 m\n"
                                          "  OffsetZ = 1.75 m\n"
                                          "  HAngleOffset = 0.1 rad\n"
                                          "  VAngleOffset = -0.05 rad\n"
                                          "  RAngleOffset = 0.02 rad\n"
                                          "END\n";

// The entries are applied after the two defaults, so a test can replace either of them: {"Device",
// "/dev/null"} overrides the fake's path. Keys that are not given stay out of the block, which
// leaves the camera on its own defaults.
ConfigValues cameraBlock(const std::map<std::string, std::string>& entries)
{
    ConfigValues values("Camera", "Camera");
    values["DeviceID"] = "200";
    values["Device"] = "/dev/fakevideo0";
    for (const auto& [name, value] : entries) {
        values[name] = value;
    }
    return values;
}

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. The pattern repeats only
// after 256 bytes, and another seed gives other bytes at the same positions, so a shifted copy or
// a mixed-up frame fails the comparison.
std::vector<UINT8> frameBytes(std::size_t size, UINT8 seed)
{
    std::vector<UINT8> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<UINT8>(seed + i * 7);
    }
    return bytes;
}

// Copies the payload out of the image. An image without a compressed buffer yields an empty
// vector, which then differs from the non-empty frame a test compares it with.
std::vector<UINT8> imageBytes(const Image& image)
{
    UINT8* data = nullptr;
    UINT32 size = 0;
    if (!image.getCompressedBuffer(data, size)) {
        return {};
    }
    return std::vector<UINT8>(data, data + size);
}

// The context is built from the bus and the system state, so both are declared before it. Cameras
// live in the test bodies and are therefore destroyed before the fake they hold a pointer to. Each
// test gets a fresh fixture, but all cameras made within one test through make() share the same
// fake and its counters.
struct CameraFixture : ::testing::Test
{
    Serializer bus;
    SystemStateMutexed systemState;
    BasicDeviceContext context{bus, &systemState};
    FakeVideoCapture fake;
    DeviceFactory factory;

    // The factory returns a plain Device pointer, and the returned Ptr takes it over. The fake is
    // set here because init is the first call that touches the capture device; a camera that
    // misses this step would open the real path.
    Camera::Ptr make(const ConfigValues& values)
    {
        Device* device = factory.create("Camera", values.getName(), context, values);
        auto* camera = dynamic_cast<Camera*>(device);
        EXPECT_NE(camera, nullptr);
        camera->setCaptureIo(&fake);
        return Camera::Ptr(camera);
    }
    Camera::Ptr make(const std::map<std::string, std::string>& entries = {}) { return make(cameraBlock(entries)); }

    // The state the camera reports to the rest of the system, kept apart from its own device
    // status. The restart tests check both, since a stopped camera is NOT_CONNECTED here while its
    // device status is DEVICE_INITIALIZED.
    SystemState::StateValue cameraState()
    {
        return systemState.get(SystemState::CAMERA);
    }
};

} // namespace

TEST_F(CameraFixture, WorkbenchBlockDeliversTheFramesAsCapturedWithTheGrantedSize)
{
    ConfigValues values;
    std::istringstream text(kWorkbenchCameraBlock);
    values.read(text, 1);
    // The driver grants less than the 640 x 480 of the block. The request has to carry the
    // configured size and the images the granted one, so the two are checked against different
    // numbers below.
    fake.script().grantedWidth = 320;
    fake.script().grantedHeight = 240;
    fake.script().intervalDenominator = 15; // the default MaxFPS: no throttling
    auto camera = make(values);
    testsupport::BusCapture recorder(bus);
    recorder.skipDeviceId = 0;

    ASSERT_TRUE(camera->callInit());
    EXPECT_EQ(fake.lastFormatAsked().width, 640u);
    EXPECT_EQ(fake.lastFormatAsked().height, 480u);
    EXPECT_EQ(fake.lastFormatAsked().pixelformat, static_cast<UINT32>(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(camera->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    ASSERT_TRUE(camera->callRun());
    EXPECT_EQ(cameraState(), SystemState::RUNNING);

    std::vector<FakeVideoCapture::Frame> sent;
    for (int i = 0; i < 5; ++i) {
        FakeVideoCapture::Frame frame;
        // Each frame gets its own length, 1000 to 1400 bytes, and its own seed, so a lost,
        // repeated or reordered frame shows in the byte comparison.
        frame.bytes = frameBytes(1000 + 100 * i, static_cast<UINT8>(i));
        // Arrivals lie 100 ms apart while the buffer stamps below lie 1 s apart, so a time stamp
        // derived from the arrival could not pass for the one in the buffer.
        frame.arrivalUs = 6000000000LL + i * 100000;
        frame.stampSeconds = 1700000000 + i;
        frame.stampMicroseconds = 250000;
        // The clock is unknown here, yet a stamp of 1700000000 s is large enough to be taken as
        // wall-clock time, so the image has to carry it unchanged.
        frame.flags = V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN;
        sent.push_back(frame);
        fake.pushFrame(frame);
    }
    // The frames are published by the reception thread, so stopping without this wait could cut
    // off those still queued.
    ASSERT_TRUE(recorder.waitForCount(sent.size()));
    camera->callStop();
    camera->callShutdown();

    const auto records = recorder.records();
    const auto images = recorder.messages<Image>();
    ASSERT_EQ(images.size(), sent.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].type, DataTypeImage);
        // Pins the numeric value of the data type in addition to the enumerator, so renumbering
        // the enum fails here even though the line above would still pass.
        EXPECT_EQ(static_cast<UINT16>(records[i].type), 0x2403);
        EXPECT_EQ(records[i].deviceId, 200);
        const Image& image = images[i];
        EXPECT_EQ(image.getFormat(), Image::MJPEG);
        EXPECT_EQ(image.getWidth(), 320);
        EXPECT_EQ(image.getHeight(), 240);
        EXPECT_EQ(image.getDeviceID(), 200);
        EXPECT_EQ(imageBytes(image), sent[i].bytes);
        // Frame i is expected at the Unix epoch plus 1700000000 + i seconds and 0.25 s, the stamp
        // it was pushed with.
        const pt::ptime stamp = pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::seconds(static_cast<long>(sent[i].stampSeconds)) + pt::microseconds(250000);
        EXPECT_EQ(image.getTimestamp().toPtime(), stamp);
        EXPECT_NEAR(image.getCamHorizontalOpeningAngle(), 1.2, 1e-6);
        EXPECT_NEAR(image.getCamVerticalOpeningAngle(), 0.9, 1e-6);
        // The block's HAngleOffset arrives as yaw, VAngleOffset as pitch and RAngleOffset as roll.
        // The six values differ from each other, so exchanged axes are noticed.
        const MountingPosition& pose = image.getCamMountingPosition();
        EXPECT_NEAR(pose.getYawAngle(), 0.1f, 1e-6);
        EXPECT_NEAR(pose.getPitchAngle(), -0.05f, 1e-6);
        EXPECT_NEAR(pose.getRollAngle(), 0.02f, 1e-6);
        EXPECT_NEAR(pose.getX(), 1.5f, 1e-6);
        EXPECT_NEAR(pose.getY(), -0.25f, 1e-6);
        EXPECT_NEAR(pose.getZ(), 1.75f, 1e-6);
    }
    // After shutdown every descriptor the camera opened has to be closed and every buffer unmapped
    // again.
    EXPECT_EQ(fake.openDescriptors(), 0);
    EXPECT_EQ(fake.mappedBuffers(), 0);
}

TEST_F(CameraFixture, DefaultsGiveMjpegOf640x480WithUnsetOpeningAnglesAndYuvCopiesTwoBytesPerPixel)
{
    {
        // The first camera lives in its own block, so it has been shut down and destroyed before
        // the script is changed and a second camera uses the same fake.
        auto camera = make();
        ASSERT_TRUE(camera->callInit());
        EXPECT_EQ(camera->getWebcam().getWidth(), 640);
        // 1000 ms / 15 fps = 66.7, cut to 66: the interval for the default limit of 15 fps when
        // the driver delivers faster than that.
        EXPECT_EQ(camera->getWebcam().getThrottleIntervalMs(), 66);
        camera->callShutdown();
    }
    // A driver rate equal to the default limit turns throttling off, so the single frame below
    // cannot be dropped.
    fake.script().intervalDenominator = 15;
    fake.script().grantedWidth = 64;
    fake.script().grantedHeight = 48;
    auto camera = make({{"Format", "YUV422"}});
    testsupport::BusCapture recorder(bus);
    recorder.skipDeviceId = 0;
    ASSERT_TRUE(camera->callInit());
    EXPECT_EQ(fake.lastFormatAsked().pixelformat, static_cast<UINT32>(V4L2_PIX_FMT_YUYV));
    ASSERT_TRUE(camera->callRun());
    // YUYV takes two bytes per pixel: 64 * 48 * 2 = 6144 bytes for the granted size, not for the
    // 640 x 480 that was asked.
    const auto pixels = frameBytes(64 * 48 * 2, 3);
    fake.pushFrames(1, pixels);
    ASSERT_TRUE(recorder.waitForCount(1));
    camera->callShutdown();
    const auto images = recorder.messages<Image>();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].getFormat(), Image::YUV422);
    EXPECT_EQ(imageBytes(images[0]), pixels);
    // Opening angles missing from the block are NaN, which compares unequal even to itself, so
    // isnan is needed here. Missing mounting offsets are plain zeros instead.
    EXPECT_TRUE(std::isnan(images[0].getCamHorizontalOpeningAngle()));
    EXPECT_TRUE(std::isnan(images[0].getCamVerticalOpeningAngle()));
    EXPECT_EQ(images[0].getCamMountingPosition().getX(), 0.0f);
}

// Frame-rate limit, driver rate -> throttle interval, and the share of 20
// frames a driver delivers at its rate that is published.
TEST_F(CameraFixture, ThrottlingFollowsTheLimitAndTheGrantedDriverRate)
{
    // One limit against one driver interval. The interval is numerator / denominator seconds per
    // frame, so 1 / 30 means 30 fps, and an expected throttle interval of -1 means that nothing is
    // dropped.
    struct Case
    {
        const char* maxFps;
        UINT32 numerator;
        UINT32 denominator;
        int interval;
        std::size_t published;
        const char* trace;
    };
    // With 15 fps at a 30 fps driver the interval is 66 ms and frames come every 33.3 ms, so every
    // second one passes: 10 of 20. A limit of 300 becomes 44 and 1000 / 44 gives 22 ms; at 60 fps
    // one spacing is 16.7 ms and two are 33.3 ms, which again lets 10 of 20 through. A numerator
    // of 0 counts as a driver rate of 0 fps, and a limit of 0 as no limit; neither throttles.
    const Case cases[] = {
        {"15", 1, 30, 66, 10,
         "Note\tMax. driver frame rate: 30 fps, and extra throttling to comply with requested frame rate of 15 fps."},
        {"30", 1, 30, -1, 20, "Note\tMax. driver frame rate: 30 fps (Requested rate: 30 fps)"},
        // 300 is taken modulo 256.
        {"300", 1, 60, 22, 10,
         "Note\tMax. driver frame rate: 60 fps, and extra throttling to comply with requested frame rate of 44 fps."},
        {"15", 0, 30, -1, 20, "Note\tMax. driver frame rate: 0 fps (Requested rate: 15 fps)"},
        {"0", 1, 30, -1, 20, "Note\tMax. driver frame rate: 30 fps (Requested rate: 0 fps)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.maxFps) + " at " + std::to_string(c.denominator));
        // Each case gets its own fake, so scripts, clocks and queued frames do not carry over. It
        // is declared before the camera, which holds a pointer to it and is destroyed first.
        FakeVideoCapture local;
        local.script().intervalNumerator = c.numerator;
        local.script().intervalDenominator = c.denominator;
        Device* device = factory.create("Camera", "Camera", context, cameraBlock({{"MaxFPS", c.maxFps}}));
        Camera::Ptr camera(dynamic_cast<Camera*>(device));
        camera->setCaptureIo(&local);
        testsupport::BusCapture recorder(bus);
        recorder.skipDeviceId = 0;
        {
            TraceCapture trace;
            ASSERT_TRUE(camera->callInit());
            EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
        }
        EXPECT_EQ(camera->getWebcam().getThrottleIntervalMs(), c.interval);
        ASSERT_TRUE(camera->callRun());
        // Frames at the driver's rate (30 fps when it gives no interval).
        const std::int64_t spacing = c.numerator == 0 ? 33333 : 1000000LL * c.numerator / c.denominator;
        // Arrivals are counted from the fake's own monotonic clock, so the first frame lies one
        // spacing after the present moment of that clock.
        const std::int64_t base = local.monotonicUs();
        for (int i = 1; i <= 20; ++i) {
            FakeVideoCapture::Frame frame;
            frame.bytes = {static_cast<UINT8>(i)};
            frame.arrivalUs = base + i * spacing;
            local.pushFrame(frame);
        }
        // Dropped frames publish nothing, so waiting for a message count would not tell when all
        // 20 were handled. The test waits for the empty queue instead and shuts down before
        // counting, which lets the reception finish with the last frame.
        ASSERT_TRUE(local.waitUntilDrained());
        camera->callShutdown();
        EXPECT_EQ(recorder.size(), c.published);
    }
}

// Runs the same five stamps over two connections of one camera. The warning has to appear once in
// each, so init must make it available again while repeated bad stamps within a connection stay
// silent.
TEST_F(CameraFixture, TimeStampsFollowTheBufferFlagsWithOneWarningPerConnection)
{
    fake.script().intervalDenominator = 15;
    // The fake's wall clock runs 1600000000 s ahead of its monotonic clock. A monotonic stamp has
    // to be moved by this offset: 2000000 s becomes 1602000000 s after the epoch.
    fake.script().realtimeOffsetUs = 1600000000LL * 1000000;
    auto camera = make();
    testsupport::BusCapture recorder(bus);
    recorder.skipDeviceId = 0;
    const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        recorder.clear();
        // A new capture for each connection, so the warning is counted per connection and not over
        // both.
        TraceCapture trace;
        ASSERT_TRUE(camera->callInit());
        ASSERT_TRUE(camera->callRun());
        const std::int64_t base = fake.monotonicUs();
        // A monotonic stamp gets the clock offset. A stamp of an unknown clock is taken as
        // wall-clock time if it is large, while the one of 999999 s and the copied one fall back
        // to the system time.
        struct Stamp
        {
            UINT32 flags;
            INT64 seconds;
        };
        // Monotonic since boot; unknown clocks above and below 999999 s.
        const Stamp stamps[] = {{V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, 2000000},
                                {V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN, 1700000000},
                                {V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN, 999999},
                                {V4L2_BUF_FLAG_TIMESTAMP_COPY, 12},
                                {V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, 50}};
        int i = 0;
        // Taken before the first push and matched by a second reading after shutdown; a system
        // time set during reception has to lie between the two.
        const pt::ptime before = universalTime();
        for (const Stamp& s : stamps) {
            FakeVideoCapture::Frame frame;
            frame.bytes = {1, 2, 3};
            frame.arrivalUs = base + 1000000LL * ++i;
            frame.stampSeconds = s.seconds;
            frame.stampMicroseconds = 5;
            frame.flags = s.flags;
            fake.pushFrame(frame);
        }
        ASSERT_TRUE(recorder.waitForCount(5));
        camera->callShutdown();
        const pt::ptime after = universalTime();
        const auto images = recorder.messages<Image>();
        ASSERT_EQ(images.size(), 5u);
        const pt::time_duration offset = pt::seconds(1600000000);
        EXPECT_EQ(images[0].getTimestamp().toPtime(), epoch + offset + pt::seconds(2000000) + pt::microseconds(5));
        EXPECT_EQ(images[1].getTimestamp().toPtime(), epoch + pt::seconds(1700000000) + pt::microseconds(5));
        // Images 2 and 3 carry the system time, which cannot be predicted exactly, so they are
        // checked against the bracket.
        for (int k : {2, 3}) {
            EXPECT_GE(images[k].getTimestamp().toPtime(), before);
            EXPECT_LE(images[k].getTimestamp().toPtime(), after);
        }
        EXPECT_EQ(images[4].getTimestamp().toPtime(), epoch + offset + pt::seconds(50) + pt::microseconds(5));
        // Falling back to the system time does not lose the buffer's stamp: it remains available
        // as the device-specific time.
        EXPECT_EQ(images[2].getTimestamp().deviceSpecificTime(), pt::seconds(999999) + pt::microseconds(5));
        const auto lines = trace.lines();
        // Two of the five frames lack a usable stamp, yet one warning is expected: the second is
        // suppressed.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Warning\tWebcam::receptionThread: There is no valid timestamp for the image data, "
                             "using system time instead!"),
                  1);
    }
}

// Breaks one step of the set-up at a time and expects the same outcome from each: init returns
// false, the status stays uninitialized, the cause is traced, and nothing remains open or mapped.
TEST_F(CameraFixture, SetUpFailuresFailInitWithTheirTexts)
{
    using Script = FakeVideoCapture::Script;
    // The script is applied to a fresh fake before init. The format comes last with a default, so
    // a case names it only when it needs something other than MJPEG.
    struct Case
    {
        const char* name;
        std::function<void(Script&)> script;
        std::vector<std::string> traces;
        std::string format = "MJPEG";
    };
    // Entries in failures make that request fail with the given errno, whose system text ends the
    // trace line: EBUSY gives "Device or resource busy". Two cases fail without an errno: a driver
    // that answers with another pixel format than the one asked, and one that grants a single
    // buffer, which counts as insufficient memory.
    const Case cases[] = {
        {"no capture", [](Script& s) { s.capabilities = V4L2_CAP_STREAMING; },
         {"Error\tCamera does not support capture and streaming"}},
        {"cropping", [](Script& s) { s.failures[VIDIOC_CROPCAP] = EINVAL; },
         {"Error\tIOCTL error setting cropping parameters: Invalid argument",
          "Error\tinit: Failed to reset the cropping parameters, aborting."}},
        {"format refused", [](Script& s) { s.failures[VIDIOC_S_FMT] = EBUSY; },
         {"Error\tsetImageFormat: IOCTL error setting format: Device or resource busy",
          "Error\tinit: Format MJPEG not supported by camera, aborting."}},
        {"other format", [](Script& s) { s.keepsPixelFormat = false; },
         {"Error\tsetImageFormat: Format not supported by camera, aborting.",
          "Error\tinit: Format YUV422 not supported by camera, aborting."},
         "YUV422"},
        {"one buffer", [](Script& s) { s.buffersGranted = 1; },
         {"Error\tInsufficient buffer memory available.", "Error\tinit: Failed to initialize the map, aborting."}},
        {"no buffers", [](Script& s) { s.failures[VIDIOC_REQBUFS] = ENOMEM; },
         {"Error\tIOCTL error requesting mmap buffers: Cannot allocate memory",
          "Error\tinit: Failed to initialize the map, aborting."}},
        {"buffer query", [](Script& s) { s.failures[VIDIOC_QUERYBUF] = EINVAL; },
         {"Error\tIOCTL error querying mmap buffers: Invalid argument",
          "Error\tinit: Failed to initialize the map, aborting."}},
        {"mmap", [](Script& s) { s.mmapError = ENOMEM; },
         {"Error\tMMAP failed: Cannot allocate memory", "Error\tinit: Failed to initialize the map, aborting."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVideoCapture local;
        c.script(local.script());
        Device* device = factory.create("Camera", "Camera", context, cameraBlock({{"Format", c.format}}));
        Camera::Ptr camera(dynamic_cast<Camera*>(device));
        camera->setCaptureIo(&local);
        TraceCapture trace;
        EXPECT_FALSE(camera->callInit());
        for (const std::string& line : c.traces) {
            EXPECT_TRUE(trace.contains(line)) << line << "\n" << trace.text();
        }
        // Whatever step failed, this closing line with the device path follows from the camera
        // itself.
        EXPECT_TRUE(trace.contains("Error\tFailed to initialize camera /dev/fakevideo0. Init() failed!"));
        EXPECT_EQ(camera->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
        // Shutdown has to cope with a camera whose init failed. The counts are read afterwards,
        // because steps before the failing one may already have opened the device or mapped
        // buffers.
        camera->callShutdown();
        EXPECT_EQ(local.openDescriptors(), 0);
        EXPECT_EQ(local.mappedBuffers(), 0);
    }
}

// The format name is rejected by the program itself, not by the driver. The zero request counts
// prove that neither a format nor buffers were asked for, so the device keeps its settings.
TEST_F(CameraFixture, UnsupportedFormatIsRefusedBeforeAnyFormatIsSet)
{
    auto camera = make({{"Format", "RGB24"}});
    TraceCapture trace;
    EXPECT_FALSE(camera->callInit());
    EXPECT_TRUE(trace.contains("Error\tinit: Format RGB24 not supported by this UmboAPI, aborting."));
    EXPECT_EQ(fake.count(VIDIOC_S_FMT), 0u);
    EXPECT_EQ(fake.count(VIDIOC_REQBUFS), 0u);
}

TEST_F(CameraFixture, InterruptedRequestsAreRepeatedUntilTheirTimeOut)
{
    // An interrupted request is repeated: three interruptions and the attempt that gets through
    // make the 4 VIDIOC_QUERYCAP calls expected below.
    fake.script().interruptions[VIDIOC_QUERYCAP] = 3;
    // More interruptions than fit into the time-out, so this request ends by running out of time
    // and init reports it like a refused format.
    fake.script().interruptions[VIDIOC_S_FMT] = 50;
    fake.script().interruptionStepUs = 500000; // 25 s of interruptions
    auto camera = make();
    TraceCapture trace;
    EXPECT_FALSE(camera->callInit());
    EXPECT_EQ(fake.count(VIDIOC_QUERYCAP), 4u);
    EXPECT_TRUE(trace.contains("Error\tWebcam::ioctl: Leaving with timeout after 10 s!"));
    EXPECT_TRUE(trace.contains("Error\tinit: Format MJPEG not supported by camera, aborting."));
    // 10 s at 0.5 s per interruption: 21 attempts, then the time-out.
    EXPECT_EQ(fake.count(VIDIOC_S_FMT), 21u);
}

TEST_F(CameraFixture, StartAndStopAreIdempotent)
{
    auto camera = make();
    ASSERT_TRUE(camera->callInit());
    // The camera hands its webcam out as const. The test needs the start and stop calls beneath
    // the device level, because the device would otherwise stand between it and the repeated
    // requests.
    Webcam& webcam = const_cast<Webcam&>(camera->getWebcam());
    // Stopping before any start succeeds. The single VIDIOC_STREAMOFF counted at the end belongs
    // to callStop, so neither this call nor the repeated one reaches the driver.
    EXPECT_TRUE(webcam.stopCapturing());
    ASSERT_TRUE(camera->callRun());
    TraceCapture trace;
    EXPECT_TRUE(webcam.startCapturing());
    EXPECT_TRUE(trace.contains("Debug\tstartCapturing(): We are already running, ignoring this call."));
    // The second start reports success but must not switch the stream on again; the count is still
    // that of callRun.
    EXPECT_EQ(fake.count(VIDIOC_STREAMON), 1u);
    EXPECT_TRUE(camera->callStop());
    EXPECT_TRUE(webcam.stopCapturing());
    EXPECT_TRUE(trace.contains("Debug\tstopCapturing(): We are not running, ignoring command."));
    EXPECT_EQ(fake.count(VIDIOC_STREAMOFF), 1u);
}

// Leaves the fake out, so the answers come from the kernel. The three paths fail at successive
// points: the missing one when it is identified, the regular file at the check for a character
// device, and /dev/null, which passes that check, at the first capability query.
TEST_F(CameraFixture, RealKernelErrorPaths)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("camera-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string regular = (dir / "frame.bin").string();
    // The unnamed stream is closed at the end of the statement, so the file is complete before a
    // camera looks at it.
    std::ofstream(regular) << "not a camera";
    const std::string missing = (dir / "video9").string();
    struct Case
    {
        std::string path;
        std::vector<std::string> traces;
    };
    const Case cases[] = {
        {regular, {"Error\t" + regular + " is is not a character device."}},
        {"/dev/null", {"Error\tIOCTL error while querying camera capabilities: Inappropriate ioctl for device"}},
        {missing, {"Error\tCannot identify " + missing + " : No such file or directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Device* device = factory.create("Camera", "Camera", context, cameraBlock({{"Device", c.path}}));
        Camera::Ptr camera(dynamic_cast<Camera*>(device));
        TraceCapture trace;
        EXPECT_FALSE(camera->callInit());
        for (const std::string& line : c.traces) {
            EXPECT_TRUE(trace.contains(line)) << trace.text();
        }
        EXPECT_TRUE(trace.contains("Error\tFailed to initialize camera " + c.path + ". Init() failed!"));
        const auto lines = trace.lines();
        // Exactly two error lines: the cause and the camera's summary. A third would mean that
        // init went on after the failing step.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Error\t", 0) == 0; }),
                  2);
        EXPECT_EQ(camera->getDeviceStatus(), DeviceInfo::DEVICE_NOT_INITIALIZED);
        camera->callShutdown();
    }
    std::filesystem::remove_all(dir);
}

TEST_F(CameraFixture, RealCaptureDeviceWhenOnePresent)
{
    glob_t found{};
    // glob returns a non-zero value when nothing matches, so a machine without video nodes takes
    // the skip below.
    const bool any = ::glob("/dev/video*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    // The path is copied into a string because the glob result is released right after this.
    const std::string path = any ? found.gl_pathv[0] : "";
    ::globfree(&found);
    if (!any) {
        GTEST_SKIP() << "no /dev/video* device on this machine";
    }
    Device* device = factory.create("Camera", "Camera", context, cameraBlock({{"Device", path}}));
    Camera::Ptr camera(dynamic_cast<Camera*>(device));
    testsupport::BusCapture recorder(bus);
    recorder.skipDeviceId = 0;
    // Not every video node captures images, so a failing init skips the test and is not counted as
    // an error.
    if (!camera->callInit()) {
        GTEST_SKIP() << path << " is no capture device that streams MJPEG";
    }
    ASSERT_TRUE(camera->callRun());
    // Real hardware may need some time before its first frame, hence the generous limit.
    EXPECT_TRUE(recorder.waitForCount(1, std::chrono::seconds(10)));
    camera->callShutdown();
}

TEST_F(CameraFixture, SilentDeviceEndsWithinTheWaitBoundOnEveryLifecycle)
{
    testsupport::LifecycleOptions options;
    // Each device the lifecycle check builds uses the fixture's fake, so the counts at the end
    // cover all of them together.
    options.make = [this] {
        Device* device = factory.create("Camera", "Camera", context, cameraBlock({}));
        dynamic_cast<Camera*>(device)->setCaptureIo(&fake);
        return Device::Ptr(device);
    };
    options.whileRunning = [this](Device&) {
        // One frame, then silence while capturing.
        fake.pushFrames(1, {1, 2, 3});
        // An ASSERT inside a lambda leaves only the lambda, so the lifecycle check still goes on
        // to stop the device after a failure here.
        ASSERT_TRUE(fake.waitUntilDrained());
    };
    // The bound is tied to the webcam's own frame wait, so it moves along if that constant
    // changes. A stop that arrives during the silence may have to sit out such a wait first.
    options.bound = std::chrono::milliseconds(Webcam::kFrameWaitMs * 10);
    testsupport::checkLifecycle(options);
    EXPECT_EQ(fake.openDescriptors(), 0);
    EXPECT_EQ(fake.mappedBuffers(), 0);
}

TEST_F(CameraFixture, DequeueErrorEndsReceptionAndRestartReopensTheCamera)
{
    fake.script().intervalDenominator = 15;
    // Read only once the camera's threads have ended.
    TraceCapture trace;
    auto camera = make({{"WithAutomaticRestart", "true"}});
    // Shortens the watchdog period, so that restarts follow each other quickly; the 300 ms pause
    // near the end then spans about six periods.
    camera->setSleepTimeMilliseconds(50);
    testsupport::BusCapture recorder(bus);
    recorder.skipDeviceId = 0;
    ASSERT_TRUE(camera->callInit());
    camera->signalStartupCompleted();
    ASSERT_TRUE(camera->callRun());
    fake.pushFrames(1, {1});
    // The published frame proves that the reception is running before the device is taken away.
    ASSERT_TRUE(recorder.waitForCount(1));

    // The unplugged device fails every request with ENODEV, the dequeue
    // first. (A scripted error frame would stay queued while the device is
    // away and end the next connection's first dequeue too.)
    fake.setAvailable(false);
    // The camera notices the loss on its own thread and leaves the running status without any call
    // from the test, so this can only be polled.
    ASSERT_TRUE(testsupport::waitFor([&] { return camera->getDeviceStatus() != DeviceInfo::DEVICE_RUNNING; },
                                     std::chrono::seconds(10)));
    ASSERT_TRUE(testsupport::waitFor([&] { return cameraState() == SystemState::NOT_CONNECTED; }));
    // Restarts fail while the device is away.
    const std::size_t statsBefore = fake.statCalls();
    // Two further stat calls show that the restart is tried again and not given up after one
    // failure.
    ASSERT_TRUE(testsupport::waitFor([&] { return fake.statCalls() >= statsBefore + 2; }, std::chrono::seconds(10)));
    // Failed restarts must not leave a descriptor behind, or they would add up while the device is
    // away.
    EXPECT_EQ(fake.openDescriptors(), 0);

    const int opensBefore = fake.opens();
    fake.setAvailable(true);
    // Device status and system state are set separately, so the restart counts as complete when
    // both show it.
    ASSERT_TRUE(testsupport::waitFor([&] { return camera->isRunning() && cameraState() == SystemState::RUNNING; },
                                     std::chrono::seconds(10)));
    EXPECT_GT(fake.opens(), opensBefore);
    fake.pushFrames(1, {2});
    // The recorder was not cleared, so the count of 2 is the frame from before the loss plus this
    // one.
    ASSERT_TRUE(recorder.waitForCount(2));
    // Running again: no further restarts over several watchdog periods.
    const int opensRunning = fake.opens();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake.opens(), opensRunning);
    EXPECT_TRUE(camera->isRunning());
    camera->callStop();
    camera->callShutdown();
    // Destroying the camera ends its threads, after which nothing adds to the trace that is read
    // below.
    camera.reset();
    // The device vanishes while the reception waits for a frame or while it
    // hands the last buffer back: either request reports it.
    EXPECT_TRUE(trace.contains("Error\tIOCTL error dequeuing buffer: No such device") ||
                trace.contains("Error\tIOCTL error enqueuing buffer: No such device"))
        << trace.text();
    EXPECT_TRUE(trace.contains("Error\tCannot identify /dev/fakevideo0 : No such file or directory"));
}

// A stop by command leaves the same NOT_CONNECTED system state as a lost camera. The watchdog must
// tell the two apart, so neither a new open nor a stream may follow during the pause of 300 ms,
// about fifteen periods of 20 ms.
TEST_F(CameraFixture, StopThroughTheManagerRestartsNothing)
{
    auto camera = make({{"WithAutomaticRestart", "true"}});
    camera->setSleepTimeMilliseconds(20);
    ASSERT_TRUE(camera->callInit());
    camera->signalStartupCompleted();
    ASSERT_TRUE(camera->callRun());
    ASSERT_TRUE(camera->callStop());
    EXPECT_EQ(cameraState(), SystemState::NOT_CONNECTED);
    EXPECT_EQ(camera->getDeviceStatus(), DeviceInfo::DEVICE_INITIALIZED);
    const int opens = fake.opens();
    // Several watchdog periods.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake.opens(), opens);
    EXPECT_FALSE(camera->isRunning());
    EXPECT_FALSE(fake.isStreaming());
    camera->callShutdown();
}

TEST_F(CameraFixture, VerboseImagesAddThreeNoteLinesEach)
{
    fake.script().intervalDenominator = 15;
    auto camera = make({{"BeVerbose", "true"}});
    testsupport::BusCapture recorder(bus);
    recorder.skipDeviceId = 0;
    ASSERT_TRUE(camera->callInit());
    ASSERT_TRUE(camera->callRun());
    TraceCapture trace;
    // Two frames make two of each of the three lines. The device id 200 in the second text comes
    // from the default block.
    fake.pushFrames(2, {9});
    ASSERT_TRUE(recorder.waitForCount(2));
    camera->callShutdown();
    const auto lines = trace.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Note\tsetImage: Started."), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Note\tsetImage(): New image received, sending to Serializer (ID=200)."),
              2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Note\tsetImage: Done."), 2);
}

// Frames carry their number in their first bytes; without throttling,
// every frame captured from each start on is published once over twenty
// starts.
TEST_F(CameraFixture, TwentyStartsOfAFiftyHertzCameraLoseNothingFromTheStartOn)
{
    // Together with a MaxFPS of 0, which sets no limit, this keeps every frame; a throttled frame
    // would look like a lost one.
    fake.script().intervalDenominator = 50;
    auto camera = make({{"MaxFPS", "0"}});
    // Returns the number a message carries, or nothing for messages that are no image and for
    // payloads too short to hold eight bytes. The bytes are copied with memcpy because the buffer
    // need not be aligned for a 64-bit integer.
    testsupport::NumberedPublications published(bus, 200, [](const Serializable& m) -> std::optional<std::uint64_t> {
        if (const auto* image = dynamic_cast<const Image*>(&m)) {
            const std::vector<UINT8> bytes = imageBytes(*image);
            if (bytes.size() >= 8) {
                std::uint64_t n = 0;
                std::memcpy(&n, bytes.data(), sizeof n);
                return n;
            }
        }
        return std::nullopt;
    });
    ASSERT_TRUE(camera->callInit());
    // 20 ms per frame is the 50 Hz the script announces. The sender overwrites the first eight
    // bytes with the frame number in host byte order, the same order in which the extractor above
    // reads them.
    testsupport::PeriodicSender capture(std::chrono::milliseconds(20), [this](std::uint64_t n) {
        FakeVideoCapture::Frame frame;
        frame.bytes = frameBytes(1000, 1);
        std::memcpy(frame.bytes.data(), &n, sizeof n);
        fake.pushFrame(frame);
    });
    // The check starts and stops the camera itself, so the test surrounds it with init and
    // shutdown alone.
    testsupport::checkStartsLoseNothing(*camera, capture, published);
    camera->callShutdown();
}
